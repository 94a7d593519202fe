// ov: own unit (file-local names shared with other files)
#include "keys/CAPrivateKeyManager.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/CertificateFinders.h"
#include "certificates/KeyCertificateSearch.h"
#include "certificates/KeyContainerCertificates.h"
#include "certificates/OwnCertificateSearch.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/DeviceSession.h"
#include "keys/KeyContainerExport.h"
#include "keys/KeyFileLists.h"
#include "keys/KeyGeneration.h"
#include "keys/KeyProgress.h"
#include "keys/KeyInfoRecovery.h"
#include "keys/KeyLayer.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaTypes.h"
#include "keys/NewCertificates.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"
#include "settings/CASettings.h"

namespace {

const DWORD kProgress = 12;
// Room for 64 characters and the terminator. The password fields of KeyContextRecord and
// OrvelKeyMedia are copied at this size too, so it has to match theirs.
const size_t kPasswordSize = 65;
const size_t kMessageSize = 1040;

// As functions, these texts evaluate OV_TEXT at each use and not during static initialisation.
const char* MediumParametersText() {
  return OV_TEXT("Виникла помилка при визначенні параметрів носія ключової інформації");
}
const char* CheckingMediumText() { return OV_TEXT("Перевірка носія ключової інформації"); }
const char* ReadingFromMediumText() { return OV_TEXT("Зчитування особистого ключа з носія ключової інформації"); }
const char* ReadFromMediumFailedText() {
  return OV_TEXT("Виникла помилка при зчитуванні особистого ключа з носія ключової інформації");
}
const char* WriteToMediumFailedText() {
  return OV_TEXT("Виникла помилка при записі особистого ключа на носій ключової інформації");
}
const char* NoKeyText() { return OV_TEXT("Особистий ключ не зчитано"); }
const char* KeyInfoFailedText() { return OV_TEXT("Виникла помилка при отриманні інформації про особистий ключ"); }
const char* RecoverFailedText() { return OV_TEXT("Виникла помилка при обчисленні інформації про особистий ключ"); }
const char* ReadingKeyInfoText() {
  return OV_TEXT("Зчитування інформації про особистий ключ з носія ключової інформації");
}
const char* CaptionText() { return OV_TEXT("Повідомлення оператору"); }

// The manager's steps show the key-media progress kind.
struct Progress : KeyProgress {
  Progress(BOOL bSilent, const char* pszText, HWND hParent) : KeyProgress(kProgress, bSilent, pszText, hParent) {}
};

// A formats blob freed (and wiped) when it goes, unless handed on.
class OwnedBlob {
 public:
  OwnedBlob() = default;
  ~OwnedBlob() { FreeFormatsBlob(&m_Blob); }
  OwnedBlob(const OwnedBlob&) = delete;
  OwnedBlob& operator=(const OwnedBlob&) = delete;
  Blob* get() { return &m_Blob; }
  // Gives the bytes to pOut and empties this holder, so the destructor does not free what now
  // belongs to the receiver. Whatever pOut held before is overwritten, not freed. With a null pOut
  // nothing moves and the blob is freed here as usual.
  void MoveTo(Blob* pOut) {
    if (pOut != nullptr) {
      *pOut = m_Blob;
      m_Blob = {0, nullptr};
    }
  }

 private:
  Blob m_Blob = {0, nullptr};
};

// Zeroes the full 65 bytes first, so the result is terminated and no tail of an earlier password
// stays behind. A longer password is cut without an error: of 70 characters the first 64 remain.
// Null gives an empty password. As the output is cleared before the input is read, the two must
// not be the same buffer.
void CopyPassword(char* pszOut, const char* pszIn) {
  memset(pszOut, 0, kPasswordSize);
  if (pszIn != nullptr)
    memcpy(pszOut, pszIn, strnlen(pszIn, kPasswordSize - 1));
}

// The copy comes from new[] and its owner must delete[] it. Null stays null, so a missing name
// remains distinct from an empty one.
char* CopyText(const char* psz) {
  if (psz == nullptr)
    return nullptr;
  const size_t n = strlen(psz);
  char* p = new char[n + 1];
  memcpy(p, psz, n + 1);
  return p;
}

// The failure of a key-media step shown with the medium's details: the
// operation's text, the code's and the attempts the device has left.
void ShowKeyMediaFailure(DWORD dwType, DWORD dwDevice, const char* pszText, DWORD dwCode, BOOL bSilent,
                         HWND hParent) {
  // A silent call, suppressed error display and a library without its user interface each keep the
  // box away. The operations still return the code, so the caller learns of the failure either
  // way.
  if (bSilent || IsErrorDisplaySuppressed() || !TheLibraryState().UIMode())
    return;
  char szMessage[kMessageSize];
  FormatKeyMediaErrorMessage(dwType, dwDevice, pszText, dwCode, szMessage, sizeof szMessage);
  ShowMessageBox(hParent, szMessage, CaptionText(), MB_ICONERROR | OV_MB_DEFAULT_DESKTOP_ONLY);
}

// The password that opens a container read from a medium of a protection
// kind: the built-in pass phrase, the device's name, then the medium's
// password for media that guard access themselves; the medium's password
// otherwise. 0, or 24 when none does.
DWORD FindOpeningPassword(const Blob* pContainer, DWORD dwProtection, const char* pszDevice,
                          const char* pszMediumPassword, std::string* pOpened) {
  // The order of the candidates is the order of the trials, and the first that opens the container
  // wins. For KM_PROTECTION_USER_PASSWORD the list holds the medium's password alone.
  std::vector<std::string> candidates;
  if (dwProtection != KM_PROTECTION_USER_PASSWORD) {
    char szPassPhrase[kPasswordSize] = "";
    if (GetKeyContainerPassPhrase(szPassPhrase, sizeof szPassPhrase))
      candidates.emplace_back(szPassPhrase);
    ov::SecureWipe(szPassPhrase, sizeof szPassPhrase);
    candidates.emplace_back(pszDevice);
  }
  candidates.emplace_back(pszMediumPassword);
  DWORD r = OV_ERROR_OPEN_PRIVATE_KEY;
  for (std::string& candidate : candidates) {
    // Asking for the kinds without taking them serves as a trial opening: 0 means the password
    // fits. After a hit the loop still runs on, because the remaining candidates have to be wiped;
    // the test of r keeps them from being tried or replacing the one found.
    if (r != 0 && GetKeyContainerKinds(pContainer, candidate.c_str(), nullptr) == 0) {
      *pOpened = candidate;
      r = 0;
    }
    // For an empty candidate the address is that of the terminator and the length is 0, so nothing
    // is written.
    ov::SecureWipe(&candidate[0], candidate.size());
  }
  // On success pOpened holds a working password in plain form, and the caller has to wipe it.
  return r;
}

// The serial number of a certificate blob in hexadecimal; 20 zero bytes
// when it cannot be read.
std::string SerialFileName(SPKIFormats* pFormats, const Blob* pCertificate) {
  BYTE serial[20] = {};
  ov::RefHolder<IPKICertificate> certificate;
  if (pFormats->DecodeCertificate(pCertificate, certificate.out()) && certificate)
    certificate->GetSerialNumber(serial);
  char szHex[2 * sizeof serial + 1] = "";
  // Each pass writes two digits and a terminator that the next pass overwrites, so byte i lands at
  // 2 * i: a byte 3 of 0x0A becomes "0A" in characters 6 and 7. The 41 bytes hold 20 pairs and the
  // last terminator.
  for (size_t i = 0; i < sizeof serial; ++i)
    snprintf(szHex + 2 * i, 3, "%02X", serial[i]);
  return szHex;
}

// Process 120 and thread 7 give "/CertStore-120-7.lck" under the directory. The name is rebuilt at
// each use and not stored, so the probe and the later clean-up must run on the same thread to mean
// the same file.
std::string ProbeFileName(const char* pszDirectory) {
  return std::string(pszDirectory) + "/CertStore-" + std::to_string(getpid()) + "-" +
         std::to_string(GetCurrentThreadId()) + ".lck";
}

}  // namespace

// The medium and passwords of one operation, filled by ChooseMedium. The destructor cleans up on
// every way out of the operation: it unregisters a key-file list and wipes both passwords. Copying
// is forbidden because a second object would unregister the same list again.
struct CAPrivateKeyManager::Medium {
  DWORD dwType = 0;
  DWORD dwDevice = 0;
  char szPassword[kPasswordSize] = "";
  char szNewPassword[kPasswordSize] = "";
  // Filled by the write dialog alone. WriteKeyContainer passes it to OpenKeyMediaDevice in the
  // argument place that GenerateWith sets to TRUE for formatting.
  BOOL bClean = FALSE;
  // Set when the caller named the medium. A loop that refuses a medium must then stop, because
  // ChooseMedium would give the same one again; a choice made in a dialog can be repeated.
  bool bFromRecord = false;
  // Set while the pair stands for a list that ChooseMedium registered and the destructor must give
  // back. A pair taken from the caller's record leaves it false, so the caller's own registration
  // is not touched.
  bool bListRegistered = false;

  Medium() = default;
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;
  ~Medium() {
    if (bListRegistered)
      UnregisterKeyFileList(dwType, dwDevice);
    ov::SecureWipe(szPassword, sizeof szPassword);
    ov::SecureWipe(szNewPassword, sizeof szNewPassword);
  }
};

// The value -1 in both last-medium fields means that no medium has been chosen yet;
// GetLastKeyMediaNames tests for exactly this pair.
CAPrivateKeyManager::CAPrivateKeyManager(DWORD dwMode)
    : m_dwMode(dwMode), m_dwLastType(static_cast<DWORD>(-1)), m_dwLastDevice(static_cast<DWORD>(-1)) {}

// Delegates with mode 6, then copies both names, so the caller's strings may go once the
// constructor returns. The names accompany the device calls of the operations below.
CAPrivateKeyManager::CAPrivateKeyManager(const char* pszNamedKey, const char* pszNamedKeyLabel)
    : CAPrivateKeyManager(6) {
  m_pszNamedKey = CopyText(pszNamedKey);
  m_pszNamedKeyLabel = CopyText(pszNamedKeyLabel);
}

CAPrivateKeyManager::~CAPrivateKeyManager() {
  delete[] m_pszNamedKey;
  delete[] m_pszNamedKeyLabel;
}

// There is no reference count: one call deletes the object, which must therefore come from new and
// may not be used afterwards.
void CAPrivateKeyManager::Release() {
  delete this;
}

