/*
 * Drives the symmetric context through its C exports, and in one test through the class itself.
 * The fixture gives each of its tests a fresh algorithm 1 context in h, and TearDown frees it. The
 * cases compare against published vectors, walk through the key and IV states, and check refused
 * arguments and handles, including a handle freed during use. The bare numbers expected are result
 * codes: 0 for success, 1 when the library is not ready, 2 for a wrong argument, state or handle.
 */
#include "contexts/AlgoContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VectorFile.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;
using cryptotest::CryptoLibraryTest;

// Gives repeatable bytes that wrap modulo 256: seed 3 starts 3, 16, 29, and index 20 gives 263 -
// 256 = 7. Different seeds give different arrays, so a key and an IV made this way never match by
// accident.
Bytes Sample(size_t n, BYTE seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = static_cast<BYTE>(seed + i * 13);
  return v;
}

class AlgoContextTest : public CryptoLibraryTest {
 protected:
  void SetUp() override {
    CryptoLibraryTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it is tested
    // here before a context is created. TearDown still runs then and frees a null h.
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(OVAlgoCtxCreate(1, &h), 0u);
  }
  void TearDown() override {
    OVAlgoCtxFree(h);
    CryptoLibraryTest::TearDown();
  }
  void* h = nullptr;
};

// The published DSTU 7624 CFB records of the context's one algorithm (256-bit
// key and block, 256-bit feedback) through the exports.
TEST_F(AlgoContextTest, EncryptsThePublishedCFBRecords) {
  int n = 0;
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("dstu7624_cfb.txt")) {
    // Only records the context can reproduce are run; a feedback of 32 bytes is its 256 bits.
    if (rec.Number("BLOCK_BITS") != 256 || rec.Number("KEY_BITS") != 256 || rec.Number("CFB_S_BYTES") != 32) {
      rec.SkipAll();
      continue;
    }
    SCOPED_TRACE(rec.Where());
    Bytes key = rec.Hex("KEY"), iv = rec.Hex("IV"), pt = rec.Hex("PT"), ct = rec.Hex("CT");
    ASSERT_EQ(OVAlgoCtxSetKey(h, key.data(), 32, iv.data(), 32), 0u);
    Bytes data = pt;
    ASSERT_EQ(OVAlgoCtxEncrypt(h, data.data(), static_cast<DWORD>(data.size())), 0u);
    EXPECT_EQ(data, ct);
    // Works without setting the IV again, because encryption left the stored one unchanged.
    ASSERT_EQ(OVAlgoCtxDecrypt(h, data.data(), static_cast<DWORD>(data.size())), 0u);
    EXPECT_EQ(data, pt);
    n++;
  }
  // Fails the test if no record matched, which would otherwise pass without checking anything.
  EXPECT_GT(n, 0);
}

// MAC lengths: 8, 16 and 32 bytes, exactly that many written, the same MAC
// for the same data; any other length is refused. No IV needed.
TEST_F(AlgoContextTest, MACLengths) {
  Bytes key = Sample(32, 3), data = Sample(100, 9);
  ASSERT_EQ(OVAlgoCtxSetKey(h, key.data(), 32, nullptr, 0), 0u);
  struct Row {
    DWORD length;
    DWORD expected;
  } rows[] = {{8, 0}, {16, 0}, {32, 0}, {0, 2}, {4, 2}, {24, 2}, {64, 2}};
  std::vector<Bytes> macs;
  for (const Row& row : rows) {
    // Filled with a marker to catch writes past the requested length: for 8 bytes, the other 56
    // must still be 0xEE.
    Bytes mac(64, 0xEE);
    EXPECT_EQ(OVAlgoCtxGetDataMAC(h, data.data(), 100, mac.data(), row.length), row.expected) << row.length;
    if (row.expected == 0) {
      EXPECT_EQ(Bytes(mac.begin() + row.length, mac.end()), Bytes(64 - row.length, 0xEE));
      macs.emplace_back(mac.begin(), mac.begin() + row.length);
    }
  }
  // The accepted rows run 8, 16, 32, so macs[2] below is the 32-byte MAC.
  ASSERT_EQ(macs.size(), 3u);
  Bytes again(32);
  ASSERT_EQ(OVAlgoCtxGetDataMAC(h, data.data(), 100, again.data(), 32), 0u);
  EXPECT_EQ(again, macs[2]);
  data[0] ^= 1;
  ASSERT_EQ(OVAlgoCtxGetDataMAC(h, data.data(), 100, again.data(), 32), 0u);
  EXPECT_NE(again, macs[2]);
}

