#include "certificates/ReceivedCertificateChecks.h"

#include <string.h>

#include <vector>

#include "RefHolder.h"
#include "certificates/FSCertificates.h"
#include "certificates/FileStoreStartup.h"
#include "certificates/TrustedListChecks.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "ovsign.h"

namespace {

// A list line takes the name and five characters; one is added only while
// the cut marker still fits after it.
constexpr size_t kLineExtra = 5;
constexpr size_t kLineNeeds = 13;
const char kIndent[] = "    ";
const char kCutMarker[] = "    ...\n";

struct ReadFacts {
  std::vector<char> issuer = std::vector<char>(kSPKINameChars * 2);
  std::vector<char> subject = std::vector<char>(kSPKINameChars * 2);
  std::vector<char> commonName = std::vector<char>(kSPKINameChars * 2);
  BYTE serial[20] = {};
  BYTE authorityKeyID[32] = {};
  uint32_t dwHasAuthorityKeyID = 0;
  BYTE subjectKeyID[32] = {};
};

bool Read(SPKIFormats* pFormats, IPKICertificate* pCertificate, ReadFacts* p) {
  if (!pFormats->GetCertificateIssuerAndSerial(pCertificate, p->issuer.data(), p->serial, nullptr) ||
      !pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &p->dwHasAuthorityKeyID, p->authorityKeyID) ||
      !pFormats->GetCertificateSubjectInfo(pCertificate, p->subject.data(), p->subjectKeyID, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr))
    return false;
  pFormats->ParseDistinguishedName(p->subject.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   p->commonName.data(), nullptr, nullptr, nullptr);
  return true;
}

struct ListText {
  char* pszText;
  size_t cbRoom;
  bool bCut = false;

  void Add(const char* pszName) {
    if (pszText == nullptr)
      return;
    const size_t n = strlen(pszName);
    if (cbRoom < n + kLineNeeds) {
      bCut = true;
      return;
    }
    char* pEnd = pszText + strlen(pszText);
    memcpy(pEnd, kIndent, sizeof kIndent - 1);
    memcpy(pEnd + sizeof kIndent - 1, pszName, n);
    pEnd[sizeof kIndent - 1 + n] = '\n';
    pEnd[sizeof kIndent + n] = '\0';
    cbRoom -= n + kLineExtra;
  }
  void End() {
    if (pszText != nullptr && bCut)
      strcat(pszText, kCutMarker);
  }
};

// The trusted list's word on a certificate: 0 it vouches, -1 it has none.
DWORD ByTrustedList(IPKICertificate* pCertificate, bool* pbDecided) {
  *pbDecided = false;
  const TrustedListEnvironment& env = TheTrustedListEnvironment();
  if (env.UseTSL == nullptr || !env.UseTSL())
    return 0;
  const TrustedListServices services = TheTrustedListServices();
  const bool bAuto = env.AutoDownloadTSL != nullptr && env.AutoDownloadTSL();
  if (!bAuto && !IsCertificateInTrustedList(services, pCertificate))
    return 0;
  *pbDecided = true;
  BOOL bOwn = FALSE;
  IPKICertificate* pIssuer = nullptr;
  const DWORD r =
      CheckCertificateByTrustedList(services, pCertificate, nullptr, FALSE, &bOwn, &pIssuer, nullptr, 0);
  if (pIssuer != nullptr)
    pIssuer->Release();
  return r;
}

