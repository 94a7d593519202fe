// The XAdES signature store: what ovdsig finds in or adds to one signature
// (signer certificate, times, time-stamp tokens, certificate and revocation
// values), checked with the library's time-stamp, OCSP and store checks.

#include <cstring>
#include <string>

#include "certificates/CertificateCheck.h"
#include "certificates/CertificateFinders.h"
#include "certificates/CertificateLookups.h"
#include "certificates/IssuerSearch.h"
#include "certificates/OCSPChecks.h"
#include "cms/timestamps/TimeStampClient.h"
#include "documents/xml/XMLResultMaps.h"
#include "documents/xml/XMLStores.h"
#include "formats/AdapterBlob.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsDer.h"
#include "formats/SPKIFormatsText.h"
#include "formats/codecs/TextCodecs.h"
#include "ovsign.h"

namespace {

// The OID of a basic OCSP response (id-pkix-ocsp-basic), DER content.
const BYTE kBasicResponseOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x01};
// Key usage masks of a signer: digital signature, else non-repudiation.
const ULONGLONG kUsageDigitalSignature = 1;
const ULONGLONG kUsageNonRepudiation = 2;
// The issuer search's answer for a certificate that issued itself.
const DWORD kSelfIssued = 7;
// No chain of ours is longer; a loop of certificates ends there.
const int kMaxChain = 16;

// The bytes of a Base64 text, characters outside the alphabet skipped.
bool DecodeText(const char* pszText, DWORD cchText, std::vector<BYTE>& out) {
  // An absent or empty text is refused here, and so is one that decodes to nothing, so a true
  // result means at least one byte.
  if (pszText == nullptr || cchText == 0)
    return false;
  Blob b = {0, nullptr};
  if (!Base64DecodeEx(pszText, cchText, &b, TRUE) || b.data == nullptr)
    return false;
  // The bytes move into the caller's vector and the codec's buffer is freed at once, so callers
  // have nothing of the codec's to free.
  out.assign(b.data, b.data + b.length);
  CodecFreeMemory(b.data);
  return !out.empty();
}

// An OCSPResponse around a BasicOCSPResponse: successful, with the basic
// type's response bytes.
std::vector<BYTE> WrapBasicResponse(const std::vector<BYTE>& basic) {
  // Built from the inside out, because each DER length needs its finished content: the OID and the
  // response as an octet string, a sequence around them, the explicit tag [0], and last the outer
  // sequence.
  std::vector<BYTE> bytes, inner, explicit0, whole;
  spkider::AppendTLV(inner, 0x06, kBasicResponseOid, sizeof kBasicResponseOid);
  spkider::AppendTLV(inner, 0x04, basic);
  spkider::AppendTLV(bytes, 0x30, inner);
  spkider::AppendTLV(explicit0, 0xA0, bytes);
  const BYTE successful = 0;
  std::vector<BYTE> body;
  // The status, an ENUMERATED of value 0, has to stand before the tagged response bytes.
  spkider::AppendTLV(body, 0x0A, &successful, 1);
  body.insert(body.end(), explicit0.begin(), explicit0.end());
  spkider::AppendTLV(whole, 0x30, body);
  return whole;
}

// The XMLHashAlgorithm of a token's imprint, 0 for another kind or size.
DWORD AlgorithmOfImprint(DWORD dwKind, DWORD cbImprint) {
  // Kind and size are both needed, since a size alone is ambiguous: 32 bytes mean GOST 34.311 in
  // kind 1, SHA-256 in kind 2 and DSTU 7564 in kind 3.
  if (dwKind == 1)
    return cbImprint == 32 ? (DWORD)XML_HASH_GOST34311 : 0;
  if (dwKind == 2)
    switch (cbImprint) {
      case 20: return XML_HASH_SHA1;
      case 28: return XML_HASH_SHA224;
      case 32: return XML_HASH_SHA256;
      case 48: return XML_HASH_SHA384;
      case 64: return XML_HASH_SHA512;
      default: return 0;
    }
  if (dwKind == 3)
    switch (cbImprint) {
      case 32: return XML_HASH_DSTU7564_256;
      case 48: return XML_HASH_DSTU7564_384;
      case 64: return XML_HASH_DSTU7564_512;
      default: return 0;
    }
  return 0;
}

