/*
 * Runs PDF signature operations against the docseal object of the given scope and turns the
 * outcome into library codes and library-owned results. A body tests that the object is there,
 * hands docseal the raw bytes and maps a nonzero answer through FromPDF. Buffers docseal returns
 * sit in a DocsealBuffer until CopyOut moves their bytes into a blob of the formats object, so the
 * caller has no docseal memory to free. Signing with a key and finishing an outside signature both
 * describe the signer with the record SignerRecord builds.
 */
#include "documents/pdf/PDFBodies.h"

#include <cstring>

#include "RefHolder.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "cms/verification/SignatureVerification.h"
#include "docseal/PDFInterface.h"
#include "documents/pdf/PDFResultMaps.h"
#include "formats/SPKIFormats.h"

namespace {

using ov::RefHolder;

// Docseal code 9, for example, comes back as 7, and 30, one past docseal's last, as 65535.
DWORD FromPDF(DWORD dwPDFError) { return dwPDFError == PDF_OK ? 0 : PDFErrorToOV(dwPDFError); }

// A docseal buffer, given back to docseal at scope end unless already.
class DocsealBuffer {
 public:
  // The IPDF pointer is borrowed and has to outlive the buffer, since the destructor may call it.
  explicit DocsealBuffer(IPDF* pPDF) : m_pPDF(pPDF) {}
  // A copy would give the same docseal memory back twice.
  DocsealBuffer(const DocsealBuffer&) = delete;
  DocsealBuffer& operator=(const DocsealBuffer&) = delete;
  ~DocsealBuffer() { Free(); }
  // Clearing the pointer makes a second call do nothing, which is what the destructor relies on
  // after CopyOut has already freed the buffer.
  void Free() {
    if (m_pData != nullptr)
      m_pPDF->FreeMemory(m_pData, m_cbData);
    m_pData = nullptr;
    m_cbData = 0;
  }
  BYTE* pData() const { return m_pData; }
  DWORD Size() const { return m_cbData; }
  // Docseal writes through this address and the one from OutSize, so pass an empty buffer: an
  // older pointer would be overwritten without being given back.
  BYTE** Out() { return &m_pData; }
  DWORD* OutSize() { return &m_cbData; }

 private:
  IPDF* m_pPDF;
  BYTE* m_pData = nullptr;
  DWORD m_cbData = 0;
};

// CopyOut: the docseal buffer copied into a new blob of the formats object
// and given back to docseal, also when the copy cannot be made (6).
DWORD CopyOut(const PDFScope& scope, DocsealBuffer& buffer, Blob* pOut) {
  // The null test comes first, so a scope without a formats object ends as a memory error instead
  // of a call through null.
  const bool bMade = scope.pFormats != nullptr && scope.pFormats->AllocBlob(pOut, buffer.Size());
  // An empty result may come with a null data pointer, which memcpy must not be given.
  if (bMade && buffer.Size() != 0)
    memcpy(pOut->data, buffer.pData(), buffer.Size());
  // Freed on both outcomes, before the result is returned; the caller's holder then finds nothing
  // left to free.
  buffer.Free();
  return bMade ? 0 : OV_ERROR_MEMORY;
}

// The key and certificate pointers are stored as given, with no reference added here, so both must
// stay alive until docseal has finished with the record.
PDFSignerKeyInfo SignerRecord(DWORD dwKeyType, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                              DWORD dwSignType, DWORD dwHashId) {
  PDFSignerKeyInfo record = {};
  // From version 3 on the crypto provider takes the hash id from the record; for version 2 it
  // would use the certificate's own hash.
  record.dwVersion = 3;
  record.dwKeyType = dwKeyType;
  record.pPrivateKey = pKey;
  record.pCertificate = pCertificate;
  record.dwSignType = dwSignType;
  record.dwReserved = 0;
  // The hash id goes through for a DSTU 4145 key and is 0 for other key types, whatever the caller
  // computed.
  record.dwHashId = dwKeyType == PDF_KEY_DSTU4145 ? dwHashId : 0;
  return record;
}

}  // namespace

