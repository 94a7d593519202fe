/*
 * Gathers candidates into one list, those kept with a key container plus a given certificate and
 * its companions, and picks the one whose public-key identifier matches. The list is complete
 * before it is searched, so a container's own certificate and a companion are found the same way.
 */
#include "certificates/KeyCertificateSearch.h"

#include "RefHolder.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

DWORD FindKeyCertificateInList(SPKIFormats* pFormats, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                               const BYTE* pKeyID, IPKICertificate** ppCertificate) {
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  if (pFormats == nullptr || pKeyID == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The container's own bundle, or an empty list when it keeps none.
  IPKISignedData* pBundle = nullptr;
  // An empty list stands in when there is no key or no bundle, so the steps below need no separate
  // case.
  if (pKey == nullptr || !pFormats->GetKeyContainerCertificateBundle(pKey, &pBundle, nullptr) || pBundle == nullptr) {
    pBundle = nullptr;
    if (!pFormats->CreateEmptySignedData(&pBundle) || pBundle == nullptr)
      return OV_ERROR_DATA_FORMAT;
  }
  ov::RefHolder<IPKISignedData> list(pBundle);
  if (pCertificate != nullptr) {
    if (list->AddCertificate(pCertificate) != 0)
      return OV_ERROR_DATA_FORMAT;
    // Its companions go with it: the two it links itself and the ECDSA one
    // (borrowed).
    IPKICertificate* pAgreement = nullptr;
    IPKICertificate* pRSA = nullptr;
    if (pCertificate->GetKeyAgreementCertificate(&pAgreement) != 0)
      pAgreement = nullptr;
    if (pCertificate->GetRSACertificate(&pRSA) != 0)
      pRSA = nullptr;
    // These two came with references and are released on each return; the linked one stays out
    // because it is borrowed.
    ov::RefHolder<IPKICertificate> agreement(pAgreement), rsa(pRSA);
    for (IPKICertificate* pCompanion : {pAgreement, pRSA, pFormats->GetLinkedCertificate(pCertificate)})
      if (pCompanion != nullptr && list->AddCertificate(pCompanion) != 0)
        return OV_ERROR_DATA_FORMAT;
  }
  DWORD dwIndex = 0;
  IPKICertificate* pFound = nullptr;
  if (!pFormats->FindCertificateByKeyIDDefault(list.get(), pKeyID, &dwIndex) ||
      !pFormats->GetSignedDataCertificate(list.get(), dwIndex, &pFound) || pFound == nullptr)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  if (ppCertificate != nullptr)
    *ppCertificate = pFound;
  else
    pFound->Release();
  return 0;
}
