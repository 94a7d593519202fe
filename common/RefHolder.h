#ifndef OV_COMMON_REFHOLDER_H
#define OV_COMMON_REFHOLDER_H

// The one holder of a reference to a reference-counted object (anything with
// Release): the formats library's objects, the facades' interfaces.

#include <utility>

namespace ov {

// RefHolder owns one reference and releases it exactly once: on Reset, on
// being given another, or at its end. Detach hands the reference back.
template <class T>
class RefHolder {
 public:
  RefHolder() = default;
  // Takes over the reference `p` carries.
  explicit RefHolder(T* p) : m_p(p) {}
  RefHolder(RefHolder&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  RefHolder& operator=(RefHolder&& o) noexcept {
    if (this != &o) {
      Reset();
      m_p = std::exchange(o.m_p, nullptr);
    }
    return *this;
  }
  RefHolder(const RefHolder&) = delete;
  RefHolder& operator=(const RefHolder&) = delete;
  ~RefHolder() { Reset(); }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  // out releases what is held and gives the slot an interface call fills.
  T** out() {
    Reset();
    return &m_p;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  T* Detach() { return std::exchange(m_p, nullptr); }
  void Reset() {
    if (T* p = std::exchange(m_p, nullptr))
      p->Release();
  }

 private:
  T* m_p = nullptr;
};

}  // namespace ov

#endif
