// DSTU 7564 hashing and HMAC, DSTU 7624 modes and protection, DSTU 8845.

#include <gtest/gtest.h>

#include <vector>

#include "providers/testing/CSPTestSupport.h"

using namespace csptest;

namespace {

// The fixture gives each test below a ready facade over a fake provider. Calls go to csp, which
// passes them on to base; base counts calls by function name, keeps their arguments by index and
// can be told to fail one. The tests therefore check two sides: the result and buffers the caller
// sees, and what reached the provider. SetUp has to run the parent's part first, and its ASSERT
// keeps a test body from running on a facade whose random generator did not start.
class CipherTest : public FakeCSPTest {
 protected:
  void SetUp() override {
    FakeCSPTest::SetUp();
    ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
    // Gives 1, 4, 7 and so on up to 190, all different, so a key read at the wrong place or length
    // does not match by chance.
    for (int i = 0; i < 64; ++i) key[i] = static_cast<BYTE>(3 * i + 1);
  }
  BYTE key[64];
};

// Repeatable input with no equal bytes in the first 256: 5, 16, 27, and after wrapping at index
// 23, (23 * 11 + 5) mod 256 = 2.
std::vector<BYTE> Data(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 11 + 5);
  return v;
}

}  // namespace

TEST_F(CipherTest, HashEndWithoutOutputReleasesAndCheckComparesTheHashSize) {
  HANDLE h = nullptr;
  ASSERT_EQ(csp.DSTU7564HashDataBegin(nullptr, 32, &h), CSP_OK);
  // Counted after the begin call, so the difference belongs to the end call alone.
  int nReleased = base.Calls("DSTU7564ReleaseState");
  EXPECT_EQ(csp.DSTU7564HashDataEnd(nullptr, &h), CSP_OK);
  EXPECT_EQ(base.Calls("DSTU7564ReleaseState"), nReleased + 1);
  std::vector<BYTE> data = Data(77);
  BYTE hash[64] = {};
  ASSERT_EQ(csp.DSTU7564HashData(data.data(), 77, nullptr, 32, hash), CSP_OK);
  // The facade takes bytes and the provider takes bits: 77 bytes arrive as 616.
  EXPECT_EQ(base.Arg("DSTU7564HashData", 1), 77u * 8);
  EXPECT_EQ(csp.DSTU7564CheckHash(data.data(), 77, nullptr, 32, hash), CSP_OK);
  hash[32] ^= 1;  // beyond the 32 bytes compared
  EXPECT_EQ(csp.DSTU7564CheckHash(data.data(), 77, nullptr, 32, hash), CSP_OK);
  // Index 31 is the last byte compared for a 32 byte hash, so this flip must be noticed.
  hash[31] ^= 1;
  EXPECT_EQ(csp.DSTU7564CheckHash(data.data(), 77, nullptr, 32, hash), CSP_MAC_MISMATCH);
  BYTE mac[64];
  ASSERT_EQ(csp.DSTU7564HMAC(data.data(), 77, nullptr, key, 48, mac), CSP_OK);
  EXPECT_EQ(csp.DSTU7564CheckHMAC(data.data(), 77, nullptr, key, 48, mac), CSP_OK);
  // For a 48 byte MAC the last byte counts too, so the comparison follows the size passed in and
  // not a fixed 32.
  mac[47] ^= 1;
  EXPECT_EQ(csp.DSTU7564CheckHMAC(data.data(), 77, nullptr, key, 48, mac), CSP_MAC_MISMATCH);
}

TEST_F(CipherTest, KeyDataHashFromADeviceIs32Bytes) {
  RecordingDevice device;
  AlgorithmParameterSet set = {nullptr, &device, nullptr};
  BYTE out[64];
  // With no data the value comes from the key device, which serves one size only: 48 is refused
  // and 32 accepted.
  EXPECT_EQ(csp.DSTU7564HashKeyDataWithParams(&set, nullptr, 0, nullptr, 48, out), CSP_BAD_ARGUMENT);
  EXPECT_EQ(csp.DSTU7564HashKeyDataWithParams(&set, nullptr, 0, nullptr, 32, out), CSP_OK);
  EXPECT_EQ(out[0], 0x17);
}

