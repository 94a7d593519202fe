#ifndef OVSIGN_KEYS_NEWCERTIFICATEFORCALLER_H
#define OVSIGN_KEYS_NEWCERTIFICATEFORCALLER_H

// The renewal behind OVMakeNewCertificate(Ex) and the context API's
// renewal of a named key: the current key from its medium or container,
// the new key where the caller asks, the outputs on success.

#include <stddef.h>

#include "keys/OwnCertificateRenewal.h"
#include "winport.h"

struct OrvelKeyMedia;

// The named keys of the current and of the new key's medium (each text may
// be null); they select a key only on a medium that is given.
struct RenewalKeyNames {
  const char* pszName = nullptr;
  const char* pszLabel = nullptr;
  const char* pszNewName = nullptr;
  const char* pszNewLabel = nullptr;
};

// MakeNewCertificateForCaller: 13 offline (reported), else MakeNewCertificate
// over copies of both media records. pOutputs: the new container, then the
// certificates by slot, then the request sent (as many as nOutputs says).
// The forms without ECDSA values of their own give the international kind
// and folder as the ECDSA ones, so the mask's ECDSA key can be made.
DWORD MakeNewCertificateForCaller(const OrvelKeyMedia* pKeyMedia, const BYTE* pContainer, DWORD dwContainerLength,
                                  const char* pszPassword, const NewKeyDescription& keys, DWORD dwECDSAKind,
                                  const char* pszECDSAPath, const OrvelKeyMedia* pNewKeyMedia,
                                  const char* pszNewPassword, NewCertificateOutput* pOutputs, size_t nOutputs,
                                  const RenewalKeyNames& names = RenewalKeyNames());

#endif