DWORD PDFGetSignsCount(const PDFScope& scope, const Blob* pPDF, DWORD* pdwCount) {
  if (scope.pPDF == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  return FromPDF(scope.pPDF->GetSignsCount(pPDF->data, pPDF->length, pdwCount));
}

DWORD PDFSignData(const PDFScope& scope, DWORD dwKeyType, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                  const Blob* pPDF, Blob* pOut, DWORD dwSignType, DWORD dwOption, ULONGLONG qwHashKind,
                  DWORD dwHashSize) {
  if (scope.pPDF == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // Tested before anything is signed, because the formats object is needed both to select the
  // certificate and to copy the result out.
  if (scope.pFormats == nullptr)
    return OV_ERROR_NOT_SUPPORTED;
  IPKICertificate* pSigner = scope.pFormats->SelectCertificateForKeyKind(pCertificate, dwKeyType, 1);
  // The second selection runs when the first finds no certificate carrying a key of this type.
  if (pSigner == nullptr)
    pSigner = scope.pFormats->SelectCertificateForKeyKind(pCertificate, dwKeyType, 2);
  if (pSigner == nullptr)
    return OV_ERROR_NOT_SUPPORTED;
  // Hash kind 3 with size 48, for example, becomes PDF_HASH_DSTU7564_384 here.
  const PDFSignerKeyInfo record =
      SignerRecord(dwKeyType, pKey, pSigner, dwSignType, HashIdFromKind(qwHashKind, dwHashSize));
  DocsealBuffer out(scope.pPDF);
  if (const DWORD r = scope.pPDF->SignData(&record, pPDF->data, pPDF->length, out.Out(), out.OutSize(), dwOption))
    return FromPDF(r);
  return CopyOut(scope, out, pOut);
}

// Writes the certificate output on success and leaves it alone on failure, so the caller should
// set it to null beforehand.
DWORD PDFVerifyData(const PDFScope& scope, const Blob* pPDF, DWORD dwIndex, IPKICertificate** ppCertificate,
                    OrvelSignInfo* pInfo) {
  if (scope.pPDF == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // Cleared first, so that the isFilled test after a failure speaks of this call and not of an
  // older use of the record.
  if (pInfo != nullptr)
    pInfo->isFilled = 0;
  void* pCertificate = nullptr;
  PDFVerifyResult result = {1, &pCertificate, pInfo};
  const DWORD r = scope.pPDF->VerifyData(pPDF->data, pPDF->length, dwIndex, &result);
  // The holder takes the reference before the result is looked at, so a certificate delivered
  // together with a failure is released on the early return.
  RefHolder<IPKICertificate> certificate(static_cast<IPKICertificate*>(pCertificate));
  if (r != PDF_OK) {
    // A record the provider filled before docseal found the document changed
    // describes a signer that does not stand.
    if (pInfo != nullptr && pInfo->isFilled != 0 && scope.pFormats != nullptr)
      scope.pFormats->FreeSignInfo(pInfo);
    return FromPDF(r);
  }
  // Detach moves the reference to the caller; when no output is given the holder releases it at
  // return.
  if (ppCertificate != nullptr)
    *ppCertificate = certificate.Detach();
  return 0;
}

// The certificate output must not be null. It is written on success, and the reference then
// belongs to the caller.
DWORD PDFGetSignerInfo(const PDFScope& scope, const Blob* pPDF, DWORD dwIndex, IPKICertificate** ppCertificate) {
  if (scope.pPDF == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  void* pCertificate = nullptr;
  if (const DWORD r = scope.pPDF->GetSignerInfo(pPDF->data, pPDF->length, dwIndex, &pCertificate))
    return FromPDF(r);
  *ppCertificate = static_cast<IPKICertificate*>(pCertificate);
  return 0;
}

DWORD PDFGetSignType(const PDFScope& scope, const Blob* pPDF, DWORD dwIndex, DWORD* pdwSignType) {
  if (scope.pPDF == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  return FromPDF(scope.pPDF->GetSignType(pPDF->data, pPDF->length, dwIndex, pdwSignType));
}

DWORD PDFGetSignTimeInfo(const PDFScope& scope, const Blob* pPDF, DWORD dwIndex, uint32_t* pdwTimeAvailable,
                         uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, uint32_t* pdwStampAvailable,
                         SYSTEMTIME* pStampTime) {
  if (scope.pPDF == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // Docseal fills a local record, so a failed call leaves the caller's outputs untouched.
  PDFTimeInfo info = {};
  info.dwVersion = 1;
  if (const DWORD r = scope.pPDF->GetSignTimeInfo(pPDF->data, pPDF->length, dwIndex, &info))
    return FromPDF(r);
  if (pdwTimeAvailable != nullptr)
    *pdwTimeAvailable = info.bTimeAvailable;
  if (pdwIsTimeStamp != nullptr)
    *pdwIsTimeStamp = info.bTimeIsTimeStamp;
  if (pTime != nullptr)
    *pTime = info.stSigningTime;
  if (pdwStampAvailable != nullptr)
    *pdwStampAvailable = info.bSignatureTimeStampAvailable;
  if (pStampTime != nullptr)
    *pStampTime = info.stSignatureTimeStamp;
  return 0;
}

// Copies the text and both buffers into formats memory; the text and first outputs are written
// after the last copy has succeeded, so an early return has just local copies to undo.
DWORD PDFCreateSignerBegin(const PDFScope& scope, DWORD dwMode, const Blob* pPDF, char** ppszText, Blob* pFirst,
                           Blob* pSecond) {
  if (scope.pPDF == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  char* pszText = nullptr;
  DocsealBuffer first(scope.pPDF), second(scope.pPDF);
  if (const DWORD r = scope.pPDF->CreateSignerBegin(dwMode, nullptr, pPDF->data, pPDF->length, &pszText, first.Out(),
                                                    first.OutSize(), second.Out(), second.OutSize()))
    return FromPDF(r);
  // The text is measured up to its end but no further than the cut.
  const size_t cchText = pszText != nullptr ? strnlen(pszText, kPDFSignerTextMax) : 0;
  // A text of 2000 characters is counted as 1041 and copied into 1042 bytes, the last one for the
  // terminator.
  char* pszCopy = nullptr;
  if (ppszText != nullptr && pszText != nullptr && scope.pFormats != nullptr) {
    pszCopy = static_cast<char*>(scope.pFormats->AllocMemory(cchText + 1));
    if (pszCopy != nullptr) {
      memcpy(pszCopy, pszText, cchText);
      pszCopy[cchText] = '\0';
    }
  }
  // The text has no holder as the two buffers have, so it is given back by hand, before the first
  // return that follows.
  if (pszText != nullptr)
    scope.pPDF->FreeMemory(pszText, cchText + 1);
  // A missing formats object ends here too. A null text from docseal is no error and is handed on
  // as null.
  if (ppszText != nullptr && pszText != nullptr && pszCopy == nullptr)
    return OV_ERROR_MEMORY;
  // Kept in a local until the second copy is made, so that a failure there can still free it.
  Blob firstCopy = {0, nullptr};
  if (CopyOut(scope, first, &firstCopy) != 0) {
    if (pszCopy != nullptr)
      scope.pFormats->FreeMemory(pszCopy);
    return OV_ERROR_MEMORY;
  }
  if (CopyOut(scope, second, pSecond) != 0) {
    if (pszCopy != nullptr)
      scope.pFormats->FreeMemory(pszCopy);
    scope.pFormats->FreeBlob(&firstCopy);
    return OV_ERROR_MEMORY;
  }
  *pFirst = firstCopy;
  if (ppszText != nullptr)
    *ppszText = pszCopy;
  return 0;
}

// Decodes the signature to check its form and to find the signer, but hands docseal the original
// signature bytes, not a re-encoded form.
DWORD PDFCreateSignerEnd(const PDFScope& scope, const ValidationSources& src, DWORD dwMode, const Blob* pSignature,
                         const Blob* pPDF, Blob* pOut, DWORD dwSignType) {
  if (scope.pPDF == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = scope.pFormats;
  if (pFormats == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // One signer, no content, and no signing-time attribute (a PDF signature
  // takes its time from the dictionary or a time stamp).
  RefHolder<IPKISignedData> signedData;
  BOOL bContent = FALSE;
  DWORD dwSigners = 0;
  // The second decoding is tried when the first fails; both failing means the bytes are not a
  // usable signature.
  if (!pFormats->DecodeSignedDataAny(0, pSignature, signedData.out(), &bContent, &dwSigners) &&
      !pFormats->DecodeSignedDataAny(1, pSignature, signedData.out(), &bContent, &dwSigners))
    return OV_ERROR_DATA_FORMAT;
  BOOL bSigningTime = FALSE;
  // The order matters: the signing-time query runs after the signer and content tests pass, and
  // its answer is read after the query succeeded.
  if (dwSigners != 1 || bContent || !pFormats->HasSignerSigningTime(signedData.get(), 0, &bSigningTime) ||
      bSigningTime)
    return OV_ERROR_DATA_FORMAT;
  ULONGLONG qwType = 0;
  if (const DWORD r = GetSignedDataSignType(src, 0, nullptr, &qwType, signedData.get()))
    return r;
  // A sign type of 16 with a found level of 1 gives 33; types 2 and 3 are let through with
  // whatever level was found.
  if ((dwSignType == 1 && qwType != 1) || (dwSignType >= 4 && qwType != 4))
    return OV_ERROR_DATA_FORMAT;
  IPKICertificate* pSigner = nullptr;
  if (const DWORD r = GetSignedDataSignerCertificate(nullptr, &pSigner, 0, signedData.get()))
    return r;
  // From here on the early returns release the certificate through this holder.
  RefHolder<IPKICertificate> signer(pSigner);
  uint32_t kind = 0;
  if (!pFormats->GetCertificateKeyKind(pSigner, &kind))
    return OV_ERROR_DATA_FORMAT;
  // Stays 0 for other key types, whose record carries no hash id.
  DWORD dwHashId = 0;
  if (kind == PDF_KEY_DSTU4145) {
    DWORD dwHashKind = 0, dwHashSize = 0;
    if (!pFormats->GetSignerDigestInfoByIndex(signedData.get(), 0, nullptr, FALSE, &dwHashKind, &dwHashSize))
      return OV_ERROR_DATA_FORMAT;
    dwHashId = HashIdFromKind(dwHashKind, dwHashSize);
  }
  // The key is null because the signature was already made outside.
  const PDFSignerKeyInfo record = SignerRecord(kind, nullptr, pSigner, dwSignType, dwHashId);
  DocsealBuffer out(scope.pPDF);
  const DWORD r = scope.pPDF->CreateSignerEnd(&record, dwMode, pSignature->data, pSignature->length, pPDF->data,
                                              pPDF->length, out.Out(), out.OutSize());
  // The record points at this certificate, so it must not be released before docseal returns.
  signer.Reset();
  signedData.Reset();
  if (r != PDF_OK)
    return FromPDF(r);
  return CopyOut(scope, out, pOut);
}
