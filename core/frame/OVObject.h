#ifndef OVSIGN_FRAME_OVOBJECT_H
#define OVSIGN_FRAME_OVOBJECT_H

// OVObject: the reference-counted base of the context API's objects and of
// the sessions below it. A new object has no reference; the last Release
// deletes it.

#include <atomic>

class OVObject {
 public:
  OVObject() = default;
  OVObject(const OVObject&) = delete;
  OVObject& operator=(const OVObject&) = delete;
  virtual ~OVObject() = default;

  long AddRef() { return ++m_nRefs; }
  long Release() {
    long n = --m_nRefs;
    if (n == 0)
      delete this;
    return n;
  }

 private:
  std::atomic<long> m_nRefs{0};
};

#endif
