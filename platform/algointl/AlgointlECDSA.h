#pragma once
// The ECDSA state, shared with the two-party signing.

#include "AlgointlEC.h"

namespace algointl {

// Sizes of the two-party records (see AlgointlCouple.cpp).
constexpr size_t kCoupleValueSize = INTL_EC_FIELD_SIZE;         // this party's nonce share
constexpr size_t kCoupleInputSize = 2048;                       // party 1's public key record
constexpr size_t kCoupleKeyRecordSize = 4096;                   // party 1's own key record

struct ECDSAState : StateBase {
  static constexpr StateTag kTag = StateTag::ECDSA;
  explicit ECDSAState(UINT m) : StateBase(kTag), mode(m) {}
  bool SetValue(const void* value, UINT kind);
  bool GetValue(void* buffer, UINT kind) const;

  UINT mode;
  bool hasCurve = false;
  Curve curve;
  BN privateKey;
  Point publicKey;
  HANDLE generator = nullptr;
  std::vector<uint8_t> signature;
  std::vector<uint8_t> hash;
  uint32_t hashLength = 0;
  SecureBytes coupleValue;
  SecureBytes coupleInput;
  SecureBytes coupleStepInput;
};

}  // namespace algointl
