#ifndef OV_COMMON_SECUREWIPE_H
#define OV_COMMON_SECUREWIPE_H

// The one wipe of the suite: keys, passwords and derived values are cleared
// with it before their memory is reused or freed.

#include <cstddef>
#include <cstdint>

namespace ov {

// SecureWipe sets `n` bytes at `p` to zero in a way the optimiser may not
// drop, even when the memory is freed right after. A null `p` is ignored.
inline void SecureWipe(void* p, size_t n) noexcept {
  if (p == nullptr || n == 0)
    return;
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--)
    *v++ = 0;
  // The stores above are kept; this also tells the compiler the memory is read.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace ov

#endif