DWORD CheckOne(SPKIFormats* pFormats, IFSCertificates* pStore, FSCertificateEntry* pEntry,
               IFSCertificates* pIssuerStore, ListText* pList, BOOL bRequireKnown, BOOL bSkipTrustedList) {
  IPKICertificate* pRaw = nullptr;
  if (pStore->GetCertificate(pEntry, &pRaw) != 0 || pRaw == nullptr)
    return OV_ERROR_FILE_STORE;
  ov::RefHolder<IPKICertificate> certificate(pRaw);
  ReadFacts facts;
  if (!Read(pFormats, pRaw, &facts))
    return OV_ERROR_BAD_CERTIFICATE;
  pList->Add(facts.commonName[0] != '\0' ? facts.commonName.data() : facts.subject.data());
  if (!bSkipTrustedList) {
    bool bDecided = false;
    const DWORD r = ByTrustedList(pRaw, &bDecided);
    if (bDecided)
      return r;
  }
  FSCertificateEntry* pFound = nullptr;
  if (bRequireKnown && pIssuerStore->FindByKeyID(facts.subject.data(), facts.subjectKeyID, &pFound, nullptr) != 0)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  if (pIssuerStore->FindByKeyID(facts.issuer.data(), facts.dwHasAuthorityKeyID ? facts.authorityKeyID : nullptr,
                                &pFound, nullptr) != 0)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  IPKICertificate* pIssuer = nullptr;
  if (pIssuerStore->GetCertificate(pFound, &pIssuer) != 0 || pIssuer == nullptr)
    return OV_ERROR_FILE_STORE;
  ov::RefHolder<IPKICertificate> issuer(pIssuer);
  return pFormats->VerifyCertificateByIssuer(pRaw, pIssuer) ? 0 : OV_ERROR_BAD_CERTIFICATE;
}

}  // namespace

DWORD CheckStoreCertificates(IFSCertificates* pStore, IFSCertificates* pIssuerStore, char* pszList, size_t cbRoom,
                             BOOL bRequireKnown, BOOL bSkipTrustedList) {
  FileStoreHold hold;
  SPKIFormats* pFormats = ThePKIFormats();
  if (TheFileStoreState().dwRefCount.load() == 0 || pFormats == nullptr || TheStoreCertificates() == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pStore == nullptr)
    return OV_ERROR_FILE_STORE;
  if (pIssuerStore == nullptr)
    pIssuerStore = TheStoreCertificates();
  ListText list{pszList, cbRoom};
  FSCertificateEntry* pEntry = nullptr;
  DWORD r = pStore->EnumFirst(&pEntry, FALSE, 0, 0);
  for (; r == 0 && pEntry != nullptr; r = pStore->EnumNext(&pEntry, FALSE, 0, 0))
    if (const DWORD dwCheck =
            CheckOne(pFormats, pStore, pEntry, pIssuerStore, &list, bRequireKnown, bSkipTrustedList))
      return dwCheck;
  if (r != 0 && r != 6)
    return OV_ERROR_FILE_STORE;
  list.End();
  return 0;
}

DWORD SaveNewCertificatesToFileStore(IFSCertificates* pStore) {
  FileStoreHold hold;
  SPKIFormats* pFormats = ThePKIFormats();
  FSCertificates* pFileStore = TheStoreCertificates();
  if (TheFileStoreState().dwRefCount.load() == 0 || pFormats == nullptr || pFileStore == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pStore == nullptr)
    return OV_ERROR_FILE_STORE;
  FSCertificateEntry* pEntry = nullptr;
  DWORD r = pStore->EnumFirst(&pEntry, FALSE, 0, 0);
  for (; r == 0 && pEntry != nullptr; r = pStore->EnumNext(&pEntry, FALSE, 0, 0)) {
    IPKICertificate* pRaw = nullptr;
    if (pStore->GetCertificate(pEntry, &pRaw) != 0 || pRaw == nullptr)
      return OV_ERROR_BAD_CERTIFICATE;
    ov::RefHolder<IPKICertificate> certificate(pRaw);
    std::vector<char> issuer(kSPKINameChars * 2);
    BYTE serial[20] = {};
    if (!pFormats->GetCertificateIssuerAndSerial(pRaw, issuer.data(), serial, nullptr))
      return OV_ERROR_BAD_CERTIFICATE;
    FSCertificateEntry* pHeld = nullptr;
    if (pFileStore->FindByIssuerAndSerial(issuer.data(), serial, &pHeld) == 0)
      continue;
    Blob encoded = {0, nullptr};
    if (pRaw->Encode(&encoded) != 0 || encoded.data == nullptr) {
      pFormats->FreeBlob(&encoded);
      return OV_ERROR_BAD_CERTIFICATE;
    }
    const DWORD dwSaved = pFileStore->SaveCertificate(&encoded, nullptr);
    pFormats->FreeBlob(&encoded);
    if (dwSaved != 0)
      return OV_ERROR_FILE_STORE;
  }
  return r != 0 && r != 6 ? OV_ERROR_FILE_STORE : 0;
}
