/*
 * Reads the DER values of certificate extensions into small reference-counted objects, and writes
 * general names back to DER. The parsers share one path: WholeValue checks the encoding, nested
 * Readers walk it, bytes left over count as bad encoding, and the collected data moves into an
 * object whose getters copy it out. ReadGeneralName serves alternative names, distribution points,
 * access lists and the issuer of an authority key identifier. KnownExtensionParses picks a parser
 * by OID and keeps just its verdict. A parser writes its output pointer on success alone.
 */
#include "Extensions.h"

#include <cstdio>
#include <cstring>

#include "CmsCommon.h"

namespace asn {

namespace {

using der::Bytes;
using der::Element;
using der::Reader;

// Widens byte by byte, since IA5 is 7-bit; a byte of 0x80 or more fails the read, with the
// characters before it already in out.
bool ReadIA5(const Element& e, WString& out) {
  out.clear();
  for (size_t i = 0; i < e.length; ++i) {
    if (e.content[i] >= 0x80) return false;
    out.push_back((wchar_t)e.content[i]);
  }
  return true;
}

WString Hex(const uint8_t* p, size_t n) {
  static const wchar_t* h = L"0123456789ABCDEF";
  WString w;
  for (size_t i = 0; i < n; ++i) {
    w.push_back(h[p[i] >> 4]);
    w.push_back(h[p[i] & 15]);
  }
  return w;
}

WString Widen(const std::string& s) { return WString(s.begin(), s.end()); }

// Validates the value as a single DER element and places the reader in front of it, not inside it.
// Callers still have to enter or read the element and then check AtEnd.
bool WholeValue(const Bytes& v, Reader& r) {
  if (!der::ValidateSingle(v.data(), v.size(), der::Rules::DER)) return false;
  r = Reader(v.data(), v.size());
  return true;
}

class KeyUsage : public RefCounted<IPKIKeyUsage> {
 public:
  explicit KeyUsage(ULONGLONG bits) : m_bits(bits) {}
  DWORD GetBits(ULONGLONG* bits) override {
    if (!bits) return PKI_E_INVALID_ARG;
    *bits = m_bits;
    return PKI_OK;
  }

 private:
  ULONGLONG m_bits;
};

class BasicConstraints : public RefCounted<IPKIBasicConstraints> {
 public:
  BasicConstraints(bool ca, bool hasPath, DWORD path) : m_ca(ca), m_hasPath(hasPath), m_path(path) {}
  DWORD GetCA(BOOL* ca) override {
    if (!ca) return PKI_E_INVALID_ARG;
    *ca = m_ca;
    return PKI_OK;
  }
  DWORD GetPathLength(DWORD* length) override {
    if (!length) return PKI_E_INVALID_ARG;
    // PKI_E_ABSENT keeps "no limit" apart from a path length of 0, which is a real limit.
    if (!m_hasPath) return PKI_E_ABSENT;
    *length = m_path;
    return PKI_OK;
  }

 private:
  bool m_ca, m_hasPath;
  DWORD m_path;
};

// A list of OIDs behind IPKIOidList or an interface built on it.
template <class I>
class OidListOf : public RefCounted<I> {
 public:
  explicit OidListOf(std::vector<std::string> oids) : m_oids(std::move(oids)) {}
  DWORD GetCount(DWORD* count) override {
    if (!count) return PKI_E_INVALID_ARG;
    *count = (DWORD)m_oids.size();
    return PKI_OK;
  }
  DWORD GetEntry(DWORD index, LPSTR oid, DWORD oidBytes) override {
    if (index >= m_oids.size()) return PKI_E_INDEX;
    return CopyText(m_oids[index], oid, oidBytes);
  }

 protected:
  std::vector<std::string> m_oids;
};
using OidList = OidListOf<IPKIOidList>;

// Certificate policies with the text each carries: the explicit text of
// its first user notice, else its first CPS address.
class PolicyList : public OidListOf<IPKICertificatePolicies> {
 public:
  PolicyList(std::vector<std::string> oids, std::vector<WString> texts)
      : OidListOf(std::move(oids)), m_texts(std::move(texts)) {}
  DWORD GetPolicyText(LPCSTR oid, LPWSTR text, DWORD* chars) override {
    return Guarded([&]() -> DWORD {
      if (!oid || !chars) return PKI_E_INVALID_ARG;
      // m_oids and m_texts run in parallel, so the index of the OID finds its text. The first
      // matching policy decides; an empty text is reported as absent, just like an unknown OID.
      for (size_t i = 0; i < m_oids.size(); ++i)
        if (m_oids[i] == oid) return m_texts[i].empty() ? (DWORD)PKI_E_ABSENT : CopyWide(m_texts[i], text, chars);
      return PKI_E_ABSENT;
    });
  }

