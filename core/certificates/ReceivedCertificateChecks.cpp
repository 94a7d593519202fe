/*
 * Checks certificates and revocation lists held in a store object and moves accepted certificates
 * into the file store. The certificate check looks up each certificate's issuer by name and key
 * identifier and verifies the signature, stopping at the first failure. The directory import ties
 * the steps together: it opens the directory as a store, checks it, requires every chain to reach
 * the file store, asks the operator when dialogs are on, and saves what is new. The functions that
 * walk a store hold a FileStoreHold while they do so.
 */
#include "certificates/ReceivedCertificateChecks.h"

#include <string.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "certificates/CertificateFinders.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/stores/StoreFiles.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// A list line takes the name and five characters; one is added only while
// the cut marker still fits after it.
constexpr size_t kLineExtra = 5;
// The 5 characters of a line plus the 8 of the cut marker. A name of n characters is added only if
// n + 13 fits, so at least 8 characters remain after each added line.
constexpr size_t kLineNeeds = 13;
const char kIndent[] = "    ";
const char kCutMarker[] = "    ...\n";

// What one certificate says of itself and its issuer. The buffers start zeroed, so a name that is
// never filled in reads as an empty string.
struct ReadFacts {
  std::vector<char> issuer = std::vector<char>(kSPKINameChars * 2);
  std::vector<char> subject = std::vector<char>(kSPKINameChars * 2);
  std::vector<char> commonName = std::vector<char>(kSPKINameChars * 2);
  BYTE serial[20] = {};
  BYTE authorityKeyID[32] = {};
  uint32_t dwHasAuthorityKeyID = 0;
  BYTE subjectKeyID[32] = {};
};

// Fails when any of the three readings fails. The result of splitting the subject is not tested: a
// subject without a common name leaves that field empty, and CheckOne then lists the whole
// subject.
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

// Appends names to a text the caller has already started and terminated. cbRoom counts only the
// characters of lines and marker, not the starting text or the terminator, so the buffer must be
// larger than it. With 512 of room, a 20-character name takes 25 and leaves 487. A null text turns
// both methods into no-ops.
struct ListText {
  char* pszText;
  size_t cbRoom;
  bool bCut = false;

  void Add(const char* pszName) {
    if (pszText == nullptr)
      return;
    const size_t n = strlen(pszName);
    // A name that does not fit is skipped, but a shorter one after it may still go in; the marker
    // is added once, at the end.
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
  // Returning 0 with *pbDecided still false means that the list has no say, so a caller must test
  // the flag before the code.
  if (env.UseTSL == nullptr || !env.UseTSL())
    return 0;
  const TrustedListServices services = TheTrustedListServices();
  const bool bAuto = env.AutoDownloadTSL != nullptr && env.AutoDownloadTSL();
  // With automatic download on, the check runs even for a certificate that the list at hand does
  // not contain; otherwise such a certificate is left undecided.
  if (!bAuto && !IsCertificateInTrustedList(services, pCertificate))
    return 0;
  *pbDecided = true;
  BOOL bOwn = FALSE;
  IPKICertificate* pIssuer = nullptr;
  const DWORD r =
      CheckCertificateByTrustedList(services, pCertificate, nullptr, FALSE, &bOwn, &pIssuer, nullptr, 0);
  // Only the verdict is wanted, so the issuer's reference is dropped.
  if (pIssuer != nullptr)
    pIssuer->Release();
  return r;
}

// The formats object and the file store, or why there are none: 1 while
// the certificate services are down, 49 without a store to work on.
DWORD FileStoreServices(const void* pStore, SPKIFormats** ppFormats, FSCertificates** ppFileStore) {
  *ppFormats = ThePKIFormats();
  *ppFileStore = TheStoreCertificates();
  // Tested before the store argument, so a service that is not started is reported even when the
  // argument is null.
  if (TheFileStoreState().dwRefCount.load() == 0 || *ppFormats == nullptr || *ppFileStore == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  return pStore == nullptr ? OV_ERROR_FILE_STORE : 0;
}

// Judges one certificate. Its name is listed before any verdict; then the trusted list may settle
// the matter, for or against, and only without its decision is the issuer looked up and the
// signature verified.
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
  // The certificate itself must also be in the issuer store, matched by its subject name and its
  // own key identifier.
  if (bRequireKnown && pIssuerStore->FindByKeyID(facts.subject.data(), facts.subjectKeyID, &pFound, nullptr) != 0)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  // Without an authority key identifier in the certificate, null is passed in its place and the
  // issuer is sought by name.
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

// Runs CheckOne over the store and returns its first failure, in which case the list text stays
// partial and gets no cut marker. A null issuer store means the file store. A null pszList means
// that no names are gathered.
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
  // Code 6 is taken as the normal end of the walk, like 0 without an entry, so a store with no
  // certificates passes.
  if (r != 0 && r != 6)
    return OV_ERROR_FILE_STORE;
  list.End();
  return 0;
}

// Copies into the file store each certificate whose issuer and serial number are not found there.
// A failure ends the copying at once, and what was saved before it stays saved.
DWORD SaveNewCertificatesToFileStore(IFSCertificates* pStore) {
  FileStoreHold hold;
  SPKIFormats* pFormats = nullptr;
  FSCertificates* pFileStore = nullptr;
  if (const DWORD r = FileStoreServices(pStore, &pFormats, &pFileStore))
    return r;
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
    // Freed before the result is tested, so the encoding does not leak when saving fails.
    pFormats->FreeBlob(&encoded);
    if (dwSaved != 0)
      return OV_ERROR_FILE_STORE;
  }
  return r != 0 && r != 6 ? OV_ERROR_FILE_STORE : 0;
}

