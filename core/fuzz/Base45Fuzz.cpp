// Any input is decoded as Base45 text (up to its first NUL); what decodes
// must encode back to exactly that text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/codecs/TextCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Blob b = {0, nullptr};
  if (!Base45Decode(text.c_str(), &b))
    return 0;
  char* again = Base45Encode(&b, nullptr);
  if (again == nullptr || strcmp(again, text.c_str()) != 0)
    abort();
  CodecFreeMemory(again);
  CodecFreeMemory(b.data);
  return 0;
}