// Empties a record for a new key while keeping the medium's type, its device and both passwords.
// These are lifted onto the stack because the memset clears the whole record, then put back, and
// the stack copies are wiped. Without the filled mark the pointers may be leftovers of raw memory,
// so they are not released. The result is marked filled, with a null key and a null certificate.
// The pointer itself must not be null.
void CAPrivateKeyManager::ClearKeyContext(KeyContextRecord* pContext) {
  // Only a filled record holds objects of its own.
  if (pContext->qwFilled == 1)
    ResetKeyContext(pContext);
  const DWORD dwType = pContext->dwTypeIndex, dwDevice = pContext->dwDevIndex;
  char szPassword[kPasswordSize], szContainerPassword[kPasswordSize];
  memcpy(szPassword, pContext->szPassword, kPasswordSize);
  memcpy(szContainerPassword, pContext->szContainerPassword, kPasswordSize);
  memset(pContext, 0, sizeof *pContext);
  pContext->qwFilled = 1;
  pContext->dwTypeIndex = dwType;
  pContext->dwDevIndex = dwDevice;
  memcpy(pContext->szPassword, szPassword, kPasswordSize);
  memcpy(pContext->szContainerPassword, szContainerPassword, kPasswordSize);
  ov::SecureWipe(szPassword, sizeof szPassword);
  ov::SecureWipe(szContainerPassword, sizeof szContainerPassword);
}

ICAPrivateKeyManager* SharedPrivateKeyManager() {
  // Created at the first call and returned by each later one. Callers must not Release it, since
  // that would delete the object behind the static pointer. Its last-medium fields are shared by
  // all its users.
  static CAPrivateKeyManager* s_pManager = new CAPrivateKeyManager();
  return s_pManager;
}

// Settles the medium of one operation. A caller's record is taken as it stands; without one, the
// kind selects a dialog, and a silent call gets OV_ERROR_NO_OPERATOR_DIALOG. A failure has already
// been reported here, except for a cancel, so callers pass the code on without a message of their
// own. On failure the last-medium fields keep their earlier values.
DWORD CAPrivateKeyManager::ChooseMedium(const OrvelKeyMedia* pRecord, MediumDialog kind, BOOL bSilent,
                                        DWORD dwOption, HWND hParent, Medium* m) {
  if (pRecord != nullptr) {
    m->dwType = pRecord->dwTypeIndex;
    m->dwDevice = pRecord->dwDevIndex;
    memcpy(m->szPassword, pRecord->szPassword, kPasswordSize);
    // The field is copied whole, so a password that fills all 65 bytes arrives without a
    // terminator. Forcing the last byte to zero leaves 64 characters.
    m->szPassword[kPasswordSize - 1] = '\0';
    m->bFromRecord = true;
  } else {
    // This code stands when a silent call skips the switch.
    DWORD r = OV_ERROR_NO_OPERATOR_DIALOG;
    // The choice carries addresses inside m, so the answers of the dialogs land there directly.
    KeyMediaChoice choice = {&m->dwType, &m->dwDevice, m->szPassword};
    if (!bSilent) {
      switch (kind) {
        case MediumDialog::kRead:
          r = ShowKeyMediaDialog(nullptr, dwOption, 0, nullptr, choice, hParent);
          break;
        case MediumDialog::kWrite:
          r = ShowWriteKeyMediaDialog(nullptr, TRUE, &m->bClean, nullptr, choice, hParent);
          break;
        case MediumDialog::kDestroy:
          r = ShowKeyMediaPasswordDialog(nullptr, nullptr, nullptr, choice, hParent);
          break;
        case MediumDialog::kChangePassword: {
          // This dialog works on a KeyMediaRecord whose mask names the fields in use. Both
          // passwords are pointers into m and need no copying, but the type and device are values
          // of the record and have to be taken over afterwards.
          KeyMediaRecord record = {};
          record.dwMask = KEY_MEDIA_RECORD_TYPE | KEY_MEDIA_RECORD_DEVICE | KEY_MEDIA_RECORD_PASSWORD |
                          KEY_MEDIA_RECORD_NEW_PASSWORD;
          record.pszPassword = m->szPassword;
          record.pszNewPassword = m->szNewPassword;
          r = ShowChangePasswordDialog(&record, nullptr, nullptr, hParent);
          m->dwType = record.dwTypeIndex;
          m->dwDevice = record.dwDevIndex;
          break;
        }
      }
    }
    if (r != 0) {
      // Cancelling is the operator's own decision, so it is returned without an error message.
      if (r != OV_ERROR_CANCELED)
        ReportError(MediumParametersText(), r, bSilent);
      return r;
    }
    // Our dialog library hands a key-file list at the address the pair
    // carries; the operations take a registered list instead.
    if (IsFileSystemType(m->dwType)) {
      // The pair from the dialog is wrapped in a record because GetCarriedFileList takes one. It
      // must be read before m is zeroed, as the registered list then gets a pair of its own. The
      // flag is set only after a successful registration, so the destructor never unregisters a
      // list that was not registered here.
      OrvelKeyMedia carried = {m->dwType, m->dwDevice, ""};
      const char* pList = GetCarriedFileList(&carried);
      m->dwType = 0;
      m->dwDevice = 0;
      if (pList != nullptr && RegisterKeyFileList(pList, &m->dwType, &m->dwDevice) == 0)
        m->bListRegistered = true;
    }
  }
  // Noted before the operation itself runs, so GetLastKeyMediaNames can also name a medium on
  // which the operation later fails.
  m_dwLastType = m->dwType;
  m_dwLastDevice = m->dwDevice;
  return 0;
}

// Reads from the source, then writes to the target. ReadKeyContainer hands back the source
// medium's password along with a container that opens with it, so the write step need not ask the
// operator for one. Both blobs are released here whatever the outcome.
DWORD CAPrivateKeyManager::BackupPrivateKey(const OrvelKeyMedia* pSource, const OrvelKeyMedia* pTarget,
                                            BOOL bSilent, DWORD dwOption, HWND hParent, void* pReserved) {
  OwnedBlob container, info;
  char szPassword[kPasswordSize] = "";
  DWORD r = ReadKeyContainer(pSource, container.get(), info.get(), szPassword, bSilent, dwOption, hParent, pReserved);
  // The write step chooses a medium too and would leave the target as the last one. The source's
  // pair is saved here and restored at the end, so the names reported after a backup are those of
  // the source, even when the write fails.
  const DWORD dwType = m_dwLastType, dwDevice = m_dwLastDevice;
  if (r == 0)
    r = WriteKeyContainer(container.get(), info.get(), szPassword, pTarget, bSilent, dwOption, hParent, pReserved);
  ov::SecureWipe(szPassword, sizeof szPassword);
  m_dwLastType = dwType;
  m_dwLastDevice = dwDevice;
  return r;
}

DWORD CAPrivateKeyManager::DestroyPrivateKey(const OrvelKeyMedia* pMedium, BOOL bSilent, DWORD dwOption,
                                             HWND hParent, void* pReserved) {
  (void)pReserved;
  Medium m;
  if (DWORD r = ChooseMedium(pMedium, MediumDialog::kDestroy, bSilent, dwOption, hParent, &m))
    return r;
  Progress progress(bSilent, OV_TEXT("Знищення особистого ключа на носієві ключової інформації"), hParent);
  // A wrong password never destroys a key, on a medium without a password
  // of its own either.
  DWORD r = CheckStoredKeyPasswordOn(m.dwType, m.dwDevice, m.szPassword, m_pszNamedKey, m_pszNamedKeyLabel);
  if (r == 0)
    r = DestroyKeyOnDevice(m.dwType, m.dwDevice, m.szPassword, m_dwMode, nullptr, m_pszNamedKey, m_pszNamedKeyLabel);
  // Closed before any error message appears; the other operations keep the same order.
  progress.Close();
  if (r != 0)
    ReportError(OV_TEXT("Виникла помилка при знищенні особистого ключа на носієві ключової інформації"), r, bSilent);
  return r;
}