TEST_F(AlgoContextTest, KeyAndIVStates) {
  // 40 bytes are one full 32-byte block and 8 more, so the round trip at the end also covers a
  // partial block.
  Bytes key = Sample(32, 1), iv = Sample(32, 2), data = Sample(40, 5);
  Bytes out(32), outIV(32);
  EXPECT_EQ(OVAlgoCtxEncrypt(h, data.data(), 40), 2u);
  ASSERT_EQ(OVAlgoCtxSetKey(h, key.data(), 32, nullptr, 0), 0u);
  EXPECT_EQ(OVAlgoCtxEncrypt(h, data.data(), 40), 2u) << "a key without an IV";
  EXPECT_EQ(OVAlgoCtxGetKey(h, out.data(), 32, outIV.data(), 32), 2u) << "no IV to read";
  // The key was copied out before the missing IV made the call above fail.
  EXPECT_EQ(out, key);
  // A wrong length drops the previous key.
  EXPECT_EQ(OVAlgoCtxSetKey(h, key.data(), 16, nullptr, 0), 2u);
  EXPECT_EQ(OVAlgoCtxGetKey(h, out.data(), 32, nullptr, 0), 2u);
  ASSERT_EQ(OVAlgoCtxSetKey(h, key.data(), 32, iv.data(), 32), 0u);
  EXPECT_EQ(OVAlgoCtxGetKey(h, out.data(), 32, outIV.data(), 32), 0u);
  EXPECT_EQ(out, key);
  EXPECT_EQ(outIV, iv);
  EXPECT_EQ(OVAlgoCtxGetKey(h, out.data(), 31, nullptr, 0), 2u);
  DWORD dwKey = 0, dwIV = 0;
  EXPECT_EQ(OVAlgoCtxGetKeySize(h, &dwKey, &dwIV), 0u);
  EXPECT_EQ(dwKey, 32u);
  EXPECT_EQ(dwIV, 32u);

  ASSERT_EQ(OVAlgoCtxGenerateKey(h), 0u);
  ASSERT_EQ(OVAlgoCtxGetKey(h, out.data(), 32, outIV.data(), 32), 0u);
  // Random 32-byte values; a chance match is too unlikely to matter.
  EXPECT_NE(out, key);
  EXPECT_NE(out, outIV);
  Bytes enc = data;
  ASSERT_EQ(OVAlgoCtxEncrypt(h, enc.data(), 40), 0u);
  EXPECT_NE(enc, data);
  ASSERT_EQ(OVAlgoCtxDecrypt(h, enc.data(), 40), 0u);
  EXPECT_EQ(enc, data);
}

