#pragma once
// The DSTU 4145 state behind the handles of the DSTU 4145, two-party and
// key-agreement entry points.

#include <cstdint>
#include <cstring>
#include <memory>

#include "../../include/algobase/Dstu4145Api.h"
#include "CheckedHandle.h"
#include "Dstu4145.h"
#include "Dstu4145Curve.h"

namespace ov {
namespace exports {

struct Dstu4145State : CheckedHandle {
  static constexpr uint32_t kMagic = 0x34313435;  // "4145"
  explicit Dstu4145State(uint32_t uMode) : CheckedHandle(kMagic), mode(uMode) {}
  uint32_t mode = 0;
  DSTU4145Parameters params{};
  bool haveParams = false;
  std::shared_ptr<const Dstu4145Curve> curve;
  bool dense = false;
  Dstu4145::Scalar d;
  bool haveD = false;
  Dstu4145Curve::Point q;
  bool haveQ = false;
  HANDLE generator = nullptr;
  uint8_t signature[DSTU4145_MAX_SIGNATURE_BYTES] = {0};
  size_t signatureLength = 0;
  uint8_t hash[64] = {0};
  size_t hashLength = 0;
  uint32_t hashWords = 0;
  uint8_t coupleR[DSTU4145_COUPLE_VALUE_BYTES] = {0};
  bool haveR = false;
  Dstu4145::Scalar commonS;
  bool haveCommonS = false;

  ~Dstu4145State() {
    SecureWipe(hash, sizeof(hash));
    SecureWipe(coupleR, sizeof(coupleR));
  }
  // A random source that draws from the state's generator.
  Dstu4145::RandomFn Random() const;
  // Hash bytes as set, the default length 32.
  size_t HashLength() const { return hashLength; }
};

// The state behind `h`, or null.
Dstu4145State* ToState(HANDLE h);
// The generator handle as a random source.
Dstu4145::RandomFn GeneratorRandom(HANDLE generator);

}  // namespace exports
}  // namespace ov
