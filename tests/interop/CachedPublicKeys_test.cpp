// The RSA and ECDSA public keys a key object keeps after computing them once,
// against openssl's public keys of the same private keys.

#include <string>

#include "KeysFixture.h"
#include "algointl/IntlRecords.h"
#include "formats/keys/PrivateKeys.h"

namespace {

using namespace keystest;

// algointl's word form (most significant word first, each little-endian) of
// `bytes` big-endian bytes back to big-endian.
Bytes BigEndianField(const BYTE* field, size_t bytes) {
  // Rounds the field up to whole 4-byte words: 32 bytes give 8 words, and 30 bytes would also give
  // 8.
  uint32_t words = (uint32_t)((bytes + 3) / 4);
  Bytes be(words * 4);
  // Word order already matches big-endian, so only the bytes inside each word are turned round:
  // be[0] comes from field[3] and be[4] from field[7].
  for (uint32_t w = 0; w < words; ++w)
    for (int b = 0; b < 4; ++b) be[w * 4 + b] = field[w * 4 + (3 - b)];
  // The padding from the rounding sits at the front, so the last `bytes` bytes are the number; of
  // 30 bytes held in 32, the first two are dropped.
  return Bytes(be.end() - (long)bytes, be.end());
}

class CachedPublicKeys : public OpenSSLKeys {
 protected:
  IPKIPrivateKey* Key(const std::string& name) {
    IPKIPrivateKey* k = m_env.PrivateKeyInfo(s_dir->Read(name + ".p8"));
    EXPECT_NE(k, nullptr);
    // The key is handed to m_keys, so the tests use the raw pointer and never release it
    // themselves.
    if (k) m_keys.emplace_back(k);
    return k;
  }
  bool Set(IPKIPrivateKey* key, DWORD number, const Bytes& value) {
    Blob b = AsBlob(value);
    return F()->SetKeyContainerAttribute(key, number, &b) != FALSE;
  }
  // The attribute, or {0xFF} when it is not set.
  Bytes Get(IPKIPrivateKey* key, DWORD number) {
    // The one-byte marker cannot be mistaken for a kept public key, since those are compared at
    // their full size. The blob is copied before FreeBlob releases it.
    Blob b = {0, nullptr};
    if (!F()->GetKeyContainerAttribute(key, number, &b)) return Bytes{0xFF};
    Bytes out(b.data, b.data + b.length);
    F()->FreeBlob(&b);
    return out;
  }
  Bytes OpenSSL(const std::string& cmd, const std::string& out) {
    // The output option is appended here, so `cmd` must not carry its own.
    EXPECT_TRUE(s_dir->Run(cmd + " -out " + out)) << cmd;
    return s_dir->Read(out);
  }
};

TEST_F(CachedPublicKeys, RSAKeyMatchesOpenSSLAndIsKept) {
  IPKIPrivateKey* key = Key("rsaA");
  ASSERT_NE(key, nullptr);
  BYTE publicKey[INTL_RSA_PUBLIC_KEY_SIZE];
  ULONGLONG record = 0, bits = 0;
  ASSERT_TRUE(F()->GetCachedRSAPublicKey(key, &record, publicKey, &bits));
  EXPECT_EQ(bits, 2048u);
  // The upper half of the record holds the key length in bytes: 2048 / 8 = 256.
  EXPECT_EQ(record >> 32, 256u);
  std::vector<BYTE> der;
  ASSERT_TRUE(spkikeys::RSAPublicKeyOf(publicKey, der));
  EXPECT_EQ(der, OpenSSL("openssl rsa -in rsaA.pem -RSAPublicKey_out -outform DER", "rsaA.rsapub"));
  EXPECT_EQ(Get(key, 3), Bytes(publicKey, publicKey + sizeof publicKey));

  // What is kept is what comes back; a kept value of the wrong length is
  // never computed again.
  Bytes other(INTL_RSA_PUBLIC_KEY_SIZE, 0x11);
  // A filler that no computation would produce shows that the answer comes from attribute 3. It is
  // read back both without and with the optional outputs.
  ASSERT_TRUE(Set(key, 3, other));
  ASSERT_TRUE(F()->GetCachedRSAPublicKey(key, nullptr, publicKey, nullptr));
  EXPECT_EQ(Bytes(publicKey, publicKey + sizeof publicKey), other);
  ASSERT_TRUE(F()->GetCachedRSAPublicKey(key, &record, publicKey, &bits));
  EXPECT_EQ(Bytes(publicKey, publicKey + sizeof publicKey), other);
  EXPECT_EQ(bits, 2048u);
  // One byte short: both forms of the call must refuse, rather than fall back to computing the
  // key.
  ASSERT_TRUE(Set(key, 3, Bytes(INTL_RSA_PUBLIC_KEY_SIZE - 1, 0x11)));
  EXPECT_FALSE(F()->GetCachedRSAPublicKey(key, nullptr, publicKey, nullptr));
  EXPECT_FALSE(F()->GetCachedRSAPublicKey(key, &record, publicKey, &bits));
}

TEST_F(CachedPublicKeys, ECDSAKeyMatchesOpenSSLAndIsKept) {
  IPKIPrivateKey* key = Key("ecA");
  ASSERT_NE(key, nullptr);
  BYTE publicKey[INTL_ECDSA_PUBLIC_KEY_SIZE];
  ULONGLONG value = 0, bits = 0;
  ASSERT_TRUE(F()->GetCachedECDSAPublicKey(key, &value, publicKey, &bits));
  EXPECT_EQ(bits, 256u);
  // Builds the uncompressed point, 0x04 then X then Y, 65 bytes in all. The DER public key ends
  // with exactly these bytes, so its tail is what gets compared.
  Bytes point{0x04};
  // Y starts INTL_EC_FIELD_SIZE bytes in, not right after the 32 bytes of X that this curve uses.
  Bytes x = BigEndianField(publicKey, 32), y = BigEndianField(publicKey + INTL_EC_FIELD_SIZE, 32);
  point.insert(point.end(), x.begin(), x.end());
  point.insert(point.end(), y.begin(), y.end());
  Bytes spki = OpenSSL("openssl pkey -in ecA.pem -pubout -outform DER", "ecA.pub");
  ASSERT_GT(spki.size(), point.size());
  EXPECT_EQ(Bytes(spki.end() - (long)point.size(), spki.end()), point);
  EXPECT_EQ(Get(key, 4), Bytes(publicKey, publicKey + sizeof publicKey));

  // One byte too long this time, where the RSA test uses one too short; the length has to match
  // exactly.
  ASSERT_TRUE(Set(key, 4, Bytes(INTL_ECDSA_PUBLIC_KEY_SIZE + 1, 0x22)));
  EXPECT_FALSE(F()->GetCachedECDSAPublicKey(key, nullptr, publicKey, nullptr));
  EXPECT_FALSE(F()->GetCachedECDSAPublicKey(key, &value, publicKey, &bits));
}

TEST_F(CachedPublicKeys, KeyOfTheOtherKindGivesNothingAndKeepsNothing) {
  IPKIPrivateKey* rsa = Key("rsaA");
  IPKIPrivateKey* ec = Key("ecA");
  ASSERT_TRUE(rsa && ec);
  BYTE publicKey[INTL_RSA_PUBLIC_KEY_SIZE];
  ULONGLONG bits = 0;
  EXPECT_FALSE(F()->GetCachedRSAPublicKey(ec, nullptr, publicKey, &bits));
  EXPECT_FALSE(F()->GetCachedECDSAPublicKey(rsa, nullptr, publicKey, &bits));
  // The refused calls must leave no attribute behind, or a later read would take it for a kept
  // key.
  EXPECT_EQ(Get(ec, 3), Bytes{0xFF});
  EXPECT_EQ(Get(rsa, 4), Bytes{0xFF});
  EXPECT_FALSE(F()->GetCachedRSAPublicKey(nullptr, nullptr, publicKey, nullptr));
}

}  // namespace
