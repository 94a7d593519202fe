// ov: own unit (file-local names shared with other files)
// Sessions on several threads (the thread-sanitizer lane runs these): each
// thread carries the traffic of its own sessions and destroys them while
// the others go on; a session one thread uses while another destroys it
// answers with result codes, 2 once it is gone, and never with freed
// memory.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using keytest::FixtureContainer;
using keytest::FixtureUser;

class SessionThreads : public keytest::FixtureLibrarySuite {
 protected:
  // A pair of the kind, set up on this thread (the current key is the
  // library's one); false when a step fails.
  static bool Open(DWORD kind, OrvelSession** ppClient, OrvelSession** ppServer) {
    BYTE *hello = nullptr, *answer = nullptr, *confirmation = nullptr;
    DWORD nHello = 0, nAnswer = 0, nConfirmation = 0;
    bool ok = s_library->ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX) == 0 &&
              OVClientSessionCreateStep1(3600, ppClient, &hello, &nHello) == 0;
    ok = ok && s_library->ReadKey(FixtureUser::NationalM431, FixtureContainer::PFX) == 0 &&
         OVServerSessionCreateStep1Ex(3600, kind, hello, nHello, ppServer, &answer, &nAnswer) == 0;
    ok = ok && OVClientSessionCreateStep2(*ppClient, answer, nAnswer, &confirmation, &nConfirmation) == 0 &&
         OVServerSessionCreateStep2(*ppServer, confirmation, nConfirmation) == 0;
    for (BYTE* p : {hello, answer, confirmation})
      if (p != nullptr)
        OVFreeMemory(p);
    return ok;
  }
};

Bytes Message(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = uint8_t(i * 31 + seed * 7 + 1);
  return b;
}

// One message each way in the stream form; false when it does not arrive.
bool StreamBothWays(OrvelSession* client, OrvelSession* server, size_t n, int seed) {
  for (int way = 0; way < 2; ++way) {
    OrvelSession* from = way == 0 ? client : server;
    OrvelSession* to = way == 0 ? server : client;
    const Bytes plain = Message(n, seed + way);
    Bytes work = plain;
    if (OVSessionEncryptContinue(from, work.data(), (DWORD)n) != 0 ||
        OVSessionDecryptContinue(to, work.data(), (DWORD)n) != 0 || work != plain)
      return false;
  }
  return true;
}

TEST_F(SessionThreads, EachThreadRunsAndDestroysItsOwnSessions) {
  const DWORD kinds[] = {0, 1, 2, 3, 4, 5};
  constexpr int kThreads = sizeof kinds / sizeof kinds[0];
  OrvelSession* clients[kThreads] = {};
  OrvelSession* servers[kThreads] = {};
  for (int i = 0; i < kThreads; ++i)
    ASSERT_TRUE(Open(kinds[i], &clients[i], &servers[i])) << "kind " << kinds[i];

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 40; ++round)
        if (!StreamBothWays(clients[i], servers[i], 100 + 97 * round, i * 100 + round))
          ++failures;
      OVSessionDestroy(clients[i]);
      BYTE b[4] = {};
      // Gone for this thread at once; the server end still runs.
      if (OVSessionEncryptContinue(clients[i], b, sizeof b) != OV_ERROR_BAD_PARAMETER ||
          OVSessionIsInitialized(clients[i]) || OVSessionEncryptContinue(servers[i], b, sizeof b) != 0)
        ++failures;
      OVSessionDestroy(servers[i]);
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  BYTE b[4] = {};
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(OVSessionDecryptContinue(servers[i], b, sizeof b), OV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(OVSessionCheckCertificates(clients[i]), OV_ERROR_BAD_PARAMETER);
  }
}

TEST_F(SessionThreads, ASessionDestroyedWhileAnotherThreadUsesItAnswersTwo) {
  OrvelSession *client = nullptr, *server = nullptr;
  ASSERT_TRUE(Open(0, &client, &server));
  std::atomic<int> calls{0}, unexpected{0};
  std::atomic<bool> destroyed{false};
  auto use = [&] {
    Bytes data = Message(512, 3);
    // Until 50 rounds after the session is known to be gone.
    for (int after = 0; after < 50;) {
      // Known to be gone before the call: only 2 may come back.
      const bool gone = destroyed.load();
      BYTE* p = nullptr;
      DWORD n = 0;
      const DWORD results[] = {OVSessionEncryptContinue(client, data.data(), (DWORD)data.size()),
                               OVSessionDecrypt(client, data.data(), (DWORD)data.size(), &p, &n),
                               OVSessionCheckCertificates(client),
                               OVSessionGetPeerCertificateInfo(client, nullptr)};
      if (p != nullptr)
        OVFreeMemory(p);
      for (DWORD r : results)
        if (r != OV_ERROR_BAD_PARAMETER && (gone || (r != 0 && r != OV_ERROR_NOT_SUPPORTED)))
          ++unexpected;
      if (gone && OVSessionIsInitialized(client))
        ++unexpected;
      ++calls;
      if (gone)
        ++after;
    }
  };
  std::thread a(use), b(use);
  while (calls.load() < 20)
    std::this_thread::yield();
  // Two threads destroy the one session at once; each of its users sees it
  // alive or gone.
  std::thread destroyer([&] { OVSessionDestroy(client); });
  OVSessionDestroy(client);
  destroyer.join();
  destroyed = true;
  a.join();
  b.join();
  EXPECT_EQ(unexpected.load(), 0);
  // The other end is untouched.
  Bytes data = Message(64, 9);
  EXPECT_EQ(OVSessionEncryptContinue(server, data.data(), (DWORD)data.size()), 0u);
  OVSessionDestroy(server);
}

}  // namespace