TEST_F(CipherTest, PbkdfDrawsASaltOnlyWhenOneIsAskedFor) {
  BYTE salt[16] = {}, derived[32];
  int nDraws = base.Calls("DSTU4145PseudoRNGGenerateSequence");
  ASSERT_EQ(csp.PBKDF2DeriveKey(reinterpret_cast<const BYTE*>("pw"), 2, salt, 0, TRUE, 10, derived, 32, nullptr),
            CSP_OK);
  // The flag is TRUE, but a salt of length 0 leaves nothing to draw, so the generator count stays
  // put.
  EXPECT_EQ(base.Calls("DSTU4145PseudoRNGGenerateSequence"), nDraws);
  ASSERT_EQ(csp.PBKDF2DeriveKey(reinterpret_cast<const BYTE*>("pw"), 2, salt, 16, TRUE, 10, derived, 32, nullptr),
            CSP_OK);
  EXPECT_EQ(base.Calls("DSTU4145PseudoRNGGenerateSequence"), nDraws + 1);
  EXPECT_EQ(base.Arg("PBKDF2DeriveKey", 4), 10u);
  // PKCS #12 and #5 get the length a second time, in bits.
  ASSERT_EQ(csp.PKCS12PBKDFDSTU7564DeriveKey(salt, 4, salt, 8, 100, 1, derived, 32), CSP_OK);
  // The 32 output bytes show up as 32 * 8 = 256 bits here and again as plain bytes two arguments
  // later.
  EXPECT_EQ(base.Arg("PKCS12PBKDFDSTU7564DeriveKey", 6), 256u);
  EXPECT_EQ(base.Arg("PKCS12PBKDFDSTU7564DeriveKey", 8), 32u);
  ASSERT_EQ(csp.PKCS5PBKDF2DSTU7564DeriveKey(salt, 4, salt, 8, 100, nullptr, 64, derived, 32), CSP_OK);
  // The 64 passed just before the output buffer arrives as 64 * 8 = 512.
  EXPECT_EQ(base.Arg("PKCS5PBKDF2DSTU7564DeriveKey", 6), 512u);
}

TEST_F(CipherTest, ProtectDataSizesAndFlag) {
  // 40 bytes need padding to 64 and 64 do not, so both take the same 32 + 64 + 32 + 1 = 129 bytes
  // and only the last byte tells them apart.
  for (DWORD n : {40u, 64u}) {
    std::vector<BYTE> data = Data(n), out(129);
    ASSERT_EQ(csp.DSTU7624ProtectData(data.data(), n, out.data(), 129, nullptr, nullptr, key, 32, nullptr), CSP_OK);
    EXPECT_EQ(out[128], n == 40 ? 1 : 0);
    EXPECT_EQ(csp.DSTU7624ProtectData(data.data(), n, out.data(), 128, nullptr, nullptr, key, 32, nullptr),
              CSP_BAD_ARGUMENT);
    BYTE* pPlain = nullptr;
    DWORD dwPlain = 0;
    // Kept before unprotecting, because that call decrypts inside the buffer it is given.
    std::vector<BYTE> copy = out;
    ASSERT_EQ(csp.DSTU7624UnprotectData(out.data(), 129, &pPlain, &dwPlain, nullptr, nullptr, key, 32), CSP_OK);
    ASSERT_EQ(dwPlain, n);
    EXPECT_EQ(std::vector<BYTE>(pPlain, pPlain + n), data);
    // The plaintext is a pointer into the protected buffer, just past the first 32 bytes, so it
    // lives as long as out and is not freed by itself.
    EXPECT_EQ(pPlain, out.data() + 32);
    copy[32 + 64 + 5] ^= 1;  // a MAC byte
    EXPECT_EQ(csp.DSTU7624UnprotectData(copy.data(), 129, &pPlain, &dwPlain, nullptr, nullptr, key, 32),
              CSP_PROVIDER_FAILED);
  }
  // One byte less than the 97 that the ten bytes below take, which is already too short to be
  // protected data.
  std::vector<BYTE> small(96);
  BYTE* pPlain;
  DWORD dwPlain;
  EXPECT_EQ(csp.DSTU7624UnprotectData(small.data(), 96, &pPlain, &dwPlain, nullptr, nullptr, key, 32),
            CSP_BAD_ARGUMENT);
  std::vector<BYTE> data = Data(10), out(2 * 32 + 32 + 1);
  // Neither a password nor a key is given.
  EXPECT_EQ(csp.DSTU7624ProtectData(data.data(), 10, out.data(), out.size(), nullptr, nullptr, nullptr, 32, nullptr),
            CSP_BAD_ARGUMENT);
  // A password wins over the key.
  ASSERT_EQ(csp.DSTU7624ProtectData(data.data(), 10, out.data(), out.size(), nullptr, "pw", key, 32, nullptr), CSP_OK);
  // The password alone decides, so passing another key beside it makes no difference.
  BYTE other[32] = {};
  EXPECT_EQ(csp.DSTU7624UnprotectData(out.data(), out.size(), &pPlain, &dwPlain, nullptr, "pw", other, 32), CSP_OK);
  EXPECT_EQ(dwPlain, 10u);
}

