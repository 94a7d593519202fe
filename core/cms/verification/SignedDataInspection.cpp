// ov: own unit (file-local names shared with other files)
#include "cms/verification/SignedDataInspection.h"

#include <cstring>
#include <string>

#include "RefHolder.h"
#include "cms/CryptoOperationsStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;
using SignedDataRef = ov::RefHolder<IPKISignedData>;
using SignerRef = ov::RefHolder<IPKISignerInfo>;

// Gives null until the crypto-operations layer has been started, and callers turn that into
// OV_ERROR_NOT_INITIALIZED before they look at their arguments. GetSignedDataContent and
// FillTimeInfo call ThePKIFormats directly, so they do not depend on that layer.
SPKIFormats* RunningFormats() {
  return IsCryptoOperationsInitialized() ? ThePKIFormats() : nullptr;
}

// The SignedData of a call: the blob decoded here, else the caller's.
struct SignedDataOfBlob {
  SignedDataRef decoded;
  // Borrowed: points at the object held in decoded or at the caller's, so it must not be used once
  // this struct is gone.
  IPKISignedData* p = nullptr;

  // A non-null blob wins over pGiven, and one that does not decode fails the call without falling
  // back to pGiven. False also when both are null; p may be used only after true.
  bool Take(SPKIFormats* pFormats, const Blob* pBlob, IPKISignedData* pGiven) {
    if (pBlob == nullptr) {
      p = pGiven;
      return p != nullptr;
    }
    if (pBlob->data == nullptr || !pFormats->DecodeSignedDataAny(0, pBlob, decoded.out(), nullptr, nullptr) ||
        !decoded)
      return false;
    p = decoded.get();
    return true;
  }
};

}  // namespace

// The || chain runs left to right, so sd.p is touched only after Take has set it. *pdwCount is
// written only on success.
DWORD GetSignedDataSignsCount(const Blob* pSignedData, DWORD* pdwCount, IPKISignedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SignedDataOfBlob sd;
  DWORD dwCount = 0;
  if (pdwCount == nullptr || !sd.Take(pFormats, pSignedData, pDecoded) || sd.p->GetSignerCount(&dwCount) != 0)
    return OV_ERROR_DATA_FORMAT;
  *pdwCount = dwCount;
  return 0;
}

// The return code tells only whether the lookup could be made; a certificate that matches no
// signer still returns 0, with *pbSigned FALSE. No signature is verified here.
DWORD IsSignedDataSignedByCertificate(const Blob* pSignedData, IPKICertificate* pCertificate, BOOL* pbSigned,
                                      IPKISignedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SignedDataOfBlob sd;
  if (pCertificate == nullptr || pbSigned == nullptr || !sd.Take(pFormats, pSignedData, pDecoded))
    return OV_ERROR_DATA_FORMAT;
  SignerRef signer;
  *pbSigned = pFormats->FindSignerByCertificate(sd.p, pCertificate, signer.out()) ? TRUE : FALSE;
  return 0;
}

// A detached signature has nothing to return and gets OV_ERROR_DATA_FORMAT, the same code as a
// blob that does not decode. On success the content blob passes to the caller, as nothing here
// frees it.
DWORD GetSignedDataContent(const Blob* pSignedData, Blob* pContent) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SignedDataOfBlob sd;
  BOOL bContent = FALSE;
  if (pSignedData == nullptr || pContent == nullptr || !sd.Take(pFormats, pSignedData, nullptr) ||
      sd.p->HasContent(&bContent) != 0 || !bContent)
    return OV_ERROR_DATA_FORMAT;
  Blob content = {0, nullptr};
  if (!pFormats->GetSignedDataContent(sd.p, &content))
    return OV_ERROR_DATA_FORMAT;
  *pContent = content;
  return 0;
}

// Made for walking the carried certificates from index 0 upwards: with two of them, 0 and 1
// succeed and 2 gives OV_ERROR_END_OF_ENUM; with none, index 0 already does.
DWORD GetSignedDataCertificateBlob(DWORD dwIndex, const Blob* pSignedData, IPKICertificate** ppCertificate,
                                   IPKISignedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SignedDataOfBlob sd;
  DWORD dwCount = 0;
  if (ppCertificate == nullptr || !sd.Take(pFormats, pSignedData, pDecoded) ||
      sd.p->GetCertificateCount(&dwCount) != 0)
    return OV_ERROR_DATA_FORMAT;
  if (dwIndex >= dwCount)
    return OV_ERROR_END_OF_ENUM;
  // The holder releases the reference on the failure path; Detach then hands it to the caller, who
  // must release it.
  CertificateRef certificate;
  if (sd.p->GetCertificate(dwIndex, certificate.out()) != 0 || !certificate)
    return OV_ERROR_DATA_FORMAT;
  *ppCertificate = certificate.Detach();
  return 0;
}

