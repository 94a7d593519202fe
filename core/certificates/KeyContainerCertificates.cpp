/*
 * Finds the certificate that belongs to a private key, and imports certificates received with a
 * key container or from a CMP server into the file store. The search takes the key's identifiers,
 * looks up certificates by key position, joins them into a main one with companions and checks the
 * result against the key. The import loads a bundle into temporary stores, checks it there, asks
 * the user where dialogs are in use, and only then writes to the file store. Settings and key
 * saving reach the search through hooks in a shared environment.
 */
#include "certificates/KeyContainerCertificates.h"

#include <string.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "certificates/CRLChecks.h"
#include "certificates/CertificateFinders.h"
#include "certificates/CertificateValidity.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/InStoreCheck.h"
#include "certificates/IssuerSearch.h"
#include "certificates/OCSPChecks.h"
#include "certificates/ReceivedCertificateChecks.h"
#include "certificates/TrustedListChecks.h"
#include "formats/names/CertificateInfoText.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/GUIDialogsLists.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// The list of certificates shown before the question.
constexpr size_t kListRoom = 512;
constexpr UINT kYesNoWarning = 0x20034;
constexpr DWORD kProgressChecking = 12;
constexpr DWORD kProgressImporting = 8;

// The texts of one source: a key container's certificates or those
// downloaded from the CMP server.
struct ImportTexts {
  const char* pszChecking;
  const char* pszHeader;
  const char* pszCheckFailed;
  const char* pszCaption;
  const char* pszImporting;
  const char* pszImportFailed;
};

const ImportTexts kFromKeyContainer = {
    OV_TEXT("Перевірка отриманих сертифікатів"),
    OV_TEXT("Отримані з ключового контейнера сертифікати:\n"),
    OV_TEXT("Виникла помилка при перевірці отриманих сертифікатів"),
    OV_TEXT("Отримані сертифікати"),
    OV_TEXT("Імпорт отриманих сертифікатів у файлове сховище"),
    OV_TEXT("Виникла помилка при імпорті отриманих сертифікатів у файлове сховище")};
const ImportTexts kDownloaded = {
    OV_TEXT("Перевірка завантажених сертифікатів"),
    OV_TEXT("Завантажені з CMP-сервера ЦСК сертифікати:\n"),
    OV_TEXT("Виникла помилка при перевірці завантажених сертифікатів"),
    OV_TEXT("Завантажені сертифікати"),
    OV_TEXT("Імпорт завантажених сертифікатів у файлове сховище"),
    OV_TEXT("Виникла помилка при імпорті завантажених сертифікатів у файлове сховище")};
const char* const kTextQuestion = OV_TEXT("Імпортувати їх у файлове сховище сертифікатів?");

// The temporary stores of one import, destroyed on every path.
class TemporaryStores {
 public:
  explicit TemporaryStores(const TrustedListServices& services) : m_services(services) {}
  ~TemporaryStores() {
    // The process-wide store destroys the stores it created, so it must outlive this object.
    for (IFSCertificates* p : m_stores)
      m_services.pCertificates->DeleteNew(p);
  }
  TemporaryStores(const TemporaryStores&) = delete;
  TemporaryStores& operator=(const TemporaryStores&) = delete;
  // A new store holding the bundle; null when it cannot be made.
  IFSCertificates* Load(const Blob* pBundle) {
    IFSCertificates* p = nullptr;
    // On failure CreateTemporaryStore has already destroyed the store, so only finished ones are
    // recorded for the destructor.
    if (CreateTemporaryStore(m_services, pBundle, &p) != 0 || p == nullptr)
      return nullptr;
    m_stores.push_back(p);
    return p;
  }

 private:
  TrustedListServices m_services;
  std::vector<IFSCertificates*> m_stores;
};

bool Usable(const Blob* pBundle) {
  return pBundle != nullptr && pBundle->data != nullptr && pBundle->length != 0;
}

