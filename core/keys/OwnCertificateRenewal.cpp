/*
 * Renews a key's own certificates: the renewal is refused in offline mode or when the caller's key
 * check fails, then the key description is mapped to the arguments of MakeNewCertificate. Results
 * arrive first in blobs inside the renewal object, and the caller's pointers are written only
 * after success. That object therefore has to outlive the generation call.
 */
#include "keys/OwnCertificateRenewal.h"

#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

void NewKeyDescription::ApplyTo(NewCertificateArguments& a) const {
  a.dwDSTUKeyType = dwSignKeyType;
  // Kinds 0 to 3 pass unchanged, 4 becomes 5 and 5 becomes 6, so 4 is not produced here.
  a.dwSignatureKind = dwSignKind >= 4 ? dwSignKind + 1 : dwSignKind;
  a.dwKeyAgreementKind = bNoSeparateKEPKey ? 0 : dwKEPKind;
  a.pszDSTUDirectory = pszParametersPath;
  a.dwInternational = dwInternational;
  a.dwRSAKind = dwInternationalKind;
  a.pszRSADirectory = pszInternationalPath;
}

void NewCertificateOutput::HandOut() {
  if (!Wanted() || blob.data == nullptr)
    return;
  *ppData = blob.data;
  *pdwLength = blob.length;
  // The caller holds the data from here on; the emptied blob makes a second call do nothing.
  blob = {0, nullptr};
}

OwnCertificateRenewal PlainRenewal(const NewKeyDescription& keys) {
  OwnCertificateRenewal renewal;
  renewal.keys = keys;
  renewal.dwECDSAKind = keys.dwInternationalKind;
  renewal.pszECDSAPath = keys.pszInternationalPath;
  return renewal;
}

DWORD RefuseRenewalOffline() {
  if (!IsOfflineMode())
    return 0;
  ReportError(OV_TEXT("Виникла помилка при оновлені діючого сертифіката відкритого ключа"), OV_ERROR_OFFLINE_MODE,
              FALSE);
  return OV_ERROR_OFFLINE_MODE;
}

DWORD CheckOwnRenewal(const std::function<RenewalKeyCheck()>& check) {
  // Offline mode is tested first, so the caller's check does not run then.
  if (const DWORD r = RefuseRenewalOffline())
    return r;
  switch (check()) {
    case RenewalKeyCheck::kUsable:
      return 0;
    case RenewalKeyCheck::kMissing:
      return OV_ERROR_BAD_CERTIFICATE;
    case RenewalKeyCheck::kUnusable:
      break;
  }
  ReportError(OV_TEXT("Без діючого особистого ключа та чинного сертифіката оновленя діючого сертифіката "
                      "відкритого ключа неможливе"),
              0, FALSE);
  return OV_ERROR_BAD_CERTIFICATE;
}

DWORD MakeNewOwnCertificateInPlace(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                   OwnCertificateRenewal& renewal, const std::function<RenewalKeyCheck()>& check) {
  if (const DWORD r = CheckOwnRenewal(check))
    return r;
  NewCertificateArguments a;
  a.bInPlace = TRUE;
  a.pKey = pKey;
  a.pCertificate = pCertificate;
  renewal.keys.ApplyTo(a);
  // ApplyTo leaves the ECDSA values alone, so they are set here.
  a.dwECDSAKind = renewal.dwECDSAKind;
  a.pszECDSADirectory = renewal.pszECDSAPath;
  // Target gives null for an output the caller did not ask for.
  a.pRequest = renewal.request.Target();
  for (DWORD i = 0; i < kNewCertificateSlots; ++i)
    a.pCertificates[i] = renewal.certificates[i].Target();
  const DWORD r = MakeNewCertificate(a);
  if (r == 0) {
    renewal.request.HandOut();
    for (NewCertificateOutput& o : renewal.certificates)
      o.HandOut();
  }
  return r;
}
