// ov: own unit (file-local names shared with other files)
// The secure channel client end to end: curl on a local gate, the client
// authenticating to the gate emulator under the national fixture user, the
// emulator relaying to a python http.server; the emulator's switches, the
// refusals of the gate's certificate, the gate table's limits, a slow
// reader, the removal of a gate under a download and another user's
// connection.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LocalServer.h"
#include "TempFolder.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"
#include "frame/ErrorCodes.h"
#include "remote/RemoteStartup.h"
#include "remote/SCCManager.h"
#include "remote/testing/SCCGateEmulator.h"
#include "remote/testing/SCClientTestSupport.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"

namespace {

using keytest::FixtureContainer;
using keytest::FixtureUser;
using scctest::FreePort;
using scctest::GateKey;
using scctest::OpenGateKey;

// The system-log entries written meanwhile, as the library hands them over.
std::mutex s_logLock;
std::vector<std::string> s_log;
void KeepEntry(const char*, int, const char* pszText) {
  std::lock_guard<std::mutex> hold(s_logLock);
  s_log.emplace_back(pszText);
}

class SCClient : public scctest::ClientLibrarySuite {
 protected:
  static void SetUpTestSuite() {
    scctest::ClientLibrarySuite::SetUpTestSuite();
    if (!s_started)
      return;
    s_pFolder = new ovtest::TempFolder("scclient_");
    // 10 MB of random bytes, and a small file, for the far end to serve.
    s_pFolder->Run("head -c 10485760 /dev/urandom > big.bin && head -c 65536 /dev/urandom > small.bin");
    s_pFarEnd = new ovtest::LocalServer({"files", s_pFolder->Dir()});
    s_pEndless = new ovtest::LocalServer({"endless"});
  }
  static void TearDownTestSuite() {
    delete s_pEndless;
    delete s_pFarEnd;
    delete s_pFolder;
    s_pEndless = s_pFarEnd = nullptr;
    s_pFolder = nullptr;
    scctest::ClientLibrarySuite::TearDownTestSuite();
  }
  void SetUp() override {
    keytest::FixtureLibrarySuite::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(s_library->ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX), 0u);
    {
      SettingsLock lock;
      TheSettingsCaches().Log.bSystem = 1;
      TheSettingsCaches().Log.bOnlyErrors = 0;
    }
    SetSystemLogWriter(KeepEntry);
    std::lock_guard<std::mutex> hold(s_logLock);
    s_log.clear();
  }
  void TearDown() override {
    if (OVIsInitialized())
      OVSCClientStop();
    m_gates.clear();
    m_keys.clear();
    SetSystemLogWriter(nullptr);
    SettingsLock lock;
    TheSettingsCaches().Log.bSystem = 0;
  }

  // A gate emulator under the user's gate certificate, relaying to the far
  // end's port.
  scctest::GateEmulator* Gate(FixtureUser user = FixtureUser::NationalGate, const ovtest::LocalServer* pFar = nullptr) {
    auto pKey = std::make_unique<GateKey>();
    if (!OpenGateKey(s_library, user, pKey.get()))
      return nullptr;
    const WORD wFar = (WORD)std::stoi((pFar != nullptr ? pFar : s_pFarEnd)->Port());
    auto pGate = std::make_unique<scctest::GateEmulator>(pKey->pKey, pKey->pCertificate, wFar);
    if (!pGate->Start())
      return nullptr;
    m_gates.push_back(std::move(pGate));
    m_keys.push_back(std::move(pKey));
    return m_gates.back().get();
  }
  // Starts the client and adds a gate towards the emulator: the local port.
  WORD Through(scctest::GateEmulator* pGate) {
    EXPECT_EQ(OVSCClientStart(), 0u) << LogDump();
    const WORD wLocal = FreePort();
    EXPECT_EQ(OVSCClientAddGate("test gate", wLocal, "127.0.0.1", pGate->Port(), nullptr, nullptr), 0u);
    return wLocal;
  }
  static std::string URL(WORD wLocal, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(wLocal) + path;
  }
  static std::string Sha256(const std::string& path) {
    return ovtest::Shell("sha256sum < '" + path + "' | cut -d' ' -f1");
  }
  static OrvelSCClientStatistic Statistic() {
    OrvelSCClientStatistic* p = nullptr;
    OrvelSCClientStatistic copy = {};
    EXPECT_EQ(OVSCClientGetStatistic(&p), 0u);
    if (p != nullptr) {
      copy = *p;
      OVSCClientFreeStatistic(p);
    }
    return copy;
  }
  // Whether a log entry holds the text (given in UTF-8). The system log's
  // entries of the manager carry its texts, not its codes: each failure
  // text below belongs to one code.
  static bool Logged(const char* pszUtf8) {
    const std::string text = ToCodePage1251(pszUtf8);
    std::lock_guard<std::mutex> hold(s_logLock);
    for (const std::string& e : s_log)
      if (e.find(pszUtf8) != std::string::npos || e.find(text) != std::string::npos)
        return true;
    return false;
  }
  static std::string LogDump() {
    std::lock_guard<std::mutex> hold(s_logLock);
    std::string all;
    for (const std::string& e : s_log)
      all += e + "\n";
    return all;
  }

