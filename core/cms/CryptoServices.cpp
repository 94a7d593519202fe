#include "cms/CryptoServices.h"

#include <string.h>

#include "cms/CryptoOperationsStartup.h"
#include "cms/DataProtection.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/CSPParametersData.h"
#include "providers/ProviderStartup.h"

namespace {

const BYTE kZeroStartVector[32] = {};

} // namespace

DWORD GenerateRandomBytes(BYTE* pBuffer, DWORD dwLength) {
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pBuffer == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (dwLength == 0)
    return 0;
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
  return binding.GeneratePRNGSequence(pBuffer, dwLength) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
}

DWORD HashDataGOST34311Default(const BYTE* pData, DWORD dwLength, BYTE* pHash) {
  CSP* pCSP = ProviderFacades::National();
  if (!IsCryptoOperationsInitialized() || pCSP == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if ((pData == nullptr && dwLength != 0) || pHash == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  static const BYTE kNothing = 0;
  return pCSP->GOST34311HashData(pData ? pData : &kNothing, dwLength, g_bStandardSBoxes[0], kZeroStartVector,
                                 pHash) == CSP_OK
             ? 0
             : OV_ERROR_CRYPTO;
}

OwnedDataBlob::~OwnedDataBlob() {
  FreeDataBlob(&b);
}

DWORD HandOutResult(const BYTE* pBytes, DWORD cbBytes, char** ppszText, BYTE** ppBytes, DWORD* pdwLength) {
  OwnedDataBlob out;
  if (ppszText != nullptr) {
    DWORD cbText = Base64TextSize(cbBytes);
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
