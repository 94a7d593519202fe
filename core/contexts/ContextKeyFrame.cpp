/*
 * Maps signature algorithm codes to hash and stream settings, and decides which key of a key
 * context may sign. RunSigningKeyBody calls CheckSigningKey first; the body then gets a
 * CtxSigningKey, whose KeyFor and CertificateFor pick the pair for a code. RefuseOpenedKey takes
 * the opened flag that the check produced.
 */
#include "contexts/ContextKeyFrame.h"

#include "contexts/OVContext.h"
#include "frame/OperatorMessages.h"
#include "keys/CurrentPrivateKey.h"
#include "ovsign.h"

namespace {

// Columns follow CtxAlgorithm. The code and the stream kind differ: code 3 has kind 4, while code
// 4 has kind 1.
constexpr CtxAlgorithm kAlgorithms[] = {
    {kCtxAlgorithmDSTU4145, 1, 1, 0},
    {kCtxAlgorithmRSA, 2, 1, 0},
    {kCtxAlgorithmECDSA, 4, 1, 0},
    {kCtxAlgorithmDSTU4145DSTU7564, 1, 3, 32},
};

}  // namespace

const CtxAlgorithm* CtxAlgorithmOf(ULONGLONG qwCode) {
  for (const CtxAlgorithm& algorithm : kAlgorithms)
    if (algorithm.qwCode == qwCode)
      return &algorithm;
  return nullptr;
}

bool CtxHashLengthAccepted(ULONGLONG qwCode, size_t nLength) {
  switch (qwCode) {
    case kCtxAlgorithmDSTU4145:
      return nLength == 32;
    case kCtxAlgorithmDSTU4145DSTU7564:
      return nLength == 32 || nLength == 48 || nLength == 64;
    case kCtxAlgorithmRSA:
    case kCtxAlgorithmECDSA:
      return nLength == 20 || nLength == 28 || nLength == 32 || nLength == 48 || nLength == 64;
    default:
      return false;
  }
}

IPKIPrivateKey* CtxSigningKey::KeyFor(ULONGLONG qwCode) const {
  // Must choose as CertificateFor does, or key and certificate would not match. With the owner's
  // word at 1, code 2 asks for usage 1 and code 3 for usage 0.
  return keyContext.GetPrivateKeyForUsage(qwCode == kCtxAlgorithmRSA ? owner.GetUseTessgatePrivateKey() : 0);
}

IPKICertificate* CtxSigningKey::CertificateFor(ULONGLONG qwCode) const {
  return keyContext.GetCertificateForUsage(qwCode == kCtxAlgorithmRSA ? owner.GetUseTessgatePrivateKey() : 0);
}

DWORD CheckSigningKey(const OVContext& owner, OVPrivateKeyContext& key, bool bAcceptOpened, bool* pbOpened) {
  // Stays 0, meaning the main key, unless an opened key is both accepted and present.
  const DWORD dwFlags = bAcceptOpened && key.HasKey(OVPrivateKeyContext::kOpenedKey) ? DWORD(OVPrivateKeyContext::kOpenedKey) : 0;
  *pbOpened = dwFlags != 0;
  if (owner.GetCheckPrivateKey() != 0) {
    DWORD dwCode = 0;
    // The detailed dwCode is dropped; callers see 50 for every failure.
    return key.CheckKeyAndCertificate(dwFlags, &dwCode) ? 0 : OV_ERROR_BAD_CERTIFICATE;
  }
  if (key.HasKey(dwFlags))
    return 0;
  TellPrivateKeyNotRead();
  return OV_ERROR_BAD_CERTIFICATE;
}

DWORD RefuseOpenedKey(bool bOpened, ULONGLONG qwCode, const char* pszMessage) {
  // Code 4 is refused too, although it shares stream kind 1 with code 1.
  if (!bOpened || qwCode == kCtxAlgorithmDSTU4145)
    return 0;
  return CtxFail(pszMessage, OV_ERROR_NOT_SUPPORTED);
}
