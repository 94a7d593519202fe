// ov: own unit (file-local names shared with other files)
// The secure channel client under parallel downloads while it is started
// and stopped again and again (run in the thread-sanitizer lane).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LocalServer.h"
#include "TempFolder.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"
#include "remote/testing/SCCGateEmulator.h"
#include "remote/testing/SCClientTestSupport.h"

namespace {

using keytest::FixtureContainer;
using keytest::FixtureUser;

class SCClientThreads : public scctest::ClientLibrarySuite {};

TEST_F(SCClientThreads, DownloadsWhileStartingAndStopping) {
  ASSERT_EQ(s_library->ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX), 0u);
  ovtest::TempFolder folder("sccthreads_");
  ASSERT_TRUE(folder.Run("head -c 65536 /dev/urandom > small.bin"));
  ovtest::LocalServer farEnd({"files", folder.Dir()});
  scctest::GateKey key;
  ASSERT_TRUE(scctest::OpenGateKey(s_library, FixtureUser::NationalGate, &key));
  scctest::GateEmulator gate(key.pKey, key.pCertificate, (WORD)std::stoi(farEnd.Port()));
  ASSERT_TRUE(gate.Start());
  const WORD wLocal = scctest::FreePort();
  const std::string url = "http://127.0.0.1:" + std::to_string(wLocal) + "/small.bin";
  std::atomic<bool> bDone{false};
  std::vector<std::thread> downloads;
  for (int i = 0; i < 8; ++i)
    downloads.emplace_back([&] {
      while (!bDone.load())
        ovtest::RunQuiet("curl -s --max-time 5 -o /dev/null " + url);
    });
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(OVSCClientStart(), 0u);
    ASSERT_EQ(OVSCClientAddGate("threads", wLocal, "127.0.0.1", gate.Port(), nullptr, nullptr), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    OVSCClientStop();
  }
  bDone = true;
  for (std::thread& t : downloads)
    t.join();
  // After all that the client still carries a download.
  ASSERT_EQ(OVSCClientStart(), 0u);
  ASSERT_EQ(OVSCClientAddGate("threads", wLocal, "127.0.0.1", gate.Port(), nullptr, nullptr), 0u);
  EXPECT_EQ(ovtest::RunQuiet("curl -sf --max-time 10 -o /dev/null " + url), 0);
  OVSCClientStop();
  gate.Stop();
}

}  // namespace
