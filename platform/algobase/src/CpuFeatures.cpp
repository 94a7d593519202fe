#include "CpuFeatures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ovalgo {
namespace {

bool EnvPortable() {
  const char* v = std::getenv("OV_ALGO_PORTABLE");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

std::atomic<bool>& Forced() {
  static std::atomic<bool> s_forced{false};
  return s_forced;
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

unsigned Usable(bool forced) {
  if (forced || EnvPortable()) return 0;
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // this may run before the library's own constructors
#endif
  return (CpuAvx512Gfni() ? cpu::kAvx512Gfni : 0u) | (CpuVpclmul512() ? cpu::kVpclmul512 : 0u);
}

}  // namespace

// Until this initialiser has run (another file's static initialisers, say),
// every caller takes the portable forms.
std::atomic<unsigned> cpu::g_usable{Usable(false)};

bool ForcePortable(bool portable) {
  const bool was = Forced().exchange(portable, std::memory_order_relaxed);
  cpu::g_usable.store(Usable(portable), std::memory_order_relaxed);
  return was;
}
bool PortableForced() {
  // The environment wins over the programmatic switch.
  static const bool s_env = EnvPortable();
  return s_env || Forced().load(std::memory_order_relaxed);
}

}  // namespace ovalgo
