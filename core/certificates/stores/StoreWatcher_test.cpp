#include "certificates/stores/StoreWatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "TempFolder.h"

namespace {

// Counts rescans and lets a test wait for the next one, bounded.
class RescanLog {
 public:
  DWORD Note() {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_count;
    m_changed.notify_all();
    return m_result;
  }
  // True when the count passes `seen` within the bound.
  bool WaitPast(int seen) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(15), [&] { return m_count > seen; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
  }
  void SetResult(DWORD result) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_result = result;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_count = 0;
  DWORD m_result = 0;
};

TEST(StoreWatcher, SeesCopiedAndRemovedFiles) {
  ovtest::TempFolder folder("ovwatch_");
  RescanLog log;
  StoreWatcher watcher;
  ASSERT_TRUE(watcher.Start(folder.Dir(), [&] { return log.Note(); }));
  EXPECT_FALSE(watcher.Start(folder.Dir(), [&] { return log.Note(); }));

  ASSERT_TRUE(folder.Run("printf abc > staged.tmp && cp staged.tmp a.cer"));
  ASSERT_TRUE(log.WaitPast(0));
  const int afterCopy = log.Count();
  ASSERT_EQ(0, std::remove(folder.Path("a.cer").c_str()));
  EXPECT_TRUE(log.WaitPast(afterCopy));
  watcher.Stop();
  EXPECT_FALSE(watcher.Running());
  EXPECT_EQ(0u, watcher.ExitCode());
}

TEST(StoreWatcher, RescanFailureEndsTheThreadWithItsCode) {
  ovtest::TempFolder folder("ovwatch_");
  RescanLog log;
  log.SetResult(7);
  StoreWatcher watcher;
  ASSERT_TRUE(watcher.Start(folder.Dir(), [&] { return log.Note(); }));
  ASSERT_TRUE(folder.Run("printf x > b.crt"));
  ASSERT_TRUE(log.WaitPast(0));
  watcher.Stop();
  EXPECT_EQ(7u, watcher.ExitCode());
  // A missing folder ends the thread at once with the notification failure.
  ASSERT_TRUE(watcher.Start(folder.Path("absent"), [&] { return log.Note(); }));
  watcher.Stop();
  EXPECT_EQ(3u, watcher.ExitCode());
}

// Stop and restart while a rescan is under way, also asked from inside the
// rescan itself: every thread is joined, none left behind.
TEST(StoreWatcherThreads, StopRestartWhileRescanning) {
  ovtest::TempFolder folder("ovwatch_");
  RescanLog log;
  StoreWatcher watcher;
  std::atomic<bool> selfStop{false};
  auto rescan = [&]() -> DWORD {
    const DWORD result = log.Note();
    if (selfStop.load())
      watcher.Stop();
    // A long rescan that gives up when asked to stop.
    for (int i = 0; i < 200 && !watcher.StopRequested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return result;
  };
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; writing.load(); ++i) {
      folder.Write("w" + std::to_string(i % 4) + ".cer", {uint8_t(i)});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (int round = 0; round < 4; ++round) {
    selfStop = (round == 2);
    ASSERT_TRUE(watcher.Start(folder.Dir(), rescan));
    const int seen = log.Count();
    EXPECT_TRUE(log.WaitPast(seen));
    watcher.Stop();
    EXPECT_FALSE(watcher.Running());
  }
  writing = false;
  writer.join();
}

}  // namespace
