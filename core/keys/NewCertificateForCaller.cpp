// The renewal of a caller's key through the CA's CMP server.

#include "keys/NewCertificateForCaller.h"

#include "SecureWipe.h"
#include "keys/NewCertificates.h"
#include "ovsign.h"

DWORD MakeNewCertificateForCaller(const OrvelKeyMedia* pKeyMedia, const BYTE* pContainer, DWORD dwContainerLength,
                                  const char* pszPassword, const NewKeyDescription& keys, DWORD dwECDSAKind,
                                  const char* pszECDSAPath, const OrvelKeyMedia* pNewKeyMedia,
                                  const char* pszNewPassword, NewCertificateOutput* pOutputs, size_t nOutputs,
                                  const RenewalKeyNames& names) {
  // The offline answer comes before any password is copied.
  if (const DWORD r = RefuseRenewalOffline())
    return r;
  // The media records are copied before use.
  OrvelKeyMedia current = {0, 0, {}}, next = {0, 0, {}};
  if (pKeyMedia != nullptr)
    current = *pKeyMedia;
  if (pNewKeyMedia != nullptr)
    next = *pNewKeyMedia;
  // The last byte is forced to zero so that a password filling the whole field still ends inside
  // the record.
  current.szPassword[sizeof current.szPassword - 1] = '\0';
  next.szPassword[sizeof next.szPassword - 1] = '\0';
  const Blob container = {dwContainerLength, const_cast<BYTE*>(pContainer)};
  NewCertificateArguments a;
  // The first output is read without looking at nOutputs, so callers must pass at least one.
  NewCertificateOutput& newContainer = pOutputs[0];
  // The new key replaces the current one only when the caller names no new medium, gives no
  // container as the source and does not ask for a container back.
  a.bInPlace = pNewKeyMedia == nullptr && pContainer == nullptr && !newContainer.Wanted();
  a.pKeyMedia = pKeyMedia != nullptr ? &current : nullptr;
  a.pContainer = pContainer != nullptr ? &container : nullptr;
  a.pszPassword = pszPassword;
  if (pKeyMedia != nullptr) {
    a.pszNamedKey = names.pszName;
    a.pszNamedKeyLabel = names.pszLabel;
  }
  keys.ApplyTo(a);
  a.dwECDSAKind = dwECDSAKind;
  a.pszECDSADirectory = pszECDSAPath;
  a.pNewKeyMedia = pNewKeyMedia != nullptr ? &next : nullptr;
  if (pNewKeyMedia != nullptr) {
    a.pszNewNamedKey = names.pszNewName;
    a.pszNewNamedKeyLabel = names.pszNewLabel;
  }
  a.pszNewPassword = pszNewPassword;
  a.pNewContainer = newContainer.Target();
  // With four slots, outputs 1 to 4 are the certificates of slots 0 to 3 and output 5 is the
  // request, which is filled only when nOutputs is 6 or more.
  for (size_t i = 1; i < nOutputs && i <= kNewCertificateSlots; ++i)
    a.pCertificates[i - 1] = pOutputs[i].Target();
  if (nOutputs > kNewCertificateSlots + 1)
    a.pRequest = pOutputs[kNewCertificateSlots + 1].Target();
  const DWORD r = MakeNewCertificate(a);
  // The arguments point into both copies, so they are wiped only after the renewal returns,
  // whatever its result.
  ov::SecureWipe(&current, sizeof current);
  ov::SecureWipe(&next, sizeof next);
  if (r == 0)
    for (size_t i = 0; i < nOutputs; ++i)
      pOutputs[i].HandOut();
  return r;
}
