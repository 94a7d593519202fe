/*
 * Checks the handle rules end to end: what NewCheckedHandle returns is recognised only as its own
 * kind, and is refused once retired or when asked for as another kind. The state types differ in
 * tag and layout, and a parameterised suite covers releasing null under both NullHandle rules.
 */
#include "CheckedHandle.h"

#include <gtest/gtest.h>

namespace {

struct HashState : CheckedHandle {
  static constexpr uint32_t kMagic = 0x48415348;
  HashState() : CheckedHandle(kMagic) {}
  int value = 7;
};

struct CipherState : CheckedHandle {
  static constexpr uint32_t kMagic = 0x43495048;
  CipherState() : CheckedHandle(kMagic) {}
};

// A state whose handle part is not its first base: the handle still names it.
struct Padding {
  double d[3] = {};
};
// Padding comes first, so on common ABIs the CheckedHandle part lies 24 bytes into the object. The
// handle is that inner address, and the cast back to OffsetState has to subtract the offset again.
struct OffsetState : Padding, CheckedHandle {
  static constexpr uint32_t kMagic = 0x4F464653;
  OffsetState() : CheckedHandle(kMagic) {}
};

TEST(CheckedHandle, GivesBackOnlyALiveStateOfItsKind) {
  void* hash = NewCheckedHandle<HashState>();
  void* offset = NewCheckedHandle<OffsetState>();
  ASSERT_NE(CheckedHandleAs<HashState>(hash), nullptr);
  EXPECT_EQ(CheckedHandleAs<HashState>(hash)->value, 7);
  EXPECT_EQ(CheckedHandleAs<CipherState>(hash), nullptr);
  EXPECT_EQ(CheckedHandleAs<HashState>(nullptr), nullptr);
  EXPECT_NE(CheckedHandleAs<OffsetState>(offset), nullptr);
  EXPECT_FALSE(DeleteCheckedHandle<CipherState>(hash));
  EXPECT_NE(CheckedHandleAs<HashState>(hash), nullptr) << "a refused release must leave the state alone";
  EXPECT_TRUE(DeleteCheckedHandle<HashState>(hash));
  EXPECT_TRUE(DeleteCheckedHandle<OffsetState>(offset));
}

TEST(CheckedHandle, RetiredStateIsRefused) {
  void* h = NewCheckedHandle<HashState>();
  CheckedHandleAs<HashState>(h)->Retire();
  EXPECT_EQ(CheckedHandleAs<HashState>(h), nullptr);
  EXPECT_FALSE(DeleteCheckedHandle<HashState>(h));
  // DeleteCheckedHandle refuses a retired state and frees nothing, so the test frees it through
  // the same two casts the helper uses.
  delete static_cast<HashState*>(static_cast<CheckedHandle*>(h));
}

struct NullRelease {
  NullHandle rule;
  bool expected;
};

class CheckedHandleNull : public ::testing::TestWithParam<NullRelease> {};

TEST_P(CheckedHandleNull, ReleasingNullAnswersTheRule) {
  EXPECT_EQ(DeleteCheckedHandle<HashState>(nullptr, GetParam().rule), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, CheckedHandleNull,
                         ::testing::Values(NullRelease{NullHandle::kAccepted, true},
                                           NullRelease{NullHandle::kRefused, false}));

}  // namespace