// The store serves as its own issuer store, so a self-signed certificate passes on its own
// signature. Success therefore says nothing about a link to the file store; CheckChainsToFileStore
// tests that.
DWORD CheckStoreCertificatesSelf(IFSCertificates* pStore) {
  return CheckStoreCertificates(pStore, pStore, nullptr, 0, FALSE, TRUE);
}

// The trusted list is left out and no names are gathered, so the verdict rests on the issuer store
// alone.
DWORD CheckStoreCertificatesAgainst(IFSCertificates* pStore, IFSCertificates* pIssuerStore, BOOL bRequireKnown) {
  return CheckStoreCertificates(pStore, pIssuerStore, nullptr, 0, bRequireKnown, TRUE);
}

// Verifies the signature of every revocation list in the store with its issuer's certificate,
// taken from the file store or, if it has none, from the search by subject name. The first list
// that fails ends the check.
DWORD CheckStoreCRLs(IFSCRLs* pStore) {
  FileStoreHold hold;
  SPKIFormats* pFormats = nullptr;
  FSCertificates* pFileStore = nullptr;
  if (const DWORD r = FileStoreServices(pStore, &pFormats, &pFileStore))
    return r;
  const TrustedListServices services = TheTrustedListServices();
  FSCRLEntry* pEntry = nullptr;
  DWORD r = pStore->EnumFirst(&pEntry);
  for (; r == 0 && pEntry != nullptr; r = pStore->EnumNext(&pEntry)) {
    IPKICRL* pRaw = nullptr;
    if (pStore->GetCRL(pEntry, &pRaw) != 0 || pRaw == nullptr)
      return OV_ERROR_FILE_STORE;
    ov::RefHolder<IPKICRL> crl(pRaw);
    std::vector<char> issuer(kSPKINameChars * 2);
    BYTE keyID[32] = {};
    ULONGLONG qwFlags = 0;
    DWORD dwKind = 0;
    if (!pFormats->GetCRLInfo(pRaw, issuer.data(), nullptr, nullptr, keyID, nullptr, &qwFlags) ||
        pRaw->GetSignatureKind(&dwKind) != 0 || (dwKind != 1 && dwKind != 2 && dwKind != 4))
      return OV_ERROR_BAD_CRL;
    // Bit 0x2 of the flags tells whether keyID was filled in. Flags of 0x3 pass the identifier to
    // the search, while 0x1 passes null, so that the zeroed buffer is not taken for an identifier.
    const BYTE* pKeyID = (qwFlags & 0x2) != 0 ? keyID : nullptr;
    ov::RefHolder<IPKICertificate> issuerCertificate;
    FSCertificateEntry* pFound = nullptr;
    if (pFileStore->FindByKeyIDEx(issuer.data(), pKeyID, dwKind, 0, &pFound, nullptr) == 0 && pFound != nullptr) {
      // An entry that is found but cannot be read is a store error and does not fall back to the
      // search by name.
      if (pFileStore->GetCertificate(pFound, issuerCertificate.out()) != 0 || !issuerCertificate)
        return OV_ERROR_FILE_STORE;
    } else if (FindCertificateBySubjectName(services, issuer.data(), dwKind, 0, issuerCertificate.out(), nullptr,
                                            0) != 0 ||
               !issuerCertificate) {
      return OV_ERROR_CERTIFICATE_NOT_FOUND;
    }
    if (!pFormats->VerifyCRLSignature(pRaw, issuerCertificate.get()))
      return OV_ERROR_BAD_CRL;
  }
  return r != 0 && r != 6 ? OV_ERROR_FILE_STORE : 0;
}

