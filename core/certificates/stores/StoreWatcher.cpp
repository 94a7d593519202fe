/*
 * Runs one background thread that turns folder changes into rescans. Start joins the earlier
 * thread, resets the state and launches Run, which polls, lets the folder settle and calls the
 * rescan until a stop is asked or a nonzero code ends it. Owners and the thread share atomics, and
 * m_wake cuts the settling wait short.
 */
#include "certificates/stores/StoreWatcher.h"

#include <chrono>

StoreWatcher::~StoreWatcher() {
  Stop();
  Join();
}

bool StoreWatcher::IsWatcherThread() const {
  return std::this_thread::get_id() == m_threadId.load();
}

// Only the owner joins; the thread itself never touches the thread object.
void StoreWatcher::Join() {
  if (IsWatcherThread())
    return;
  std::lock_guard<std::mutex> owner(m_ownerLock);
  if (m_thread.joinable())
    m_thread.join();
  m_threadId = std::thread::id();
}

bool StoreWatcher::Start(const std::string& folder, Rescan rescan, DWORD filter) {
  if (IsWatcherThread() || (m_bRunning.load() && !m_bStop.load()))
    return false;
  // Called before m_ownerLock is taken here, since Join locks the same non-recursive mutex.
  Join();
  std::lock_guard<std::mutex> owner(m_ownerLock);
  if (m_thread.joinable())
    return false;  // another owner started one meanwhile
  m_bStop = false;
  m_dwExitCode = 0;
  m_nRescans = 0;
  // Set before the thread exists, so Running() is already true when Start returns; a failed launch
  // takes it back.
  m_bRunning = true;
  try {
    m_thread = std::thread(&StoreWatcher::Run, this, folder, std::move(rescan), filter);
  } catch (...) {
    m_bRunning = false;
    return false;
  }
  return true;
}

void StoreWatcher::RequestStop() {
  {
    // Setting the flag under m_lock keeps Settle from missing the wake between its check and its
    // sleep.
    std::lock_guard<std::mutex> lock(m_lock);
    m_bStop = true;
  }
  m_wake.notify_all();
}

void StoreWatcher::Stop() {
  RequestStop();
  Join();
}

bool StoreWatcher::Settle(DWORD ms) {
  std::unique_lock<std::mutex> lock(m_lock);
  return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStop.load(); });
}

void StoreWatcher::Run(std::string folder, Rescan rescan, DWORD filter) {
  m_threadId = std::this_thread::get_id();
  DWORD code = 0;
  HANDLE change = FindFirstChangeNotification(folder.c_str(), FALSE, filter);
  if (change == INVALID_HANDLE_VALUE) {
    code = 3;
  } else {
    while (!m_bStop.load()) {
      const DWORD waited = WaitForSingleObject(change, kPollMs);
      // A timeout only leads back to the stop check, which bounds the wait for a stop to one poll.
      if (waited != WAIT_OBJECT_0 || m_bStop.load())
        continue;
      if (!Settle(kSettleMs))
        break;
      // Re-armed before the rescan, so a change made while it reads is not lost.
      if (!FindNextChangeNotification(change)) {
        code = 3;
        break;
      }
      code = rescan();
      ++m_nRescans;
      if (code != 0)
        break;
    }
    FindCloseChangeNotification(change);
  }
  m_dwExitCode = code;
  m_bRunning = false;
}