 private:
  std::vector<WString> m_texts;
};

class GeneralNames : public RefCounted<IPKIGeneralNames> {
 public:
  explicit GeneralNames(std::vector<GeneralName> names) : m_names(std::move(names)) {}
  DWORD GetCount(DWORD* count) override {
    if (!count) return PKI_E_INVALID_ARG;
    *count = (DWORD)m_names.size();
    return PKI_OK;
  }
  DWORD GetEntry(DWORD index, DWORD* kind, LPWSTR text, DWORD* chars) override {
    return Guarded([&] {
      if (index >= m_names.size()) return (DWORD)PKI_E_INDEX;
      // The kind is optional and is set before the text is copied, so it is filled in even when
      // the copy reports an error.
      if (kind) *kind = m_names[index].kind;
      return CopyWide(m_names[index].text, text, chars);
    });
  }

 private:
  std::vector<GeneralName> m_names;
};

struct Access {
  std::string method;
  GeneralName location;
};

class AccessList : public RefCounted<IPKIAccessList> {
 public:
  explicit AccessList(std::vector<Access> entries) : m_entries(std::move(entries)) {}
  DWORD GetCount(DWORD* count) override {
    if (!count) return PKI_E_INVALID_ARG;
    *count = (DWORD)m_entries.size();
    return PKI_OK;
  }
  DWORD GetEntry(DWORD index, LPSTR methodOid, DWORD oidBytes, LPWSTR location, DWORD* chars) override {
    return Guarded([&] {
      if (index >= m_entries.size()) return (DWORD)PKI_E_INDEX;
      if (methodOid) {
        DWORD r = CopyText(m_entries[index].method, methodOid, oidBytes);
        if (r) return r;
      }
      // With neither a text buffer nor a length the caller wants the method alone, so the location
      // is not copied.
      return location || chars ? CopyWide(m_entries[index].location.text, location, chars) : (DWORD)PKI_OK;
    });
  }

 private:
  std::vector<Access> m_entries;
};

// Holds the identifier of either key identifier extension. m_present is false when an authority
// key identifier has no [0] field; that differs from a field that is present but empty.
class KeyIdentifier : public RefCounted<IPKIKeyIdentifier> {
 public:
  KeyIdentifier(bool present, const Bytes& id) : m_present(present), m_id(id) {}
  DWORD GetValue(BYTE id[32]) override {
    if (!id) return PKI_E_INVALID_ARG;
    if (!m_present) return PKI_E_ABSENT;
    // The output is a fixed 32 bytes with no length, so a 20-byte identifier is followed by 12
    // zeros. The copy fits because both parsers refuse more than 32 bytes; a new way to create
    // this object must keep that limit.
    memset(id, 0, 32);
    memcpy(id, m_id.data(), m_id.size());
    return PKI_OK;
  }
  // The value of an extension is read-only.
  DWORD Decode(const PKIBlob*) override { return PKI_E_NOT_SUPPORTED; }
  DWORD SetValue20(const BYTE*) override { return PKI_E_NOT_SUPPORTED; }
  bool Present() const { return m_present; }
  const der::Bytes& Value() const { return m_id; }

 private:
  bool m_present;
  Bytes m_id;
};

class Period : public RefCounted<IPKIPeriod> {
 public:
  Period(bool hasFrom, der::Time from, bool hasTo, der::Time to)
      : m_hasFrom(hasFrom), m_hasTo(hasTo), m_from(from), m_to(to) {}
  DWORD GetPeriod(SYSTEMTIME* notBefore, SYSTEMTIME* notAfter) override {
    if (!notBefore || !notAfter) return PKI_E_INVALID_ARG;
    // A period with one bound parses, but this getter has no way to say which bound is missing, so
    // it reports the whole as absent and leaves both outputs untouched.
    if (!m_hasFrom || !m_hasTo) return PKI_E_ABSENT;
    TimeToSystemTime(m_from, notBefore);
    TimeToSystemTime(m_to, notAfter);
    return PKI_OK;
  }

 private:
  bool m_hasFrom, m_hasTo;
  der::Time m_from, m_to;
};

// A flag or count of a statements object into its output.
template <class T, class V>
DWORD Give(T* out, V value) {
  if (!out) return PKI_E_INVALID_ARG;
  *out = (T)value;
  return PKI_OK;
}

constexpr const char* kQcCompliance = "0.4.0.1862.1.1";
constexpr const char* kQcLimitValue = "0.4.0.1862.1.2";
// The national qualified-certificate statement.
constexpr const char* kQcNational = "1.2.804.2.1.1.1.2.1";

constexpr const char* kQcSSCD = "0.4.0.1862.1.4";
constexpr const char* kQcType = "0.4.0.1862.1.6";
constexpr const char* kQcPSD2 = "0.4.0.19495.2";

struct PSD2Role {
  std::string oid;
  WString name;
};

// The fields are public because ParseQCStatements and ParsePSD2 fill them one by one; after the
// object is handed out, it is reached through the getters. One object serves both the general
// statements and the PSD2 part.
class QCStatements : public RefCounted<IPKIPSD2Statement> {
 public:
  bool compliance = false;
  bool hasLimit = false;
  WString currency;
  LONGLONG amount = 0, exponent = 0;
  bool sscd = false;
  std::vector<std::string> types;
  bool hasPSD2 = false;
  std::vector<PSD2Role> roles;
  WString authorityName, authorityId;

