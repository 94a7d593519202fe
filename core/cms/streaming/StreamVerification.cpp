/*
 * Runs the check of a detached signature in three steps, with the digest kept inside the
 * IPKISignedData object and nothing remembered here between calls. The first step obtains that
 * object, lets CheckSignerBeforeSignature judge the signer and report its key kind, and uses that
 * kind to choose how the digest starts. The later steps take the same object, so they only make
 * sense after a begin that returned 0. Each step checks the library state first and its arguments
 * second.
 */
#include "cms/streaming/StreamVerification.h"

#include "RefHolder.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

namespace {

// The verifier decoded by the begin step, released unless the step
// succeeds.
struct DecodedHere {
  // Points at the caller's own slot, so the destructor clears the pointer the caller sees as well
  // as releasing the object.
  IPKISignedData** pp;
  bool bDecoded = false;
  bool bKeep = false;
  ~DecodedHere() {
    if (bDecoded && !bKeep && *pp != nullptr) {
      (*pp)->Release();
      *pp = nullptr;
    }
  }
};

// StartDigest starts the chosen signer's digest with the certificate's key.
BOOL StartDigest(SPKIFormats* pFormats, IPKISignedData* pVerifier, DWORD dwIndex, IPKICertificate* pCertificate,
                 DWORD dwKeyKind) {
  switch (dwKeyKind) {
    case PKI_KEY_ECDSA: return pFormats->VerifySignerWithCertificateECDSA(pVerifier, dwIndex, pCertificate);
    case PKI_KEY_RSA: return pFormats->VerifySignerWithCertificateRSA(pVerifier, dwIndex, pCertificate);
    case PKI_KEY_NATIONAL: {
      DWORD dwFamily = 0, dwLength = 0;
      // The digest family found for this signer picks the start call: 1 goes to
      // VerifySignerWithCertificate, any other value to VerifySignerBeginEx.
      if (!pFormats->GetSignerDigestInfoByIndex(pVerifier, dwIndex, pCertificate, TRUE, &dwFamily, &dwLength))
        return FALSE;
      return dwFamily == 1 ? pFormats->VerifySignerWithCertificate(pVerifier, dwIndex, pCertificate)
                           : pFormats->VerifySignerBeginEx(pVerifier, dwIndex, pCertificate);
    }
    default: return FALSE;
  }
}

} // namespace

DWORD VerifyDataStreamBegin(const Blob* pSignature, IPKICertificate** ppCertificate, uint32_t* pdwIsTimeStamp,
                            SYSTEMTIME* pTime, IPKISignedData** ppVerifier, DWORD dwSignerIndex,
                            const SYSTEMTIME* pGivenTime, uint32_t bOffline, uint32_t bSecondOption) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || ppCertificate == nullptr || ppVerifier == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *ppCertificate = nullptr;
  // Declared before decoding so that each later return passes through its destructor.
  DecodedHere decoded{ppVerifier};
  if (pSignature != nullptr) {
    *ppVerifier = nullptr;
    // A signature that carries its content is taken; the content is not
    // what is checked.
    if (pSignature->data == nullptr ||
        !pFormats->DecodeSignedDataAny(0, pSignature, ppVerifier, nullptr, nullptr) || *ppVerifier == nullptr)
      return OV_ERROR_DATA_FORMAT;
    // Stays false for a verifier the caller supplied, which therefore survives a failed begin.
    decoded.bDecoded = true;
  } else if (*ppVerifier == nullptr) {
    return OV_ERROR_DATA_FORMAT;
  }
  const VerificationFlags flags =
      kVerifyTimeStampsFully | (bOffline ? kVerifyOffline : 0) | (bSecondOption ? kVerifySecondOption : 0);
  DWORD dwKeyKind = 0;
  if (DWORD r = CheckSignerBeforeSignature(*ppVerifier, dwSignerIndex, flags, pGivenTime, ppCertificate,
                                           pdwIsTimeStamp, pTime, nullptr, nullptr, &dwKeyKind))
    return r;
  // The guard covers only the verifier, so the certificate already handed out is released by hand
  // here.
  if (!StartDigest(pFormats, *ppVerifier, dwSignerIndex, *ppCertificate, dwKeyKind)) {
    (*ppCertificate)->Release();
    *ppCertificate = nullptr;
    return OV_ERROR_DATA_FORMAT;
  }
  decoded.bKeep = true;
  return 0;
}

DWORD VerifyDataStreamContinue(IPKISignedData* pVerifier, const Blob* pData) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pVerifier == nullptr || pData == nullptr || (pData->data == nullptr && pData->length))
    return OV_ERROR_BAD_PARAMETER;
  static BYTE s_bNone = 0;
  // An empty piece, {0, nullptr}, is passed on as length 0 with the address of s_bNone, so
  // UpdateSignersHash gets a non-null pointer.
  const Blob piece = {pData->length, pData->data != nullptr ? pData->data : &s_bNone};
  return pFormats->UpdateSignersHash(pVerifier, &piece) ? 0 : OV_ERROR_DATA_FORMAT;
}

DWORD VerifyDataStreamEnd(IPKISignedData* pVerifier) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pVerifier == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  return pFormats->FinishSignersHash(pVerifier) ? 0 : OV_ERROR_BAD_SIGNATURE;
}
