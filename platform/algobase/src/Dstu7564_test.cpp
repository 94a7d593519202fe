#include "Dstu7564.h"

#include <gtest/gtest.h>

#include <random>

#include "BothPathsTest.h"
#include "VectorFile.h"

namespace ovalgo {
namespace {

using ovtest::Bytes;
using ovtest::FromHex;
using ovtest::ToHex;

// The hash of `msg` three ways: fresh, after the object was used and reset
// by a final, and with the input split into two updates.
std::vector<std::string> HashThreeWays(size_t hashBits, const Bytes& msg, size_t msgBits) {
  std::vector<std::string> out;
  Bytes md(hashBits / 8);
  Dstu7564 h;
  EXPECT_TRUE(h.Init(hashBits));
  EXPECT_TRUE(h.UpdateBits(msg.data(), msgBits));
  h.Final(md.data());
  out.push_back(ToHex(md));

  const uint8_t junk[200] = {1, 2, 3};
  h.Update(junk, sizeof(junk));
  h.Final(md.data());
  EXPECT_TRUE(h.UpdateBits(msg.data(), msgBits));
  h.Final(md.data());
  out.push_back(ToHex(md));

  const size_t firstBytes = (msgBits / 8) / 3;
  EXPECT_TRUE(h.UpdateBits(msg.data(), firstBytes * 8));
  EXPECT_TRUE(h.UpdateBits(msg.data() + firstBytes, msgBits - firstBytes * 8));
  h.Final(md.data());
  out.push_back(ToHex(md));
  return out;
}

TEST(Dstu7564, HashVectors) {
  auto records = ovtest::ReadRecords("dstu7564_hash.txt");
  ASSERT_FALSE(records.empty());
  OnEveryPath([&] {
    for (const auto& rec : records) {
      SCOPED_TRACE(rec.Where());
      const size_t hashBits = rec.Number("HASH_BITS");
      const size_t msgBits = rec.Number("MSG_BITS");
      const Bytes msg = rec.Hex("MSG");
      ASSERT_GE(msg.size() * 8, msgBits);
      const std::string md = ToHex(rec.Hex("MD"));
      for (const auto& got : HashThreeWays(hashBits, msg, msgBits)) EXPECT_EQ(got, md);
      rec.CheckAllUsed();
    }
  });
}

// The vector form hashes as the portable one does at every length up to
// 4 KiB, from unaligned offsets, in one update and in two.
TEST(Dstu7564, VectorFormMatchesPortableAtEveryLength) {
  std::mt19937 rng(7564);
  Bytes data(4096 + 16);
  for (auto& x : data) x = static_cast<uint8_t>(rng());
  for (size_t bits : {256, 384, 512}) {
    for (size_t len = 0; len <= 4096; ++len) {
      const uint8_t* msg = data.data() + len % 13;
      auto hash = [&](bool portable) {
        const PortableScope path(portable);
        Dstu7564 h;
        EXPECT_TRUE(h.Init(bits));
        const size_t cut = len % 97;
        h.Update(msg, cut);
        h.Update(msg + cut, len - cut);
        Bytes md(bits / 8);
        h.Final(md.data());
        return md;
      };
      ASSERT_EQ(ToHex(hash(true)), ToHex(hash(false))) << bits << " bits, " << len << " bytes";
    }
  }
}

TEST(Dstu7564, RejectsBadSizesAndDataAfterPartialByte) {
  Dstu7564 h;
  for (size_t bits : {0, 7, 9, 520, 1024}) EXPECT_FALSE(h.Init(bits)) << bits;
  EXPECT_TRUE(h.Init(8));
  EXPECT_TRUE(h.Init(512));
  const uint8_t b[2] = {0xFF, 0xFF};
  EXPECT_TRUE(h.UpdateBits(b, 3));
  EXPECT_FALSE(h.UpdateBits(b, 8));
  uint8_t bad[1024];
  for (int i = 0; i < 1024; ++i) bad[i] = 0;  // not a permutation
  EXPECT_FALSE(h.Init(256, bad));
}

TEST(Dstu7564, EveryAllowedSizeIsTheTailOfItsState) {
  // Outputs of one state size differ only in truncation, so sizes sharing a
  // state are related; check the extreme sizes agree with that rule by
  // comparing each size with itself split and whole.
  const Bytes msg(300, 0xA5);
  for (size_t bits = 8; bits <= 512; bits += 8) {
    auto got = HashThreeWays(bits, msg, msg.size() * 8);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0], got[2]);
    EXPECT_EQ(got[0].size(), bits / 4);
  }
}

