#pragma once
// The vtable slot of a virtual member function, for the tests that check an
// interface's fixed operation order against its declaration.

#include <cstdint>
#include <cstring>

namespace ovtest {

// The slot of `member` in its class's vtable, or -1 when it is not virtual
// (Itanium C++ ABI: a pointer to a virtual member holds 1 + the slot's byte
// offset).
template <class M>
long VirtualSlot(M member) {
  static_assert(sizeof(M) == 2 * sizeof(uintptr_t), "Itanium member pointer");
  uintptr_t raw[2];
  memcpy(raw, &member, sizeof(raw));
  if ((raw[0] & 1) == 0) return -1;
  return static_cast<long>((raw[0] - 1) / sizeof(void*));
}

}  // namespace ovtest
