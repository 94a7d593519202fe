#pragma once
// Test helper: runs a body on the vector forms (where the processor has
// them) and again with the portable forms forced.

#include <gtest/gtest.h>

#include "CpuFeatures.h"

namespace ovalgo {

template <class Body>
void OnBothPaths(Body&& body) {
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "portable" : "vector");
    const PortableScope path(portable);
    body();
  }
}

}  // namespace ovalgo
