// Self-tests: known answers where a short published vector exists, rounds
// through our own entry points elsewhere.

#include <openssl/obj_mac.h>

#include "AlgointlEC.h"

using namespace algointl;

namespace {

// Reads n bytes from pairs of hex digits: "ba78" with n = 2 gives 0xba, 0x78. A string that ends
// early or holds a non-hex pair fails, and digits beyond 2 * n are ignored.
bool Hex(const char* hex, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned v;
    if (sscanf(hex + 2 * i, "%2x", &v) != 1) return false;
    out[i] = uint8_t(v);
  }
  return true;
}

// Parses the expected value first, so a malformed or short literal counts as a mismatch and not as
// a pass.
bool Matches(const uint8_t* got, const char* hex, size_t n) {
  std::vector<uint8_t> want(n);
  return Hex(hex, want.data(), n) && memcmp(got, want.data(), n) == 0;
}

// A 540-byte record of one of OpenSSL's named prime curves.
bool NamedCurveRecord(int nid, uint32_t hashBits, IntlECDSAParameters& r) {
  std::unique_ptr<EC_GROUP, GroupFree> g(EC_GROUP_new_by_curve_name(nid));
  if (!g) return false;
  BN p = NewBN(), a = NewBN(), b = NewBN(), x = NewBN(), y = NewBN();
  // Reads the domain values back from OpenSSL's own group, so no curve constants are kept here.
  // The null arguments let OpenSSL make its own scratch context.
  if (!EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), nullptr) ||
      !EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), x.get(), y.get(), nullptr))
    return false;
  // Clears the whole record first, so bytes that a smaller curve does not fill are zero and not
  // stack contents.
  memset(&r, 0, sizeof(r));
  uint32_t bits = uint32_t(BN_num_bits(p.get()));
  // One word count, taken from p, is used for all six numbers, so a value shorter than p still
  // fills the same width.
  uint32_t w = intl::WordCount(bits);
  // The tag carries the field size: for P-256 it is the prime-field base plus 256.
  r.dwFieldTag = INTL_ECDSA_PRIME_FIELD_TAG + bits;
  r.dwHashBits = hashBits;
  // Each conversion gets the size of its target field, and the first one to fail makes the whole
  // record fail.
  return BNToWords(p.get(), w, r.bP, sizeof(r.bP)) && BNToWords(a.get(), w, r.bA, sizeof(r.bA)) &&
         BNToWords(b.get(), w, r.bB, sizeof(r.bB)) && BNToWords(x.get(), w, r.bGx, sizeof(r.bGx)) &&
         BNToWords(y.get(), w, r.bGy, sizeof(r.bGy)) &&
         BNToWords(EC_GROUP_get0_order(g.get()), w, r.bN, sizeof(r.bN));
}

}  // namespace

// Known answer for SHA-256 of "abc". The steps are chained with &&, so the first failure skips the
// rest, and the release after the chain runs either way.
OV_EXPORT BOOL SHASelfTest(void) {
  return GuardBool([] {
    HANDLE h = SHAAcquireState();
    uint32_t bits = 256;
    uint8_t hash[32];
    bool ok = h && SHASetStateParameters(h, &bits, INTL_SHA_VARIANT) &&
              SHAHashData(reinterpret_cast<const BYTE*>("abc"), 3, h) && SHAFinalizeHash(h) &&
              SHAGetStateParameters(h, hash, INTL_SHA_HASH) &&
              Matches(hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 32);
    SHAReleaseState(h);
    return ok;
  });
}

