#include "formats/codecs/Compression.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "formats/codecs/TextCodecs.h"

namespace {

// zlib's own bound for compress2's output.
ULONGLONG Bound(DWORD cb) { return ULONGLONG(cb) + (cb >> 12) + (cb >> 14) + (cb >> 25) + 13; }

// Hands out a copy of the bytes from the callers' allocator.
BOOL HandOut(const BYTE* p, DWORD cb, BYTE** ppOut) {
  auto* q = static_cast<BYTE*>(CodecAllocMemory(cb));
  if (q == nullptr)
    return FALSE;
  if (cb)
    memcpy(q, p, cb);
  *ppOut = q;
  return TRUE;
}

// zlib counts its input and output in 32 bits: a longer buffer is handed
// over in pieces of at most this much.
const ULONGLONG kZlibPiece = 0xFFFFFFFFull;

uInt Piece(ULONGLONG cbLeft) { return static_cast<uInt>(cbLeft < kZlibPiece ? cbLeft : kZlibPiece); }

}  // namespace

BOOL CompressData(DWORD dwLevel, const BYTE* pData, DWORD cbData, BYTE** ppOut, DWORD* pcbOut) {
  if (dwLevel > 9 || pcbOut == nullptr || (pData == nullptr && cbData != 0))
    return FALSE;
  ULONGLONG cbBound = Bound(cbData);
  if (cbBound > 0xFFFFFFFFULL)
    return FALSE;
  auto* pWork = static_cast<BYTE*>(CodecAllocMemory(cbBound));
  if (pWork == nullptr)
    return FALSE;
  uLongf cbOut = static_cast<uLongf>(cbBound);
  static const BYTE kNone = 0;
  if (compress2(pWork, &cbOut, pData ? pData : &kNone, cbData, static_cast<int>(dwLevel)) != Z_OK) {
    CodecFreeMemory(pWork);
    return FALSE;
  }
  BOOL ok = TRUE;
  if (ppOut != nullptr)
    ok = HandOut(pWork, static_cast<DWORD>(cbOut), ppOut);
  CodecFreeMemory(pWork);
  if (ok)
    *pcbOut = static_cast<DWORD>(cbOut);
  return ok;
}

BOOL UncompressData(const BYTE* pData, DWORD cbData, BYTE** ppOut, DWORD* pcbOut, DWORD cbLimit) {
  if (pcbOut == nullptr || pData == nullptr || cbData == 0)
    return FALSE;
  // First guess as before (bound + 5120); then the buffer doubles and
  // inflation goes on where it stopped, instead of starting over in
  // 5,120-byte steps, so time stays linear in the output.
  ULONGLONG cbCap = Bound(cbData) + 5120;
  if (cbCap > cbLimit)
    cbCap = ULONGLONG(cbLimit) + 1;
  auto* pBuf = static_cast<BYTE*>(malloc(cbCap));
  if (pBuf == nullptr)
    return FALSE;
  z_stream z;
  memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) {
    free(pBuf);
    return FALSE;
  }
  z.next_in = const_cast<BYTE*>(pData);
  ULONGLONG cbInLeft = cbData;
  ULONGLONG cbDone = 0;
  int r = Z_OK;
  for (;;) {
    if (z.avail_in == 0 && cbInLeft != 0) {
      z.avail_in = Piece(cbInLeft);
      cbInLeft -= z.avail_in;
    }
    z.next_out = pBuf + cbDone;
    z.avail_out = Piece(cbCap - cbDone);
    r = inflate(&z, Z_NO_FLUSH);
    cbDone = cbCap - z.avail_out;
    if (r == Z_STREAM_END || cbDone > cbLimit)
      break;
    if (r != Z_OK && r != Z_BUF_ERROR)
      break;
    if (z.avail_out != 0 && z.avail_in == 0 && cbInLeft != 0)
      continue;
    if (z.avail_out != 0) {
      // Input used up before the stream ended: truncated.
      r = Z_DATA_ERROR;
      break;
    }
    ULONGLONG cbNext = cbCap * 2;
    if (cbNext > ULONGLONG(cbLimit) + 1)
      cbNext = ULONGLONG(cbLimit) + 1;
    auto* p = static_cast<BYTE*>(realloc(pBuf, cbNext));
    if (p == nullptr) {
      r = Z_MEM_ERROR;
      break;
    }
    pBuf = p;
    cbCap = cbNext;
  }
  inflateEnd(&z);
  BOOL ok = r == Z_STREAM_END && cbDone <= cbLimit;
  if (ok && ppOut != nullptr)
    ok = HandOut(pBuf, static_cast<DWORD>(cbDone), ppOut);
  if (ok)
    *pcbOut = static_cast<DWORD>(cbDone);
  free(pBuf);
  return ok;
}
