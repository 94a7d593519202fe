// The exports that make a new private key with its certificate requests.

#include <cstring>
#include <string>

#include "SecureWipe.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/KeyGeneration.h"
#include "keys/OrvelRequest.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"

namespace {

// One blob output of an export: a data pointer and a length, both null or
// both given.
struct BlobOut {
  // Caller's own variables, written only here and in HandOver; until then the result sits in blob,
  // which this object owns.
  BYTE** ppData;
  DWORD* pdwLength;
  Blob blob = {0, nullptr};
  // Clears whichever pointers are given, even half of a pair, so a later early return leaves the
  // caller with null and 0 instead of stale values.
  BlobOut(BYTE** p, DWORD* pdw) : ppData(p), pdwLength(pdw) {
    if (ppData) *ppData = nullptr;
    if (pdwLength) *pdwLength = 0;
  }
  bool Asked() const { return ppData != nullptr && pdwLength != nullptr; }
  bool Bad() const { return (ppData == nullptr) != (pdwLength == nullptr); }
  // Null stands for an output nobody wants, so the core is given a place to write only for
  // complete pairs.
  Blob* Target() { return Asked() ? &blob : nullptr; }
  // Hands the library memory to the caller, who frees it with OVFreeMemory.
  void HandOver() {
    // An output that was asked for but not made keeps the null and 0 set by the constructor.
    if (!Asked() || blob.data == nullptr) return;
    *ppData = blob.data;
    *pdwLength = (DWORD)blob.length;
    // Ownership passes here: without this reset the destructor would free memory the caller now
    // holds.
    blob = {0, nullptr};
  }
  // Frees what was never handed over, which covers the early returns. A copied BlobOut would free
  // the same data twice, so pass these by reference.
  ~BlobOut() {
    if (blob.data != nullptr && ThePKIFormats() != nullptr) ThePKIFormats()->FreeBlob(&blob);
  }
};

// Filled by position in OVGeneratePrivateKey2. Many neighbouring fields share a type, so a changed
// order here would still compile and silently swap arguments; change both places together.
struct GenerationArguments {
  OrvelKeyMedia* pKeyMedia;
  BOOL bFormat;
  DWORD dwDSTUType, dwSignKind, dwKEPKind;
  const char* pszDSTUPath;
  DWORD dwInternational, dwRSAKind;
  const char* pszRSAPath;
  DWORD dwECDSAKind;
  const char* pszECDSAPath;
  const OrvelInfo* pInfo;
  const char* pszExtKeyUsages;
  BlobOut container, keyInfo, sign, kep, rsa, ecdsa;
  char* pszSignName;
  char* pszKEPName;
  char* pszRSAName;
  char* pszECDSAName;
};

// Every output made so far, freed.
void DropOutputs(GenerationArguments& a) {
  for (BlobOut* p : {&a.container, &a.keyInfo, &a.sign, &a.kep, &a.rsa, &a.ecdsa})
    if (p->blob.data != nullptr && ThePKIFormats() != nullptr) ThePKIFormats()->FreeBlob(&p->blob);
}

// Runs in a fixed order: check arguments, prepare the medium, generate, rebuild the requests with
// the owner's data, rebind the current key, hand over. The caller's blob pointers stay null unless
// the last step is reached.
DWORD GenerateThroughCore(GenerationArguments& a) {
  const BOOL bSilent = TheLibraryState().UIMode() ? FALSE : TRUE;
  // Null owner data are allowed and skip the check; version 0 or 4 gives 2. This comes before the
  // medium is touched, so a bad argument changes nothing there.
  if (a.pInfo != nullptr && (a.pInfo->version < 1 || a.pInfo->version > 3)) {
    ReportError(OV_TEXT("Виникла помилка при генерації особистого ключа"), 2, bSilent);
    return 2;
  }
  // A data pointer without its length, or the reverse, ends the call with 2 and no message, still
  // ahead of formatting and generation.
  for (const BlobOut* p : {&a.container, &a.keyInfo, &a.sign, &a.kep, &a.rsa, &a.ecdsa})
    if (p->Bad()) return 2;
  // At most 8192 characters are read; empty pieces are skipped.
  const std::string usages = ExtKeyUsageList(a.pszExtKeyUsages, kMaxExtKeyUsageText, false);
  // Skipped when the container is asked for as data, even with bFormat set. A failure here ends
  // the call before any key is made.
  if (a.pKeyMedia != nullptr && !a.container.Asked() && a.bFormat) {
    // Formatting is the caller's explicit word to replace what is there, and must succeed.
    if (DWORD r = OVSetKeyMediaPassword(a.pKeyMedia)) return r;
  }
  PrivateKeyGeneration g;
  g.dwKeyKind = OV_KEY_KIND_USER;
  // With no medium given, the type, device and password below keep the defaults of
  // PrivateKeyGeneration.
  g.bChooseMedium = a.pKeyMedia == nullptr ? TRUE : FALSE;
  if (a.pKeyMedia != nullptr) {
    g.dwTypeIndex = a.pKeyMedia->dwTypeIndex;
    g.dwDevIndex = a.pKeyMedia->dwDevIndex;
    // Points into the caller's structure without a copy, so that structure must stay unchanged
    // until the core returns.
    g.pszPassword = a.pKeyMedia->szPassword;
  }
  g.dwDSTUKeyType = a.dwDSTUType;
  // Kinds above 3 are raised by one: 4 names the parameter file.
  g.dwSignatureKind = a.dwSignKind > 3 ? a.dwSignKind + 1 : a.dwSignKind;
  // Corrects the line above for values outside 1 to 4. So 3 stays 3, 4 becomes 5
  // (OV_KIND_FILE_SIGNATURE), and 5, first raised to 6, ends as 0; the certificate kind 6 cannot
  // be reached from here.
  if (a.dwSignKind == 0 || a.dwSignKind > 4) g.dwSignatureKind = 0;
  // Passed on unraised, because the parameter file's kind for key agreement is already 4
  // (OV_KIND_FILE_AGREEMENT).
  g.dwKeyAgreementKind = a.dwKEPKind;
  g.pszDSTUDirectory = a.pszDSTUPath;
  g.dwInternational = a.dwInternational;
  g.dwRSAKind = a.dwRSAKind;
  g.pszRSADirectory = a.pszRSAPath;
  g.dwECDSAKind = a.dwECDSAKind;
  g.pszECDSADirectory = a.pszECDSAPath;
  // The targets point at blobs inside the arguments object, which must therefore outlive the core
  // call.
  g.pContainer = a.container.Target();
  // Uses the same test that skips the password step above; keep the two in agreement.
  g.bContainerAsData = a.container.Asked() ? TRUE : FALSE;
  g.pKeyInfo = a.keyInfo.Target();
  g.pSignatureRequest = a.sign.Target();
  g.pszSignatureRequestName = a.pszSignName;
  g.pKeyAgreementRequest = a.kep.Target();
  g.pszKeyAgreementRequestName = a.pszKEPName;
  g.pRSARequest = a.rsa.Target();
  g.pszRSARequestName = a.pszRSAName;
  g.pECDSARequest = a.ecdsa.Target();
  g.pszECDSARequestName = a.pszECDSAName;
  g.bSilent = bSilent;
  g.bAddValueToNames = TRUE;
  g.bOverwrite = a.bFormat;
  IPKIPrivateKey* pNewKey = nullptr;
  // The key object is needed only to rebuild the requests; without owner data pNewKey stays null.
  if (a.pInfo != nullptr) g.ppKey = &pNewKey;
  // The new key may hold its medium's device: it goes with the key.
  if (DWORD r = GeneratePrivateKeyCore(g)) {
    // Requests or a container made before the failure are freed by the BlobOut destructors, not
    // here.
    ReleasePrivateKey(pNewKey);
    return r;
  }
  if (a.pInfo != nullptr) {
    // Outputs not asked for still take their slot, with an empty blob, since the core had no
    // target to fill.
    Blob* const requests[kOwnerRequestSlots] = {&a.sign.blob, &a.kep.blob, &a.rsa.blob, &a.ecdsa.blob};
    const DWORD r = RebuildOwnerRequests(ThePKIFormats(), pNewKey, *a.pInfo, usages.empty() ? nullptr : usages.c_str(), requests,
                                         bSilent);
    // Released after the rebuild, which works with the key, and before its result is tested, so
    // success and failure both let go of it.
    ReleasePrivateKey(pNewKey);
    if (r != 0) {
      DropOutputs(a);
      // Needed on this path too: the core has already run, and returning without it would skip the
      // rebinding done below.
      RebindCurrentPrivateKey();
      return r;
    }
  }
  // The providers carry the current key's device again.
  RebindCurrentPrivateKey();
  // Comes last, when no step that returns a code remains, so the caller never receives some blobs
  // together with an error.
  for (BlobOut* p : {&a.container, &a.keyInfo, &a.sign, &a.kep, &a.rsa, &a.ecdsa}) p->HandOver();
  return 0;
}

}  // namespace

