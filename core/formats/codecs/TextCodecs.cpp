/*
 * Turns bytes into Base64 or Base45 text and back, on memory from the PKI formats adapter when
 * there is one and from the C heap otherwise. The encoders fill the caller's buffer or allocate
 * one. Both decoders go over the text twice: the first pass checks it and settles the output size,
 * the second, after the allocation, produces the bytes. The caller's blob is assigned last, so a
 * failed decoding leaves it as it was.
 */
#include "formats/codecs/TextCodecs.h"

#include <cstdlib>
#include <cstring>

#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase45[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

int Base45Value(unsigned char c) {
  // The search covers exactly the 45 characters, leaving out the string's terminator; the position
  // found is the digit's value.
  const char* p = c ? static_cast<const char*>(memchr(kBase45, c, 45)) : nullptr;
  return p ? static_cast<int>(p - kBase45) : -1;
}

bool ValidBlob(const Blob* p) { return p != nullptr && p->length != 0 && p->data != nullptr; }

}  // namespace

void* CodecAllocMemory(size_t cb) {
  void* p = nullptr;
  // Through the interface: the codecs need nothing of the adapter's class.
  ISPKIFormats* pFormats = ThePKIFormats();
  // A size of 0 is raised to 1, so a null result can only mean that the allocation failed.
  if (pFormats != nullptr)
    p = pFormats->AllocMemory(cb ? cb : 1);
  else
    p = malloc(cb ? cb : 1);
  if (p != nullptr)
    memset(p, 0, cb ? cb : 1);
  return p;
}

void CodecFreeMemory(void* p) {
  if (p == nullptr)
    return;
  // Chosen by whether the adapter exists now, not by where the block came from, so a block must be
  // freed in the same state it was allocated in.
  if (ThePKIFormats() != nullptr)
    FormatsFreeMemory(p);
  else
    free(p);
}

BOOL CodecAllocBlob(Blob* pBlob, DWORD cb) {
  void* p = CodecAllocMemory(cb);
  if (p == nullptr)
    return FALSE;
  pBlob->data = static_cast<BYTE*>(p);
  pBlob->length = cb;
  return TRUE;
}

ULONGLONG Base64EncodedSize(const Blob* pBlob) {
  if (!ValidBlob(pBlob))
    return 0;
  // Computed in 64 bits because the text of a blob over 3 GiB outgrows 32. For 4 bytes: 4 * 2 + 1
  // = 9.
  return 4 * ((ULONGLONG(pBlob->length) + 2) / 3) + 1;
}