DWORD GetSignedDataHash(const Blob* pSignedData, Blob* pHash, DWORD dwSignerIndex, IPKISignedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SignedDataOfBlob sd;
  Blob digest = {0, nullptr};
  if (pHash == nullptr || !sd.Take(pFormats, pSignedData, pDecoded) ||
      !pFormats->GetSignerMessageDigest(sd.p, dwSignerIndex, &digest))
    return OV_ERROR_DATA_FORMAT;
  *pHash = digest;
  return 0;
}

// The signer object is released on return, so the caller gets its encoding and not a reference.
DWORD GetSignedDataSigner(const Blob* pSignedData, Blob* pSigner, DWORD dwSignerIndex, IPKISignedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SignedDataOfBlob sd;
  SignerRef signer;
  Blob encoded = {0, nullptr};
  if (pSigner == nullptr || !sd.Take(pFormats, pSignedData, pDecoded) ||
      sd.p->GetSigner(dwSignerIndex, signer.out()) != 0 || !signer || signer->EncodeSignerInfo(&encoded) != 0)
    return OV_ERROR_DATA_FORMAT;
  *pSigner = encoded;
  return 0;
}

// Only signer 0 decides the answer, whatever the others are. pbOldFormat may be null, and the
// return code then just tells whether that signer could be read.
DWORD IsSignedDataOldFormat(const Blob* pSignedData, BOOL* pbOldFormat) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SignedDataOfBlob sd;
  SignerRef signer;
  // The older national signers keep their time in a record of their own.
  BOOL bTimeRecord = FALSE;
  if (pSignedData == nullptr || !sd.Take(pFormats, pSignedData, nullptr) || sd.p->GetSigner(0, signer.out()) != 0 ||
      !signer || signer->HasTimeRecord(&bTimeRecord) != 0)
    return OV_ERROR_DATA_FORMAT;
  if (pbOldFormat != nullptr)
    *pbOldFormat = bTimeRecord ? TRUE : FALSE;
  return 0;
}

// Works on a decoded copy, so the input blob stays as it was, and a failure halfway leaves *pOut
// untouched.
DWORD RemoveSignerCore(DWORD dwSignerIndex, const Blob* pSignedData, Blob* pOut) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SignedDataOfBlob sd;
  if (pSignedData == nullptr || pOut == nullptr || !sd.Take(pFormats, pSignedData, nullptr))
    return OV_ERROR_DATA_FORMAT;
  std::string issuer(kSPKIIssuerTextBytes, '\0');
  BYTE serial[20] = {};
  ULONGLONG qwIndex = 0;
  // The certificate goes before the signer because its issuer and serial number are read through
  // dwSignerIndex, which no longer names this signer after RemoveSigner. A signer whose details
  // cannot be read, or whose certificate is not found in the list, skips this step without error;
  // only a certificate that is found but cannot be removed fails the call.
  if (pFormats->GetSignerInfoAtIndex(sd.p, dwSignerIndex, &issuer[0], serial, nullptr, nullptr, nullptr, nullptr) &&
      pFormats->FindCertificateByIssuerAndSerialInList(sd.p, issuer.c_str(), serial, &qwIndex) &&
      sd.p->RemoveCertificate((DWORD)qwIndex) != 0)
    return OV_ERROR_DATA_FORMAT;
  Blob encoded = {0, nullptr};
  if (sd.p->RemoveSigner(dwSignerIndex) != 0 || !pFormats->EncodeSignedData(sd.p, nullptr, nullptr, &encoded))
    return OV_ERROR_DATA_FORMAT;
  *pOut = encoded;
  return 0;
}

// Takes UTC times and stores them as local time.
void FillTimeInfo(BOOL bTimeAvailable, BOOL bIsTimeStamp, const SYSTEMTIME* pTime, BOOL bSignTimeStampAvailable,
                  const SYSTEMTIME* pSignTimeStamp, OrvelTimeInfo* pInfo) {
  if (pInfo == nullptr)
    return;
  // Clears the whole record without freeing anything, so a time that is not filled below stays all
  // zeros.
  memset(pInfo, 0, sizeof *pInfo);
  pInfo->version = 2;
  pInfo->isTimeAvail = bTimeAvailable ? 1 : 0;
  pInfo->isTimeStamp = bIsTimeStamp ? 1 : 0;
  pInfo->isSignTimeStampAvail = bSignTimeStampAvailable ? 1 : 0;
  SPKIFormats* pFormats = ThePKIFormats();
  // The inner condition does the conversion itself: when UTCToLocalTime succeeds, pInfo->time is
  // already set and the assignment is skipped. Without formats, or when the conversion fails, the
  // UTC time is stored unchanged.
  if ((bTimeAvailable || bIsTimeStamp) && pTime != nullptr &&
      (pFormats == nullptr || !pFormats->UTCToLocalTime(pTime, &pInfo->time)))
    pInfo->time = *pTime;
  if (bSignTimeStampAvailable && pSignTimeStamp != nullptr &&
      (pFormats == nullptr || !pFormats->UTCToLocalTime(pSignTimeStamp, &pInfo->signTimeStamp)))
    pInfo->signTimeStamp = *pSignTimeStamp;
}
