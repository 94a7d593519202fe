// The check of a time-stamp token on its own.

#include "cms/TimeStampCheck.h"

#include <cstring>
#include <string>

#include "RefHolder.h"
#include "cms/CryptoOperationsStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "ovsign.h"

namespace {

// Checks a decoded time-stamp token in stages. CheckTimeStampToken first reads the time, imprint
// and token serial, and returns there if the caller asked for nothing about the signer. Otherwise
// it gets the signer's issuer and serial from the token, and IsCertificateOf uses that pair to
// decide whether the caller's certificate can serve or VerifySignerCore must find one. The
// key-usage, signature and expected-value tests then run on the chosen certificate.
bool IsCertificateOf(SPKIFormats* pFormats, IPKICertificate* pCertificate, const char* pszIssuer,
                     const BYTE* pSerial) {
  std::string issuer(kSPKITextBytes, '\0');
  BYTE serial[20] = {};
  return pCertificate != nullptr && pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], serial, nullptr) &&
         strcmp(issuer.c_str(), pszIssuer) == 0 && memcmp(serial, pSerial, 20) == 0;
}

}  // namespace

DWORD CheckTimeStampToken(LPCSTR pszIssuer, const BYTE* pTSASerial, const BYTE* pTokenSerial, const Blob* pToken,
                          SYSTEMTIME* pTime, TimeStampImprint* pImprint, VerificationFlags flags,
                          IPKICertificate** ppTSACertificate) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || !IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  ov::RefHolder<IPKISignedData> token;
  if (pToken == nullptr || !pFormats->DecodeSignedDataWithFirstSigner(pToken, token.out()) || !token)
    return OV_ERROR_DATA_FORMAT;
  SYSTEMTIME time = {};
  ULONGLONG qwKind = 0, qwSize = 0;
  TimeStampImprint imprint = {};
  BYTE tokenSerial[20] = {};
  // A hash size larger than the imprint's array is refused, so dwHashSize set below stays within
  // the array and its narrowing loses nothing.
  if (!pFormats->GetTimeStampTokenInfo(token.get(), nullptr, nullptr, &time, &qwKind, &qwSize, imprint.hash,
                                       tokenSerial, nullptr) ||
      qwSize > sizeof imprint.hash)
    return OV_ERROR_DATA_FORMAT;
  imprint.dwHashKind = (DWORD)qwKind;
  imprint.dwHashSize = (DWORD)qwSize;
  // Both outputs are filled before the signer is looked at, so a later error still leaves them
  // written and the return code decides whether they count.
  if (pTime)
    *pTime = time;
  if (pImprint)
    *pImprint = imprint;
  const bool bFully = (flags & kVerifyTimeStampsFully) != 0;
  // On this path the expected issuer and serials are not compared either.
  if (!bFully && ppTSACertificate == nullptr)
    return 0;

  std::string issuer(kSPKITextBytes, '\0');
  BYTE serial[20] = {};
  if (!pFormats->VerifyTimeStampSigner(token.get(), &issuer[0], serial))
    return OV_ERROR_DATA_FORMAT;

  ov::RefHolder<IPKICertificate> found;
  IPKICertificate* pTSA = nullptr;
  // A matching certificate from the caller is used as given; VerifySignerCore runs only in the
  // other branch.
  if (ppTSACertificate != nullptr && IsCertificateOf(pFormats, *ppTSACertificate, issuer.c_str(), serial)) {
    pTSA = *ppTSACertificate;
  } else {
    // With kVerifyTimeStampsFully and kVerifyOffline set, this gives kVerifyOffline plus
    // kVerifyCheckCertificate; the full flag itself is not passed on.
    const VerificationFlags signerFlags =
        (flags & (kVerifyOffline | kVerifySecondOption)) | (bFully ? kVerifyCheckCertificate : 0);
    if (DWORD r = VerifySignerCore(token.get(), 0, &time, found.out(), nullptr, nullptr, signerFlags))
      return r;
    pTSA = found.get();
  }
  if (!pFormats->CheckCertificateExtKeyUsage(2, 2, pTSA))
    return OV_ERROR_TSP_CERTIFICATE_INVALID;
  if (bFully && !pFormats->VerifySignedDataByCertificate(pTSA, token.get()))
    return OV_ERROR_BAD_SIGNATURE;
  if ((pszIssuer != nullptr && strcmp(pszIssuer, issuer.c_str()) != 0) ||
      (pTSASerial != nullptr && memcmp(pTSASerial, serial, 20) != 0) ||
      (pTokenSerial != nullptr && memcmp(pTokenSerial, tokenSerial, 20) != 0))
    return OV_ERROR_BAD_SIGNATURE;
  // A certificate the caller passed in is never replaced, even when another one was found; the
  // holder then releases the found one.
  if (ppTSACertificate != nullptr && *ppTSACertificate == nullptr)
    *ppTSACertificate = found.Detach();
  return 0;
}