// The store lookups over the services' own store: it is there while the
// file store is open.
CertificateLookupServices LookupsOf(const XMLCryptoServices& s) {
  // The second flag is derived from the store pointer itself, so the two cannot disagree.
  return {s.trustedLists.bInitialized, s.trustedLists.pCertificates != nullptr, s.pFormats,
          s.trustedLists.pCertificates};
}

// The issuer of a certificate: among the signature's certificates, else
// the library's. Null at a self-issued one or when it is found nowhere.
ov::RefHolder<IPKICertificate> IssuerOf(const TrustedListServices& lists, IFSCertificates* pValues,
                                        IPKICertificate* pCertificate, bool& bSelfIssued) {
  IPKICertificate* pIssuer = nullptr;
  DWORD r = FindIssuerCertificate(lists, pCertificate, nullptr, &pIssuer, pValues);
  // The second search, in the library's stores alone, runs only when the signature's certificates
  // were tried and gave no issuer. A self-issued certificate is a final answer and is not searched
  // again.
  if (r != 0 && r != kSelfIssued && pValues != nullptr)
    r = FindIssuerCertificate(lists, pCertificate, nullptr, &pIssuer, nullptr);
  bSelfIssued = r == kSelfIssued;
  // The holder takes over the found reference. After any other result it is null, and bSelfIssued
  // tells the end of a chain from an issuer that is missing.
  return ov::RefHolder<IPKICertificate>(r == 0 ? pIssuer : nullptr);
}

}  // namespace

// The temporary store goes back to the store object that made it. That owner must therefore live
// longer than this signature store.
CAXMLSignatureStore::~CAXMLSignatureStore() {
  if (m_pCertificates != nullptr && m_pCertificatesOwner != nullptr)
    m_pCertificatesOwner->DeleteNew(m_pCertificates);
}

ULONGLONG CAXMLSignatureStore::Release() {
  // The new count is kept in a local variable because the member is gone after the delete.
  const ULONGLONG n = --m_qwRefs;
  if (n == 0)
    delete this;
  return n;
}

DWORD CAXMLSignatureStore::GetObject(DWORD dwKind, void** ppObject) {
  if (ppObject == nullptr)
    return XML_EMPTY;
  if (dwKind == 2) {
    // The caller gets a reference of its own and has to release it.
    ++m_qwRefs;
    *ppObject = static_cast<IXMLSignatureStore*>(this);
    return XML_OK;
  }
  if (dwKind != XML_OBJECT_CERTIFICATE)
    return XML_UNSUPPORTED;
  // Asking for a certificate before a signer was set is answered as empty, not as an unsupported
  // kind.
  if (!m_signer)
    return XML_EMPTY;
  return m_signer->QueryInterface(PKI_IID_CERTIFICATE, ppObject) == 0 && *ppObject != nullptr ? XML_OK
                                                                                             : XML_BAD_DATA;
}

DWORD CAXMLSignatureStore::SetSignerCertificate(IXMLCertificate* pCertificate) {
  // The old signer is dropped first, so a null argument or a failed call leaves no signer at all
  // instead of the previous one.
  m_signer.Reset();
  if (pCertificate == nullptr)
    return XML_EMPTY;
  return pCertificate->GetObject(XML_OBJECT_CERTIFICATE, m_signer.outVoid());
}

DWORD CAXMLSignatureStore::SetSigningTime(const SYSTEMTIME* pTime) {
  if (pTime == nullptr)
    return XML_EMPTY;
  // The signer's claimed time is stored and handed back, but CheckSignerEx does not use it as the
  // time of its check.
  m_signingTime = *pTime;
  return XML_OK;
}