char* Base64Encode(const Blob* pBlob, char* pszText) {
  if (!ValidBlob(pBlob))
    return nullptr;
  char* q = pszText;
  if (q == nullptr) {
    q = static_cast<char*>(CodecAllocMemory(Base64EncodedSize(pBlob) + 1));
    if (q == nullptr)
      return nullptr;
  }
  const BYTE* d = pBlob->data;
  DWORD n = pBlob->length, i = 0;
  char* o = q;
  for (; i + 3 <= n; i += 3) {
    DWORD v = (DWORD(d[i]) << 16) | (DWORD(d[i + 1]) << 8) | d[i + 2];
    *o++ = kBase64[v >> 18];
    *o++ = kBase64[(v >> 12) & 63];
    *o++ = kBase64[(v >> 6) & 63];
    *o++ = kBase64[v & 63];
  }
  // One or two bytes are left; their missing bits are zero and '=' fills the group. The byte 0x4D
  // gives 19, 16 and two pads: "TQ==".
  if (i < n) {
    DWORD v = DWORD(d[i]) << 16;
    if (i + 1 < n)
      v |= DWORD(d[i + 1]) << 8;
    *o++ = kBase64[v >> 18];
    *o++ = kBase64[(v >> 12) & 63];
    *o++ = i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  *o = 0;
  return q;
}

BOOL Base64DecodeEx(const char* pszText, size_t cch, Blob* pBlob, BOOL bSkipInvalid) {
  if (pszText == nullptr || pBlob == nullptr)
    return FALSE;
  const auto* t = reinterpret_cast<const unsigned char*>(pszText);
  ULONGLONG count = 0, pads = 0;
  for (size_t i = 0; i < cch; i++) {
    if (t[i] == '=') {
      pads++;
      count++;
    } else if (Base64Value(t[i]) >= 0) {
      // Padding may only end the text, so an alphabet character after '=' is refused even when
      // invalid ones are skipped.
      if (pads)
        return FALSE;
      count++;
    } else if (!bSkipInvalid) {
      return FALSE;
    }
  }
  // Pads count toward the groups of four, then come off the size: "TWE=" has count 4 and pads 1,
  // so 2 bytes.
  if (count == 0 || count % 4 != 0 || pads > 2 || count / 4 * 3 - pads > 0xFFFFFFFFULL)
    return FALSE;
  DWORD cbOut = static_cast<DWORD>(count / 4 * 3 - pads);
  Blob out = {0, nullptr};
  if (!CodecAllocBlob(&out, cbOut))
    return FALSE;
  DWORD n = 0, acc = 0;
  int k = 0;
  for (size_t i = 0; i < cch; i++) {
    int v = t[i] == '=' ? 0 : Base64Value(t[i]);
    if (v < 0)
      continue;
    acc = (acc << 6) | static_cast<DWORD>(v);
    if (++k == 4) {
      BYTE b[3] = {BYTE(acc >> 16), BYTE(acc >> 8), BYTE(acc)};
      // A pad's zero bits still form a byte, which the bound cuts off: "TWE=" gives 0x4D, 0x61 and
      // 0x00, and the last is dropped.
      for (int j = 0; j < 3 && n < cbOut; j++)
        out.data[n++] = b[j];
      acc = 0;
      k = 0;
    }
  }
  *pBlob = out;
  return TRUE;
}

BOOL Base64Decode(const char* pszText, Blob* pBlob) {
  if (pszText == nullptr)
    return FALSE;
  return Base64DecodeEx(pszText, strlen(pszText), pBlob, TRUE);
}

char* Base45Encode(const Blob* pBlob, char* pszText) {
  if (!ValidBlob(pBlob))
    return nullptr;
  DWORD n = pBlob->length;
  char* q = pszText;
  if (q == nullptr) {
    q = static_cast<char*>(CodecAllocMemory(3 * (size_t(n) / 2) + 2 * (n % 2) + 1));
    if (q == nullptr)
      return nullptr;
  }
  const BYTE* d = pBlob->data;
  char* o = q;
  DWORD i = 0;
  for (; i + 2 <= n; i += 2) {
    // Digits go out least significant first: "AB" is 16706 = 11 + 11 * 45 + 8 * 2025, written
    // "BB8".
    DWORD v = DWORD(d[i]) * 256 + d[i + 1];
    *o++ = kBase45[v % 45];
    *o++ = kBase45[(v / 45) % 45];
    *o++ = kBase45[v / 2025];
  }
  // A last single byte needs just two digits: 255 is 30 + 5 * 45, written "U5".
  if (i < n) {
    *o++ = kBase45[d[i] % 45];
    *o++ = kBase45[d[i] / 45];
  }
  *o = 0;
  return q;
}

BOOL Base45Decode(const char* pszText, Blob* pBlob) {
  if (pszText == nullptr || pBlob == nullptr)
    return FALSE;
  size_t cch = strlen(pszText);
  // Refusing a remainder of 1 also keeps t[i + 1] inside the text in both loops below.
  if (cch == 0 || cch % 3 == 1 || cch / 3 * 2 + 1 > 0xFFFFFFFFULL)
    return FALSE;
  const auto* t = reinterpret_cast<const unsigned char*>(pszText);
  // Validate every group first: a text is refused before anything is made.
  for (size_t i = 0; i < cch; i += 3) {
    int c0 = Base45Value(t[i]), c1 = Base45Value(t[i + 1]);
    if (c0 < 0 || c1 < 0)
      return FALSE;
    DWORD v = DWORD(c0) + DWORD(c1) * 45;
    if (i + 2 < cch) {
      int c2 = Base45Value(t[i + 2]);
      if (c2 < 0)
        return FALSE;
      v += DWORD(c2) * 2025;
      // Three digits can reach 91124, more than two bytes hold: "FGW" is 65535 and passes, "GGW"
      // is 65536 and fails.
      if (v > 0xFFFF)
        return FALSE;
    } else if (v > 0xFF) {
      return FALSE;
    }
  }
  DWORD cbOut = static_cast<DWORD>(cch / 3 * 2 + (cch % 3 == 2 ? 1 : 0));
  Blob out = {0, nullptr};
  if (!CodecAllocBlob(&out, cbOut))
    return FALSE;
  DWORD n = 0;
  for (size_t i = 0; i < cch; i += 3) {
    DWORD v = DWORD(Base45Value(t[i])) + DWORD(Base45Value(t[i + 1])) * 45;
    if (i + 2 < cch) {
      v += DWORD(Base45Value(t[i + 2])) * 2025;
      // The high byte goes first, the reverse of the digit order; a final pair of characters gives
      // only the low byte.
      out.data[n++] = BYTE(v >> 8);
    }
    out.data[n++] = BYTE(v);
  }
  *pBlob = out;
  return TRUE;
}
