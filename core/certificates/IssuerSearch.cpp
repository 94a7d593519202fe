/*
 * Finds the certificate that issued another one, and imports from a bundle those certificates
 * whose chain reaches an issuer the target store already holds. Issuers are matched on the name
 * text together with the authority key identifier, both read through the SPKIFormats object.
 * Bundles are worked on in temporary stores, which the process-wide store creates and must also
 * destroy. The full certificate check is called through a pointer in a process-wide environment,
 * which has to be filled before a checked search is asked for.
 */
#include "certificates/IssuerSearch.h"

#include <string.h>

#include <string>

#include "RefHolder.h"
#include "certificates/ChainBuilding.h"
#include "certificates/NetFacade.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ErrorCodes.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;

bool UseTSL() {
  TrustedListEnvironment& env = TheTrustedListEnvironment();
  return env.UseTSL != nullptr && env.UseTSL();
}

// The bundle import: A holds the bundle, B is the target.
struct Import {
  const TrustedListServices& services;
  IFSCertificates* pA;
  IFSCertificates* pB;
  int depth;
};

// Climbs from one bundle entry to an issuer held by B, calling itself for issuers found only in A,
// and flags the entry in A once its signature verifies. The flag is the real result: 0 also comes
// back for an entry B already holds, which stays unflagged and is not copied later. For a leaf
// under an intermediate under a held root, the leaf's call recurses for the intermediate, which is
// flagged first, then the leaf.
DWORD CheckImportEntry(Import& import, FSCertificateEntry* pEntry) {
  IFSCertificates* pA = import.pA;
  IFSCertificates* pB = import.pB;
  SPKIFormats* pFormats = import.services.pFormats;
  if (pA->GetStatusCheckedFlag(pEntry))
    return 0;
  // Bundle certificates that issue each other never reach a held issuer.
  if (import.depth > kMaxIssuerChainDepth)
    return OV_ERROR_BAD_CERTIFICATE;
  CertificateRef certificate;
  if (pA->GetCertificate(pEntry, certificate.out()) != 0 || !certificate)
    return OV_ERROR_FILE_STORE;
  std::string issuer, subject;
  BYTE serial[20] = {}, aki[32] = {}, ski[32] = {};
  if (!ReadIssuerText(pFormats, certificate.get(), &issuer, serial, aki) ||
      !ReadSubjectText(pFormats, certificate.get(), &subject, ski))
    return OV_ERROR_DATA_FORMAT;
  FSCertificateEntry* pHeld = nullptr;
  if (pB->FindByIssuerAndSerial(issuer.c_str(), serial, &pHeld) == 0 && pHeld != nullptr)
    return 0;
  // B was asked just above, so a self-issued certificate that gets here is one B does not hold. It
  // cannot vouch for itself.
  if (subject == issuer && memcmp(ski, aki, 32) == 0)
    return OV_ERROR_BAD_CERTIFICATE;
  CertificateRef issuerCertificate;
  FSCertificateEntry* pIssuer = nullptr;
  if (pB->FindByKeyID(issuer.c_str(), aki, &pIssuer, nullptr) == 0 && pIssuer != nullptr) {
    if (pB->GetCertificate(pIssuer, issuerCertificate.out()) != 0 || !issuerCertificate)
      return OV_ERROR_FILE_STORE;
  } else if (pA->FindByKeyID(issuer.c_str(), aki, &pIssuer, nullptr) == 0 && pIssuer != nullptr &&
             pIssuer != pEntry) {
    // Raised only around the nested call and lowered before its result is looked at, so an early
    // return leaves the counter right for the next entry.
    ++import.depth;
    const DWORD r = CheckImportEntry(import, pIssuer);
    --import.depth;
    if (r != 0)
      return r;
    // Only an issuer that itself chained may vouch for another.
    if (!pA->GetStatusCheckedFlag(pIssuer))
      return OV_ERROR_BAD_CERTIFICATE;
    if (pA->GetCertificate(pIssuer, issuerCertificate.out()) != 0 || !issuerCertificate)
      return OV_ERROR_FILE_STORE;
  } else {
    return OV_ERROR_BAD_CERTIFICATE;
  }
  // Name and key identifier only pick the candidate issuer; the signature proves it, so the flag
  // is set only after this test.
  if (!pFormats->VerifyCertificateByIssuer(certificate.get(), issuerCertificate.get()))
    return OV_ERROR_BAD_CERTIFICATE;
  pA->SetStatusChecked(pEntry, TRUE);
  return 0;
}

}  // namespace

