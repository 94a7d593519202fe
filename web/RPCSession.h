#ifndef OV_WEB_RPCSESSION_H
#define OV_WEB_RPCSESSION_H

// The reference-counted base of the service's sessions. A session is shared
// by the session table and the messages of the calls that run in it, on
// both listener threads, so its count is atomic.

#include <atomic>
#include <cstdint>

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

 protected:
  RPCSession() = default;

 private:
  std::atomic<int64_t> m_cRef{0};
};

#endif
