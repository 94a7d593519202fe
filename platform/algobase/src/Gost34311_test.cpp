/*
 * Checks the hash and its MAC against recorded vectors, against a second construction of the MAC,
 * and against themselves when the same input is cut up differently. Records from a vector file
 * supply the S-box, start vector, message and expected digest. The random inputs come from
 * generators with fixed seeds, so a failure repeats on the next run. Several tests reuse one
 * object on purpose, which relies on Final starting a new message.
 */
#include "Gost34311.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "Gost28147TestSBoxes.h"
#include "VectorFile.h"

namespace ovalgo {
namespace {

using ovtest::Bytes;
using ovtest::ToHex;
namespace sboxes = testing_sboxes;

// Feeds msg in two pieces; split must not exceed msg.size(). A split at either end makes one of
// the calls empty. Final resets h, so callers can pass the same object again.
std::string HashHex(Gost34311& h, const Bytes& msg, size_t split) {
  h.Update(msg.data(), split);
  h.Update(msg.data() + split, msg.size() - split);
  uint8_t md[32];
  h.Final(md);
  return ToHex(md, 32);
}

TEST(Gost34311, PublishedVectors) {
  for (const auto& rec : ovtest::ReadRecords("gost34311_hash.txt")) {
    SCOPED_TRACE(rec.Where());
    const Bytes& sbox = sboxes::ByName(rec.Text("SBOX")).packed;
    Bytes iv = rec.Hex("IV"), msg = rec.Hex("MSG");
    const std::string md = rec.Text("MD");
    Gost34311 h(sbox.data(), iv.data());
    if (rec.Has("EMPTY_MESSAGE_CONVENTION")) {
      ASSERT_TRUE(msg.empty());
      const std::string convention = rec.Text("EMPTY_MESSAGE_CONVENTION");
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The assertion below rejects a record whose text has neither known prefix.
      const bool noBlock = convention.rfind("no message block", 0) == 0;
      ASSERT_TRUE(noBlock || convention.rfind("one all-zero", 0) == 0) << convention;
      if (!noBlock) {
        // The default is the national libraries' convention.
        EXPECT_EQ(HashHex(h, msg, 0), md);
      }
      h.SetEmptyMessage(noBlock ? Gost34311::EmptyMessage::kNoBlock : Gost34311::EmptyMessage::kZeroBlock);
      EXPECT_EQ(HashHex(h, msg, 0), md);
      rec.CheckAllUsed();
      continue;
    }
    // Both conventions agree on non-empty messages; any split; the object is reused.
    for (size_t split = 0; split <= msg.size(); ++split) EXPECT_EQ(HashHex(h, msg, split), md) << split;
    // A non-empty message has m_bytes above 0, so the setting must not change the digest.
    h.SetEmptyMessage(Gost34311::EmptyMessage::kNoBlock);
    EXPECT_EQ(HashHex(h, msg, msg.size() / 2), md);
    // Single bytes make each block pass through the internal buffer, unlike the one-call Hash
    // below, which takes full blocks straight from the message.
    Gost34311 bytewise(sbox.data(), iv.data());
    for (uint8_t c : msg) bytewise.Update(&c, 1);
    uint8_t out[32];
    bytewise.Final(out);
    EXPECT_EQ(ToHex(out, 32), md);
    Gost34311::Hash(sbox.data(), iv.data(), msg.data(), msg.size(), out);
    EXPECT_EQ(ToHex(out, 32), md);
    rec.CheckAllUsed();
  }
}

TEST(Gost34311, ParametersRestartTheMessageAndReadBack) {
  const Bytes& test = sboxes::ByName("GOST34311_TEST").packed;
  Gost34311 h;
  uint8_t box[64], sv[32];
  h.GetSBox(box);
  EXPECT_EQ(ToHex(box, 64), ToHex(kGost28147Dke1SBox, 64));
  // Four bytes are left waiting in the buffer. If SetSBox failed to drop them, the digest at the
  // end would not match.
  h.Update(reinterpret_cast<const uint8_t*>("junk"), 4);
  h.SetSBox(test.data());
  h.GetSBox(box);
  EXPECT_EQ(ToHex(box, 64), ToHex(test));
  h.GetStartVector(sv);
  EXPECT_EQ(ToHex(sv, 32), ToHex(Bytes(32, 0)));
  // The text is exactly 32 bytes, so it fills one block and Final adds no padding.
  const std::string msg = "This is message, length=32 bytes";
  h.Update(reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
  uint8_t md[32];
  h.Final(md);
  EXPECT_EQ(ToHex(md, 32), "B1C466D37519B82E8319819FF32595E047A28CB6F83EFF1C6916A815A637FFFA");
}

TEST(Gost34311, LongMessagesAgreeAcrossChunkings) {
  std::mt19937 rng(21);
  Bytes msg(3000);
  for (auto& b : msg) b = static_cast<uint8_t>(rng());
  uint8_t whole[32];
  Gost34311::Hash(nullptr, nullptr, msg.data(), msg.size(), whole);
  // The sizes sit on both sides of the 32-byte block. As 3000 = 93 * 32 + 24, the message also
  // ends in a partial block, and min shortens the last chunk where the size does not divide 3000.
  for (size_t chunk : {1u, 5u, 31u, 32u, 33u, 1000u}) {
    Gost34311 h;
    for (size_t off = 0; off < msg.size(); off += chunk) h.Update(msg.data() + off, std::min(chunk, msg.size() - off));
    uint8_t md[32];
    h.Final(md);
    EXPECT_EQ(ToHex(md, 32), ToHex(whole, 32)) << chunk;
  }
}

// HMAC as RFC 2104 writes it, over the plain hash.
Bytes HmacByHand(const Bytes& key, const Bytes& msg, const uint8_t* sbox, const uint8_t* sv) {
  // The zero fill pads short keys; a longer key is replaced by its 32-byte hash.
  Bytes k0(32, 0);
  if (key.size() > 32) {
    Gost34311::Hash(sbox, sv, key.data(), key.size(), k0.data());
  } else {
    std::copy(key.begin(), key.end(), k0.begin());
  }
  Bytes inner(32), outer(32);
  Bytes ipad(32), opad(32);
  for (int i = 0; i < 32; ++i) {
    ipad[i] = k0[i] ^ 0x36;
    opad[i] = k0[i] ^ 0x5c;
  }
  Gost34311 h(sbox, sv);
  h.Update(ipad.data(), 32);
  h.Update(msg.data(), msg.size());
  h.Final(inner.data());
  // The same object serves the outer hash because Final has reset it. No chain is saved or
  // restored here, which makes this a check on the shortcut taken by Gost34311Hmac.
  h.Update(opad.data(), 32);
  h.Update(inner.data(), 32);
  h.Final(outer.data());
  return outer;
}

TEST(Gost34311Hmac, MatchesTheConstructionForAllKeyLengths) {
  std::mt19937 rng(17);
  const Bytes& cp = sboxes::ByName("GOSTR3411_CRYPTOPRO").packed;
  Bytes sv(32);
  for (auto& b : sv) b = static_cast<uint8_t>(rng());
  // Lengths 32 and 33 lie on either side of the point where the key is hashed first; 0 leaves an
  // all-zero key block.
  for (size_t keyLen : {0u, 1u, 16u, 32u, 33u, 100u}) {
    for (size_t msgLen : {0u, 1u, 31u, 32u, 33u, 200u}) {
      SCOPED_TRACE(testing::Message() << keyLen << "/" << msgLen);
      Bytes key(keyLen), msg(msgLen);
      for (auto& b : key) b = static_cast<uint8_t>(rng());
      for (auto& b : msg) b = static_cast<uint8_t>(rng());
      Bytes expected = HmacByHand(key, msg, cp.data(), sv.data());
      Gost34311Hmac mac(cp.data(), sv.data());
      mac.SetKey(key.data(), key.size());
      uint8_t out[32];
      // Twice: the state starts again under the same key after Final.
      for (int round = 0; round < 2; ++round) {
        // Cuts at a third: 200 bytes go in as 66 and 134, while lengths 0 and 1 make the first
        // call empty.
        ASSERT_TRUE(mac.Update(msg.data(), msgLen / 3));
        ASSERT_TRUE(mac.Update(msg.data() + msgLen / 3, msgLen - msgLen / 3));
        ASSERT_TRUE(mac.Final(out));
        EXPECT_EQ(ToHex(out, 32), ToHex(expected));
      }
      Gost34311Hmac::Compute(cp.data(), sv.data(), key.data(), key.size(), msg.data(), msg.size(), out);
      EXPECT_EQ(ToHex(out, 32), ToHex(expected));
    }
  }
}

TEST(Gost34311Hmac, NeedsAKeyAndParametersDropIt) {
  Gost34311Hmac mac;
  uint8_t out[32];
  // The array is uninitialized, which is fine here because without a key Update returns before
  // reading it.
  EXPECT_FALSE(mac.Update(out, 1));
  EXPECT_FALSE(mac.Final(out));
  uint8_t key[32] = {1};
  mac.SetKey(key, 32);
  EXPECT_TRUE(mac.HasKey());
  // Null selects the default S-box, the one already in use, yet the key has to go all the same.
  mac.SetSBox(nullptr);
  EXPECT_FALSE(mac.HasKey());
}

}  // namespace
}  // namespace ovalgo

namespace ovalgo {
namespace {

TEST(Gost34311, EveryLengthStaysInsideItsBuffer) {
  std::mt19937 rng(29);
  for (size_t n = 0; n <= 100; ++n) {
    // Each buffer is exactly as long as the message, so a memory checker can catch a read past the
    // end. Length 0 still gets one byte.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n == 0 ? 1 : n]);
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(rng());
    uint8_t md[32], split[32], mac[32];
    Gost34311::Hash(nullptr, nullptr, buf.get(), n, md);
    Gost34311 h;
    h.Update(buf.get(), n / 3);
    h.Update(buf.get() + n / 3, n - n / 3);
    h.Final(split);
    EXPECT_EQ(ToHex(md, 32), ToHex(split, 32)) << n;
    // The MAC is not compared with anything; the call is there for its memory accesses, and from
    // 33 bytes on it also takes the path that hashes the key.
    Gost34311Hmac::Compute(nullptr, nullptr, buf.get(), n, buf.get(), n, mac);
  }
}

}  // namespace
}  // namespace ovalgo
