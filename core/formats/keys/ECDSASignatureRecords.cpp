#include "formats/keys/ECDSASignatureRecords.h"

#include <cstring>

#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSPI.h"

namespace {

// The bit length of a big-endian number.
DWORD BitLength(const BYTE* p, size_t cb) {
  for (size_t i = 0; i < cb; ++i)
    if (p[i] != 0) {
      DWORD bits = static_cast<DWORD>((cb - i) * 8);
      for (BYTE b = p[i]; !(b & 0x80); b = static_cast<BYTE>(b << 1))
        --bits;
      return bits;
    }
  return 0;
}

}  // namespace

bool ECDSACurveUsable(const ECDSACurveSize& curve) {
  return curve.dwWords != 0 && curve.dwWords * 4 <= INTL_EC_FIELD_SIZE && curve.cbOrder != 0 &&
         curve.cbOrder <= curve.dwWords * 4;
}

bool ECDSACurveSizeOf(const BYTE* pParameters, ECDSACurveSize* pSize) {
  if (pParameters == nullptr || pSize == nullptr)
    return false;
  IntlECDSAParameters domain;
  memcpy(&domain, pParameters, sizeof domain);
  const uint32_t words = intl::WordCount(intl::ECFieldBits(domain));
  if (words == 0 || words * 4 > INTL_EC_FIELD_SIZE)
    return false;
  BYTE order[INTL_EC_FIELD_SIZE];
  intl::BigEndianFromWords(domain.bN, words, order);
  const DWORD bits = BitLength(order, words * 4);
  if (bits == 0)
    return false;
  *pSize = {words, (bits + 7) / 8};
  return true;
}

bool ECDSARecordToRS(const ECDSACurveSize& curve, const BYTE* pRecord, BYTE* pRS) {
  if (pRecord == nullptr || pRS == nullptr || !ECDSACurveUsable(curve))
    return false;
  const size_t cbNumber = curve.dwWords * 4, cbTop = cbNumber - curve.cbOrder;
  for (size_t part = 0; part < 2; ++part) {
    BYTE number[INTL_EC_FIELD_SIZE];
    intl::BigEndianFromWords(pRecord + part * INTL_EC_FIELD_SIZE, curve.dwWords, number);
    for (size_t i = 0; i < cbTop; ++i)
      if (number[i] != 0)
        return false;
    memcpy(pRS + part * curve.cbOrder, number + cbTop, curve.cbOrder);
  }
  return true;
}

DWORD ECDSASignHashRecord(SPKIFormats* pFormats, CSPI* pCSPI, IPKIPrivateKey* pKey, DWORD dwHashLength,
                          const BYTE* pHash, BYTE* pRecord, ECDSACurveSize* pCurve) {
  if (pFormats == nullptr || pCSPI == nullptr || pKey == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // The key's value and curve; a key without its value signs on its device.
  ov::SecureArray<PKI_ECDSA_PRIVATE_KEY_MAX> value;
  ov::SecureArray<INTL_EC_FIELD_SIZE> field;
  DWORD dwValue = static_cast<DWORD>(value.size());
  BOOL bPresent = FALSE;
  IntlECDSAParameters domain = {};
  if (!pFormats->GetPrivateKeyValue(pKey, value.data(), &dwValue, &bPresent, reinterpret_cast<BYTE*>(&domain)) ||
      !ECDSACurveSizeOf(reinterpret_cast<const BYTE*>(&domain), pCurve) ||
      (bPresent && !intl::WordsFromBigEndian(value.data(), dwValue, pCurve->dwWords, field.data())))
    return OV_ERROR_DATA_FORMAT;
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSPI(&binding, pCSPI, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 0);
  if (binding.ECDSASignHash(dwHashLength, pHash, reinterpret_cast<const BYTE*>(&domain),
                            bPresent ? field.data() : nullptr, pRecord) != CSP_OK)
    return OV_ERROR_CRYPTO;
  return 0;
}
