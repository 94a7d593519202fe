#pragma once
// Base of the library's objects: an atomic reference count, interface
// queries along the interface chain, and the guard that keeps exceptions
// inside the library.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>

#include "Guard.h"
#include "RefHolder.h"
#include "asnforms/PKIFormats.h"

namespace asn {

// Runs `f`, turning any exception into a result code.
template <class F>
DWORD Guarded(F&& f) noexcept {
  return ov::Guard<DWORD>(PKI_E_FAIL, PKI_E_NO_MEMORY, f);
}

template <class I>
bool ImplementsInterface(DWORD iid) {
  if constexpr (std::is_same<I, PKIRoot>::value) {
    return false;
  } else {
    return (I::kIID != 0 && I::kIID == iid) || ImplementsInterface<typename I::BaseInterface>(iid);
  }
}

template <class Iface>
class RefCounted : public Iface {
 public:
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG r = --m_refs;
    if (r == 0) delete this;
    return r;
  }
  DWORD QueryInterface(DWORD iid, void** out) override {
    if (!out) return PKI_E_INVALID_ARG;
    *out = nullptr;
    if (iid != PKI_IID_UNKNOWN && !ImplementsInterface<Iface>(iid)) return PKI_E_NO_INTERFACE;
    AddRef();
    *out = static_cast<Iface*>(this);
    return PKI_OK;
  }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> m_refs{1};
};

// A reference owned by the holder; released once, at the latest on destruction.
template <class T>
using Ref = ov::RefHolder<T>;

// Allocator of the blobs the library hands out.
DWORD AllocLibraryBlob(PKIBlob* blob, ULONGLONG size);
void FreeLibraryBlob(PKIBlob* blob);
DWORD BlobFromBytes(const uint8_t* p, size_t n, PKIBlob* out);
// One stretch of an encoding for BlobFromSpans.
struct ByteSpan {
  const uint8_t* p;
  size_t n;
};
// BlobFromSpans hands out the spans one after another in one blob, so an
// encoding made of headers around a large content copies the content once.
DWORD BlobFromSpans(std::initializer_list<ByteSpan> spans, PKIBlob* out);

}  // namespace asn
