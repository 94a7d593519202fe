#pragma once
// The ECDSA state, shared with the two-party signing.

#include "AlgointlEC.h"

namespace algointl {

// Sizes of the two-party values (see AlgointlCouple.cpp).
constexpr size_t kCoupleValueSize = INTL_COUPLE_VALUE_SIZE;        // kind 13: the first party's nonce
constexpr size_t kCoupleInputSize = INTL_COUPLE_PUBLIC_RECORD_SIZE;  // kind 29: the public part of the record
constexpr size_t kCoupleKeyRecordSize = INTL_COUPLE_RECORD_SIZE;     // kind 27: the first party's whole record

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
