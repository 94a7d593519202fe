// Threads, events, critical sections and atomics over pthreads.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "WPInternal.h"

namespace winport {

namespace {

using Clock = std::chrono::steady_clock;

// Waits on cv until ready() holds or the time-out passes; true when ready.
// Time-outs beyond a few decades are as good as INFINITE, and would overflow
// the clock.
constexpr DWORD kLongestWait = 1ULL << 40;

template <class Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD milliseconds, Ready ready) {
  if (milliseconds == INFINITE || milliseconds > kLongestWait) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(milliseconds), ready);
}

class ThreadObject : public Object {
 public:
  ~ThreadObject() override {
    if (m_started && !m_joined) pthread_detach(m_pthread);
  }
  DWORD Wait(DWORD milliseconds) override {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      if (!WaitUntil(m_changed, lock, milliseconds, [&] { return m_finished; })) return WAIT_TIMEOUT;
    }
    Join();
    return WAIT_OBJECT_0;
  }
  // A Win32 thread handle signals once the thread is gone. Its routine has
  // returned here, but its exit path (thread-local destructors, the
  // sanitizers' bookkeeping) may still run: join it, so that nothing of it
  // is left running when the waiter goes on, unloads libraries or exits.
  void Join() {
    std::lock_guard<std::mutex> hold(m_joinLock);
    if (!m_started || m_joined || pthread_equal(m_pthread, pthread_self())) return;
    if (pthread_join(m_pthread, nullptr) == 0) m_joined = true;
  }

  LPTHREAD_START_ROUTINE m_start = nullptr;
  LPVOID m_parameter = nullptr;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_finished = false;
  bool m_stopRequested = false;
  DWORD m_exitCode = STILL_ACTIVE;
  DWORD m_stopExitCode = 0;
  DWORD m_threadId = 0;
  // Set once by CreateThread before the handle is handed out.
  pthread_t m_pthread{};
  bool m_started = false;
  std::mutex m_joinLock;
  bool m_joined = false;
};

// The thread's own object, kept alive by the thread while it runs.
thread_local std::shared_ptr<ThreadObject> s_currentThread;

void* ThreadMain(void* arg) {
  std::unique_ptr<std::shared_ptr<ThreadObject>> holder(static_cast<std::shared_ptr<ThreadObject>*>(arg));
  s_currentThread = *holder;
  ThreadObject& self = *s_currentThread;
  {
    std::lock_guard<std::mutex> lock(self.m_lock);
    self.m_threadId = static_cast<DWORD>(syscall(SYS_gettid));
  }
  self.m_changed.notify_all();
  DWORD result = Guard<DWORD>(ERROR_GEN_FAILURE, [&] { return self.m_start(self.m_parameter); });
  {
    std::lock_guard<std::mutex> lock(self.m_lock);
    // A thread asked to stop ends with the code TerminateThread named, as in Win32.
    self.m_exitCode = self.m_stopRequested ? self.m_stopExitCode : result;
    self.m_finished = true;
  }
  self.m_changed.notify_all();
  s_currentThread.reset();
  return nullptr;
}

class EventObject : public Object {
 public:
  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!WaitUntil(m_changed, lock, milliseconds, [&] { return m_signalled; })) return WAIT_TIMEOUT;
    if (!m_manualReset) m_signalled = false;
    return WAIT_OBJECT_0;
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_manualReset = false;
  bool m_signalled = false;
};

pthread_mutex_t* NewRecursiveMutex() {
  auto* mutex = new pthread_mutex_t;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return mutex;
}

// A section that was only zeroed gets its lock on first use instead of
// leaving the caller unprotected.
pthread_mutex_t* SectionMutex(LPCRITICAL_SECTION section) {
  auto* slot = reinterpret_cast<std::atomic<void*>*>(&section->impl);
  void* current = slot->load(std::memory_order_acquire);
  if (current) return static_cast<pthread_mutex_t*>(current);
  pthread_mutex_t* fresh = NewRecursiveMutex();
  void* expected = nullptr;
  if (slot->compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  pthread_mutex_destroy(fresh);
  delete fresh;
  return static_cast<pthread_mutex_t*>(expected);
}

}  // namespace

}  // namespace winport