// The form without ECDSA. It clears the ECDSA fields in a copy and shares the rest with
// GeneratePrivateKeyEx, so ECDSA wishes of the caller are dropped, not refused, and the caller's
// structure stays unchanged. Removing the single bit from dwInternational keeps a request for
// other kinds, such as RSA.
DWORD CAPrivateKeyManager::GeneratePrivateKey(const OrvelKeyMedia* pMedium, const KeyManagerGeneration* pArguments) {
  if (pArguments == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  KeyManagerGeneration a = *pArguments;
  a.dwECDSAKind = 0;
  a.pszECDSADirectory = nullptr;
  a.pECDSARequest = nullptr;
  a.pszECDSARequestName = nullptr;
  a.dwInternational &= ~static_cast<DWORD>(PKI_KEY_ECDSA);
  return GenerateWith(pMedium, a);
}

DWORD CAPrivateKeyManager::GetKeyInfoWithCertificatesShort(const OrvelKeyMedia* pMedium, const Blob* pContainer,
                                                           BOOL bSilent, DWORD dwOption, HWND hParent,
                                                           void* pReserved) {
  // FALSE for bKeyInfoOnly means that the certificates are looked up as well.
  return GetKeyInfoWithCertificates(pMedium, pContainer, FALSE, bSilent, dwOption, hParent, pReserved);
}

// The null stands for the password output: the container opens with the medium's password, which
// is not handed back. Where the operator typed it, only the operator knows it.
DWORD CAPrivateKeyManager::LoadPrivateKey(const OrvelKeyMedia* pMedium, Blob* pContainer, Blob* pKeyInfo,
                                          BOOL bSilent, DWORD dwOption, HWND hParent, void* pReserved) {
  return ReadKeyContainer(pMedium, pContainer, pKeyInfo, nullptr, bSilent, dwOption, hParent, pReserved);
}

// No container password is passed, so WriteKeyContainer has to ask the operator for it. A silent
// call therefore ends with OV_ERROR_NO_OPERATOR_DIALOG before a medium is chosen.
DWORD CAPrivateKeyManager::SavePrivateKey(const Blob* pContainer, const Blob* pKeyInfo, const OrvelKeyMedia* pMedium,
                                          BOOL bSilent, DWORD dwOption, HWND hParent, void* pReserved) {
  return WriteKeyContainer(pContainer, pKeyInfo, nullptr, pMedium, bSilent, dwOption, hParent, pReserved);
}

const char* CAPrivateKeyManager::GetErrorText(DWORD dwCode, DWORD dwLanguage) {
  // The leading :: selects the free function; without it the method would call itself.
  return ::GetErrorText(dwCode, dwLanguage);
}

DWORD CAPrivateKeyManager::ChangePrivateKeyPassword(const OrvelKeyMedia* pMedium, const char* pszNewPassword,
                                                    BOOL bSilent, DWORD dwOption, HWND hParent, void* pReserved) {
  (void)pReserved;
  Medium m;
  // A caller that names the medium must bring the new password, since no dialog will ask for it.
  // Without a record the dialog supplies both passwords and pszNewPassword is ignored. An empty
  // string passes this test; null does not.
  if (pMedium != nullptr && pszNewPassword == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (DWORD r = ChooseMedium(pMedium, MediumDialog::kChangePassword, bSilent, dwOption, hParent, &m))
    return r;
  if (pMedium != nullptr)
    CopyPassword(m.szNewPassword, pszNewPassword);
  Progress progress(bSilent, OV_TEXT("Зміна пароля захисту особистого ключа на носієві ключової інформації"), hParent);
  const DWORD r = ChangePrivateKeyPasswordOnMedia(m.dwType, m.dwDevice, m.szPassword, m.szNewPassword, m_dwMode,
                                                  m_pszNamedKey, m_pszNamedKeyLabel);
  progress.Close();
  if (r != 0) {
    ShowKeyMediaFailure(m.dwType, m.dwDevice,
                        OV_TEXT("Виникла помилка при зміні пароля захисту особистого ключа на носієві ключової "
                                "інформації"),
                        r, bSilent, hParent);
  }
  return r;
}

// Changes the password of a container held in memory, without a medium: the key is opened with the
// old password and written out again under the new one. On success the caller owns the new
// container. The input container is not altered.
DWORD CAPrivateKeyManager::ChangeSoftwarePrivateKeyPassword(const Blob* pContainer, const char* pszOldPassword,
                                                            const char* pszNewPassword, Blob* pNewContainer,
                                                            BOOL bSilent, DWORD dwOption, HWND hParent) {
  (void)dwOption;
  (void)hParent;
  const char* pszText = OV_TEXT("Виникла помилка при зміні пароля захисту особистого ключа");
  SPKIFormats* pFormats = ThePKIFormats();
  if (pContainer == nullptr || pContainer->data == nullptr || pszOldPassword == nullptr ||
      pszNewPassword == nullptr || pNewContainer == nullptr || pFormats == nullptr) {
    ReportError(pszText, OV_ERROR_BAD_PARAMETER, bSilent);
    return OV_ERROR_BAD_PARAMETER;
  }
  *pNewContainer = {0, nullptr};
  ov::RefHolder<IPKIPrivateKey> key;
  // The order of the tests matters: the key is written only after it has opened. A failed write is
  // reported with the same code as a wrong old password, so the code alone does not tell the two
  // apart.
  if (!pFormats->OpenKeyContainer(pContainer, pszOldPassword, key.out()) || !key ||
      !pFormats->WriteKeyContainer(key.get(), pszNewPassword, pNewContainer)) {
    FreeFormatsBlob(pNewContainer);
    ReportError(pszText, OV_ERROR_OPEN_PRIVATE_KEY, bSilent);
    return OV_ERROR_OPEN_PRIVATE_KEY;
  }
  return 0;
}

DWORD CAPrivateKeyManager::ReadPrivateKeyShort(KeyContextRecord* pContext, BOOL bSilent, DWORD dwOption, HWND hParent,
                                               void* pReserved) {
  return ReadPrivateKey(pContext, TRUE, bSilent, dwOption, hParent, pReserved);
}

// Releases the certificate and the key and nulls both, so the record does not point at objects it
// gave up. The medium's numbers and the passwords stay. The two pointers must be null or owned by
// the record, so raw memory has to go through InitKeyContext or be zeroed first.
DWORD CAPrivateKeyManager::ResetKeyContext(KeyContextRecord* pContext) {
  if (pContext == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (pContext->pCertificate != nullptr)
    pContext->pCertificate->Release();
  ReleasePrivateKey(pContext->pKey);
  pContext->pCertificate = nullptr;
  pContext->pKey = nullptr;
  pContext->bProtected = 0;
  return 0;
}

DWORD CAPrivateKeyManager::GetKeyInfoFromContext(DWORD dwEntry, KeyContextRecord* pContext, ULONGLONG* pqwKeyUsage,
                                                 BOOL* pbCertificateFound, DWORD* pdwCount, BYTE* pIDs, BOOL bSilent,
                                                 DWORD dwOption, HWND hParent, void* pReserved) {
  (void)dwOption;
  (void)pReserved;
  if (pContext == nullptr || pContext->pKey == nullptr) {
    ReportError(NoKeyText(), OV_ERROR_BAD_PARAMETER, bSilent);
    return OV_ERROR_BAD_PARAMETER;
  }
  // The mark comes from ReadPrivateKey, which asks the device that holds the key. It is tested
  // before any output is touched.
  if (pContext->bProtected) {
    ReportError(OV_TEXT("Отримання інформації про особистий ключ з захищеного носія ключової інформації не можливе"),
                OV_ERROR_BAD_PARAMETER, bSilent);
    return OV_ERROR_BAD_PARAMETER;
  }
  if (pdwCount == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  Progress progress(bSilent, OV_TEXT("Отримання інформації про особистий ключ"), hParent);
  ULONGLONG qwKeyUsage = 0;
  // The search gets the caller's counter itself and may change it. The value asked for is kept
  // here and put back when a failure is reported.
  const DWORD dwAsked = *pdwCount;
  DWORD r = FindPrivateKeyCertificate(pContext->pKey, nullptr, dwEntry, pdwCount, pIDs, &qwKeyUsage);
  progress.Close();
  // Running out of entries after the first is the normal end of a caller's loop and is returned
  // without a message. At entry 0 it means that there was nothing at all, so it becomes
  // OV_ERROR_DATA_FORMAT and is reported. With entries 0 and 1 present, asking for 2 thus ends
  // quietly.
  if (r == OV_ERROR_END_OF_ENUM && dwEntry > 0)
    return r;
  if (r == OV_ERROR_END_OF_ENUM)
    r = OV_ERROR_DATA_FORMAT;
  if (r != 0) {
    *pdwCount = dwAsked;
    ReportError(KeyInfoFailedText(), r, bSilent);
    return r;
  }
  if (pqwKeyUsage != nullptr)
    *pqwKeyUsage = qwKeyUsage;
  // Derived from the usage bits and not from a separate answer: a usage of 0 counts as no
  // certificate found.
  if (pbCertificateFound != nullptr)
    *pbCertificateFound = qwKeyUsage != 0 ? TRUE : FALSE;
  return 0;
}

DWORD CAPrivateKeyManager::ExportPrivateKey(KeyContextRecord* pContext, Blob* pContainer, DWORD dwExportOption,
                                            BOOL bSilent, DWORD dwOption, HWND hParent, void* pReserved) {
  (void)dwExportOption;
  (void)dwOption;
  (void)pReserved;
  return ExportKey(pContext, false, pContainer, FALSE, bSilent, hParent);
}

DWORD CAPrivateKeyManager::ExportPrivateKeyPFX(KeyContextRecord* pContext, DWORD dwExportOption, Blob* pPFX,
                                               BOOL bWithCertificates, BOOL bSilent, DWORD dwOption, HWND hParent,
                                               void* pReserved) {
  (void)dwExportOption;
  (void)dwOption;
  (void)pReserved;
  return ExportKey(pContext, true, pPFX, bWithCertificates, bSilent, hParent);
}

// The common body of both exports, with bPFX choosing the format. The key, the protection mark and
// the output pointer are checked in that order, and the output is emptied only once all three
// pass, so a refused call leaves the caller's blob as it was.
DWORD CAPrivateKeyManager::ExportKey(KeyContextRecord* pContext, bool bPFX, Blob* pPFX, BOOL bWithCertificates,
                                     BOOL bSilent, HWND hParent) {
  if (pContext == nullptr || pContext->pKey == nullptr) {
    ReportError(NoKeyText(), OV_ERROR_BAD_PARAMETER, bSilent);
    return OV_ERROR_BAD_PARAMETER;
  }
  if (pContext->bProtected) {
    ReportError(OV_TEXT("Експорт особистого ключа з захищеного носія ключової інформації не можливий"),
                OV_ERROR_BAD_PARAMETER, bSilent);
    return OV_ERROR_BAD_PARAMETER;
  }
  if (pPFX == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pPFX = {0, nullptr};
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // Silent, the password the container was opened with.
  return RunKeyContainerExport(
      bSilent ? pContext->szContainerPassword : nullptr, bPFX, bSilent, hParent, [&](const char* pszPassword) {
        // Runs with the password that RunKeyContainerExport supplies. It captures by reference, so
        // everything it uses must stay alive until that call returns, as the locals and parameters
        // here do.
        DWORD r = 0;
        if (!bPFX) {
          if (!pFormats->WriteKeyContainer(pContext->pKey, pszPassword, pPFX))
            r = OV_ERROR_DATA_FORMAT;
        } else {
          // Room for four identifiers of 32 bytes each. The number of keys is reported separately
          // and could exceed that room, so it is held to 4 before it goes on: 6 keys would still
          // be passed as 4.
          BYTE ids[4 * 32] = {};
          DWORD dwKeys = 0, dwCount = 4;
          if (!pFormats->CollectKeyIdentifiers(pContext->pKey, FALSE, &dwKeys, &dwCount, ids) || dwCount == 0)
            r = OV_ERROR_DATA_FORMAT;
          else
            r = ExportKeyContainerPFX(pContext->pKey, pContext->pCertificate, pszPassword, dwKeys > 4 ? 4 : dwKeys,
                                      ids, nullptr, bWithCertificates, pPFX);
        }
        // Frees whatever a failed step left in the output, so the caller owns a blob only when the
        // code is 0.
        if (r != 0)
          FreeFormatsBlob(pPFX);
        return r;
      });
}

// Without an identifier the answer is the context's own certificate. With one, the certificates
// reachable from the context are searched first and the trusted-list services second. The output
// is nulled before any check, so it is null after each failure. On success the caller gets a
// reference of its own and must release it.
DWORD CAPrivateKeyManager::GetKeyCertificate(KeyContextRecord* pContext, const BYTE* pKeyID,
                                             IPKICertificate** ppCertificate, BOOL bShow, BOOL bSilent, HWND hParent,
                                             void* pReserved) {
  (void)pReserved;
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  if (pContext == nullptr || pContext->pKey == nullptr) {
    ReportError(NoKeyText(), OV_ERROR_BAD_PARAMETER, bSilent);
    return OV_ERROR_BAD_PARAMETER;
  }
  ov::RefHolder<IPKICertificate> certificate;
  if (pKeyID == nullptr) {
    if (pContext->pCertificate == nullptr) {
      ReportError(OV_TEXT("Виникла помилка при отриманні сертифіката"), OV_ERROR_BAD_PARAMETER, bSilent);
      return OV_ERROR_BAD_PARAMETER;
    }
    // The holder releases what it is given, while the context goes on using its certificate. The
    // extra reference keeps the two apart; without it the caller's later Release would take the
    // context's reference.
    pContext->pCertificate->AddRef();
    *certificate.out() = pContext->pCertificate;
  } else if (FindKeyCertificateInList(ThePKIFormats(), pContext->pKey, pContext->pCertificate, pKeyID,
                                      certificate.out()) != 0) {
    // Reached only when the search from the context found no match for the identifier.
    const DWORD r = FindCertificateByKeyID(TheTrustedListServices(), pKeyID, certificate.out(), FALSE, 0);
    if (r != 0) {
      ReportError(OV_TEXT("Виникла помилка при пошуку сертифіката"), r, bSilent);
      return r;
    }
  }
  if (bShow && !bSilent)
    ShowCertificateDialog(certificate.get(), 0, nullptr, hParent);
  // Detach passes the holder's reference to the caller. If the caller wants none, for instance
  // after a call made just to show the certificate, the holder releases it on return.
  if (ppCertificate != nullptr)
    *ppCertificate = certificate.Detach();
  return 0;
}

// Fills a context from a container in memory. The container is opened before the context is
// cleared, so a wrong password leaves the caller's earlier key in place. A null password is tried
// as an empty one.
DWORD CAPrivateKeyManager::ReadPrivateKeyAndCertificate(const Blob* pContainer, const char* pszPassword,
                                                        KeyContextRecord* pContext, BOOL bSilent, DWORD dwOption,
                                                        HWND hParent, void* pReserved) {
  (void)dwOption;
  (void)pReserved;
  if (pContext == nullptr || pContainer == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  SPKIFormats* pFormats = ThePKIFormats();
  Progress progress(bSilent, OV_TEXT("Зчитування особистого ключа"), hParent);
  IPKIPrivateKey* pKey = nullptr;
  if (pFormats == nullptr || !pFormats->OpenKeyContainer(pContainer, pszPassword != nullptr ? pszPassword : "", &pKey) ||
      pKey == nullptr) {
    progress.Close();
    ReportError(OV_TEXT("Виникла помилка при зчитуванні особистого ключа"), OV_ERROR_DATA_FORMAT, bSilent);
    return OV_ERROR_DATA_FORMAT;
  }
  // From here the earlier key is gone. The clearing keeps the medium's numbers and password, so
  // these still describe whatever medium the context named before.
  ClearKeyContext(pContext);
  pContext->pKey = pKey;
  // Kept because ExportKey uses it as the password of a silent export.
  CopyPassword(pContext->szContainerPassword, pszPassword);
  // A key without an own certificate is still read.
  if (FindOwnCertificate(TheTrustedListServices(), pKey, &pContext->pCertificate) != 0)
    pContext->pCertificate = nullptr;
  // A key opened from memory counts as unprotected, so its info can be read and it can be
  // exported.
  pContext->bProtected = 0;
  return 0;
}

// Reads a key from a medium into a context. A silent call takes the medium and its password from
// the context itself; otherwise the operator chooses and the context receives the choice. The
// earlier key is released only after the new one has opened, so a failed reading leaves the
// context unchanged.
DWORD CAPrivateKeyManager::ReadPrivateKey(KeyContextRecord* pContext, BOOL bFindCertificate, BOOL bSilent,
                                          DWORD dwOption, HWND hParent, void* pReserved) {
  (void)pReserved;
  if (pContext == nullptr) {
    ReportError(ReadFromMediumFailedText(), OV_ERROR_BAD_PARAMETER, bSilent);
    return OV_ERROR_BAD_PARAMETER;
  }
  Medium m;
  // ChooseMedium would refuse a silent call that brings no record, so the context's fields are
  // used directly. The last-medium pair, which ChooseMedium normally notes, has to be set by hand
  // in this branch.
  if (bSilent) {
    m.dwType = pContext->dwTypeIndex;
    m.dwDevice = pContext->dwDevIndex;
    CopyPassword(m.szPassword, pContext->szPassword);
    m_dwLastType = m.dwType;
    m_dwLastDevice = m.dwDevice;
  } else if (DWORD r = ChooseMedium(nullptr, MediumDialog::kRead, bSilent, dwOption, hParent, &m)) {
    return r;
  }
  Progress progress(bSilent, ReadingFromMediumText(), hParent);
  IPKIPrivateKey* pKey = nullptr;
  DWORD r = OpenPrivateKey(m.dwType, m.dwDevice, m.szPassword, m_dwMode, nullptr, &pKey, nullptr, hParent,
                           m_pszNamedKey, m_pszNamedKeyLabel);
  progress.Close();
  if (r != 0) {
    ShowKeyMediaFailure(m.dwType, m.dwDevice, ReadFromMediumFailedText(), r, bSilent, hParent);
    return r;
  }
  // The clearing puts back the old type, device and passwords, so the medium just used must be
  // written after it and not before.
  ClearKeyContext(pContext);
  pContext->dwTypeIndex = m.dwType;
  pContext->dwDevIndex = m.dwDevice;
  CopyPassword(pContext->szPassword, m.szPassword);
  pContext->pKey = pKey;
  if (bFindCertificate && FindOwnCertificate(TheTrustedListServices(), pKey, &pContext->pCertificate) != 0)
    pContext->pCertificate = nullptr;
  pContext->bProtected = 0;
  // A key that was read out of its medium stays unprotected. One that lives on a device depends on
  // that device's flags. If the device cannot be asked, the key is given up again, so the caller
  // never holds a key whose protection is unknown.
  if (IsPrivateKeyOnDevice(pKey)) {
    IKMDeviceType* pDevice = GetPrivateKeyDevice(pKey);
    if (pDevice == nullptr) {
      ResetKeyContext(pContext);
      return OV_ERROR_DATA_FORMAT;
    }
    // The open device the key lives on tells whether it guards its keys.
    KMDeviceInfo info = {};
    if (pDevice->GetInfo(nullptr, &info, nullptr) != 0) {
      ResetKeyContext(pContext);
      return OV_ERROR_KEY_MEDIA;
    }
    // ExportKey and GetKeyInfoFromContext refuse a context that carries this mark.
    pContext->bProtected = (info.dwFlags & KM_INFO_PROTECTED) != 0 ? 1 : 0;
  }
  return 0;
}

// Starts a record from raw memory. Earlier contents are not released, so a filled record must go
// through ResetKeyContext first. The pointers are taken without adding references, and
// ResetKeyContext later releases them, so the caller hands its references over with the call.
DWORD CAPrivateKeyManager::InitKeyContext(KeyContextRecord* pContext, IPKIPrivateKey* pKey,
                                          IPKICertificate* pCertificate) {
  if (pContext == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  memset(pContext, 0, sizeof *pContext);
  pContext->qwFilled = 1;
  pContext->pKey = pKey;
  pContext->pCertificate = pCertificate;
  return 0;
}

// The output receives the KM_INFO_PROTECTED flag or 0, so callers should test for non-zero and not
// compare with TRUE. On failure it keeps the caller's value.
DWORD CAPrivateKeyManager::IsHardwareKeyMedia(const OrvelKeyMedia* pMedium, uint32_t* pbProtected, BOOL bSilent,
                                              DWORD dwOption, HWND hParent, void* pReserved) {
  (void)pReserved;
  if (pbProtected == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  Medium m;
  if (DWORD r = ChooseMedium(pMedium, MediumDialog::kRead, bSilent, dwOption, hParent, &m))
    return r;
  Progress progress(bSilent, CheckingMediumText(), hParent);
  DWORD r = 0;
  uint32_t bProtected = 0;
  // With a password the device itself is opened and gives the answer, so a device that cannot be
  // opened is an error. Without one the answer describes the type as a whole, not the particular
  // device. An operator who leaves the password empty in the dialog gets this second form.
  if (m.szPassword[0] != '\0') {
    r = OpenKeyMediaDevice(6, m.dwType, m.dwDevice, m.szPassword, &bProtected, FALSE, nullptr, nullptr, FALSE, nullptr,
                           m_pszNamedKey, m_pszNamedKeyLabel, nullptr, nullptr);
  } else {
    // Without a password the type tells it, no device is opened.
    KMDeviceInfo info = {};
    r = GetKeyMediaTypeInfo(m.dwType, 0, &info);
    bProtected = (info.dwFlags & KM_INFO_PROTECTED) != 0 ? 1 : 0;
  }
  progress.Close();
  if (r != 0) {
    ShowKeyMediaFailure(m.dwType, m.dwDevice, MediumParametersText(), r, bSilent, hParent);
    return r;
  }
  *pbProtected = bProtected ? static_cast<uint32_t>(KM_INFO_PROTECTED) : 0;
  return 0;
}

DWORD CAPrivateKeyManager::IsPrivateKeyExists(const OrvelKeyMedia* pMedium, uint32_t* pbExists, BOOL bSilent,
                                              DWORD dwOption, HWND hParent, void* pReserved) {
  (void)pReserved;
  if (pbExists == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  Medium m;
  if (DWORD r = ChooseMedium(pMedium, MediumDialog::kRead, bSilent, dwOption, hParent, &m))
    return r;
  Progress progress(bSilent, CheckingMediumText(), hParent);
  // The answer is collected here and copied out only after success, so a failure leaves the
  // caller's value alone.
  uint32_t bExists = 0;
  // The question takes the medium's password: a wrong one is refused on a
  // medium without a password of its own too.
  DWORD r = CheckStoredKeyPasswordOn(m.dwType, m.dwDevice, m.szPassword, m_pszNamedKey, m_pszNamedKeyLabel);
  // The question is put to the device only after the password check has passed.
  if (r == 0)
    r = IsKeyOnDevice(m.dwType, m.dwDevice, m.szPassword, 6, nullptr, &bExists, m_pszNamedKey, m_pszNamedKeyLabel);
  progress.Close();
  if (r != 0) {
    ShowKeyMediaFailure(m.dwType, m.dwDevice, MediumParametersText(), r, bSilent, hParent);
    return r;
  }
  *pbExists = bExists;
  return 0;
}

// Names the medium that the last operation chose. The result is 0 in every case, and an empty
// string means that a name is not known. Either buffer may be null. Before any medium has been
// chosen both names stay empty.
DWORD CAPrivateKeyManager::GetLastKeyMediaNames(char* pszTypeName, char* pszDeviceName) {
  if (pszTypeName != nullptr)
    pszTypeName[0] = '\0';
  if (pszDeviceName != nullptr)
    pszDeviceName[0] = '\0';
  if (m_dwLastType == static_cast<DWORD>(-1) && m_dwLastDevice == static_cast<DWORD>(-1))
    return 0;
  // A key-file type gets no type name, though the device name is still asked for. After a failed
  // call the buffer is emptied again, in case something was written to it.
  if (pszTypeName != nullptr && !IsFileSystemType(m_dwLastType) && EnumKeyMediaTypes(m_dwLastType, pszTypeName) != 0)
    pszTypeName[0] = '\0';
  // Elsewhere in this code the same call gets a buffer of 257 bytes, so the caller's buffer should
  // be no smaller.
  if (pszDeviceName != nullptr && EnumKeyMediaDevices(m_dwLastType, m_dwLastDevice, pszDeviceName) != 0)
    pszDeviceName[0] = '\0';
  return 0;
}

// Reads one container and hands it out so that it opens with the medium's password, whatever
// password it was stored under. The raw container is read, the password that opens it is found,
// and the container is rewritten if that is a different one; the key info follows. The container
// moves to the caller as the very last step, so every failure before that leaves the output as it
// was.
DWORD CAPrivateKeyManager::ReadKeyContainerOnce(const Medium& m, Blob* pContainer, Blob* pKeyInfo, BOOL bSilent,
                                                HWND hParent) {
  Progress progress(bSilent, ReadingFromMediumText(), hParent);
  // Ends the progress, reports the failure and returns its code, so each failing step can leave in
  // one statement.
  auto fail = [&](DWORD r, const char* pszText) {
    progress.Close();
    ReportError(pszText, r, bSilent);
    return r;
  };
  KMDeviceInfo info = {};
  char szDevice[257] = "";
  // Both answers are needed further down: the type's flags give the protection kind, and the
  // device's name is one of the passwords that FindOpeningPassword tries.
  DWORD r = GetKeyMediaTypeInfo(m.dwType, 0, &info);
  if (r == 0)
    r = EnumKeyMediaDevices(m.dwType, m.dwDevice, szDevice);
  if (r != 0)
    return fail(r, ReadFromMediumFailedText());
  OwnedBlob raw;
  if ((r = ReadKeyFromDevice(m.dwType, m.dwDevice, m.szPassword, m_dwMode, nullptr, raw.get(), m_pszNamedKey,
                             m_pszNamedKeyLabel)) != 0)
    return fail(r, ReadFromMediumFailedText());
  std::string opened;
  if ((r = FindOpeningPassword(raw.get(), GetKeyContainerProtection(info.dwFlags), szDevice, m.szPassword,
                               &opened)) != 0)
    return fail(r, ReadFromMediumFailedText());
  uint32_t kinds = 0;
  // The search only established that the password fits. This second opening asks what is inside,
  // and a container without any kind of key is treated as unreadable.
  r = GetKeyContainerKinds(raw.get(), opened.c_str(), &kinds);
  if (r != 0 || kinds == 0) {
    ov::SecureWipe(&opened[0], opened.size());
    return fail(OV_ERROR_READ_PRIVATE_KEY, ReadFromMediumFailedText());
  }
  // The caller always gets a container under the password it gave.
  OwnedBlob container;
  // With a medium password of "1234", a container that opens with the built-in pass phrase is
  // rewritten under "1234", while one that already opens with "1234" is handed on byte for byte.
  // The password found is wiped in both branches right after its last use.
  if (opened != m.szPassword) {
    r = ReprotectKeyContainer(raw.get(), KM_PROTECTION_USER_PASSWORD, nullptr, opened.c_str(), m.szPassword,
                              container.get(), nullptr, nullptr);
    ov::SecureWipe(&opened[0], opened.size());
    if (r != 0)
      return fail(OV_ERROR_DATA_FORMAT, ReadFromMediumFailedText());
  } else {
    ov::SecureWipe(&opened[0], opened.size());
    raw.MoveTo(container.get());
  }
  if (pKeyInfo != nullptr) {
    *pKeyInfo = {0, nullptr};
    // The record stored on the medium comes first. If it cannot be read, the info is computed from
    // the container, which by now opens with the medium's password; that is why this step comes
    // after the rewriting. An error is returned only when both ways fail.
    r = ReadKeyFromDevice(m.dwType, m.dwDevice, m.szPassword, KM_KIND_KEY_INFO, nullptr, pKeyInfo, m_pszNamedKey,
                          m_pszNamedKeyLabel);
    if (r != 0)
      r = GetContainerKeyInfo(container.get(), m.szPassword, pKeyInfo, 2);
    if (r != 0)
      return fail(r, OV_TEXT("Виникла помилка при зчитуванні інформації про особистий ключ з носія ключової "
                             "інформації"));
  }
  container.MoveTo(pContainer);
  return 0;
}

// Chooses a medium, refuses a protected one and leaves the reading to ReadKeyContainerOnce.
// pszPassword, if given, must have room for 65 bytes; it receives the password that opens the
// container, and the caller has to wipe it. The output container is emptied at the start, so it is
// empty after a failure.
DWORD CAPrivateKeyManager::ReadKeyContainer(const OrvelKeyMedia* pMedium, Blob* pContainer, Blob* pKeyInfo,
                                            char* pszPassword, BOOL bSilent, DWORD dwOption, HWND hParent,
                                            void* pReserved) {
  (void)pReserved;
  if (pContainer == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pContainer = {0, nullptr};
  for (;;) {
    Medium m;
    if (DWORD r = ChooseMedium(pMedium, MediumDialog::kRead, bSilent, dwOption, hParent, &m))
      return r;
    Progress progress(bSilent, CheckingMediumText(), hParent);
    uint32_t bProtected = 0;
    // Opened before anything is read, to learn whether the medium is protected. A medium that
    // cannot be opened with this password ends the call here, also when it came from a dialog.
    DWORD r = OpenKeyMediaDevice(6, m.dwType, m.dwDevice, m.szPassword, &bProtected, FALSE, nullptr, nullptr, FALSE,
                                 nullptr, m_pszNamedKey, m_pszNamedKeyLabel, nullptr, nullptr);
    progress.Close();
    if (r != 0) {
      ShowKeyMediaFailure(m.dwType, m.dwDevice, MediumParametersText(), r, bSilent, hParent);
      return r;
    }
    if (bProtected) {
      // The keys of a protected medium never leave it.
      ReportError(OV_TEXT("Резервне копіювання особистого ключа з захищеного носія ключової інформації не можливе"),
                  OV_ERROR_BAD_PARAMETER, bSilent);
      // A medium named by the caller would come back unchanged on the next pass, so the loop has
      // to end. After a dialog the operator may choose another, and cancelling ends the loop. Each
      // pass makes a new Medium, so the refused one has already wiped its passwords and given back
      // its list.
      if (m.bFromRecord)
        return OV_ERROR_BAD_PARAMETER;
      continue;
    }
    if ((r = ReadKeyContainerOnce(m, pContainer, pKeyInfo, bSilent, hParent)) != 0)
      return r;
    if (pszPassword != nullptr)
      CopyPassword(pszPassword, m.szPassword);
    return 0;
  }
}

// Writes the container and, for a user key, the key-info record after it. These are two separate
// writes: if the second fails, the call returns an error although the key is already on the
// medium.
DWORD CAPrivateKeyManager::WriteKeyContainerOnce(const Medium& m, const Blob* pContainer, const Blob* pKeyInfo,
                                                 const char* pszContainerPassword, BOOL bSilent, HWND hParent) {
  KMDeviceInfo info = {};
  char szDevice[257] = "";
  // The flags decide the protection the container gets on this medium, and the device's name goes
  // into the rewriting as well.
  DWORD r = GetKeyMediaTypeInfo(m.dwType, 0, &info);
  if (r == 0)
    r = EnumKeyMediaDevices(m.dwType, m.dwDevice, szDevice);
  if (r != 0) {
    ReportError(WriteToMediumFailedText(), r, bSilent);
    return r;
  }
  Progress progress(bSilent, OV_TEXT("Запис особистого ключа на носій ключової інформації"), hParent);
  // Rewritten under the medium's password (or the installation's pass
  // phrase on media that guard access); a container that does not open
  // with the password given is never written.
  OwnedBlob rewritten;
  uint32_t bSame = 0;
  if (ReprotectKeyContainer(pContainer, GetKeyContainerProtection(info.dwFlags), szDevice, pszContainerPassword,
                            m.szPassword, rewritten.get(), &bSame, nullptr) != 0) {
    progress.Close();
    ReportError(WriteToMediumFailedText(), OV_ERROR_OPEN_PRIVATE_KEY, bSilent);
    return OV_ERROR_OPEN_PRIVATE_KEY;
  }
  // With bSame set the original container is written as it is; otherwise the rewritten one, which
  // lives in its holder until the method returns.
  const Blob* pWritten = bSame ? pContainer : rewritten.get();
  r = WriteKeyToDevice(m.dwType, m.dwDevice, m.szPassword, m_dwMode, nullptr, pWritten, 0, m_pszNamedKey,
                       m_pszNamedKeyLabel);
  if (r != 0) {
    progress.Close();
    ReportError(WriteToMediumFailedText(), r, bSilent);
    return r;
  }
  // For any other mode no key-info record is written, so the work is done once the container is
  // stored.
  if (m_dwMode != KM_KIND_USER_KEY)
    return 0;
  // Declared outside the block because pKeyInfo may point into it until the second write is over.
  OwnedBlob computed;
  if (pKeyInfo == nullptr || pKeyInfo->data == nullptr) {
    // Computed from the original container and not from the one just written, because
    // pszContainerPassword opens the original, while the written one may be under another
    // password.
    if ((r = GetContainerKeyInfo(pContainer, pszContainerPassword, computed.get(), 2)) != 0) {
      progress.Close();
      ReportError(OV_TEXT("Виникла помилка при записі інформації про особистий ключ на носій ключової інформації"), r,
                  bSilent);
      return r;
    }
    pKeyInfo = computed.get();
  }
  r = WriteKeyToDevice(m.dwType, m.dwDevice, m.szPassword, KM_KIND_KEY_INFO, nullptr, pKeyInfo, 0, m_pszNamedKey,
                       m_pszNamedKeyLabel);
  progress.Close();
  if (r != 0)
    ReportError(OV_TEXT("Виникла помилка при записі інформації про особистий ключ на носій ключової інформації"), r,
                bSilent);
  return r;
}

// Works in stages: it obtains the container's password, finds a medium that is not protected,
// settles what happens to a key already there, and then writes through WriteKeyContainerOnce. The
// password is copied into a local buffer, so the caller's string is not needed once the loop
// starts.
DWORD CAPrivateKeyManager::WriteKeyContainer(const Blob* pContainer, const Blob* pKeyInfo,
                                             const char* pszContainerPassword, const OrvelKeyMedia* pMedium,
                                             BOOL bSilent, DWORD dwOption, HWND hParent, void* pReserved) {
  (void)pReserved;
  if (pContainer == nullptr || pContainer->data == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  char szContainerPassword[kPasswordSize] = "";
  if (pszContainerPassword != nullptr) {
    CopyPassword(szContainerPassword, pszContainerPassword);
  } else {
    const char* pszText = OV_TEXT("Виникла помилка при відкритті особистого ключа для запису на носій ключової "
                                  "інформації");
    // Only an operator can supply the missing password, so a silent call is refused here, before
    // any medium is opened.
    if (bSilent) {
      ReportError(pszText, OV_ERROR_NO_OPERATOR_DIALOG, bSilent);
      return OV_ERROR_NO_OPERATOR_DIALOG;
    }
    // The dialog takes a complete choice, but only the password is used afterwards. The medium to
    // write to is chosen separately in the loop.
    DWORD dwType = 0, dwDevice = 0;
    KeyMediaChoice choice = {&dwType, &dwDevice, szContainerPassword};
    const DWORD r = ShowKeyMediaPasswordDialog(
        nullptr, nullptr, OV_TEXT("Відкриття особистого ключа для запису на носій ключової інформації"), choice,
        hParent);
    if (r != 0) {
      ov::SecureWipe(szContainerPassword, sizeof szContainerPassword);
      if (r != OV_ERROR_CANCELED)
        ReportError(pszText, r, bSilent);
      return r;
    }
  }
  DWORD r = 0;
  // Every way out of this loop must be a break and not a return, because the container's password
  // is wiped after it.
  for (;;) {
    Medium m;
    if ((r = ChooseMedium(pMedium, MediumDialog::kWrite, bSilent, dwOption, hParent, &m)) != 0)
      break;
    Progress progress(bSilent, CheckingMediumText(), hParent);
    uint32_t bProtected = 0;
    // m.bClean can be set only by the write dialog, so a medium named by a record is opened
    // without that request.
    r = OpenKeyMediaDevice(6, m.dwType, m.dwDevice, m.szPassword, &bProtected, FALSE, nullptr, nullptr, m.bClean,
                           nullptr, m_pszNamedKey, m_pszNamedKeyLabel, nullptr, nullptr);
    progress.Close();
    if (r != 0) {
      ShowKeyMediaFailure(m.dwType, m.dwDevice, MediumParametersText(), r, bSilent, hParent);
      break;
    }
    if (bProtected) {
      ReportError(OV_TEXT("Резервне копіювання особистого ключа на захищений носій ключової інформації не можливе"),
                  OV_ERROR_BAD_PARAMETER, bSilent);
      // Set before the test so that the break returns it. When the operator gets another try, the
      // next choice overwrites it.
      r = OV_ERROR_BAD_PARAMETER;
      if (m.bFromRecord)
        break;
      continue;
    }
    uint32_t bExists = 0;
    // Asks about the kind of key this manager handles, given by m_dwMode, which is also the kind
    // that gets written.
    if ((r = IsKeyOnDevice(m.dwType, m.dwDevice, m.szPassword, m_dwMode, nullptr, &bExists, m_pszNamedKey,
                           m_pszNamedKeyLabel)) != 0) {
      ShowKeyMediaFailure(m.dwType, m.dwDevice, MediumParametersText(), r, bSilent, hParent);
      break;
    }
    if (bExists) {
      // A key already there is replaced only on the operator's word; an
      // unattended call never replaces it.
      if (bSilent) {
        r = OV_ERROR_WRITE_PRIVATE_KEY;
        ReportError(OV_TEXT("На носієві ключової інформації вже записаний особистий ключ"), r, bSilent);
        break;
      }
      const int answer = ShowMessageBox(
          hParent, OV_TEXT("На носієві ключової інформації вже записаний особистий ключ.\nПерезаписати його?"),
          CaptionText(), MB_YESNO | MB_ICONWARNING | OV_MB_DEFAULT_DESKTOP_ONLY);
      // Any answer but yes leaves the stored key alone and counts as a cancel, which is returned
      // without an error message.
      if (answer != IDYES) {
        r = OV_ERROR_CANCELED;
        break;
      }
    }
    // WriteKeyContainerOnce reports its own failures, so the loop ends with its code whatever that
    // is, and a failed write is not tried again.
    r = WriteKeyContainerOnce(m, pContainer, pKeyInfo, szContainerPassword, bSilent, hParent);
    break;
  }
  ov::SecureWipe(szContainerPassword, sizeof szContainerPassword);
  return r;
}

// The shared first step of the key-info operations: chooses the medium and opens the key on it. On
// success the caller owns the key and must give it to ReleasePrivateKey. Failures have been
// reported already, so callers just return the code.
DWORD CAPrivateKeyManager::ReadKeyOfMedium(const OrvelKeyMedia* pMedium, const char* pszProgress, BOOL bSilent,
                                           DWORD dwOption, HWND hParent, IPKIPrivateKey** ppKey) {
  Medium m;
  if (DWORD r = ChooseMedium(pMedium, MediumDialog::kRead, bSilent, dwOption, hParent, &m))
    return r;
  Progress progress(bSilent, pszProgress, hParent);
  const DWORD r = OpenPrivateKey(m.dwType, m.dwDevice, m.szPassword, 6, nullptr, ppKey, nullptr, hParent,
                                 m_pszNamedKey, m_pszNamedKeyLabel);
  progress.Close();
  if (r != 0)
    ShowKeyMediaFailure(m.dwType, m.dwDevice, ReadFromMediumFailedText(), r, bSilent, hParent);
  return r;
}

DWORD CAPrivateKeyManager::GetKeyInfo(const OrvelKeyMedia* pMedium, Blob* pKeyInfo, BOOL bSilent, DWORD dwOption,
                                      HWND hParent, void* pReserved) {
  (void)pReserved;
  if (pKeyInfo == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  IPKIPrivateKey* pKey = nullptr;
  DWORD r = ReadKeyOfMedium(pMedium, ReadingKeyInfoText(), bSilent, dwOption, hParent, &pKey);
  if (r != 0)
    return r;
  r = BuildPrivateKeyInfo(pKey, pKeyInfo, 2);
  // Released before the result is examined, so the key goes on success and failure alike.
  ReleasePrivateKey(pKey);
  if (r != 0)
    ReportError(OV_TEXT("Виникла помилка при зчитуванні інформації про особистий ключ з носія ключової інформації"), r,
                bSilent);
  return r;
}

// The counterpart of GetKeyInfo for a container in memory. No medium is chosen, and the password
// is the container's own.
DWORD CAPrivateKeyManager::GetKeyInfoBinary(const Blob* pContainer, const char* pszPassword, Blob* pKeyInfo,
                                            BOOL bSilent, DWORD dwOption, HWND hParent) {
  (void)dwOption;
  (void)hParent;
  if (pContainer == nullptr || pKeyInfo == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const DWORD r = GetContainerKeyInfo(pContainer, pszPassword, pKeyInfo, 2);
  if (r != 0)
    ReportError(KeyInfoFailedText(), r, bSilent);
  return r;
}

// Shows the key's info and, unless bKeyInfoOnly is set, its certificate. Nothing is handed out, so
// a silent call tells through its code alone whether the key opens and its certificate is found.
// When a container is given, the key comes from it, and pMedium is then needed merely for its
// password; its type and device are not read.
DWORD CAPrivateKeyManager::GetKeyInfoWithCertificates(const OrvelKeyMedia* pMedium, const Blob* pContainer,
                                                      BOOL bKeyInfoOnly, BOOL bSilent, DWORD dwOption, HWND hParent,
                                                      void* pReserved) {
  (void)pReserved;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  IPKIPrivateKey* pKey = nullptr;
  DWORD dwKind = 0;
  if (pContainer != nullptr) {
    if (pMedium == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    if (!pFormats->OpenKeyContainerEx(pContainer, pMedium->szPassword, FALSE, &dwKind, &pKey) || pKey == nullptr) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні інформації про особистий ключ"), OV_ERROR_OPEN_PRIVATE_KEY,
                  bSilent);
      return OV_ERROR_OPEN_PRIVATE_KEY;
    }
  } else if (DWORD r = ReadKeyOfMedium(pMedium, ReadingKeyInfoText(), bSilent, dwOption, hParent, &pKey)) {
    return r;
  }
  DWORD r = 0;
  if (bKeyInfoOnly) {
    // dwKind stays 0 for a key read from a medium, so this check can apply only to a container
    // opened above.
    if (dwKind != 0 && !pFormats->CheckKeyContainerKeys(pKey)) {
      r = OV_ERROR_DATA_FORMAT;
      ReportError(OV_TEXT("Виникла помилка при розборі інформації про особистий ключ"), r, bSilent);
    } else if (!bSilent) {
      ShowKeyInfoDialog(pKey, 0, nullptr, hParent);
    }
  } else {
    ov::RefHolder<IPKICertificate> certificate;
    r = FindKeyCertificates(pKey, nullptr, certificate.out(), !bSilent, hParent, FALSE, nullptr, FALSE, bSilent,
                            nullptr);
    if (r != 0) {
      ReportError(OV_TEXT("Виникла помилка при отриманні інформації про сертифікат особистого ключа"), r, bSilent);
    } else if (!bSilent) {
      ShowKeyInfoDialog(pKey, 0, nullptr, hParent);
      ShowCertificateDialog(certificate.get(), 0, nullptr, hParent);
    }
  }
  // Both branches come here without an early return, because the dialogs use the key and it has to
  // be released after them.
  ReleasePrivateKey(pKey);
  return r;
}

// Takes the same steps as GetKeyInfo, but RecoverPrivateKeyInfo works the info out at the end. The
// key is released before the result is examined here too.
DWORD CAPrivateKeyManager::RecoverKeyInfo(const OrvelKeyMedia* pMedium, Blob* pKeyInfo, BOOL bSilent, DWORD dwOption,
                                          HWND hParent, void* pReserved) {
  (void)pReserved;
  if (pKeyInfo == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  IPKIPrivateKey* pKey = nullptr;
  DWORD r = ReadKeyOfMedium(pMedium, ReadingFromMediumText(), bSilent, dwOption, hParent, &pKey);
  if (r != 0)
    return r;
  r = RecoverPrivateKeyInfo(pKey, pKeyInfo, FALSE, 2);
  ReleasePrivateKey(pKey);
  if (r != 0)
    ReportError(RecoverFailedText(), r, bSilent);
  return r;
}

DWORD CAPrivateKeyManager::RecoverKeyInfoBinary(const Blob* pContainer, const char* pszPassword, Blob* pKeyInfo,
                                                BOOL bSilent, DWORD dwOption, HWND hParent) {
  (void)dwOption;
  (void)hParent;
  if (pContainer == nullptr || pKeyInfo == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const DWORD r = RecoverContainerKeyInfo(pContainer, pszPassword, pKeyInfo, TRUE);
  if (r != 0)
    ReportError(RecoverFailedText(), r, bSilent);
  return r;
}

DWORD CAPrivateKeyManager::GeneratePrivateKeyEx(const OrvelKeyMedia* pMedium, const KeyManagerGeneration* pArguments) {
  if (pArguments == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The arguments go on as given, with the ECDSA part that GeneratePrivateKey removes.
  return GenerateWith(pMedium, *pArguments);
}

// Formats the medium if asked, translates the caller's arguments for the core and runs it. The
// password is copied to a local buffer that is certain to be terminated.
DWORD CAPrivateKeyManager::GenerateWith(const OrvelKeyMedia* pMedium, const KeyManagerGeneration& a) {
  char szPassword[kPasswordSize] = "";
  if (pMedium != nullptr)
    CopyPassword(szPassword, pMedium->szPassword);
  // Only a medium named by the caller is formatted here. When the operator is to choose, bFormat
  // still reaches the core, but as bOverwrite.
  if (a.bFormat && pMedium != nullptr) {
    uint32_t bProtected = 0;
    const DWORD r = OpenKeyMediaDevice(6, pMedium->dwTypeIndex, pMedium->dwDevIndex, szPassword, &bProtected, FALSE,
                                       nullptr, nullptr, TRUE, nullptr, m_pszNamedKey, m_pszNamedKeyLabel, nullptr,
                                       nullptr);
    if (r != 0) {
      // The core notes the chosen medium through the pointers set further down. This failure comes
      // before the core runs, so the pair is set by hand.
      m_dwLastType = pMedium->dwTypeIndex;
      m_dwLastDevice = pMedium->dwDevIndex;
      ov::SecureWipe(szPassword, sizeof szPassword);
      ReportError(OV_TEXT("Виникла помилка при форматуванні носія ключової інформації"), r, a.bSilent);
      return r;
    }
  }
  PrivateKeyGeneration g;
  g.dwKeyKind = m_dwMode;
  // Without a record the core has to let the operator choose, and the type, device and password
  // keep the defaults of PrivateKeyGeneration.
  g.bChooseMedium = pMedium == nullptr ? TRUE : FALSE;
  if (pMedium != nullptr) {
    g.dwTypeIndex = pMedium->dwTypeIndex;
    g.dwDevIndex = pMedium->dwDevIndex;
    g.pszPassword = szPassword;
  }
  // In the signature kind that follows, 4 becomes 5 and 5 becomes 6, while other values pass
  // unchanged: 3 stays 3. The key-agreement, RSA and ECDSA kinds are not shifted.
  g.dwDSTUKeyType = a.dwDSTUType;
  // Kinds 4 and 5 name the two parameter-file kinds of the core.
  g.dwSignatureKind = a.dwSignKind >= 4 && a.dwSignKind <= 5 ? a.dwSignKind + 1 : a.dwSignKind;
  g.dwKeyAgreementKind = a.dwKEPKind;
  g.pszDSTUDirectory = a.pszDSTUDirectory;
  g.dwInternational = a.dwInternational;
  g.dwRSAKind = a.dwRSAKind;
  g.pszRSADirectory = a.pszRSADirectory;
  g.dwECDSAKind = a.dwECDSAKind;
  g.pszECDSADirectory = a.pszECDSADirectory;
  g.pContainer = a.pContainer;
  // Follows from whether the caller gave a place for the container; there is no separate argument
  // for it.
  g.bContainerAsData = a.pContainer != nullptr ? TRUE : FALSE;
  g.pKeyInfo = a.pKeyInfo;
  g.pSignatureRequest = a.pSignRequest;
  g.pszSignatureRequestName = a.pszSignRequestName;
  g.pKeyAgreementRequest = a.pKEPRequest;
  g.pszKeyAgreementRequestName = a.pszKEPRequestName;
  g.pRSARequest = a.pRSARequest;
  g.pszRSARequestName = a.pszRSARequestName;
  g.pECDSARequest = a.pECDSARequest;
  g.pszECDSARequestName = a.pszECDSARequestName;
  g.bSilent = a.bSilent;
  g.hParent = a.hParent;
  g.bAddValueToNames = TRUE;
  g.pszNamedKey = m_pszNamedKey;
  g.pszNamedKeyLabel = m_pszNamedKeyLabel;
  // These point into the manager, so the medium chosen during generation becomes the one that
  // GetLastKeyMediaNames reports.
  g.pdwChosenType = &m_dwLastType;
  g.pdwChosenDevice = &m_dwLastDevice;
  g.bOverwrite = a.bFormat;
  const DWORD r = GeneratePrivateKeyCore(g);
  // g.pszPassword points at this buffer, so it may be wiped only after the core has returned.
  ov::SecureWipe(szPassword, sizeof szPassword);
  return r;
}

// Stores a certificate beside the key it belongs to. The key identifiers come from the key-info
// record on the medium; a certificate is looked for locally and then through CMP, and the record
// is written back with the certificate after its header. Whatever followed the header before is
// replaced.
DWORD CAPrivateKeyManager::ImportCertificateToKeyMedia(const OrvelKeyMedia* pMedium, BOOL bSilent, DWORD dwOption,
                                                       HWND hParent) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  Medium m;
  if (DWORD r = ChooseMedium(pMedium, MediumDialog::kRead, bSilent, dwOption, hParent, &m))
    return r;
  Progress progress(bSilent, ReadingKeyInfoText(), hParent);
  // Has to live until the end: p and all the collected identifiers point into its bytes.
  OwnedBlob record;
  DWORD r = ReadKeyFromDevice(m.dwType, m.dwDevice, m.szPassword, KM_KIND_KEY_INFO, nullptr, record.get(),
                              m_pszNamedKey, m_pszNamedKeyLabel);
  progress.Close();
  if (r != 0) {
    ReportError(OV_TEXT("Виникла помилка при зчитуванні інформації про особистий ключ"), r, bSilent);
    return r;
  }
  const BYTE* p = record.get()->data;
  const DWORD n = record.get()->length;
  auto get32 = [&](size_t at) { return GetKeyInfoWord(p + at); };
  // A record of fewer than 4 bytes has no version word to read. It gets 0, which the check below
  // does not accept.
  const uint32_t version = n >= 4 ? get32(0) : 0;
  // Any version other than 2 is measured by the first size here, but only 1 and 2 pass the next
  // test. That test also requires the whole header to be present before its other words are read.
  const DWORD header = version == 2 ? OV_KEY_INFO_SIZE_V2 : OV_KEY_INFO_SIZE_V1;
  std::vector<const BYTE*> ids;
  if ((version == 1 || version == 2) && n >= header) {
    // The words at 4, 8 and 12 tell which identifiers are present; their places start at 16 and
    // lie 32 bytes apart. Example for version 2 with the words 1, 0 and 6: the first gives the
    // identifier at 16, the second none, and the third, holding both 2 and 4, those at 80 and 112.
    if (get32(4) & 1)
      ids.push_back(p + 16);
    if (get32(8) != 0)
      ids.push_back(p + 48);
    if (get32(12) & 2)
      ids.push_back(p + 80);
    // Version 1 is not read at 112. There a third word of exactly 4 means the place at 80. A word
    // of 6 was already served by the test before and does not match here, so that identifier is
    // not added twice.
    if (version == 2 && (get32(12) & 4))
      ids.push_back(p + 112);
    else if (version == 1 && get32(12) == 4)
      ids.push_back(p + 80);
  }
  // Catches an unknown version and a record that is too short as well as one that names no keys.
  if (ids.empty()) {
    ReportError(OV_TEXT("Виникла помилка при розборі інформації про особистий ключ"), OV_ERROR_DATA_FORMAT, bSilent);
    return OV_ERROR_DATA_FORMAT;
  }
  ov::RefHolder<IPKICertificate> chosen;
  {
    // The enclosing braces end this progress before the next one starts.
    Progress search(bSilent, OV_TEXT("Пошук сертифікатів у файловому сховищі для імпорту на носій ключової інформації"),
                    hParent);
    // The identifiers are tried in record order and the first hit stays, since later passes see
    // that something was chosen. Reset drops anything a failed search may have left in the holder.
    for (const BYTE* pID : ids)
      if (!chosen && FindCertificateByKeyID(TheTrustedListServices(), pID, chosen.out(), FALSE, 0) != 0)
        chosen.Reset();
  }
  if (!chosen) {
    Progress loading(bSilent, OV_TEXT("Формування списку сертифікатів для імпорту на носій ключової інформації з ЦСК"),
                     hParent);
    OwnedBlob bundle;
    // Reached only when the local search found nothing. All the identifiers go into a single
    // request.
    r = LoadCertificatesFromCMP(nullptr, DWORD(ids.size()), ids.data(), nullptr, nullptr, nullptr, hParent,
                                CMPSaveLoadedCertificates(), bundle.get(), bSilent, FALSE, nullptr, nullptr);
    loading.Close();
    if (r != 0) {
      ReportError(OV_TEXT("Виникла помилка при формуванні списку сертифікатів для імпорту з ЦСК"), r, bSilent);
      return r;
    }
    // Only a downloaded certificate of one of the key's own keys is offered.
    ov::RefHolder<IPKISignedData> list;
    // An answer that cannot be decoded leaves nothing chosen, so it ends below as a certificate
    // not found and not as a format error.
    if (pFormats->DecodeSignedData(bundle.get(), list.out()) && list) {
      for (const BYTE* pID : ids) {
        DWORD dwIndex = 0;
        if (!chosen && pFormats->FindCertificateByKeyIDDefault(list.get(), pID, &dwIndex))
          pFormats->GetSignedDataCertificate(list.get(), dwIndex, chosen.out());
      }
    }
  }
  if (!chosen) {
    ShowOperatorMessage(OV_TEXT("Не знайдено сертифікатів для імпорту"), 0, nullptr,
                        MB_ICONINFORMATION | OV_MB_DEFAULT_DESKTOP_ONLY, bSilent);
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  }
  // The operator confirms the certificate found for the key's first key.
  if (!bSilent) {
    // A missing dialog is let through, so the import goes on without confirmation where none can
    // be shown. A cancel stops it quietly, and other codes are reported.
    r = ShowCertificateDialog(chosen.get(), 0, nullptr, hParent);
    if (r != 0 && r != OV_ERROR_NO_OPERATOR_DIALOG) {
      if (r != OV_ERROR_CANCELED)
        ReportError(OV_TEXT("Виникла помилка при виборі сертифікату для імпорту на носій ключової інформації"), r,
                    bSilent);
      return r;
    }
  }
  Progress importing(bSilent, OV_TEXT("Імпорт сертифікату на носій ключової інформації"), hParent);
  // A plain blob without a holder, so it has to be freed by hand both when the allocation below
  // fails and after its bytes have been copied.
  Blob encoded = {0, nullptr};
  if (chosen->Encode(&encoded) != 0 || encoded.data == nullptr) {
    importing.Close();
    ReportError(OV_TEXT("Виникла помилка при підготовці сертифікату для імпорту"), OV_ERROR_DATA_FORMAT, bSilent);
    return OV_ERROR_DATA_FORMAT;
  }
  OwnedBlob updated;
  if (!AllocFormatsBlob(updated.get(), header + encoded.length)) {
    pFormats->FreeBlob(&encoded);
    importing.Close();
    ReportError(OV_TEXT("Виникла помилка при підготовці сертифікату для імпорту"), OV_ERROR_MEMORY, bSilent);
    return OV_ERROR_MEMORY;
  }
  // The header keeps its flags and identifiers unchanged, and the certificate follows without a
  // gap. A certificate of 1200 bytes gives a record of the header's size plus 1200.
  memcpy(updated.get()->data, p, header);
  memcpy(updated.get()->data + header, encoded.data, encoded.length);
  pFormats->FreeBlob(&encoded);
  r = WriteKeyToDevice(m.dwType, m.dwDevice, m.szPassword, KM_KIND_KEY_INFO, nullptr, updated.get(), 0,
                       m_pszNamedKey, m_pszNamedKeyLabel);
  importing.Close();
  if (r != 0)
    ReportError(OV_TEXT("Виникла помилка при імпорті сертифікату на носій ключової інформації"), r, bSilent);
  return r;
}

// Works on a key that is already open. The key remains the caller's and, unlike in GetKeyInfo, is
// not released here.
DWORD CAPrivateKeyManager::GetPrivateKeyInfo(IPKIPrivateKey* pKey, Blob* pKeyInfo, BOOL bSilent, HWND hParent) {
  (void)hParent;
  if (pKey == nullptr || pKeyInfo == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const DWORD r = BuildPrivateKeyInfo(pKey, pKeyInfo, 2);
  if (r != 0)
    ReportError(KeyInfoFailedText(), r, bSilent);
  return r;
}

// Makes new certificates from the caller's arguments and stores them in a directory. There is no
// silent parameter; the library's user-interface mode decides. The directory is probed before
// anything is generated, so one that cannot be written is noticed while the keys are still
// untouched.
DWORD CAPrivateKeyManager::MakeCertificatesToDirectory(const void* pRequest, const char* pszDirectory, HWND hParent) {
  const BOOL bSilent = TheLibraryState().UIMode() ? FALSE : TRUE;
  if (DWORD r = ProbeCertificateDirectory(pszDirectory, bSilent))
    return r;
  Blob certificates[kNewCertificateSlots] = {};
  if (pRequest == nullptr) {
    // A successful probe leaves its file in the directory. This call with no certificates is what
    // removes it on the early way out.
    WriteCertificatesToDirectory(pszDirectory, nullptr, 0);
    ReportError(OV_TEXT("Виникла помилка при формуванні нових сертифікатів"), OV_ERROR_BAD_PARAMETER, bSilent);
    return OV_ERROR_BAD_PARAMETER;
  }
  // The caller's arguments of MakeNewCertificate; the parameter file of the
  // signature key is kind 5 there.
  NewCertificateArguments a = *static_cast<const NewCertificateArguments*>(pRequest);
  if (a.dwSignatureKind == 4)
    a.dwSignatureKind = 5;
  if (a.hParent == nullptr)
    a.hParent = hParent;
  // Without a directory no output places are offered, so the local blobs stay empty and there is
  // nothing to write. Otherwise the blobs must outlive the generation, which fills them through
  // these pointers.
  for (DWORD i = 0; i < kNewCertificateSlots; ++i)
    a.pCertificates[i] = pszDirectory != nullptr ? &certificates[i] : nullptr;
  const DWORD r = MakeNewCertificate(a);
  // Runs whatever the generation returned, because it frees the blobs that were filled and removes
  // the probe's file.
  WriteCertificatesToDirectory(pszDirectory, certificates, kNewCertificateSlots);
  return r;
}

// Replaces the operator's key on its medium with new keys of the same kinds and stores their
// certificates. The key must have its own certificate, hold a national key and have a usage that
// allows signing. All these checks and the probe of the directory come before the generation, so a
// refusal leaves the medium as it was.
DWORD CAPrivateKeyManager::MakeNewCertificatesForExistingKeys(const char* pszDirectory, HWND hParent) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  const BOOL bSilent = TheLibraryState().UIMode() ? FALSE : TRUE;
  KeyContextRecord context = {};
  // The zeroed context names no medium, so the reading must not be silent: the operator has to
  // choose, whatever the library's mode.
  DWORD r = ReadPrivateKey(&context, TRUE, FALSE, 0, hParent, nullptr);
  if (r != 0)
    return r;
  // Releases the key and certificate, then wipes the record with its passwords. Despite the name
  // it is also the normal way out, called at the end with whatever code the generation gave, 0
  // included. A null text means that no message is shown here.
  auto fail = [&](DWORD dwCode, const char* pszText) {
    ResetKeyContext(&context);
    ov::SecureWipe(&context, sizeof context);
    if (pszText != nullptr)
      ReportError(pszText, dwCode, bSilent);
    return dwCode;
  };
  if (context.pCertificate == nullptr)
    return fail(OV_ERROR_DATA_FORMAT, nullptr);
  DWORD national = 0, international = 0;
  if (!pFormats->GetPrivateKeyFlags(context.pKey, &national, &international))
    return fail(OV_ERROR_DATA_FORMAT, KeyInfoFailedText());
  if ((national & PKI_KEY_NATIONAL) == 0)
    return fail(OV_ERROR_NOT_SUPPORTED, OV_TEXT("Формування нових сертифікатів без наявних особистих ключів державних "
                                                "алгоритмів та протоколів неможливе"));
  DWORD dwHashCode = 0, dwHashSize = 0;
  ULONGLONG qwKeyUsage = 0;
  if (!pFormats->GetCertificateHashAlgorithm(context.pCertificate, &dwHashCode, &dwHashSize) ||
      !pFormats->GetCertificateKeyUsage(context.pCertificate, &qwKeyUsage))
    return fail(OV_ERROR_DATA_FORMAT, OV_TEXT("Виникла помилка при визначенні параметрів сертифікату державних "
                                              "алгоритмів та протоколів"));
  // Either of the two lowest usage bits is enough. A usage of 0x10 alone is refused, while 0x11
  // passes and also brings a new key-agreement key.
  if ((qwKeyUsage & 0x3) == 0)
    return fail(OV_ERROR_NOT_SUPPORTED, OV_TEXT("Формування нових сертифікатів без наявного сертифікату з відкритим "
                                                "ключем ЕЦП неможливе"));
  // The last check. Once it succeeds the probe's file exists, so WriteCertificatesToDirectory has
  // to follow on every path.
  if ((r = ProbeCertificateDirectory(pszDirectory, bSilent)) != 0)
    return fail(r, nullptr);
  // New keys of the kinds the key holds, on the parameters of its
  // certificates, replace it on its medium.
  const BOOL bKeyAgreement = (qwKeyUsage & 0x10) != 0;
  // The flags of the existing key and those of the request are different sets, so they are
  // translated one by one and not copied. ECDSA is also requested when the certificate has a
  // linked one, even if the key's flags do not show it.
  DWORD dwInternational = 0;
  if (international & PKI_KEY_RSA)
    dwInternational |= OV_KEYS_RSA;
  if ((international & PKI_KEY_ECDSA) || pFormats->GetLinkedCertificate(context.pCertificate) != nullptr)
    dwInternational |= OV_KEYS_ECDSA;
  NewCertificateArguments a;
  a.bInPlace = TRUE;
  // The arguments borrow the key and the certificate from the context, so the context may be reset
  // only after MakeNewCertificate has returned.
  a.pKey = context.pKey;
  a.pCertificate = context.pCertificate;
  // Hash code 1 gives the usual key type, and any other code the compact one.
  a.dwDSTUKeyType = dwHashCode == 1 ? OV_DSTU_KEY_USUAL : OV_DSTU_KEY_COMPACT;
  a.dwSignatureKind = 6;
  a.dwKeyAgreementKind = bKeyAgreement ? 5 : 0;
  a.dwInternational = dwInternational;
  a.dwRSAKind = 6;
  a.dwECDSAKind = 6;
  a.pParametersCertificate = context.pCertificate;
  // The new keys keep the PRNG S-box of the key they replace.
  ov::RefHolder<IPKIGeneratorSeed> seed;
  // The holder is declared outside this test so that the seed stays alive during the generation. A
  // key that gives no seed leaves the source at its default.
  if (context.pKey->GetGeneratorSeed(seed.out()) == 0)
    a.pPRNGSource = seed.get();
  a.hParent = hParent;
  Blob certificates[kNewCertificateSlots] = {};
  for (DWORD i = 0; i < kNewCertificateSlots; ++i)
    a.pCertificates[i] = pszDirectory != nullptr ? &certificates[i] : nullptr;
  r = MakeNewCertificate(a);
  WriteCertificatesToDirectory(pszDirectory, certificates, kNewCertificateSlots);
  return fail(r, nullptr);
}

// Tests a directory by really creating a file and writing one byte to it. A null directory means
// that no files are wanted and counts as success. After success the file stays in place until
// WriteCertificatesToDirectory removes it, so the two calls belong together.
DWORD ProbeCertificateDirectory(const char* pszDirectory, BOOL bSilent) {
  if (pszDirectory == nullptr)
    return 0;
  const std::string probe = ProbeFileName(pszDirectory);
  DeleteFile(probe.c_str());
  HANDLE h = CreateFile(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD dwWritten = 0;
  // Opening, writing and the count of one byte must all succeed. The handle is closed before the
  // failure branch, so the file can be deleted there.
  const BOOL ok = h != INVALID_HANDLE_VALUE && WriteFile(h, "0", 1, &dwWritten, nullptr) && dwWritten == 1;
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
  if (!ok) {
    DeleteFile(probe.c_str());
    ReportError(OV_TEXT("Виникла помилка при доступі до каталогу з сертифікатами"), OV_ERROR_BAD_PARAMETER, bSilent);
    return OV_ERROR_BAD_PARAMETER;
  }
  return 0;
}

// Writes each filled blob to a file named by its serial number, frees it and finally removes the
// probe's file. A serial starting with the bytes 0x0A and 0x1B gives a name starting "OV-0A1B".
// Blobs are freed even when there is no directory, so the caller must not use them afterwards. A
// null array or a count of 0 leaves just the removal of the probe's file.
void WriteCertificatesToDirectory(const char* pszDirectory, Blob* pCertificates, DWORD dwCount) {
  SPKIFormats* pFormats = ThePKIFormats();
  for (DWORD i = 0; i < dwCount && pCertificates != nullptr; ++i) {
    Blob* pBlob = &pCertificates[i];
    if (pBlob->data == nullptr)
      continue;
    if (pszDirectory != nullptr && pFormats != nullptr) {
      const std::string path = std::string(pszDirectory) + "/OV-" + SerialFileName(pFormats, pBlob) + ".cer";
      // CREATE_ALWAYS replaces an earlier file of the same serial number.
      HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        DWORD dwWritten = 0;
        WriteFile(h, pBlob->data, pBlob->length, &dwWritten, nullptr);
        CloseHandle(h);
      }
    }
    FreeFormatsBlob(pBlob);
  }
  // Finds the file by building its name again, so this must run on the thread that made the probe.
  if (pszDirectory != nullptr)
    DeleteFile(ProbeFileName(pszDirectory).c_str());
}