DWORD CAXMLSignatureStore::GetSigningTime(SYSTEMTIME* pTime) {
  if (pTime != nullptr)
    *pTime = m_signingTime;
  return XML_OK;
}

// ---- time-stamp tokens ------------------------------------------------------

DWORD CAXMLSignatureStore::SetToken(Token& token, const char* pszToken, DWORD cchToken) {
  // The old token is cleared before anything can fail, so a bad text never leaves the previous
  // token in force.
  token = Token();
  SPKIFormats* pFormats = m_s.pFormats;
  std::vector<BYTE> der;
  if (pFormats == nullptr || !DecodeText(pszToken, cchToken, der))
    return XML_BAD_DATA;
  Blob b = {(DWORD)der.size(), der.data()};
  ov::RefHolder<IPKISignedData> decoded;
  if (!pFormats->DecodeSignedDataWithFirstSigner(&b, decoded.out()) || !decoded)
    return XML_BAD_DATA;
  SYSTEMTIME time = {};
  // Signed data without readable time-stamp information still answers XML_OK, but the token stays
  // empty. That shows later: the time getters answer XML_NO_TIME_VALUE, VerifyToken gives 0 and
  // CheckToken gives XML_EMPTY.
  if (!pFormats->GetTimeStampTokenInfo(decoded.get(), nullptr, nullptr, &time, nullptr, nullptr, nullptr, nullptr,
                                       nullptr))
    return XML_OK;
  token.der = std::move(der);
  token.time = time;
  // The mark is set together with the bytes and the time, so a timed token has all three.
  token.bTimed = true;
  return XML_OK;
}

// Reads the token's time and imprint and returns the imprint's hash algorithm, not an XMLResult: 0
// means failure or an unknown hash. The signer and the signature of the token are checked in
// CheckToken.
DWORD CAXMLSignatureStore::VerifyToken(Token& token) {
  SPKIFormats* pFormats = m_s.pFormats;
  if (token.der.empty() || pFormats == nullptr)
    return 0;
  Blob b = {(DWORD)token.der.size(), token.der.data()};
  ov::RefHolder<IPKISignedData> decoded;
  SYSTEMTIME time = {};
  ULONGLONG qwKind = 0, qwSize = 0;
  BYTE imprint[64] = {};
  // The token's fields change only after all of these hold. An imprint size above the 64-byte
  // buffer is refused, so the stored size stays within the array.
  if (!pFormats->DecodeSignedDataWithFirstSigner(&b, decoded.out()) || !decoded ||
      !pFormats->GetTimeStampTokenInfo(decoded.get(), nullptr, nullptr, &time, &qwKind, &qwSize, imprint, nullptr,
                                       nullptr) ||
      qwSize > sizeof imprint)
    return 0;
  token.time = time;
  token.dwImprintKind = (DWORD)qwKind;
  token.cbImprint = (DWORD)qwSize;
  memcpy(token.imprint, imprint, sizeof imprint);
  return AlgorithmOfImprint(token.dwImprintKind, token.cbImprint);
}

