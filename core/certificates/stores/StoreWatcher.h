#ifndef OVSIGN_CERTIFICATES_STOREWATCHER_H
#define OVSIGN_CERTIFICATES_STOREWATCHER_H

// One thread following a store folder through the platform's change
// notifications and calling the store's rescan when the folder changes.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "winport.h"

class StoreWatcher {
 public:
  // The rescan the store runs after a change; a nonzero result ends the
  // watcher with that code.
  using Rescan = std::function<DWORD()>;

  // The notification filter of the file stores: file names, size, last write.
  static constexpr DWORD kStoreFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                        FILE_NOTIFY_CHANGE_LAST_WRITE;

  StoreWatcher() = default;
  ~StoreWatcher();
  StoreWatcher(const StoreWatcher&) = delete;
  StoreWatcher& operator=(const StoreWatcher&) = delete;

  // Start runs a thread watching `folder` (not its subtree); false when one
  // runs that was not asked to stop, when called from the watcher itself, or
  // when the thread cannot be made. An earlier thread is joined first.
  bool Start(const std::string& folder, Rescan rescan, DWORD filter = kStoreFilter);
  // Stop asks the thread to end and waits for it. Called from inside the
  // rescan (the watcher's own thread) it only asks; the next Start, Stop or
  // the destructor joins.
  void Stop();
  // RequestStop only asks; the thread ends within one poll interval, or as
  // soon as its rescan returns.
  void RequestStop();
  // Running: a thread exists that has not ended.
  bool Running() const { return m_bRunning.load(); }
  // StopRequested: the rescan asks this to give up early.
  bool StopRequested() const { return m_bStop.load(); }
  // IsWatcherThread: whether the caller is the watcher's own thread.
  bool IsWatcherThread() const;
  // ExitCode: how the last thread ended (0 stop, 3 notification failure, or
  // the rescan's code).
  DWORD ExitCode() const { return m_dwExitCode.load(); }
  // Changes: how many rescans ran since Start.
  unsigned long Rescans() const { return m_nRescans.load(); }

  // The waits, in milliseconds: the notification poll and the settling time
  // before a rescan (a file being copied is given time to complete).
  static constexpr DWORD kPollMs = 250;
  static constexpr DWORD kSettleMs = 500;

 private:
  void Run(std::string folder, Rescan rescan, DWORD filter);
  // Sleeps up to `ms`; false when a stop was asked meanwhile.
  bool Settle(DWORD ms);
  void Join();

  std::thread m_thread;
  // Held by whoever starts or joins the thread (never by the thread itself),
  // so that two owners stopping at once do not both join it.
  std::mutex m_ownerLock;
  std::atomic<std::thread::id> m_threadId{};
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bRunning{false};
  std::atomic<DWORD> m_dwExitCode{0};
  std::atomic<unsigned long> m_nRescans{0};
};

#endif