// A freed handle, a handle of nothing and null are all refused with 2 by
// every export that takes one.
TEST_F(AlgoContextTest, UnknownHandlesGive2) {
  void* hFreed = nullptr;
  ASSERT_EQ(OVAlgoCtxCreate(1, &hFreed), 0u);
  OVAlgoCtxFree(hFreed);
  // The second call passes a handle that the registry no longer holds.
  OVAlgoCtxFree(hFreed);
  int local = 0;
  Bytes b(32);
  DWORD dw = 0;
  // The address of local is readable memory but no context, so it has to be refused by the lookup
  // and not by what it points to.
  for (void* bad : {hFreed, static_cast<void*>(&local), static_cast<void*>(nullptr)}) {
    EXPECT_EQ(OVAlgoCtxGenerateKey(bad), 2u);
    EXPECT_EQ(OVAlgoCtxSetKey(bad, b.data(), 32, nullptr, 0), 2u);
    EXPECT_EQ(OVAlgoCtxGetKeySize(bad, &dw, &dw), 2u);
    EXPECT_EQ(OVAlgoCtxGetKey(bad, b.data(), 32, nullptr, 0), 2u);
    EXPECT_EQ(OVAlgoCtxEncrypt(bad, b.data(), 32), 2u);
    EXPECT_EQ(OVAlgoCtxDecrypt(bad, b.data(), 32), 2u);
    EXPECT_EQ(OVAlgoCtxGetDataMAC(bad, b.data(), 32, b.data(), 8), 2u);
  }
  // A refused size query must leave its outputs alone.
  EXPECT_EQ(dw, 0u);
}

TEST_F(CryptoLibraryTest, AlgoContextCreationRefusals) {
  void* h = nullptr;
  EXPECT_EQ(OVAlgoCtxCreate(2, &h), 2u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(OVAlgoCtxCreate(1, nullptr), 2u);
}

TEST(AlgoContextExports, NeedTheLibrary) {
  TheLibraryState().SetUIMode(0);
  void* h = nullptr;
  EXPECT_EQ(OVAlgoCtxCreate(1, &h), 1u);
  // &h is no context either, yet the code is 1 and not 2: library readiness is tested before the
  // handle.
  EXPECT_EQ(OVAlgoCtxGenerateKey(&h), 1u);
  EXPECT_EQ(h, nullptr);
  OVAlgoCtxFree(&h);
  TheLibraryState().SetUIMode(1);
}

// Reset (also the destructor's step) drops key, IV and their flags.
TEST(AlgoContextObject, ResetWipesKeyIVAndFlags) {
  OVAlgoContext ctx(1);
  Bytes key(32, 0x11);
  ASSERT_EQ(ctx.SetKey(key.data(), 32), 0u);
  ASSERT_EQ(ctx.SetIV(key.data(), 32), 0u);
  ctx.Reset();
  Bytes out(32);
  EXPECT_EQ(ctx.GetKey(out.data(), 32), 2u);
  EXPECT_EQ(ctx.GetIV(out.data(), 32), 2u);
  // The class can be built with an unsupported number, which the export refuses; the error then
  // appears on first use.
  OVAlgoContext other(2);
  EXPECT_EQ(other.SetKey(key.data(), 32), 2u);
}

} // namespace

namespace {

// One thread frees a handle while others use it: every call either works on
// a context that is still alive or is refused with 2.
TEST_F(AlgoContextTest, FreeingWhileInUseIsSafe) {
  Bytes key = Sample(32, 7);
  ASSERT_EQ(OVAlgoCtxSetKey(h, key.data(), 32, key.data(), 32), 0u);
  std::atomic<int> refused{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; t++)
    users.emplace_back([&] {
      // Each thread has its own buffers, so the handle is all they share.
      Bytes data(64, 1), mac(16);
      for (int i = 0; i < 200; i++) {
        DWORD r = OVAlgoCtxGetDataMAC(h, data.data(), 64, mac.data(), 16);
        // A failed assertion here leaves only this lambda, which ends the one thread's loop.
        ASSERT_TRUE(r == 0 || r == 2) << r;
        refused += r == 2;
      }
    });
  // Called without waiting for the threads, so their calls may fall on either side of it. The
  // refused count can be anything from 0 to 600 and is not checked.
  OVAlgoCtxFree(h);
  for (std::thread& t : users)
    t.join();
  Bytes mac(16);
  EXPECT_EQ(OVAlgoCtxGetDataMAC(h, key.data(), 32, mac.data(), 16), 2u);
  // Set only after the join, since the threads read h by reference. TearDown then gets null
  // instead of the freed handle.
  h = nullptr;
}

} // namespace