// Finds the certificate that signed a token, first inside the token and then by a search that
// includes the signature's certificate values. If pCarried is given, it also receives an OCSP
// response held in the token for that certificate.
DWORD CAXMLSignatureStore::AuthorityOf(const Token& token, ov::RefHolder<IPKICertificate>& authority,
                                       ov::RefHolder<IPKIOCSPResponse>* pCarried) {
  SPKIFormats* pFormats = m_s.pFormats;
  Blob b = {(DWORD)token.der.size(), const_cast<BYTE*>(token.der.data())};
  ov::RefHolder<IPKISignedData> decoded;
  // The text buffers have a fixed size and are filled with zeros. They are compared with strcmp so
  // that only the text up to its terminator counts.
  std::string issuer(kSPKIIssuerTextBytes, '\0');
  BYTE serial[20] = {};
  if (!pFormats->DecodeSignedDataWithFirstSigner(&b, decoded.out()) || !decoded ||
      !pFormats->VerifyTimeStampSigner(decoded.get(), &issuer[0], serial))
    return XML_BAD_DATA;
  // The token's own certificate of that issuer and serial.
  DWORD dwCount = 0;
  if (decoded->GetCertificateCount(&dwCount) == 0)
    for (DWORD i = 0; i < dwCount && !authority; ++i) {
      ov::RefHolder<IPKICertificate> item;
      std::string itemIssuer(kSPKIIssuerTextBytes, '\0');
      BYTE itemSerial[20] = {};
      // Issuer and serial must both match, because a serial number is unique only within one
      // issuer. An entry that cannot be read is skipped and does not fail the token.
      if (decoded->GetCertificate(i, item.out()) != 0 || !item ||
          !pFormats->GetCertificateIssuerAndSerial(item.get(), &itemIssuer[0], itemSerial, nullptr) ||
          strcmp(itemIssuer.c_str(), issuer.c_str()) != 0 || memcmp(itemSerial, serial, 20) != 0)
        continue;
      if (item->QueryInterface(PKI_IID_CERTIFICATE, authority.outVoid()) != 0 || !authority)
        return XML_BAD_DATA;
    }
  // Else among the signature's certificate values, at the token's time.
  if (!authority) {
    IPKICertificate* pFound = nullptr;
    const DWORD r = FindCertificateByIssuerAndSerial(m_s.trustedLists, issuer.c_str(), serial, &pFound, FALSE,
                                                     &token.time, 0, m_pCertificates, TRUE);
    // The search answers in core codes, which have to be translated before they leave a provider
    // object.
    if (r != 0)
      return OVErrorToXML(r);
    authority = ov::RefHolder<IPKICertificate>(pFound);
  }
  ov::RefHolder<IPKISignerInfo> signer;
  // The carried response is optional. If there is none, the holder stays as it was and the result
  // is still XML_OK.
  if (pCarried != nullptr && decoded->GetSigner(0, signer.out()) == 0 && signer) {
    DWORD dwKind = 0;
    IPKIOCSPResponse* pResponse = nullptr;
    if (pFormats->GetCertificateValidationData(signer.get(), authority.get(), 1, &dwKind, &pResponse, nullptr))
      *pCarried = ov::RefHolder<IPKIOCSPResponse>(pResponse);
  }
  return XML_OK;
}

// Checks a token in steps, each relying on the one before: find its signer's certificate, check
// that certificate at the token's own time, check the token's signature by it, and last compare
// the digest. A wrong digest is thus reported only for a token that is otherwise in order.
DWORD CAXMLSignatureStore::CheckToken(const Token& token, const BYTE* pDigest, DWORD cbDigest) {
  if (token.der.empty() || m_s.pFormats == nullptr || m_s.Scope == nullptr)
    return XML_EMPTY;
  // A signer without certificate values still has its token checked
  // against the library's stores.
  if (DWORD r = OpenCertificates())
    return r;
  ov::RefHolder<IPKICertificate> authority;
  ov::RefHolder<IPKIOCSPResponse> carried;
  if (DWORD r = AuthorityOf(token, authority, &carried))
    return r;
  // The certificate is judged at the time the token states, without asking the OCSP server. A
  // response carried in the token comes before those held by the store.
  if (DWORD r = CheckCertificateAt(authority.get(), &token.time, false, 0, 0, carried.get()))
    return r;
  // Its time-stamping purpose and the token's signature by it.
  const OperationScope scope = m_s.Scope();
  const Blob b = {(DWORD)token.der.size(), const_cast<BYTE*>(token.der.data())};
  IPKICertificate* pAuthority = authority.get();
  DWORD dwKind = 0, cbImprint = 0;
  BYTE imprint[64] = {};
  // The imprint compared below is read from the token again by this check. CheckToken thus does
  // not need VerifyToken to have been called first.
  const DWORD r = CheckTimeStampToken(ValidationSourcesOf(scope), nullptr, nullptr, nullptr, &b, nullptr, &dwKind,
                                      &cbImprint, imprint, 0, &pAuthority);
  // This one code becomes bad data here; the others go through the common map.
  if (r == OV_ERROR_TSP_CERTIFICATE_INVALID)
    return XML_BAD_DATA;
  if (r != 0)
    return OVErrorToXML(r);
  // The sizes are compared before the bytes, so memcmp does not read past a shorter digest. A
  // missing digest counts as a mismatch.
  if (pDigest == nullptr || cbDigest != cbImprint || memcmp(pDigest, imprint, cbImprint) != 0)
    return XML_INVALID_SIGNATURE;
  return XML_OK;
}

