// Hash streams on several threads at once: every caller's context is its own,
// whatever the others and the implicit stream do; two threads on the one
// implicit stream get wrong hashes or errors, never a context freed under
// the other (the thread-sanitizer lane runs these).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "cms/testing/CryptoExportsTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;

class HashThreads : public cryptotest::CryptoLibraryTest {};

Bytes Message(int i) {
  Bytes m(300 + 37 * i);
  for (size_t k = 0; k < m.size(); ++k)
    m[k] = BYTE(k * 7 + i);
  return m;
}

// The implicit stream fed and ended by two threads: each call answers with
// a result code.
void MisuseImplicitStream(int nRounds, std::atomic<int>* pUnexpected) {
  const Bytes data = Message(99);
  for (int i = 0; i < nRounds; ++i) {
    const DWORD c = OVHashDataContinue(data.data(), DWORD(data.size()));
    if (c != 0 && c != OV_ERROR_NOT_SUPPORTED && c != OV_ERROR_BAD_PARAMETER)
      ++*pUnexpected;
    BYTE* p = nullptr;
    DWORD cb = 0;
    const DWORD e = OVHashDataEnd(nullptr, &p, &cb);
    if (e == 0)
      OVFreeMemory(p);
    else if (e != OV_ERROR_NOT_SUPPORTED && e != OV_ERROR_BAD_PARAMETER)
      ++*pUnexpected;
  }
}

TEST_F(HashThreads, TwoThreadsOnTheImplicitStreamGetResultCodes) {
  std::atomic<int> unexpected{0};
  std::thread a(MisuseImplicitStream, 300, &unexpected), b(MisuseImplicitStream, 300, &unexpected);
  a.join();
  b.join();
  EXPECT_EQ(unexpected.load(), 0);
  // Whatever state the two left, the stream ends and starts again.
  BYTE* p = nullptr;
  DWORD cb = 0;
  if (OVHashDataEnd(nullptr, &p, &cb) == 0)
    OVFreeMemory(p);
  const Bytes one = Message(1);
  ASSERT_EQ(OVHashDataContinue(one.data(), DWORD(one.size())), 0u);
  ASSERT_EQ(OVHashDataEnd(nullptr, &p, &cb), 0u);
  OVFreeMemory(p);
}

TEST_F(HashThreads, EachContextGivesTheOneThreadHash) {
  const int kThreads = 8, kRounds = 25;
  std::vector<Bytes> expected;
  for (int t = 0; t < kThreads; ++t) {
    const Bytes m = Message(t);
    BYTE* p = nullptr;
    DWORD cb = 0;
    ASSERT_EQ(OVHashData(m.data(), DWORD(m.size()), nullptr, &p, &cb), 0u);
    expected.emplace_back(p, p + cb);
    OVFreeMemory(p);
  }
  ASSERT_EQ(std::set<Bytes>(expected.begin(), expected.end()).size(), size_t(kThreads));
  std::atomic<int> unexpected{0};
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  threads.emplace_back(MisuseImplicitStream, 200, &unexpected);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Bytes m = Message(t);
      for (int round = 0; round < kRounds; ++round) {
        void* hCtx = nullptr;
        if (OVHashDataBeginWithParamsCtx(nullptr, 0, &hCtx) != 0) {
          ++wrong[t];
          continue;
        }
        for (size_t at = 0; at < m.size();) {
          const size_t piece = std::min<size_t>(m.size() - at, 1 + (at + t) % 61);
          if (OVHashDataContinueCtx(&hCtx, m.data() + at, DWORD(piece)) != 0)
            ++wrong[t];
          at += piece;
        }
        BYTE* p = nullptr;
        DWORD cb = 0;
        if (OVHashDataEndCtx(hCtx, nullptr, &p, &cb) != 0) {
          ++wrong[t];
          continue;
        }
        if (Bytes(p, p + cb) != expected[t])
          ++wrong[t];
        OVFreeMemory(p);
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