namespace {

// Whether every certificate of the store chains to the file store: each
// verifies with an issuer the file store holds, or with one of the store
// that does. The certificates of one answer cannot vouch for themselves
// alone: a root of their own would be taken in with them.
DWORD CheckChainsToFileStore(SPKIFormats* pFormats, IFSCertificates* pStore) {
  // Declared before drop below, so it is destroyed after it: the temporary store is deleted while
  // the hold still lasts.
  FileStoreHold hold;
  FSCertificates* pFileStore = TheStoreCertificates();
  // Collects the certificates proven so far, which can then serve as issuers for the others.
  IFSCertificates* pAccepted = nullptr;
  if (pFileStore->CreateNew(&pAccepted) != 0 || pAccepted == nullptr)
    return OV_ERROR_FILE_STORE;
  // Deletes the temporary store on every way out, including the early error returns.
  struct Drop {
    FSCertificates* p;
    IFSCertificates* a;
    ~Drop() { p->DeleteNew(a); }
  } drop{pFileStore, pAccepted};
  if (pAccepted->Open(nullptr, FALSE, FALSE) != 0)
    return OV_ERROR_FILE_STORE;
  DWORD dwLeft = 1;
  DWORD dwResult = OV_ERROR_CERTIFICATE_NOT_FOUND;
  // Repeats the walk until nothing is left or a round accepts nothing new, because the order of
  // the store is arbitrary. Take a leaf listed before its intermediate, with the root in the file
  // store: round one leaves the leaf and accepts the intermediate, round two accepts the leaf and
  // dwLeft ends at 0. A root found only in this store is never accepted, so the rounds stop with
  // dwLeft above 0.
  for (bool bProgress = true; bProgress && dwLeft != 0;) {
    bProgress = false;
    dwLeft = 0;
    FSCertificateEntry* pEntry = nullptr;
    DWORD r = pStore->EnumFirst(&pEntry, FALSE, 0, 0);
    for (; r == 0 && pEntry != nullptr; r = pStore->EnumNext(&pEntry, FALSE, 0, 0)) {
      ov::RefHolder<IPKICertificate> certificate;
      ReadFacts facts;
      if (pStore->GetCertificate(pEntry, certificate.out()) != 0 || !certificate)
        return OV_ERROR_FILE_STORE;
      if (!Read(pFormats, certificate.get(), &facts))
        return OV_ERROR_BAD_CERTIFICATE;
      FSCertificateEntry* pHeld = nullptr;
      // Accepted in an earlier round, so it is neither checked again nor counted as left.
      if (pAccepted->FindByIssuerAndSerial(facts.issuer.data(), facts.serial, &pHeld) == 0)
        continue;
      const BYTE* pKeyID = facts.dwHasAuthorityKeyID ? facts.authorityKeyID : nullptr;
      DWORD dwCheck = OV_ERROR_CERTIFICATE_NOT_FOUND;
      // The file store is asked first. If its issuer is missing or does not verify, the accepted
      // certificates get their turn, since they may hold another one of the same name.
      for (IFSCertificates* pIssuers : {static_cast<IFSCertificates*>(pFileStore), pAccepted}) {
        FSCertificateEntry* pFound = nullptr;
        ov::RefHolder<IPKICertificate> issuer;
        if (pIssuers->FindByKeyID(facts.issuer.data(), pKeyID, &pFound, nullptr) != 0 ||
            pIssuers->GetCertificate(pFound, issuer.out()) != 0 || !issuer)
          continue;
        dwCheck = pFormats->VerifyCertificateByIssuer(certificate.get(), issuer.get()) ? 0 : OV_ERROR_BAD_CERTIFICATE;
        if (dwCheck == 0)
          break;
      }
      if (dwCheck != 0) {
        // Keeps the reason of the latest failure, which is returned only if certificates remain at
        // the end.
        dwResult = dwCheck;
        ++dwLeft;
        continue;
      }
      Blob encoded = {0, nullptr};
      // Saved at once, so later certificates of the same round can already use it as an issuer.
      const bool bSaved = certificate->Encode(&encoded) == 0 && pAccepted->SaveCertificate(&encoded, nullptr) == 0;
      pFormats->FreeBlob(&encoded);
      if (!bSaved)
        return OV_ERROR_FILE_STORE;
      bProgress = true;
    }
    if (r != 0 && r != 6)
      return OV_ERROR_FILE_STORE;
  }
  return dwLeft == 0 ? 0 : dwResult;
}

}  // namespace

