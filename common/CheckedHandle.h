#ifndef OV_COMMON_CHECKEDHANDLE_H
#define OV_COMMON_CHECKEDHANDLE_H

// CheckedHandle is the first thing in every state a library hands out as an
// opaque handle: a tag naming the state's kind, checked on every use and
// cleared when the state is freed, so that a freed handle or one of another
// kind is refused instead of being worked on.
//
// A state type derives from CheckedHandle and names its tag as kMagic:
//   struct HashState : CheckedHandle { static constexpr uint32_t kMagic = ...;
//                                      HashState() : CheckedHandle(kMagic) {} };
// The handle is always the CheckedHandle part of the state, whatever else the
// type derives from, so a handle of any kind can be asked for its tag.

#include <cstdint>
#include <utility>

class CheckedHandle {
 public:
  CheckedHandle(const CheckedHandle&) = delete;
  CheckedHandle& operator=(const CheckedHandle&) = delete;

  // Is reports whether this is a live state with tag `uMagic`.
  bool Is(uint32_t uMagic) const noexcept { return m_uMagic == uMagic && uMagic != 0; }
  // Retire clears the tag ahead of the destructor, for a state that must be
  // refused while its last call is still draining.
  void Retire() noexcept { m_uMagic = 0; }

 protected:
  explicit CheckedHandle(uint32_t uMagic) noexcept : m_uMagic(uMagic) {}
  ~CheckedHandle() { m_uMagic = 0; }

 private:
  volatile uint32_t m_uMagic;
};

// NewCheckedHandle creates a T and returns it as a handle; it throws what
// `new` throws, for the caller's guard to turn into a null handle.
template <class T, class... Args>
void* NewCheckedHandle(Args&&... args) {
  CheckedHandle* p = new T(std::forward<Args>(args)...);
  return p;
}

// CheckedHandleAs returns the T behind `h`, or null when `h` is null, freed
// or of another kind.
template <class T>
T* CheckedHandleAs(void* h) noexcept {
  auto* p = static_cast<CheckedHandle*>(h);
  if (p == nullptr || !p->Is(T::kMagic)) return nullptr;
  return static_cast<T*>(p);
}

// What releasing a null handle answers: most libraries take it as a no-op.
enum class NullHandle { kAccepted, kRefused };

// DeleteCheckedHandle frees the T behind `h` and returns true; false (and
// nothing freed) when `h` is not a live T. A null handle answers `null`.
template <class T>
bool DeleteCheckedHandle(void* h, NullHandle null = NullHandle::kAccepted) {
  if (h == nullptr) return null == NullHandle::kAccepted;
  T* p = CheckedHandleAs<T>(h);
  if (p == nullptr) return false;
  delete p;
  return true;
}

#endif
