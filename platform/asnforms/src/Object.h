#pragma once
// Base of the library's objects: an atomic reference count, interface
// queries along the interface chain, and the guard that keeps exceptions
// inside the library.

#include <atomic>
#include <new>

#include "asnforms/PKIFormats.h"

namespace asn {

// Runs `f`, turning any exception into a result code.
template <class F>
DWORD Guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return PKI_E_NO_MEMORY;
  } catch (...) {
    return PKI_E_FAIL;
  }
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

// A reference owned by the holder; releases on destruction.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : m_p(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (m_p) m_p->Release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T** out() {
    Reset();
    return &m_p;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// Allocator of the blobs the library hands out.
DWORD AllocLibraryBlob(PKIBlob* blob, ULONGLONG size);
void FreeLibraryBlob(PKIBlob* blob);
DWORD BlobFromBytes(const uint8_t* p, size_t n, PKIBlob* out);

}  // namespace asn
