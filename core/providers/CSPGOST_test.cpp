// GOST 28147 protection and gamming contexts, GOST 34.311 hashing.

#include <gtest/gtest.h>

#include <vector>

#include "providers/testing/CSPTestSupport.h"

using namespace csptest;

namespace {

// Exercises the GOST operations of the fixture's `csp` object over `base`, a fake provider whose
// calls can be counted or made to fail. Encryption works in place, so the tests keep a plain or
// encrypted copy to compare with before each further call. One-shot and streamed forms are run on
// the same input and must agree byte for byte. Tests that let the facade draw a key or IV first
// call InitializePRNGEx.
const BYTE kKey[32] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 9, 10, 11, 12, 13, 14, 15, 16,
                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Only the first byte is listed, so the other 31 are zero and the key differs from kKey from its
// first byte on.
const BYTE kOtherKey[32] = {0xFE};

// Gives n bytes of the repeating lowercase alphabet: index 25 is 'z' and index 26 is 'a' again.
std::vector<BYTE> Text(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>('a' + i % 26);
  return v;
}

}  // namespace

TEST_F(FakeCSPTest, ProtectDataKeepsTheTailOutsideTheData) {
  // The lengths cover every kind of last block: 13 needs 3 tail bytes, 1 needs 7, 7 needs 1, while
  // 16 and 8 are whole blocks and need none.
  for (size_t n : {13u, 16u, 1u, 7u, 8u}) {
    std::vector<BYTE> plain = Text(n), data = plain;
    BYTE mac[4], tail[8];
    // Starts at a value no call should produce, so the check below also proves that ProtectData
    // writes 0 for whole blocks.
    DWORD dwTail = 99;
    ASSERT_EQ(csp.ProtectData(data.data(), n, nullptr, nullptr, mac, tail, &dwTail, nullptr, kKey), CSP_OK);
    EXPECT_EQ(dwTail, (8 - n % 8) % 8) << n;
    EXPECT_NE(data, plain);
    // With dwTail 0 the condition fails at once, so the tail buffer is not examined for whole
    // blocks.
    for (DWORD i = dwTail; dwTail && i < 8; ++i) EXPECT_EQ(tail[i], 0) << "unused tail bytes are zero";
    std::vector<BYTE> copy = data;
    ASSERT_EQ(csp.UnprotectData(data.data(), n, nullptr, nullptr, mac, tail, dwTail, nullptr, kKey), CSP_OK);
    EXPECT_EQ(data, plain);
    // Tries bits 0, 13 and 26, which change bytes 0, 1 and 3 of the MAC; bit 13, for example,
    // flips mask 0x20 in byte 1.
    for (int bit = 0; bit < 32; bit += 13) {
      BYTE bad[4];
      memcpy(bad, mac, 4);
      bad[bit / 8] ^= static_cast<BYTE>(1 << (bit % 8));
      std::vector<BYTE> again = copy;
      EXPECT_EQ(csp.UnprotectData(again.data(), n, nullptr, nullptr, bad, tail, dwTail, nullptr, kKey),
                CSP_MAC_MISMATCH);
      EXPECT_EQ(again, copy) << "a refused MAC leaves the data as given";
    }
    // A tail length that does not fit the data length is refused: 13 bytes go with a tail of 3, so
    // passing 4 is an argument error.
    if (dwTail) {
      std::vector<BYTE> again = copy;
      EXPECT_EQ(csp.UnprotectData(again.data(), n, nullptr, nullptr, mac, tail, dwTail + 1, nullptr, kKey),
                CSP_BAD_ARGUMENT);
    }
  }
}

