#ifndef OV_WEB_RPCBASEOBJECT_H
#define OV_WEB_RPCBASEOBJECT_H

// The reference-counted base of every JSON value and accessor of the web
// signing service. Whoever creates an object holds its first reference;
// every container or wrapper that keeps a pointer holds one of its own.

#include <atomic>
#include <cstdint>

class RPCBaseObject {
 public:
  RPCBaseObject() : m_cRef(1) {}
  RPCBaseObject(const RPCBaseObject&) = delete;
  RPCBaseObject& operator=(const RPCBaseObject&) = delete;
  virtual ~RPCBaseObject() = default;

  // AddRef adds one reference and returns the new count.
  virtual int64_t AddRef() { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Release drops one reference and returns the new count; the object is
  // deleted when it reaches 0.
  virtual int64_t Release() {
    int64_t n = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0)
      delete this;
    return n;
  }

 private:
  std::atomic<int64_t> m_cRef;
};

#endif
