// The password-based key derivation entry points of algobase.
#include <cstdint>
#include <cstring>

#include "../../include/algobase/PbkdfApi.h"
#include "Dstu7564.h"
#include "Gost34311.h"
#include "GostExports.h"
#include "Pbkdf.h"
#include "SecureMemory.h"

namespace ovalgo {
namespace exports {
namespace {

// One iteration of PBKDF2 is the PRF of salt || INT(1): checks the
// derivation against the PRF, itself checked by the hash self-tests.
bool Pbkdf2SelfTest(bool gost) {
  // True picks the GOST 34.311 HMAC, false the DSTU 7564 one at 256 bits. A derivation or HMAC
  // set-up that reports failure fails the test as well.
  const uint8_t pw[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
  // The derivation gets the first 8 bytes as its salt, the direct HMAC all 12: the last four are
  // the block number 1, high byte first, which PBKDF2 appends by itself. The 32 bytes of key are
  // one 256-bit HMAC output, so block 1 is the whole result.
  uint8_t salt[12] = {'s', 'a', 'l', 't', 's', 'a', 'l', 't', 0, 0, 0, 1};
  uint8_t key[32], mac[32];
  if (gost) {
    if (!Pbkdf2Gost34311(pw, 8, salt, 8, 1, nullptr, key, 32)) return false;
    Gost34311Hmac::Compute(nullptr, nullptr, pw, 8, salt, 12, mac);
  } else {
    if (!Pbkdf2Dstu7564(256, pw, 8, salt, 8, 1, nullptr, key, 32)) return false;
    Dstu7564Hmac h;
    if (!h.Init(256, pw, 8)) return false;
    h.Update(salt, 12);
    h.Final(mac);
  }
  const bool ok = std::memcmp(key, mac, 32) == 0;
  SecureWipe(key, sizeof(key));
  return ok;
}

// The first block of the PKCS #12 derivation is H(D || S' || P') for one iteration.
bool Pkcs12SelfTest() {
  // The password is the letter a in two bytes, high byte first, followed by a two-byte zero
  // terminator, the form PKCS #12 gives to passwords.
  const uint8_t pw[4] = {0, 'a', 0, 0}, salt[4] = {1, 2, 3, 4};
  // Three parts of 64 bytes, the block size of the 256-bit hash: the id byte, the salt and the
  // password, each repeated to fill its part. The 4-byte salt goes in 16 times. The fill value 1
  // has to match the id passed to the derivation below.
  uint8_t in[192], key[32], want[32];
  std::memset(in, 1, 64);
  for (int i = 0; i < 64; ++i) in[64 + i] = salt[i % 4];
  for (int i = 0; i < 64; ++i) in[128 + i] = pw[i % 4];
  if (!Pkcs12Dstu7564(256, 1, pw, 4, salt, 4, 1, nullptr, key, 32)) return false;
  Dstu7564::Hash(256, in, sizeof(in), want);
  return std::memcmp(key, want, 32) == 0;
}

}  // namespace
}  // namespace exports
}  // namespace ovalgo

using namespace ovalgo;
using namespace ovalgo::exports;

OV_EXPORT BOOL PBKDF2SelfTest(void) { return Guard([] { return Pbkdf2SelfTest(true); }); }

OV_EXPORT BOOL PBKDF2DeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt, DWORD saltLength,
                               DWORD iterations, BYTE* key, DWORD keyLength, const BYTE* sbox) {
  return Guard([&] {
    return Pbkdf2Gost34311(password, passwordLength, salt, saltLength, iterations, sbox, key, keyLength);
  });
}

OV_EXPORT BOOL PBKDFMACSelfTest(void) { return Guard([] { return Pbkdf2SelfTest(false); }); }

OV_EXPORT BOOL PBKDFMACDeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt, DWORD saltLength,
                                 DWORD iterations, BYTE* key, DWORD keyLength, const BYTE* sbox) {
  return Guard([&] {
    return Pbkdf2Dstu7564(256, password, passwordLength, salt, saltLength, iterations, sbox, key, keyLength);
  });
}

OV_EXPORT BOOL PKCS5PBKDF2DSTU7564SelfTest(void) { return Guard([] { return Pbkdf2SelfTest(false); }); }

OV_EXPORT BOOL PKCS5PBKDF2DSTU7564DeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt,
                                            DWORD saltLength, DWORD iterations, const BYTE* sbox, DWORD hashBits,
                                            BYTE* key, DWORD keyLength) {
  return Guard([&] {
    return Pbkdf2Dstu7564(hashBits, password, passwordLength, salt, saltLength, iterations, sbox, key, keyLength);
  });
}

OV_EXPORT BOOL PKCS12PBKDFDSTU7564SelfTest(void) { return Guard([] { return Pkcs12SelfTest(); }); }

OV_EXPORT BOOL PKCS12PBKDFDSTU7564DeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt,
                                            DWORD saltLength, DWORD iterations, DWORD id, DWORD hashBits,
                                            BYTE* key, DWORD keyLength) {
  return Guard([&] {
    // PKCS #12 defines the ids 1 to 3 for key, IV and MAC material. The range is checked on the
    // full DWORD because the cast below keeps the low byte only: 257 would otherwise pass as 1.
    if (id < 1 || id > 3) return false;
    return Pkcs12Dstu7564(hashBits, static_cast<uint8_t>(id), password, passwordLength, salt, saltLength,
                          iterations, nullptr, key, keyLength);
  });
}
