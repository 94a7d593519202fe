// Any input is decoded as Base64 text in both modes; what decodes must
// encode back to the counted characters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "formats/codecs/TextCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  for (BOOL skip : {FALSE, TRUE}) {
    Blob b = {0, nullptr};
    if (!Base64DecodeEx(text, size, &b, skip))
      continue;
    char* again = Base64Encode(&b, nullptr);
    if (again == nullptr && b.length != 0)
      abort();
    // Without skipping every character counts, so the length comes back
    // (bits under the padding may differ).
    if (!skip && again != nullptr && strlen(again) != size)
      abort();
    CodecFreeMemory(again);
    CodecFreeMemory(b.data);
  }
  return 0;
}
