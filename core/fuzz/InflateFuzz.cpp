// Any input is inflated under a small output limit; what inflates must
// deflate and inflate back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/codecs/Compression.h"
#include "formats/codecs/TextCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu)
    return 0;
  BYTE* out = nullptr;
  DWORD n = 0;
  if (!UncompressData(data, static_cast<DWORD>(size), &out, &n, 1u << 20))
    return 0;
  BYTE* z = nullptr;
  DWORD nz = 0;
  if (!CompressData(6, out, n, &z, &nz))
    abort();
  BYTE* back = nullptr;
  DWORD nb = 0;
  if (!UncompressData(z, nz, &back, &nb, 1u << 20) || nb != n || (n && memcmp(back, out, n) != 0))
    abort();
  CodecFreeMemory(back);
  CodecFreeMemory(z);
  CodecFreeMemory(out);
  return 0;
}
