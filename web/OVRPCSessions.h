#ifndef OV_WEB_OVRPCSESSIONS_H
#define OV_WEB_OVRPCSESSIONS_H

// The session manager: the named sessions by id, the default session of
// requests without one, and the thread that sweeps out expired sessions.
// Lookups compare the stored id, not only its hash.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "HashTable.h"
#include "OVRPCSession.h"
#include "winport.h"

// How long a session lives after its last request.
constexpr DWORD kRPCSessionLifetime = 3600;

class OVRPCSessions {
 public:
  OVRPCSessions();
  virtual ~OVRPCSessions();
  OVRPCSessions(const OVRPCSessions&) = delete;
  OVRPCSessions& operator=(const OVRPCSessions&) = delete;

  // StartDefaultSession makes the default session and starts the sweep
  // thread; a second call keeps both.
  BOOL StartDefaultSession();
  // GetDefaultSession: the default session with a reference taken; 0 when
  // there is none.
  BOOL GetDefaultSession(OVRPCSession** ppSession);
  // CreateSession makes a named session bound to the Origin (at most
  // kRPCMaxOrigin bytes) under a new id and hands it out with a reference.
  BOOL CreateSession(const char* pszOrigin, OVRPCSession** ppSession);
  // FindSession: the session of that id with a reference taken, or 0.
  BOOL FindSession(const char* pszId, OVRPCSession** ppSession);
  // Stop releases the default session and ends the sweep thread: it is
  // told to stop and joined, never left running.
  void Stop();

  // The clock every session of this manager reads.
  RPCSessionClock* GetClock() { return &m_Clock; }
  // The time between sweeps (an hour); tests shorten it. The thread waits
  // the new time from now on.
  void SetSweepInterval(DWORD dwMilliseconds);
  // The sweeps done so far.
  ULONGLONG GetSweepCount() const { return m_qwSweeps.load(std::memory_order_relaxed); }
  DWORD GetSessionCount() { return m_Sessions.GetCount(); }

 private:
  static DWORD CleanupThreadProc(LPVOID pContext);
  void RunSweeps();
  void Sweep();
  BOOL StopRequested();

  CRITICAL_SECTION m_Lock;
  std::atomic<UINT> m_bRunning{0};
  HANDLE m_hCleanupThread = nullptr;
  HashTable m_Sessions;
  std::atomic<OVRPCSession*> m_pDefaultSession{nullptr};
  RPCSessionClock m_Clock;
  // The sweep thread waits on this between sweeps, so a stop or a new
  // interval reaches it at once.
  std::mutex m_WaitLock;
  std::condition_variable m_Wake;
  bool m_bIntervalChanged = false;
  std::atomic<DWORD> m_dwSweepInterval{kRPCSessionLifetime * 1000};
  std::atomic<ULONGLONG> m_qwSweeps{0};
};

// DrawSessionId writes 32 uppercase hexadecimal digits from the system's
// random source and their NUL; 0 when the source fails.
BOOL DrawSessionId(char (&szId)[kRPCSessionIdDigits + 1]);

#endif