// The file store holds this very encoding under its issuer and serial.
bool HeldInFileStore(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  IFSCertificates* pStore = TheStoreCertificates();
  if (pStore == nullptr)
    return false;
  std::vector<char> issuer(2048, 0);
  BYTE serial[20] = {};
  if (!pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer.data(), serial, nullptr))
    return false;
  FSCertificateEntry* pEntry = nullptr;
  if (pStore->FindByIssuerAndSerial(issuer.data(), serial, &pEntry) != 0 || pEntry == nullptr)
    return false;
  Blob encoded = {0, nullptr};
  if (!pFormats->EncodeObject(pCertificate, &encoded))
    return false;
  // Issuer and serial only find the entry; the encodings are then compared, so a different
  // certificate with the same issuer and serial does not count as held. A failure in this function
  // also answers not held, which makes DropUnknownRoots remove the root.
  const bool bSame = pStore->IsSameCertificate(pEntry, &encoded) == 0;
  pFormats->FreeBlob(&encoded);
  return bSame;
}

// A bundle that vouches for itself may not bring its own root: a root in
// the file store is trusted, so one taken from a key container or an
// answer would trust whatever it signed. The roots the file store does not
// hold leave the bundle's issuer store, and what only they vouch for fails.
DWORD DropUnknownRoots(IFSCertificates* pIssuers) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // The roots are collected first and deleted after the enumeration, so the store does not change
  // while it is being walked. Each pointer here keeps its reference until the second loop.
  std::vector<IPKICertificate*> strangers;
  FSCertificateEntry* pEntry = nullptr;
  for (DWORD r = pIssuers->EnumFirst(&pEntry, FALSE, 0, 0); r == 0 && pEntry != nullptr;
       r = pIssuers->EnumNext(&pEntry, FALSE, 0, 0)) {
    IPKICertificate* pCertificate = nullptr;
    if (pIssuers->GetCertificate(pEntry, &pCertificate) != 0 || pCertificate == nullptr)
      continue;
    if (pFormats->IsSelfSignedCertificate(pCertificate, FALSE) && !HeldInFileStore(pFormats, pCertificate))
      strangers.push_back(pCertificate);
    else
      pCertificate->Release();
  }
  DWORD dwResult = 0;
  for (IPKICertificate* p : strangers) {
    if (pIssuers->DeleteCertificateByData(p) != 0)
      dwResult = OV_ERROR_FILE_STORE;
    p->Release();
  }
  return dwResult;
}

// The silent import the OCSP checks ask for, the trusted list left out.
DWORD ImportFromOCSPResponse(const Blob* pBundle, IFSCertificates* pIssuerStore) {
  return ImportReceivedCertificates(pBundle, TRUE, nullptr, nullptr, nullptr, pIssuerStore, FALSE, FALSE, TRUE,
                                    FALSE);
}

// ---- the key certificate search ----

constexpr size_t kKeyIDBytes = 32;
// Assemble fixes their meaning: 0 is the main certificate, 1 is linked as national, 2 as RSA and 3
// as ECDSA.
constexpr LONG kPositions = 4;
// Digital signature and key agreement together: one national key for both.
constexpr ULONGLONG kSignatureAndAgreement = 17;

const char* const kTextIdentifierInfo = OV_TEXT(
    "Виникла помилка при отриманні інформації про ідентифікатори відкритих ключів з ключового контейнера");
const char* const kTextIdentifiers =
    OV_TEXT("Виникла помилка при отриманні ідентифікаторів відкритих ключів з ключового контейнера");
const char* const kTextSearch = OV_TEXT("Виникла помилка при пошуку сертифіката у файловому сховищі сертифікатів та СВС");
const char* const kTextSearchCMP = OV_TEXT(
    "Виникла помилка при пошуку сертифіката у файловому сховищі сертифікатів та СВС та серед завантажених з "
    "CMP-сервера ЦСК");
const char* const kTextParse = OV_TEXT("Виникла помилка при розборі отриманого сертифіката");
const char* const kTextRestore =
    OV_TEXT("Виникла помилка при відновленні контейнеру особистого ключа за отриманим сертифікатом");
const char* const kTextMismatch =
    OV_TEXT("Виникла помилка при перевірці відповідності особистого ключа отриманому сертифікату");
