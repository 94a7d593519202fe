#ifndef OVSIGN_TRUSTEDLISTS_XMLCOUNTED_H
#define OVSIGN_TRUSTEDLISTS_XMLCOUNTED_H

// The reference count every object of the trusted-list model shares:
// made with one reference, deleted at the last release.

#include <atomic>

#include "winport.h"

namespace xmlread {

template <class Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return ++m_nRefs; }
  ULONG Release() override {
    ULONG n = --m_nRefs;
    if (n == 0) delete this;
    return n;
  }

 protected:
  ~Counted() override = default;

 private:
  std::atomic<ULONG> m_nRefs{1};
};

}  // namespace xmlread

#endif