TEST_F(CipherTest, ProtectDataExFlagByte) {
  struct Case {
    DWORD k, b, m;
    CSPResult expected;
    // The flag byte expected for these sizes before the padding bit, which the loop adds as bit 0.
    BYTE flagWithoutPadding;
  } cases[] = {{64, 32, 16, CSP_OK, 2 + 4 + 16}, {64, 32, 24, CSP_BAD_ARGUMENT, 0}, {32, 32, 2, CSP_OK, 32},
               {32, 16, 16, CSP_OK, 4 + 8},       {32, 8, 32, CSP_BAD_ARGUMENT, 0}, {64, 64, 64, CSP_OK, 2},
               {48, 48, 48, CSP_BAD_ARGUMENT, 0}};
  for (const Case& c : cases) {
    const DWORD n = 50;
    std::vector<BYTE> data = Data(n);
    // Rounds up to whole blocks: 50 with a block of 32 gives 81 / 32 * 32 = 64, and the first case
    // needs 32 + 16 + 64 + 1 = 113 bytes.
    DWORD padded = (n + c.b - 1) / c.b * c.b;
    std::vector<BYTE> out(c.b + c.m + padded + 1);
    CSPResult r = csp.DSTU7624ProtectDataEx(data.data(), n, out.data(), out.size(), nullptr, nullptr, key, c.k, nullptr,
                                            c.b, c.m);
    ASSERT_EQ(r, c.expected) << c.k << "/" << c.b << "/" << c.m;
    if (r != CSP_OK) continue;
    // 50 is not a multiple of any block size in the table, so each accepted case has bit 0 set;
    // the first gives 22 | 1 = 23.
    EXPECT_EQ(out.back(), c.flagWithoutPadding | (padded != n ? 1 : 0));
    BYTE* pPlain = nullptr;
    DWORD dwPlain = 0;
    ASSERT_EQ(csp.DSTU7624UnprotectDataEx(out.data(), out.size(), &pPlain, &dwPlain, nullptr, nullptr, key, c.k),
              CSP_OK);
    EXPECT_EQ(std::vector<BYTE>(pPlain, pPlain + dwPlain), data);
    // The key size must agree with the flag byte, so half of it is refused as an argument before
    // any MAC can fail.
    EXPECT_EQ(csp.DSTU7624UnprotectDataEx(out.data(), out.size(), &pPlain, &dwPlain, nullptr, nullptr, key, c.k / 2),
              CSP_BAD_ARGUMENT);
  }
  BYTE* pPlain;
  DWORD dwPlain;
  EXPECT_EQ(csp.DSTU7624UnprotectDataEx(key, 0, &pPlain, &dwPlain, nullptr, nullptr, key, 32), CSP_BAD_ARGUMENT);
}

