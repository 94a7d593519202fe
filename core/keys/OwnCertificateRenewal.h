#ifndef OVSIGN_KEYS_OWNCERTIFICATERENEWAL_H
#define OVSIGN_KEYS_OWNCERTIFICATERENEWAL_H

// The renewal of a read key's own certificates as the C forms ask for it:
// the library's current key and each key context's key go the same way,
// each with its own key, certificate and check of them.

#include <functional>

#include "keys/NewCertificates.h"
#include "winport.h"

// The eight key-description values of the C forms, shaped for the key
// generation: signature kinds from 4 on name one kind further (the
// parameter file), and the key-agreement kind counts only for a separate
// key-agreement key.
struct NewKeyDescription {
  DWORD dwSignKeyType = 0;
  DWORD dwSignKind = 0;
  BOOL bNoSeparateKEPKey = FALSE;
  DWORD dwKEPKind = 0;
  const char* pszParametersPath = nullptr;
  DWORD dwInternational = 0;
  DWORD dwInternationalKind = 0;
  const char* pszInternationalPath = nullptr;

  void ApplyTo(NewCertificateArguments& a) const;
};

// An output pair of the C interface, used only when both pointers are
// given; what it receives is handed out only on success.
struct NewCertificateOutput {
  BYTE** ppData = nullptr;
  DWORD* pdwLength = nullptr;
  Blob blob = {0, nullptr};
  bool Wanted() const { return ppData != nullptr && pdwLength != nullptr; }
  Blob* Target() { return Wanted() ? &blob : nullptr; }
  void HandOut();
};

// What a renewal of the own certificates is asked for: the new keys, and
// the request sent and the issued certificates (by the slots of
// NewCertificateArguments) where the caller wants them.
struct OwnCertificateRenewal {
  NewKeyDescription keys;
  DWORD dwECDSAKind = 0;
  const char* pszECDSAPath = nullptr;
  NewCertificateOutput request;
  NewCertificateOutput certificates[kNewCertificateSlots];
};

// PlainRenewal: the renewal of the forms that carry no ECDSA values of
// their own; the international kind and folder serve the ECDSA key too.
OwnCertificateRenewal PlainRenewal(const NewKeyDescription& keys);

// What the caller's check of its key found.
enum class RenewalKeyCheck { kUsable, kMissing, kUnusable };

// RefuseRenewalOffline: 13 reported in offline mode, else 0.
DWORD RefuseRenewalOffline();
// CheckOwnRenewal: RefuseRenewalOffline, then the caller's check of its
// key: a missing key → 50 (the caller told the operator), an unusable one →
// 50 reported; else 0.
DWORD CheckOwnRenewal(const std::function<RenewalKeyCheck()>& check);

// MakeNewOwnCertificateInPlace: CheckOwnRenewal, then MakeNewCertificate
// with the key and certificate, the new key replacing the key on its
// medium. The outputs on success.
DWORD MakeNewOwnCertificateInPlace(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                   OwnCertificateRenewal& renewal, const std::function<RenewalKeyCheck()>& check);

#endif
