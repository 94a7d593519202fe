#pragma once
// An object of one interface chain that also hands out a second interface
// of its own (one reference count for both).

#include "Object.h"

namespace asn {

template <class Main, class Second>
class RefCountedWithSecond : public RefCounted<Main>, public Second {
 public:
  ULONG AddRef() override { return RefCounted<Main>::AddRef(); }
  ULONG Release() override { return RefCounted<Main>::Release(); }
  DWORD QueryInterface(DWORD iid, void** out) override {
    if (iid != Second::kIID) return RefCounted<Main>::QueryInterface(iid, out);
    if (!out) return PKI_E_INVALID_ARG;
    AddRef();
    *out = static_cast<Second*>(this);
    return PKI_OK;
  }
};

}  // namespace asn