  DWORD GetSSCD(BOOL* p) override { return Give(p, sscd); }
  // Reports the number of types but returns the text of the first alone; without a buffer the call
  // is a pure count. When there are no types, the text is empty.
  DWORD GetTypes(DWORD* count, LPSTR firstOid, DWORD oidBytes) override {
    if (!count) return PKI_E_INVALID_ARG;
    *count = (DWORD)types.size();
    if (!firstOid) return PKI_OK;
    return CopyText(types.empty() ? std::string() : types[0], firstOid, oidBytes);
  }
  DWORD GetPresent(BOOL* p) override { return Give(p, hasPSD2); }
  DWORD GetRoleCount(DWORD* count) override { return Give(count, (DWORD)roles.size()); }
  DWORD GetRole(DWORD index, LPSTR oid, DWORD oidBytes, LPWSTR name, DWORD* chars) override {
    return Guarded([&]() -> DWORD {
      if (index >= roles.size()) return PKI_E_INDEX;
      if (oid) {
        DWORD r = CopyText(roles[index].oid, oid, oidBytes);
        if (r) return r;
      }
      return chars ? CopyWide(roles[index].name, name, chars) : (DWORD)PKI_OK;
    });
  }
  DWORD GetAuthorityName(LPWSTR name, DWORD* chars) override {
    // Presence is tested through hasPSD2, so a statement with an empty name is still told apart
    // from no statement.
    return Guarded([&] { return hasPSD2 ? CopyWide(authorityName, name, chars) : (DWORD)PKI_E_ABSENT; });
  }
  DWORD GetAuthorityId(LPWSTR id, DWORD* chars) override {
    return Guarded([&] { return hasPSD2 ? CopyWide(authorityId, id, chars) : (DWORD)PKI_E_ABSENT; });
  }

  DWORD GetCompliance(BOOL* c) override { return Give(c, compliance); }
  DWORD GetLimitPresent(BOOL* p) override { return Give(p, hasLimit); }
  DWORD GetLimit(LPWSTR cur, DWORD* chars, LONGLONG* a, LONGLONG* e) override {
    return Guarded([&] {
      // Without a limit the outputs stay untouched. Amount and exponent are optional, and the
      // currency is skipped when neither buffer nor length is given.
      if (!hasLimit) return (DWORD)PKI_E_ABSENT;
      if (a) *a = amount;
      if (e) *e = exponent;
      return cur || chars ? CopyWide(currency, cur, chars) : (DWORD)PKI_OK;
    });
  }
};

struct DirectoryCode {
  DWORD code;
  const char* oid;
};
// Maps the codes of the interface to attribute OIDs. A code outside this table is an invalid
// argument in Lookup, so a new attribute has to be added here to be reachable.
const DirectoryCode kDirectoryCodes[] = {
    {PKI_DIR_EDRPOU, "1.2.804.2.1.1.1.11.1.4.2.1"},    {PKI_DIR_DRFO, "1.2.804.2.1.1.1.11.1.4.1.1"},
    {PKI_DIR_NBU, "1.2.804.2.1.1.1.11.1.4.3.1"},       {PKI_DIR_SPFM, "1.2.804.2.1.1.1.11.1.4.4.1"},
    {PKI_DIR_O_CODE, "1.2.804.2.1.1.1.11.1.4.5.1"},    {PKI_DIR_OU_CODE, "1.2.804.2.1.1.1.11.1.4.6.1"},
    {PKI_DIR_USER_CODE, "1.2.804.2.1.1.1.11.1.4.7.1"}, {PKI_DIR_UNZR, "1.2.804.2.1.1.1.11.1.4.11.1"},
};

class DirectoryAttributes : public RefCounted<IPKIDirectoryAttributes> {
 public:
  std::vector<std::pair<std::string, WString>> values;

  DWORD HasAttribute(DWORD code, BOOL* present) override {
    if (!present) return PKI_E_INVALID_ARG;
    const WString* v = nullptr;
    DWORD r = Lookup(code, v);
    // Only an unknown code is an error here; a known code whose attribute is missing succeeds with
    // *present false.
    if (r == PKI_E_INVALID_ARG) return r;
    *present = v != nullptr;
    return PKI_OK;
  }
  DWORD GetAttribute(DWORD code, LPWSTR value, DWORD* chars) override {
    return Guarded([&] {
      const WString* v = nullptr;
      DWORD r = Lookup(code, v);
      if (r) return r;
      if (!v) return (DWORD)PKI_E_ABSENT;
      return CopyWide(*v, value, chars);
    });
  }