OVSIGN_API OVErrorCode OVGeneratePrivateKey2(
    OrvelKeyMedia* pKeyMedia, BOOL bFormat, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind,
    const char* pszDSTUParametersPath, DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath,
    DWORD dwECDSAKind, const char* pszECDSAParametersPath, const OrvelInfo* pInfo, const char* pszExtKeyUsages,
    BYTE** ppContainer, DWORD* pdwContainerLength, BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength,
    BYTE** ppSignRequest, DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest,
    DWORD* pdwKEPRequestLength, char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength,
    char* pszRSARequestName, BYTE** ppECDSARequest, DWORD* pdwECDSARequestLength, char* pszECDSARequestName) {
  return OVExport([&]() -> DWORD {
    // Building the arguments runs the BlobOut constructors, so the outputs are cleared before
    // GenerateThroughCore makes its first check.
    GenerationArguments a{pKeyMedia,
                          bFormat,
                          dwDSTUType,
                          dwSignKind,
                          dwKEPKind,
                          pszDSTUParametersPath,
                          dwInternational,
                          dwRSAKind,
                          pszRSAParametersPath,
                          dwECDSAKind,
                          pszECDSAParametersPath,
                          pInfo,
                          pszExtKeyUsages,
                          {ppContainer, pdwContainerLength},
                          {ppKeyInfo, pdwKeyInfoLength},
                          {ppSignRequest, pdwSignRequestLength},
                          {ppKEPRequest, pdwKEPRequestLength},
                          {ppRSARequest, pdwRSARequestLength},
                          {ppECDSARequest, pdwECDSARequestLength},
                          pszSignRequestName,
                          pszKEPRequestName,
                          pszRSARequestName,
                          pszECDSARequestName};
    return GenerateThroughCore(a);
  });
}