DWORD HandOutChecked(IPKICertificate* pCertificate, IPKICertificate** ppCertificate, BOOL bCheck,
                     const SYSTEMTIME* pTime, DWORD dwOption) {
  CertificateRef certificate(pCertificate);
  if (bCheck) {
    IssuerSearchEnvironment& env = TheIssuerSearchEnvironment();
    if (env.CheckCertificate == nullptr)
      return OV_ERROR_NOT_SUPPORTED;
    if (const DWORD r = env.CheckCertificate(certificate.get(), pTime, dwOption))
      return r;
  }
  // Written only on success, so a caller that reads *ppCertificate after a failure must have
  // cleared it beforehand.
  if (ppCertificate != nullptr)
    *ppCertificate = certificate.Detach();
  return 0;
}

IssuerSearchEnvironment& TheIssuerSearchEnvironment() {
  // Built on first use, so another file's static initialiser can fill it whatever order the files
  // are initialised in.
  static IssuerSearchEnvironment s_Environment = {nullptr};
  return s_Environment;
}

namespace {

// The issuer name and authority key identifier of a certificate: 0, 50
// unreadable, 7 self-issued.
DWORD IssuerNameOf(SPKIFormats* pFormats, IPKICertificate* pCertificate, std::string* pIssuer, BYTE* pAKI) {
  std::string subject;
  BYTE serial[20] = {}, ski[32] = {};
  if (!ReadIssuerText(pFormats, pCertificate, pIssuer, serial, pAKI) ||
      !ReadSubjectText(pFormats, pCertificate, &subject, ski))
    return OV_ERROR_BAD_CERTIFICATE;
  // Either match alone ends the search here, whereas CheckImportEntry refuses a certificate only
  // when both hold. The separate code lets callers tell the end of a chain from a missing issuer.
  if (*pIssuer == subject || memcmp(pAKI, ski, 32) == 0)
    return OV_ERROR_END_OF_ENUM;
  return 0;
}

IPKICertificate* IssuerInList(SPKIFormats* pFormats, const std::string& issuer, const BYTE* pAuthorityKeyID,
                              IPKISignedData* pList) {
  DWORD count = 0;
  // A list that cannot report its count is searched as an empty one, which callers see as not
  // found.
  if (pList->GetCertificateCount(&count) != 0)
    count = 0;
  for (DWORD i = 0; i < count; ++i) {
    CertificateRef entry;
    std::string entrySubject;
    BYTE entrySKI[32] = {};
    if (pList->GetCertificate(i, entry.out()) != 0 || !entry ||
        !ReadSubjectText(pFormats, entry.get(), &entrySubject, entrySKI))
      continue;
    if (entrySubject == issuer && memcmp(entrySKI, pAuthorityKeyID, 32) == 0)
      return entry.Detach();
  }
  return nullptr;
}

}  // namespace

DWORD FindIssuerInList(SPKIFormats* pFormats, IPKICertificate* pCertificate, IPKISignedData* pList,
                       IPKICertificate** ppIssuer) {
  if (pFormats == nullptr || pCertificate == nullptr || pList == nullptr || ppIssuer == nullptr)
    return OV_ERROR_BAD_CERTIFICATE;
  std::string issuer;
  BYTE aki[32] = {};
  if (const DWORD r = IssuerNameOf(pFormats, pCertificate, &issuer, aki))
    return r;
  *ppIssuer = IssuerInList(pFormats, issuer, aki, pList);
  return *ppIssuer != nullptr ? 0 : OV_ERROR_CERTIFICATE_NOT_FOUND;
}

// A failure in the list or in the trusted lists only moves the search on to the next source, while
// a failure in the store is final.
DWORD FindIssuerCertificate(const TrustedListServices& services, IPKICertificate* pCertificate,
                            IPKISignedData* pList, IPKICertificate** ppIssuer, IFSCertificates* pStore) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr)
    return OV_ERROR_BAD_CERTIFICATE;
  SPKIFormats* pFormats = services.pFormats;
  std::string issuer;
  BYTE aki[32] = {};
  if (const DWORD r = IssuerNameOf(pFormats, pCertificate, &issuer, aki))
    return r;

  CertificateRef found;
  if (pList != nullptr)
    found = CertificateRef(IssuerInList(pFormats, issuer, aki, pList));
  if (!found && UseTSL()) {
    BOOL bOwn = FALSE;
    // Drops whatever the failed call may have left in found; otherwise the store search below
    // would be skipped. bOwn is filled but not read here.
    if (FindIssuerInTrustedList(services, issuer.c_str(), aki, found.out(), &bOwn) != 0)
      found.Reset();
  }
  if (!found) {
    IFSCertificates* pSearch = pStore != nullptr ? pStore : services.pCertificates;
    FSCertificateEntry* pEntry = nullptr;
    if (pSearch == nullptr || pSearch->FindByKeyID(issuer.c_str(), aki, &pEntry, nullptr) != 0 || pEntry == nullptr)
      return OV_ERROR_CERTIFICATE_NOT_FOUND;
    if (pSearch->GetCertificate(pEntry, found.out()) != 0 || !found)
      return OV_ERROR_FILE_STORE;
  }
  if (ppIssuer != nullptr)
    *ppIssuer = found.Detach();
  return 0;
}