// Checks the certificates in a directory and imports them into the file store, returning the first
// failure or the cancel code. Once the services are known to be running, the directory's files are
// deleted whatever the outcome, a refusal by the operator included, so the directory must hold
// nothing worth keeping.
DWORD ImportCertificatesFromDirectory(LPCSTR pszDirectory, BOOL bSilent, HWND hParent, char* pszErrorText) {
  ClearErrorOutputs(nullptr, pszErrorText);
  SPKIFormats* pFormats = nullptr;
  FSCertificates* pFileStore = nullptr;
  // Only the not-started code ends the call here; for a null directory the outcome depends on the
  // opening below.
  if (FileStoreServices(pszDirectory, &pFormats, &pFileStore) == OV_ERROR_NOT_INITIALIZED)
    return OV_ERROR_NOT_INITIALIZED;
  const BOOL bShow = !bSilent;
  const char* pszCheckText = OV_TEXT("Виникла помилка при перевірці завантажених сертифікатів");
  IFSCertificates* pFirst = nullptr;
  IFSCertificates* pSecond = nullptr;
  DWORD r = 0;
  // Both stores open the same directory: pFirst is the one walked and saved from, pSecond the one
  // searched for issuers.
  if (pFileStore->CreateNew(&pFirst) != 0 || pFirst == nullptr || pFileStore->CreateNew(&pSecond) != 0 ||
      pSecond == nullptr || pFirst->Open(pszDirectory, FALSE, FALSE) != 0 ||
      pSecond->Open(pszDirectory, FALSE, FALSE) != 0) {
    r = OV_ERROR_FILE_STORE;
    ReportErrorEx(r, nullptr, pszCheckText, pszErrorText, bShow, hParent, 0);
  }
  if (r == 0) {
    constexpr size_t kRoom = 512;
    // The 512 limits only the lines of names; the other 256 bytes take the heading and the
    // terminator.
    std::vector<char> list(kRoom + 256, '\0');
    CopyCMPText(list.data(), list.size(), OV_TEXT("Завантажені з CMP-сервера ЦСК сертифікати:\n"));
    // With dialogs off or a silent run there is no window and no question, and certificates that
    // pass are imported directly.
    const BOOL bWindow = GetCertificateDialogs() && !bSilent;
    if (bWindow)
      ShowProgressWindow(12, OV_TEXT("Перевірка завантажених сертифікатів"), FALSE, 0, hParent);
    // The first check needs every issuer to be present in the directory itself, and the second
    // needs the chains to end in the file store. Neither replaces the other: a foreign root with
    // its own certificates passes the first and fails the second.
    r = CheckStoreCertificates(pFirst, pSecond, list.data(), kRoom, FALSE, TRUE);
    if (r == 0)
      r = CheckChainsToFileStore(pFormats, pFirst);
    // Closed before the error report or the question appears.
    if (bWindow)
      CloseProgressWindow(nullptr);
    if (r != 0) {
      ReportErrorEx(r, nullptr, pszCheckText, pszErrorText, bShow, hParent, 0);
    } else if (bWindow) {
      std::string question = list.data();
      question += OV_TEXT("Імпортувати їх у файлове сховище сертифікатів?");
      // Any answer but yes cancels, without an error report, and the clean-up below still runs.
      if (ShowMessageBox(hParent, question.c_str(), OV_TEXT("Завантажені сертифікати"), 0x20024) != IDYES)
        r = OV_ERROR_CANCELED;
    }
  }
  if (r == 0) {
    const BOOL bWindow = GetCertificateDialogs() && !bSilent;
    if (bWindow)
      ShowProgressWindow(8, OV_TEXT("Імпорт завантажених сертифікатів у файлове сховище"), FALSE, 0, hParent);
    r = SaveNewCertificatesToFileStore(pFirst);
    if (bWindow)
      CloseProgressWindow(nullptr);
    if (r != 0)
      ReportErrorEx(r, nullptr, OV_TEXT("Виникла помилка при імпорті завантажених сертифікатів у файлове сховище"),
                    pszErrorText, bShow, hParent, 0);
  }
  // Either pointer may still be null if creating the stores failed. Both stores are given up
  // before the files they were opened on are deleted.
  if (pFirst != nullptr)
    pFileStore->DeleteNew(pFirst);
  if (pSecond != nullptr)
    pFileStore->DeleteNew(pSecond);
  if (pszDirectory != nullptr)
    storefiles::DeleteDirectoryFiles(pszDirectory);
  return r;
}
