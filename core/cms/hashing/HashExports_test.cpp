/*
 * Checks the hash exports against published GOST 34.311 vectors and against each other, and pins
 * the result codes for bad arguments, misused streams and an uninitialized library. HashOf runs
 * the one-shot export and serves as the reference that file and stream results are compared with.
 * Streams come in two kinds: the implicit one, which the calls share without a handle, and the
 * caller's contexts, which travel as a handle. Buffers an export hands out go back through
 * OVFreeMemory once copied. The last test uses a plain TEST instead of the fixture, because it
 * needs the library not to be running.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "VectorFile.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;
using cryptotest::CryptoLibraryTest;

// Uses EXPECT because the ASSERT macros need a function returning void. After a failure that
// leaves p null and cb 0 the result is an empty vector, so the caller's comparison fails too.
Bytes HashOf(const Bytes& data) {
  BYTE* p = nullptr;
  DWORD cb = 0;
  EXPECT_EQ(OVHashData(data.data(), static_cast<DWORD>(data.size()), nullptr, &p, &cb), 0u);
  Bytes out(p, p + cb);
  OVFreeMemory(p);
  return out;
}

// The published records under the library's default parameters (DKE No. 1,
// zero start vector): one-shot, as the implicit stream and as a caller's
// stream, fed in uneven pieces.
TEST_F(CryptoLibraryTest, HashExportsGiveThePublishedHashes) {
  int n = 0;
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("gost34311_hash.txt")) {
    // Bytes(32) is 32 zero bytes. The exports called here take no start vector, so a record with
    // another one cannot be reproduced.
    if (rec.Text("SBOX") != "DKE_1" || rec.Hex("IV") != Bytes(32)) {
      rec.SkipAll();
      continue;
    }
    SCOPED_TRACE(rec.Where());
    const Bytes msg = rec.Hex("MSG"), md = rec.Hex("MD");
    EXPECT_EQ(HashOf(msg), md);

    void* hCtx = nullptr;
    ASSERT_EQ(OVHashDataBeginWithParamsCtx(nullptr, 0, &hCtx), 0u);
    for (size_t at = 0; at < msg.size();) {
      // The piece size follows the offset: at 0 it is 1, at 1 it is 2, at 3 it is 4, and at 7 the
      // cycle starts again. The minimum cuts the last piece to what is left.
      size_t piece = std::min<size_t>(msg.size() - at, 1 + at % 7);
      // No begin is needed for the implicit stream: its first Continue starts it. Feeding both
      // streams in turn would show up state shared between them.
      ASSERT_EQ(OVHashDataContinue(msg.data() + at, static_cast<DWORD>(piece)), 0u);
      ASSERT_EQ(OVHashDataContinueCtx(&hCtx, msg.data() + at, static_cast<DWORD>(piece)), 0u);
      at += piece;
    }
    BYTE* p = nullptr;
    DWORD cb = 0;
    ASSERT_EQ(OVHashDataEnd(nullptr, &p, &cb), 0u);
    EXPECT_EQ(Bytes(p, p + cb), md);
    OVFreeMemory(p);
    ASSERT_EQ(OVHashDataEndCtx(hCtx, nullptr, &p, &cb), 0u);
    EXPECT_EQ(Bytes(p, p + cb), md);
    OVFreeMemory(p);
    n++;
  }
  // Without this, a vector file with no matching record would pass with nothing checked.
  EXPECT_GT(n, 0);
}

// The text is the Base64 of the hash's bytes (44 characters).
TEST_F(CryptoLibraryTest, HashTextIs44Base64Characters) {
  const Bytes data = {1, 2, 3};
  char* psz = nullptr;
  // Text alone is a sufficient output; the binary pointer and the length may both be null.
  ASSERT_EQ(OVHashData(data.data(), 3, &psz, nullptr, nullptr), 0u);
  ASSERT_NE(psz, nullptr);
  const std::string text = psz;
  OVFreeMemory(psz);
  const Bytes hash = HashOf(data);
  ASSERT_EQ(hash.size(), 32u);
  const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string expected;
  // 32 bytes make ten full groups of three (40 characters) and a last group at i = 30 with two
  // bytes, which gives three characters and one '='.
  for (size_t i = 0; i < hash.size(); i += 3) {
    const uint32_t v = (uint32_t(hash[i]) << 16) | (i + 1 < hash.size() ? uint32_t(hash[i + 1]) << 8 : 0) |
                       (i + 2 < hash.size() ? hash[i + 2] : 0);
    // v holds 24 bits, so the top six need no mask.
    expected += kAlphabet[v >> 18];
    expected += kAlphabet[(v >> 12) & 63];
    expected += i + 1 < hash.size() ? kAlphabet[(v >> 6) & 63] : '=';
    expected += i + 2 < hash.size() ? kAlphabet[v & 63] : '=';
  }
  EXPECT_EQ(text, expected);
  // With no output at all the call is refused with 2.
  EXPECT_EQ(OVHashData(data.data(), 3, nullptr, nullptr, nullptr), 2u);
}

TEST_F(CryptoLibraryTest, HashFileReadsTheWholeFile) {
  ovtest::TempFolder dir("hashfile");
  const Bytes data(1000, 0x5A);
  dir.Write("data.bin", data);
  BYTE* p = nullptr;
  DWORD cb = 0;
  ASSERT_EQ(OVHashFile(dir.Path("data.bin").c_str(), nullptr, &p, &cb), 0u);
  EXPECT_EQ(Bytes(p, p + cb), HashOf(data));
  OVFreeMemory(p);
  EXPECT_EQ(OVHashFile(dir.Path("missing.bin").c_str(), nullptr, &p, &cb), 2u);
}

// The implicit stream's states: nothing to end, a first Continue starts it,
// End closes it.
TEST_F(CryptoLibraryTest, ImplicitHashStreamStates) {
  BYTE* p = nullptr;
  DWORD cb = 0;
  // 65534 is OV_ERROR_NOT_SUPPORTED, the answer when no implicit stream is running.
  EXPECT_EQ(OVHashDataEnd(nullptr, &p, &cb), 65534u);
  const Bytes data = {9, 8, 7};
  ASSERT_EQ(OVHashDataContinue(data.data(), 3), 0u);
  ASSERT_EQ(OVHashDataEnd(nullptr, &p, &cb), 0u);
  EXPECT_EQ(Bytes(p, p + cb), HashOf(data));
  OVFreeMemory(p);
  EXPECT_EQ(OVHashDataEnd(nullptr, &p, &cb), 65534u);
  // An explicit begin, refused while a stream runs.
  ASSERT_EQ(OVHashDataBeginWithParams(nullptr, 0), 0u);
  // The refusal must leave the running stream intact: the Continue and End below still give the
  // right hash.
  EXPECT_EQ(OVHashDataBeginWithParams(nullptr, 0), 65534u);
  ASSERT_EQ(OVHashDataContinue(data.data(), 3), 0u);
  ASSERT_EQ(OVHashDataEnd(nullptr, &p, &cb), 0u);
  EXPECT_EQ(Bytes(p, p + cb), HashOf(data));
  OVFreeMemory(p);
  // Four bytes that do not decode as a certificate, which the begin answers with 33.
  const BYTE certificate[4] = {0x30, 0x02, 0x05, 0x00};
  EXPECT_EQ(OVHashDataBeginWithParams(certificate, 4), 33u);
  EXPECT_EQ(OVHashDataEnd(nullptr, &p, &cb), 65534u) << "a failed begin leaves no stream";
  // A stream left running is dropped by the library's stop.
  ASSERT_EQ(OVHashDataContinue(data.data(), 3), 0u);
}

TEST_F(CryptoLibraryTest, CallersHashContextHandles) {
  void* h = nullptr;
  EXPECT_EQ(OVHashDataBeginWithParamsCtx(nullptr, 0, nullptr), 2u);
  EXPECT_EQ(OVHashDataContinueCtx(nullptr, nullptr, 0), 2u);
  // A null context begins one.
  const Bytes data = {4, 5};
  // h is null on entry, so the call creates a context, feeds it and stores the new handle in h.
  ASSERT_EQ(OVHashDataContinueCtx(&h, data.data(), 2), 0u);
  ASSERT_NE(h, nullptr);
  DWORD cb = 0;
  // Asking for the length alone is enough for the call to succeed, and it still ends the context.
  ASSERT_EQ(OVHashDataEndCtx(h, nullptr, nullptr, &cb), 0u);
  EXPECT_EQ(cb, 32u);
  // Ended means freed: the handle is unknown now, as is one never made.
  void* hFreed = h;
  BYTE* p = nullptr;
  EXPECT_EQ(OVHashDataEndCtx(hFreed, nullptr, &p, &cb), 2u);
  // A refused Continue also clears the caller's handle. Code that ignores the error and calls
  // again with the null handle would begin a new stream.
  EXPECT_EQ(OVHashDataContinueCtx(&h, data.data(), 2), 2u);
  EXPECT_EQ(h, nullptr);
  int local = 0;
  // A stack address was never registered, so it must be answered as an unknown handle.
  void* hForeign = &local;
  EXPECT_EQ(OVHashDataEndCtx(hForeign, nullptr, &p, &cb), 2u);
  EXPECT_EQ(p, nullptr);
}

// Before OVInitialize (and after OVFinalize) every hash export answers 1,
// OVHashDataEnd included.
TEST(HashExports, NeedTheLibrary) {
  // The checks up to the closing SetUIMode(1) are all EXPECT, which do not return early, so that
  // call is reached even when one fails.
  TheLibraryState().SetUIMode(0);
  BYTE* p = nullptr;
  DWORD cb = 0;
  void* h = nullptr;
  EXPECT_EQ(OVHashData(nullptr, 0, nullptr, &p, &cb), 1u);
  EXPECT_EQ(OVHashDataWithParams(nullptr, 0, nullptr, 0, nullptr, &p, &cb), 1u);
  EXPECT_EQ(OVHashFileWithParams(nullptr, 0, "x", nullptr, &p, &cb), 1u);
  EXPECT_EQ(OVHashDataContinue(nullptr, 0), 1u);
  EXPECT_EQ(OVHashDataEnd(nullptr, &p, &cb), 1u);
  EXPECT_EQ(OVHashDataBeginWithParamsCtx(nullptr, 0, &h), 1u);
  // h is still null after the failed begin. The answer 1, not the 2 of an unknown handle, shows
  // that the library's state is checked first.
  EXPECT_EQ(OVHashDataEndCtx(h, nullptr, &p, &cb), 1u);
  EXPECT_EQ(p, nullptr);
  TheLibraryState().SetUIMode(1);
}

} // namespace