 private:
  // Three outcomes: PKI_E_INVALID_ARG for an unknown code, PKI_OK with v set, or PKI_OK with v as
  // the caller left it when the attribute is missing. Callers must therefore start with v null. If
  // an OID occurs twice, the first value is taken.
  DWORD Lookup(DWORD code, const WString*& v) const {
    for (const auto& c : kDirectoryCodes)
      if (c.code == code) {
        for (const auto& kv : values)
          if (kv.first == c.oid) {
            v = &kv.second;
            return PKI_OK;
          }
        return PKI_OK;
      }
    return PKI_E_INVALID_ARG;
  }
};

// Passes a new object to the caller without adding a reference; the caller releases the one it
// starts with.
template <class T, class I>
DWORD Hand(T* obj, I** out) {
  *out = obj;
  return PKI_OK;
}

// Four bytes give dotted decimal. Sixteen give eight hexadecimal groups without leading zeros and
// without "::": the pair 0x20, 0x01 becomes 2001 and a zero pair becomes 0. Another length, such
// as the 8 bytes of an IPv4 address with mask, is shown as plain hex.
WString IpText(const Element& e) {
  char buf[64];
  if (e.length == 4) {
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", e.content[0], e.content[1], e.content[2], e.content[3]);
    return Widen(buf);
  }
  if (e.length == 16) {
    std::string s;
    for (int i = 0; i < 16; i += 2) {
      snprintf(buf, sizeof buf, "%s%X", i ? ":" : "", (e.content[i] << 8) | e.content[i + 1]);
      s += buf;
    }
    return Widen(s);
  }
  return Hex(e.content, e.length);
}

}  // namespace

void TimeToSystemTime(const der::Time& t, SYSTEMTIME* st) {
  cms::ToSystemTime(t, st);
  // Day of week by Sakamoto's rule.
  static const int k[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as part of the year before, which puts the leap day at the end of
  // the counted year. The result runs from 0 for Sunday, as SYSTEMTIME wants; the month must be 1
  // to 12, because it indexes the table.
  int y = t.year - (t.month < 3);
  st->wDayOfWeek = (WORD)((y + y / 4 - y / 100 + y / 400 + k[t.month - 1] + t.day) % 7);
}

// Reads one GeneralName, choosing the form by its context tag number. The name is built in a local
// and moved to out at the end, so a failure leaves out as it was, although the reader may have
// moved on.
bool ReadGeneralName(Reader& r, GeneralName& out) {
  Element e;
  if (!r.Read(e) || e.tag.cls != der::kContext) return false;
  GeneralName g;
  switch (e.tag.number) {
    case 0: {  // otherName
      Reader in;
      std::string type;
      // The [0] tag is implicit and stands for the otherName SEQUENCE, so the type OID is the
      // first thing inside; the value follows in an explicit [0].
      if (!r.Inner(e, in) || !in.ReadOid(type)) return false;
      Reader val;
      if (!in.Enter(der::Context(0, true), val)) return false;
      Element v;
      if (!val.Read(v) || !val.AtEnd() || !in.AtEnd()) return false;
      g.kind = type == "1.3.6.1.4.1.311.20.2.3" ? PKI_NAME_UPN : type == "2.5.4.20" ? PKI_NAME_PHONE : PKI_NAME_OTHER;
      // A value that is not a readable string is kept as hex of the whole element, tag and length
      // included, so a name of unknown type does not fail the extension.
      if (!DecodeDirectoryString(v, g.text)) g.text = Hex(v.whole, v.wholeLength);
      break;
    }
    case 1:
    case 2:
    case 6:
      // These forms are implicitly tagged IA5Strings, so the content bytes are the text itself and
      // a constructed encoding is wrong.
      if (e.tag.constructed || !ReadIA5(e, g.text)) return false;
      g.kind = e.tag.number == 1 ? PKI_NAME_EMAIL : e.tag.number == 2 ? PKI_NAME_DNS : PKI_NAME_URI;
      break;
    case 4: {
      Reader in;
      NameValue n;
      // A directory name is a CHOICE, which DER tags explicitly; the complete Name therefore sits
      // inside [4] and must fill it.
      if (!r.Inner(e, in) || !n.Decode(in) || !in.AtEnd()) return false;
      g.kind = PKI_NAME_DIRECTORY;
      g.text = n.Text();
      break;
    }
    case 7:
      if (e.tag.constructed) return false;
      g.kind = PKI_NAME_IP;
      g.text = IpText(e);
      break;
    case 8: {
      std::string oid;
      if (e.tag.constructed || !der::DecodeOid(e.content, e.length, oid)) return false;
      g.kind = PKI_NAME_REGISTERED_ID;
      g.text = Widen(oid);
      break;
    }
    // The X.400 address and EDI party name are not taken apart; the whole element is shown as hex
    // under the kind for other names.
    case 3:
    case 5:
      if (!e.tag.constructed) return false;
      g.kind = PKI_NAME_OTHER;
      g.text = Hex(e.whole, e.wholeLength);
      break;
    default:
      return false;
  }
  out = std::move(g);
  return true;
}

// Appends to out without clearing it, which lets ParseDistributionPoints gather the names of
// several points in one list. On failure, names read before the bad one remain in out.
bool ReadGeneralNames(Reader& seq, std::vector<GeneralName>& out) {
  if (seq.AtEnd()) return false;  // SIZE (1..MAX)
  while (!seq.AtEnd()) {
    GeneralName g;
    if (!ReadGeneralName(seq, g)) return false;
    out.push_back(std::move(g));
  }
  return true;
}

DWORD ParseKeyUsage(const Bytes& v, IPKIKeyUsage** out) {
  Reader r;
  Bytes bits;
  int unused = 0;
  if (!WholeValue(v, r) || !r.ReadBitString(bits, unused) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
  ULONGLONG value = 0;
  // The first bit on the wire is the top bit of the first byte and becomes bit 0 of the value:
  // 0xC0 gives 3, and the top bit of a second byte gives 0x100. Bytes after the eighth are
  // ignored, as their shift would pass the 64 bits of the value.
  for (size_t i = 0; i < bits.size() && i < 8; ++i)
    for (int b = 0; b < 8; ++b)
      if (bits[i] & (0x80 >> b)) value |= 1ull << (i * 8 + b);
  return Hand(new KeyUsage(value), out);
}

DWORD ParseBasicConstraints(const Bytes& v, IPKIBasicConstraints** out) {
  Reader r, seq;
  if (!WholeValue(v, r) || !r.EnterSequence(seq) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
  bool ca = false, hasPath = false;
  int64_t path = 0;
  // Both fields are optional. An empty SEQUENCE means a non-CA without a path length, and a path
  // length is accepted even without the CA flag.
  if (seq.PeekTag(der::Universal(der::kBoolean))) {
    if (!seq.ReadBoolean(ca) || !ca) return PKI_E_BAD_ENCODING;  // DER leaves out the default
  }
  if (!seq.AtEnd()) {
    if (!seq.ReadSmallInteger(path) || path < 0) return PKI_E_BAD_ENCODING;
    hasPath = true;
  }
  if (!seq.AtEnd()) return PKI_E_BAD_ENCODING;
  return Hand(new BasicConstraints(ca, hasPath, (DWORD)path), out);
}

constexpr const char* kQualifierCPS = "1.3.6.1.5.5.7.2.1";
constexpr const char* kQualifierUserNotice = "1.3.6.1.5.5.7.2.2";

// PolicyQualifiers: the first explicit text of a user notice, else the
// first CPS address; qualifiers of other kinds are passed over.
bool ReadPolicyText(Reader& qualifiers, WString& text) {
  WString cps, notice;
  while (!qualifiers.AtEnd()) {
    Reader q;
    std::string id;
    if (!qualifiers.EnterSequence(q) || !q.ReadOid(id)) return false;
    Element value;
    if (!q.Read(value) || !q.AtEnd()) return false;
    // Once an address is found, later CPS qualifiers still have to be well formed but no longer
    // change the result; the same holds for notices.
    if (id == kQualifierCPS && cps.empty()) {
      if (!ReadIA5(value, cps)) return false;
    } else if (id == kQualifierUserNotice && notice.empty()) {
      // UserNotice ::= SEQUENCE { noticeRef NoticeReference OPTIONAL, explicitText DisplayText OPTIONAL }
      Reader whole(value.whole, value.wholeLength), un;
      // The value was already read as an element, so a new reader over its whole bytes is needed
      // to enter it as a SEQUENCE.
      if (!whole.EnterSequence(un)) return false;
      while (!un.AtEnd()) {
        Element part;
        if (!un.Read(part)) return false;
        WString t;
        // The notice reference is a SEQUENCE, hence constructed, and is passed over here; the
        // explicit text is a primitive string. A primitive part that does not decode as text is
        // ignored.
        if (!part.tag.constructed && DecodeDirectoryString(part, t)) notice = t;
      }
    }
  }
  text = notice.empty() ? cps : notice;
  return true;
}

// Reads extended key usages, where the entries are bare OIDs, or certificate policies, where each
// entry is a SEQUENCE of an OID and optional qualifiers. An empty list is refused in both cases.
DWORD ParseOidList(const Bytes& v, bool policies, IPKIOidList** out) {
  Reader r, seq;
  if (!WholeValue(v, r) || !r.EnterSequence(seq) || !r.AtEnd() || seq.AtEnd()) return PKI_E_BAD_ENCODING;
  std::vector<std::string> oids;
  std::vector<WString> texts;
  while (!seq.AtEnd()) {
    std::string oid;
    if (policies) {
      Reader info;
      if (!seq.EnterSequence(info) || !info.ReadOid(oid)) return PKI_E_BAD_ENCODING;
      Reader qualifiers;
      WString text;
      if (!info.AtEnd() && (!info.EnterSequence(qualifiers) || !info.AtEnd() || !ReadPolicyText(qualifiers, text)))
        return PKI_E_BAD_ENCODING;
      // Pushed even when empty, so that texts keeps one entry per OID; PolicyList looks texts up
      // by the index of the OID.
      texts.push_back(text);
    } else if (!seq.ReadOid(oid)) {
      return PKI_E_BAD_ENCODING;
    }
    oids.push_back(oid);
  }
  // Handed out through the base list interface, the same type as for key usages; the policy texts
  // are reached through the IPKICertificatePolicies interface of the same object.
  if (policies) return Hand(static_cast<IPKIOidList*>(new PolicyList(std::move(oids), std::move(texts))), out);
  return Hand(new OidList(std::move(oids)), out);
}

DWORD ParseGeneralNames(const Bytes& v, IPKIGeneralNames** out) {
  Reader r, seq;
  std::vector<GeneralName> names;
  if (!WholeValue(v, r) || !r.EnterSequence(seq) || !r.AtEnd() || !ReadGeneralNames(seq, names))
    return PKI_E_BAD_ENCODING;
  return Hand(new GeneralNames(std::move(names)), out);
}

// Flattens the points into one list of names, so which name came from which point is lost. A point
// without a full name adds nothing, and the resulting list can be empty even though the extension
// is valid.
DWORD ParseDistributionPoints(const Bytes& v, IPKIGeneralNames** out) {
  Reader r, seq;
  if (!WholeValue(v, r) || !r.EnterSequence(seq) || !r.AtEnd() || seq.AtEnd()) return PKI_E_BAD_ENCODING;
  std::vector<GeneralName> names;
  while (!seq.AtEnd()) {
    Reader dp;
    if (!seq.EnterSequence(dp)) return PKI_E_BAD_ENCODING;
    Reader dpName;
    if (dp.Enter(der::Context(0, true), dpName)) {
      Reader full;
      if (dpName.Enter(der::Context(0, true), full)) {
        if (!ReadGeneralNames(full, names)) return PKI_E_BAD_ENCODING;
      } else {
        Element rel;  // nameRelativeToCRLIssuer: no address of its own
        if (!dpName.Expect(der::Context(1, true), rel)) return PKI_E_BAD_ENCODING;
      }
      if (!dpName.AtEnd()) return PKI_E_BAD_ENCODING;
    }
    Element e;
    // The reasons [1] and the CRL issuer [2] are stepped over and dropped. They are looked for in
    // this order, so a field out of order or with another tag stays unread and fails the AtEnd
    // check.
    if (dp.PeekTag(der::Context(1, false)) && !dp.Read(e)) return PKI_E_BAD_ENCODING;
    if (dp.PeekTag(der::Context(2, true)) && !dp.Read(e)) return PKI_E_BAD_ENCODING;
    if (!dp.AtEnd()) return PKI_E_BAD_ENCODING;
  }
  return Hand(new GeneralNames(std::move(names)), out);
}

DWORD ParseAccessList(const Bytes& v, IPKIAccessList** out) {
  Reader r, seq;
  if (!WholeValue(v, r) || !r.EnterSequence(seq) || !r.AtEnd() || seq.AtEnd()) return PKI_E_BAD_ENCODING;
  std::vector<Access> entries;
  while (!seq.AtEnd()) {
    Reader ad;
    Access a;
    // The method has to come before the location, with nothing after it; one bad entry fails the
    // whole list.
    if (!seq.EnterSequence(ad) || !ad.ReadOid(a.method) || !ReadGeneralName(ad, a.location) || !ad.AtEnd())
      return PKI_E_BAD_ENCODING;
    entries.push_back(std::move(a));
  }
  return Hand(new AccessList(std::move(entries)), out);
}

DWORD ParseSubjectKeyIdentifier(const Bytes& v, IPKIKeyIdentifier** out) {
  Reader r;
  Bytes id;
  // The limit of 32 bytes matches the fixed buffer of KeyIdentifier::GetValue, which copies
  // without a check of its own.
  if (!WholeValue(v, r) || !r.ReadOctetString(id) || !r.AtEnd() || id.size() > 32) return PKI_E_BAD_ENCODING;
  return Hand(new KeyIdentifier(true, id), out);
}

// Keeps the key identifier alone. Issuer names and serial number are checked for form and then
// dropped, so a value that names its issuer just by those two parses well and yields an object
// that reports PKI_E_ABSENT.
DWORD ParseAuthorityKeyIdentifier(const Bytes& v, IPKIKeyIdentifier** out) {
  Reader r, seq;
  if (!WholeValue(v, r) || !r.EnterSequence(seq) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
  Bytes id;
  bool present = false;
  if (seq.PeekTag(der::Context(0, false))) {
    if (!seq.ReadOctetString(id, der::Context(0, false)) || id.size() > 32) return PKI_E_BAD_ENCODING;
    present = true;
  }
  Reader issuer;
  std::vector<GeneralName> names;
  if (seq.Enter(der::Context(1, true), issuer) && !ReadGeneralNames(issuer, names)) return PKI_E_BAD_ENCODING;
  Element serial;
  if (seq.PeekTag(der::Context(2, false)) && !seq.ReadIntegerBytes(serial, der::Context(2, false)))
    return PKI_E_BAD_ENCODING;
  if (!seq.AtEnd()) return PKI_E_BAD_ENCODING;
  return Hand(new KeyIdentifier(present, id), out);
}

DWORD ParsePrivateKeyUsagePeriod(const Bytes& v, IPKIPeriod** out) {
  Reader r, seq;
  if (!WholeValue(v, r) || !r.EnterSequence(seq) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
  der::Time from, to;
  bool hasFrom = false, hasTo = false;
  for (int i = 0; i < 2; ++i) {
    Element e;
    // Looks at the next element without taking it: if it is not bound i, the bound counts as
    // missing and the element is left for the next turn. A [0] after a [1] therefore stays unread
    // and fails the AtEnd check below.
    if (!seq.Peek(e) || e.tag.cls != der::kContext || e.tag.constructed || e.tag.number != (uint32_t)i) continue;
    seq.Read(e);
    Element g = e;
    // The context tag replaced the time's own tag, so it is put back on a copy of the element for
    // DecodeTime, which would otherwise not know the format.
    g.tag = der::Universal(der::kGeneralizedTime);
    if (!der::DecodeTime(g, i ? to : from)) return PKI_E_BAD_ENCODING;
    (i ? hasTo : hasFrom) = true;
  }
  // Both bounds are optional on their own, but an empty period is refused.
  if (!seq.AtEnd() || (!hasFrom && !hasTo)) return PKI_E_BAD_ENCODING;
  return Hand(new Period(hasFrom, from, hasTo, to), out);
}

// PSD2QcType ::= SEQUENCE { rolesOfPSP SEQUENCE OF SEQUENCE { OID,
// UTF8String }, nCAName UTF8String, nCAId UTF8String }
bool ParsePSD2(Reader& st, QCStatements& qc) {
  Reader psd2, roles;
  if (!st.EnterSequence(psd2) || !psd2.EnterSequence(roles)) return false;
  while (!roles.AtEnd()) {
    Reader role;
    PSD2Role r;
    Element name;
    if (!roles.EnterSequence(role) || !role.ReadOid(r.oid) || !role.Read(name) ||
        !DecodeDirectoryString(name, r.name) || !role.AtEnd())
      return false;
    qc.roles.push_back(std::move(r));
  }
  Element name, id;
  if (!psd2.Read(name) || !psd2.Read(id) || !psd2.AtEnd() || !DecodeDirectoryString(name, qc.authorityName) ||
      !DecodeDirectoryString(id, qc.authorityId))
    return false;
  // Set last, so the getters report the statement only when roles, name and identifier were all
  // read.
  qc.hasPSD2 = true;
  return true;
}

DWORD ParseQCStatements(const Bytes& v, IPKIQCStatements** out) {
  Reader r, seq;
  if (!WholeValue(v, r) || !r.EnterSequence(seq) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
  // Held in a Ref while it is filled, so the error returns below release the half-built object.
  Ref<QCStatements> qc(new QCStatements);
  while (!seq.AtEnd()) {
    Reader st;
    std::string id;
    if (!seq.EnterSequence(st) || !st.ReadOid(id)) return PKI_E_BAD_ENCODING;
    // The EU compliance statement and the national one set the same flag. This is a separate test,
    // not part of the chain below, so both identifiers also reach its last branch, which steps
    // over any info they carry.
    if (id == kQcCompliance || id == kQcNational) qc->compliance = true;
    if (id == kQcLimitValue) {
      Reader mv;
      if (!st.EnterSequence(mv)) return PKI_E_BAD_ENCODING;
      Element cur;
      int64_t numeric = 0;
      // The currency is either a numeric code or a three-letter one. The number is kept as text,
      // so 980 becomes "980" and GetLimit returns one type for both forms.
      if (mv.PeekTag(der::Universal(der::kInteger))) {
        if (!mv.ReadSmallInteger(numeric)) return PKI_E_BAD_ENCODING;
        qc->currency = std::to_wstring(numeric);
      } else if (!mv.Expect(der::Universal(der::kPrintableString), cur) || !DecodeDirectoryString(cur, qc->currency)) {
        return PKI_E_BAD_ENCODING;
      }
      int64_t amount = 0, exponent = 0;
      if (!mv.ReadSmallInteger(amount) || !mv.ReadSmallInteger(exponent) || !mv.AtEnd()) return PKI_E_BAD_ENCODING;
      qc->amount = amount;
      qc->exponent = exponent;
      qc->hasLimit = true;
    } else if (id == kQcSSCD) {
      // No info is read here, so a device statement that carries some fails the AtEnd check at the
      // end of the loop.
      qc->sscd = true;
    } else if (id == kQcType) {
      Reader list;
      if (!st.EnterSequence(list)) return PKI_E_BAD_ENCODING;
      while (!list.AtEnd()) {
        std::string type;
        if (!list.ReadOid(type)) return PKI_E_BAD_ENCODING;
        qc->types.push_back(type);
      }
    } else if (id == kQcPSD2) {
      if (!ParsePSD2(st, *qc.get())) return PKI_E_BAD_ENCODING;
    } else {
      Element info;
      // An unknown statement may carry one info element, which is read and dropped; new statement
      // types thus do not fail the extension.
      if (!st.AtEnd() && !st.Read(info)) return PKI_E_BAD_ENCODING;
    }
    if (!st.AtEnd()) return PKI_E_BAD_ENCODING;
  }
  *out = static_cast<IPKIQCStatements*>(qc.Detach());
  return PKI_OK;
}

DWORD ParseDirectoryAttributes(const Bytes& v, IPKIDirectoryAttributes** out) {
  Reader r, seq;
  if (!WholeValue(v, r) || !r.EnterSequence(seq) || !r.AtEnd() || seq.AtEnd()) return PKI_E_BAD_ENCODING;
  Ref<DirectoryAttributes> attrs(new DirectoryAttributes);
  while (!seq.AtEnd()) {
    Reader a, values;
    std::string type;
    if (!seq.EnterSequence(a) || !a.ReadOid(type) || !a.Enter(der::SetTag(), values) || !a.AtEnd() ||
        values.AtEnd())
      return PKI_E_BAD_ENCODING;
    Element first;
    // Just the first value of an attribute is kept; further values in the set are not looked at,
    // though the set must hold at least one.
    if (!values.Read(first)) return PKI_E_BAD_ENCODING;
    WString text;
    // Unreadable text is kept as hex of the whole element, so the attribute still counts as
    // present in HasAttribute.
    if (!DecodeDirectoryString(first, text)) text = Hex(first.whole, first.wholeLength);
    attrs->values.emplace_back(type, text);
  }
  *out = attrs.Detach();
  return PKI_OK;
}

// Runs the parser that belongs to the OID and throws the object away. An OID not listed here
// leaves r at PKI_OK, so an unknown extension counts as parsing; a caller that must tell the two
// apart has to compare OIDs itself.
bool KnownExtensionParses(const std::string& oid, const Bytes& v) {
  IPKIUnknown* obj = nullptr;
  DWORD r = PKI_OK;
  if (oid == oids::kKeyUsage)
    r = ParseKeyUsage(v, (IPKIKeyUsage**)&obj);
  else if (oid == oids::kBasicConstraints)
    r = ParseBasicConstraints(v, (IPKIBasicConstraints**)&obj);
  else if (oid == oids::kExtKeyUsage)
    r = ParseOidList(v, false, (IPKIOidList**)&obj);
  else if (oid == oids::kCertificatePolicies)
    r = ParseOidList(v, true, (IPKIOidList**)&obj);
  else if (oid == oids::kSubjectAltName)
    r = ParseGeneralNames(v, (IPKIGeneralNames**)&obj);
  else if (oid == oids::kCRLDistributionPoints || oid == oids::kFreshestCRL)
    r = ParseDistributionPoints(v, (IPKIGeneralNames**)&obj);
  else if (oid == oids::kAuthorityInfoAccess || oid == oids::kSubjectInfoAccess)
    r = ParseAccessList(v, (IPKIAccessList**)&obj);
  else if (oid == oids::kSubjectKeyIdentifier)
    r = ParseSubjectKeyIdentifier(v, (IPKIKeyIdentifier**)&obj);
  else if (oid == oids::kAuthorityKeyIdentifier)
    r = ParseAuthorityKeyIdentifier(v, (IPKIKeyIdentifier**)&obj);
  else if (oid == oids::kPrivateKeyUsagePeriod)
    r = ParsePrivateKeyUsagePeriod(v, (IPKIPeriod**)&obj);
  else if (oid == oids::kQCStatements)
    r = ParseQCStatements(v, (IPKIQCStatements**)&obj);
  else if (oid == oids::kSubjectDirectoryAttributes)
    r = ParseDirectoryAttributes(v, (IPKIDirectoryAttributes**)&obj);
  // The parsers leave obj null when they fail, so there is something to release only after a
  // success.
  if (obj) obj->Release();
  return r == PKI_OK;
}

IPKIGeneralNames* MakeGeneralNames(std::vector<GeneralName> names) { return new GeneralNames(std::move(names)); }

// Writes the kinds that ReadGeneralName reads under tags 1, 2, 4 and 6; other kinds return false.
// Out is assigned on success alone.
bool EncodeGeneralName(DWORD kind, const WString& text, Bytes& out) {
  // Takes printable ASCII, 0x20 to 0x7E, and refuses empty text. This is narrower than ReadIA5,
  // which also lets control characters through.
  auto ia5 = [&](uint32_t tag) {
    std::string s;
    for (wchar_t c : text) {
      if (c < 0x20 || c > 0x7E) return false;
      s += (char)c;
    }
    if (s.empty()) return false;
    out = der::Encode(der::Context(tag, false), (const uint8_t*)s.data(), s.size());
    return true;
  };
  switch (kind) {
    case PKI_NAME_EMAIL: return ia5(1);
    case PKI_NAME_DNS: return ia5(2);
    case PKI_NAME_URI: return ia5(6);
    case PKI_NAME_DIRECTORY: {
      NameValue n;
      if (!n.ParseText(text)) return false;
      // Explicit tagging, the counterpart of the read side: the encoded Name keeps its own
      // SEQUENCE tag inside [4].
      out = der::Encode(der::Context(4, true), n.Encode());
      return true;
    }
    default: return false;
  }
}

DWORD KeyIdentifierBytes(IPKIKeyIdentifier* id, Bytes& out) {
  if (!id) return PKI_E_INVALID_ARG;
  // An object of this unit knows the true length of its identifier, so zeros at its end survive;
  // GetValue would hide them in the padding.
  if (auto* own = dynamic_cast<KeyIdentifier*>(id)) {
    if (!own->Present()) return PKI_E_ABSENT;
    out = own->Value();
    return out.empty() ? (DWORD)PKI_E_EMPTY : (DWORD)PKI_OK;
  }
  BYTE v[32];
  DWORD r = id->GetValue(v);
  if (r) return r;
  // Another implementation gives just the padded 32 bytes, so the length is taken from the last
  // nonzero byte: 20 bytes followed by 12 zeros give back 20. An all-zero buffer is reported as
  // empty.
  size_t n = 32;
  while (n > 0 && v[n - 1] == 0) --n;
  if (n == 0) return PKI_E_EMPTY;
  out.assign(v, v + n);
  return PKI_OK;
}

}  // namespace asn