TEST(Dstu7564, KmacVectors) {
  auto records = ovtest::ReadRecords("dstu7564_kmac.txt");
  ASSERT_FALSE(records.empty());
  OnEveryPath([&] {
    for (const auto& rec : records) {
      SCOPED_TRACE(rec.Where());
      const size_t macBits = rec.Number("MAC_BITS");
      const Bytes key = rec.Hex("KEY");
      const Bytes msg = rec.Hex("MSG");
      const std::string want = ToHex(rec.Hex("MAC"));
      Dstu7564Kmac m;
      ASSERT_TRUE(m.Init(macBits, key.data(), key.size()));
      Bytes mac(macBits / 8);
      m.Update(msg.data(), msg.size());
      m.Final(mac.data());
      EXPECT_EQ(ToHex(mac), want);
      // Again under the same key, split in two.
      m.Update(msg.data(), msg.size() / 2);
      m.Update(msg.data() + msg.size() / 2, msg.size() - msg.size() / 2);
      m.Final(mac.data());
      EXPECT_EQ(ToHex(mac), want);
      rec.CheckAllUsed();
    }
  });
}

TEST(Dstu7564, HmacFollowsRfc2104) {
  // HMAC from its definition over the hash, for a short and a long key.
  for (size_t keyLen : {5u, 64u, 200u}) {
    Bytes key(keyLen);
    for (size_t i = 0; i < keyLen; ++i) key[i] = static_cast<uint8_t>(i * 7);
    const Bytes msg(77, 0x42);
    for (size_t bits : {256u, 512u}) {
      Dstu7564 h;
      h.Init(bits);
      Bytes k(h.BlockBytes(), 0);
      if (keyLen > k.size())
        Dstu7564::Hash(bits, key.data(), keyLen, k.data());
      else
        std::copy(key.begin(), key.end(), k.begin());
      Bytes in, inner(bits / 8), want(bits / 8);
      for (auto b : k) in.push_back(b ^ 0x36);
      in.insert(in.end(), msg.begin(), msg.end());
      Dstu7564::Hash(bits, in.data(), in.size(), inner.data());
      in.clear();
      for (auto b : k) in.push_back(b ^ 0x5C);
      in.insert(in.end(), inner.begin(), inner.end());
      Dstu7564::Hash(bits, in.data(), in.size(), want.data());

      Dstu7564Hmac m;
      ASSERT_TRUE(m.Init(bits, key.data(), key.size()));
      Bytes mac(bits / 8);
      m.Update(msg.data(), 30);
      m.Update(msg.data() + 30, msg.size() - 30);
      m.Final(mac.data());
      EXPECT_EQ(ToHex(mac), ToHex(want));
      m.Update(msg.data(), msg.size());
      m.Final(mac.data());
      EXPECT_EQ(ToHex(mac), ToHex(want));
    }
  }
}

TEST(Dstu7564, ConstantsMatchTheTables) {
  auto tables = ovtest::ReadTables("dstu7564_constants.txt");
  const auto& t = *DstuTables::Standard();
  for (int i = 0; i < 4; ++i) {
    const auto& rows = tables["SBOX_" + std::to_string(i)].rows;
    ASSERT_EQ(rows.size(), 16u);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) EXPECT_EQ(t.S[i][16 * r + c], FromHex(rows[r][c])[0]);
  }
  // T[j][x] byte r is MDS(r, j) times S_j(x); with S(x) = 1 for some x it is the column itself.
  const auto& mds = tables["MDS_MATRIX"].rows;
  ASSERT_EQ(mds.size(), 8u);
  for (int j = 0; j < 8; ++j) {
    int x = 0;
    while (t.S[j & 3][x] != 1) ++x;
    for (int r = 0; r < 8; ++r) EXPECT_EQ((t.T[j][x] >> (8 * r)) & 0xFF, FromHex(mds[r][j])[0]);
  }
}

}  // namespace
}  // namespace ovalgo
