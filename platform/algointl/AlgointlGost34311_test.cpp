// GOST 34.311 vectors through algointl's entry points: each message at
// once, in two parts at every split, and again on the state a finished hash
// leaves behind.

#include <gtest/gtest.h>

#include <string>

#include "SBoxTables.h"
#include "VectorFile.h"
#include "algointl/AlgointlApi.h"

namespace {

using ovtest::Bytes;

using ovtest::SBoxOf;

// The hash of `msg` fed as [0, split) and [split, end) into `h`.
std::string HashInParts(HANDLE h, const Bytes& msg, size_t split) {
  EXPECT_TRUE(GOST34311HashData(msg.data(), DWORD(split), h));
  EXPECT_TRUE(GOST34311HashData(msg.data() + split, DWORD(msg.size() - split), h));
  uint8_t out[32] = {}, read[32] = {};
  EXPECT_TRUE(GOST34311FinalizeHash(out, h));
  EXPECT_TRUE(GOST34311GetStateParameters(h, read, INTL_GOST34311_HASH));
  EXPECT_EQ(ovtest::ToHex(out, 32), ovtest::ToHex(read, 32)) << "the written hash is the one kind 2 reads";
  return ovtest::ToHex(out, 32);
}

TEST(AlgointlGost34311, PublishedVectors) {
  auto records = ovtest::ReadRecords("gost34311_hash.txt");
  ASSERT_FALSE(records.empty());
  for (const auto& rec : records) {
    SCOPED_TRACE(rec.Where());
    Bytes sbox = SBoxOf(rec.Text("SBOX")), iv = rec.Hex("IV"), msg = rec.Hex("MSG");
    std::string want = rec.Text("MD");
    // The empty message is hashed as one zero block, as the national
    // libraries do; the other published convention must not match.
    bool bOtherConvention =
        rec.Has("EMPTY_MESSAGE_CONVENTION") && rec.Text("EMPTY_MESSAGE_CONVENTION").rfind("one all-zero", 0) != 0;
    HANDLE h = GOST34311AcquireState();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(GOST34311SetStateParameters(h, sbox.data(), INTL_GOST34311_SBOX));
    ASSERT_TRUE(GOST34311SetStateParameters(h, iv.data(), INTL_GOST34311_HASH));
    for (size_t split = 0; split <= msg.size(); ++split) {
      std::string got = HashInParts(h, msg, split);
      if (bOtherConvention) {
        EXPECT_NE(got, want);
      } else {
        ASSERT_EQ(got, want) << "split at " << split;
      }
    }
    uint8_t back[64];
    ASSERT_TRUE(GOST34311GetStateParameters(h, back, INTL_GOST34311_SBOX));
    EXPECT_EQ(ovtest::ToHex(back, 64), ovtest::ToHex(sbox)) << "the state keeps its S-box";
    EXPECT_TRUE(GOST34311ReleaseState(h));
    rec.CheckAllUsed();
  }
}

TEST(AlgointlGost34311, RefusesForeignAndMissingArguments) {
  HANDLE h = GOST34311AcquireState();
  ASSERT_NE(h, nullptr);
  uint8_t buf[64] = {};
  EXPECT_FALSE(GOST34311HashData(nullptr, 5, h));
  EXPECT_FALSE(GOST34311SetStateParameters(h, buf, 7));
  EXPECT_FALSE(GOST34311GetStateParameters(h, nullptr, INTL_GOST34311_HASH));
  HANDLE foreign = SHAAcquireState();
  EXPECT_FALSE(GOST34311HashData(buf, 8, foreign));
  EXPECT_FALSE(GOST34311ReleaseState(foreign));
  SHAReleaseState(foreign);
  EXPECT_TRUE(GOST34311ReleaseState(h));
}

}  // namespace