DWORD CAXMLSignatureStore::SetSignatureTimeStamp(const char* pszToken, DWORD cchToken) {
  return SetToken(m_signatureStamp, pszToken, cchToken);
}
DWORD CAXMLSignatureStore::VerifySignatureTimeStamp() { return VerifyToken(m_signatureStamp); }
DWORD CAXMLSignatureStore::GetSignatureTimeStampTime(SYSTEMTIME* pTime) {
  // A null pTime is allowed and merely asks whether the stamp has a time.
  if (!m_signatureStamp.bTimed)
    return XML_NO_TIME_VALUE;
  if (pTime != nullptr)
    *pTime = m_signatureStamp.time;
  return XML_OK;
}
DWORD CAXMLSignatureStore::CheckSignatureTimeStamp(const BYTE* pDigest, DWORD cbDigest) {
  return CheckToken(m_signatureStamp, pDigest, cbDigest);
}
// The archive stamp has a token of its own, so setting it leaves the signature stamp as it was.
DWORD CAXMLSignatureStore::SetArchiveTimeStamp(const char* pszToken, DWORD cchToken) {
  return SetToken(m_archiveStamp, pszToken, cchToken);
}
DWORD CAXMLSignatureStore::VerifyArchiveTimeStamp() { return VerifyToken(m_archiveStamp); }
DWORD CAXMLSignatureStore::GetArchiveTimeStampTime(SYSTEMTIME* pTime) {
  if (!m_archiveStamp.bTimed)
    return XML_NO_TIME_VALUE;
  if (pTime != nullptr)
    *pTime = m_archiveStamp.time;
  return XML_OK;
}
DWORD CAXMLSignatureStore::CheckArchiveTimeStamp(const BYTE* pDigest, DWORD cbDigest) {
  return CheckToken(m_archiveStamp, pDigest, cbDigest);
}

// ---- certificates and revocation values -------------------------------------

DWORD CAXMLSignatureStore::OpenCertificates() {
  // The store is made on first use and kept, so the methods that need it can each call this
  // without asking who came first.
  if (m_pCertificates != nullptr)
    return XML_OK;
  if (CreateTemporaryStore(m_s.trustedLists, nullptr, &m_pCertificates) != 0 || m_pCertificates == nullptr) {
    // Left null after a failure, so that the destructor returns nothing and a later call tries
    // again.
    m_pCertificates = nullptr;
    return XML_EMPTY;
  }
  // Remembered for the destructor, which must return the temporary store to the object that
  // created it.
  m_pCertificatesOwner = m_s.trustedLists.pCertificates;
  return XML_OK;
}

DWORD CAXMLSignatureStore::AddCertificate(const BYTE* pbCertificate, DWORD cbCertificate) {
  if (pbCertificate == nullptr || cbCertificate == 0)
    return XML_BAD_DATA;
  if (DWORD r = OpenCertificates())
    return r;
  const Blob b = {cbCertificate, const_cast<BYTE*>(pbCertificate)};
  // One certificate is tried first, and a failure leads on to the attempt as a bundle.
  if (m_pCertificates->SaveCertificate(&b, nullptr) == 0)
    return XML_OK;
  // The verifiers' trusted material: a bundle of certificates.
  return m_pCertificates->SaveCertificates(&b) == 0 ? XML_OK : XML_BAD_DATA;
}

