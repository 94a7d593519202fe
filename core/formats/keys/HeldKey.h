#ifndef OVSIGN_FORMATS_KEYS_HELDKEY_H
#define OVSIGN_FORMATS_KEYS_HELDKEY_H

// HeldKey: a private key and its own certificate, kept alive for as long as
// an operation that took them runs. Copies share one hold; the objects go
// back to their owner when the last copy ends, so a key replaced meanwhile
// (another current key read on another thread) is freed only after every
// operation that started with it.

#include <memory>
#include <utility>

#include "formats/ISPKIFormats.h"

class HeldKey {
 public:
  HeldKey() = default;
  // The key and certificate that `hold` keeps alive until its last copy
  // goes (the owner's deleter gives them back).
  HeldKey(std::shared_ptr<const void> hold, IPKIPrivateKey* pKey, IPKICertificate* pCertificate)
      : m_hold(std::move(hold)), m_pKey(pKey), m_pCertificate(pCertificate) {}

  // Referencing holds a reference of its own on each object given (either
  // may be null), released when the last copy ends.
  static HeldKey Referencing(IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
    if (pKey == nullptr && pCertificate == nullptr)
      return HeldKey();
    if (pKey != nullptr)
      pKey->AddRef();
    if (pCertificate != nullptr)
      pCertificate->AddRef();
    const void* pAny = pKey != nullptr ? static_cast<const void*>(pKey) : static_cast<const void*>(pCertificate);
    std::shared_ptr<const void> hold(pAny, [pKey, pCertificate](const void*) {
      if (pKey != nullptr)
        pKey->Release();
      if (pCertificate != nullptr)
        pCertificate->Release();
    });
    return HeldKey(std::move(hold), pKey, pCertificate);
  }

  IPKIPrivateKey* Key() const { return m_pKey; }
  IPKICertificate* Certificate() const { return m_pCertificate; }
  // Complete: both a key and its certificate are held.
  bool Complete() const { return m_pKey != nullptr && m_pCertificate != nullptr; }
  // Same: the same key and certificate objects.
  bool Same(const HeldKey& other) const {
    return m_pKey == other.m_pKey && m_pCertificate == other.m_pCertificate;
  }
  void Reset() { *this = HeldKey(); }

 private:
  std::shared_ptr<const void> m_hold;
  IPKIPrivateKey* m_pKey = nullptr;
  IPKICertificate* m_pCertificate = nullptr;
};

#endif
