#ifndef OVSIGN_CONTEXTS_CONTEXTKEYFRAME_H
#define OVSIGN_CONTEXTS_CONTEXTKEYFRAME_H

// The key frame of the context exports that sign, decrypt or authenticate
// with a key context's key, and the signature algorithm codes they take.

#include <cstring>

#include "SecureWipe.h"
#include "contexts/ContextFrames.h"
#include "contexts/ContextScope.h"
#include "contexts/PrivateKeyContext.h"
#include "frame/CtxRegistriesStartup.h"

// The signature algorithm codes of the context exports.
enum : ULONGLONG {
  kCtxAlgorithmDSTU4145 = 1,      // DSTU 4145 over GOST 34.311
  kCtxAlgorithmRSA = 2,
  kCtxAlgorithmECDSA = 3,
  kCtxAlgorithmDSTU4145DSTU7564 = 4,  // DSTU 4145 over DSTU 7564, 256 bits
};

// What a code stands for: the hash of data and files and the stream kinds
// of the large-file routines.
struct CtxAlgorithm {
  ULONGLONG qwCode;
  DWORD dwStreamSignatureKind;
  ULONGLONG qwHashKind;
  DWORD dwHashSize;
};

// CtxAlgorithmOf: the code's row, or null for a code outside 1 to 4.
const CtxAlgorithm* CtxAlgorithmOf(ULONGLONG qwCode);

// CtxHashLengthAccepted: whether a ready hash of this length may be signed
// or verified under the code (1: 32; 4: 32, 48, 64; 2 and 3: 20, 28, 32, 48,
// 64); false for an unknown code.
bool CtxHashLengthAccepted(ULONGLONG qwCode, size_t nLength);

// PaddedHash: a ready RSA or ECDSA hash copied into 64 zero-padded bytes, as
// the providers take it, with its length in bits; wiped at scope end.
struct PaddedHash {
  BYTE bytes[64] = {};
  DWORD dwBits = 0;
  PaddedHash(const BYTE* pHash, size_t nLength) {
    if (pHash != nullptr && nLength <= sizeof bytes) {
      memcpy(bytes, pHash, nLength);
      dwBits = DWORD(nLength * 8);
    }
  }
  PaddedHash(const PaddedHash&) = delete;
  PaddedHash& operator=(const PaddedHash&) = delete;
  ~PaddedHash() { ov::SecureWipe(bytes, sizeof bytes); }
};

// What the key frame hands its body.
struct CtxSigningKey {
  OVContext& owner;
  OVPrivateKeyContext& keyContext;
  // The key was opened on its device: it signs through its national binding.
  bool bOpened;
  // The owner's providers and options, the key context's key held.
  const OperationScope& scope;
  // The key and certificate that sign under a code: the second ones for
  // RSA when the owner asks for them (its UseTessgatePrivateKey word) and
  // the key context holds them; else the main key and own certificate.
  IPKIPrivateKey* KeyFor(ULONGLONG qwCode) const;
  IPKICertificate* CertificateFor(ULONGLONG qwCode) const;
};

// CheckSigningKey: the check that opens every body using a key. With the
// owner's CheckPrivateKey on, the key and its own certificate must be usable
// now (the check warns the operator itself); with it off, the key must be
// there, or the operator is warned "Особистий ключ не зчитано". 50 when
// either fails. `bAcceptOpened` lets a key opened on its device pass (the
// bodies that can sign through its binding); *pbOpened tells which it was.
DWORD CheckSigningKey(const OVContext& owner, OVPrivateKeyContext& key, bool bAcceptOpened, bool* pbOpened);

// RefuseOpenedKey: 65534, reported with the text, for an opened key asked to
// sign under any code but 1; else 0.
DWORD RefuseOpenedKey(bool bOpened, ULONGLONG qwCode, const char* pszMessage);

// RunSigningKeyBody: the signing-key check on a key context already taken,
// then the body with the scope of the owner and the key context.
template <class Body>
DWORD RunSigningKeyBody(OVContext& owner, OVPrivateKeyContext& keyContext, bool bAcceptOpened, Body&& body) {
  bool bOpened = false;
  if (DWORD r = CheckSigningKey(owner, keyContext, bAcceptOpened, &bOpened))
    return r;
  const OperationScope scope = ContextOperationScope(owner, &keyContext);
  return body(CtxSigningKey{owner, keyContext, bOpened, scope});
}

// WithSigningKey runs `body(const CtxSigningKey&)` in the key frame: the
// key context of the handle taken from its owner (2, reported with the
// text, when either is not there), the signing-key check, and the scope of
// the owner and the key context. Both are held until the body returns.
template <class Body>
DWORD WithSigningKey(void* hKeyContext, const char* pszMessage, bool bAcceptOpened, Body&& body) noexcept {
  return WithChild<OVPrivateKeyContext>(
      PrivateKeyContextRegistry, OVContext::kKeyTable, hKeyContext, pszMessage,
      [&](OVContext& owner, OVPrivateKeyContext& keyContext) -> DWORD {
        return RunSigningKeyBody(owner, keyContext, bAcceptOpened, body);
      });
}

// WithOwnedSigningKey: the same inside a frame that holds the owner already,
// for a key context that must be the owner's (else 2, reported).
template <class Body>
DWORD WithOwnedSigningKey(OVContext& owner, void* hKeyContext, const char* pszMessage, bool bAcceptOpened,
                          Body&& body) {
  OVObject* pChild = hKeyContext != nullptr ? owner.AcquireChild(OVContext::kKeyTable, hKeyContext) : nullptr;
  if (pChild == nullptr)
    return CtxFail(pszMessage, OV_ERROR_BAD_PARAMETER);
  CtxHold hold{pChild};
  return RunSigningKeyBody(owner, *static_cast<OVPrivateKeyContext*>(pChild), bAcceptOpened, body);
}

#endif
