/*
 * Signs a ready hash by reading the private value and the domain record from the key object,
 * recasting the value from big-endian bytes into the provider's words, and passing both to a
 * binding made on that same key object.
 */
#include "formats/keys/ECDSASignatureRecords.h"

#include <cstring>

#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSPI.h"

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
  // The order counts: the domain must be filled before the curve is sized, and dwWords then bounds
  // the value's conversion. *pCurve is therefore already set when the conversion or the signing
  // fails.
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