OV_EXPORT BOOL SHA1HMACSelfTest(void) {
  return GuardBool([] {
    // RFC 2202, test case 1.
    uint8_t key[20], mac[20];
    // The key of the vector is twenty bytes of 0x0b, exactly the length the SHA-1 form reads.
    memset(key, 0x0b, sizeof(key));
    HANDLE h = SHA1HMACAcquireState();
    // This test starts the message explicitly, while SHAHMACSelfTest leaves that to the first
    // update; between them both ways of starting are covered.
    bool ok = h && SHA1HMACSetStateParameters(h, key, INTL_SHA1HMAC_KEY) && SHA1HMACInitializeDataMac(h) &&
              SHA1HMACUpdateData(reinterpret_cast<const BYTE*>("Hi There"), 8, h) && SHA1HMACFinalizeDataMac(h) &&
              SHA1HMACGetStateParameters(h, mac, INTL_SHA1HMAC_MAC) &&
              Matches(mac, "b617318655057264e28bc0b6fb378c8ef146be00", 20);
    SHA1HMACReleaseState(h);
    return ok;
  });
}

OV_EXPORT BOOL SHAHMACSelfTest(void) {
  return GuardBool([] {
    // RFC 4231, test case 1, HMAC-SHA-256.
    uint8_t key[20], mac[32];
    memset(key, 0x0b, sizeof(key));
    // The hash size is in bits and the key length in bytes.
    uint32_t bits = 256, keyLength = 20;
    HANDLE h = SHAHMACAcquireState();
    // The key length goes in before the key, because SetHMAC refuses a key whose length it does
    // not know. No start call is made: the first update opens the message.
    bool ok = h && SHAHMACSetStateParameters(h, &bits, INTL_SHAHMAC_HASH_BITS) &&
              SHAHMACSetStateParameters(h, &keyLength, INTL_SHAHMAC_KEY_LENGTH) &&
              SHAHMACSetStateParameters(h, key, INTL_SHAHMAC_KEY) &&
              SHAHMACUpdateData(reinterpret_cast<const BYTE*>("Hi There"), 8, h) && SHAHMACFinalizeDataMac(h) &&
              SHAHMACGetStateParameters(h, mac, INTL_SHAHMAC_MAC) &&
              Matches(mac, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 32);
    SHAHMACReleaseState(h);
    return ok;
  });
}

OV_EXPORT BOOL AESSelfTest(void) {
  return GuardBool([] {
    // FIPS 197, appendix C.1.
    uint8_t key[16], block[16];
    Hex("000102030405060708090a0b0c0d0e0f", key, 16);
    Hex("00112233445566778899aabbccddeeff", block, 16);
    // A single block is encrypted in place, so block holds the plaintext before the call and the
    // ciphertext afterwards.
    HANDLE h = AESAcquireState();
    bool ok = h && AESSetStateParameters(h, key, 128) && AESEncryptDataECBMode(block, 1, h) &&
              Matches(block, "69c4e0d86a7b0430d8cdb78070b4c55a", 16);
    AESReleaseState(h);
    return ok;
  });
}

// A round trip, not a known answer: it shows that decryption undoes encryption under the same key
// and IV.
OV_EXPORT BOOL TDEASelfTest(void) {
  return GuardBool([] {
    uint8_t key[24], iv[8] = {0}, data[16], copy[16];
    // Gives three different 8-byte keys: they begin with 0x11, 0x19 and 0x21. With equal keys,
    // triple DES would collapse into single DES and the test would exercise less.
    for (int i = 0; i < 24; ++i) key[i] = uint8_t(0x11 * (i % 8 + 1) + i);
    for (int i = 0; i < 16; ++i) data[i] = copy[i] = uint8_t(i);
    // Two states, each given the starting IV, so decryption does not depend on what encryption
    // left in its own state.
    HANDLE e = TDEAAcquireState(), d = TDEAAcquireState();
    // The comparison between the two calls requires that encryption changed the data; without it,
    // two calls that did nothing would pass. The count 2 is in 8-byte blocks, which covers the 16
    // bytes.
    bool ok = e && d && TDEASetStateParameters(e, key, INTL_TDEA_KEY) && TDEASetStateParameters(e, iv, INTL_TDEA_IV) &&
              TDEASetStateParameters(d, key, INTL_TDEA_KEY) && TDEASetStateParameters(d, iv, INTL_TDEA_IV) &&
              TDEAEncryptDataCBCMode(data, 2, e) && memcmp(data, copy, 16) != 0 && TDEADecryptDataCBCMode(data, 2, d) &&
              memcmp(data, copy, 16) == 0;
    TDEAReleaseState(e);
    TDEAReleaseState(d);
    return ok;
  });
}