  static inline ovtest::TempFolder* s_pFolder = nullptr;
  static inline ovtest::LocalServer* s_pFarEnd = nullptr;
  static inline ovtest::LocalServer* s_pEndless = nullptr;
  std::vector<std::unique_ptr<GateKey>> m_keys;
  std::vector<std::unique_ptr<scctest::GateEmulator>> m_gates;
};

TEST_F(SCClient, DownloadsThroughTheGateAndResumesOnTheSameConnection) {
  scctest::GateEmulator* pGate = Gate();
  ASSERT_NE(pGate, nullptr);
  const WORD wLocal = Through(pGate);
  const std::string out = s_pFolder->Path("out.bin");
  ASSERT_TRUE(s_pFolder->Run("curl -sf --max-time 20 -o out.bin " + URL(wLocal, "/big.bin"))) << LogDump();
  EXPECT_EQ(Sha256(out), Sha256(s_pFolder->Path("big.bin")));
  OrvelSCClientStatistic s = Statistic();
  EXPECT_EQ(s.version, 1u);
  EXPECT_GE(s.gatedSessions, 1u);
  EXPECT_GE(s.unprotectedData, 10485760u);
  EXPECT_GT(s.protectedData, 0u);
  EXPECT_EQ(pGate->nFull.load(), 1);
  EXPECT_EQ(pGate->nResumed.load(), 0);

  // Within the cache's lifetime the client asks to resume; the gate refuses
  // and a full request follows on the same connection.
  ASSERT_TRUE(s_pFolder->Run("rm -f out.bin && curl -sf --max-time 20 -o out.bin " + URL(wLocal, "/big.bin")));
  EXPECT_EQ(Sha256(out), Sha256(s_pFolder->Path("big.bin")));
  EXPECT_EQ(pGate->nResumed.load(), 1);
  EXPECT_EQ(pGate->nFullAfterResume.load(), 1);
  EXPECT_EQ(Statistic().gatedSessions, s.gatedSessions + 1);
  // Closed connections leave no active session behind.
  for (int i = 0; i < 50 && Statistic().activeSessions != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Statistic().activeSessions, 0u);
  // The counters outlive a stop.
  const OrvelSCClientStatistic before = Statistic();
  OVSCClientStop();
  ASSERT_EQ(OVSCClientStart(), 0u);
  const OrvelSCClientStatistic after = Statistic();
  EXPECT_EQ(after.gatedSessions, before.gatedSessions);
  EXPECT_EQ(after.unprotectedData, before.unprotectedData);
  s_pFolder->Run("rm -f out.bin");
}

TEST_F(SCClient, ErrorTexts) {
  ISCCManager* pManager = TheSCCManager();
  ASSERT_NE(pManager, nullptr);
  EXPECT_STREQ(pManager->GetErrorText(300), OV_TEXT("Невідома помилка"));
  EXPECT_STREQ(pManager->GetErrorText(257), OV_TEXT("Менеджер захищених з'єднань не запущено"));
  EXPECT_STREQ(pManager->GetErrorText(2), GetErrorText(2, 0));
}

