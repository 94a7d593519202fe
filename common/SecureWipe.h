#ifndef OV_COMMON_SECUREWIPE_H
#define OV_COMMON_SECUREWIPE_H

// The one wipe of the suite: keys, passwords and derived values are cleared
// with it before their memory is reused or freed.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ov {

// SecureWipe sets `n` bytes at `p` to zero in a way the optimiser may not
// drop, even when the memory is freed right after. A null `p` is ignored.
inline void SecureWipe(void* p, size_t n) noexcept {
  if (p == nullptr || n == 0)
    return;
  // A plain memset runs at full width; the barrier after it tells the
  // compiler the zeroed memory is read, so the stores cannot be dropped.
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace ov

#endif