using namespace winport;

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  return Guard<HANDLE>(nullptr, [&]() -> HANDLE {
    if (!lpStartAddress) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (dwCreationFlags & CREATE_SUSPENDED) {
      // There is no ResumeThread at this layer.
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    thread->m_start = lpStartAddress;
    thread->m_parameter = lpParameter;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    if (dwStackSize) pthread_attr_setstacksize(&attr, dwStackSize < 65536 ? 65536 : dwStackSize);
    auto* holder = new std::shared_ptr<ThreadObject>(thread);
    pthread_t id;
    int rc = pthread_create(&id, &attr, ThreadMain, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      delete holder;
      SetLastErrorFromErrno(rc);
      return nullptr;
    }
    // Joined by the first wait that sees it end, else detached when the last
    // reference (the handle's or the thread's own) goes.
    thread->m_pthread = id;
    thread->m_started = true;
    if (lpThreadId) {
      // The identifier is known only once the thread runs; it matches what
      // GetCurrentThreadId gives inside it.
      std::unique_lock<std::mutex> lock(thread->m_lock);
      thread->m_changed.wait(lock, [&] { return thread->m_threadId != 0; });
      *lpThreadId = thread->m_threadId;
    }
    return RegisterHandle(thread);
  });
}

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  auto thread = LookupAs<ThreadObject>(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(thread->m_lock);
    if (!thread->m_finished && !thread->m_stopRequested) {
      thread->m_stopRequested = true;
      thread->m_stopExitCode = dwExitCode;
    }
  }
  // Wakes the thread if it is in Sleep.
  thread->m_changed.notify_all();
  return TRUE;
}

BOOL WPThreadStopRequested(void) {
  ThreadObject* self = s_currentThread.get();
  if (!self) return FALSE;
  std::lock_guard<std::mutex> lock(self->m_lock);
  return self->m_stopRequested ? TRUE : FALSE;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = LookupAs<ThreadObject>(hThread);
  if (!thread || !lpExitCode) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(thread->m_lock);
  *lpExitCode = thread->m_exitCode;
  return TRUE;
}

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  return Guard<HANDLE>(nullptr, [&]() -> HANDLE {
    if (lpName && *lpName) {
      // Named events are shared between processes in Win32; not here.
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    auto event = std::make_shared<EventObject>();
    event->m_manualReset = bManualReset != FALSE;
    event->m_signalled = bInitialState != FALSE;
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(event);
  });
}

BOOL SetEvent(HANDLE hEvent) {
  auto event = LookupAs<EventObject>(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(event->m_lock);
    event->m_signalled = true;
  }
  if (event->m_manualReset)
    event->m_changed.notify_all();
  else
    event->m_changed.notify_one();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto event = LookupAs<EventObject>(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(event->m_lock);
  event->m_signalled = false;
  return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
  std::shared_ptr<ThreadObject> self = s_currentThread;
  if (!self) {
    if (dwMilliseconds == INFINITE || dwMilliseconds > kLongestWait) {
      for (;;) pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
    return;
  }
  // A thread of ours wakes early when asked to stop, so that a cooperative
  // TerminateThread does not wait out a long sleep.
  std::unique_lock<std::mutex> lock(self->m_lock);
  WaitUntil(self->m_changed, lock, dwMilliseconds, [&] { return self->m_stopRequested; });
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) lpCriticalSection->impl = NewRecursiveMutex();
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) pthread_mutex_lock(SectionMutex(lpCriticalSection));
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection) return FALSE;
  return pthread_mutex_trylock(SectionMutex(lpCriticalSection)) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) pthread_mutex_unlock(SectionMutex(lpCriticalSection));
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection || !lpCriticalSection->impl) return;
  auto* mutex = static_cast<pthread_mutex_t*>(lpCriticalSection->impl);
  pthread_mutex_destroy(mutex);
  delete mutex;
  lpCriticalSection->impl = nullptr;
}

LONG InterlockedIncrement(volatile LONG* lpAddend) { return __atomic_add_fetch(lpAddend, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(volatile LONG* lpAddend) { return __atomic_sub_fetch(lpAddend, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedExchange(volatile LONG* lpTarget, LONG value) {
  return __atomic_exchange_n(lpTarget, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(volatile LONG* lpDestination, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(lpDestination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

}  // extern "C"