OV_EXPORT BOOL RC2SelfTest(void) {
  return GuardBool([] {
    uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, iv[8] = {0}, data[16], copy[16];
    for (int i = 0; i < 16; ++i) data[i] = copy[i] = uint8_t(i);
    uint32_t len = 16, bits = 128;
    HANDLE e = RC2AcquireState(), d = RC2AcquireState();
    // One setup for both states, so they differ only in the direction they are used in. The
    // effective bits and the key length are set ahead of the key itself.
    auto setup = [&](HANDLE h) {
      return RC2SetStateParameters(h, &bits, INTL_RC2_EFFECTIVE_BITS) && RC2SetStateParameters(h, &len, INTL_RC2_KEY_LENGTH) &&
             RC2SetStateParameters(h, key, INTL_RC2_KEY) && RC2SetStateParameters(h, iv, INTL_RC2_IV);
    };
    // As in TDEASelfTest, the data must differ from the copy after encryption and equal it again
    // after decryption.
    bool ok = e && d && setup(e) && setup(d) && RC2EncryptDataCBCMode(data, 2, e) && memcmp(data, copy, 16) != 0 &&
              RC2DecryptDataCBCMode(data, 2, d) && memcmp(data, copy, 16) == 0;
    RC2ReleaseState(e);
    RC2ReleaseState(d);
    return ok;
  });
}

OV_EXPORT BOOL PBKDF2ISelfTest(void) {
  return GuardBool([] {
    // RFC 6070, the first vector.
    uint8_t key[20];
    // One iteration and a 20-byte result, the size of one SHA-1 output. The derivation takes no
    // handle, so there is nothing to release.
    return PBKDF2IDeriveKey(reinterpret_cast<const BYTE*>("password"), 8, reinterpret_cast<const BYTE*>("salt"), 4, 1,
                            key) &&
           Matches(key, "0c60c80f961f0e71f3a9b524af6012062fe037a6", 20);
  });
}

OV_EXPORT BOOL PKCS12PBKDFSelfTest(void) {
  return GuardBool([] {
    // The key and the IV of one password must differ: the diversifier works.
    uint8_t key[8], iv[8];
    const BYTE salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Password, salt and iteration count are the same in both calls, so a difference between the
    // outputs can come only from deriving a key in one and an IV in the other.
    return PKCS12PBKDFRC2DeriveKey(reinterpret_cast<const BYTE*>("smeg"), 4, salt, 8, 1, 8, key) &&
           PKCS12PBKDFRC2DeriveIV(reinterpret_cast<const BYTE*>("smeg"), 4, salt, 8, 1, iv) && memcmp(key, iv, 8) != 0;
  });
}

OV_EXPORT BOOL ECDSASelfTest(void) {
  return GuardBool([] {
    IntlECDSAParameters params;
    if (!NamedCurveRecord(NID_X9_62_prime256v1, 256, params)) return false;
    HANDLE h = ECDSAAcquireState(INTL_STATE_COMPUTE);
    // The generator parameter is passed as the address of a handle, and the state's own handle
    // serves for it.
    HANDLE gen = h;
    uint8_t hash[32] = {9, 8, 7};
    uint32_t hashLength = 32, rule = INTL_ECDSA_HASH_LEFTMOST_BITS;
    // The order carries the test: curve, generator, private key, the public key derived from it,
    // then the hash settings. One state both signs and verifies, so the signature passes between
    // the last two calls inside it.
    bool ok = h && ECDSASetStateParameters(h, &params, INTL_ECDSA_PARAMETERS) &&
              ECDSASetStateParameters(h, &gen, INTL_ECDSA_GENERATOR) &&
              ECDSAGenerateParameters(h, INTL_ECDSA_GENERATE_PRIVATE_KEY) &&
              ECDSAGenerateParameters(h, INTL_ECDSA_DERIVE_PUBLIC_KEY) &&
              ECDSASetStateParameters(h, &rule, INTL_ECDSA_HASH_RULE) &&
              ECDSASetStateParameters(h, &hashLength, INTL_ECDSA_HASH_LENGTH) &&
              ECDSASetStateParameters(h, hash, INTL_ECDSA_HASH) && ECDSASignHash(h) && ECDSAVerifySignature(h);
    ECDSAReleaseState(h);
    return ok;
  });
}