TEST_F(FakeCSPTest, ProtectDataPasswordDecidesTheKey) {
  std::vector<BYTE> plain = Text(24), data = plain;
  BYTE mac[4], tail[8];
  DWORD dwTail = 0;
  ASSERT_EQ(csp.ProtectData(data.data(), 24, nullptr, nullptr, mac, tail, &dwTail, "password", kKey), CSP_OK);
  std::vector<BYTE> copy = data;
  // Another key beside the same password still restores the text, so the password wins when both
  // are given.
  EXPECT_EQ(csp.UnprotectData(data.data(), 24, nullptr, nullptr, mac, tail, 0, "password", kOtherKey), CSP_OK);
  EXPECT_EQ(data, plain);
  // The reverse check: kKey was passed when protecting, yet without the password it does not open
  // the data.
  EXPECT_EQ(csp.UnprotectData(copy.data(), 24, nullptr, nullptr, mac, tail, 0, nullptr, kKey), CSP_MAC_MISMATCH);
  EXPECT_EQ(csp.ProtectData(data.data(), 24, nullptr, nullptr, mac, tail, &dwTail, nullptr, nullptr),
            CSP_BAD_ARGUMENT);
  // Set only now, because the calls above need a working state; a failed acquire must come out as
  // CSP_NO_STATE.
  base.SetFail("GOST28147AcquireState", 1);
  EXPECT_EQ(csp.ProtectData(data.data(), 24, nullptr, nullptr, mac, tail, &dwTail, nullptr, kKey), CSP_NO_STATE);
}

TEST_F(FakeCSPTest, GammingTwiceRestoresTheData) {
  // 37 bytes are four 8-byte blocks and 5 more, so the last, partial block is covered too.
  std::vector<BYTE> plain = Text(37), data = plain;
  BYTE iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(csp.GOST28147EncryptDataGMode(data.data(), 37, nullptr, kKey, iv), CSP_OK);
  EXPECT_NE(data, plain);
  ASSERT_EQ(csp.GOST28147EncryptDataGMode(data.data(), 37, nullptr, kKey, iv), CSP_OK);
  EXPECT_EQ(data, plain);
}

TEST_F(FakeCSPTest, AContextContinuesTheStreamOfTheOneShotForm) {
  ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
  std::vector<BYTE> plain = Text(40), whole = plain, parts = plain;
  BYTE key[32], iv[8];
  GOST28147Context* pContext = nullptr;
  // Begin fills the uninitialised key and iv, so it has to run before the one-shot call that
  // reuses them.
  ASSERT_EQ(csp.GOST28147EncryptDataBegin(nullptr, key, iv, TRUE, &pContext), CSP_OK);
  ASSERT_EQ(csp.GOST28147EncryptDataGMode(whole.data(), 40, nullptr, key, iv), CSP_OK);
  // The pieces are 13, 20 and 7 bytes. The cuts at 13 and 33 fall inside 8-byte blocks, so the
  // context must carry the unused part of a block over. End also receives 33, the count already
  // processed.
  ASSERT_EQ(csp.GOST28147EncryptDataContinue(parts.data(), 13, pContext), CSP_OK);
  ASSERT_EQ(csp.GOST28147EncryptDataContinue(parts.data() + 13, 20, pContext), CSP_OK);
  ASSERT_EQ(csp.GOST28147EncryptDataEnd(parts.data() + 33, 7, 33, pContext), CSP_OK);
  EXPECT_EQ(parts, whole);
  EXPECT_EQ(csp.GOST28147ReleaseEncryptState(&pContext), CSP_OK);
  AlgorithmParameterSet none = {nullptr, nullptr, nullptr};
  EXPECT_EQ(csp.GOST28147EncryptDataContinueWithParams(nullptr, parts.data(), 1, pContext), CSP_BAD_ARGUMENT);
  (void)none;
}

TEST_F(FakeCSPTest, BeginExDrawsOnlyWhatItIsAskedFor) {
  ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
  // The IV starts as zeros so that a drawn one can be told from an untouched one.
  BYTE key[32], iv[8] = {};
  memcpy(key, kKey, 32);
  GOST28147Context* pContext = nullptr;
  ASSERT_EQ(csp.GOST28147EncryptDataBeginEx(nullptr, key, iv, FALSE, TRUE, &pContext), CSP_OK);
  EXPECT_EQ(memcmp(key, kKey, 32), 0);
  EXPECT_NE(std::vector<BYTE>(iv, iv + 8), std::vector<BYTE>(8, 0));
  csp.GOST28147ReleaseEncryptState(&pContext);
  BYTE iv2[8];
  memcpy(iv2, iv, 8);
  // The flags are swapped against the first call: now the key is replaced, and iv2 shows that the
  // IV stays as it was.
  ASSERT_EQ(csp.GOST28147EncryptDataBeginEx(nullptr, key, iv, TRUE, FALSE, &pContext), CSP_OK);
  EXPECT_NE(memcmp(key, kKey, 32), 0);
  EXPECT_EQ(memcmp(iv, iv2, 8), 0);
  csp.GOST28147ReleaseEncryptState(&pContext);
}

