// ov: own unit (file-local names shared with other files)
// The current key replaced while other threads sign with it (the
// thread-sanitizer lane runs these): an operation keeps the key it started
// with to its end, a stream context to its own end, and a key that is
// replaced is freed only when the last of them is done.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using keytest::FixtureContainer;
using keytest::FixtureUser;

const FixtureUser kUsers[] = {FixtureUser::NationalM257, FixtureUser::NationalM431};

Bytes Message(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = uint8_t(i * 13 + seed * 5 + 3);
  return b;
}

class CurrentKeyThreads : public keytest::FixtureLibrarySuite {
 protected:
  void TearDown() override { OVResetPrivateKey(); }
  static Bytes Take(BYTE* p, DWORD n) {
    Bytes b(p, p + n);
    OVFreeMemory(p);
    return b;
  }
  // The stream form in two pieces through a context of the caller's.
  static DWORD SignInContext(const Bytes& data, Bytes* pSign) {
    OrvelOperationContext* pContext = nullptr;
    const DWORD half = DWORD(data.size() / 2);
    DWORD r = OVSignDataContinueCtx(&pContext, data.data(), half);
    if (r == 0)
      r = OVSignDataContinueCtx(&pContext, data.data() + half, DWORD(data.size()) - half);
    if (r != 0) {
      OVResetOperationCtx(pContext);
      return r;
    }
    BYTE* p = nullptr;
    DWORD n = 0;
    r = OVSignDataEndCtx(pContext, TRUE, nullptr, &p, &n);
    if (r == 0)
      *pSign = Take(p, n);
    return r;
  }
  static std::string Signer(const Bytes& sign, const Bytes& data) {
    OrvelSignInfo info = {};
    if (OVVerifyData(data.data(), DWORD(data.size()), nullptr, sign.data(), DWORD(sign.size()), &info) != 0)
      return "(does not verify)";
    const std::string name = info.subjCN != nullptr ? info.subjCN : "";
    OVFreeSignInfo(&info);
    return name;
  }
  static std::string SignerName(FixtureUser user) {
    keytest::OwnerInfo owner;
    if (s_library->ReadKey(user, FixtureContainer::PFX, &owner) != 0 || !owner.isFilled)
      return "";
    return owner.subjCN != nullptr ? owner.subjCN : "";
  }
};

TEST_F(CurrentKeyThreads, SigningGoesOnWhileAnotherThreadReplacesTheKey) {
  const std::string names[] = {SignerName(kUsers[1]), SignerName(kUsers[0])};
  ASSERT_FALSE(names[0].empty());
  ASSERT_FALSE(names[1].empty());
  constexpr int kSigners = 8;
  std::atomic<bool> bStop{false};
  std::atomic<int> failures{0}, reads{0};
  std::vector<Bytes> first(kSigners);
  std::vector<Bytes> data(kSigners);
  std::vector<std::thread> threads;
  for (int t = 0; t < kSigners; ++t) {
    data[t] = Message(200 + 31 * t, t);
    threads.emplace_back([&, t] {
      // Half the threads sign at once, half in a context of their own.
      for (int round = 0; !bStop.load() || round < 2; ++round) {
        Bytes sign;
        DWORD r = 0;
        if (t % 2 == 0) {
          BYTE* p = nullptr;
          DWORD n = 0;
          r = OVSignData(data[t].data(), DWORD(data[t].size()), nullptr, &p, &n);
          if (r == 0)
            sign = Take(p, n);
        } else {
          r = SignInContext(data[t], &sign);
        }
        if (r != 0)
          ++failures;
        else if (first[t].empty())
          first[t] = sign;
      }
    });
  }
  // Every 20 ms the other user's key, about a second in all.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  for (int i = 0; std::chrono::steady_clock::now() < end || i < 4; ++i) {
    if (s_library->ReadKey(kUsers[i % 2], FixtureContainer::PFX) != 0)
      ++failures;
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bStop = true;
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(reads.load(), 4);
  // Each thread's first signature verifies, by one of the two users.
  for (int t = 0; t < kSigners; ++t) {
    ASSERT_FALSE(first[t].empty()) << "thread " << t;
    const std::string signer = Signer(first[t], data[t]);
    EXPECT_TRUE(signer == names[0] || signer == names[1]) << "thread " << t << ": " << signer;
  }
}

TEST_F(CurrentKeyThreads, EachContextKeepsTheKeyItBeganWith) {
  ASSERT_EQ(s_library->ReadKey(kUsers[0], FixtureContainer::PFX), 0u);
  const std::string began = Signer([] {
    BYTE* p = nullptr;
    DWORD n = 0;
    const Bytes data = Message(64, 1);
    return OVSignData(data.data(), DWORD(data.size()), nullptr, &p, &n) == 0 ? Take(p, n) : Bytes();
  }(), Message(64, 1));
  const Bytes data = Message(1000, 2);
  OrvelOperationContext* contexts[2] = {};
  for (OrvelOperationContext*& pContext : contexts)
    ASSERT_EQ(OVSignDataContinueCtx(&pContext, data.data(), 500), 0u);
  // Another key read gives up the first one; both contexts still sign
  // with it, the second after the first one's end.
  ASSERT_EQ(s_library->ReadKey(kUsers[1], FixtureContainer::PFX), 0u);
  for (OrvelOperationContext*& pContext : contexts) {
    ASSERT_EQ(OVSignDataContinueCtx(&pContext, data.data() + 500, 500), 0u);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVSignDataEndCtx(pContext, TRUE, nullptr, &p, &n), 0u);
    EXPECT_EQ(Signer(Take(p, n), data), began);
  }
}

}  // namespace