// With a null bundle the new store stays empty. With a null ppStore it is destroyed again at once,
// which leaves just the answer whether the bundle can be loaded.
DWORD CreateTemporaryStore(const TrustedListServices& services, const Blob* pBundle, IFSCertificates** ppStore) {
  if (services.pCertificates == nullptr)
    return OV_ERROR_FILE_STORE;
  IFSCertificates* pStore = nullptr;
  if (services.pCertificates->CreateNew(&pStore) != 0 || pStore == nullptr)
    return OV_ERROR_FILE_STORE;
  // A CA-issuers answer may also be one certificate rather than a bundle.
  if (pStore->Open(nullptr, FALSE, FALSE) != 0 ||
      (pBundle != nullptr && pStore->SaveCertificates(pBundle) != 0 && pStore->SaveCertificate(pBundle, nullptr) != 0)) {
    services.pCertificates->DeleteNew(pStore);
    return OV_ERROR_FILE_STORE;
  }
  if (ppStore != nullptr)
    *ppStore = pStore;
  else
    services.pCertificates->DeleteNew(pStore);
  return 0;
}

// Works in passes: the entries of A are checked, then the flagged ones are copied to B, then, if
// there is a second bundle, B is merged into the process-wide store. Nothing is copied until the
// first pass is over, so an error there leaves B as it was, and the issuers used for checking are
// those B held at the start.
DWORD SaveCertificatesChecked(const TrustedListServices& services, const Blob* pBundle, const Blob* pSecond) {
  if (!services.bInitialized || services.pFormats == nullptr || services.pCertificates == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pBundle == nullptr || pBundle->data == nullptr || pBundle->length == 0)
    return OV_ERROR_BAD_PARAMETER;
  IFSCertificates* pA = nullptr;
  if (const DWORD r = CreateTemporaryStore(services, pBundle, &pA))
    return r;
  IFSCertificates* pB = services.pCertificates;
  if (pSecond != nullptr) {
    if (const DWORD r = CreateTemporaryStore(services, pSecond, &pB)) {
      services.pCertificates->DeleteNew(pA);
      return r;
    }
  }
  // Each return from here on goes through this. The comparison matters because B may be the
  // process-wide store itself, which must not be destroyed with the temporary ones.
  auto finish = [&](DWORD r) {
    if (pB != services.pCertificates)
      services.pCertificates->DeleteNew(pB);
    services.pCertificates->DeleteNew(pA);
    return r;
  };
  pA->SetStatusCheckInterval(86400);
  Import import{services, pA, pB, 0};
  FSCertificateEntry* pEntry = nullptr;
  DWORD r = pA->EnumFirst(&pEntry, FALSE, 0, 0);
  for (; r == 0 && pEntry != nullptr; r = pA->EnumNext(&pEntry, FALSE, 0, 0)) {
    const DWORD dwCheck = CheckImportEntry(import, pEntry);
    // Code 50 only means that this entry does not chain, so it stays unflagged and the rest go on:
    // if the second of three entries fails, the first and third can still be imported.
    if (dwCheck != 0 && dwCheck != OV_ERROR_BAD_CERTIFICATE)
      return finish(dwCheck);
  }
  if (r != 0 && r != 6)
    return finish(OV_ERROR_FILE_STORE);
  for (r = pA->EnumFirst(&pEntry, FALSE, 0, 0); r == 0 && pEntry != nullptr; r = pA->EnumNext(&pEntry, FALSE, 0, 0)) {
    if (!pA->GetStatusCheckedFlag(pEntry))
      continue;
    CertificateRef certificate;
    Blob encoded = {0, nullptr};
    if (pA->GetCertificate(pEntry, certificate.out()) != 0 || !certificate || certificate->Encode(&encoded) != 0)
      return finish(OV_ERROR_BAD_CERTIFICATE);
    const DWORD dwSave = pB->SaveCertificate(&encoded, nullptr);
    services.pFormats->FreeBlob(&encoded);
    if (dwSave != 0)
      return finish(OV_ERROR_FILE_STORE);
  }
  if (pB != services.pCertificates) {
    // What the second store gained goes on into the library's store.
    for (r = pB->EnumFirst(&pEntry, FALSE, 0, 0); r == 0 && pEntry != nullptr;
         r = pB->EnumNext(&pEntry, FALSE, 0, 0)) {
      CertificateRef certificate;
      std::string issuer;
      BYTE serial[20] = {};
      if (pB->GetCertificate(pEntry, certificate.out()) != 0 || !certificate ||
          !ReadIssuerText(services.pFormats, certificate.get(), &issuer, serial, nullptr))
        return finish(OV_ERROR_BAD_CERTIFICATE);
      FSCertificateEntry* pHeld = nullptr;
      if (services.pCertificates->FindByIssuerAndSerial(issuer.c_str(), serial, &pHeld) == 0 && pHeld != nullptr)
        continue;
      Blob encoded = {0, nullptr};
      if (certificate->Encode(&encoded) != 0)
        return finish(OV_ERROR_BAD_CERTIFICATE);
      const DWORD dwSave = services.pCertificates->SaveCertificate(&encoded, nullptr);
      services.pFormats->FreeBlob(&encoded);
      if (dwSave != 0)
        return finish(OV_ERROR_FILE_STORE);
    }
  }
  return finish(0);
}