// Leaves out ECDSA: kind 0, no folder, and null for both halves of the output, which counts as not
// asked for and not as a bad pair.
OVSIGN_API OVErrorCode OVGeneratePrivateKeyEx(
    OrvelKeyMedia* pKeyMedia, BOOL bFormat, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind,
    const char* pszDSTUParametersPath, DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath,
    const OrvelInfo* pInfo, const char* pszExtKeyUsages, BYTE** ppContainer, DWORD* pdwContainerLength,
    BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength, BYTE** ppSignRequest, DWORD* pdwSignRequestLength,
    char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength, char* pszKEPRequestName,
    BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName) {
  return OVGeneratePrivateKey2(pKeyMedia, bFormat, dwDSTUType, dwSignKind, dwKEPKind, pszDSTUParametersPath,
                               dwInternational, dwRSAKind, pszRSAParametersPath, 0, nullptr, pInfo, pszExtKeyUsages,
                               ppContainer, pdwContainerLength, ppKeyInfo, pdwKeyInfoLength, ppSignRequest,
                               pdwSignRequestLength, pszSignRequestName, ppKEPRequest, pdwKEPRequestLength,
                               pszKEPRequestName, ppRSARequest, pdwRSARequestLength, pszRSARequestName, nullptr,
                               nullptr, nullptr);
}

// Passes FALSE for bFormat, so the password step is skipped and overwriting is not requested, and
// null owner data, so the requests are returned as the core made them.
OVSIGN_API OVErrorCode OVGeneratePrivateKey(
    OrvelKeyMedia* pKeyMedia, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath,
    DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath, BYTE** ppContainer,
    DWORD* pdwContainerLength, BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength, BYTE** ppSignRequest,
    DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength,
    char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName) {
  return OVGeneratePrivateKeyEx(pKeyMedia, FALSE, dwDSTUType, dwSignKind, dwKEPKind, pszDSTUParametersPath,
                                dwInternational, dwRSAKind, pszRSAParametersPath, nullptr, nullptr, ppContainer,
                                pdwContainerLength, ppKeyInfo, pdwKeyInfoLength, ppSignRequest, pdwSignRequestLength,
                                pszSignRequestName, ppKEPRequest, pdwKEPRequestLength, pszKEPRequestName, ppRSARequest,
                                pdwRSARequestLength, pszRSARequestName);
}
