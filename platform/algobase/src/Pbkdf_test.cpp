/*
 * Checks the key derivations against plain reference versions built on the same hash and HMAC
 * classes, so it tests the derivation logic and not the hashes themselves. Each PBKDF2 test
 * derives a key through the library, then gives a one-shot MAC lambda to the reference and
 * compares hex strings. The PKCS #12 test writes out the first block by hand and reaches later
 * blocks through the prefix property. The last test covers arguments that must be refused.
 */
#include "Pbkdf.h"

#include <gtest/gtest.h>

#include "Dstu7564.h"
#include "Gost34311.h"
#include "VectorFile.h"

namespace ovalgo {
namespace {

using ovtest::Bytes;
using ovtest::ToHex;

// PBKDF2 written out from its definition over a one-shot PRF.
template <class Mac>
Bytes Pbkdf2ByDefinition(const Mac& mac, size_t hLen, const Bytes& salt, uint64_t c, size_t dkLen) {
  Bytes out;
  for (uint32_t i = 1; out.size() < dkLen; ++i) {
    Bytes m = salt;
    m.push_back(static_cast<uint8_t>(i >> 24));
    m.push_back(static_cast<uint8_t>(i >> 16));
    m.push_back(static_cast<uint8_t>(i >> 8));
    m.push_back(static_cast<uint8_t>(i));
    Bytes u = mac(m), t = u;
    for (uint64_t k = 1; k < c; ++k) {
      u = mac(u);
      for (size_t j = 0; j < hLen; ++j) t[j] ^= u[j];
    }
    // Whole blocks are appended, so out may overshoot: dkLen 65 with hLen 32 gives 96 bytes, cut
    // back to 65 below.
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(dkLen);
  return out;
}

struct Case {
  size_t pwLen, saltLen;
  uint64_t iterations;
  size_t keyLen;
};
// With a 32-byte hash these cover one exact block, an empty password, an empty salt with a key one
// byte past two blocks, and a long password with a partial last block.
const Case kCases[] = {{8, 16, 1, 32}, {0, 8, 3, 20}, {70, 0, 2, 65}, {200, 33, 5, 100}};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  // The cast wraps modulo 256: with seed 1, byte 15 is 1 + 255 = 256 and is stored as 0.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 17 * i);
  return b;
}

TEST(Pbkdf, Pbkdf2OverGost34311) {
  for (const auto& c : kCases) {
    const Bytes pw = Pattern(c.pwLen, 1), salt = Pattern(c.saltLen, 2);
    Bytes key(c.keyLen);
    ASSERT_TRUE(Pbkdf2Gost34311(pw.data(), pw.size(), salt.data(), salt.size(), c.iterations, nullptr, key.data(),
                                key.size()));
    auto mac = [&](const Bytes& m) {
      Bytes out(32);
      Gost34311Hmac::Compute(nullptr, nullptr, pw.data(), pw.size(), m.data(), m.size(), out.data());
      return out;
    };
    EXPECT_EQ(ToHex(key), ToHex(Pbkdf2ByDefinition(mac, 32, salt, c.iterations, c.keyLen)));
  }
}

TEST(Pbkdf, Pbkdf2OverDstu7564) {
  for (size_t bits : {256u, 384u, 512u}) {
    for (const auto& c : kCases) {
      const Bytes pw = Pattern(c.pwLen, 3), salt = Pattern(c.saltLen, 4);
      Bytes key(c.keyLen);
      ASSERT_TRUE(Pbkdf2Dstu7564(bits, pw.data(), pw.size(), salt.data(), salt.size(), c.iterations, nullptr,
                                 key.data(), key.size()));
      // The reference keys a new HMAC object for each message, while the library keys once and
      // relies on Final to start the next message. Equal keys show that both ways agree.
      auto mac = [&](const Bytes& m) {
        Dstu7564Hmac h;
        EXPECT_TRUE(h.Init(bits, pw.data(), pw.size()));
        Bytes out(bits / 8);
        h.Update(m.data(), m.size());
        h.Final(out.data());
        return out;
      };
      EXPECT_EQ(ToHex(key), ToHex(Pbkdf2ByDefinition(mac, bits / 8, salt, c.iterations, c.keyLen)));
    }
  }
}

// The PKCS #12 steps written out for one output block: the first u bytes
// are H^c(D || S' || P').
TEST(Pbkdf, Pkcs12FirstBlockAndPrefixProperty) {
  const Bytes pw = {0, 'a', 0, 'b', 0, 0}, salt = Pattern(8, 5);
  for (size_t bits : {256u, 512u}) {
    Dstu7564 h;
    h.Init(bits);
    const size_t v = h.BlockBytes(), u = bits / 8;
    // One block of the id byte, here 1, comes first. The 8-byte salt and the 6-byte password are
    // shorter than v, so each one is repeated to exactly one block.
    Bytes in(v, 1);
    for (size_t i = 0; i < v; ++i) in.push_back(salt[i % salt.size()]);
    for (size_t i = 0; i < v; ++i) in.push_back(pw[i % pw.size()]);
    Bytes a(u);
    Dstu7564::Hash(bits, in.data(), in.size(), a.data());
    for (int i = 1; i < 3; ++i) Dstu7564::Hash(bits, a.data(), a.size(), a.data());
    // This length needs four output blocks, so the library updates its input three times between
    // them.
    Bytes key(3 * u + 5);
    ASSERT_TRUE(Pkcs12Dstu7564(bits, 1, pw.data(), pw.size(), salt.data(), salt.size(), 3, nullptr, key.data(),
                               key.size()));
    EXPECT_EQ(ToHex(Bytes(key.begin(), key.begin() + u)), ToHex(a));
    Bytes shorter(u + 1);
    ASSERT_TRUE(Pkcs12Dstu7564(bits, 1, pw.data(), pw.size(), salt.data(), salt.size(), 3, nullptr, shorter.data(),
                               shorter.size()));
    EXPECT_EQ(ToHex(shorter), ToHex(Bytes(key.begin(), key.begin() + u + 1)));
    // Only the id differs from the first call, so equal output would mean that the id does not
    // reach the hash.
    Bytes iv(u);
    ASSERT_TRUE(Pkcs12Dstu7564(bits, 2, pw.data(), pw.size(), salt.data(), salt.size(), 3, nullptr, iv.data(),
                               iv.size()));
    EXPECT_NE(ToHex(iv), ToHex(a));
  }
}

TEST(Pbkdf, RejectsBadArguments) {
  uint8_t key[32];
  const uint8_t pw[4] = {1, 2, 3, 4};
  EXPECT_FALSE(Pbkdf2Gost34311(pw, 4, pw, 4, 0, nullptr, key, 32));
  EXPECT_FALSE(Pbkdf2Gost34311(pw, 4, pw, 4, 1, nullptr, key, 0));
  // These arguments pass the null and zero checks; the refusal comes from Init, which does not
  // accept 100 bits.
  EXPECT_FALSE(Pbkdf2Dstu7564(100, pw, 4, pw, 4, 1, nullptr, key, 32));
  // A null password is refused here because its length is not zero.
  EXPECT_FALSE(Pkcs12Dstu7564(256, 1, nullptr, 4, pw, 4, 1, nullptr, key, 32));
}

}  // namespace
}  // namespace ovalgo
