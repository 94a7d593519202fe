// ov: own unit (file-local names shared with other files)
#include "ExtensionValues.h"

#include <cstring>
#include <string>
#include <vector>

#include "CmsCommon.h"
#include "Extensions.h"
#include "Name.h"
#include "Text.h"

namespace asn {

namespace {
using der::Bytes;

DWORD Give(const Bytes& value, PKIBlob* out) {
  if (!out) return PKI_E_INVALID_ARG;
  return BlobFromBytes(value.data(), value.size(), out);
}

// Turns dotted text into a complete OBJECT IDENTIFIER element; null or malformed text gives false,
// which callers report as an invalid argument.
bool OidElement(LPCSTR oid, Bytes& out) {
  Bytes content;
  if (!oid || !der::EncodeOid(oid, content)) return false;
  out = der::Encode(der::Universal(6), content);
  return true;
}

Bytes Str(uint32_t tag, const std::string& s) {
  return der::Encode(der::Universal(tag), (const uint8_t*)s.data(), s.size());
}

bool Printable(const WString& w) {
  if (w.empty()) return false;
  for (wchar_t c : w) {
    bool ok = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
              wcschr(L" '()+,-./:=?", c) != nullptr;
    // wcschr also matches the terminating zero of its string, so an embedded zero character would
    // pass as printable without the second test.
    if (!ok || c == 0) return false;
  }
  return true;
}

// Takes PrintableString where the text allows it and UTF8String otherwise. Narrowing the
// characters loses nothing, because Printable accepts ASCII alone. Empty text is not Printable and
// so becomes an empty UTF8String.
Bytes DirectoryString(const WString& w) {
  return Printable(w) ? Str(der::kPrintableString, std::string(w.begin(), w.end())) : Str(der::kUtf8String, ToUtf8(w));
}

Bytes Utf8(const std::string& cp1251) { return Str(der::kUtf8String, ToUtf8(FromCP1251(cp1251))); }

// Empty text counts as not ASCII, so callers need no separate test for it.
bool Ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return !s.empty();
}

// The texts of a multi-string: each with its zero, an empty one ends it.
std::vector<std::string> MultiString(LPCSTR p) {
  std::vector<std::string> out;
  while (p && *p) {
    out.emplace_back(p);
    // Steps over the text and its zero: "a\0b\0\0" yields "a" and "b", and the second zero in a
    // row stops the loop.
    p += out.back().size() + 1;
  }
  return out;
}

bool Given(LPCSTR s) { return s && *s; }

// A QCStatement is a SEQUENCE of its identifier and an optional info element; without info it
// holds the identifier alone.
Bytes Statement(const char* oid, const Bytes* info = nullptr) {
  std::vector<Bytes> parts{der::EncodeOidElement(oid)};
  if (info) parts.push_back(*info);
  return der::EncodeSequence(parts);
}

// Collects the chosen statements in a fixed order and wraps them at the end. An invalid choice
// stops the build before out is assigned, and a choice that selects nothing gives PKI_E_EMPTY
// rather than an empty SEQUENCE.
DWORD BuildQCStatements(const PKIQCStatementsChoice& c, Bytes& out) {
  std::vector<Bytes> list;
  if (c.compliance) list.push_back(Statement("0.4.0.1862.1.1"));
  if (c.limitPresent) {
    if (!c.limitCurrency || strlen(c.limitCurrency) != 3 || !Ascii(c.limitCurrency)) return PKI_E_INVALID_ARG;
    // A larger amount would turn negative in the cast to int64_t below.
    if (c.limitAmount > (ULONGLONG)INT64_MAX) return PKI_E_INVALID_ARG;
    // MonetaryValue is currency, amount and exponent, meaning amount times ten to the exponent.
    // The exponent is fixed at 0, so an amount of 5000 stands for 5000 whole units.
    Bytes value = der::EncodeSequence({Str(der::kPrintableString, c.limitCurrency),
                                       der::EncodeInteger((int64_t)c.limitAmount), der::EncodeInteger(0)});
    list.push_back(Statement("0.4.0.1862.1.2", &value));
  }
  if (c.secureDevice) list.push_back(Statement("0.4.0.1862.1.4"));
  if (Given(c.disclosureUrl)) {
    if (!Ascii(c.disclosureUrl)) return PKI_E_INVALID_ARG;
    // The info is a list of locations, each a pair of address and language, hence the two nested
    // SEQUENCEs around a single entry.
    Bytes pds = der::EncodeSequence(
        {der::EncodeSequence({Str(der::kIA5String, c.disclosureUrl), Str(der::kPrintableString, "en")})});
    list.push_back(Statement("0.4.0.1862.1.5", &pds));
  }
  if (Given(c.qcType)) {
    static const char* kTypes[] = {"0.4.0.1862.1.6.1", "0.4.0.1862.1.6.2", "0.4.0.1862.1.6.3"};
    bool known = false;
    for (const char* t : kTypes) known = known || strcmp(t, c.qcType) == 0;
    if (!known) return PKI_E_INVALID_ARG;
    Bytes types = der::EncodeSequence({der::EncodeOidElement(c.qcType)});
    list.push_back(Statement("0.4.0.1862.1.6", &types));
  }
  if (c.semantics == 1 || c.semantics == 2) {
    Bytes info =
        der::EncodeSequence({der::EncodeOidElement(c.semantics == 1 ? "0.4.0.194121.1.1" : "0.4.0.194121.1.2")});
    list.push_back(Statement("1.3.6.1.5.5.7.11.2",
                             &info));  // RFC 3739 semantics, version 2
  } else if (c.semantics) {
    return PKI_E_INVALID_ARG;
  }
  if (Given(c.legislationCountry)) {
    if (strlen(c.legislationCountry) != 2 || !Ascii(c.legislationCountry)) return PKI_E_INVALID_ARG;
    Bytes countries = der::EncodeSequence({Str(der::kPrintableString, c.legislationCountry)});
    list.push_back(Statement("0.4.0.1862.1.7", &countries));
  }
  // This statement needs all four texts; if one of them is missing it is left out without an
  // error. Role OIDs and names are paired by position, up to the end of the shorter list.
  if (Given(c.authorityName) && Given(c.authorityId) && Given(c.roleOids) && Given(c.roleNames)) {
    std::vector<std::string> oids = MultiString(c.roleOids), names = MultiString(c.roleNames);
    std::vector<Bytes> roles;
    for (size_t i = 0; i < oids.size() && i < names.size(); ++i) {
      Bytes oid;
      if (!OidElement(oids[i].c_str(), oid)) return PKI_E_INVALID_ARG;
      roles.push_back(der::EncodeSequence({oid, Utf8(names[i])}));
    }
    Bytes psd2 = der::EncodeSequence({der::EncodeSequence(roles), Utf8(c.authorityName), Utf8(c.authorityId)});
    list.push_back(Statement("0.4.0.19495.2", &psd2));
  }
  if (c.national) list.push_back(Statement("1.2.804.2.1.1.1.2.1"));
  if (list.empty()) return PKI_E_EMPTY;
  out = der::EncodeSequence(list);
  return PKI_OK;
}

// Adds the two otherName kinds to those EncodeGeneralName knows. The outer [0] takes the place of
// the otherName SEQUENCE tag, so its content is the type OID followed directly by the value, which
// sits in an explicit [0] of its own.
bool GeneralNameOf(DWORD kind, const WString& text, Bytes& out) {
  if (kind == PKI_NAME_PHONE || kind == PKI_NAME_UPN) {
    if (text.empty()) return false;
    const char* type = kind == PKI_NAME_PHONE ? "2.5.4.20" : "1.3.6.1.4.1.311.20.2.3";
    Bytes value = kind == PKI_NAME_PHONE ? DirectoryString(text) : Str(der::kUtf8String, ToUtf8(text));
    Bytes content = der::EncodeOidElement(type);
    der::Append(content, der::Encode(der::Context(0, true), value));
    out = der::Encode(der::Context(0, true), content);
    return true;
  }
  return EncodeGeneralName(kind, text, out);
}

template <class F>
DWORD Guard(PKIBlob* out, F build) {
  // Shared frame of the public methods: out is checked before any work, the builder fills a local
  // value, and a blob is made only if the builder returned PKI_OK.
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    Bytes value;
    DWORD r = build(value);
    return r ? r : Give(value, out);
  });
}

}  // namespace