const char* const kTextPurpose =
    OV_TEXT("Виникла помилка при перевірці призначення особистого ключа отриманого сертифіката");
const char* const kTextUsagePeriod = OV_TEXT("Виникла помилка при перевірці строків дії особистого ключа");

using CertificateRef = ov::RefHolder<IPKICertificate>;

// The info text of one search: the message with its code's description,
// then information blocks.
class SearchText {
 public:
  // Callers pass a buffer of KEY_CERTIFICATES_INFO_SIZE characters, or null for no text. It is
  // emptied at once so that no old text is left if nothing gets written.
  explicit SearchText(char* pszInfo) : m_pszInfo(pszInfo) {
    if (m_pszInfo != nullptr)
      m_pszInfo[0] = '\0';
  }
  DWORD Fail(DWORD dwCode, const char* pszMessage) {
    if (m_pszInfo != nullptr)
      FormatErrorMessageTo(m_pszInfo, pszMessage, dwCode, TRUE, 0);
    return dwCode;
  }
  // A sentence end and a block per identifier.
  DWORD FailFor(DWORD dwCode, const char* pszMessage, const std::vector<BYTE>& ids) {
    Fail(dwCode, pszMessage);
    if (m_pszInfo != nullptr) {
      PutSentenceEnd(m_pszInfo, KEY_CERTIFICATES_INFO_SIZE);
      // With 64 bytes this runs for offsets 0 and 32; the sum in the condition keeps a partial
      // identifier at the end from being read.
      for (size_t i = 0; i + kKeyIDBytes <= ids.size(); i += kKeyIDBytes)
        Append(nullptr, &ids[i]);
    }
    return dwCode;
  }
  // The block of a certificate, or of a subject key identifier.
  void Append(IPKICertificate* pCertificate, const BYTE* pKeyID = nullptr) {
    if (m_pszInfo == nullptr)
      return;
    // The text so far sits in the very buffer the formatter writes to, so it is copied out before
    // being passed as the start of the new text.
    const std::string head = m_pszInfo;
    FormatCertificateInfoText(ThePKIFormats(), head.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              pKeyID, nullptr, pCertificate, m_pszInfo, KEY_CERTIFICATES_INFO_SIZE);
  }

 private:
  char* m_pszInfo;
};

// The container's own certificates go into the file store first when some
// are not there yet; what happens is not the search's concern.
void ImportContainerCertificates(SPKIFormats* pFormats, IPKIPrivateKey* pKey, BOOL bSilent, HWND hParent) {
  Blob bundle = {0, nullptr};
  if (!pFormats->GetKeyContainerCertificateBundle(pKey, nullptr, &bundle) || bundle.data == nullptr) {
    pFormats->FreeBlob(&bundle);
    return;
  }
  // Nothing is imported when this check passes. Otherwise the bundle first has to vouch for itself
  // with the trusted list left out; if that fails, a second attempt takes the file store's
  // certificates as issuers and lets the trusted list in.
  if (CheckBundleCertificatesKnown(&bundle, TheStoreCertificates(), TRUE) != 0 &&
      ImportReceivedCertificates(&bundle, bSilent, hParent, nullptr, nullptr, nullptr, TRUE, FALSE, TRUE, FALSE) !=
          0)
    ImportReceivedCertificates(&bundle, bSilent, hParent, nullptr, nullptr, TheStoreCertificates(), TRUE, FALSE,
                               FALSE, FALSE);
  pFormats->FreeBlob(&bundle);
}

