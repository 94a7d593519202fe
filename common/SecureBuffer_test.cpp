/*
 * Checks that the secret-holding buffers zero what they drop and keep what they should. The drop
 * tests keep a raw pointer to the storage and look at it after the operation, so they depend on
 * the buffer not moving to another allocation. One parameterised test runs every dropping
 * operation over the same 64-byte pattern; the remaining tests cover growth, copies and moves, the
 * fixed-size array and the scope guard.
 */
#include "SecureBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstring>
#include <new>
#include <vector>

#include "SecureWipe.h"

namespace {

bool AllZero(const uint8_t* p, size_t n) { return std::all_of(p, p + n, [](uint8_t b) { return b == 0; }); }

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // 0xA5 ^ i is zero only where the low byte of i is 0xA5 (165). The tests use at most 64 bytes,
  // so no pattern byte is zero and a zero found later comes from a wipe.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(0xA5 ^ i);
  return v;
}

TEST(SecureWipe, ClearsEveryByteAndNothingBeyond) {
  uint8_t block[48];
  std::memset(block, 0xEE, sizeof block);
  // Wipes bytes 8 to 39, which leaves eight guard bytes of 0xEE on either side.
  ov::SecureWipe(block + 8, 32);
  EXPECT_TRUE(AllZero(block + 8, 32));
  EXPECT_TRUE(std::all_of(block, block + 8, [](uint8_t b) { return b == 0xEE; }));
  EXPECT_TRUE(std::all_of(block + 40, block + 48, [](uint8_t b) { return b == 0xEE; }));
  ov::SecureWipe(nullptr, 16);  // ignored
}

// The operations that drop bytes leave zeros where they were: the storage is
// still the buffer's, so what it held can be read back.
struct DropCase {
  const char* name;
  void (*drop)(ov::SecureBytes&);
  size_t kept;  // leading bytes that keep their value
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class SecureBytesDrop : public testing::TestWithParam<DropCase> {};

TEST_P(SecureBytesDrop, LeavesNoSecretBehind) {
  const std::vector<uint8_t> secret = Pattern(64);
  ov::SecureBytes b(secret.data(), secret.size());
  const uint8_t* storage = b.data();
  GetParam().drop(b);
  ASSERT_EQ(b.data(), storage) << "the test reads the storage the secret was in";
  // For ShrinkingResize bytes 0 to 19 must match the secret and bytes 20 to 63 must be zero; the
  // other cases keep 0, so all 64 must be zero.
  const size_t kept = GetParam().kept;
  EXPECT_EQ(0, std::memcmp(storage, secret.data(), kept));
  EXPECT_TRUE(AllZero(storage + kept, secret.size() - kept));
}

INSTANTIATE_TEST_SUITE_P(
    All, SecureBytesDrop,
    testing::Values(DropCase{"Clear", [](ov::SecureBytes& b) { b.Clear(); }, 0},
                    DropCase{"Reset", [](ov::SecureBytes& b) { b.Reset(64); }, 0},
                    DropCase{"ShrinkingResize", [](ov::SecureBytes& b) { b.Resize(20); }, 20},
                    DropCase{"AssignNothing", [](ov::SecureBytes& b) { b.Assign(nullptr, 0); }, 0}),
    [](const testing::TestParamInfo<DropCase>& i) { return std::string(i.param.name); });

TEST(SecureBytes, ResizeKeepsThePrefixAndZeroesTheRest) {
  const std::vector<uint8_t> secret = Pattern(16);
  ov::SecureBytes b(secret.data(), secret.size());
  // Takes the path of Resize that copies the 16 bytes into a new vector and wipes the old one
  // before the swap; the other 4080 bytes must be zero.
  b.Resize(4096);  // grows past the storage it had
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(0, std::memcmp(b.data(), secret.data(), secret.size()));
  EXPECT_TRUE(AllZero(b.data() + secret.size(), b.size() - secret.size()));
}

TEST(SecureBytes, CopiesAndMovesKeepTheBytes) {
  const std::vector<uint8_t> secret = Pattern(24);
  ov::SecureBytes a(secret.data(), secret.size());
  ov::SecureBytes copy(a);
  ov::SecureBytes moved(std::move(a));
  EXPECT_TRUE(a.empty());
  ASSERT_EQ(copy.size(), secret.size());
  ASSERT_EQ(moved.size(), secret.size());
  EXPECT_EQ(0, std::memcmp(copy.data(), secret.data(), secret.size()));
  EXPECT_EQ(0, std::memcmp(moved.data(), secret.data(), secret.size()));
  ov::SecureBytes zeros(8);
  EXPECT_TRUE(AllZero(zeros.data(), zeros.size()));
}

TEST(SecureArray, WipesItsBytesAtItsEnd) {
  alignas(ov::SecureArray<40>) uint8_t storage[sizeof(ov::SecureArray<40>)];
  auto* secret = new (storage) ov::SecureArray<40>();
  EXPECT_TRUE(AllZero(secret->data(), secret->size()));
  std::memset(secret->data(), 0x5C, secret->size());
  // Placement new leaves the destructor to be called by hand; nothing else would run the wipe.
  secret->~SecureArray();
  // The storage is ours, so what the array left in it can be read.
  EXPECT_TRUE(AllZero(storage, sizeof storage));
}

TEST(WipeOnExit, WipesTheCallersBufferOnEveryPath) {
  std::vector<uint8_t> held = Pattern(32);
  try {
    // Declared inside the try and after the vector, so unwinding runs the wipe while the vector is
    // still alive.
    ov::WipeOnExit<std::vector<uint8_t>> wipe(held);
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(AllZero(held.data(), held.size()));
}

}  // namespace