DWORD ExtensionValues::KeyUsage(DWORD bits, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    // Zero must be refused here: the search for the lowest set bit below would never find one.
    // 0x1FF covers the nine named bits.
    if (bits == 0 || bits > 0x1FF) return PKI_E_INVALID_ARG;
    uint8_t b[2] = {0, 0};
    // Bit i of the argument becomes named bit i, which DER counts from the top of the first byte.
    // An argument of 3 gives byte 0xC0 with 6 unused bits; 0x100 sets the top bit of the second
    // byte, giving two bytes and 7 unused bits. ParseKeyUsage maps them back the same way.
    for (int i = 0; i < 9; ++i)
      if (bits & (1u << i)) b[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    size_t n = b[1] ? 2 : 1;
    int unused = 0;
    while (!(b[n - 1] & (1 << unused))) ++unused;  // DER drops trailing zero bits
    v = der::EncodeBitString(b, n, unused);
    return PKI_OK;
  });
}

DWORD ExtensionValues::ExtKeyUsage(DWORD count, const LPCSTR* oids, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    if (count == 0 || !oids) return PKI_E_INVALID_ARG;
    std::vector<Bytes> list;
    for (DWORD i = 0; i < count; ++i) {
      Bytes oid;
      if (!OidElement(oids[i], oid)) return PKI_E_INVALID_ARG;
      list.push_back(oid);
    }
    v = der::EncodeSequence(list);
    return PKI_OK;
  });
}

