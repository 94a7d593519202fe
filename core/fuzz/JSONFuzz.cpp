// Any input is parsed as JSON; what parses is written, parsed again and must
// be equal and write the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IJSONValue* v = nullptr;
  if (!JSONParse(reinterpret_cast<const char*>(data), size, &v))
    return 0;
  IJSONMemoryBuffer* out = nullptr;
  if (JSONWrite(v, &out, FALSE)) {
    std::string text(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
    IJSONValue* w = nullptr;
    if (!JSONParse(text.data(), text.size(), &w))
      abort();
    IJSONMemoryBuffer* again = nullptr;
    if (!JSONWrite(w, &again, FALSE) || again->GetSize() != text.size() ||
        memcmp(again->GetData(), text.data(), text.size()) != 0)
      abort();
    again->Release();
    w->Release();
    out->Release();
  }
  v->Release();
  return 0;
}
