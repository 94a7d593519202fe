// Time stamps and certificate status for the XML library, through the
// library's own time-stamp client and OCSP request, and the private key's
// time stamp over them.

#include <cstring>

#include "RefHolder.h"
#include "certificates/OCSPChecks.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/timestamps/TimeStampClient.h"
#include "documents/xml/XMLResultMaps.h"
#include "documents/xml/XMLStores.h"
#include "formats/AdapterBlob.h"
#include "formats/SPKIFormats.h"

namespace {

// Turns a hash or a certificate into a request to an outside service and hands the encoded answer
// back as text, with the answering authority's certificate as an optional extra. A time-stamp
// request is checked first, then sent through the client function that fits the signer's key type,
// which comes from the signer's certificate when there is one. A status request gives a result
// only after the matching answer, the response status, the responder and the signature have passed
// in that order. The private key's entry point forwards to the same time-stamp code with its own
// certificate or key type.
const DWORD kOCSPCodeGOST34311 = 1;
const DWORD kOCSPCodeSHA1 = 2;

// A new IXMLCertificate over a certificate whose reference it takes over;
// the reference is released when there is no out pointer.
DWORD HandOutCertificate(const XMLCryptoServices& s, IPKICertificate* pCertificate, IXMLCertificate** ppOut) {
  // A null out pointer means the caller does not want the certificate, so it is no error; the
  // private key's time stamp relies on this for the authority.
  if (pCertificate == nullptr || ppOut == nullptr) {
    if (pCertificate != nullptr)
      pCertificate->Release();
    return XML_OK;
  }
  // The non-throwing new keeps an exception from crossing into the XML library; on failure nobody
  // has taken the reference over, so it is dropped here.
  CAXMLCertificate* pMade = new (std::nothrow) CAXMLCertificate(s, pCertificate);
  if (pMade == nullptr) {
    pCertificate->Release();
    return XML_NO_MEMORY;
  }
  *ppOut = pMade;
  return XML_OK;
}

}  // namespace

// A key kind that cannot be read is treated like a non-national one and gets the SHA-1 code, so
// this lookup has no failure result.
DWORD XMLOCSPHashCode(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  uint32_t dwKind = 0;
  return pFormats->GetCertificateKeyKind(pCertificate, &dwKind) && dwKind == PKI_KEY_NATIONAL ? kOCSPCodeGOST34311
                                                                                               : kOCSPCodeSHA1;
}

ULONGLONG CAXMLCAServices::Release() {
  // The count goes into a local because the member must not be read after delete this.
  const ULONGLONG n = --m_qwRefs;
  if (n == 0)
    delete this;
  return n;
}

DWORD CAXMLCAServices::GetTimeStamp(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, IXMLCertificate* pSigner,
                                    const char* pszAddress, const char* pszPort, DWORD dwKeyType, char** ppszToken,
                                    DWORD* pcchToken, IXMLCertificate** ppAuthority) {
  // The second test narrows the general signing list: a code above XML_HASH_DSTU7564_512 is
  // refused here even if signing allows it.
  if (!XMLSigningHashAllowed(dwAlgorithm) || dwAlgorithm > XML_HASH_DSTU7564_512)
    return XML_ALGORITHM_NOT_ALLOWED;
  // The length must match the algorithm exactly, because the copy into the 64-byte buffer below
  // and the bit counts both rest on cbHash.
  if (pHash == nullptr || cbHash != XMLHashSize(dwAlgorithm))
    return XML_BAD_DATA;
  ov::RefHolder<IPKICertificate> certificate;
  if (pSigner != nullptr) {
    if (DWORD r = pSigner->GetObject(XML_OBJECT_CERTIFICATE, certificate.outVoid()))
      return r;
    // The certificate's key type replaces the argument, which therefore counts only when pSigner
    // is null.
    dwKeyType = pSigner->GetKeyType();
  }
  if (m_s.Scope == nullptr)
    return XML_EMPTY;
  const OperationScope scope = m_s.Scope();
  if (scope.pFormats == nullptr)
    return XML_EMPTY;
  const ValidationSources src = ValidationSourcesOf(scope);
  const bool bSHA = dwAlgorithm <= XML_HASH_SHA512;
  // The SHA clients get a zero-filled 64-byte buffer plus a size in bits: a 32-byte hash is passed
  // as 256, with bytes 32 to 63 left zero.
  BYTE hash64[64] = {};
  memcpy(hash64, pHash, cbHash);
  AdapterBlob token(scope.pFormats);
  SYSTEMTIME time = {};
  IPKICertificate* pAuthority = nullptr;
  IPKICertificate* pCertificate = certificate.get();
  DWORD r = 0;
  // Captures by reference, so it uses the value pCertificate has when called; the unknown-key case
  // depends on that when it sets the pointer to null first.
  const auto national = [&] {
    return dwAlgorithm == XML_HASH_GOST34311
               ? GetTimeStampTokenGOST34311(src, pCertificate, pHash, &token.b, &time, TRUE, pszAddress, pszPort, TRUE,
                                            &pAuthority)
               : GetTimeStampToken(src, pCertificate, HASH_KIND_DSTU7564, cbHash, pHash, &token.b, &time, TRUE,
                                   pszAddress, pszPort, TRUE, &pAuthority);
  };
  switch (dwKeyType) {
    case XML_KEY_DSTU4145: r = national(); break;
    case XML_KEY_ECDSA:
      r = GetTimeStampTokenSHAForECDSA(src, pCertificate, 8 * cbHash, hash64, &token.b, &time, TRUE, pszAddress,
                                       pszPort, TRUE, &pAuthority);
      break;
    case XML_KEY_RSA:
      r = GetTimeStampTokenSHA(src, pCertificate, 8 * cbHash, hash64, &token.b, &time, TRUE, pszAddress, pszPort,
                               TRUE, &pAuthority);
      break;
    // Without a known key type the hash family picks the client, and no signer certificate goes
    // along, even if pSigner was given.
    case XML_KEY_UNKNOWN:
      pCertificate = nullptr;
      r = bSHA ? GetTimeStampTokenSHA(src, nullptr, 8 * cbHash, hash64, &token.b, &time, TRUE, pszAddress, pszPort,
                                      TRUE, &pAuthority)
               : national();
      break;
    default: return XML_UNSUPPORTED;
  }
  // Held before the result is looked at, so an authority certificate that came with a failure is
  // released too.
  ov::RefHolder<IPKICertificate> authority(pAuthority);
  if (r != 0)
    return OVErrorToXML(r);
  if (DWORD rc = XMLHandOutText(token.b.data, token.b.length, ppszToken, pcchToken))
    return rc;
  // Detach passes the reference on, and HandOutCertificate accounts for it on each of its paths,
  // so it must not be released here again.
  return HandOutCertificate(m_s, authority.Detach(), ppAuthority);
}