DWORD CAXMLSignatureStore::AddCertificateValue(const char* pszCertificate, DWORD cchCertificate) {
  SPKIFormats* pFormats = m_s.pFormats;
  std::vector<BYTE> der;
  if (pFormats == nullptr || !DecodeText(pszCertificate, cchCertificate, der))
    return XML_BAD_DATA;
  Blob b = {(DWORD)der.size(), der.data()};
  ov::RefHolder<IPKICertificate> certificate;
  if (!pFormats->DecodeCertificate(&b, certificate.out()) || !certificate)
    return XML_BAD_DATA;
  // A root the signature brings along is no trust anchor: it is not kept.
  if (pFormats->IsSelfSignedCertificate(certificate.get(), TRUE))
    return XML_OK;
  return AddCertificate(der.data(), (DWORD)der.size());
}

DWORD CAXMLSignatureStore::AddRevocationValue(const char* pszResponse, DWORD cchResponse) {
  SPKIFormats* pFormats = m_s.pFormats;
  std::vector<BYTE> der;
  if (pFormats == nullptr || !DecodeText(pszResponse, cchResponse, der))
    return XML_BAD_DATA;
  Blob b = {(DWORD)der.size(), der.data()};
  ov::RefHolder<IPKIOCSPResponse> response;
  // The bytes are first taken as a complete OCSPResponse and wrapped only if that fails, so both
  // forms are accepted.
  if (!pFormats->DecodeOCSPResponse(&b, response.out()) || !response) {
    // A basic response, as XAdES revocation values hold them.
    std::vector<BYTE> whole = WrapBasicResponse(der);
    Blob w = {(DWORD)whole.size(), whole.data()};
    if (!pFormats->DecodeOCSPResponse(&w, response.out()) || !response)
      return XML_BAD_DATA;
  }
  // Growing the list can throw, and the exception is turned into a result here so that it does not
  // leave through the interface.
  try {
    m_responses.push_back(std::move(response));
  } catch (...) {
    return XML_NO_MEMORY;
  }
  return XML_OK;
}

// Returns the response that speaks about a certificate, whatever status it states. If several
// match, the last one added wins. The pointer is borrowed: m_responses keeps the reference and the
// caller must not release it. Null means that none matches.
IPKIOCSPResponse* CAXMLSignatureStore::ResponseFor(IPKICertificate* pCertificate) const {
  IPKIOCSPResponse* pFound = nullptr;
  for (const auto& response : m_responses) {
    DWORD dwCount = 0;
    // A response whose count cannot be read is passed over, as if it answered for no certificate.
    if (response->GetSingleResponseCount(&dwCount) != 0)
      continue;
    for (DWORD i = 0; i < dwCount; ++i)
      if (m_s.pFormats->OCSPResponseMatchesCertificate(response.get(), i, pCertificate))
        pFound = response.get();
  }
  return pFound;
}

