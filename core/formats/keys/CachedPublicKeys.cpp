// The RSA and ECDSA public keys of a key object, computed once from the
// private key and kept as the key's attributes 3 and 4, so that reading a key
// again does not compute them again. Private values are copied into wiped
// buffers and left there.

#include <cstring>

#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/KeyParts.h"
#include "formats/keys/PrivateKeys.h"
#include "providers/AlgorithmParametersBinding.h"

namespace {

const DWORD kRSAPublicKey = 3;
const DWORD kECDSAPublicKey = 4;
// The provider's answer that it cannot compute the key here: nothing is kept.
const CSPResult kProviderCannot = 2;
const DWORD kECDSAValueMax = 64;

}  // namespace

namespace spkikeys {

bool ReadKeyAttribute(SPKIFormats& formats, IPKIPrivateKey* pKey, DWORD dwNumber, ov::SecureBytes& value) {
  Blob b = {0, nullptr};
  if (!formats.GetKeyContainerAttribute(pKey, dwNumber, &b)) return false;
  value = ov::SecureBytes(b.length);
  if (b.length) memcpy(value.data(), b.data, b.length);
  if (b.data) ov::SecureWipe(b.data, b.length);
  formats.FreeBlob(&b);
  return true;
}

void KeepProviderAnswer(SPKIFormats& formats, IPKIPrivateKey* pKey, DWORD dwNumber, CSPResult result,
                        const BYTE* pValue, DWORD dwLength) {
  if (result == kProviderCannot) return;
  Blob b = {result == CSP_OK ? dwLength : 0, const_cast<BYTE*>(pValue)};
  // A cache that cannot be written still gives the key.
  formats.SetKeyContainerAttribute(pKey, dwNumber, &b);
}

}  // namespace spkikeys

namespace {

// The kept public key of attribute `dwNumber` into `stored` (`bCached` tells
// whether one is kept); false when a kept value is not `bytes` long, which
// is never computed again. With nothing else asked for, a kept key answers
// the call by itself (`bAnswered`).
bool ReadKept(SPKIFormats& formats, IPKIPrivateKey* pKey, DWORD dwNumber, size_t bytes, bool bOnlyKey,
              BYTE* pPublicKey, ov::SecureBytes& stored, bool& bCached, bool& bAnswered) {
  bCached = spkikeys::ReadKeyAttribute(formats, pKey, dwNumber, stored);
  bAnswered = false;
  if (bCached && stored.size() != bytes) return false;
  if (bCached && bOnlyKey) {
    if (pPublicKey) memcpy(pPublicKey, stored.data(), bytes);
    bAnswered = true;
  }
  return true;
}

}  // namespace

BOOL SPKIFormats::GetCachedRSAPublicKey(IPKIPrivateKey* pKey, ULONGLONG* pqwRecord, BYTE* pPublicKey,
                                        ULONGLONG* pqwBits) {
  if (!pKey || !m_pLibrary || !m_pCSPI) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ov::SecureBytes stored;
    bool cached = false, answered = false;
    if (!ReadKept(*this, pKey, kRSAPublicKey, INTL_RSA_PUBLIC_KEY_SIZE, !pqwRecord && !pqwBits, pPublicKey, stored,
                  cached, answered))
      return FALSE;
    if (answered) return TRUE;
    ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
    DWORD length = INTL_RSA_PRIVATE_KEY_SIZE;
    uint32_t record[2] = {0, 0};
    if (pKey->GetRSAKey(value.data(), &length, record) != 0 || length != INTL_RSA_PRIVATE_KEY_SIZE) return FALSE;
    ov::SecureBytes publicKey(INTL_RSA_PUBLIC_KEY_SIZE);
    if (cached) {
      memcpy(publicKey.data(), stored.data(), INTL_RSA_PUBLIC_KEY_SIZE);
    } else {
      AlgorithmParametersBinding binding;
      AlgorithmParametersBinding::BindCSPI(&binding, m_pCSPI, nullptr, 1, 1);
      CSPResult result = binding.RSAGetPublicKey((const BYTE*)record, value.data(), publicKey.data());
      spkikeys::KeepProviderAnswer(*this, pKey, kRSAPublicKey, result, publicKey.data(), INTL_RSA_PUBLIC_KEY_SIZE);
      if (result != CSP_OK) return FALSE;
    }
    if (pPublicKey) memcpy(pPublicKey, publicKey.data(), INTL_RSA_PUBLIC_KEY_SIZE);
    if (pqwRecord) *pqwRecord = (ULONGLONG)record[0] | ((ULONGLONG)record[1] << 32);
    if (pqwBits) *pqwBits = record[0];
    return TRUE;
  });
}

BOOL SPKIFormats::GetCachedECDSAPublicKey(IPKIPrivateKey* pKey, ULONGLONG* pqwValue, BYTE* pPublicKey,
                                          ULONGLONG* pqwBits) {
  if (!pKey || !m_pLibrary || !m_pCSPI) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ov::SecureBytes stored;
    bool cached = false, answered = false;
    if (!ReadKept(*this, pKey, kECDSAPublicKey, INTL_ECDSA_PUBLIC_KEY_SIZE, !pqwValue && !pqwBits, pPublicKey, stored,
                  cached, answered))
      return FALSE;
    if (answered) return TRUE;
    ov::SecureBytes value(kECDSAValueMax);
    DWORD length = kECDSAValueMax;
    BOOL present = FALSE;
    IntlECDSAParameters domain;
    if (!GetPrivateKeyValue(pKey, value.data(), &length, &present, (BYTE*)&domain) || !present) return FALSE;
    const uint32_t bits = intl::ECFieldBits(domain);
    BYTE publicKey[INTL_ECDSA_PUBLIC_KEY_SIZE] = {0};
    if (cached) {
      memcpy(publicKey, stored.data(), INTL_ECDSA_PUBLIC_KEY_SIZE);
    } else {
      uint32_t words = intl::WordCount(bits);
      ov::SecureBytes field(INTL_EC_FIELD_SIZE);
      if (!words || words * 4 > INTL_EC_FIELD_SIZE || !intl::WordsFromBigEndian(value.data(), length, words, field.data()))
        return FALSE;
      AlgorithmParametersBinding binding;
      AlgorithmParametersBinding::BindCSPI(&binding, m_pCSPI, nullptr, 1, 1);
      CSPResult result = binding.ECDSAGetPublicKey((const BYTE*)&domain, field.data(), publicKey);
      spkikeys::KeepProviderAnswer(*this, pKey, kECDSAPublicKey, result, publicKey, INTL_ECDSA_PUBLIC_KEY_SIZE);
      if (result != CSP_OK) return FALSE;
    }
    if (pPublicKey) memcpy(pPublicKey, publicKey, INTL_ECDSA_PUBLIC_KEY_SIZE);
    if (pqwValue) *pqwValue = (ULONGLONG)length * 8;
    if (pqwBits) *pqwBits = bits;
    return TRUE;
  });
}