// A gate whose certificate does not name a gate at the start of its common
// name, or that no trusted authority issued, is closed before a byte is
// relayed.
TEST_F(SCClient, RefusesGatesThatAreNotTrustedGates) {
  // The session's own check of the answer's signer refuses the untrusted
  // gate before its name is looked at.
  const struct {
    FixtureUser user;
    const char* what;
    const char* refusal;
  } cases[] = {
      {FixtureUser::NationalGatePlain, "the gate text in the middle of the name",
       "Невірні реквізити у сертифікаті шлюза захисту"},
      {FixtureUser::NationalGateUntrusted, "an authority no store holds",
       "Виникла помилка при автентифікації шлюза захисту (обробці відповіді з автентифікації)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> hold(s_logLock);
      s_log.clear();
    }
    // Client and gate share one store here: the gate of the untrusted
    // authority works with it in the store, and the authority leaves the
    // store before the client sees the gate's answer.
    const bool bUntrusted = c.user == FixtureUser::NationalGateUntrusted;
    ASSERT_TRUE(!bUntrusted || scctest::PutUntrustedAuthority(s_library, true));
    scctest::GateEmulator* pGate = Gate(c.user);
    ASSERT_NE(pGate, nullptr);
    if (bUntrusted)
      pGate->onAnswer = [] { scctest::PutUntrustedAuthority(s_library, false); };
    const WORD wLocal = Through(pGate);
    const ULONGLONG qwGated = Statistic().gatedSessions;
    EXPECT_FALSE(s_pFolder->Run("curl -sf --max-time 10 -o /dev/null " + URL(wLocal, "/small.bin")));
    EXPECT_EQ(pGate->nFull.load(), 1);
    EXPECT_EQ(pGate->qwToFarEnd.load(), 0);
    EXPECT_EQ(Statistic().gatedSessions, qwGated);
    EXPECT_TRUE(Logged(c.refusal)) << LogDump();
    OVSCClientStop();
  }
}

// A gate that announces more than the channel holds is refused with 2; a
// gate that never answers holds its connection until the gate goes, which
// then happens at once.
TEST_F(SCClient, GatesThatAnswerWrongOrNever) {
  for (bool bStall : {false, true}) {
    SCOPED_TRACE(bStall ? "a stalled gate" : "an answer of 40,000 bytes");
    {
      std::lock_guard<std::mutex> hold(s_logLock);
      s_log.clear();
    }
    scctest::GateEmulator* pGate = Gate();
    ASSERT_NE(pGate, nullptr);
    (bStall ? pGate->bStall : pGate->bAnnounceTooLong) = true;
    const WORD wLocal = Through(pGate);
    const ULONGLONG qwGated = Statistic().gatedSessions;
    EXPECT_FALSE(s_pFolder->Run("curl -sf --max-time 2 -o /dev/null " + URL(wLocal, "/small.bin")));
    EXPECT_EQ(pGate->nFull.load(), 1);
    EXPECT_EQ(Logged("Виникла помилка при отриманні довжини відповіді з автентифікації від шлюза захисту"), !bStall)
        << LogDump();
    EXPECT_EQ(Statistic().gatedSessions, qwGated);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OVSCClientRemoveGate(wLocal), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    OVSCClientStop();
  }
}

