/*
 * Wraps the national provider for the exports: each call fetches the provider anew, checks state
 * and arguments, and turns the provider's result into a library error code. The GOST hash first
 * resolves its S-box, from a certificate or from the default set that InitializeCryptoOperations
 * fills. The DSTU 7564 stream keeps its state in the caller's slot, so Begin, Continue and End
 * must be given the same one. Results leave through HandOutResult, which passes ownership to the
 * caller.
 */
#include "cms/CryptoServices.h"

#include <string.h>

#include "cms/CryptoOperationsStartup.h"
#include "SecureWipe.h"
#include "cms/protection/DataProtection.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/CSPParametersData.h"
#include "providers/ProviderStartup.h"

namespace {

const BYTE kZeroStartVector[32] = {};

} // namespace

// The started check comes first, so a null buffer answers 1, not 2, while the layer is stopped. A
// null buffer is refused even for length 0.
DWORD GenerateRandomBytes(BYTE* pBuffer, DWORD dwLength) {
  CSP* pCSP = ProviderFacades::National();
  if (!IsCryptoOperationsInitialized() || pCSP == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pBuffer == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (dwLength == 0)
    return 0;
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
  return binding.GeneratePRNGSequence(pBuffer, dwLength) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
}

DWORD HashDataGOST34311(IPKICertificate* pCertificate, const BYTE* pData, DWORD dwLength, BYTE* pHash) {
  CSP* pCSP = ProviderFacades::National();
  if (!IsCryptoOperationsInitialized() || pCSP == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if ((pData == nullptr && dwLength != 0) || pHash == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  BYTE bSBox[64];
  DWORD r = ReadCertificateSBox(pCertificate, bSBox);
  if (r != 0)
    return r;
  // An empty input may come with a null pointer. The provider then gets the address of this byte
  // with length 0, never null.
  static const BYTE kNothing = 0;
  // The hash is built in a local buffer and copied out only on success, which is what leaves the
  // caller's output untouched on failure.
  BYTE bHash[32];
  r = pCSP->GOST34311HashData(pData ? pData : &kNothing, dwLength, bSBox, kZeroStartVector, bHash) == CSP_OK
          ? 0
          : OV_ERROR_CRYPTO;
  if (r == 0)
    memcpy(pHash, bHash, sizeof(bHash));
  ov::SecureWipe(bHash, sizeof(bHash));
  return r;
}

DWORD HashDataDSTU7564(const BYTE* pData, DWORD dwLength, ULONGLONG qwHashKind, DWORD dwHashSize, BYTE* pHash) {
  CSP* pCSP = ProviderFacades::National();
  if (qwHashKind != 3 || pHash == nullptr || (pData == nullptr && dwLength != 0))
    return OV_ERROR_BAD_PARAMETER;
  // With no start count checked here, a missing provider answers 34, where the other hash calls
  // answer 1.
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  static const BYTE kNothing = 0;
  return pCSP->DSTU7564HashData(pData ? pData : &kNothing, dwLength, nullptr, dwHashSize, pHash) == CSP_OK
             ? 0
             : OV_ERROR_CRYPTO;
}

DWORD HashDSTU7564Begin(DWORD dwHashSize, HANDLE* phState) {
  CSP* pCSP = ProviderFacades::National();
  if (!IsCryptoOperationsInitialized() || pCSP == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (phState == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  return pCSP->DSTU7564HashDataBegin(nullptr, dwHashSize, phState) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
}

DWORD HashDSTU7564Continue(HANDLE* phState, const BYTE* pData, DWORD dwLength) {
  CSP* pCSP = ProviderFacades::National();
  if (!IsCryptoOperationsInitialized() || pCSP == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (phState == nullptr || (pData == nullptr && dwLength != 0))
    return OV_ERROR_BAD_PARAMETER;
  static const BYTE kNothing = 0;
  return pCSP->DSTU7564HashDataContinue(pData ? pData : &kNothing, dwLength, phState) == CSP_OK ? 0
                                                                                              : OV_ERROR_CRYPTO;
}

DWORD HashDSTU7564End(HANDLE* phState, BYTE* pHash) {
  CSP* pCSP = ProviderFacades::National();
  if (!IsCryptoOperationsInitialized() || pCSP == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (phState == nullptr || pHash == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  return pCSP->DSTU7564HashDataEnd(pHash, phState) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
}

DWORD ReadCertificateSBox(IPKICertificate* pCertificate, BYTE* pSBox) {
  if (pCertificate == nullptr) {
    // Before the first start the default set is still 64 zero bytes, so the built-in table is used
    // directly. HashDataGOST34311 refuses earlier in that state, so this serves direct callers.
    memcpy(pSBox, IsCryptoOperationsInitialized() ? DefaultSBoxSet() : g_bStandardSBoxes[0], 64);
    return 0;
  }
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr ||
      !pFormats->GetCertificateKeyParameters(pCertificate, nullptr, nullptr, nullptr, nullptr, nullptr, pSBox))
    return OV_ERROR_BAD_CERTIFICATE;
  return 0;
}

// After Release the blob is null with length 0, so the memory handed out is not freed here.
OwnedDataBlob::~OwnedDataBlob() {
  FreeDataBlob(&b);
}

// The text output wins: when it is given, the byte output and the length are not written. Without
// it both must be non-null, which callers can establish with HasResultOutput.
DWORD HandOutResult(const BYTE* pBytes, DWORD cbBytes, char** ppszText, BYTE** ppBytes, DWORD* pdwLength) {
  OwnedDataBlob out;
  if (ppszText != nullptr) {
    DWORD cbText = Base64TextSize(cbBytes);
    // If encoding fails after the allocation, the blob's destructor frees the buffer and the
    // caller's pointer is left unwritten.
    if (!AllocDataBlob(&out.b, cbText) || !EncodeBase64(pBytes, cbBytes, reinterpret_cast<char*>(out.b.data), cbText))
      return OV_ERROR_MEMORY;
    *ppszText = reinterpret_cast<char*>(out.Release());
    return 0;
  }
  if (!AllocDataBlob(&out.b, cbBytes))
    return OV_ERROR_MEMORY;
  memcpy(out.b.data, pBytes, cbBytes);
  *pdwLength = cbBytes;
  *ppBytes = out.Release();
  return 0;
}
