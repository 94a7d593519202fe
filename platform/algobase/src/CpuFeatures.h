#pragma once
// Which vector forms of the algorithms this processor can run. The portable
// forms stay the reference: OV_ALGO_PORTABLE=1 in the environment (for the
// life of the process), or ForcePortable(true), makes every algorithm take them.

namespace ovalgo {

// AVX-512 F/BW/VL/VBMI with GFNI: the byte-sliced ciphers and hashes.
bool HasAvx512Gfni();
// AVX-512 F/BW/VL with VPCLMULQDQ: the many-block GMAC/GCM hash.
bool HasVpclmul512();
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
