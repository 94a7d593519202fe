/*
 * Links an operation scope to the XML export bodies, with a key on the way in and a signer's
 * results on the way out. Verification has a fixed course: build the bundle, run the caller's
 * step, free the bundle, then turn the signer's store into sign info. The remaining helpers work
 * on times or a store the caller already holds, and take their records and lists from the formats
 * object, which must also free them. Body failures pass through XMLReported, while key failures
 * are left to TakeScopeKey and the scope's reporter. Nothing is remembered between calls.
 */
#include "documents/xml/XMLExportRules.h"

#include <cstring>

#include "RefHolder.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/verification/SignatureVerification.h"
#include "cms/verification/SignedDataInspection.h"
#include "formats/SPKIFormats.h"
#include "frame/OperatorMessages.h"

// Gives the code back unchanged, so a failing step can report and return in one statement.
DWORD XMLReported(const char* pszMessage, DWORD dwResult) {
  if (dwResult != 0)
    ReportError(pszMessage, dwResult, FALSE);
  return dwResult;
}

DWORD XMLTakeLibraryKey(const OperationScope& scope, const char* pszKeyUsage, SigningKey& key) {
  // The own certificate's kind is not refused here: one that cannot sign
  // with the national hash fails the usage step below with 50.
  if (DWORD r = TakeScopeKey(scope, SigningOperation::Data, false, FALSE, key))
    return r;
  SPKIFormats* pFormats = scope.pFormats;
  // Either of the two usages is enough. A missing formats object counts as a certificate that
  // cannot sign, which ends in the pszKeyUsage failure instead of a null dereference.
  const bool bCanSign = pFormats != nullptr && (pFormats->CertificateHasKeyUsage(1, key.pCertificate) ||
                                                pFormats->CertificateHasKeyUsage(2, key.pCertificate));
  // The short circuit matters: the hash kind and size go into key only after the usage test has
  // passed.
  if (!bCanSign || !GetSignHashAlgorithm(key.pCertificate, &key.qwHashKind, &key.dwHashSize, FALSE))
    return scope.reporter.Fail(pszKeyUsage, OV_ERROR_BAD_CERTIFICATE);
  return 0;
}

DWORD XMLVerifyWithBundle(const OperationScope& scope, const char* pszBundle, const char* pszVerify,
                          const XMLVerifyStep& verify, OrvelSignInfo* pSignInfo) {
  // Cleared before anything can fail, so after an early return the caller does not take old
  // contents for a verified signer.
  if (pSignInfo != nullptr)
    pSignInfo->isFilled = 0;
  Blob bundle = {0, nullptr};
  // A null formats object is refused inside this call, which is why it can be used without a test
  // further down. FALSE, TRUE asks for every authority and no subscribers.
  if (DWORD r = BuildTrustedCertificateBundle(scope.pFormats, scope.stores.pCertificates, &bundle, FALSE, TRUE))
    return XMLReported(pszBundle, r);
  IXMLSignatureStore* pStore = nullptr;
  const DWORD r = verify(&bundle, &pStore);
  // Freed before r is looked at, so success and failure share one release.
  scope.pFormats->FreeBlob(&bundle);
  // Holds the store even when the step failed, so whatever it left in pStore is released on each
  // return below.
  ov::RefHolder<IXMLSignatureStore> store(pStore);
  if (r != 0)
    return XMLReported(pszVerify, r);
  XMLSignInfoRecord record;
  // A step that reports success but gives no store is caught here, as OV_ERROR_BAD_PARAMETER under
  // the verification message.
  if (DWORD rFill = FillSignInfoFromStore(store.get(), &record))
    return XMLReported(pszVerify, rFill);
  // The copy is shallow: anything the record points to passes to the caller with it. With no taker
  // it has to be freed here.
  if (pSignInfo != nullptr)
    memcpy(pSignInfo, &record.info, sizeof *pSignInfo);
  else
    FreeSignInfoRecord(&record.info);
  return 0;
}

DWORD XMLHandOutTimeInfo(SPKIFormats* pFormats, const char* pszMessage, uint32_t dwSigning,
                         const SYSTEMTIME& signing, uint32_t dwSignerStamp, const SYSTEMTIME& signerStamp,
                         uint32_t dwSignatureStamp, const SYSTEMTIME& signatureStamp, OrvelTimeInfo** ppInfo) {
  if (ppInfo == nullptr)
    return 0;
  auto* pInfo =
      pFormats != nullptr ? static_cast<OrvelTimeInfo*>(pFormats->AllocMemory(sizeof(OrvelTimeInfo))) : nullptr;
  if (pInfo == nullptr)
    return XMLReported(pszMessage, OV_ERROR_MEMORY);
  memset(pInfo, 0, sizeof *pInfo);
  // One pointer serves two times: with dwSignerStamp nonzero it is the signer stamp's time, with 0
  // it is the signing time.
  FillTimeInfo(dwSigning, dwSignerStamp, dwSignerStamp ? &signerStamp : &signing, dwSignatureStamp, &signatureStamp,
               pInfo);
  *ppInfo = pInfo;
  return 0;
}

DWORD XMLHandOutReferenceNames(SPKIFormats* pFormats, const char* pszMessage, IXMLSignatureStore* pStore,
                               char** ppszNames) {
  const DWORD dwCount = pStore->GetReferenceNamesCount();
  if (dwCount == 0)
    return XMLReported(pszMessage, OV_ERROR_DATA_FORMAT);
  // Starts at 1 for the zero that closes the list. The names "a" and "bc" give 1 + 2 + 3 = 6
  // bytes: a, 0, b, c, 0, 0.
  size_t cb = 1;
  for (DWORD i = 0; i < dwCount; ++i) {
    const char* pszName = pStore->GetReferenceName(i);
    cb += (pszName != nullptr ? strlen(pszName) : 0) + 1;
  }
  char* pszList = pFormats != nullptr ? static_cast<char*>(pFormats->AllocMemory(cb)) : nullptr;
  if (pszList == nullptr)
    return XMLReported(pszMessage, OV_ERROR_MEMORY);
  char* pszAt = pszList;
  for (DWORD i = 0; i < dwCount; ++i) {
    // A null name must count as empty here just as in the sizing loop, or the copy would not match
    // cb.
    const char* pszName = pStore->GetReferenceName(i);
    const size_t cch = pszName != nullptr ? strlen(pszName) : 0;
    // memcpy may not be given a null pointer even for zero bytes, so empty names skip it.
    if (cch != 0)
      memcpy(pszAt, pszName, cch);
    pszAt[cch] = '\0';
    pszAt += cch + 1;
  }
  *pszAt = '\0';
  if (ppszNames != nullptr)
    *ppszNames = pszList;
  else
    pFormats->FreeMemory(pszList);
  return 0;
}

DWORD XMLHandOutSignLevel(const char* pszMessage, IXMLSignatureStore* pStore, DWORD* pdwLevel) {
  const ULONGLONG qwLevel = pStore->GetSignLevel();
  if (qwLevel == 0) {
    ReportError(pszMessage, 0, FALSE);
    return 0;
  }
  if (pdwLevel != nullptr)
    *pdwLevel = (DWORD)qwLevel;
  return 0;
}
