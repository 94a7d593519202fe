/*
 * Holds one key and one IV and runs DSTU 7624 CFB and CMAC with them through the national
 * provider. Setting or generating a value fills its buffer and raises its bit in m_dwFlags;
 * reading, encrypting and MAC computation test that bit first, so stored bytes count only while it
 * is set. Encrypt and Decrypt need both bits, GetDataMAC only the key's. The constructor accepts
 * any algorithm number, and the methods that use the values refuse a wrong one.
 */
#include "contexts/AlgoContext.h"

#include <string.h>

#include "SecureWipe.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

// In bits, unlike the byte sizes passed beside it: 256 bits are the same 32 bytes as kValueSize.
const DWORD kFeedbackBits = 256;

DWORD SetValue(BYTE* pStored, uint32_t* pdwFlags, uint32_t dwFlag, const BYTE* pValue, DWORD dwLength,
               uint64_t qwAlgorithm) {
  // The old value goes before the arguments are checked, so a refused call leaves the value unset:
  // a 16-byte key after a good 32-byte one returns 2 and no key remains.
  ov::SecureWipe(pStored, OVAlgoContext::kValueSize);
  *pdwFlags &= ~dwFlag;
  if (qwAlgorithm != OVAlgoContext::kAlgorithmDSTU7624 || dwLength != OVAlgoContext::kValueSize || pValue == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  memcpy(pStored, pValue, OVAlgoContext::kValueSize);
  *pdwFlags |= dwFlag;
  return 0;
}

DWORD GetValue(const BYTE* pStored, uint32_t dwFlags, uint32_t dwFlag, BYTE* pOut, DWORD dwLength,
               uint64_t qwAlgorithm) {
  // Without the flag test a value that was never set would be read out as 32 zero bytes with a
  // result of 0.
  if (qwAlgorithm != OVAlgoContext::kAlgorithmDSTU7624 || dwLength != OVAlgoContext::kValueSize || pOut == nullptr ||
      (dwFlags & dwFlag) == 0)
    return OV_ERROR_BAD_PARAMETER;
  memcpy(pOut, pStored, OVAlgoContext::kValueSize);
  return 0;
}

} // namespace

OVAlgoContext::OVAlgoContext(DWORD dwAlgorithm) : m_qwAlgorithm(dwAlgorithm) {}

OVAlgoContext::~OVAlgoContext() {
  Reset();
}

void OVAlgoContext::Reset() {
  ov::SecureWipe(&m_dwFlags, sizeof(m_dwFlags));
  ov::SecureWipe(m_bKey, sizeof(m_bKey));
  ov::SecureWipe(m_bIV, sizeof(m_bIV));
}

DWORD OVAlgoContext::GenerateKey() {
  // Runs ahead of every check, so a failure at any later step leaves neither the old key nor the
  // old IV.
  Reset();
  if (m_qwAlgorithm != kAlgorithmDSTU7624)
    return OV_ERROR_BAD_PARAMETER;
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
  // If the IV fails, m_bKey already holds new random bytes; Reset wipes them, and the flags are
  // raised only once both values are complete.
  if (binding.GeneratePRNGSequence(m_bKey, kValueSize) != CSP_OK ||
      binding.GeneratePRNGSequence(m_bIV, kValueSize) != CSP_OK) {
    Reset();
    return OV_ERROR_CRYPTO;
  }
  m_dwFlags = kKeySet | kIVSet;
  return 0;
}

DWORD OVAlgoContext::SetKey(const BYTE* pKey, DWORD dwLength) {
  return SetValue(m_bKey, &m_dwFlags, kKeySet, pKey, dwLength, m_qwAlgorithm);
}

DWORD OVAlgoContext::SetIV(const BYTE* pIV, DWORD dwLength) {
  return SetValue(m_bIV, &m_dwFlags, kIVSet, pIV, dwLength, m_qwAlgorithm);
}

DWORD OVAlgoContext::GetKey(BYTE* pKey, DWORD dwLength) const {
  return GetValue(m_bKey, m_dwFlags, kKeySet, pKey, dwLength, m_qwAlgorithm);
}

DWORD OVAlgoContext::GetIV(BYTE* pIV, DWORD dwLength) const {
  return GetValue(m_bIV, m_dwFlags, kIVSet, pIV, dwLength, m_qwAlgorithm);
}

DWORD OVAlgoContext::Crypt(BYTE* pData, DWORD dwLength, bool bEncrypt) const {
  // Both bits together make 3; a context with only a key has 1 and is refused.
  if (m_qwAlgorithm != kAlgorithmDSTU7624 || (m_dwFlags & (kKeySet | kIVSet)) != (kKeySet | kIVSet) ||
      (pData == nullptr && dwLength != 0))
    return OV_ERROR_BAD_PARAMETER;
  // Looked up before the empty-data return, so zero bytes still give 34 when there is no provider.
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  if (dwLength == 0)
    return 0;
  CSPResult r = bEncrypt ? pCSP->DSTU7624EncryptDataCFB(pData, dwLength, nullptr, m_bKey, kValueSize, m_bIV,
                                                        kValueSize, kFeedbackBits)
                         : pCSP->DSTU7624DecryptDataCFB(pData, dwLength, nullptr, m_bKey, kValueSize, m_bIV,
                                                        kValueSize, kFeedbackBits);
  return r == CSP_OK ? 0 : OV_ERROR_CRYPTO;
}

DWORD OVAlgoContext::Encrypt(BYTE* pData, DWORD dwLength) const {
  return Crypt(pData, dwLength, true);
}

DWORD OVAlgoContext::Decrypt(BYTE* pData, DWORD dwLength) const {
  return Crypt(pData, dwLength, false);
}

DWORD OVAlgoContext::GetDataMAC(const BYTE* pData, DWORD dwLength, BYTE* pMAC, DWORD dwMACLength) const {
  if (m_qwAlgorithm != kAlgorithmDSTU7624 || (m_dwFlags & kKeySet) == 0 || pMAC == nullptr ||
      (pData == nullptr && dwLength != 0) || (dwMACLength != 8 && dwMACLength != 16 && dwMACLength != 32))
    return OV_ERROR_BAD_PARAMETER;
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  // A null pointer with zero length is a valid empty message, which has a MAC too; the provider
  // then gets the address of this byte instead of null.
  static const BYTE kNothing = 0;
  return pCSP->DSTU7624GetDataCMAC(pData ? pData : &kNothing, dwLength, nullptr, m_bKey, kValueSize, kValueSize, pMAC,
                                   dwMACLength) == CSP_OK
             ? 0
             : OV_ERROR_CRYPTO;
}