TEST_F(CipherTest, CtrOffsetsStartAtTheirBlock) {
  BYTE iv[32] = {4};
  // Encrypting zeros leaves the bare key stream, which makes two positions in it directly
  // comparable.
  std::vector<BYTE> stream(200, 0), part(32, 0);
  ASSERT_EQ(csp.DSTU7624EncryptDataCTR(stream.data(), 200, nullptr, key, 32, iv, 32), CSP_OK);
  HANDLE h = nullptr;
  ASSERT_EQ(csp.DSTU7624AcquireState(nullptr, key, 32, iv, 32, &h), CSP_OK);
  ASSERT_EQ(csp.DSTU7624EncryptDataCTRAtOffset(part.data(), 32, iv, 100, &h), CSP_OK);
  // Offset 100 lies in the block 100 / 32 = 3, and output starts at that block's first byte, 96,
  // not at byte 100.
  EXPECT_EQ(part, std::vector<BYTE>(stream.begin() + 96, stream.begin() + 128));
  EXPECT_EQ(csp.DSTU7624ReleaseState(&h), CSP_OK);
  EXPECT_EQ(h, nullptr);
}

TEST_F(CipherTest, SetSBoxNeedsTheStatesSize) {
  HANDLE h = nullptr;
  ASSERT_EQ(csp.DSTU7624AcquireState(nullptr, key, 32, nullptr, 32, &h), CSP_OK);
  std::vector<BYTE> sbox(1024, 7);
  EXPECT_EQ(csp.DSTU7624SetSBox(&h, sbox.data(), 512), CSP_PROVIDER_FAILED);
  EXPECT_NE(h, nullptr) << "a state the caller holds stays";
  ASSERT_EQ(csp.DSTU7624SetSBox(&h, sbox.data(), 1024), CSP_OK);
  std::vector<BYTE> back(1024);
  DWORD dwSize = 0;
  ASSERT_EQ(csp.DSTU7624GetSBox(&h, back.data(), &dwSize), CSP_OK);
  EXPECT_EQ(dwSize, 1024u);
  EXPECT_EQ(back, sbox);
  csp.DSTU7624ReleaseState(&h);
  HANDLE fresh = nullptr;
  // A null handle makes the call create its own state, unlike the one above that the caller
  // already held.
  EXPECT_EQ(csp.DSTU8845SetSBox(&fresh, sbox.data(), 100), CSP_PROVIDER_FAILED);
  EXPECT_EQ(fresh, nullptr) << "a state made by the call is given back";
}

