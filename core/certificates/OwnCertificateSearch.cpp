/*
 * Turns a private key into its certificate by trying the key's public-key identifiers in turn, the
 * file store before the certificates kept with the key. The same two-step lookup then serves the
 * key-agreement identifier, and what it finds is linked to the certificate as a companion. The
 * list function reads such companions back and gives them out beside the certificate. References
 * are kept in RefHolder, which takes over the one it is given.
 */
#include "certificates/OwnCertificateSearch.h"

#include "RefHolder.h"
#include "certificates/CertificateFinders.h"
#include "certificates/KeyCertificateSearch.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;

// The certificate of one identifier: the store's, else one kept with the key.
DWORD FindByKeyID(const TrustedListServices& services, IPKIPrivateKey* pKey, const BYTE* pKeyID,
                  IPKICertificate** ppCertificate) {
  // Only not-found leads on to the certificates kept with the key; any other store result, success
  // or error, ends the lookup here.
  DWORD r = FindCertificateByKeyID(services, pKeyID, ppCertificate, FALSE, 0);
  if (r != OV_ERROR_CERTIFICATE_NOT_FOUND)
    return r;
  // Every failure of this second search is folded into not-found.
  return FindKeyCertificateInList(services.pFormats, pKey, nullptr, pKeyID, ppCertificate) == 0
             ? 0
             : OV_ERROR_CERTIFICATE_NOT_FOUND;
}

// The key-agreement identifier of a national key (of a key list's first
// entry); false when it has none.
bool AgreementKeyID(SPKIFormats* pFormats, IPKIPrivateKey* pKey, BYTE id[32]) {
  ov::RefHolder<IPKIPrivateKey> entry;
  if (pFormats->IsKeyList(pKey)) {
    IPKIPrivateKey* pEntry = nullptr;
    if (!pFormats->GetKeyContainerEntryByIndex(pKey, 0, &pEntry, nullptr, nullptr, nullptr) || pEntry == nullptr)
      return false;
    // The entry's reference must last until the identifier is read, because pKey only borrows it
    // from here on.
    entry = ov::RefHolder<IPKIPrivateKey>(pEntry);
    pKey = pEntry;
  }
  IPKIKeyIdentifier* pID = nullptr;
  if (pKey->GetKeyAgreementKeyIdentifier(&pID) != 0 || pID == nullptr)
    return false;
  ov::RefHolder<IPKIKeyIdentifier> held(pID);
  return pID->GetValue(id) == 0;
}

}  // namespace

DWORD FindOwnCertificate(const TrustedListServices& services, IPKIPrivateKey* pKey, IPKICertificate** ppCertificate) {
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  if (pKey == nullptr || ppCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = services.pFormats;
  CertificateRef own;
  DWORD last = OV_ERROR_CERTIFICATE_NOT_FOUND;
  // Each position gives up to four 32-byte identifiers, so the second one starts at ids + 32. An
  // error other than not-found does not stop the walk; the latest one is returned if no
  // certificate turns up.
  for (DWORD position = 0; !own; ++position) {
    BYTE ids[4 * 32];
    DWORD count = 4;
    if (!pFormats->GetKeyIdentifiersAt(pKey, FALSE, position, &count, ids) || count == 0)
      break;
    for (DWORD i = 0; i < count && i < 4 && !own; ++i) {
      IPKICertificate* pFound = nullptr;
      const DWORD r = FindByKeyID(services, pKey, ids + 32 * i, &pFound);
      if (r == 0)
        own = CertificateRef(pFound);
      else if (r != OV_ERROR_CERTIFICATE_NOT_FOUND)
        last = r;
    }
  }
  if (!own)
    return last;
  // The key-agreement companion, when the key has its own key-agreement key
  // and the own certificate is not already for key agreement.
  BYTE agreementID[32];
  IPKICertificate* pLinked = nullptr;
  // A companion that is already linked is enough; only the reference gained by asking is given
  // back.
  if (own->GetKeyAgreementCertificate(&pLinked) == 0 && pLinked != nullptr) {
    pLinked->Release();
  } else if (!pFormats->CertificateHasKeyUsage(0x10, own.get()) && AgreementKeyID(pFormats, pKey, agreementID)) {
    IPKICertificate* pAgreement = nullptr;
    // A missing companion is no failure: the own certificate is still returned with 0.
    if (FindByKeyID(services, pKey, agreementID, &pAgreement) == 0 && pAgreement != nullptr) {
      CertificateRef agreement(pAgreement);
      if (agreement.get() != own.get() && pFormats->CertificateHasKeyUsage(0x10, agreement.get()))
        own->SetLinkedCertificate(PKI_KEY_NATIONAL, agreement.get());
    }
  }
  *ppCertificate = own.Detach();
  return 0;
}

std::vector<CertificateRef> OwnCertificates(SPKIFormats* pFormats, IPKICertificate* pOwn, IPKICertificate* pSecond) {
  std::vector<CertificateRef> list;
  // The holder will release this reference, so the caller's own one stays untouched.
  pOwn->AddRef();
  list.emplace_back(pOwn);
  CertificateRef agreement, rsa;
  if (pOwn->GetKeyAgreementCertificate(agreement.out()) == 0 && agreement)
    list.push_back(std::move(agreement));
  if (pOwn->GetRSACertificate(rsa.out()) == 0 && rsa) {
    list.push_back(std::move(rsa));
  } else if (pSecond != nullptr) {
    pSecond->AddRef();
    list.emplace_back(pSecond);
  }
  // This pointer comes without a reference, unlike the two companions above, so one is added for
  // the list.
  if (IPKICertificate* pECDSA = pFormats->GetLinkedCertificate(pOwn)) {
    pECDSA->AddRef();
    list.emplace_back(pECDSA);
  }
  return list;
}