DWORD CAXMLCAServices::GetCertificateStatus(IXMLCertificate* pCertificate, char** ppszResponse, DWORD* pcchResponse,
                                            IXMLCertificate** ppResponder) {
  if (pCertificate == nullptr)
    return XML_EMPTY;
  ov::RefHolder<IPKICertificate> certificate;
  if (DWORD r = pCertificate->GetObject(XML_OBJECT_CERTIFICATE, certificate.outVoid()))
    return r;
  SPKIFormats* pFormats = m_s.pFormats;
  ov::RefHolder<IPKICertificate> copy;
  if (pFormats == nullptr || !pFormats->CloneCertificate(certificate.get(), copy.out()) || !copy)
    return XML_EMPTY;
  const DWORD dwCode = XMLOCSPHashCode(pFormats, copy.get());
  IPKIOCSPResponse* pFetched = nullptr;
  DWORD r = GetOCSPResponse(nullptr, nullptr, nullptr, dwCode, copy.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                            0, &pFetched, nullptr, nullptr, nullptr, nullptr);
  // Owned before the error test, for the same reason as the authority certificate above.
  ov::RefHolder<IPKIOCSPResponse> response(pFetched);
  if (r != 0)
    return OVErrorToXML(r);
  // The status of the certificate asked about, among the answers.
  DWORD dwCount = 0;
  bool bGood = false, bAnswered = false;
  // The first readable answer that matches the certificate decides and ends the loop. With answers
  // 0 to 2 where answer 1 matches with status 1, bGood stays false and answer 2 is not looked at.
  if (response->GetSingleResponseCount(&dwCount) == 0)
    for (DWORD i = 0; i < dwCount && !bAnswered; ++i) {
      ULONGLONG qwStatus = 0;
      if (!pFormats->OCSPResponseMatchesCertificate(response.get(), i, copy.get()) ||
          !pFormats->GetOCSPSingleResponse(response.get(), i, &qwStatus, nullptr, nullptr, nullptr, nullptr))
        continue;
      bAnswered = true;
      bGood = qwStatus == 0;
    }
  // Covers a bad status as well as no matching answer and a failed count, since bGood starts
  // false.
  if (!bGood)
    return XML_OCSP_RESPONSE;
  ULONGLONG qwResponseStatus = 0;
  if (!pFormats->GetOCSPResponseStatus(response.get(), &qwResponseStatus, nullptr, nullptr, nullptr, nullptr,
                                       nullptr) ||
      qwResponseStatus != 0)
    return XML_CERTIFICATE_REVOKED_OCSP;
  // The responder found and trusted, and the response signed by it.
  IPKICertificate* pResponder = nullptr;
  if (GetOCSPServerCertificate(response.get(), nullptr, &pResponder, nullptr, nullptr, 0) != 0 ||
      pResponder == nullptr)
    return XML_EMPTY;
  ov::RefHolder<IPKICertificate> responder(pResponder);
  // Both checks must pass: the general verification of the response, and its signature against the
  // very certificate that is handed out as responder.
  if (VerifyOCSPResponse(response.get(), nullptr, nullptr, 0, FALSE, nullptr, nullptr) != 0 ||
      !pFormats->VerifyOCSPResponseSignature(responder.get(), response.get()))
    return XML_EMPTY;
  AdapterBlob der(pFormats);
  if (!pFormats->EncodeObject(response.get(), &der.b))
    return XML_EMPTY;
  if (DWORD rc = XMLHandOutText(der.b.data, der.b.length, ppszResponse, pcchResponse))
    return rc;
  return HandOutCertificate(m_s, responder.Detach(), ppResponder);
}

DWORD CAXMLPrivateKey::GetTimeStamp(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, char** ppszToken,
                                    DWORD* pcchToken) {
  IXMLCertificate* pCertificate = nullptr;
  // GetObject hands over a reference, which is given back after the call whatever its result.
  if (m_pCertificate != nullptr)
    if (DWORD r = GetObject(XML_OBJECT_XML_CERTIFICATE, reinterpret_cast<void**>(&pCertificate)))
      return r;
  // Lives on the stack, so Release, which can end in delete this, must not be called on it.
  CAXMLCAServices services(m_s);
  // The key type is 0 with a certificate because the callee then reads it from the certificate;
  // the null at the end declines the authority.
  const DWORD r = services.GetTimeStamp(dwAlgorithm, pHash, cbHash, pCertificate, nullptr, nullptr,
                                        pCertificate != nullptr ? 0 : GetKeyType(), ppszToken, pcchToken, nullptr);
  if (pCertificate != nullptr)
    pCertificate->Release();
  return r;
}
