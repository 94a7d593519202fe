// The frame and the settings exports driven from several threads at once.
// Each run is bounded both in iterations and in time, so that it stays short
// under the sanitizers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/RuntimeHooks.h"
#include "frame/testing/FrameDoubles.h"
#include "settings/SettingsStartup.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

// Runs body(thread, iteration) on nThreads threads, nIterations each: the
// same work on every run, however fast the machine.
template <class Body>
void RunThreads(int nThreads, int nIterations, Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < nThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < nIterations; i++)
        body(t, i);
    });
  for (std::thread& thread : threads)
    thread.join();
}

// Collects from every thread what the main thread checks afterwards.
class Failures {
 public:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_texts.size() < 10)
      m_texts.push_back(text);
    m_nCount++;
  }
  void Expect() {
    for (const std::string& text : m_texts)
      ADD_FAILURE() << text;
    EXPECT_EQ(m_nCount, 0u);
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_texts;
  size_t m_nCount = 0;
};

class Concurrency : public ::testing::Test {
 protected:
  void TearDown() override { TheRuntimeHooks().ShowSettingsDialog = nullptr; }
  settingstest::TempSettingsFile m_file{"concurrency"};
  frametest::DoubleBinding m_doubles;
  settingstest::PretendingLibrary m_library;
};

// Two addresses of different lengths, so that a reader can tell a torn
// group or a read of a value that changed size.
struct Server {
  const char* address;
  const char* port;
};
const Server kServers[] = {{"a", "1"}, {"tsp.long-address.example/with/a/path/to/the/stamping/service", "65535"}};

bool IsWrittenServer(const char* pszAddress, const char* pszPort) {
  for (const Server& s : kServers)
    if (strcmp(pszAddress, s.address) == 0 && strcmp(pszPort, s.port) == 0)
      return true;
  return false;
}

TEST_F(Concurrency, TwoThreadsInitializeSetAndFinalize) {
  Failures failures;
  RunThreads(2, 40, [&](int, int) {
    DWORD r = OVInitialize();
    if (r != 0)
      failures.Add("OVInitialize gave " + std::to_string(r));
    // The other thread may have finalised the library in between.
    r = OVSetTSPSettings(TRUE, "a", "1");
    if (r != 0 && r != OV_ERROR_NOT_INITIALIZED)
      failures.Add("OVSetTSPSettings gave " + std::to_string(r));
    BOOL bGetStamps = FALSE;
    char szAddress[257] = "";
    char szPort[6] = "";
    r = OVGetTSPSettings(&bGetStamps, szAddress, szPort);
    if (r == 0 && (!bGetStamps || strcmp(szAddress, "a") != 0 || strcmp(szPort, "1") != 0))
      failures.Add(std::string("read back ") + szAddress + ":" + szPort);
    else if (r != 0 && r != OV_ERROR_NOT_INITIALIZED)
      failures.Add("OVGetTSPSettings gave " + std::to_string(r));
    OVIsInitialized();
    OVFinalize();
  });
  failures.Expect();
  EXPECT_FALSE(OVIsInitialized());
  EXPECT_EQ(TheSettingsCaches().pCASettings, nullptr);
}

TEST_F(Concurrency, SixteenThreadsReadAndWriteSettings) {
  ASSERT_EQ(OVInitialize(), 0u);
  ASSERT_EQ(OVSetTSPSettings(TRUE, kServers[0].address, kServers[0].port), 0u);
  ASSERT_EQ(OVSetProxySettings(TRUE, TRUE, kServers[0].address, kServers[0].port, "", "", FALSE), 0u);
  ASSERT_EQ(OVSetFileStoreSettings("store", FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, 3600), 0u);
  ASSERT_EQ(OVSetOCSPSettings(FALSE, TRUE, "", ""), 0u);
  ASSERT_EQ(OVSetLDAPSettings(FALSE, "", "", TRUE, "", ""), 0u);
  ASSERT_FALSE(OVDoesNeedSetSettings());
  Failures failures;
  RunThreads(16, 40, [&](int t, int i) {
    const Server& server = kServers[(t + i) % 2];
    DWORD r = 0;
    char szAddress[257] = "";
    char szPort[6] = "";
    BOOL b = FALSE;
    switch (t % 4) {
      case 0:
        r = OVSetTSPSettings(TRUE, server.address, server.port);
        break;
      case 1:
        r = OVSetProxySettings(TRUE, TRUE, server.address, server.port, "", "", FALSE);
        break;
      case 2:
        r = OVGetTSPSettings(&b, szAddress, szPort);
        if (r == 0 && (!b || !IsWrittenServer(szAddress, szPort)))
          failures.Add(std::string("TSP read as ") + szAddress + ":" + szPort);
        break;
      default:
        r = OVGetProxySettings(&b, nullptr, szAddress, szPort, nullptr, nullptr, nullptr);
        if (r == 0 && (!b || !IsWrittenServer(szAddress, szPort)))
          failures.Add(std::string("proxy read as ") + szAddress + ":" + szPort);
        if (OVDoesNeedSetSettings())
          failures.Add("settings became incomplete");
        break;
    }
    if (r != 0)
      failures.Add("thread " + std::to_string(t) + " got " + std::to_string(r));
  });
  failures.Expect();
  EXPECT_FALSE(OVDoesNeedSetSettings());
}

TEST_F(Concurrency, ExportsRunWhileAnotherThreadRestartsTheLibrary) {
  ASSERT_EQ(OVInitialize(), 0u);
  ASSERT_EQ(OVSetOCSPSettings(TRUE, TRUE, kServers[0].address, kServers[0].port), 0u);
  std::atomic<bool> bDone{false};
  Failures failures;
  std::thread restarter([&] {
    for (int i = 0; i < 60 && !bDone; i++) {
      OVFinalize();
      if (OVInitialize() != 0)
        failures.Add("OVInitialize failed");
    }
  });
  RunThreads(6, 150, [&](int t, int i) {
    char szAddress[257] = "";
    char szPort[6] = "";
    DWORD r = t % 2 == 0 ? OVSetOCSPSettings(TRUE, TRUE, kServers[i % 2].address, kServers[i % 2].port)
                         : OVGetOCSPSettings(nullptr, nullptr, szAddress, szPort);
    if (r != 0 && r != OV_ERROR_NOT_INITIALIZED)
      failures.Add("thread " + std::to_string(t) + " got " + std::to_string(r));
  });
  bDone = true;
  restarter.join();
  failures.Expect();
}

// An export that calls back into the application, which calls the library
// again on the same thread: nothing waits for itself.
TEST_F(Concurrency, ExportsCalledFromInsideAnExportDoNotDeadlock) {
  ASSERT_EQ(OVInitialize(), 0u);
  ASSERT_EQ(OVSetTSPSettings(TRUE, "a", "1"), 0u);
  static DWORD s_dwNestedGet;
  static DWORD s_dwNestedInitialize;
  s_dwNestedGet = s_dwNestedInitialize = 99;
  TheRuntimeHooks().ShowSettingsDialog = [](DWORD) -> DWORD {
    char szAddress[257];
    s_dwNestedGet = OVGetTSPSettings(nullptr, szAddress, nullptr);
    // Finalising here would free what the running export uses: refused.
    OVFinalize();
    s_dwNestedInitialize = OVInitialize();
    return 0;
  };
  OVSetSettings();
  EXPECT_EQ(s_dwNestedGet, 0u);
  EXPECT_EQ(s_dwNestedInitialize, 0u);
  EXPECT_TRUE(OVIsInitialized());
  OVFinalize();
  EXPECT_FALSE(OVIsInitialized());
}

} // namespace