// Chooses one of three checks. A response at hand, carried or held, decides by itself; without one
// the OCSP server is asked if the caller allows it and the certificate offers it; otherwise the
// stores decide. All three judge the certificate at pTime.
DWORD CAXMLSignatureStore::CheckCertificateAt(IPKICertificate* pCertificate, const SYSTEMTIME* pTime,
                                              bool bAskServer, DWORD dwStatusOptions, DWORD dwStoreOptions,
                                              IPKIOCSPResponse* pCarried) {
  SPKIFormats* pFormats = m_s.pFormats;
  char text[CERTIFICATE_CHECK_TEXT_SIZE] = "";
  // Both options act as plain switches: any value other than 0 sets them.
  const BOOL bNoCRLCheck = dwStatusOptions != 0;
  const BOOL bNoTSL = dwStoreOptions != 0;
  IPKICertificate* pChecked = pCertificate;
  DWORD r = 0;
  if (IPKIOCSPResponse* pResponse = pCarried != nullptr ? pCarried : ResponseFor(pCertificate)) {
    ULONGLONG statuses[OCSP_MAX_ANSWERS] = {}, kinds[OCSP_MAX_ANSWERS] = {}, reasons[OCSP_MAX_ANSWERS] = {};
    SYSTEMTIME times[OCSP_MAX_ANSWERS] = {};
    r = ProcessOCSPCertificateStatus(nullptr, nullptr, nullptr, 0, &pChecked, pTime, nullptr, pResponse, nullptr,
                                     statuses, kinds, reasons, times, TRUE, nullptr, nullptr, nullptr, text,
                                     sizeof text, bNoCRLCheck);
  } else if (!bAskServer || !IsOCSPCheckAvailable(pCertificate)) {
    // This is the one branch that uses the store option; the two OCSP checks do not receive it.
    r = CheckCertificateInStore(nullptr, pCertificate, nullptr, pTime, bNoCRLCheck, text, sizeof text, bNoTSL);
  } else {
    r = CheckCertificateByOCSP(nullptr, nullptr, XMLOCSPHashCode(pFormats, pCertificate), &pChecked, pTime, TRUE,
                               nullptr, text, sizeof text, bNoCRLCheck, nullptr, nullptr);
  }
  // The core code is translated so that ovdsig gets an XMLResult.
  return r == 0 ? XML_OK : OVErrorToXML(r);
}

DWORD CAXMLSignatureStore::CheckSignerEx(DWORD dwStatusOptions, DWORD dwStoreOptions) {
  SPKIFormats* pFormats = m_s.pFormats;
  if (!m_signer || pFormats == nullptr)
    return XML_EMPTY;
  // Either usage is enough; the certificate is refused only when it has neither.
  if (!pFormats->CertificateHasKeyUsage(kUsageDigitalSignature, m_signer.get()) &&
      !pFormats->CertificateHasKeyUsage(kUsageNonRepudiation, m_signer.get()))
    return XML_BAD_CERTIFICATE;
  // Only a signature time stamp gives a time the signer did not choose: the
  // claimed signing time is not trusted, so without one the check is now.
  SYSTEMTIME now;
  GetSystemTime(&now);
  const SYSTEMTIME* pTime = m_signatureStamp.bTimed ? &m_signatureStamp.time : &now;
  // The signer is the one certificate for which the OCSP server may be asked; CheckToken forbids
  // it for a stamp's authority.
  return CheckCertificateAt(m_signer.get(), pTime, true, dwStatusOptions, dwStoreOptions);
}

// Walks from a certificate towards its root and tells whether the held responses are enough. Each
// certificate needs a response until a trust anchor or a self-issued one is reached. For example,
// a signer with a response under an authority without one is covered if that authority is an
// anchor. A gap is reported through bCovered, not as an error.
DWORD CAXMLSignatureStore::ChainCovered(IPKICertificate* pCertificate, IPKIOCSPResponse* pCarried, bool& bCovered) {
  const CertificateLookupServices lookups = LookupsOf(m_s);
  // The holder releases one reference when it lets go, so one is added first and the caller's own
  // stays intact.
  pCertificate->AddRef();
  ov::RefHolder<IPKICertificate> at(pCertificate);
  bCovered = false;
  for (int depth = 0; depth < kMaxChain; ++depth) {
    // The carried response stands only for the first certificate; from depth 1 on a held one is
    // needed. The first certificate without a response ends the walk, and being an anchor is what
    // then decides.
    if ((depth != 0 || pCarried == nullptr) && ResponseFor(at.get()) == nullptr) {
      BOOL bAnchor = FALSE;
      if (DWORD r = IsTrustAnchorCertificate(lookups, at.get(), &bAnchor))
        return OVErrorToXML(r);
      bCovered = bAnchor != FALSE;
      return XML_OK;
    }
    bool bSelfIssued = false;
    at = IssuerOf(m_s.trustedLists, m_pCertificates, at.get(), bSelfIssued);
    if (!at) {
      // There is nothing further up. A self-issued certificate ends the chain properly, while an
      // issuer that was not found leaves it uncovered.
      bCovered = bSelfIssued;
      return XML_OK;
    }
  }
  // Reached after kMaxChain certificates without an end, with bCovered still false.
  return XML_OK;
}

