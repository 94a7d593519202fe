// A C++17 program sees the interface through ovsign.h alone, with the
// types the library itself is built with.
#include "ovsign.h"

#include <cstddef>

#include "InterfaceTypes.h"

int main() {
  OrvelSignInfo info{};
  return OVIsInitialized() == 0 && info.isFilled == 0 ? 0 : 1;
}
