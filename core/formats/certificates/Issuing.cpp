// The certificate builder shared by both issuing paths: which extensions a
// certificate gets, from which input, and how the issuer's key of the right
// kind signs it. A request is issued only when its own signature verifies
// (proof of possession); of the request's extensions only those that say
// who the subject is are copied, never constraints, policies or access
// points: those are the authority's choice alone.

#include "formats/certificates/Issuing.h"

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsObjectSigning.h"
#include "formats/SPKIFormatsText.h"

using namespace spkicms;

namespace spkiissue {

namespace {

// Dotted OIDs as the builder calls take them: extensions first, then key purposes, access methods
// and the two policies that SetQualification chooses between.
constexpr const char* kKeyUsage = "2.5.29.15";
constexpr const char* kExtKeyUsage = "2.5.29.37";
constexpr const char* kSubjectKeyId = "2.5.29.14";
constexpr const char* kAuthorityKeyId = "2.5.29.35";
constexpr const char* kKeyUsagePeriod = "2.5.29.16";
constexpr const char* kAltNames = "2.5.29.17";
constexpr const char* kBasicConstraints = "2.5.29.19";
constexpr const char* kPolicies = "2.5.29.32";
constexpr const char* kCRLPoints = "2.5.29.31";
constexpr const char* kFreshestCRL = "2.5.29.46";
constexpr const char* kDirectoryAttributes = "2.5.29.9";
constexpr const char* kAuthorityInfoAccess = "1.3.6.1.5.5.7.1.1";
constexpr const char* kSubjectInfoAccess = "1.3.6.1.5.5.7.1.11";
constexpr const char* kQCStatements = "1.3.6.1.5.5.7.1.3";
constexpr const char* kOCSPNoCheck = "1.3.6.1.5.5.7.48.1.5";
constexpr const char* kTimeStamping = "1.3.6.1.5.5.7.3.8";
constexpr const char* kOCSPSigning = "1.3.6.1.5.5.7.3.9";
constexpr const char* kAccessOCSP = "1.3.6.1.5.5.7.48.1";
constexpr const char* kAccessCAIssuers = "1.3.6.1.5.5.7.48.2";
constexpr const char* kAccessTimeStamping = "1.3.6.1.5.5.7.48.3";
constexpr const char* kPolicyQualified = "1.2.804.2.1.1.1.2.2";
constexpr const char* kPolicyQualifiedDevice = "1.2.804.2.1.1.1.2.4";

// The request extensions a certificate may take over: who the subject is
// and how to reach it. Everything else is decided by the authority.
const char* const kCopiedRequestExtensions[] = {kAltNames, kDirectoryAttributes, kSubjectKeyId, kSubjectInfoAccess};

bool Given(LPCSTR s) { return s && *s; }

// Reads strings laid end to end and closed by an empty one: "a\0bc\0\0" gives "a" and "bc", each
// step moving on by the length plus its terminator. Null gives an empty list. Without the closing
// empty string the loop would run past the block.
std::vector<std::string> MultiString(LPCSTR p) {
  std::vector<std::string> out;
  while (p && *p) {
    out.emplace_back(p);
    p += out.back().size() + 1;
  }
  return out;
}

// Empty entries are dropped, so "a;;b;" gives "a" and "b", and null gives an empty list.
std::vector<std::string> Split(LPCSTR text, char separator) {
  std::vector<std::string> out;
  std::string s = text ? text : "";
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(separator, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Compares down to the second; milliseconds and the day of the week are left out, as certificate
// times here are meant to differ by date and time of day alone.
bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

// One build: the objects it holds and the steps over them.
class Builder {
 public:
  // Both arguments are kept as references, so they must outlive the builder. m_lib may be null at
  // this point; Run checks it before any step uses it.
  Builder(SPKIFormats& formats, const CertificateOrder& order)
      : m_f(formats), m_o(order), m_lib(formats.GetPKIInterface()) {}

  BOOL Run(Blob* pEncoded);

 private:
  // `text` must not be null, since strlen reads it; callers test optional texts with Given first.
  // The buffer has one wide character for each input byte and one for the terminator.
  bool Wide(LPCSTR text, std::wstring& out) {
    std::vector<wchar_t> buf(strlen(text) + 1);
    if (m_lib->MultiByteToWide(text, buf.data(), (DWORD)buf.size()) != 0) return false;
    out.assign(buf.data());
    return true;
  }
  // Makes an extension value with `make` (into a library blob) and sets it.
  template <class F>
  bool Put(const char* oid, bool critical, F make) {
    // When `make` fails, the certificate is not touched. Otherwise the blob is freed after
    // SetExtension whatever its result, so the result has to be kept in `r` first.
    PKIBlob value = {};
    if (make(&value) != 0) return false;
    DWORD r = m_cert->SetExtension(oid, critical ? TRUE : FALSE, &value);
    m_lib->FreeBlob(&value);
    return r == 0;
  }
  // An extension that is not there counts as success, so this can be called simply to make sure of
  // its absence.
  bool Drop(const char* oid) {
    DWORD r = m_cert->RemoveExtension(oid);
    return r == 0 || r == PKI_E_ABSENT;
  }
  bool Has(const char* oid) {
    PKIBlob value = {};
    if (m_cert->GetExtension(oid, nullptr, &value) != 0) return false;
    m_lib->FreeBlob(&value);
    return true;
  }
  // An extension of the request read through the certificate being built,
  // then taken away again unless `keep`.
  template <class R>
  bool ReadRequestExtension(const char* oid, bool& present, R read) {
    // Absence is reported as success with `present` false; other copy errors fail the build. Drop
    // stands before `ok` in the last line so that the copy is removed even when `read` fails: the
    // request's key usage or statements must not slip into the certificate.
    present = false;
    DWORD r = m_cert->CopyExtension(m_request.get(), oid);
    if (r == PKI_E_ABSENT) return true;
    if (r != 0) return false;
    present = true;
    bool ok = read();
    return Drop(oid) && ok;
  }

  bool PrepareRequest();
  bool PrepareIssuer();
  bool SetBody();
  bool SetKeyIdentifiers();
  bool SetUsages();
  bool SetQualification();
  bool SetNamesAndPoints();
  bool Sign();
  // A failed lookup gives 0, meaning no usage at all, which SetUsages ends up refusing unless a
  // purpose adds bits. It depends on m_kind, so PrepareRequest must have run.
  ULONGLONG Expected(ULONGLONG type, ULONGLONG subtype) {
    ULONGLONG bits = 0;
    return m_f.GetExpectedKeyUsage(type, subtype, m_kind, m_o.bKeyUsageA, m_o.bKeyUsageB, &bits) ? bits : 0;
  }
  // The four texts are, in order, authority name, authority id, role OIDs and role names. They
  // count as a set: one missing text leaves out the whole role statement.
  bool AllQCTexts() const {
    return Given(m_o.pszQCTexts[0]) && Given(m_o.pszQCTexts[1]) && Given(m_o.pszQCTexts[2]) && Given(m_o.pszQCTexts[3]);
  }
  bool FindPattern(IPKIName* name, const char* oid, std::initializer_list<const char*> patterns);

  SPKIFormats& m_f;
  const CertificateOrder& m_o;
  // Borrowed from the formats object, unlike the PKIRef members below, which hold references of
  // their own.
  IPKIFormatsLibrary* m_lib;
  PKIRef<IPKICertificateRequest> m_request;
  PKIRef<IPKICertificateBuilder> m_cert;
  PKIRef<IPKIExtensionValues> m_values;
  PKIRef<IPKICertificate> m_issuer;  // as switched to the request's key kind
  PKIRef<IPKIName> m_subject;
  DWORD m_kind = 0;      // the request's key kind
  DWORD m_hashCode = 0;  // the request's hash (national keys)
  bool m_requestHasKeyUsage = false;
  ULONGLONG m_requestKeyUsage = 0;
  // Set from the request's own statements in PrepareRequest; SetUsages uses it to decide on the
  // device mark.
  bool m_requestQSCD = false;
  // Starts as the order's 20 bytes, and is made anew when PrepareIssuer switches to a companion
  // issuer.
  BYTE m_serial[20] = {};
  ULONGLONG m_usage = 0;
  // Set by SetUsages when the responder purpose is accepted, and read by SetNamesAndPoints to
  // leave out CRL points.
  bool m_ocspCertificate = false;
  // Settled in SetUsages and read in SetQualification, so those two steps cannot be swapped.
  uint32_t m_deviceMark = 0;
  // The order's marks after the issuer's own standing has been taken into account;
  // SetQualification may clear both.
  uint32_t m_qualified = 0, m_secureDevice = 0;
  bool m_qcTypeApplied = false;
  bool m_organizationNamed = false;
};

// Runs first because the later steps rely on m_kind, m_cert and m_values. The certificate builder
// must exist before the request's extensions can be read, as they are read through it.
bool Builder::PrepareRequest() {
  if (!m_f.DecodeCertificateRequest(m_o.pRequest, m_request.out()) || !m_request) return false;
  // Proof of possession: the key in the request signed it.
  if (!m_f.VerifyCertificateRequestSignature(m_request.get())) return false;
  if (m_request->GetPublicKeyKind(&m_kind) != 0) return false;
  if (m_kind != PKI_KEY_NATIONAL && m_kind != PKI_KEY_RSA && m_kind != PKI_KEY_ECDSA) return false;
  // The hash matters for national keys alone, where Sign chooses the signature by it; for RSA and
  // ECDSA m_hashCode stays 0.
  if (m_kind == PKI_KEY_NATIONAL && !m_f.GetRequestHashAlgorithm(m_request.get(), &m_hashCode, nullptr)) return false;
  if (m_lib->CreateInstance(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE_BUILDER, m_cert.outVoid()) != 0 || !m_cert ||
      m_cert->Initialize() != 0)
    return false;
  if (m_lib->CreateInstance(PKI_CLASS_EXTENSION_VALUES, PKI_IID_EXTENSION_VALUES, m_values.outVoid()) != 0 || !m_values)
    return false;
  bool present = false;
  if (!ReadRequestExtension(kKeyUsage, m_requestHasKeyUsage, [&] {
        PKIRef<IPKIKeyUsage> usage;
        return m_cert->GetKeyUsage(usage.out()) == 0 && usage && usage->GetBits(&m_requestKeyUsage) == 0;
      }))
    return false;
  // Unlike the key usage above, statements that cannot be parsed do not stop the build: the
  // callback returns true anyway and m_requestQSCD stays false, so no device claim is drawn from
  // them.
  return ReadRequestExtension(kQCStatements, present, [&] {
    PKIRef<IPKIQCStatements> statements;
    BOOL sscd = FALSE;
    if (m_cert->GetQCStatements(statements.out()) == 0 && statements && statements->GetSSCD(&sscd) == 0)
      m_requestQSCD = sscd != FALSE;
    return true;
  });
}

// Without an issuer the certificate is self-signed and the order's serial is used as it stands.
bool Builder::PrepareIssuer() {
  memcpy(m_serial, m_o.pSerial, sizeof m_serial);
  if (!m_o.pIssuer) return true;
  DWORD issuerKind = 0;
  if (m_o.pIssuer->GetPublicKeyKind(&issuerKind) != 0) return false;
  m_issuer = PKIRef<IPKICertificate>(m_o.pIssuer);
  // The order keeps its own reference; this one is for m_issuer to release.
  m_o.pIssuer->AddRef();
  // A national request stays with the issuer given, whatever that issuer's kind.
  if (issuerKind != m_kind && (m_kind == PKI_KEY_RSA || m_kind == PKI_KEY_ECDSA)) {
    // The issuer's companion certificate of the request's kind signs, and
    // the serial is rebuilt for its key identifier.
    PKIRef<IPKICertificate> linked;
    if (m_kind == PKI_KEY_RSA) {
      if (m_o.pIssuer->GetRSACertificate(linked.out()) != 0 || !linked) return false;
    } else {
      IPKICertificate* owned = m_f.GetLinkedCertificate(m_o.pIssuer);
      if (!owned) return false;
      // GetLinkedCertificate returns a plain pointer, so a reference is added before `linked`
      // takes it; the RSA branch gets its reference through out().
      owned->AddRef();
      linked = PKIRef<IPKICertificate>(owned);
    }
    // Reads four bytes with the lowest first: 78 56 34 12 gives 0x12345678. The casts come before
    // the shifts so that a high byte of 0x80 or more is not shifted into the sign of an int.
    auto word = [&](int at) {
      return (DWORD)m_serial[at] | (DWORD)m_serial[at + 1] << 8 | (DWORD)m_serial[at + 2] << 16 |
             (DWORD)m_serial[at + 3] << 24;
    };
    // The last twelve bytes of the old serial, at 8, 12 and 16, are passed on as three words. They
    // are read into arguments before the call writes over m_serial.
    if (!m_f.MakeCertificateSerial(linked.get(), nullptr, word(8), word(12), word(16), m_serial)) return false;
    m_issuer = std::move(linked);
  }
  // Tests the certificate that will really sign: after a switch that is the companion, so the
  // companion needs usage bit 0x20 itself.
  return m_f.CertificateHasKeyUsage(0x20, m_issuer.get()) != FALSE;
}

}  // namespace

std::wstring NameAttributeText(const char* oid, const std::wstring& value) {
  std::wstring escaped;
  for (wchar_t c : value) {
    if (wcschr(L",+\"\\<>;=#", c)) escaped += L'\\';
    escaped += c;
  }
  return L"OID." + std::wstring(oid, oid + strlen(oid)) + L"=" + escaped;
}

namespace {

// Adds an attribute to the subject through its text form.
bool AppendAttribute(SPKIFormats& f, IPKIFormatsLibrary* lib, PKIRef<IPKIName>& name, const char* oid,
                     const std::wstring& value) {
  std::wstring text;
  DWORD chars = 0;
  // This call only asks for the size. A count of 0 is let through whatever the result, so that an
  // empty name can be extended; the second call below then decides.
  if (name->GetText(nullptr, &chars) != PKI_E_BUFFER_TOO_SMALL && chars != 0) return false;
  text.resize(chars + 1);
  chars = (DWORD)text.size();
  if (name->GetText(&text[0], &chars) != 0) return false;
  text.resize(chars);
  // The separator is left out for an empty name, where it would stand before the first attribute.
  if (!text.empty()) text += L", ";
  text += NameAttributeText(oid, value);
  // The longer text is parsed into a new name object, which replaces `name` only after success.
  // The old object is not changed, and on failure the caller still has it.
  PKIRef<IPKIName> changed;
  (void)f;
  if (lib->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, changed.outVoid()) != 0 || !changed ||
      changed->SetText(text.c_str()) != 0)
    return false;
  name = std::move(changed);
  return true;
}

bool Builder::SetBody() {
  // A subject named in the order is used exactly as given. The additions in the other branch apply
  // only to a subject taken from the request.
  if (m_o.pSubject) {
    m_o.pSubject->AddRef();
    m_subject = PKIRef<IPKIName>(m_o.pSubject);
  } else {
    if (m_request->GetSubjectNameObject(m_subject.out()) != 0 || !m_subject) return false;
    BOOL found = FALSE;
    std::wstring wide;
    // A natural person's request of a national key gets the serial number asked
    // for.
    if (m_o.qwType == 4 && m_kind == PKI_KEY_NATIONAL && Given(m_o.pszSerialText)) {
      if (!m_f.GetCertificateNameAttribute(m_subject.get(), "2.5.4.5", 0, &found, nullptr)) return false;
      if (!found && (!Wide(m_o.pszSerialText, wide) || !AppendAttribute(m_f, m_lib, m_subject, "2.5.4.5", wide)))
        return false;
    }
    // The role statement names an organisation: the subject's, or the one given.
    if (AllQCTexts()) {
      if (!m_f.GetCertificateNameAttribute(m_subject.get(), "2.5.4.97", 0, &found, nullptr)) return false;
      if (!found && Given(m_o.pszOrganizationId)) {
        if (!Wide(m_o.pszOrganizationId, wide) || !AppendAttribute(m_f, m_lib, m_subject, "2.5.4.97", wide))
          return false;
        found = TRUE;
      }
      // SetQualification reads this later: with the request's subject and no organisation in it,
      // the role statement is left out instead of failing the build.
      m_organizationNamed = found != FALSE;
    }
  }
  PKIRef<IPKIName> issuerName;
  if (m_issuer) {
    if (m_issuer->GetSubjectNameObject(issuerName.out()) != 0 || !issuerName) return false;
  }
  // The key goes over as the request's whole key information, so its algorithm and parameters stay
  // with it.
  PKIRef<IPKIPublicKeyInfo> keyInfo;
  PKIBlob spki = {};
  if (m_lib->CreateInstance(PKI_CLASS_PUBLIC_KEY_INFO, PKI_IID_PUBLIC_KEY_INFO, keyInfo.outVoid()) != 0 || !keyInfo ||
      keyInfo->LoadFrom(m_request.get()) != 0 || keyInfo->Encode(&spki) != 0)
    return false;
  DWORD r = m_cert->SetPublicKeyInfo(&spki);
  m_lib->FreeBlob(&spki);
  if (r != 0) return false;
  if (!m_o.pNotBefore || !m_o.pNotAfter) return false;
  // Without an issuer the subject name is also written as the issuer name, as a self-signed
  // certificate needs.
  if (m_cert->SetSerialNumber(m_serial) != 0 ||
      m_cert->SetIssuerName(issuerName ? issuerName.get() : m_subject.get()) != 0 ||
      m_cert->SetSubjectName(m_subject.get()) != 0 || m_cert->SetValidity(m_o.pNotBefore, m_o.pNotAfter) != 0)
    return false;
  // With a subject from the order nothing is copied: SetNamesAndPoints builds names and attributes
  // from the order, and SetKeyIdentifiers then finds no identifier and derives one from the key.
  if (!m_o.pSubject) {
    for (const char* oid : kCopiedRequestExtensions) {
      DWORD c = m_cert->CopyExtension(m_request.get(), oid);
      if (c != 0 && c != PKI_E_ABSENT) return false;
    }
  }
  // A private-key usage period only when it says more than the validity.
  if (m_o.pKeyNotBefore && m_o.pKeyNotAfter &&
      (!SameTime(*m_o.pKeyNotBefore, *m_o.pNotBefore) || !SameTime(*m_o.pKeyNotAfter, *m_o.pNotAfter))) {
    if (!Put(kKeyUsagePeriod, false,
             [&](PKIBlob* b) { return m_values->PrivateKeyUsagePeriod(m_o.pKeyNotBefore, m_o.pKeyNotAfter, b); }))
      return false;
  }
  return true;
}

// Runs after SetBody, which may have copied the request's subject key identifier. One that is
// present is kept; one that is absent is computed from the key; any other error stops the build.
bool Builder::SetKeyIdentifiers() {
  PKIBlob kept = {};
  DWORD r = m_cert->GetExtension(kSubjectKeyId, nullptr, &kept);
  std::vector<BYTE> ski;
  if (r == 0) {
    // Kept from the request: its OCTET STRING value.
    bool ok = kept.length >= 2 && kept.data[0] == 0x04 && kept.data[1] == kept.length - 2;
    // An identifier of 20 bytes arrives as 04 14 and the bytes, 22 in all, so the length byte 0x14
    // equals 22 - 2 and the two header bytes are cut off. The copy must be made before the blob is
    // freed.
    if (ok) ski.assign(kept.data + 2, kept.data + kept.length);
    m_lib->FreeBlob(&kept);
    if (!ok) return false;
  } else if (r == PKI_E_ABSENT) {
    BYTE id[32];
    if (!m_f.GetRequestPublicKeyID(m_request.get(), id)) return false;
    // National keys use all 32 bytes of the identifier; RSA and ECDSA keys use the first 20.
    ski.assign(id, id + (m_kind == PKI_KEY_NATIONAL ? 32 : 20));
    if (!Put(kSubjectKeyId, false,
             [&](PKIBlob* b) { return m_values->SubjectKeyIdentifier(ski.data(), (DWORD)ski.size(), b); }))
      return false;
  } else {
    return false;
  }
  // For a self-signed certificate this stands: its authority identifier is its own subject
  // identifier.
  std::vector<BYTE> aki = ski;
  if (m_issuer) {
    // The issuer's identifier as its certificate holds it, so that chains
    // match.
    PKIRef<IPKICertificateBuilder> issuer;
    PKIBlob value = {};
    if (m_issuer->QueryInterface(PKI_IID_CERTIFICATE_BUILDER, issuer.outVoid()) == 0 && issuer &&
        issuer->GetExtension(kSubjectKeyId, nullptr, &value) == 0) {
      bool ok = value.length >= 2 && value.data[0] == 0x04 && value.data[1] == value.length - 2;
      if (ok) aki.assign(value.data + 2, value.data + value.length);
      m_lib->FreeBlob(&value);
      if (!ok) return false;
    } else {
      // Reached when the issuer's extension cannot be read this way; the library's parsed
      // identifier is then taken at its full 32 bytes.
      BYTE id[32];
      PKIRef<IPKIKeyIdentifier> identifier;
      if (m_issuer->GetSubjectKeyIdentifier(identifier.out()) != 0 || !identifier || identifier->GetValue(id) != 0)
        return false;
      aki.assign(id, id + 32);
    }
  }
  return Put(kAuthorityKeyId, false,
             [&](PKIBlob* b) { return m_values->AuthorityKeyIdentifier(aki.data(), (DWORD)aki.size(), b); });
}

// The usage starts as what the order's type and subtype allow, is narrowed by the request, may be
// widened by accepted purposes and may be replaced by the QC type. Hence the order of the blocks,
// and the test for zero only after all of them.
bool Builder::SetUsages() {
  m_usage = Expected(m_o.qwType, m_o.qwSubtype);
  if (!m_o.pSubject && m_requestHasKeyUsage) {
    // What the request asks for, within what the subject type allows.
    ULONGLONG asked = m_requestKeyUsage;
    // A type 4 request that asks for both 0x20 and 0x40 is not held to its own list: it gets the
    // full usage of its type, as if it had asked for exactly that.
    if (m_o.qwType == 4 && (asked & 0x60) == 0x60) {
      asked = m_usage;
    } else if (m_kind == PKI_KEY_RSA) {
      // For RSA, bit 0x10 is turned into 0x04: a request for 0x11 becomes 0x05.
      if (asked & 0x10) asked = (asked & ~0x14ull) | 0x04;
      // Where 0x04 is allowed for RSA, 0x08 is allowed too. It still has to be asked for, because
      // the next step keeps common bits only.
      if (m_usage & 0x04) m_usage |= 0x08;
    }
    m_usage &= asked;
  } else if (m_kind == PKI_KEY_RSA && (m_usage & 0x04) && m_requestHasKeyUsage && (m_requestKeyUsage & 0x08)) {
    // Reached when the order names the subject: the request's usage then narrows nothing, and only
    // its 0x08 bit is taken over.
    m_usage |= 0x08;
  }

  // The purposes take two passes, ordinary ones first, because the rule for device purposes
  // depends on the finished list of the others.
  std::vector<std::string> purposes, list = MultiString(m_o.pszExtKeyUsages);
  bool mediaPurpose = false;
  for (const auto& oid : list) {
    if (m_f.IsKeyStorageDeviceKeyUsage(oid.c_str()) || !m_f.IsKeyPurposeAccepted(m_kind, (DWORD)m_usage, oid.c_str()))
      continue;
    // An accepted purpose can add usage bits, and later entries are judged by the wider usage, so
    // the order of the list can matter.
    if (oid == kTimeStamping) m_usage |= Expected(2, 2);
    if (oid == kOCSPSigning) m_usage |= Expected(2, 3), m_ocspCertificate = true;
    purposes.push_back(oid);
  }
  for (const auto& oid : list) {
    if (!m_f.IsKeyStorageDeviceKeyUsage(oid.c_str())) continue;
    mediaPurpose = true;
    if (m_o.bDeriveDeviceMark) m_deviceMark = 1;
    // Time stamping must be the sole purpose of its certificate under RFC 3161, so the device
    // purpose is not listed beside it. The device mark above is set all the same.
    bool onlyTimeStamping = purposes.size() == 1 && purposes[0] == kTimeStamping;
    if (!onlyTimeStamping && m_f.IsKeyPurposeAccepted(m_kind, (DWORD)m_usage, oid.c_str())) purposes.push_back(oid);
  }
  bool international = m_kind == PKI_KEY_RSA || m_kind == PKI_KEY_ECDSA;
  if (m_o.bDeriveDeviceMark) {
    // With no device purpose in the list, an RSA or ECDSA request's own device statement decides;
    // for a national key the mark stays 0.
    if (!mediaPurpose && international) m_deviceMark = m_requestQSCD ? 1 : 0;
  } else {
    m_deviceMark = m_o.dwDeviceMark;
    // For RSA and ECDSA keys the order's mark counts only when the order confirms it or the
    // request itself states the device.
    if (international && !(m_o.bDeviceMarkConfirmed || m_requestQSCD)) m_deviceMark = 0;
  }
  // The QC type is used only when bit 0x01 or 0x02 is left. The types ending in 6.1 and 6.2 then
  // replace the whole usage by 0x02, and 6.3 by 0x01, so 0x07 with type 6.1 becomes 0x02. Another
  // type leaves the usage alone but is still recorded.
  if (Given(m_o.pszQCType) && (m_usage & 0x03)) {
    if (!strcmp(m_o.pszQCType, "0.4.0.1862.1.6.1") || !strcmp(m_o.pszQCType, "0.4.0.1862.1.6.2")) m_usage = 0x02;
    if (!strcmp(m_o.pszQCType, "0.4.0.1862.1.6.3")) m_usage = 0x01;
    m_qcTypeApplied = true;
  }
  // Nothing in common is a refusal: a type allowing 0x03 and a request asking for 0x04 would leave
  // a certificate with no usage.
  if (m_usage == 0) return false;
  if (!Put(kKeyUsage, true, [&](PKIBlob* b) { return m_values->KeyUsage((DWORD)m_usage, b); })) return false;
  if (purposes.empty()) return Drop(kExtKeyUsage);
  // These pointers lead into `purposes`, which must not change until Put has returned.
  std::vector<LPCSTR> oids;
  for (const auto& p : purposes) oids.push_back(p.c_str());
  return Put(kExtKeyUsage, false,
             [&](PKIBlob* b) { return m_values->ExtKeyUsage((DWORD)oids.size(), oids.data(), b); });
}

// Tries each value of a repeated attribute until one matches a pattern. The loop ends at the first
// index with no value; a failed lookup also counts as no match.
bool Builder::FindPattern(IPKIName* name, const char* oid, std::initializer_list<const char*> patterns) {
  for (DWORD index = 0;; ++index) {
    BOOL found = FALSE;
    std::string value(kSPKITextBytes, '\0');
    if (!m_f.GetCertificateNameAttribute(name, oid, index, &found, &value[0]) || !found) return false;
    // Cut at the terminator, because WildcardMatch gets the length and would otherwise see the
    // unused rest of the buffer.
    value.resize(strlen(value.c_str()));
    for (const char* p : patterns)
      if (m_f.WildcardMatch(value.c_str(), (DWORD)value.size(), p, (DWORD)strlen(p))) return true;
  }
}

bool Builder::SetQualification() {
  m_qualified = m_o.dwQualified;
  m_secureDevice = m_o.dwSecureDevice;
  // A self-signed certificate has no issuer to ask and keeps the order's marks.
  if (m_issuer && (m_qualified || m_secureDevice)) {
    // Only an issuer that is qualified itself hands the marks on.
    uint32_t issuerQualified = 0;
    BOOL issuerEx = FALSE;
    bool allowed = (m_f.GetCertificateQCStatementsInfo(m_issuer.get(), &issuerQualified, nullptr, nullptr, nullptr) &&
                    issuerQualified) ||
                   (m_f.GetCertificateQCStatementsEx(m_issuer.get(), &issuerEx) && issuerEx);
    if (!allowed) m_qualified = m_secureDevice = 0;
  }
  DWORD semantics = 0;
  if (m_o.dwSemantics) {
    if (FindPattern(m_subject.get(), "2.5.4.5",
                    {"PAS?\?-*", "IDC?\?-*", "PNO?\?-*", "TAX?\?-*", "TIN?\?-*", "?\?:?\?-*"}))
      semantics = 1;
    else if (FindPattern(m_subject.get(), "2.5.4.97", {"VAT?\?-*", "NTR?\?-*", "?\?:?\?-*"}))
      semantics = 2;
  }
  bool international = m_kind == PKI_KEY_RSA || m_kind == PKI_KEY_ECDSA;
  if (m_qualified || m_secureDevice) {
    // The device policy needs all three: the secure-device mark, the device mark from SetUsages
    // and an RSA or ECDSA key. Otherwise the general policy is written.
    const char* policy = m_secureDevice && m_deviceMark && international ? kPolicyQualifiedDevice : kPolicyQualified;
    std::wstring qualifier;
    if (Given(m_o.pszPolicyQualifier) && !Wide(m_o.pszPolicyQualifier, qualifier)) return false;
    if (!Put(kPolicies, false, [&](PKIBlob* b) {
          return m_values->CertificatePolicies(1, &policy, qualifier.empty() ? nullptr : qualifier.c_str(), b);
        }))
      return false;
  } else if (!Drop(kPolicies)) {
    return false;
  }
  // The issuer's choice alone: a request never makes a CA.
  if (!Drop(kBasicConstraints)) return false;
  // Type 1 is the one subject type that gets CA constraints, marked critical and with the order's
  // path length.
  if (m_o.qwType == 1 &&
      !Put(kBasicConstraints, true, [&](PKIBlob* b) { return m_values->BasicConstraints(TRUE, m_o.dwPathLength, b); }))
    return false;
  bool legislation = m_o.bLegislation || (m_secureDevice && (m_o.qwType == 3 || m_o.qwType == 4) && international);
  // A subject given by the order is trusted to name its organisation; one from the request must
  // have been found or completed in SetBody.
  bool roles = AllQCTexts() && (m_o.pSubject || m_organizationNamed);
  if (!Drop(kQCStatements)) return false;
  // The extension is written only when there is at least one statement to put in it. The
  // legislation country alone is not a reason to write it.
  if (m_qcTypeApplied || m_o.dwLimitPresent || m_qualified || m_secureDevice || semantics || m_deviceMark || roles) {
    PKIQCStatementsChoice choice = {};
    choice.compliance = m_qualified;
    choice.limitPresent = m_o.dwLimitPresent;
    choice.limitCurrency = m_o.pszCurrency;
    choice.limitAmount = m_o.qwLimit;
    // The two device values go to different places: m_deviceMark here, and m_secureDevice into
    // `national` below.
    choice.secureDevice = m_deviceMark;
    choice.disclosureUrl = (m_qualified || m_secureDevice) ? m_o.pszDisclosure : nullptr;
    choice.qcType = m_qcTypeApplied ? m_o.pszQCType : nullptr;
    choice.semantics = semantics;
    choice.legislationCountry = legislation ? "UA" : nullptr;
    if (roles) {
      choice.authorityName = m_o.pszQCTexts[0];
      choice.authorityId = m_o.pszQCTexts[1];
      choice.roleOids = m_o.pszQCTexts[2];
      choice.roleNames = m_o.pszQCTexts[3];
    }
    choice.national = m_secureDevice;
    if (!Put(kQCStatements, false, [&](PKIBlob* b) { return m_values->QCStatements(&choice, b); })) return false;
  }
  return true;
}

bool Builder::SetNamesAndPoints() {
  if (m_o.pSubject) {
    std::vector<DWORD> kinds;
    std::vector<std::wstring> texts;
    // The kind and the text are added together after the conversion succeeds, so both lists keep
    // the same length and index.
    auto add = [&](DWORD kind, const std::string& text) {
      std::wstring w;
      if (!Wide(text.c_str(), w)) return false;
      kinds.push_back(kind);
      texts.push_back(w);
      return true;
    };
    if (Given(m_o.pszStreet) && !add(PKI_NAME_DIRECTORY, std::string("STREET=") + m_o.pszStreet)) return false;
    if (Given(m_o.pszPhone) && !add(PKI_NAME_PHONE, m_o.pszPhone)) return false;
    for (const auto& d : Split(m_o.pszDNS, ';'))
      if (!add(PKI_NAME_DNS, d)) return false;
    for (const auto& e : Split(m_o.pszEMail, ';'))
      if (!add(PKI_NAME_EMAIL, e)) return false;
    if (Given(m_o.pszUPN) && !add(PKI_NAME_UPN, m_o.pszUPN)) return false;
    if (!kinds.empty()) {
      // The pointers are gathered once `texts` is complete; a growing vector moves its strings,
      // and earlier c_str() pointers would dangle.
      std::vector<LPCWSTR> p;
      for (const auto& t : texts) p.push_back(t.c_str());
      if (!Put(kAltNames, false,
               [&](PKIBlob* b) { return m_values->GeneralNames((DWORD)kinds.size(), kinds.data(), p.data(), b); }))
        return false;
    }
    std::vector<std::wstring> values;
    std::vector<LPCWSTR> pv;
    std::vector<LPCSTR> po;
    // Missing arrays simply give no attributes. Entries with an empty value are skipped together
    // with their OID, so values and OIDs stay paired.
    for (DWORD i = 0; i < m_o.dwAttributes && m_o.ppszAttributeOIDs && m_o.ppszAttributeValues; ++i) {
      if (!Given(m_o.ppszAttributeValues[i])) continue;
      values.emplace_back();
      if (!Wide(m_o.ppszAttributeValues[i], values.back())) return false;
      po.push_back(m_o.ppszAttributeOIDs[i]);
    }
    for (const auto& v : values) pv.push_back(v.c_str());
    // A source certificate takes precedence: its attributes are copied and the order's list is not
    // used, even when the source has none.
    if (m_o.pAttributesSource) {
      DWORD c = m_cert->CopyExtension(m_o.pAttributesSource, kDirectoryAttributes);
      if (c != 0 && c != PKI_E_ABSENT) return false;
    } else if (!po.empty() && !Put(kDirectoryAttributes, false, [&](PKIBlob* b) {
          return m_values->DirectoryAttributes((DWORD)po.size(), po.data(), pv.data(), b);
        }))
      return false;
  }

  if (!Drop(kOCSPNoCheck)) return false;
  // The extension says everything by being there, so its value is an ASN.1 NULL.
  if (m_o.bOCSPNoCheck && !Put(kOCSPNoCheck, false, [&](PKIBlob* b) { return m_values->Null(b); })) return false;

  if (!Drop(kCRLPoints) || !Drop(kFreshestCRL)) return false;
  bool noCRL = m_o.bOCSPNoCheck && m_ocspCertificate;  // a responder checked by no-one needs no CRL
  if (!noCRL) {
    // The issuer's points are inherited only when the order gives neither address. With just a
    // full CRL given, the issuer's delta point is not copied. A self-signed certificate has
    // nothing to inherit.
    if (!Given(m_o.pszFullCRL) && !Given(m_o.pszDeltaCRL)) {
      for (const char* oid : {kCRLPoints, kFreshestCRL}) {
        if (!m_issuer) break;
        DWORD r = m_cert->CopyExtension(m_issuer.get(), oid);
        if (r != 0 && r != PKI_E_ABSENT) return false;
      }
    } else {
      const std::pair<const char*, LPCSTR> points[] = {{kCRLPoints, m_o.pszFullCRL}, {kFreshestCRL, m_o.pszDeltaCRL}};
      for (const auto& p : points) {
        std::wstring uri;
        if (!Given(p.second)) continue;
        if (!Wide(p.second, uri)) return false;
        LPCWSTR u = uri.c_str();
        if (!Put(p.first, false, [&](PKIBlob* b) { return m_values->DistributionPoints(1, &u, b); })) return false;
      }
    }
  }

  if (!Drop(kAuthorityInfoAccess)) return false;
  std::vector<LPCSTR> methods;
  std::vector<std::wstring> uris;
  // Each address is paired with its access method, so leaving one out does not shift the other.
  const std::pair<const char*, LPCSTR> access[] = {{kAccessOCSP, m_o.pszOCSP}, {kAccessCAIssuers, m_o.pszCAIssuers}};
  for (const auto& a : access) {
    if (!Given(a.second)) continue;
    uris.emplace_back();
    if (!Wide(a.second, uris.back())) return false;
    methods.push_back(a.first);
  }
  if (!methods.empty()) {
    std::vector<LPCWSTR> u;
    for (const auto& s : uris) u.push_back(s.c_str());
    if (!Put(kAuthorityInfoAccess, false, [&](PKIBlob* b) {
          return m_values->AccessDescriptions((DWORD)methods.size(), methods.data(), u.data(), b);
        }))
      return false;
  }
  if (Given(m_o.pszTSP)) {
    // The request's own access descriptions stay, with one time-stamping entry:
    // ours.
    std::vector<std::string> keptMethods;
    std::vector<std::wstring> keptUris;
    PKIRef<IPKIAccessList> had;
    DWORD count = 0;
    // With the request's subject, SetBody has already copied this extension, so it can be read
    // back from the certificate. If it is absent, the list starts with our entry alone.
    if (m_cert->GetSubjectInfoAccess(had.out()) == 0 && had && had->GetCount(&count) == 0) {
      for (DWORD i = 0; i < count; ++i) {
        char method[128] = {};
        DWORD chars = 0;
        // The first call asks for the length of the location; an entry with no text to fetch is
        // skipped. The second call must succeed, or the build fails.
        if (had->GetEntry(i, method, sizeof method, nullptr, &chars) != PKI_E_BUFFER_TOO_SMALL && chars == 0) continue;
        std::wstring location(chars + 1, L'\0');
        chars = (DWORD)location.size();
        if (had->GetEntry(i, method, sizeof method, &location[0], &chars) != 0) return false;
        location.resize(chars);
        if (!strcmp(method, kAccessTimeStamping)) continue;
        keptMethods.push_back(method);
        keptUris.push_back(location);
      }
    }
    keptMethods.push_back(kAccessTimeStamping);
    keptUris.emplace_back();
    if (!Wide(m_o.pszTSP, keptUris.back())) return false;
    std::vector<LPCSTR> m;
    std::vector<LPCWSTR> u;
    for (size_t i = 0; i < keptMethods.size(); ++i)
      m.push_back(keptMethods[i].c_str()), u.push_back(keptUris[i].c_str());
    if (!Put(kSubjectInfoAccess, false,
             [&](PKIBlob* b) { return m_values->AccessDescriptions((DWORD)m.size(), m.data(), u.data(), b); }))
      return false;
  }
  return true;
}

bool Builder::Sign() {
  // A self-signed certificate is signed by the kind of the request's key, an issued one by the
  // kind of the issuer after any switch. The order's key must fit that kind.
  DWORD signerKind = m_kind;
  if (m_issuer && m_issuer->GetPublicKeyKind(&signerKind) != 0) return false;
  if (!m_o.pKey) return false;
  // A national signature follows the request's hash: code 1 takes the general path below, another
  // code signs with DSTU 7564 and a 32-byte hash. The test of m_kind matters because m_hashCode is
  // 0 for RSA and ECDSA requests and would otherwise pass for "not 1".
  if (signerKind == PKI_KEY_NATIONAL && m_hashCode != 1 && m_kind == PKI_KEY_NATIONAL) {
    return spkisign::SignWithNationalKey(m_o.pKey, [&](const BYTE* key, DWORD length, IPKIKeyParameters* p) {
             return m_cert->SignDSTU7564(key, length, p, 32);
           }) != FALSE;
  }
  return spkisign::SignObjectWithKey(m_cert.get(), m_o.pKey, signerKind) != FALSE;
}

// The steps share state through members, so their order is fixed, and the first failure stops the
// rest. Signing comes last, because a change to the certificate after it would not be covered by
// the signature.
BOOL Builder::Run(Blob* pEncoded) {
  if (!m_lib || !m_o.pRequest || !m_o.pSerial || !pEncoded) return FALSE;
  if (!PrepareRequest() || !PrepareIssuer() || !SetBody() || !SetKeyIdentifiers() || !SetUsages() ||
      !SetQualification() || !SetNamesAndPoints() || !Sign())
    return FALSE;
  return m_cert->Encode(pEncoded) == 0;
}

}  // namespace

// The builder lives for this one call, and the references it holds go with it.
BOOL IssueCertificate(SPKIFormats& formats, const CertificateOrder& order, Blob* pEncoded) {
  return SPKIGuard(FALSE, [&]() -> BOOL { return Builder(formats, order).Run(pEncoded); });
}

SYSTEMTIME AddYears(const SYSTEMTIME& time, int years) {
  SYSTEMTIME t = time;
  t.wYear = (WORD)(t.wYear + years);
  bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
  // 29 February 2024 plus one year becomes 28 February 2025, while plus four years stays 29
  // February 2028. The century rule counts too: 2100 is not a leap year.
  if (t.wMonth == 2 && t.wDay == 29 && !leap) t.wDay = 28;
  return t;
}

}  // namespace spkiissue
