#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "Pbkdf2.h"

namespace {

// The derivation against libcrypto's own PBKDF2 over the edges of its
// steps: empty and block-long passwords and longer ones (hashed first),
// one and several rounds, keys shorter than, equal to and beyond a digest.
TEST(Pbkdf2HmacSha256, MatchesLibcrypto) {
  const std::string longPassword(65, 'p'), blockPassword(64, 'q');
  struct Case {
    std::string password, salt;
    uint32_t iterations;
    size_t cbKey;
  } cases[] = {
      {"", "salt", 1, 32},
      {"passwd", "salt", 1, 64},
      {"password", std::string(16, '\x5a'), 2, 33},
      {blockPassword, "NaCl", 3, 1},
      {longPassword, "", 1000, 100},
      {"bench key password", std::string(16, '\x01'), 10000, 64},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> ours(c.cbKey), theirs(c.cbKey);
    ASSERT_TRUE(asn::Pbkdf2HmacSha256(reinterpret_cast<const uint8_t*>(c.password.data()), c.password.size(),
                                      reinterpret_cast<const uint8_t*>(c.salt.data()), c.salt.size(), c.iterations,
                                      ours.data(), ours.size()));
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.password.data(), (int)c.password.size(),
                                reinterpret_cast<const unsigned char*>(c.salt.data()), (int)c.salt.size(),
                                (int)c.iterations, EVP_sha256(), (int)theirs.size(), theirs.data()),
              1);
    EXPECT_EQ(ours, theirs) << c.password.size() << " byte password, " << c.iterations << " rounds, " << c.cbKey
                            << " byte key";
  }
}

TEST(Pbkdf2HmacSha256, RefusesNoRounds) {
  uint8_t key[32];
  EXPECT_FALSE(asn::Pbkdf2HmacSha256(reinterpret_cast<const uint8_t*>("pw"), 2, nullptr, 0, 0, key, sizeof key));
}

}  // namespace
