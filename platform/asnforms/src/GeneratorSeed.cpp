/*
 * Packs an S-box, a number and key material into one 104-byte secret buffer and splits them out
 * again, so SetValues must succeed before GetValues has anything to return.
 */
#include "GeneratorSeed.h"

#include <cstring>

#include "SecureWipe.h"

namespace asn {

namespace {
constexpr size_t kSBox = 64, kSeed = 8, kMaterial = 32;
}  // namespace

DWORD GeneratorSeed::GetValues(BYTE sbox[64], ULONGLONG* seed, BYTE material[32]) {
  if (!sbox || !seed || !material) return PKI_E_INVALID_ARG;
  if (m_values.Empty()) return PKI_E_EMPTY;
  const uint8_t* p = m_values.Data();
  memcpy(sbox, p, kSBox);
  ULONGLONG v = 0;
  // The lowest byte comes first on a machine of either byte order: 01 02 and six zeros give
  // 0x0201.
  for (size_t i = 0; i < kSeed; ++i) v |= (ULONGLONG)p[kSBox + i] << (8 * i);
  *seed = v;
  memcpy(material, p + kSBox + kSeed, kMaterial);
  return PKI_OK;
}

DWORD GeneratorSeed::SetValues(const BYTE sbox[64], ULONGLONG seed, const BYTE material[32]) {
  if (!sbox || !material) return PKI_E_INVALID_ARG;
  return Guarded([&]() -> DWORD {
    uint8_t values[kSBox + kSeed + kMaterial];
    memcpy(values, sbox, kSBox);
    for (size_t i = 0; i < kSeed; ++i) values[kSBox + i] = (uint8_t)(seed >> (8 * i));
    memcpy(values + kSBox + kSeed, material, kMaterial);
    m_values.Assign(values, sizeof values);
    // The stack copy holds the same secrets as m_values.
    ov::SecureWipe(values, sizeof values);
    return (DWORD)PKI_OK;
  });
}

}  // namespace asn