// Reads the access addresses, downloads from the CA-issuers one and copies the answer into a blob
// made by the formats object. The copy is needed because the answer goes back to the network layer
// through NetFreeMemory, while the caller releases its blob with FreeBlob.
DWORD DownloadCACertificates(const TrustedListServices& services, IPKICertificate* pCertificate, Blob* pEncoded) {
  if (services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr)
    return OV_ERROR_DATA_FORMAT;
  std::string ocsp(kSPKITextBytes, '\0'), caIssuers(kSPKITextBytes, '\0'), tsp(kSPKITextBytes, '\0');
  if (!services.pFormats->GetCertificateAccessInfo(pCertificate, &ocsp[0], &caIssuers[0], &tsp[0]))
    return OV_ERROR_DATA_FORMAT;
  if (caIssuers[0] == '\0')
    return OV_ERROR_BAD_CERTIFICATE;
  NetBlob answer = {0, nullptr};
  if (const DWORD r = NetHTTPGet(caIssuers.c_str(), &answer, 0))
    return r;
  DWORD r = 0;
  if (answer.cbData == 0 || answer.pbData == nullptr) {
    r = OV_ERROR_DATA_FORMAT;
  } else if (pEncoded != nullptr) {
    if (!services.pFormats->AllocBlob(pEncoded, answer.cbData) || pEncoded->data == nullptr)
      r = OV_ERROR_MEMORY;
    else
      memcpy(pEncoded->data, answer.pbData, static_cast<size_t>(answer.cbData));
  }
  // Must run on every outcome after a successful download, which is why the errors above are kept
  // in r and not returned at once.
  NetFreeMemory(&answer);
  return r;
}

DWORD FindAndCheckCertificate(const TrustedListServices& services, IFSCertificates* pStore, LPCSTR pszIssuer,
                              const BYTE* pAuthorityKeyID, DWORD dwKind, DWORD dwSubKind, DWORD dwKeyKind,
                              ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate, BOOL bCheck,
                              const SYSTEMTIME* pTime, DWORD dwOption) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  IFSCertificates* pSearch = pStore != nullptr ? pStore : services.pCertificates;
  if (pSearch == nullptr || !pSearch->IsOpened())
    return OV_ERROR_FILE_STORE;
  FSCertificateEntry* pEntry = nullptr;
  if (pSearch->FindByIssuerAndAuthorityKeyID(pszIssuer, pAuthorityKeyID, dwKind, dwSubKind, dwKeyKind, qwKeyUsage,
                                             &pEntry, pTime) != 0 ||
      pEntry == nullptr)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  CertificateRef certificate;
  if (pSearch->GetCertificate(pEntry, certificate.out()) != 0 || !certificate)
    return OV_ERROR_FILE_STORE;
  // Detach gives the reference away, and HandOutChecked releases it on failure, so nothing is left
  // to release here.
  return HandOutChecked(certificate.Detach(), ppCertificate, bCheck, pTime, dwOption);
}
