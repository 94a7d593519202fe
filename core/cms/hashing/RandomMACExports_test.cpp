/*
 * Checks the exports for random bytes, host queries and two kinds of MAC against fixed return
 * codes and a known HMAC example. One plain TEST calls them before the library is started and
 * expects 1 with the outputs untouched; the others run under CryptoLibraryTest, where the calls
 * reach their own argument checks. Both MAC exports give their result as text or as bytes,
 * depending on which output pointer is not null, and a result handed out is freed with
 * OVFreeMemory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cms/testing/CryptoExportsTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;
using cryptotest::CryptoLibraryTest;

// RFC 2202, test case 1.
const Bytes kMACKey(20, 0x0B);
const char kData[] = "Hi There";
// The 20 digest bytes end in a zero byte, so the value must be compared by length and not as a
// string.
const Bytes kHMAC = {0xB6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xE2, 0x8B,
                     0xC0, 0xB6, 0xFB, 0x37, 0x8C, 0x8E, 0xF1, 0x46, 0xBE, 0x00};
// The Base64 form of kHMAC: 20 bytes give 28 characters with one padding sign.
const char kHMACText[] = "thcxhlUFcmTii8C2+zeMjvFGvgA=";

const BYTE* Data() { return reinterpret_cast<const BYTE*>(kData); }
// sizeof counts the closing zero byte, which is not part of the message: 9 - 1 = 8.
const DWORD kDataSize = sizeof(kData) - 1;

TEST(RandomMACExports, NeedTheLibrary) {
  TheLibraryState().SetUIMode(0);
  BYTE b[4];
  // 7 is neither TRUE nor FALSE, so any write to the flag would show.
  BOOL bFlag = 7;
  char* psz = nullptr;
  EXPECT_EQ(OVGeneratePRNGSequence(b, 4), 1u);
  EXPECT_EQ(OVGetHostInfo(&psz), 1u);
  EXPECT_EQ(OVIsRemotelyControlled(&bFlag), 1u);
  EXPECT_EQ(OVGetHMACDataSHA(Data(), kDataSize, kMACKey.data(), 20, &psz, nullptr, nullptr), 1u);
  EXPECT_EQ(psz, nullptr);
  EXPECT_EQ(bFlag, 7);
  TheLibraryState().SetUIMode(1);
}

TEST_F(CryptoLibraryTest, HostExportsAreNotSupported) {
  char* psz = nullptr;
  BOOL bFlag = 7;
  EXPECT_EQ(OVGetHostInfo(&psz), 65534u);
  EXPECT_EQ(OVIsRemotelyControlled(&bFlag), 65534u);
  EXPECT_EQ(psz, nullptr);
  EXPECT_EQ(bFlag, 7);
}

TEST_F(CryptoLibraryTest, RandomSequenceFillsTheBuffer) {
  Bytes a(64), b(64);
  ASSERT_EQ(OVGeneratePRNGSequence(a.data(), 64), 0u);
  ASSERT_EQ(OVGeneratePRNGSequence(b.data(), 64), 0u);
  // Both buffers start as 64 zero bytes, so this fails if the call reports success without
  // writing.
  EXPECT_NE(a, Bytes(64));
  EXPECT_NE(a, b);
  EXPECT_EQ(OVGeneratePRNGSequence(nullptr, 4), 2u);
}

TEST_F(CryptoLibraryTest, HMACMatchesTheRFCExampleInBothShapes) {
  char* pszText = nullptr;
  ASSERT_EQ(OVGetHMACDataSHA(Data(), kDataSize, kMACKey.data(), 20, &pszText, nullptr, nullptr), 0u);
  EXPECT_STREQ(pszText, kHMACText);
  OVFreeMemory(pszText);
  BYTE* p = nullptr;
  DWORD cb = 0;
  ASSERT_EQ(OVGetHMACDataSHA(Data(), kDataSize, kMACKey.data(), 20, nullptr, &p, &cb), 0u);
  EXPECT_EQ(Bytes(p, p + cb), kHMAC);
  OVFreeMemory(p);
  EXPECT_EQ(OVCheckHMACDataSHA(Data(), kDataSize, kMACKey.data(), 20, kHMACText, nullptr, 0), 0u);
  EXPECT_EQ(OVCheckHMACDataSHA(Data(), kDataSize, kMACKey.data(), 20, nullptr, kHMAC.data(), 20), 0u);
}

// Every refusal of the HMAC exports, with its code.
TEST_F(CryptoLibraryTest, HMACRefusals) {
  // One bit of the last byte differs (0x00 becomes 0x01), so a comparison that stopped a byte
  // early would accept it.
  Bytes wrong = kHMAC;
  wrong[19] ^= 1;
  char* psz = nullptr;
  BYTE* p = nullptr;
  DWORD cb = 0;
  // The calls run while the table is being built, in row order; the loop below only compares the
  // stored codes and names the row that differs.
  struct Row {
    const char* name;
    DWORD rc;
    DWORD expected;
  } rows[] = {
      {"null key of 20 bytes", OVGetHMACDataSHA(Data(), kDataSize, nullptr, 20, &psz, nullptr, nullptr), 33},
      {"no key", OVGetHMACDataSHA(Data(), kDataSize, nullptr, 0, &psz, nullptr, nullptr), 2},
      {"16-byte key", OVGetHMACDataSHA(Data(), kDataSize, kMACKey.data(), 16, &psz, nullptr, nullptr), 33},
      {"no output", OVGetHMACDataSHA(Data(), kDataSize, kMACKey.data(), 20, nullptr, &p, nullptr), 2},
      {"check: null key of 20 bytes", OVCheckHMACDataSHA(Data(), kDataSize, nullptr, 20, kHMACText, nullptr, 0), 33},
      {"check: no key", OVCheckHMACDataSHA(Data(), kDataSize, nullptr, 0, kHMACText, nullptr, 0), 2},
      {"check: 16-byte key", OVCheckHMACDataSHA(Data(), kDataSize, kMACKey.data(), 16, kHMACText, nullptr, 0), 33},
      {"wrong HMAC", OVCheckHMACDataSHA(Data(), kDataSize, kMACKey.data(), 20, nullptr, wrong.data(), 20), 33},
      {"19-byte text", OVCheckHMACDataSHA(Data(), kDataSize, kMACKey.data(), 20, "thcxhlUFcmTii8C2+zeMjvFGvg==", nullptr, 0), 33},
      {"19-byte array", OVCheckHMACDataSHA(Data(), kDataSize, kMACKey.data(), 20, nullptr, kHMAC.data(), 19), 33},
      {"no HMAC", OVCheckHMACDataSHA(Data(), kDataSize, kMACKey.data(), 20, nullptr, nullptr, 20), 33},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.rc, row.expected) << row.name;
  // The rows share these outputs, so a single refusal that wrote a result would show here.
  EXPECT_EQ(psz, nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cb, 0u);
}

TEST_F(CryptoLibraryTest, MACTextAndBytesAgree) {
  char* pszText = nullptr;
  ASSERT_EQ(OVGetMACData(Data(), kDataSize, "пароль", &pszText, nullptr, nullptr), 0u);
  ASSERT_NE(pszText, nullptr);
  // Four MAC bytes make eight Base64 characters, padding included.
  EXPECT_EQ(strlen(pszText), 8u);
  BYTE* p = nullptr;
  DWORD cb = 0;
  ASSERT_EQ(OVGetMACData(Data(), kDataSize, "пароль", nullptr, &p, &cb), 0u);
  ASSERT_EQ(cb, 4u);
  BYTE* q = nullptr;
  ASSERT_EQ(OVGetMACData(Data(), kDataSize, "інший", nullptr, &q, &cb), 0u);
  EXPECT_NE(memcmp(p, q, 4), 0);
  OVFreeMemory(pszText);
  OVFreeMemory(p);
  OVFreeMemory(q);
  // A byte output without a place for its size is refused.
  EXPECT_EQ(OVGetMACData(Data(), kDataSize, "пароль", nullptr, &p, nullptr), 2u);
}

} // namespace
