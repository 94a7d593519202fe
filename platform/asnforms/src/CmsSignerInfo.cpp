/*
 * Holds one CMS SignerInfo in memory, converts it from and to ASN.1, and lets callers read and
 * change its parts. SignerInfoValue does the conversion in Decode and Encode, while CmsSignerInfo
 * wraps one such value, m_value, behind methods that return status codes. Signed attributes need
 * care because the signature covers their encoding: Decode keeps the received bytes in signedRaw,
 * SignedAttributesDer prefers them, and methods that edit signedAttrs then set hasSigned and call
 * SignedChanged(). When building from scratch, choose the algorithms before calling SetSignature,
 * which fills in defaults if no signature algorithm is set.
 */
#include "CmsSignerInfo.h"

#include <cstring>

#include "CmsAttribute.h"
#include "CmsAttributes.h"
#include "CmsContentInfo.h"
#include "KeyInfo.h"
#include "Name.h"

namespace asn {

using cms::Attr;
using cms::Bytes;

namespace {

// Keeps the parameters as one raw element, tag and length included, so EncodeAlgorithm can write
// them back unchanged. Empty params mean the field was absent, which differs from an explicit NULL
// element. More than one element after the OID is an error.
bool ReadAlgorithm(der::Reader& r, std::string& oid, Bytes& params) {
  der::Reader alg;
  if (!r.EnterSequence(alg) || !alg.ReadOid(oid)) return false;
  params.clear();
  if (!alg.AtEnd()) {
    der::Element e;
    if (!alg.Read(e)) return false;
    params = e.Raw();
  }
  return alg.AtEnd();
}

Bytes EncodeAlgorithm(const std::string& oid, const Bytes& params) {
  std::vector<Bytes> parts{der::EncodeOidElement(oid)};
  if (!params.empty()) parts.push_back(params);
  return der::EncodeSequence(parts);
}

// Tells the two failure cases apart through rc: a duplicated attribute is malformed, a missing one
// is merely absent. The returned pointer refers into attrs, so it must not be used after that list
// changes.
const Bytes* Single(const std::vector<Attr>& attrs, const char* oid, DWORD& rc) {
  bool duplicate = false;
  const Bytes* v = cms::SingleValue(attrs, oid, duplicate);
  rc = duplicate ? PKI_E_BAD_ENCODING : (v ? PKI_OK : PKI_E_ABSENT);
  return v;
}

bool ValidOid(LPCSTR oid) {
  Bytes c;
  return oid && der::EncodeOid(oid, c);
}

// Separates three refusals: a null pointer, an object that cms::Own does not accept as a
// CmsAttribute, and an attribute that yields no value.
DWORD ValueOf(IPKIAttribute* attribute, Attr& out) {
  if (!attribute) return PKI_E_INVALID_ARG;
  CmsAttribute* own = cms::Own<CmsAttribute>(attribute);
  if (!own) return PKI_E_NOT_SUPPORTED;
  return own->Value(out) ? PKI_OK : PKI_E_EMPTY;
}

}  // namespace

// Fills a local value and moves it into *this only after the whole sequence has parsed, so a
// failed decode leaves the object as it was. The reader r may still have advanced.
bool SignerInfoValue::Decode(der::Reader& r) {
  der::Reader s;
  int64_t version = 0;
  if (!r.EnterSequence(s) || !s.ReadSmallInteger(version)) return false;
  SignerInfoValue v;
  der::Element e;
  // The tag decides the identifier form, not the version number: a SEQUENCE is issuer and serial
  // (sidKind 1), a primitive [0] is a key identifier (sidKind 2).
  if (s.PeekTag(der::SequenceTag())) {
    der::Reader is;
    der::Element name, serial;
    if (!s.EnterSequence(is) || !is.Read(name) || !(name.tag == der::SequenceTag()) || !is.ReadIntegerBytes(serial) ||
        !is.AtEnd())
      return false;
    v.sidKind = 1;
    // The issuer keeps its tag and length, but the serial keeps only its content bytes. Encode
    // relies on this split: it inserts the issuer as is and wraps the serial in a new INTEGER.
    v.issuer = name.Raw();
    v.serial.assign(serial.content, serial.content + serial.length);
  } else {
    if (!s.ReadOctetString(v.keyId, der::Context(0, false))) return false;
    v.sidKind = 2;
  }
  if (!ReadAlgorithm(s, v.digestOid, v.digestParams)) return false;
  if (s.PeekTag(der::Context(0, true))) {
    if (!s.Read(e) || !DecodeAttrs(e, s.GetRules(), v.signedAttrs)) return false;
    // Records that the field was present even if it held no attributes, so that Encode writes it
    // again.
    v.hasSigned = true;
    // The signature covers the attributes with the SET tag in place of [0].
    if (!e.indefinite) {
      v.signedRaw = e.Raw();
      v.signedRaw[0] = 0x31;
    }
  }
  if (!ReadAlgorithm(s, v.signatureOid, v.signatureParams) || !s.ReadOctetString(v.signature)) return false;
  if (s.PeekTag(der::Context(1, true))) {
    if (!s.Read(e) || !DecodeAttrs(e, s.GetRules(), v.unsignedAttrs)) return false;
  }
  if (!s.AtEnd()) return false;
  *this = std::move(v);
  return true;
}

// Returns the attributes under the SET tag, the form that is signed. signedRaw wins whenever it is
// filled, so an edit to signedAttrs shows up here only once signedRaw has been emptied.
Bytes SignerInfoValue::SignedAttributesDer() const {
  if (!signedRaw.empty()) return signedRaw;
  return cms::EncodeAttrSet(signedAttrs, der::SetTag());
}

Bytes SignerInfoValue::Encode() const {
  // The version follows from the identifier form: 3 for a key identifier, otherwise 1.
  std::vector<Bytes> parts{der::EncodeInteger(sidKind == 2 ? 3 : 1)};
  if (sidKind == 2)
    parts.push_back(der::Encode(der::Context(0, false), keyId));
  else
    parts.push_back(der::EncodeSequence({issuer, der::Encode(der::Universal(der::kInteger), serial)}));
  parts.push_back(EncodeAlgorithm(digestOid, digestParams));
  if (hasSigned || !signedAttrs.empty()) {
    Bytes set = SignedAttributesDer();
    // Puts the [0] tag back for transport: context class 0x80 plus constructed bit 0x20 plus
    // number 0 gives 0xA0. Both tags take one byte, so the length and contents stay valid.
    set[0] = 0xA0;
    parts.push_back(set);
  }
  parts.push_back(EncodeAlgorithm(signatureOid, signatureParams));
  parts.push_back(der::EncodeOctetString(signature));
  if (!unsignedAttrs.empty()) parts.push_back(cms::EncodeAttrSet(unsignedAttrs, der::Context(1, true)));
  return der::EncodeSequence(parts);
}

// Each output is optional. The form not in use is reported as zeros or empty text, so a caller can
// pass all buffers without knowing the kind beforehand. The kind is written first and is therefore
// set even when PKI_E_EMPTY follows.
DWORD CmsSignerInfo::GetIdentifier(DWORD* kind, LPWSTR issuer, DWORD* chars, BYTE serial[20], BYTE keyId[32]) {
  return Guarded([&]() -> DWORD {
    if (kind) *kind = m_value.sidKind;
    if (m_value.sidKind == 2) {
      cms::CopyKeyId(m_value.keyId, keyId);
      if (serial) memset(serial, 0, 20);
      if (issuer && chars && *chars) issuer[0] = 0;
      if (chars && !issuer) *chars = 0;
      return PKI_OK;
    }
    if (m_value.issuer.empty()) return PKI_E_EMPTY;
    if (serial && !cms::SerialTo20(m_value.serial, serial)) return PKI_E_BAD_ENCODING;
    if (keyId) memset(keyId, 0, 32);
    if (issuer || chars) {
      WString text;
      if (!NameTextOfDer(m_value.issuer, text)) return PKI_E_BAD_ENCODING;
      return CopyWide(text, issuer, chars);
    }
    return PKI_OK;
  });
}

// Selector 3 takes issuer and serial; any other selector takes a key identifier, and exactly 32
// bytes are read from keyId.
DWORD CmsSignerInfo::SetIdentifier(DWORD selector, IPKIName* issuer, const BYTE serial[20], const BYTE* keyId) {
  return Guarded([&]() -> DWORD {
    if (selector == 3) {
      if (!issuer || !serial) return PKI_E_INVALID_ARG;
      PKIBlob b{0, nullptr};
      DWORD r = issuer->Encode(&b);
      if (r) return r;
      // The encoded name is copied into m_value before the library's blob is released.
      m_value.issuer.assign(b.data, b.data + b.length);
      FreeLibraryBlob(&b);
      m_value.serial = cms::SerialFrom20(serial);
      m_value.sidKind = 1;
      m_value.keyId.clear();
      return PKI_OK;
    }
    if (!keyId) return PKI_E_INVALID_ARG;
    m_value.keyId.assign(keyId, keyId + 32);
    // The old issuer and serial may remain stored, but Encode and GetIdentifier go by sidKind and
    // ignore them.
    m_value.sidKind = 2;
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::SetAlgorithms(LPCSTR digestOid, LPCSTR signatureOid) {
  return Guarded([&]() -> DWORD {
    // Both OIDs are checked before either is stored, so a bad second one does not leave a
    // half-changed pair.
    if (!ValidOid(digestOid) || !ValidOid(signatureOid)) return PKI_E_INVALID_ARG;
    m_value.digestOid = digestOid;
    m_value.digestParams.clear();
    m_value.signatureOid = signatureOid;
    m_value.signatureParams.clear();
    // CMS expects an explicit NULL as the parameters of rsaEncryption; for other signature OIDs
    // the field is left out.
    if (m_value.signatureOid == cms::kRsaEncryption) m_value.signatureParams = der::EncodeNull();
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::GetAlgorithms(LPSTR digestOid, DWORD digestBytes, LPSTR signatureOid, DWORD signatureBytes) {
  return Guarded([&]() -> DWORD {
    if (m_value.digestOid.empty()) return PKI_E_EMPTY;
    DWORD r = digestOid ? cms::CopyOid(m_value.digestOid, digestOid, digestBytes) : PKI_OK;
    if (!r && signatureOid) r = cms::CopyOid(m_value.signatureOid, signatureOid, signatureBytes);
    return r;
  });
}

// Hands out the SET-tagged bytes to be signed, not the [0] form that Encode embeds.
DWORD CmsSignerInfo::EncodeSignedAttributes(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    if (m_value.signedAttrs.empty()) return PKI_E_EMPTY;
    Bytes b = m_value.SignedAttributesDer();
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

DWORD CmsSignerInfo::GetSignedAttribute(LPCSTR oid, DWORD index, IPKIAttribute** attribute) {
  return Guarded([&]() -> DWORD {
    if (!oid || !attribute) return PKI_E_INVALID_ARG;
    *attribute = nullptr;
    DWORD n = 0;
    for (const Attr& a : m_value.signedAttrs)
      if (a.oid == oid && n++ == index) {
        *attribute = new CmsAttribute(a);
        return PKI_OK;
      }
    return n ? PKI_E_INDEX : PKI_E_ABSENT;
  });
}

DWORD CmsSignerInfo::HasProperty(DWORD property, BOOL* present) {
  if (!present) return PKI_E_INVALID_ARG;
  if (property != PKI_PROPERTY_MESSAGE_DIGEST) return PKI_E_NOT_SUPPORTED;
  *present = cms::CountAttrs(m_value.signedAttrs, cms::kMessageDigest) > 0;
  return PKI_OK;
}

DWORD CmsSignerInfo::GetSignedAttributeCount(LPCSTR oid, DWORD* count) {
  if (!oid || !count) return PKI_E_INVALID_ARG;
  *count = (DWORD)cms::CountAttrs(m_value.signedAttrs, oid);
  return PKI_OK;
}

DWORD CmsSignerInfo::AddSignedAttribute(IPKIAttribute* attribute) {
  return Guarded([&]() -> DWORD {
    Attr a;
    DWORD r = ValueOf(attribute, a);
    if (r) return r;
    m_value.signedAttrs.push_back(std::move(a));
    m_value.hasSigned = true;
    SignedChanged();
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::GetAttribute(LPCSTR oid, DWORD index, IPKIAttribute** attribute) {
  return Guarded([&]() -> DWORD {
    if (!oid || !attribute) return PKI_E_INVALID_ARG;
    *attribute = nullptr;
    DWORD n = 0;
    // One index runs through both lists, signed first. With two signed matches and one unsigned,
    // index 2 returns the unsigned one.
    for (const auto* set : {&m_value.signedAttrs, &m_value.unsignedAttrs})
      for (const Attr& a : *set)
        if (a.oid == oid && n++ == index) {
          *attribute = new CmsAttribute(a);
          return PKI_OK;
        }
    return n ? PKI_E_INDEX : PKI_E_ABSENT;
  });
}

DWORD CmsSignerInfo::GetAttributeCount(LPCSTR oid, DWORD* count) {
  if (!oid || !count) return PKI_E_INVALID_ARG;
  *count = (DWORD)(cms::CountAttrs(m_value.signedAttrs, oid) + cms::CountAttrs(m_value.unsignedAttrs, oid));
  return PKI_OK;
}

DWORD CmsSignerInfo::AddUnsignedAttribute(IPKIAttribute* attribute) {
  return Guarded([&]() -> DWORD {
    Attr a;
    DWORD r = ValueOf(attribute, a);
    if (r) return r;
    m_value.unsignedAttrs.push_back(std::move(a));
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::GetContentType(LPSTR oid, DWORD oidBytes) {
  return Guarded([&]() -> DWORD {
    DWORD rc;
    const Bytes* v = Single(m_value.signedAttrs, cms::kContentType, rc);
    if (!v) return rc;
    der::Reader r(v->data(), v->size());
    std::string text;
    // The value must be exactly one OID; bytes left after it make it malformed.
    if (!r.ReadOid(text) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
    return cms::CopyOid(text, oid, oidBytes);
  });
}

DWORD CmsSignerInfo::SetContentType(LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    if (!ValidOid(oid)) return PKI_E_INVALID_ARG;
    cms::ReplaceAttr(m_value.signedAttrs, cms::kContentType, der::EncodeOidElement(oid));
    m_value.hasSigned = true;
    SignedChanged();
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::GetMessageDigest(BYTE* digest, DWORD* length) {
  return Guarded([&]() -> DWORD {
    DWORD rc;
    const Bytes* v = Single(m_value.signedAttrs, cms::kMessageDigest, rc);
    if (!v) return rc;
    der::Reader r(v->data(), v->size());
    Bytes d;
    if (!r.ReadOctetString(d) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
    return cms::CopyBytes(d, digest, length);
  });
}

DWORD CmsSignerInfo::SetMessageDigest(const BYTE* digest, DWORD length) {
  return Guarded([&]() -> DWORD {
    if (!digest || !length) return PKI_E_INVALID_ARG;
    // The digest is stored as a DER OCTET STRING, which GetMessageDigest unwraps again.
    cms::ReplaceAttr(m_value.signedAttrs, cms::kMessageDigest, der::EncodeOctetString(digest, length));
    m_value.hasSigned = true;
    SignedChanged();
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::GetSigningCertificate(IPKIAttributes** references) {
  return Guarded([&]() -> DWORD {
    if (!references) return PKI_E_INVALID_ARG;
    *references = nullptr;
    DWORD rc1, rc2;
    const Bytes* v2 = Single(m_value.signedAttrs, cms::kSigningCertificateV2, rc2);
    const Bytes* v1 = Single(m_value.signedAttrs, cms::kSigningCertificate, rc1);
    // A duplicate of either attribute fails the call, even if the other one is usable.
    if (rc1 == PKI_E_BAD_ENCODING || rc2 == PKI_E_BAD_ENCODING) return PKI_E_BAD_ENCODING;
    if (!v1 && !v2) return PKI_E_ABSENT;
    // The V2 attribute is preferred when both are present. Ref keeps ownership until Detach passes
    // it to the caller, so a failed parse releases the object.
    Ref<CmsAttributes> refs(new CmsAttributes);
    if (!refs->FromAttribute(v2 ? cms::kSigningCertificateV2 : cms::kSigningCertificate, v2 ? *v2 : *v1))
      return PKI_E_BAD_ENCODING;
    *references = refs.Detach();
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::SetSignedAttributes(IPKIAttributes* references) {
  return Guarded([&]() -> DWORD {
    CmsAttributes* own = references ? cms::Own<CmsAttributes>(references) : nullptr;
    if (!own) return PKI_E_INVALID_ARG;
    Attr a;
    if (!own->ToAttribute(a)) return PKI_E_EMPTY;
    // Replacing the older attribute first, whatever the new OID, displaces an existing one. If the
    // references belong in V2, pop_back then drops this temporary entry, which depends on
    // ReplaceAttr leaving it last in the list.
    cms::ReplaceAttr(m_value.signedAttrs, cms::kSigningCertificate, a.values[0]);
    if (a.oid != cms::kSigningCertificate) {
      m_value.signedAttrs.pop_back();
      cms::ReplaceAttr(m_value.signedAttrs, cms::kSigningCertificateV2, a.values[0]);
    }
    m_value.hasSigned = true;
    SignedChanged();
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::GetListedCertificateCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = m_listed ? (DWORD)m_listed->size() : 0;
  return PKI_OK;
}

DWORD CmsSignerInfo::GetListedCertificate(DWORD index, IPKICertificate** certificate) {
  return Guarded([&]() -> DWORD {
    // Stands in when m_listed is unset, so CertificateAt handles the index the same way as for an
    // empty list.
    static const std::vector<Bytes> s_none;
    return cms::CertificateAt(m_listed ? *m_listed : s_none, index, certificate);
  });
}

DWORD CmsSignerInfo::HasSigningCertificate(BOOL* present) {
  if (!present) return PKI_E_INVALID_ARG;
  *present = cms::CountAttrs(m_value.signedAttrs, cms::kSigningCertificateV2) +
                 cms::CountAttrs(m_value.signedAttrs, cms::kSigningCertificate) >
             0;
  return PKI_OK;
}

DWORD CmsSignerInfo::GetSigningTime(SYSTEMTIME* time) {
  return Guarded([&]() -> DWORD {
    if (!time) return PKI_E_INVALID_ARG;
    DWORD rc;
    const Bytes* v = Single(m_value.signedAttrs, cms::kSigningTime, rc);
    if (!v) return rc;
    der::Reader r(v->data(), v->size());
    der::Time t;
    if (!der::ReadTime(r, t) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
    cms::ToSystemTime(t, time);
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::SetSigningTime(const SYSTEMTIME* time) {
  return Guarded([&]() -> DWORD {
    if (!time || time->wYear < 1 || time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 || time->wDay > 31)
      return PKI_E_INVALID_ARG;
    // Stored as an encoded time, which GetSigningTime parses back with ReadTime.
    cms::ReplaceAttr(m_value.signedAttrs, cms::kSigningTime, der::EncodeTime(cms::FromSystemTime(*time)));
    m_value.hasSigned = true;
    SignedChanged();
    return PKI_OK;
  });
}

// The index counts values, not attributes, across all attributes with this OID. If the first holds
// two values and the second one, index 2 selects the second attribute's value. Only the selected
// value is parsed, so a malformed one elsewhere does not matter.
DWORD CmsSignerInfo::Token(const std::vector<Attr>& attrs, const char* oid, DWORD index, IPKIContentInfo** token) {
  if (!token) return PKI_E_INVALID_ARG;
  *token = nullptr;
  DWORD n = 0;
  for (const Attr& a : attrs) {
    if (a.oid != oid) continue;
    for (const Bytes& v : a.values)
      if (n++ == index) {
        Ref<CmsContentInfo> ci(new CmsContentInfo);
        if (!ci->FromBytes(v.data(), v.size())) return PKI_E_BAD_ENCODING;
        *token = ci.Detach();
        return PKI_OK;
      }
  }
  return n ? PKI_E_INDEX : PKI_E_ABSENT;
}

DWORD CmsSignerInfo::GetContentTimeStamp(IPKIContentInfo** token) {
  return Guarded([&] { return Token(m_value.signedAttrs, cms::kContentTimeStamp, 0, token); });
}

DWORD CmsSignerInfo::GetSignatureTimeStamp(DWORD index, IPKIContentInfo** token) {
  return Guarded([&] { return Token(m_value.unsignedAttrs, cms::kSignatureTimeStamp, index, token); });
}

// Counts values just as Token does, so valid indexes for GetSignatureTimeStamp run from 0 to count
// - 1.
DWORD CmsSignerInfo::GetSignatureTimeStampCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  DWORD n = 0;
  for (const Attr& a : m_value.unsignedAttrs)
    if (a.oid == cms::kSignatureTimeStamp) n += (DWORD)a.values.size();
  *count = n;
  return PKI_OK;
}

DWORD CmsSignerInfo::AddSignatureTimeStamp(IPKIContentInfo* token) {
  return Guarded([&]() -> DWORD {
    CmsContentInfo* own = token ? cms::Own<CmsContentInfo>(token) : nullptr;
    if (!own) return PKI_E_INVALID_ARG;
    // Each call appends a separate attribute. It is unsigned, so the signed bytes do not change
    // and SignedChanged() is not needed.
    m_value.unsignedAttrs.push_back(Attr{cms::kSignatureTimeStamp, {own->ToBytes()}});
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::SetContentTimeStamp(IPKIContentInfo* token) {
  return Guarded([&]() -> DWORD {
    CmsContentInfo* own = token ? cms::Own<CmsContentInfo>(token) : nullptr;
    if (!own) return PKI_E_INVALID_ARG;
    // Unlike a signature timestamp, this one is replaced rather than appended, and it belongs to
    // the signed attributes, so it must be in place before signing.
    cms::ReplaceAttr(m_value.signedAttrs, cms::kContentTimeStamp, own->ToBytes());
    m_value.hasSigned = true;
    SignedChanged();
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::GetSignature(BYTE* signature, DWORD* length) {
  return Guarded([&]() -> DWORD {
    if (m_value.signature.empty()) return PKI_E_EMPTY;
    return cms::CopyBytes(m_value.signature, signature, length);
  });
}

DWORD CmsSignerInfo::SetSignature(const BYTE* signature, DWORD length) {
  return Guarded([&]() -> DWORD {
    if (!signature || !length) return PKI_E_INVALID_ARG;
    m_value.signature.assign(signature, signature + length);
    // An earlier verification result applied to the previous signature.
    m_attributesVerified = false;
    // A national signature made elsewhere comes as r || s: the signer then
    // stores it as its own national signing does.
    uint32_t kind = 1, bits = 0;
    if (m_value.signatureOid.empty() && (m_value.digestOid.empty() || cms::DigestInfoOf(m_value.digestOid, kind, bits)) &&
        kind != 2) {
      if (m_value.digestOid.empty()) m_value.digestOid = cms::kGost34311;
      m_value.signatureOid = oids::kDstu4145Le;
      m_value.signatureParams.clear();
      // Encode adds its own OCTET STRING around this one. A 64-byte r || s becomes 66 bytes here
      // (04 40 and the data), and GetSignature returns those 66 bytes.
      m_value.signature = der::EncodeOctetString(m_value.signature);
    }
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::GetKeyKind(DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  // The OID is looked up as a signature algorithm first, then as a key algorithm, since CMS allows
  // a plain key OID such as rsaEncryption in this field. If neither lookup matches, the kind is 0
  // and the call still succeeds.
  DWORD k = SignatureKindOfAlgorithm(m_value.signatureOid);
  if (!k) k = KeyKindOfAlgorithm(m_value.signatureOid);
  *kind = k;
  return PKI_OK;
}

DWORD CmsSignerInfo::EncodeSignerInfo(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    if (m_value.digestOid.empty() || m_value.signatureOid.empty()) return PKI_E_EMPTY;
    Bytes b = m_value.Encode();
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

DWORD CmsSignerInfo::DecodeSignerInfo(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    // BER is accepted on input, which allows indefinite lengths. Parsing into a local value keeps
    // m_value intact on failure, and ResetVerification() follows success because earlier results
    // concerned the old value.
    der::Reader r(in->data, in->length, der::Rules::BER);
    SignerInfoValue v;
    if (!v.Decode(r) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
    m_value = std::move(v);
    ResetVerification();
    return PKI_OK;
  });
}

// On success info[0] holds the digest kind and info[1] its size in bits, the same pair
// SetSignature asks for.
DWORD CmsSignerInfo::GetDigestAlgorithmInfo(uint32_t info[2]) {
  if (!info) return PKI_E_INVALID_ARG;
  if (!cms::DigestInfoOf(m_value.digestOid, info[0], info[1])) return PKI_E_NOT_SUPPORTED;
  return PKI_OK;
}

DWORD CmsSignerInfo::HasTimeRecord(BOOL* present) {
  if (!present) return PKI_E_INVALID_ARG;
  *present = FALSE;
  return PKI_OK;
}

// Reports absence unconditionally, in step with HasTimeRecord, and clears the output first so the
// caller never holds a stale pointer.
DWORD CmsSignerInfo::GetTimeRecord(IPKIUnknown** record) {
  if (!record) return PKI_E_INVALID_ARG;
  *record = nullptr;
  return PKI_E_ABSENT;
}

}  // namespace asn
