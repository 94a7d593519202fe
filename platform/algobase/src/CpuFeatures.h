#pragma once
// Which vector forms of the algorithms this processor can run. The portable
// forms stay the reference: OV_ALGO_PORTABLE=1 in the environment (for the
// life of the process), or ForcePortable(true), makes every algorithm take them.

#include <atomic>

namespace ovalgo {

namespace cpu {
constexpr unsigned kAvx512Gfni = 1, kVpclmul512 = 2;
// The forms usable now: the processor's, none while the portable forms are
// forced. The field products ask for every multiply, so this is one load.
extern std::atomic<unsigned> g_usable;
}  // namespace cpu

// AVX-512 F/BW/VL/VBMI with GFNI: the byte-sliced ciphers and hashes.
inline bool HasAvx512Gfni() { return (cpu::g_usable.load(std::memory_order_relaxed) & cpu::kAvx512Gfni) != 0; }
// AVX-512 F/BW/VL with VPCLMULQDQ: the many-block GMAC/GCM hash.
inline bool HasVpclmul512() { return (cpu::g_usable.load(std::memory_order_relaxed) & cpu::kVpclmul512) != 0; }
// Forces the portable forms (tests, benchmarks); returns the previous setting.
bool ForcePortable(bool portable);
bool PortableForced();

// Holds ForcePortable(portable) for its lifetime.
class PortableScope {
 public:
  explicit PortableScope(bool portable) : m_was(ForcePortable(portable)) {}
  ~PortableScope() { ForcePortable(m_was); }
  PortableScope(const PortableScope&) = delete;
  PortableScope& operator=(const PortableScope&) = delete;

 private:
  bool m_was;
};

}  // namespace ovalgo
