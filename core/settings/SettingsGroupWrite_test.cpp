// A settings group is stored whole: a writer killed at any moment of a group
// export leaves the group as one call wrote it, old or new, never mixed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "WPTestHooks.h"
#include "frame/testing/FrameDoubles.h"
#include "settings/SettingsStartup.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

const char kFileVar[] = "OV_GROUP_WRITER_FILE";
const char kReadyVar[] = "OV_GROUP_WRITER_READY_FD";
const char kDieAtVar[] = "OV_GROUP_WRITER_DIE_AT_WRITE";

long s_dieAtWrite = 0;
long s_writes = 0;

void DieAtTheChosenWrite(const char*) {
  if (++s_writes == s_dieAtWrite)
    raise(SIGKILL);
}

// Every value of a group written with n names n.
void WriteGroups(unsigned n) {
  const std::string s = std::to_string(n);
  OVSetTSPSettings(TRUE, ("tsp" + s + ".example;alt" + s + ".example").c_str(), std::to_string(n % 100000).c_str());
  OVSetProxySettings(TRUE, FALSE, ("proxy" + s + ".example").c_str(), std::to_string(n % 100000).c_str(),
                     ("user" + s).c_str(), ("pw" + s).c_str(), TRUE);
}

// Run by KilledWritersLeaveWholeGroups in a process of its own.
TEST(SettingsGroupWriter, WritesUntilKilled) {
  const char* pszFile = getenv(kFileVar);
  if (pszFile == nullptr)
    GTEST_SKIP() << "run by KilledWritersLeaveWholeGroups";
  frametest::DoubleBinding doubles;
  settingstest::PretendOnSettingsFile(pszFile);
  ASSERT_EQ(OVInitialize(), 0u);
  const int ready = atoi(getenv(kReadyVar));
  s_dieAtWrite = atol(getenv(kDieAtVar));
  for (unsigned n = 1;; n++) {
    if (n == 3) {
      ASSERT_EQ(write(ready, "r", 1), 1);
      if (s_dieAtWrite > 0)
        WPRegSetWriteHook(DieAtTheChosenWrite);
    }
    WriteGroups(n);
  }
}

unsigned Number(const char* pszText, const char* pszPrefix) {
  size_t cch = strlen(pszPrefix);
  if (strncmp(pszText, pszPrefix, cch) != 0)
    return 0;
  return static_cast<unsigned>(strtoul(pszText + cch, nullptr, 10));
}

class SettingsGroupWrite : public ::testing::Test {
 protected:
  // Starts a writer of the groups and returns once it has written some.
  pid_t StartWriter(long dieAtWrite, int* pReady) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      setenv(kFileVar, m_file.Path().c_str(), 1);
      setenv(kReadyVar, std::to_string(fds[1]).c_str(), 1);
      setenv(kDieAtVar, std::to_string(dieAtWrite).c_str(), 1);
      execl("/proc/self/exe", "core_frame_test", "--gtest_filter=SettingsGroupWriter.WritesUntilKilled", nullptr);
      _exit(127);
    }
    close(fds[1]);
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    *pReady = fds[0];
    return pid;
  }

  // Both groups as the store holds them, each from one call.
  void ExpectWholeGroups() {
    ASSERT_EQ(OVInitialize(), 0u);
    TSPSettings tsp;
    ASSERT_TRUE(TheSettingsCaches().pCASettings->GetTSPSettings(&tsp));
    unsigned n = Number(tsp.Server.szAddress, "tsp");
    EXPECT_GE(n, 2u) << tsp.Server.szAddress;
    const std::string s = std::to_string(n);
    EXPECT_STREQ(tsp.Server.szAddress, ("tsp" + s + ".example;alt" + s + ".example").c_str());
    EXPECT_STREQ(tsp.Server.szPort, s.c_str());

    ProxySettings proxy;
    ASSERT_TRUE(TheSettingsCaches().pCASettings->GetProxySettings(&proxy));
    n = Number(proxy.szAddress, "proxy");
    EXPECT_GE(n, 2u) << proxy.szAddress;
    const std::string p = std::to_string(n);
    EXPECT_STREQ(proxy.szPort, p.c_str());
    EXPECT_STREQ(proxy.szUser, ("user" + p).c_str());
    EXPECT_STREQ(proxy.szPassword, ("pw" + p).c_str());
    OVFinalize();
  }

  settingstest::TempSettingsFile m_file{"groupwrite"};
  frametest::DoubleBinding m_doubles;
  settingstest::PretendingLibrary m_library;
};

TEST_F(SettingsGroupWrite, KilledWritersLeaveWholeGroups) {
  const unsigned seed = static_cast<unsigned>(time(nullptr));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 12; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Even rounds: killed from outside at a random moment; odd rounds: the
    // writer dies inside a random one of its next file writes.
    const bool bOutside = round % 2 == 0;
    int ready = -1;
    pid_t pid = StartWriter(bOutside ? 0 : 1 + static_cast<long>(random() % 8), &ready);
    ASSERT_GT(pid, 0);
    if (bOutside) {
      usleep(static_cast<useconds_t>(random() % 30000));
      kill(pid, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(ready);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ExpectWholeGroups();
    if (HasFailure())
      break;
  }
}

} // namespace