TEST_F(SCClient, GateTableLimits) {
  EXPECT_EQ(OVSCClientAddGate("early", FreePort(), "127.0.0.1", 9, nullptr, nullptr), 2u);
  ASSERT_EQ(OVSCClientStart(), 0u);
  EXPECT_EQ(OVSCClientStart(), 0u);
  std::vector<WORD> ports;
  for (size_t i = 0; i < kSCCMaxGates; ++i) {
    ports.push_back(FreePort());
    ASSERT_EQ(OVSCClientAddGate("g", ports.back(), "127.0.0.1", 9, nullptr, nullptr), 0u) << i;
  }
  EXPECT_EQ(OVSCClientAddGate("one too many", FreePort(), "127.0.0.1", 9, nullptr, nullptr), 2u);
  EXPECT_EQ(OVSCClientRemoveGate(ports[0]), 0u);
  // A local port a gate holds, and one another program holds.
  EXPECT_EQ(OVSCClientAddGate("again", ports[1], "127.0.0.1", 9, nullptr, nullptr), 2u);
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(bind(s, (sockaddr*)&a, sizeof a), 0);
  ASSERT_EQ(listen(s, 1), 0);
  getsockname(s, (sockaddr*)&a, &n);
  EXPECT_EQ(OVSCClientAddGate("taken", ntohs(a.sin_port), "127.0.0.1", 9, nullptr, nullptr), 65535u);
  close(s);
  // Ports and texts that do not fit.
  EXPECT_EQ(OVSCClientAddGate("zero", 0, "127.0.0.1", 9, nullptr, nullptr), 2u);
  EXPECT_EQ(OVSCClientAddGate("a name far longer than thirty-one", FreePort(), "127.0.0.1", 9, nullptr, nullptr), 2u);
  EXPECT_EQ(OVSCClientAddGate("route", FreePort(), "127.0.0.1", 9, "eth0", "10.0.1"), 2u);
  EXPECT_EQ(OVSCClientAddGate("route", FreePort(), "127.0.0.1", 9, "eth0", "255.255.255.255"), 0u);
  OVSCClientStop();
  int bRunning = 1;
  EXPECT_EQ(OVSCClientIsRunning(&bRunning), 0u);
  EXPECT_EQ(bRunning, 0);
  OrvelSCClientStatistic* p = nullptr;
  EXPECT_EQ(OVSCClientGetStatistic(&p), 2u);
}

// A reader that takes its time holds the gate back: the client decrypts no
// more than the sockets between them hold.
TEST_F(SCClient, SlowReaderHoldsTheGateBack) {
  scctest::GateEmulator* pGate = Gate(FixtureUser::NationalGate, s_pEndless);
  ASSERT_NE(pGate, nullptr);
  const WORD wLocal = Through(pGate);
  s_pFolder->Run("curl -s --limit-rate 50k --max-time 2 -o /dev/null " + URL(wLocal, "/"));
  const OrvelSCClientStatistic s = Statistic();
  EXPECT_GT(s.unprotectedData, 50000u);
  EXPECT_LT(s.unprotectedData, 48u << 20);
}

TEST_F(SCClient, RemovingAGateEndsItsDownloadsOnly) {
  scctest::GateEmulator* pEndless = Gate(FixtureUser::NationalGate, s_pEndless);
  scctest::GateEmulator* pOther = Gate();
  ASSERT_NE(pEndless, nullptr);
  ASSERT_NE(pOther, nullptr);
  const WORD wLocal = Through(pEndless);
  const WORD wOther = FreePort();
  ASSERT_EQ(OVSCClientAddGate("other", wOther, "127.0.0.1", pOther->Port(), nullptr, nullptr), 0u);
  const auto start = std::chrono::steady_clock::now();
  std::thread download([&] {
    s_pFolder->Run("curl -s --limit-rate 200k --max-time 15 -o /dev/null " + URL(wLocal, "/"));
  });
  for (int i = 0; i < 200 && Statistic().activeSessions == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Statistic().activeSessions, 1u);
  EXPECT_EQ(OVSCClientRemoveGate(wLocal), 0u);
  download.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(s_pFolder->Run("curl -sf --max-time 10 -o small.out " + URL(wOther, "/small.bin")));
  EXPECT_EQ(Sha256(s_pFolder->Path("small.out")), Sha256(s_pFolder->Path("small.bin")));
}

TEST_F(SCClient, ClosesConnectionsOfAnotherUser) {
  if (geteuid() != 0 || ovtest::RunQuiet("command -v setpriv") != 0)
    GTEST_SKIP() << "needs root and setpriv to connect as another user";
  scctest::GateEmulator* pGate = Gate();
  ASSERT_NE(pGate, nullptr);
  const WORD wLocal = Through(pGate);
  EXPECT_NE(ovtest::RunQuiet("setpriv --reuid nobody --regid nogroup --clear-groups curl -sf --max-time 10 -o "
                             "/dev/null " + URL(wLocal, "/small.bin")),
            0);
  EXPECT_EQ(pGate->nFull.load(), 0);
  // The same request as this user goes through.
  EXPECT_TRUE(s_pFolder->Run("curl -sf --max-time 10 -o /dev/null " + URL(wLocal, "/small.bin")));
}

}  // namespace
