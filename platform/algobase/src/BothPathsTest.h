#pragma once
// Test helper: runs a body on every path the processor has: the portable
// forms, the AVX2 forms (the AVX-512 ones left out), and all of them.

#include <gtest/gtest.h>

#include "CpuFeatures.h"

namespace ovalgo {

template <class Body>
void OnEveryPath(Body&& body) {
  for (AlgoPath p : {AlgoPath::kAvx512, AlgoPath::kAvx2, AlgoPath::kPortable}) {
    if (!PathAvailable(p)) continue;
    SCOPED_TRACE(PathName(p));
    const PathScope path(p);
    body();
  }
}

}  // namespace ovalgo
