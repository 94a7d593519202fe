/*
 * Splits a DER RSA public key into modulus and exponent, reading the two INTEGERs in turn through
 * one moving cursor and writing each right-aligned into a zero-filled 600-byte buffer.
 */
#include "certificates/RecordTexts.h"

namespace recordtexts {

namespace {

// A DER INTEGER at *pp (within end): its value without leading zero bytes.
bool ReadInteger(const BYTE*& p, const BYTE* end, const BYTE** ppValue, size_t* pcbValue) {
  if (end - p < 2 || p[0] != 0x02)
    return false;
  size_t length = p[1];
  size_t header = 2;
  // Long form: the low seven bits count the length bytes that follow, one or two here, so 82 01 01
  // gives 257.
  if (length & 0x80) {
    const size_t n = length & 0x7F;
    if (n == 0 || n > 2 || size_t(end - p) < 2 + n)
      return false;
    length = 0;
    for (size_t i = 0; i < n; i++)
      length = (length << 8) | p[2 + i];
    header += n;
  }
  if (length == 0 || size_t(end - p) - header < length)
    return false;
  const BYTE* value = p + header;
  p += header + length;
  while (length > 1 && value[0] == 0) {
    value++;
    length--;
  }
  *ppValue = value;
  *pcbValue = length;
  return true;
}

}  // namespace

bool SplitRSAPublicKey(const BYTE* der, size_t length, BYTE modulus[600], BYTE exponent[600], DWORD* pdwBits) {
  if (length < 2 || der[0] != 0x30)
    return false;
  const BYTE* end = der + length;
  const BYTE* p = der + 2;
  if (der[1] & 0x80)
    p += der[1] & 0x7F;
  const BYTE *n = nullptr, *e = nullptr;
  size_t nl = 0, el = 0;
  if (p > end || !ReadInteger(p, end, &n, &nl) || !ReadInteger(p, end, &e, &el) || nl > 600 || el > 600)
    return false;
  memset(modulus, 0, 600);
  memset(exponent, 0, 600);
  memcpy(modulus + 600 - nl, n, nl);
  memcpy(exponent + 600 - el, e, el);
  // Whole bytes first, then one bit less for each leading zero bit of the top byte: 256 bytes that
  // start with 0x40 give 2047.
  DWORD bits = DWORD(nl * 8);
  for (BYTE top = n[0]; bits > 0 && top != 0 && !(top & 0x80); top <<= 1)
    bits--;
  *pdwBits = bits;
  return true;
}

}  // namespace recordtexts