// The identifiers of the key object's keys, primary ones first.
DWORD ListKeyIdentifiers(SPKIFormats* pFormats, IPKIPrivateKey* pKey, BOOL bSkipKeyAgreement,
                         std::vector<BYTE>* pIDs, SearchText* pText) {
  DWORD dwKeys = 0, dwCount = 0;
  // Called without a buffer to learn the count. If that fails, CheckKeyContainerKeys is run and
  // the count is tried once more before the container is given up as unreadable.
  if (!pFormats->CollectKeyIdentifiers(pKey, bSkipKeyAgreement, &dwKeys, &dwCount, nullptr) &&
      (!pFormats->CheckKeyContainerKeys(pKey) ||
       !pFormats->CollectKeyIdentifiers(pKey, bSkipKeyAgreement, &dwKeys, &dwCount, nullptr)))
    return pText->Fail(OV_ERROR_DATA_FORMAT, kTextIdentifierInfo);
  // Three keys take 96 bytes. The second call reports the count again and the list is cut to it,
  // so a lower count leaves no unfilled identifiers behind.
  pIDs->assign(size_t(dwCount) * kKeyIDBytes, 0);
  if (dwCount == 0 || !pFormats->CollectKeyIdentifiers(pKey, bSkipKeyAgreement, &dwKeys, &dwCount, pIDs->data()))
    return pText->Fail(OV_ERROR_DATA_FORMAT, kTextIdentifiers);
  pIDs->resize(size_t(dwCount) * kKeyIDBytes);
  return 0;
}

// The certificates found for the identifiers, one per key position, and the
// identifier each was found by.
struct Positions {
  CertificateRef certificates[kPositions];
  // Byte offsets into the identifier list, not indexes: the second identifier is 32. Meaningful
  // only where the certificate of the same position is set.
  size_t ids[kPositions] = {};
};

// Looks up each identifier in the CMP list if there is one, else through the store search; the two
// are not mixed. An identifier without a certificate is passed over, and finding none at all still
// returns 0, so the caller must test the assembled result.
DWORD CollectByPosition(SPKIFormats* pFormats, const std::vector<BYTE>& ids, IPKISignedData* pCMP,
                        Positions* pPositions, SearchText* pText) {
  const TrustedListServices services = TheTrustedListServices();
  for (size_t i = 0; i + kKeyIDBytes <= ids.size(); i += kKeyIDBytes) {
    IPKICertificate* pFound = nullptr;
    if (pCMP != nullptr) {
      DWORD dwIndex = 0;
      if (!pFormats->FindCertificateByKeyIDDefault(pCMP, &ids[i], &dwIndex) ||
          !pFormats->GetSignedDataCertificate(pCMP, dwIndex, &pFound))
        pFound = nullptr;
    } else if (FindCertificateByKeyID(services, &ids[i], &pFound, FALSE, 0) != 0) {
      pFound = nullptr;
    }
    if (pFound == nullptr)
      continue;
    CertificateRef found(pFound);
    LONG lPosition = -1;
    IPKICertificate* pCopy = nullptr;
    // The position indexes arrays of four, so anything outside 0 to 3 is refused. A clone is kept
    // because Assemble links companions to it, which leaves the certificate that was found
    // unchanged.
    if (!pFormats->GetKeyPositionForCertificate(pFound, &lPosition) || lPosition < 0 || lPosition >= kPositions ||
        !pFormats->CloneCertificate(pFound, &pCopy) || pCopy == nullptr) {
      pText->Fail(OV_ERROR_DATA_FORMAT, kTextParse);
      pText->Append(pFound);
      return OV_ERROR_DATA_FORMAT;
    }
    CertificateRef copy(pCopy);
    if (!pPositions->certificates[lPosition]) {
      pPositions->certificates[lPosition] = std::move(copy);
      pPositions->ids[lPosition] = i;
    }
  }
  return 0;
}

