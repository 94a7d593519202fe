/*
 * Checks that hashing on separate library contexts gives the same values in parallel as on one
 * thread. The test first computes reference hashes serially with StreamHash, then lets eight
 * workers repeat them on contexts of their own while another thread creates and frees contexts and
 * one more uses the implicit stream. Differences are counted in a shared atomic and checked on the
 * main thread after the joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cms/testing/CryptoExportsTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;

class HashContextThreads : public cryptotest::CryptoLibraryTest {};

Bytes StreamHash(void* hContext, DWORD dwKind, const Bytes& data) {
  void* hHash = nullptr;
  if (OVCtxHashDataBegin(hContext, dwKind, nullptr, 0, &hHash) != 0)
    return {};
  // The 20000 test bytes go in as 60 pieces of 333 and a last one of 20.
  for (size_t at = 0; at < data.size(); at += 333) {
    DWORD n = static_cast<DWORD>(std::min<size_t>(333, data.size() - at));
    if (OVCtxHashDataContinue(hHash, data.data() + at, n) != 0)
      return {};
  }
  BYTE* p = nullptr;
  DWORD n = 0;
  Bytes v;
  if (OVCtxHashDataEnd(hHash, &p, &n) == 0)
    v.assign(p, p + n);
  // p goes back through the stream's handle, so this comes before the handle is freed.
  OVCtxFreeMemory(hHash, p);
  OVCtxFreeHash(hHash);
  return v;
}

// Eight streams on contexts of their own, beside a thread making and
// freeing contexts and one on the implicit hash stream.
TEST_F(HashContextThreads, StreamsOnOwnContextsEqualTheOneThreadResult) {
  Bytes data(20000);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<BYTE>(i * 31 + 7);
  void* hOne = nullptr;
  ASSERT_EQ(OVCtxCreate(&hOne), 0u);
  std::vector<Bytes> expected;
  for (DWORD kind = 1; kind <= 8; kind++)
    expected.push_back(StreamHash(hOne, kind, data));
  BYTE* pImplicit = nullptr;
  DWORD dwImplicit = 0;
  ASSERT_EQ(OVHashData(data.data(), static_cast<DWORD>(data.size()), nullptr, &pImplicit, &dwImplicit), 0u);
  const Bytes implicitExpected(pImplicit, pImplicit + dwImplicit);
  OVFreeMemory(pImplicit);
  OVCtxFree(hOne);

  std::atomic<int> mismatches{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (DWORD kind = 1; kind <= 8; kind++) {
    // kind is captured by value, since the loop changes it while the thread runs; the rest is
    // shared by reference and outlives the joins.
    threads.emplace_back([&, kind] {
      void* hContext = nullptr;
      if (OVCtxCreate(&hContext) != 0) {
        ++mismatches;
        return;
      }
      for (int round = 0; round < 10; round++)
        if (StreamHash(hContext, kind, data) != expected[kind - 1])
          ++mismatches;
      OVCtxFree(hContext);
    });
  }
  std::thread churn([&] {
    while (!done) {
      void* hContext = nullptr;
      if (OVCtxCreate(&hContext) == 0)
        OVCtxFree(hContext);
    }
  });
  std::thread implicitStream([&] {
    for (int round = 0; round < 10; round++) {
      if (OVHashDataContinue(data.data(), static_cast<DWORD>(data.size())) != 0) {
        ++mismatches;
        continue;
      }
      BYTE* p = nullptr;
      DWORD n = 0;
      if (OVHashDataEnd(nullptr, &p, &n) != 0 || Bytes(p, p + n) != implicitExpected)
        ++mismatches;
      OVFreeMemory(p);
    }
  });
  for (auto& t : threads)
    t.join();
  implicitStream.join();
  // Set only after the workers and the implicit stream are joined, so contexts keep being made and
  // freed for as long as they hash.
  done = true;
  churn.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