TEST_F(CipherTest, ModesRoundTripThroughTheFacade) {
  std::vector<BYTE> plain = Data(64);
  BYTE iv[32] = {9};
  // Each trip works on its own copy of the plaintext. An ASSERT inside leaves only this lambda, so
  // later modes still run after one fails.
  auto roundTrip = [&](auto encrypt, auto decrypt) {
    std::vector<BYTE> data = plain;
    ASSERT_EQ(encrypt(data.data()), CSP_OK);
    EXPECT_NE(data, plain);
    ASSERT_EQ(decrypt(data.data()), CSP_OK);
    EXPECT_EQ(data, plain);
  };
  roundTrip([&](BYTE* d) { return csp.DSTU7624EncryptDataECB(d, 64, nullptr, key, 32, 32); },
            [&](BYTE* d) { return csp.DSTU7624DecryptDataECB(d, 64, nullptr, key, 32, 32); });
  roundTrip([&](BYTE* d) { return csp.DSTU7624EncryptDataOFB(d, 64, nullptr, key, 32, iv, 32); },
            [&](BYTE* d) { return csp.DSTU7624DecryptDataOFB(d, 64, nullptr, key, 32, iv, 32); });
  roundTrip([&](BYTE* d) { return csp.DSTU7624EncryptDataCFB(d, 64, nullptr, key, 32, iv, 32, 256); },
            [&](BYTE* d) { return csp.DSTU7624DecryptDataCFB(d, 64, nullptr, key, 32, iv, 32, 256); });
  roundTrip([&](BYTE* d) { return csp.DSTU7624EncryptDataXTS(d, 64, nullptr, key, 32, iv, 32); },
            [&](BYTE* d) { return csp.DSTU7624DecryptDataXTS(d, 64, nullptr, key, 32, iv, 32); });
  // The same call serves both ways, since adding the same key stream twice restores the data.
  roundTrip([&](BYTE* d) { return csp.DSTU8845EncryptData(d, 64, nullptr, key, 32, iv); },
            [&](BYTE* d) { return csp.DSTU8845EncryptData(d, 64, nullptr, key, 32, iv); });
  BYTE tag[16];
  BYTE aad[5] = {1, 2, 3, 4, 5};
  // The tag written by the first lambda is the one the second reads.
  roundTrip([&](BYTE* d) { return csp.DSTU7624EncryptDataGCM(d, 64, aad, 5, nullptr, key, 32, iv, 32, tag, 16); },
            [&](BYTE* d) { return csp.DSTU7624DecryptDataGCM(d, 64, aad, 5, tag, 16, nullptr, key, 32, iv, 32); });
  std::vector<BYTE> data = plain;
  ASSERT_EQ(csp.DSTU7624EncryptDataGCM(data.data(), 64, aad, 5, nullptr, key, 32, iv, 32, tag, 16), CSP_OK);
  tag[0] ^= 1;
  // A wrong tag or CMAC is found by the provider, so it is reported as its failure and not as
  // CSP_MAC_MISMATCH, unlike the hash checks.
  EXPECT_EQ(csp.DSTU7624DecryptDataGCM(data.data(), 64, aad, 5, tag, 16, nullptr, key, 32, iv, 32),
            CSP_PROVIDER_FAILED);
  BYTE mac[32];
  ASSERT_EQ(csp.DSTU7624GetDataCMAC(plain.data(), 64, nullptr, key, 32, 32, mac, 32), CSP_OK);
  EXPECT_EQ(csp.DSTU7624CheckDataCMAC(plain.data(), 64, mac, 32, nullptr, key, 32, 32), CSP_OK);
  mac[3] ^= 1;
  EXPECT_EQ(csp.DSTU7624CheckDataCMAC(plain.data(), 64, mac, 32, nullptr, key, 32, 32), CSP_PROVIDER_FAILED);
  std::vector<BYTE> wrap(plain);
  wrap.resize(64 + 8);
  ASSERT_EQ(csp.DSTU7624EncryptDataKW(wrap.data(), 64, 72, nullptr, key, 32, 32), CSP_OK);
  // Goes in as the wrapped size and comes back as the plaintext size, 72 to 64.
  DWORD dwSize = 72;
  ASSERT_EQ(csp.DSTU7624DecryptDataKW(wrap.data(), &dwSize, 0, nullptr, key, 32, nullptr, 32), CSP_OK);
  EXPECT_EQ(dwSize, 64u);
  EXPECT_EQ(std::vector<BYTE>(wrap.begin(), wrap.begin() + 64), plain);
}

TEST_F(CipherTest, AFailedStreamStepReleasesTheState) {
  BYTE iv[32] = {};
  HANDLE h = nullptr;
  ASSERT_EQ(csp.DSTU7624AcquireState(nullptr, key, 32, iv, 32, &h), CSP_OK);
  base.SetFail("DSTU7624EncryptDataOFBMode", 1);
  BYTE data[8] = {};
  EXPECT_EQ(csp.DSTU7624EncryptDataOFBContinue(data, 8, &h), CSP_PROVIDER_FAILED);
  // The failed step has freed the state and cleared the handle, so the caller must not release it
  // and can use the variable again.
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(csp.DSTU8845AcquireState(nullptr, key, 32, iv, &h), CSP_OK);
  base.SetFail("DSTU8845EncryptData", 1);
  EXPECT_EQ(csp.DSTU8845EncryptDataContinue(data, 8, &h), CSP_PROVIDER_FAILED);
  EXPECT_EQ(h, nullptr);
}
