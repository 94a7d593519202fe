#pragma once
// Which vector forms of the algorithms this processor can run. The portable
// forms stay the reference: OV_ALGO_PORTABLE=1 in the environment (for the
// life of the process), or ForcePortable(true), makes every algorithm take them.
// OV_ALGO_AVX2=1, or CapAtAvx2(true), leaves the AVX2 forms as the widest, so
// an AVX-512 machine also runs (and measures) what an AVX2-only one does.

#include <atomic>

namespace ovalgo {

namespace cpu {
constexpr unsigned kAvx512Gfni = 1, kVpclmul512 = 2, kAvx2 = 4, kVpclmul256 = 8;
// The forms usable now: the processor's, none while the portable forms are
// forced. The field products ask for every multiply, so this is one load.
extern std::atomic<unsigned> g_usable;
}  // namespace cpu

// AVX-512 F/BW/VL/VBMI with GFNI: the byte-sliced ciphers and hashes.
inline bool HasAvx512Gfni() { return (cpu::g_usable.load(std::memory_order_relaxed) & cpu::kAvx512Gfni) != 0; }
// AVX-512 F/BW/VL with VPCLMULQDQ: the many-block GMAC/GCM hash.
inline bool HasVpclmul512() { return (cpu::g_usable.load(std::memory_order_relaxed) & cpu::kVpclmul512) != 0; }
// AVX2: the 256-bit forms of the ciphers and hashes.
inline bool HasAvx2() { return (cpu::g_usable.load(std::memory_order_relaxed) & cpu::kAvx2) != 0; }
// AVX2 with VPCLMULQDQ: the M257 field product in 256-bit registers.
inline bool HasVpclmul256() { return (cpu::g_usable.load(std::memory_order_relaxed) & cpu::kVpclmul256) != 0; }
// Forces the portable forms (tests, benchmarks); returns the previous setting.
bool ForcePortable(bool portable);
bool PortableForced();
// Leaves out the AVX-512 forms (tests, benchmarks); returns the previous setting.
bool CapAtAvx2(bool cap);

// The widest forms in use now, for benchmark labels: "avx512", "avx2" or
// "portable"; `hasAvx2Form` false for an algorithm that keeps its portable
// form on AVX2-only machines.
const char* FormName(bool hasAvx2Form = true);

// The paths a test can run: each one the processor has, the portable first.
enum class AlgoPath { kPortable, kAvx2, kAvx512 };
bool PathAvailable(AlgoPath path);
const char* PathName(AlgoPath path);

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

// Holds one path (portable, capped at AVX2, or everything the processor has)
// for its lifetime.
class PathScope {
 public:
  explicit PathScope(AlgoPath path)
      : m_portable(ForcePortable(path == AlgoPath::kPortable)), m_cap(CapAtAvx2(path == AlgoPath::kAvx2)) {}
  ~PathScope() {
    CapAtAvx2(m_cap);
    ForcePortable(m_portable);
  }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  bool m_portable, m_cap;
};

}  // namespace ovalgo