// Appends the certificate and its issuers to the chain. It does not clear the list, so the chains
// of the signer and of the stamp's authority can be gathered in one. The result is an error when a
// chain breaks off before a self-issued certificate or an anchor.
DWORD CAXMLSignatureStore::CollectChain(IPKICertificate* pCertificate,
                                        std::vector<ov::RefHolder<IPKICertificate>>& chain) {
  const CertificateLookupServices lookups = LookupsOf(m_s);
  pCertificate->AddRef();
  ov::RefHolder<IPKICertificate> at(pCertificate);
  for (int depth = 0; depth < kMaxChain && at; ++depth) {
    // The plain pointer is taken before the holder moves into the list. The list then keeps the
    // certificate alive, even when it grows and moves its holders.
    IPKICertificate* pAt = at.get();
    chain.push_back(std::move(at));
    bool bSelfIssued = false;
    at = IssuerOf(m_s.trustedLists, m_pCertificates, pAt, bSelfIssued);
    // A missing issuer is accepted only at a trust anchor. ChainCovered treats the same gap as
    // merely not covered, but here the chain itself is needed.
    if (!at && !bSelfIssued) {
      BOOL bAnchor = FALSE;
      if (DWORD r = IsTrustAnchorCertificate(lookups, pAt, &bAnchor))
        return OVErrorToXML(r);
      if (!bAnchor)
        return XML_CERTIFICATE_NOT_FOUND;
    }
  }
  return XML_OK;
}

// Tells whether the certificates and responses held are complete for the signer and, if there is
// one, the signature stamp's authority. Missing responses still give XML_OK with *pbComplete set
// to FALSE. Errors are kept for a broken chain or a response that belongs to neither chain, and
// *pbComplete is not written then.
DWORD CAXMLSignatureStore::CheckValidationData(BOOL* pbComplete) {
  if (pbComplete == nullptr)
    return XML_EMPTY;
  if (!m_signer || m_s.pFormats == nullptr)
    return XML_EMPTY;
  bool bCovered = false;
  if (DWORD r = ChainCovered(m_signer.get(), nullptr, bCovered))
    return r;
  std::vector<ov::RefHolder<IPKICertificate>> chain;
  if (DWORD r = CollectChain(m_signer.get(), chain))
    return r;
  if (!m_signatureStamp.der.empty()) {
    ov::RefHolder<IPKICertificate> authority;
    ov::RefHolder<IPKIOCSPResponse> carried;
    if (DWORD r = AuthorityOf(m_signatureStamp, authority, &carried))
      return r;
    // Asked only while the signer is covered: ChainCovered sets bCovered anew, so a covered
    // authority would otherwise hide an uncovered signer. The chain below is gathered in either
    // case, because the responses are matched against it.
    if (bCovered)
      if (DWORD r = ChainCovered(authority.get(), carried.get(), bCovered))
        return r;
    if (DWORD r = CollectChain(authority.get(), chain))
      return r;
  }
  // Every held response answers for a certificate of the chains.
  for (const auto& response : m_responses) {
    // One match with one certificate is enough. A response whose count cannot be read matches
    // nothing and so ends as bad data.
    bool bOurs = false;
    DWORD dwCount = 0;
    if (response->GetSingleResponseCount(&dwCount) == 0)
      for (DWORD i = 0; i < dwCount && !bOurs; ++i)
        for (const auto& certificate : chain)
          bOurs = bOurs || m_s.pFormats->OCSPResponseMatchesCertificate(response.get(), i, certificate.get());
    if (!bOurs)
      return XML_BAD_DATA;
  }
  *pbComplete = bCovered ? TRUE : FALSE;
  return XML_OK;
}
