// Any input is parsed as JSON; what parses is written, and what is written
// must parse and write again (numbers may move in their last digits: the
// writer keeps 16 of them and the reader's arithmetic is stepwise).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    if (!JSONWrite(w, &again, FALSE))
      abort();
    again->Release();
    w->Release();
    out->Release();
  }
  v->Release();
  return 0;
}
