/*
 * Checks the Strumok cipher against recorded vectors and against its own output. The vector test
 * runs key, IV, word output and byte output from a file, and the seek test compares each jump with
 * the tail of a stream made in one pass. Further tests compare the alpha products and T-tables
 * with recorded tables, and check that calls made too early or with bad input are refused. Output
 * needs SetKey and then SetIv, so the tests keep that order.
 */
#include "Dstu8845.h"

#include <gtest/gtest.h>

#include "VectorFile.h"

namespace ovalgo {
namespace {

using ovtest::Bytes;
using ovtest::ToHex;

// Word 0 comes first and each word starts with its low byte: 0x0102030405060708 becomes 08 07 06
// 05 04 03 02 01.
Bytes WordsLE(const std::vector<uint64_t>& w) {
  Bytes b(w.size() * 8);
  for (size_t i = 0; i < w.size(); ++i) StoreLE64(b.data() + 8 * i, w[i]);
  return b;
}

TEST(Dstu8845, KeystreamVectors) {
  auto records = ovtest::ReadRecords("dstu8845_keystream.txt");
  ASSERT_FALSE(records.empty());
  for (const auto& rec : records) {
    SCOPED_TRACE(rec.Where());
    const size_t keyBits = rec.Number("KEY_BITS");
    const Bytes key = rec.Hex("KEY_BYTES_LE"), iv = rec.Hex("IV_BYTES_LE");
    // The record holds key and IV both as words and as bytes; comparing them first separates a
    // byte-order slip in the data from a cipher error.
    EXPECT_EQ(ToHex(WordsLE(rec.Words("KEY_WORDS"))), ToHex(key));
    EXPECT_EQ(ToHex(WordsLE(rec.Words("IV_WORDS"))), ToHex(iv));
    Dstu8845 s;
    ASSERT_TRUE(s.SetKey(key.data(), keyBits));
    ASSERT_TRUE(s.SetIv(iv.data()));
    if (rec.Has("Z_WORDS")) {
      const auto z = rec.Words("Z_WORDS");
      std::vector<uint64_t> got(z.size());
      ASSERT_TRUE(s.Keystream(got.data(), got.size()));
      EXPECT_EQ(got, z);
      const Bytes ks = rec.Hex("KEYSTREAM_BYTES_LE");
      EXPECT_EQ(ToHex(WordsLE(z)), ToHex(ks));
      // Again after a restart, split at an odd byte.
      ASSERT_TRUE(s.SetIv(iv.data()));
      // XOR into zeros leaves the bare key stream. Byte 13 lies inside word 1, so the second call
      // must resume at byte 5 of that word.
      Bytes buf(ks.size(), 0);
      ASSERT_TRUE(s.Process(buf.data(), 13));
      ASSERT_TRUE(s.Process(buf.data() + 13, buf.size() - 13));
      EXPECT_EQ(ToHex(buf), ToHex(ks));
    }
    if (rec.Has("PT")) {
      const Bytes pt = rec.Hex("PT"), ct = rec.Hex("CT");
      Bytes buf = pt;
      ASSERT_TRUE(s.Process(buf.data(), buf.size()));
      EXPECT_EQ(ToHex(buf), ToHex(ct));
      // Encryption moved the position on; back at offset 0 the same key stream cancels itself and
      // restores PT.
      ASSERT_TRUE(s.Seek(0));
      ASSERT_TRUE(s.Process(buf.data(), buf.size()));
      EXPECT_EQ(ToHex(buf), ToHex(pt));
    }
    rec.CheckAllUsed();
  }
}

TEST(Dstu8845, SeekMatchesTheStream) {
  Bytes key(64), iv(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 5 + 1);
  for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(i * 3);
  for (size_t bits : {256u, 512u}) {
    Dstu8845 s;
    ASSERT_TRUE(s.SetKey(key.data(), bits));
    ASSERT_TRUE(s.SetIv(iv.data()));
    Bytes whole(1000, 0);
    ASSERT_TRUE(s.Process(whole.data(), whole.size()));
    // The offsets straddle the 8-byte word and the 128-byte batch; 555 is 4 * 128 + 43, the middle
    // of a later batch. The stream stands at 1000 before each seek, so every one goes backwards.
    for (uint64_t off : {0u, 1u, 7u, 8u, 127u, 128u, 129u, 555u, 999u}) {
      ASSERT_TRUE(s.Seek(off));
      EXPECT_EQ(s.Position(), off);
      Bytes part(1000 - off, 0);
      ASSERT_TRUE(s.Process(part.data(), part.size()));
      EXPECT_EQ(ToHex(part), ToHex(Bytes(whole.begin() + off, whole.end()))) << off;
    }
  }
}

TEST(Dstu8845, TablesMatchTheVectorFile) {
  auto tables = ovtest::ReadTables("dstu8845_tables.txt");
  auto words = [&](const std::string& name) {
    std::vector<uint64_t> w;
    for (const auto& row : tables[name].rows)
      for (const auto& v : row) w.push_back(std::stoull(v, nullptr, 16));
    return w;
  };
  const auto ma = words("MUL_ALPHA"), mi = words("MUL_ALPHA_INV");
  ASSERT_EQ(ma.size(), 256u);
  ASSERT_EQ(mi.size(), 256u);
  // With the other seven bytes zero, the product must equal the bare table entry: alpha is looked
  // up by the top byte, alpha^-1 by the lowest.
  for (uint64_t x = 0; x < 256; ++x) {
    EXPECT_EQ(Dstu8845::MulAlpha(x << 56), ma[x]);
    EXPECT_EQ(Dstu8845::MulAlphaInv(x), mi[x]);
  }
  const auto& t = *DstuTables::Standard();
  for (int j = 0; j < 8; ++j) {
    const auto tj = words("T" + std::to_string(j));
    ASSERT_EQ(tj.size(), 256u);
    for (int x = 0; x < 256; ++x) EXPECT_EQ(t.T[j][x], tj[x]) << j << " " << x;
  }
}

TEST(Dstu8845, NeedsKeyAndIvAndRejectsBadInput) {
  Dstu8845 s;
  uint8_t buf[4] = {};
  EXPECT_FALSE(s.Process(buf, 4));
  const Bytes key(32, 1), iv(32, 2);
  EXPECT_FALSE(s.SetKey(key.data(), 128));
  ASSERT_TRUE(s.SetKey(key.data(), 256));
  EXPECT_FALSE(s.Process(buf, 4));
  ASSERT_TRUE(s.SetIv(iv.data()));
  EXPECT_TRUE(s.Process(buf, 4));
  Bytes bad(1024, 0);
  EXPECT_FALSE(s.SetSbox(bad.data()));
  // Another S-box set changes the stream.
  Bytes sbox(DstuTables::StandardSboxes(), DstuTables::StandardSboxes() + kDstuSboxSetSize);
  // Swapping two entries keeps the box a permutation, so the set is still accepted.
  std::swap(sbox[0], sbox[1]);
  Bytes a(64, 0), b(64, 0);
  s.SetIv(iv.data());
  s.Process(a.data(), a.size());
  // SetSbox restarts the stream, so both buffers begin at offset 0 and differ through the S-boxes
  // alone.
  ASSERT_TRUE(s.SetSbox(sbox.data()));
  s.Process(b.data(), b.size());
  EXPECT_NE(ToHex(a), ToHex(b));
}

}  // namespace
}  // namespace ovalgo
