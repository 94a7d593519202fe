#ifndef OVSIGN_TRUSTEDLISTS_XMLCOUNTED_H
#define OVSIGN_TRUSTEDLISTS_XMLCOUNTED_H

// The reference count of a verified list's signature store (the model's
// own objects count in 64 bits, XMLTrustedListModel.cpp): made with one
// reference, deleted at the last release.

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