DWORD ExtensionValues::CertificatePolicies(DWORD count, const LPCSTR* oids, LPCWSTR qualifier, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    if (count == 0 || !oids) return PKI_E_INVALID_ARG;
    Bytes qualifiers;
    if (qualifier && *qualifier) {
      WString q(qualifier);
      bool uri = q.rfind(L"http://", 0) == 0 || q.rfind(L"https://", 0) == 0;
      Bytes info;
      if (uri) {
        std::string s;
        for (wchar_t c : q) {
          // An IA5String takes one byte per character, so a wider character is refused instead of
          // being cut by the cast.
          if (c < 0x20 || c > 0x7E) return PKI_E_INVALID_ARG;
          s += (char)c;
        }
        info = der::EncodeSequence({der::EncodeOidElement("1.3.6.1.5.5.7.2.1"), Str(der::kIA5String, s)});
      } else {
        if (q.size() > 200)
          return PKI_E_INVALID_ARG;  // RFC 5280 4.2.1.4: DisplayText of at most
                                     // 200
        info = der::EncodeSequence(
            {der::EncodeOidElement("1.3.6.1.5.5.7.2.2"), der::EncodeSequence({Str(der::kUtf8String, ToUtf8(q))})});
      }
      qualifiers = der::EncodeSequence({info});
    }
    std::vector<Bytes> list;
    for (DWORD i = 0; i < count; ++i) {
      Bytes oid;
      if (!OidElement(oids[i], oid)) return PKI_E_INVALID_ARG;
      std::vector<Bytes> info{oid};
      // PolicyQualifiers may not be an empty SEQUENCE, so without a qualifier the element is left
      // out.
      if (!qualifiers.empty()) info.push_back(qualifiers);
      list.push_back(der::EncodeSequence(info));
    }
    v = der::EncodeSequence(list);
    return PKI_OK;
  });
}

// For a non-CA the result is an empty SEQUENCE: DER leaves out a default FALSE, and the path
// length is ignored since it has meaning for a CA alone. A pathLength of 0xFFFFFFFF means no
// limit, while 0 is written as a real limit.
DWORD ExtensionValues::BasicConstraints(BOOL ca, DWORD pathLength, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    std::vector<Bytes> parts;
    if (ca) {
      parts.push_back(der::EncodeBoolean(true));
      if (pathLength != 0xFFFFFFFF) parts.push_back(der::EncodeInteger(pathLength));
    }
    v = der::EncodeSequence(parts);
    return PKI_OK;
  });
}

DWORD ExtensionValues::SubjectKeyIdentifier(const BYTE* id, DWORD length, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    if (!id || length == 0 || length > 64) return PKI_E_INVALID_ARG;
    v = der::EncodeOctetString(id, length);
    return PKI_OK;
  });
}

DWORD ExtensionValues::AuthorityKeyIdentifier(const BYTE* id, DWORD length, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    if (!id || length == 0 || length > 64) return PKI_E_INVALID_ARG;
    // The identifier's tag is implicit: [0] replaces the OCTET STRING tag, unlike the subject key
    // identifier, which keeps it.
    v = der::EncodeSequence({der::Encode(der::Context(0, false), id, length)});
    return PKI_OK;
  });
}