TEST_F(FakeCSPTest, HashStreamEqualsOneShotAndAFailedContinueReleases) {
  std::vector<BYTE> data = Text(100);
  BYTE sv[32] = {}, one[32], streamed[32];
  ASSERT_EQ(csp.GOST34311HashData(data.data(), 100, nullptr, sv, one), CSP_OK);
  HANDLE h = nullptr;
  ASSERT_EQ(csp.GOST34311HashDataBegin(nullptr, sv, &h), CSP_OK);
  ASSERT_EQ(csp.GOST34311HashDataContinue(data.data(), 60, &h), CSP_OK);
  ASSERT_EQ(csp.GOST34311HashDataContinue(data.data() + 60, 40, &h), CSP_OK);
  ASSERT_EQ(csp.GOST34311HashDataEnd(streamed, &h), CSP_OK);
  EXPECT_EQ(memcmp(one, streamed, 32), 0);
  EXPECT_EQ(csp.GOST34311CheckHash(data.data(), 100, nullptr, sv, one), CSP_OK);
  // Changes one bit in the last byte, so a comparison that stopped short of 32 bytes would be
  // noticed.
  one[31] ^= 1;
  EXPECT_EQ(csp.GOST34311CheckHash(data.data(), 100, nullptr, sv, one), CSP_MAC_MISMATCH);

  ASSERT_EQ(csp.GOST34311HashDataBegin(nullptr, sv, &h), CSP_OK);
  // Counted after Begin, so the difference below is the single release made by the failing
  // Continue.
  int nReleased = base.Calls("GOST34311ReleaseState");
  base.SetFail("GOST34311HashData", 1);
  EXPECT_EQ(csp.GOST34311HashDataContinue(data.data(), 10, &h), CSP_PROVIDER_FAILED);
  EXPECT_EQ(base.Calls("GOST34311ReleaseState"), nReleased + 1);
  EXPECT_EQ(h, nullptr);
}

TEST_F(FakeCSPTest, HMACCheckAndKeyDataRoute) {
  std::vector<BYTE> data = Text(50);
  BYTE mac[32];
  ASSERT_EQ(csp.GOST34311HMAC(data.data(), 50, nullptr, nullptr, kKey, mac), CSP_OK);
  EXPECT_EQ(csp.GOST34311CheckHMAC(data.data(), 50, nullptr, nullptr, kKey, mac), CSP_OK);
  EXPECT_EQ(csp.GOST34311CheckHMAC(data.data(), 50, nullptr, nullptr, kOtherKey, mac), CSP_MAC_MISMATCH);
  RecordingDevice device;
  // With no key data, the hash has to come from the device in the set's second slot; `none` has no
  // device and gives CSP_NO_PARAMETER.
  AlgorithmParameterSet set = {nullptr, &device, nullptr}, none = {nullptr, nullptr, nullptr};
  BYTE value[32];
  EXPECT_EQ(csp.GOST34311HashKeyDataWithParams(&none, nullptr, 256, nullptr, nullptr, value), CSP_NO_PARAMETER);
  ASSERT_EQ(csp.GOST34311HashKeyDataWithParams(&set, nullptr, 256, nullptr, nullptr, value), CSP_OK);
  EXPECT_EQ(value[0], 0x17);
  BYTE direct[32];
  // The length is in bits here, 400 for 50 bytes. With data present no device is needed, and the
  // result equals the ordinary hash.
  ASSERT_EQ(csp.GOST34311HashKeyDataWithParams(&none, data.data(), 8 * 50, nullptr, nullptr, value), CSP_OK);
  ASSERT_EQ(csp.GOST34311HashData(data.data(), 50, nullptr, nullptr, direct), CSP_OK);
  EXPECT_EQ(memcmp(value, direct, 32), 0);
}