// The main certificate with the others attached as its companions.
DWORD Assemble(SPKIFormats* pFormats, Positions& positions, CertificateRef* pResult, SearchText* pText) {
  // Moves the certificate of position 0 into the result and links the rest to it. Without one, the
  // first found among positions 1, 2 and 3 takes its place: with only 2 and 3 filled, the RSA
  // certificate becomes the result and the ECDSA one is linked to it. With none, the result stays
  // empty and 0 is returned.
  CertificateRef& main = positions.certificates[0];
  bool bBoth = false, bSameKey = false;
  if (main) {
    uint32_t dwKind = 0;
    ULONGLONG qwUsage = 0;
    if (!pFormats->GetCertificateKeyKind(main.get(), &dwKind) ||
        !pFormats->GetCertificateKeyUsage(main.get(), &qwUsage))
      return pText->Fail(OV_ERROR_DATA_FORMAT, kTextParse);
    // The mask needs both bits, 1 and 16: usage 19 passes, since 19 & 17 is 17, while usage 1
    // leaves 1 and fails. Such a certificate serves key agreement itself, so position 1 is then
    // not attached.
    bBoth = dwKind == PKI_KEY_NATIONAL && (qwUsage & kSignatureAndAgreement) == kSignatureAndAgreement;
    bSameKey = positions.certificates[1] && positions.ids[0] == positions.ids[1];
    *pResult = std::move(main);
  }
  auto attach = [&](LONG lPosition, bool bSkip) -> bool {
    CertificateRef& c = positions.certificates[lPosition];
    if (!c || bSkip)
      return true;
    if (!*pResult) {
      *pResult = std::move(c);
      return true;
    }
    if (lPosition == 3)
      return pFormats->SetLinkedECDSACertificate(pResult->get(), c.get()) != FALSE;
    return (*pResult)->SetLinkedCertificate(lPosition == 1 ? PKI_KEY_NATIONAL : PKI_KEY_RSA, c.get()) == 0;
  };
  if (!attach(1, bBoth || (!bBoth && bSameKey)) || !attach(2, false) || !attach(3, false))
    return pText->Fail(OV_ERROR_DATA_FORMAT, kTextParse);
  return 0;
}

DWORD NoSaveKey(IPKIPrivateKey*, IPKICertificate*, const Blob*) {
  return 0;
}

// The OCSP checks reach the import through this hook, filled during static initialisation; the
// constant only gives the lambda a place to run.
const bool s_bOCSPImportWired = [] {
  TheOCSPCheckEnvironment().ImportReceivedCertificates = ImportFromOCSPResponse;
  return true;
}();

}  // namespace

DWORD ImportReceivedCertificates(const Blob* pBundle, BOOL bSilent, HWND hParent, DWORD* pdwErrorCode,
                                 char* pszErrorText, IFSCertificates* pIssuerStore, BOOL bFromKeyContainer,
                                 BOOL bShowErrors, BOOL bSkipTrustedList, BOOL bAskAlways) {
  if (pdwErrorCode != nullptr)
    *pdwErrorCode = 0;
  if (pszErrorText != nullptr)
    pszErrorText[0] = '\0';
  const ImportTexts& texts = bFromKeyContainer ? kFromKeyContainer : kDownloaded;
  // bAskAlways overrides the dialog setting but not bSilent.
  const bool bAsk = !bSilent && (GetCertificateDialogs() || bAskAlways);
  bool bProgress = false;
  auto closeProgress = [&] {
    if (bProgress)
      CloseProgressWindow(nullptr);
    bProgress = false;
  };
  // Each failure except the user's refusal leaves through here: the progress window is closed
  // first, then the code and text are reported, with the display flag set only if errors are
  // wanted and the user is being asked.
  auto report = [&](DWORD dwCode, const char* pszMessage) {
    closeProgress();
    ReportErrorEx(dwCode, pdwErrorCode, pszMessage, pszErrorText, bShowErrors && bAsk, hParent, 0);
    return dwCode;
  };
  // Declared before the temporary stores and so released after them, since destroying them still
  // needs the process-wide store.
  FileStoreHold hold;
  const TrustedListServices services = TheTrustedListServices();
  if (!services.bInitialized)
    return report(OV_ERROR_NOT_INITIALIZED, texts.pszCheckFailed);
  if (!Usable(pBundle))
    return report(OV_ERROR_FILE_STORE, texts.pszCheckFailed);
  TemporaryStores stores(services);
  IFSCertificates* pReceived = stores.Load(pBundle);
  // The bundle is loaded twice because the issuer copy may lose its roots while the received set
  // stays whole. A store given by the caller is used as it is and is not destroyed here.
  IFSCertificates* pIssuers = pIssuerStore != nullptr ? pIssuerStore : stores.Load(pBundle);
  if (pReceived == nullptr || pIssuers == nullptr)
    return report(OV_ERROR_FILE_STORE, texts.pszCheckFailed);
  if (pIssuerStore == nullptr) {
    if (const DWORD r = DropUnknownRoots(pIssuers))
      return report(r, texts.pszCheckFailed);
  }

  std::string text;
  if (bAsk) {
    ShowProgressWindow(kProgressChecking, texts.pszChecking, FALSE, 0, hParent);
    bProgress = true;
    text = texts.pszHeader;
    // Adds 513 zero characters behind the header, which stays a terminated string with room after
    // it for the list.
    text.resize(text.size() + kListRoom + 1, '\0');
  }
  const DWORD dwChecked =
      CheckStoreCertificates(pReceived, pIssuers, bAsk ? &text[0] : nullptr, kListRoom, FALSE, bSkipTrustedList);
  if (dwChecked != 0)
    return report(dwChecked, texts.pszCheckFailed);
  if (bAsk) {
    // Cuts the string at its first zero; otherwise the question would land behind the padding and
    // not be shown.
    text.resize(strlen(text.c_str()));
    text += kTextQuestion;
    closeProgress();
    // A refusal is not reported as an error: the error code stays 0 and the error text empty, and
    // only the return value tells the caller. The progress window is already closed by now.
    if (ShowMessageBox(hParent, text.c_str(), texts.pszCaption, kYesNoWarning) != IDYES)
      return OV_ERROR_CANCELED;
    ShowProgressWindow(kProgressImporting, texts.pszImporting, FALSE, 0, hParent);
    bProgress = true;
  }
  const DWORD dwSaved = SaveNewCertificatesToFileStore(pReceived);
  if (dwSaved != 0)
    return report(dwSaved, texts.pszImportFailed);
  closeProgress();
  return 0;
}