// Writes one distribution point per address, in the given order. One null or non-ASCII address
// fails the whole call.
DWORD ExtensionValues::DistributionPoints(DWORD count, const LPCWSTR* uris, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    if (count == 0 || !uris) return PKI_E_INVALID_ARG;
    std::vector<Bytes> points;
    for (DWORD i = 0; i < count; ++i) {
      Bytes name;
      if (!uris[i] || !EncodeGeneralName(PKI_NAME_URI, uris[i], name)) return PKI_E_INVALID_ARG;
      // DistributionPoint { distributionPoint [0] { fullName [0] GeneralNames }
      // }
      points.push_back(
          der::EncodeSequence({der::Encode(der::Context(0, true), der::Encode(der::Context(0, true), name))}));
    }
    v = der::EncodeSequence(points);
    return PKI_OK;
  });
}

DWORD ExtensionValues::AccessDescriptions(DWORD count, const LPCSTR* methods, const LPCWSTR* uris, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    if (count == 0 || !methods || !uris) return PKI_E_INVALID_ARG;
    std::vector<Bytes> list;
    for (DWORD i = 0; i < count; ++i) {
      Bytes oid, name;
      if (!OidElement(methods[i], oid) || !uris[i] || !EncodeGeneralName(PKI_NAME_URI, uris[i], name))
        return PKI_E_INVALID_ARG;
      list.push_back(der::EncodeSequence({oid, name}));
    }
    v = der::EncodeSequence(list);
    return PKI_OK;
  });
}

// Goes through GeneralNameOf and not straight to EncodeGeneralName, so phone numbers and UPNs are
// accepted here too.
DWORD ExtensionValues::GeneralNames(DWORD count, const DWORD* kinds, const LPCWSTR* texts, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    if (count == 0 || !kinds || !texts) return PKI_E_INVALID_ARG;
    std::vector<Bytes> list;
    for (DWORD i = 0; i < count; ++i) {
      Bytes name;
      if (!texts[i] || !GeneralNameOf(kinds[i], texts[i], name)) return PKI_E_INVALID_ARG;
      list.push_back(name);
    }
    v = der::EncodeSequence(list);
    return PKI_OK;
  });
}

DWORD ExtensionValues::PrivateKeyUsagePeriod(const SYSTEMTIME* notBefore, const SYSTEMTIME* notAfter, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    if (!notBefore && !notAfter) return PKI_E_INVALID_ARG;
    std::vector<Bytes> parts;
    const SYSTEMTIME* times[2] = {notBefore, notAfter};
    // The index doubles as the context tag: [0] for notBefore, [1] for notAfter. A missing bound
    // is skipped without shifting the tag of the other.
    for (uint32_t i = 0; i < 2; ++i) {
      if (!times[i]) continue;
      der::Time t = cms::FromSystemTime(*times[i]);
      t.generalized = true;  // RFC 5280 4.2.1.16: GeneralizedTime
      Bytes whole = der::EncodeTime(t);
      // The tags are implicit, so the encoded time is read back to take its content out of the
      // GeneralizedTime element and put it under the context tag.
      der::Reader r(whole.data(), whole.size());
      der::Element e;
      if (!r.Read(e)) return PKI_E_FAIL;
      parts.push_back(der::Encode(der::Context(i, false), e.content, e.length));
    }
    v = der::EncodeSequence(parts);
    return PKI_OK;
  });
}

DWORD ExtensionValues::QCStatements(const PKIQCStatementsChoice* choice, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD { return choice ? BuildQCStatements(*choice, v) : PKI_E_INVALID_ARG; });
}

DWORD ExtensionValues::Null(PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    v = der::EncodeNull();
    return PKI_OK;
  });
}

DWORD ExtensionValues::DirectoryAttributes(DWORD count, const LPCSTR* oids, const LPCWSTR* values, PKIBlob* out) {
  return Guard(out, [&](Bytes& v) -> DWORD {
    if (!oids || !values) return PKI_E_INVALID_ARG;
    std::vector<Bytes> list;
    for (DWORD i = 0; i < count; ++i) {
      // A blank value means the attribute is not wanted; it is skipped before its OID is looked
      // at. If nothing remains, also with a count of 0, the result is PKI_E_EMPTY.
      if (!values[i] || !*values[i]) continue;
      Bytes oid;
      if (!OidElement(oids[i], oid)) return PKI_E_INVALID_ARG;
      list.push_back(der::EncodeSequence({oid, der::EncodeSet({DirectoryString(values[i])}, false)}));
    }
    if (list.empty()) return PKI_E_EMPTY;
    v = der::EncodeSequence(list);
    return PKI_OK;
  });
}

}  // namespace asn
