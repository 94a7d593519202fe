// The bare signature value of a ready hash with a key context's key: DSTU
// 4145 as the national provider writes it, RSA as the modulus's bytes,
// ECDSA as r followed by s or DER-encoded. No CMS structure, no time: the
// caller builds what carries it.

#include <cstring>
#include <vector>

#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"
#include "cms/signing/RawSignatures.h"
#include "contexts/ContextKeyFrame.h"
#include "contexts/OVContext.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/ECDSASignatureRecords.h"
#include "formats/keys/PrivateKeys.h"
#include "frame/FrameText.h"
#include "providers/AlgorithmParametersBinding.h"

namespace {

const char* SignValueMessage() { return OV_TEXT("Виникла помилка при отриманні значення підпису геша"); }

// Copy hands the bytes out in a new blob of the formats adapter; 0 or 6.
DWORD Copy(SPKIFormats* pFormats, const BYTE* pValue, DWORD dwLength, Blob* pOut) {
  if (pFormats == nullptr || !pFormats->AllocBlob(pOut, dwLength))
    return OV_ERROR_MEMORY;
  memcpy(pOut->data, pValue, dwLength);
  return 0;
}

// Codes 1 and 4: the provider's bytes, through the key context's national
// binding for a key kept on its device.
DWORD NationalValue(const CtxSigningKey& k, ULONGLONG qwCode, const BYTE* pHash, DWORD dwHashLength, Blob* pOut) {
  BareSigningKey key;
  const DWORD r = k.bOpened ? key.ReadOpened(k.CertificateFor(qwCode), k.keyContext.GetNationalBinding())
                            : key.Read(k.KeyFor(qwCode), false);
  if (r != 0)
    return r;
  BareSignature signature;
  if (DWORD s = qwCode == kCtxAlgorithmDSTU4145 ? key.SignHash(pHash, &signature)
                                                 : key.SignHashEx(dwHashLength, pHash, &signature))
    return s;
  return Copy(k.scope.pFormats, signature.value, signature.dwLength, pOut);
}

// Code 2: PKCS #1 v1.5 over the hash under the digest its length names,
// as many big-endian bytes as the modulus has.
DWORD RSAValue(const CtxSigningKey& k, const PaddedHash& hash, Blob* pOut) {
  IPKIPrivateKey* pKey = k.KeyFor(kCtxAlgorithmRSA);
  ov::SecureBytes value(spkicms::kRSAKeyValueMax);
  DWORD dwValue = DWORD(value.size());
  uint32_t record[2] = {0, 0};
  if (pKey == nullptr || pKey->GetRSAKey(value.data(), &dwValue, record) != 0 ||
      record[0] < INTL_RSA_MIN_MODULUS_BITS || record[0] > INTL_RSA_MAX_MODULUS_BITS)
    return OV_ERROR_DATA_FORMAT;
  const IntlRSAParameters parameters = {record[0], uint32_t(hash.dwBits)};
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSPI(&binding, k.scope.pCSPI, reinterpret_cast<IPKIParameterObject*>(pKey), 1,
                                       0);
  std::vector<BYTE> field(INTL_RSA_SIGNATURE_SIZE);
  if (binding.RSASignHash(hash.bytes, reinterpret_cast<const BYTE*>(&parameters), value.data(), field.data()) !=
      CSP_OK)
    return OV_ERROR_CRYPTO;
  // The record holds its word count, then the words; every byte of the
  // modulus goes out, leading zeros kept.
  const uint32_t dwWords = intl::ReadU32(field.data()), dwBytes = (record[0] + 7) / 8;
  if (dwWords == 0 || dwWords > INTL_RSA_FIELD_MAX_WORDS)
    return OV_ERROR_CRYPTO;
  std::vector<BYTE> number(dwWords * 4 > dwBytes ? dwWords * 4 : dwBytes, 0);
  intl::BigEndianFromWords(field.data() + 4, dwWords, number.data() + number.size() - dwWords * 4);
  for (size_t i = 0; i + dwBytes < number.size(); ++i)
    if (number[i] != 0)
      return OV_ERROR_CRYPTO;
  return Copy(k.scope.pFormats, number.data() + number.size() - dwBytes, dwBytes, pOut);
}

// Code 3: r and s of the order's length each, or their DER encoding.
DWORD ECDSAValue(const CtxSigningKey& k, const PaddedHash& hash, bool bEncode, Blob* pOut) {
  SPKIFormats* pFormats = k.scope.pFormats;
  BYTE signature[INTL_ECDSA_SIGNATURE_SIZE] = {};
  ECDSACurveSize curve;
  if (DWORD r = ECDSASignHashRecord(pFormats, k.scope.pCSPI, k.KeyFor(kCtxAlgorithmECDSA), hash.dwBits / 8,
                                    hash.bytes, signature, &curve))
    return r;
  BYTE rs[INTL_ECDSA_SIGNATURE_SIZE];
  if (!ECDSARecordToRS(curve, signature, rs))
    return OV_ERROR_DATA_FORMAT;
  if (!bEncode)
    return Copy(pFormats, rs, 2 * curve.cbOrder, pOut);
  // The ECDSA-Sig-Value peers read, as the two-party signature's encoded form.
  std::vector<BYTE> der;
  spkikeys::EncodeIntegerPair(rs, curve.cbOrder, rs + curve.cbOrder, curve.cbOrder, der);
  return der.empty() ? OV_ERROR_DATA_FORMAT : Copy(pFormats, der.data(), DWORD(der.size()), pOut);
}

DWORD ValueOf(const CtxSigningKey& k, ULONGLONG qwCode, const BYTE* pHash, DWORD dwHashLength, bool bEncodeECDSA,
              Blob* pOut) {
  switch (qwCode) {
    case kCtxAlgorithmDSTU4145:
    case kCtxAlgorithmDSTU4145DSTU7564:
      return NationalValue(k, qwCode, pHash, dwHashLength, pOut);
    case kCtxAlgorithmRSA:
      return RSAValue(k, PaddedHash(pHash, dwHashLength), pOut);
    case kCtxAlgorithmECDSA:
      return ECDSAValue(k, PaddedHash(pHash, dwHashLength), bEncodeECDSA, pOut);
    default:
      return OV_ERROR_BAD_PARAMETER;
  }
}

}  // namespace

DWORD OVContext::GetSignValue(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash, ULONGLONG qwHashLength,
                              BYTE** ppValue, ULONGLONG* pqwLength, DWORD dwEncodeECDSA) {
  const char* pszMessage = SignValueMessage();
  if (pHash == nullptr || ppValue == nullptr || pqwLength == nullptr)
    return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
  return WithOwnedSigningKey(*this, hKeyContext, pszMessage, true, [&](const CtxSigningKey& k) -> DWORD {
    if (DWORD r = RefuseOpenedKey(k.bOpened, qwAlgorithm, pszMessage))
      return r;
    if (!CtxHashLengthAccepted(qwAlgorithm, qwHashLength))
      return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
    Blob value = {0, nullptr};
    if (DWORD r = ValueOf(k, qwAlgorithm, pHash, DWORD(qwHashLength), dwEncodeECDSA != 0, &value))
      return CtxFail(pszMessage, r);
    *ppValue = value.data;
    *pqwLength = value.length;
    return 0;
  });
}