DWORD CheckBundleCertificatesKnown(const Blob* pBundle, IFSCertificates* pIssuerStore, BOOL bRequireKnown) {
  FileStoreHold hold;
  const TrustedListServices services = TheTrustedListServices();
  if (!services.bInitialized)
    return OV_ERROR_NOT_INITIALIZED;
  if (!Usable(pBundle))
    return OV_ERROR_FILE_STORE;
  TemporaryStores stores(services);
  IFSCertificates* pReceived = stores.Load(pBundle);
  if (pReceived == nullptr)
    return OV_ERROR_FILE_STORE;
  return CheckStoreCertificates(pReceived, pIssuerStore, nullptr, 0, bRequireKnown, TRUE);
}

KeyCertificatesEnvironment& TheKeyCertificatesEnvironment() {
  // The first two hooks start as null, which the search reads as no; the third has a default that
  // does nothing.
  static KeyCertificatesEnvironment s_Environment = {nullptr, nullptr, NoSaveKey};
  return s_Environment;
}

// Runs in stages: identifiers, certificate, match with the key, then the remaining checks. Once
// cleared at the start, *ppCertificate is set only at the very end, so it stays null after each
// failure in between.
DWORD FindKeyCertificates(IPKIPrivateKey* pKey, const BYTE* pKeyID, IPKICertificate** ppCertificate,
                          BOOL bAllowSelection, HWND hParent, BOOL bSkipKeyAgreement, const Blob* pCMPBundle,
                          BOOL bCheckUsagePeriod, BOOL bSilent, char* pszInfo) {
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  SearchText text(pszInfo);
  FileStoreHold hold;
  SPKIFormats* pFormats = ThePKIFormats();
  if (TheFileStoreState().dwRefCount.load() == 0 || pFormats == nullptr || TheStoreCertificates() == nullptr)
    return text.Fail(OV_ERROR_NOT_INITIALIZED, kTextSearch);
  if (ppCertificate == nullptr || (pKey == nullptr && pKeyID == nullptr))
    return text.Fail(OV_ERROR_BAD_PARAMETER, kTextSearch);
  const KeyCertificatesEnvironment& env = TheKeyCertificatesEnvironment();

  std::vector<BYTE> ids;
  if (pKey != nullptr) {
    if (env.SaveLoadedCertificates != nullptr && env.SaveLoadedCertificates())
      ImportContainerCertificates(pFormats, pKey, bSilent, hParent);
    if (const DWORD r = ListKeyIdentifiers(pFormats, pKey, bSkipKeyAgreement, &ids, &text))
      return r;
  } else {
    ids.assign(pKeyID, pKeyID + kKeyIDBytes);
  }

  CertificateRef result;
  const bool bDialog = bAllowSelection && !bSilent && GetCertificateDialogs();
  if (bDialog) {
    IPKICertificate* pChosen = nullptr;
    const DWORD r = ShowKeyCertificatesDialog(ids.data(), &pChosen, hParent);
    // Taken into the holder before the code is looked at, so a certificate returned along with a
    // failure is still released.
    result = CertificateRef(pChosen);
    if (r != 0)
      return text.FailFor(r, kTextSearch, ids);
    if (!result)
      return text.FailFor(OV_ERROR_CERTIFICATE_NOT_FOUND, kTextSearch, ids);
  } else {
    if (TheFileStoreState().bOpened.load() == 0)
      return text.FailFor(OV_ERROR_FILE_STORE, kTextSearch, ids);
    ov::RefHolder<IPKISignedData> cmp;
    if (pCMPBundle != nullptr) {
      IPKISignedData* pDecoded = nullptr;
      if (!pFormats->DecodeSignedData(pCMPBundle, &pDecoded) || pDecoded == nullptr)
        return text.FailFor(OV_ERROR_DATA_FORMAT, kTextSearchCMP, ids);
      cmp = ov::RefHolder<IPKISignedData>(pDecoded);
    }
    Positions positions;
    if (const DWORD r = CollectByPosition(pFormats, ids, cmp.get(), &positions, &text))
      return r;
    if (const DWORD r = Assemble(pFormats, positions, &result, &text))
      return r;
    if (!result)
      return text.FailFor(OV_ERROR_CERTIFICATE_NOT_FOUND, kTextSearch, ids);
  }

  // From here on the certificate is known, so error texts describe it instead of the identifiers.
  auto fail = [&](DWORD dwCode, const char* pszMessage) {
    text.Fail(dwCode, pszMessage);
    text.Append(result.get());
    return dwCode;
  };
  if (pKey != nullptr) {
    // A key list is first given the container's keys for this certificate, and the match test
    // after it works on the outcome. The save hook runs only once the match is proved, and its
    // code is not examined.
    if (pFormats->IsKeyList(pKey) && !pFormats->AssignContainerKeysForCertificate(pKey, result.get()))
      return fail(OV_ERROR_OPEN_PRIVATE_KEY, kTextRestore);
    if (!pFormats->CheckPrivateKeyMatchesCertificate(result.get(), pKey))
      return fail(OV_ERROR_BAD_CERTIFICATE, kTextMismatch);
    if (env.SaveKeyWithCertificates != nullptr)
      env.SaveKeyWithCertificates(pKey, result.get(), pCMPBundle);
  }
  ULONGLONG qwType = 0, qwSubType = 0;
  if (!pFormats->GetCertificateSubjectType(result.get(), &qwType, &qwSubType) || (qwType != 4 && qwType != 3))
    return fail(OV_ERROR_BAD_CERTIFICATE, kTextPurpose);
  if (bCheckUsagePeriod) {
    if (const DWORD r = CheckPrivateKeyUsagePeriod(result.get()))
      return fail(r, kTextUsagePeriod);
  }
  // A caller that allows a selection gets this check only if no dialog ran; a certificate picked
  // in the dialog goes past it. The check writes its own text to pszInfo, with size 0 for a null
  // buffer.
  if (bAllowSelection && !bDialog) {
    if (const DWORD r = CheckCertificateByStore(result.get(), nullptr, TRUE, pszInfo,
                                                pszInfo != nullptr ? KEY_CERTIFICATES_INFO_SIZE : 0, FALSE, nullptr,
                                                nullptr))
      return r;
  }
  // The download is an extra: its outcome is not looked at, and the certificate is handed out
  // either way.
  if (env.DownloadCertificateCRLs != nullptr && env.DownloadCertificateCRLs())
    DownloadCertificateCRLs(TheCRLServices(), result.get(), FALSE);
  *ppCertificate = result.Detach();
  return 0;
}
