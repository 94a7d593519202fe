#include "frame/LibraryState.h"

#include <condition_variable>
#include <mutex>

#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"

namespace {
// Constant-initialised: DllMain may reach it before any constructor runs.
LibraryState s_LibraryState;
} // namespace

LibraryState& TheLibraryState() {
  return s_LibraryState;
}

namespace {

// The hold on the library's state: shared by exports, exclusive for
// OVInitialize and OVFinalize. A waiting exclusive holder goes first, so that
// a stream of exports cannot starve it.
class StateLock {
 public:
  void LockShared() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_bExclusive && m_nExclusiveWaiting == 0; });
    m_nShared++;
  }
  void UnlockShared() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_nShared == 0)
      m_cv.notify_all();
  }
  void Lock() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_nExclusiveWaiting++;
    m_cv.wait(lock, [this] { return !m_bExclusive && m_nShared == 0; });
    m_nExclusiveWaiting--;
    m_bExclusive = true;
  }
  void Unlock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bExclusive = false;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  size_t m_nShared = 0;
  size_t m_nExclusiveWaiting = 0;
  bool m_bExclusive = false;
};

StateLock& TheStateLock() {
  static StateLock s_Lock;
  return s_Lock;
}

// How many guarded exports the calling thread is inside.
thread_local unsigned t_nExports = 0;

} // namespace

LibraryLock::LibraryLock() : m_bHeld(t_nExports == 1) {
  if (!m_bHeld)
    return;
  TheStateLock().UnlockShared();
  TheStateLock().Lock();
  EnterCriticalSection(TheLibraryState().StartLock());
}

bool LibraryLock::WouldHold() {
  return t_nExports == 1;
}

void LibraryLock::Leave() {
  if (!m_bHeld)
    return;
  m_bHeld = false;
  LeaveCriticalSection(TheLibraryState().StartLock());
  TheStateLock().Unlock();
  TheStateLock().LockShared();
}

LibraryStateHold::LibraryStateHold() : m_bTaken(t_nExports == 0) {
  if (m_bTaken)
    TheStateLock().LockShared();
  t_nExports++;
}

LibraryStateHold::~LibraryStateHold() {
  t_nExports--;
  if (m_bTaken)
    TheStateLock().UnlockShared();
}

bool OVCheckInitialized() {
  if (TheLibraryState().Initialized())
    return true;
  ReportError(OV_TEXT("Криптографічну бібліотеку не ініціалізовано"), 0, FALSE);
  return false;
}

DWORD OVRefuseMissingInput() {
  ReportError(OV_TEXT("Вхідні дані не передано"), OV_ERROR_DATA_FORMAT, FALSE);
  return OV_ERROR_DATA_FORMAT;
}

