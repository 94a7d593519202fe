/*
 * Works out which vector forms may run and publishes them as the bit mask g_usable, which the
 * inline checks of the header read. Usable builds the mask from the processor's features, the
 * environment and two process-wide switches. Changing a switch recomputes the whole mask and
 * returns the old setting, so that scopes can restore it. The environment can only narrow the
 * choice, and no switch overrides it.
 */
#include "CpuFeatures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ovalgo {
namespace {

// Unset, empty and exactly "0" count as off; any other text, even "no", counts as on.
bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}
bool EnvPortable() { return EnvSet("OV_ALGO_PORTABLE"); }

std::atomic<bool>& Forced() {
  static std::atomic<bool> s_forced{false};
  return s_forced;
}
std::atomic<bool>& Capped() {
  static std::atomic<bool> s_capped{false};
  return s_capped;
}

bool CpuAvx512Gfni() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool s_has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                            __builtin_cpu_supports("gfni");
  return s_has;
#else
  return false;
#endif
}

// Tested apart from GFNI, so a processor may get the 512-bit multiply without the byte-sliced
// forms, or the reverse.
bool CpuVpclmul512() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool s_has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vpclmulqdq") &&
                            __builtin_cpu_supports("pclmul");
  return s_has;
#else
  return false;
#endif
}

bool CpuAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool s_has = __builtin_cpu_supports("avx2");
  return s_has;
#else
  return false;
#endif
}

bool CpuVpclmul256() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool s_has =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul");
  return s_has;
#else
  return false;
#endif
}

// Forcing wins over the cap. With every feature present the mask is 1 + 2 + 4 + 8 = 15, capped it
// is 4 + 8 = 12, and forced it is 0.
unsigned Usable(bool forced, bool capped) {
  if (forced || EnvPortable()) return 0;
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // this may run before the library's own constructors
#endif
  const unsigned avx2 = (CpuAvx2() ? cpu::kAvx2 : 0u) | (CpuVpclmul256() ? cpu::kVpclmul256 : 0u);
  if (capped || EnvSet("OV_ALGO_AVX2")) return avx2;
  return avx2 | (CpuAvx512Gfni() ? cpu::kAvx512Gfni : 0u) | (CpuVpclmul512() ? cpu::kVpclmul512 : 0u);
}

}  // namespace

// Until this initialiser has run (another file's static initialisers, say),
// every caller takes the portable forms.
std::atomic<unsigned> cpu::g_usable{Usable(false, false)};

bool ForcePortable(bool portable) {
  const bool was = Forced().exchange(portable, std::memory_order_relaxed);
  cpu::g_usable.store(Usable(portable, Capped().load(std::memory_order_relaxed)), std::memory_order_relaxed);
  return was;
}

// While the portable forms are forced the mask stays 0, but the cap is remembered and applies once
// ForcePortable(false) recomputes it.
bool CapAtAvx2(bool cap) {
  const bool was = Capped().exchange(cap, std::memory_order_relaxed);
  cpu::g_usable.store(Usable(Forced().load(std::memory_order_relaxed), cap), std::memory_order_relaxed);
  return was;
}

const char* FormName(bool hasAvx2Form) {
  if (HasAvx512Gfni()) return "avx512";
  return HasAvx2() && hasAvx2Form ? "avx2" : "portable";
}

// Asks the processor and the environment, not g_usable, so the answer does not change while a
// PathScope holds another path.
bool PathAvailable(AlgoPath path) {
  switch (path) {
    case AlgoPath::kPortable: return true;
    case AlgoPath::kAvx2: return !EnvPortable() && CpuAvx2();
    case AlgoPath::kAvx512: return !EnvPortable() && !EnvSet("OV_ALGO_AVX2") && CpuAvx2() && CpuAvx512Gfni();
  }
  return false;
}

const char* PathName(AlgoPath path) {
  switch (path) {
    case AlgoPath::kPortable: return "portable";
    case AlgoPath::kAvx2: return "avx2";
    case AlgoPath::kAvx512: return "avx512";
  }
  return "";
}
// False only means that nothing forces the portable forms; the processor may still lack the vector
// ones.
bool PortableForced() {
  // The environment wins over the programmatic switch.
  static const bool s_env = EnvPortable();
  return s_env || Forced().load(std::memory_order_relaxed);
}

}  // namespace ovalgo
