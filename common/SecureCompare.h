#ifndef OV_COMMON_SECURECOMPARE_H
#define OV_COMMON_SECURECOMPARE_H

// SecureEqual compares MACs, tags and hashes in time that does not depend on
// where they differ.

#include <cstddef>
#include <cstdint>

namespace ov {

inline bool SecureEqual(const void* a, const void* b, size_t n) noexcept {
  const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
  const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= x[i] ^ y[i];
  return d == 0;
}

}  // namespace ov

#endif
