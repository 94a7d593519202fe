// Any input is read as a COSE_Sign1 message and, what parses, written again
// (what is written parses and is written the same) with its signed
// structure, key identifier and payload text read. Any input is also decoded as one CBOR
// item, and what decodes and encodes again must decode to an equal value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "JSON.h"
#include "documents/CBOR.h"
#include "documents/COSESign.h"

namespace {

void Message(const uint8_t* data, size_t size) {
  COSESign* p = nullptr;
  if (!COSESign::Parse(data, size, &p))
    return;
  IJSONMemoryBuffer* out = nullptr;
  COSESign* q = nullptr;
  IJSONMemoryBuffer* again = nullptr;
  if (!p->Encode(&out) || !COSESign::Parse(out->GetData(), (size_t)out->GetSize(), &q) || !q->Encode(&again) ||
      again->GetSize() != out->GetSize() || memcmp(again->GetData(), out->GetData(), (size_t)out->GetSize()) != 0)
    abort();
  again->Release();
  delete q;
  out->Release();
  if (!p->GetToBeSigned(&out))
    abort();
  out->Release();
  BYTE* id = nullptr;
  size_t cb = 0;
  if (!p->GetKeyID(&id, &cb))
    abort();
  JSONFreeMemory(id);
  if (p->GetPayloadText(&out))
    out->Release();
  delete p;
}

void Item(const uint8_t* data, size_t size) {
  IJSONValue* v = nullptr;
  size_t cb = 0;
  if (!CBORDecodeValue(data, size, &v, &cb))
    return;
  if (cb == 0 || cb > size)
    abort();
  IJSONMemoryBuffer* out = nullptr;
  if (CBOREncode(v, &out)) {
    IJSONValue* w = nullptr;
    size_t cbAgain = 0;
    if (!CBORDecodeValue(out->GetData(), (size_t)out->GetSize(), &w, &cbAgain) || cbAgain != out->GetSize() ||
        !w->Equals(v))
      abort();
    w->Release();
    out->Release();
  }
  v->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Message(data, size);
  Item(data, size);
  return 0;
}
