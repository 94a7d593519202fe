#ifndef OVSIGN_CMS_COUPLESIGNTESTSUPPORT_H
#define OVSIGN_CMS_COUPLESIGNTESTSUPPORT_H

// The four steps of a two-party signature as the tests drive them: each
// gives the step's code and, on success, the message it handed out (the
// library memory freed again).

#include <vector>

#include "Dstu4145CurveRecord.h"
#include "RefHolder.h"
#include "contexts/CoupleSignContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "ovsign.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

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

// A national curve of the vector file as the formats library's key
// parameters and the provider's records; false when it cannot be made.
struct NationalCurve {
  ov::RefHolder<IPKIKeyParameters> parameters;
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  bool Make(const char* pszName) {
    const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed(pszName);
    if (curve == nullptr)
      return false;
    PKIDSTU4145Curve c = ovtest::CurveOf(*curve);
    return ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_KEY_PARAMETERS,
                                                               parameters.outVoid()) == 0 &&
           parameters->SetParameters(&c, nullptr) == 0 && spkicms::RecordsOfCurve(c, p, r) != 0;
  }
  // The private key's length: the order's bits in whole 16-bit words.
  DWORD KeyBytes() const { return 2 * ((r.Value + 15) / 16); }
  // NewShare: a new key pair on the curve as a key object and the public
  // key; null when it cannot be made.
  IPKIPrivateKey* NewShare(Bytes* pPublicKey) {
    BYTE priv[128] = {}, pub[DSTU4145_PUBLIC_KEY_BYTES] = {};
    IPKIPrivateKey* pKey = nullptr;
    if (ProviderFacades::National()->DSTU4145GenerateKeys(&p, &r, priv, pub) != CSP_OK ||
        ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                            (void**)&pKey) != 0)
      return nullptr;
    if (pKey->SetNationalKey(priv, KeyBytes(), parameters.get()) != 0) {
      pKey->Release();
      return nullptr;
    }
    pPublicKey->assign(pub, pub + sizeof pub);
    return pKey;
  }
};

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
