#ifndef OVSIGN_CMS_COUPLESIGNTESTSUPPORT_H
#define OVSIGN_CMS_COUPLESIGNTESTSUPPORT_H

// The four steps of a two-party signature as the tests drive them: each
// gives the step's code and, on success, the message it handed out (the
// library memory freed again).

#include <vector>

#include "contexts/CoupleSignContext.h"
#include "ovsign.h"

namespace coupletest {

using Bytes = std::vector<uint8_t>;

struct Step {
  DWORD code = 0xFFFFFFFF;
  Bytes data;
};

// Taken runs a step that hands out (pointer, size) and keeps its result.
template <class Run>
Step Taken(Run run) {
  Step s;
  BYTE* p = nullptr;
  DWORD n = 0;
  s.code = run(&p, &n);
  if (s.code == 0) {
    s.data.assign(p, p + n);
    OVFreeMemory(p);
  }
  return s;
}

inline Step ClientStep1(OVCoupleSignContext& c, OVPrivateKeyContext* pKey, DWORD dwAlgorithm) {
  return Taken([&](BYTE** p, DWORD* n) { return c.ClientCreateStep1(pKey, dwAlgorithm, p, n); });
}
inline Step ServerStep1(OVCoupleSignContext& c, OVPrivateKeyContext* pKey, DWORD dwAlgorithm, const Bytes& hash,
                        const Bytes& message) {
  return Taken([&](BYTE** p, DWORD* n) {
    return c.ServerCreateStep1(pKey, dwAlgorithm, hash.data(), (DWORD)hash.size(), message.data(),
                               (DWORD)message.size(), p, n);
  });
}
inline Step ClientStep2(OVCoupleSignContext& c, const Bytes& answer) {
  return Taken([&](BYTE** p, DWORD* n) { return c.ClientCreateStep2(answer.data(), (DWORD)answer.size(), p, n); });
}
inline Step ServerStep2(OVCoupleSignContext& c, const Bytes& message, DWORD dwEncode = 0) {
  return Taken([&](BYTE** p, DWORD* n) {
    return c.ServerCreateStep2(message.data(), (DWORD)message.size(), dwEncode, p, n);
  });
}

}  // namespace coupletest

#endif
