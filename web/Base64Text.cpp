/*
 * Converts between bytes and padded Base64 text. EncodeBase64Text checks and allocates, then
 * leaves the characters to EncodeBase64Into, which trusts its caller for the buffer's size;
 * decoding and checking share one lookup table and PadCount. The decoder reads a foreign character
 * as 0, so a caller that needs a strict reading must ask IsValidBase64Text too. Both allocating
 * functions set their out parameters only on success.
 */
#include "Base64Text.h"

#include <cstring>
#include <new>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Values of the alphabet's characters; -1 for every other byte.
struct DecodeTable {
  // Explicitly signed: where plain char is unsigned, -1 would read as 255 and pass for a value.
  signed char value[256];
  DecodeTable() {
    memset(value, -1, sizeof value);
    for (int i = 0; i < 64; i++)
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};

const DecodeTable& Table() {
  static const DecodeTable s_table;
  return s_table;
}

// The decoder takes a character outside the alphabet as 0.
inline uint32_t Sextet(const DecodeTable& t, char c) {
  // The cast keeps a byte above 127 from becoming a negative index where char is signed.
  const signed char v = t.value[static_cast<unsigned char>(c)];
  return v < 0 ? 0 : static_cast<uint32_t>(v);
}

// The number of "=" that end the text, or -1 when an "=" is followed by
// anything else or there are more than two.
int PadCount(const char* pszText, size_t n) {
  const char* first = static_cast<const char*>(memchr(pszText, '=', n));
  if (first == nullptr)
    return 0;
  // Counts from the first "=" to the end, whatever stands there: "YQ=A" gives 2 and is refused by
  // the loop below for its "A".
  const size_t pad = n - static_cast<size_t>(first - pszText);
  if (pad > 2)
    return -1;
  for (const char* p = first; p < pszText + n; p++)
    if (*p != '=')
      return -1;
  return static_cast<int>(pad);
}

}  // namespace

void EncodeBase64Into(const BYTE* pbData, size_t cbData, char* pszOut) {
  char* o = pszOut;
  size_t i = 0;
  for (; i + 3 <= cbData; i += 3) {
    // Three bytes make 24 bits, cut into four sextets: "abc" is 0x616263, giving 24, 22, 9, 35, or
    // "YWJj".
    const uint32_t v = (uint32_t(pbData[i]) << 16) | (uint32_t(pbData[i + 1]) << 8) | pbData[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  if (cbData - i == 1) {
    o[0] = kAlphabet[pbData[i] >> 2];
    o[1] = kAlphabet[(pbData[i] & 3) << 4];
    o[2] = o[3] = '=';
  } else if (cbData - i == 2) {
    o[0] = kAlphabet[pbData[i] >> 2];
    o[1] = kAlphabet[((pbData[i] & 3) << 4) | (pbData[i + 1] >> 4)];
    o[2] = kAlphabet[(pbData[i + 1] & 15) << 2];
    o[3] = '=';
  }
}

BOOL EncodeBase64Text(const BYTE* pbData, DWORD cbData, char** ppszText) {
  if (cbData == 0 || pbData == nullptr || ppszText == nullptr)
    return FALSE;
  // The division rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters. The extra byte
  // is for the NUL, which EncodeBase64Into does not write.
  const size_t cch = (cbData + 2) / 3 * 4;
  char* out = new (std::nothrow) char[cch + 1];
  if (out == nullptr)
    return FALSE;
  EncodeBase64Into(pbData, cbData, out);
  out[cch] = 0;
  *ppszText = out;
  return TRUE;
}

BOOL DecodeBase64Text(const char* pszText, BYTE** ppbData, DWORD* pcbData) {
  if (pszText == nullptr || ppbData == nullptr || pcbData == nullptr)
    return FALSE;
  const size_t n = strlen(pszText);
  if (n == 0 || n % 4 != 0)
    return FALSE;
  const int pad = PadCount(pszText, n);
  if (pad < 0)
    return FALSE;
  const size_t cb = n / 4 * 3 - static_cast<size_t>(pad);
  BYTE* out = new (std::nothrow) BYTE[cb];
  if (out == nullptr)
    return FALSE;
  const DecodeTable& t = Table();
  // Leaves the padded group out of the loop: "YWJjZA==" has a body of 6, so the loop stops at i =
  // 4 with "ZA" left over.
  const size_t cchBody = n - static_cast<size_t>(pad);
  BYTE* o = out;
  size_t i = 0;
  for (; i + 4 <= cchBody; i += 4) {
    const uint32_t v = (Sextet(t, pszText[i]) << 18) | (Sextet(t, pszText[i + 1]) << 12) |
                       (Sextet(t, pszText[i + 2]) << 6) | Sextet(t, pszText[i + 3]);
    o[0] = static_cast<BYTE>(v >> 16);
    o[1] = static_cast<BYTE>(v >> 8);
    o[2] = static_cast<BYTE>(v);
    o += 3;
  }
  // The last group's low bits beyond its bytes are dropped.
  if (pad == 2) {
    *o = static_cast<BYTE>((Sextet(t, pszText[i]) << 2) | (Sextet(t, pszText[i + 1]) >> 4));
  } else if (pad == 1) {
    // Three sextets hold 18 bits, the upper 16 being the two bytes: "YWI=" gives 99720, then 97
    // and 98.
    const uint32_t v = (Sextet(t, pszText[i]) << 12) | (Sextet(t, pszText[i + 1]) << 6) | Sextet(t, pszText[i + 2]);
    o[0] = static_cast<BYTE>(v >> 10);
    o[1] = static_cast<BYTE>(v >> 2);
  }
  *ppbData = out;
  *pcbData = cb;
  return TRUE;
}

BOOL IsValidBase64Text(const char* pszText) {
  if (pszText == nullptr)
    return FALSE;
  const size_t n = strlen(pszText);
  if (n == 0 || n % 4 != 0)
    return FALSE;
  const DecodeTable& t = Table();
  size_t i = 0;
  while (i < n && t.value[static_cast<unsigned char>(pszText[i])] >= 0)
    i++;
  if (i == n)
    return TRUE;
  // The scan stopped at the first character outside the alphabet, so an "=" here is the first one
  // and PadCount judges all that follows.
  return pszText[i] == '=' && PadCount(pszText, n) > 0;
}
