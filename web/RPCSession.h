#ifndef OV_WEB_RPCSESSION_H
#define OV_WEB_RPCSESSION_H

// The reference-counted base of the service's sessions. A session is shared
// by the session table and the messages of the calls that run in it, on
// both listener threads, so its count is atomic.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "winport.h"

// The 32 digits of a named session's id.
constexpr DWORD kRPCSessionIdDigits = 32;
// The longest Origin a request carries and a session is bound to
// ("scheme://host:port").
constexpr DWORD kRPCMaxOrigin = 1040;

// The local time the sessions measure their expiry by. The session manager
// owns one and every session of it reads through it; tests move it forward
// instead of waiting an hour.
class RPCSessionClock {
 public:
  RPCSessionClock() = default;
  RPCSessionClock(const RPCSessionClock&) = delete;
  RPCSessionClock& operator=(const RPCSessionClock&) = delete;

  // Now: the current local time plus the offset, as a file time; FALSE when
  // the time does not convert.
  BOOL Now(FILETIME* pNow) const;
  // Advance moves the clock by so many seconds (negative: back).
  void Advance(int64_t nSeconds) { m_nOffset.fetch_add(nSeconds, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> m_nOffset{0};
};

// DrawRandomBytes fills the buffer from the system's random source; 0 when
// the source fails (the buffer is wiped then).
BOOL DrawRandomBytes(unsigned char* pbBuffer, size_t cbBuffer);

class RPCSession {
 public:
  RPCSession(const RPCSession&) = delete;
  RPCSession& operator=(const RPCSession&) = delete;
  virtual ~RPCSession() = default;

  // A new session has no reference yet: the table's is its first.
  int64_t AddRef() { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }
  int64_t Release() {
    int64_t n = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0)
      delete this;
    return n;
  }

  // The id is empty for the default session.
  const char* GetId() const { return m_szId; }
  void SetId(const char* pszId);
  // IsExpired: 1 when the clock is past the expiry, or a time does not
  // convert; 0 otherwise.
  BOOL IsExpired() const;
  // ExtendExpiry: the expiry becomes now plus so many seconds.
  void ExtendExpiry(DWORD dwSeconds);

 protected:
  // The expiry starts one hour from now on the given clock, which outlives
  // the session (a null clock reads the system's).
  explicit RPCSession(const RPCSessionClock* pClock = nullptr);

 private:
  std::atomic<int64_t> m_cRef{0};
  char m_szId[kRPCSessionIdDigits + 1] = {};
  const RPCSessionClock* m_pClock;
  // A file time: two requests of one session may move it while the sweep
  // reads it, so it is one atomic word.
  std::atomic<uint64_t> m_qwExpiry{0};
};

#endif