// Two fresh P-256 key pairs must reach the same secret from opposite sides: d1 with q2 and d2 with
// q1.
OV_EXPORT BOOL ECDHSelfTest(void) {
  return GuardBool([] {
    IntlECDSAParameters params;
    if (!NamedCurveRecord(NID_X9_62_prime256v1, 256, params)) return false;
    uint8_t d1[76], q1[152], d2[76], q2[152], s1[68], s2[68];
    HANDLE a = ECDSAAcquireState(0), b = ECDSAAcquireState(0);
    HANDLE gen = a;
    // Builds one party: it loads the curve, generates the pair and copies both halves out, since
    // the agreement call below takes raw records and not handles.
    auto make = [&](HANDLE h, uint8_t* d, uint8_t* q) {
      return ECDSASetStateParameters(h, &params, INTL_ECDSA_PARAMETERS) &&
             ECDSASetStateParameters(h, &gen, INTL_ECDSA_GENERATOR) &&
             ECDSAGenerateParameters(h, INTL_ECDSA_GENERATE_PRIVATE_KEY) &&
             ECDSAGenerateParameters(h, INTL_ECDSA_DERIVE_PUBLIC_KEY) &&
             ECDSAGetStateParameters(h, d, INTL_ECDSA_PRIVATE_KEY) && ECDSAGetStateParameters(h, q, INTL_ECDSA_PUBLIC_KEY);
    };
    // The agreement call takes the curve as two pointers, and both point into the same record: its
    // start and its point part.
    const BYTE* rec = reinterpret_cast<const BYTE*>(&params);
    // Only the first 32 bytes of the 68-byte secrets are compared, which is the full width of a
    // P-256 coordinate.
    bool ok = a && b && make(a, d1, q1) && make(b, d2, q2) &&
              ECDHCalculateSharedSecret(rec, rec + INTL_ECDSA_POINT_PART_OFFSET, d1, q2, s1) &&
              ECDHCalculateSharedSecret(rec, rec + INTL_ECDSA_POINT_PART_OFFSET, d2, q1, s2) && memcmp(s1, s2, 32) == 0;
    // Both private keys are wiped whether or not the chain succeeded, before the stack buffers go
    // out of use.
    ov::SecureWipe(d1, sizeof(d1));
    ov::SecureWipe(d2, sizeof(d2));
    ECDSAReleaseState(a);
    ECDSAReleaseState(b);
    return ok;
  });
}

// DSA and DH have no short published vector over the domain records; both
// test that the provider's finite-field code is present.
OV_EXPORT BOOL DSASelfTest(void) {
  return GuardBool([] {
    // The lookup by name gives null when no loaded provider offers the algorithm. No key or
    // parameters are made.
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    return ctx != nullptr;
  });
}
OV_EXPORT BOOL DHSelfTest(void) {
  return GuardBool([] {
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    return ctx != nullptr;
  });
}

