#pragma once
// The forms a benchmark row runs, by one of its arguments: 0 every form the
// processor has, 1 the portable forms, 2 the AVX2 forms at most (an AVX-512
// machine measured as an AVX2-only one). The row's label names the widest
// form that ran; `hasAvx2Form` false for an algorithm without an AVX2 form.
// A row that runs the scalar code whatever the processor (a chained mode)
// takes the kScalar label.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "CpuFeatures.h"

namespace ovbench {

inline constexpr const char* kScalar = "portable";

inline ovalgo::AlgoPath PathOf(int64_t arg) {
  return arg == 1 ? ovalgo::AlgoPath::kPortable : arg == 2 ? ovalgo::AlgoPath::kAvx2 : ovalgo::AlgoPath::kAvx512;
}

class RowPath {
 public:
  RowPath(benchmark::State& state, int64_t arg, bool hasAvx2Form = true, bool scalarOnly = false)
      : m_scope(PathOf(arg)) {
    state.SetLabel(scalarOnly ? kScalar : ovalgo::FormName(hasAvx2Form));
  }

 private:
  ovalgo::PathScope m_scope;
};

}  // namespace ovbench
