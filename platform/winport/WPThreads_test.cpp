#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "winport.h"

namespace {

struct SectionProbe {
  CRITICAL_SECTION* section;
  HANDLE done;
  BOOL entered = TRUE;
};

DWORD TryFromOtherThread(LPVOID arg) {
  auto* probe = static_cast<SectionProbe*>(arg);
  probe->entered = TryEnterCriticalSection(probe->section);
  if (probe->entered) LeaveCriticalSection(probe->section);
  return 0;
}

BOOL TryElsewhere(CRITICAL_SECTION* section) {
  SectionProbe probe{section, nullptr};
  HANDLE thread = CreateThread(nullptr, 0, TryFromOtherThread, &probe, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  return probe.entered;
}

TEST(WPThreads, CriticalSectionsAreRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner may enter again
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(TryElsewhere(&cs));  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(TryElsewhere(&cs));
  DeleteCriticalSection(&cs);

  // A zeroed section gets its lock on first use.
  CRITICAL_SECTION zeroed = {nullptr};
  EnterCriticalSection(&zeroed);
  EXPECT_FALSE(TryElsewhere(&zeroed));
  LeaveCriticalSection(&zeroed);
  DeleteCriticalSection(&zeroed);
}

TEST(WPThreads, EventsAndTimeouts) {
  HANDLE autoReset = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(autoReset && manual);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(autoReset, 30), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(autoReset));
  EXPECT_EQ(WaitForSingleObject(autoReset, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);  // consumed
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(autoReset));
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_FALSE(CloseHandle(manual));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(manual));
}

DWORD WaitThenReturn(LPVOID arg) {
  WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE);
  return 42;
}

TEST(WPThreads, ThreadHandlesAreWaitable) {
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitThenReturn, go, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(thread);
  CloseHandle(go);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

// A thread-local object whose destructor runs in the thread's exit path,
// after its routine has returned, and takes its time.
struct SlowToLeave {
  std::atomic<bool>* left = nullptr;
  ~SlowToLeave() {
    if (!left) return;
    usleep(50 * 1000);
    left->store(true);
  }
};
thread_local SlowToLeave t_leaving;

DWORD ArmExitPath(LPVOID arg) {
  t_leaving.left = static_cast<std::atomic<bool>*>(arg);
  return 3;
}

// A wait returns when the thread is gone, its exit path included: a caller
// may then unload what the thread ran, or end the process.
TEST(WPThreads, AWaitReturnsOnlyOnceTheThreadsExitPathIsDone) {
  for (DWORD timeout : {INFINITE, (DWORD)60000}) {
    std::atomic<bool> left{false};
    HANDLE thread = CreateThread(nullptr, 0, ArmExitPath, &left, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, timeout), WAIT_OBJECT_0);
    EXPECT_TRUE(left.load()) << "timeout " << timeout;
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  // A handle closed without a wait leaves nothing behind (the thread is
  // detached when its last reference goes).
  HANDLE thread = CreateThread(nullptr, 0, ArmExitPath, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  CloseHandle(thread);
}

DWORD SleepUntilStopped(LPVOID arg) {
  auto* rounds = static_cast<std::atomic<int>*>(arg);
  while (!WPThreadStopRequested()) {
    ++*rounds;
    Sleep(INFINITE - 1);  // far longer than any test runs
  }
  return 7;
}

TEST(WPThreads, TerminateThreadIsACooperativeStop) {
  std::atomic<int> rounds{0};
  HANDLE thread = CreateThread(nullptr, 0, SleepUntilStopped, &rounds, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_FALSE(WPThreadStopRequested());  // only the target is asked
  ASSERT_TRUE(TerminateThread(thread, 99));
  // The long sleep ends at the request; the thread returns by itself.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 99u);
  EXPECT_EQ(rounds.load(), 1);
  EXPECT_TRUE(TerminateThread(thread, 5));  // a finished thread stays as it ended
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 99u);
  CloseHandle(thread);
}

DWORD CountUp(LPVOID arg) {
  for (int i = 0; i < 10000; ++i) InterlockedIncrement(static_cast<volatile LONG*>(arg));
  return 0;
}

TEST(WPThreads, Interlocked) {
  volatile LONG counter = 0;
  HANDLE threads[4];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, CountUp, const_cast<LONG*>(&counter), 0, nullptr);
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(InterlockedDecrement(&counter), 39999);
  EXPECT_EQ(InterlockedExchange(&counter, 5), 39999);
  EXPECT_EQ(InterlockedCompareExchange(&counter, 9, 4), 5);
  EXPECT_EQ(InterlockedCompareExchange(&counter, 9, 5), 5);
  EXPECT_EQ(counter, 9);
}

}  // namespace