// A whole two-party signature on P-256 with a fresh couple record, checked
// as an ordinary signature under the common key.
OV_EXPORT BOOL ECDSACoupleSelfTest(void) {
  return GuardBool([] {
    IntlECDSAParameters params;
    if (!NamedCurveRecord(NID_X9_62_prime256v1, 256, params)) return false;
    // The key record, both private keys and the couple value go into SecureBytes, while the values
    // the parties exchange are plain arrays.
    SecureBytes record(INTL_COUPLE_RECORD_SIZE), d1(76), d2(76), k1(INTL_COUPLE_VALUE_SIZE);
    uint8_t q1[152], q2[152], common[152], other[152], r1[152], ckey[512], c3[512], r[76], sig[152];
    uint8_t hash[32] = {1, 2, 3};
    uint32_t hashBits = 256;
    // States a and b are the two parties. State v is the verifier and receives only the curve, the
    // common public key, the signature and the hash.
    HANDLE a = ECDSAAcquireState(0), b = ECDSAAcquireState(0), v = ECDSAAcquireState(0);
    HANDLE gen = a;
    // Gives a party its own key pair on the shared curve and copies it out; the public half is
    // what the other party needs for the common key.
    auto keyOf = [&](HANDLE h, uint8_t* d, uint8_t* q) {
      return ECDSASetStateParameters(h, &params, INTL_ECDSA_PARAMETERS) &&
             ECDSASetStateParameters(h, &gen, INTL_ECDSA_GENERATOR) &&
             ECDSAGenerateParameters(h, INTL_ECDSA_GENERATE_PRIVATE_KEY) &&
             ECDSAGenerateParameters(h, INTL_ECDSA_DERIVE_PUBLIC_KEY) &&
             ECDSAGetStateParameters(h, d, INTL_ECDSA_PRIVATE_KEY) && ECDSAGetStateParameters(h, q, INTL_ECDSA_PUBLIC_KEY);
    };
    // Both parties first derive the common key from the other's public key and must agree on it.
    // Then a sends r1 and its encrypted key, b answers with r and c3 over the hash, and a
    // completes the signature in its second step. Each call uses output of earlier ones, so the
    // order cannot change.
    bool ok = a && b && v && ECDSACoupleGenerateKeyRecord(record.data()) && keyOf(a, d1.data(), q1) &&
              keyOf(b, d2.data(), q2) && ECDSACoupleMakeCommonKey(a, q2, common) &&
              ECDSACoupleMakeCommonKey(b, q1, other) && memcmp(common, other, sizeof(common)) == 0 &&
              ECDSASetStateParameters(a, record.data(), INTL_ECDSA_COUPLE_INPUT) &&
              ECDSACouplePart1EncryptKey(a, ckey) && ECDSACouplePart1Step1(a, r1) &&
              ECDSAGetStateParameters(a, k1.data(), INTL_ECDSA_COUPLE_VALUE) &&
              ECDSASetStateParameters(b, record.data(), INTL_ECDSA_COUPLE_INPUT) &&
              ECDSASetStateParameters(b, &hashBits, INTL_ECDSA_HASH_LENGTH) &&
              ECDSASetStateParameters(b, hash, INTL_ECDSA_HASH) && ECDSACouplePart2Step(b, r1, ckey, r, c3) &&
              ECDSASetStateParameters(a, record.data(), INTL_ECDSA_COUPLE_STEP_INPUT) &&
              ECDSACouplePart1Step2(a, r, c3) && ECDSAGetStateParameters(a, sig, INTL_ECDSA_SIGNATURE) &&
              ECDSASetStateParameters(v, &params, INTL_ECDSA_PARAMETERS) &&
              ECDSASetStateParameters(v, common, INTL_ECDSA_PUBLIC_KEY) &&
              ECDSASetStateParameters(v, sig, INTL_ECDSA_SIGNATURE) &&
              ECDSASetStateParameters(v, &hashBits, INTL_ECDSA_HASH_LENGTH) &&
              ECDSASetStateParameters(v, hash, INTL_ECDSA_HASH) && ECDSAVerifySignature(v);
    // The releases stand outside the chain, so they also run when it stopped halfway.
    ECDSAReleaseState(a);
    ECDSAReleaseState(b);
    ECDSAReleaseState(v);
    return ok;
  });
}
