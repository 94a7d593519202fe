/*
 * Keeps the TLS key and certificates the agent serves localhost with, and puts their CA into the
 * certificate stores. CheckAndGenerateKeys takes the file paths from the settings, keeps a set
 * that is still good, and otherwise removes the old CA from the stores and makes a whole new set.
 * Importing is a separate step: ImportSSLCertificate works on the caller's copy of the settings
 * and saves the outcome in them. Key and certificate work goes through the key manager, whose
 * buffers must go back to it.
 */
#include "AgentKeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AtomicFile.h"
#include "SecureBuffer.h"

// Asked both when the store cannot be queried and when the import fails; the user's answer becomes
// the result of the import step.
const char kAgentKeysImportFailedPrompt[] =
    "Виникла помилка при імпорті SSL-сертифікату агента підпису до системного сховища сертифікатів. Робота із "
    "захищеними web-сайтами (HTTP(S)) буде не можлива. Продовжити запуск?";
const char kAgentKeysImportProgress[] = "Імпорт SSL-сертифікату агента до системного сховища";
const char kAgentKeysSettingsWriteFailed[] =
    "Виникла помилка при встановленні параметрів агента підпису у системний реєстр";

namespace {

const DWORD kKeyBits = 2048;
const DWORD kCAValidDays = 3650;
// Serves twice: as the lifetime of a new server certificate and as the longest lifetime accepted
// in an existing one. Lowering it therefore makes longer-lived certificates already on disk be
// replaced at the next check.
const DWORD kServerValidDays = 730;
// A certificate with 30 days left is kept, one with 29 is renewed.
const int kMinDaysLeft = 30;
const char kFolderName[] = "OVSAManager";

bool UsablePath(const char* pszPath) {
  return pszPath != nullptr && pszPath[0] != '\0' && strlen(pszPath) <= OVSA_MAX_PATH;
}

bool IsFile(const char* pszPath) {
  struct stat st;
  return UsablePath(pszPath) && stat(pszPath, &st) == 0 && S_ISREG(st.st_mode);
}

// The files go only into a folder of the user that nobody else may write
// to, where no one can swap them under the agent.
bool IsOwnFolderOf(const std::string& path) {
  // "/a/b.pem" is judged by "/a" and "/x.pem" by "/"; a name without a slash has no folder to
  // judge and is refused.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return false;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool WriteAgentFile(const char* pszPath, const BYTE* pb, DWORD cb, mode_t nMode) {
  // The path must be absolute, so that the folder checked does not depend on the working
  // directory.
  return UsablePath(pszPath) && pszPath[0] == '/' && IsOwnFolderOf(pszPath) &&
         ov::WriteFileAtomically(pszPath, pb, cb, nMode);
}

bool CopyText(char* pszField, size_t cbField, const std::string& text) {
  // A text as long as the field is refused, since the terminating zero needs a byte too: "8081"
  // takes a field of at least 5 bytes. Nothing is cut short.
  if (text.size() >= cbField)
    return false;
  memcpy(pszField, text.c_str(), text.size() + 1);
  return true;
}

// A library buffer and its length, given back to the key manager when
// dropped.
struct ManagerBuffer {
  ISSLKeyManager* pManager;
  BYTE* pb = nullptr;
  DWORD cb = 0;
  explicit ManagerBuffer(ISSLKeyManager* p) : pManager(p) {}
  ~ManagerBuffer() { Free(); }
  // May be called early to end a buffer's life before its scope does; the pointer is cleared, so
  // the destructor's second call does nothing. Setting pb to null by hand instead gives the buffer
  // away without freeing it.
  void Free() {
    if (pb != nullptr)
      pManager->FreeBuffer(pb);
    pb = nullptr;
    cb = 0;
  }
};

bool MakeOwnFolder(const std::string& folder) {
  // A folder already there is accepted, but only after the checks below on its kind and owner.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    return false;
  // Any bit for group or others is taken away: 0755 & 077 is 055, so such a folder is set to 0700,
  // and a failed chmod fails the call.
  return (st.st_mode & 077) == 0 || chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

// Finds the agent's folder under XDG_DATA_HOME, or under HOME when the first is unset or not
// absolute. *pFolder is written only on success. With bCreate the folder is made and its owner and
// mode enforced; without it, the folder need only exist.
bool GetApplicationSupportDirectory(bool bCreate, std::string* pFolder) {
  // The user's own data folder only: a machine-wide one would put the key
  // where other users may reach it.
  std::string base;
  const char* pszData = getenv("XDG_DATA_HOME");
  const char* pszHome = getenv("HOME");
  if (pszData != nullptr && pszData[0] == '/')
    base = pszData;
  else if (pszHome != nullptr && pszHome[0] == '/')
    base = std::string(pszHome) + "/.local/share";
  else
    return false;
  const std::string folder = base + "/" + kFolderName;
  if (bCreate) {
    // The levels above are the user's data folders, made as private ones.
    for (size_t at = base.find('/', 1); at != std::string::npos; at = base.find('/', at + 1))
      mkdir(base.substr(0, at).c_str(), 0700);
    // For "/home/u/.local/share" the loop has tried "/home", "/home/u" and "/home/u/.local"; this
    // is the last level. Results are ignored because existing levels fail with EEXIST, and a level
    // really missing makes MakeOwnFolder fail.
    mkdir(base.c_str(), 0700);
    if (!MakeOwnFolder(folder))
      return false;
  } else {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return false;
  }
  *pFolder = folder;
  return true;
}

// Resets the whole structure first. False means that a path under `folder` does not fit its field;
// the fields after that one are then still empty.
bool AgentDefaultSettings(const std::string& folder, OVSA_SETTINGS_COMMON* pCommon) {
  *pCommon = OVSA_SETTINGS_COMMON{};
  pCommon->bAutoRun = pCommon->bRunAsProcess = 1;
  return CopyText(pCommon->szHTTPPort, sizeof pCommon->szHTTPPort, "8081") &&
         CopyText(pCommon->szHTTPSPort, sizeof pCommon->szHTTPSPort, "8083") &&
         CopyText(pCommon->szPrivKeyPath, sizeof pCommon->szPrivKeyPath, folder + "/OVSignAgent.pem") &&
         CopyText(pCommon->szCertPath, sizeof pCommon->szCertPath, folder + "/OVSignAgent.cer") &&
         CopyText(pCommon->szCACertPath, sizeof pCommon->szCACertPath, folder + "/OVSignAgentCA.cer");
}

// Makes a key pair and a certificate for it. With a null pbSignerKey the new key signs its own
// certificate, as for the CA; otherwise the given key and issuer certificate sign. On success the
// caller owns both buffers and frees them through the same key manager; on failure the outputs it
// cleared at the start stay null.
BOOL GenerateSSLKey(ISSLKeyManager* pKeyManager, DWORD dwKeyBits, const char* pszCommonName, DWORD dwCertType,
                    DWORD dwValidDays, const char* pszAlternativeName, const BYTE* pbSignerKey, DWORD cbSignerKey,
                    const BYTE* pbIssuerCert, DWORD cbIssuerCert, BYTE** ppbKey, DWORD* pcbKey, BYTE** ppbCert,
                    DWORD* pcbCert) {
  if (pKeyManager == nullptr || pszCommonName == nullptr || ppbKey == nullptr || pcbKey == nullptr ||
      ppbCert == nullptr || pcbCert == nullptr)
    return FALSE;
  *ppbKey = *ppbCert = nullptr;
  *pcbKey = *pcbCert = 0;
  SSL_SUBJECT subject = {};
  subject.qwVersion = SSL_SUBJECT_VERSION;
  const char* pszAlternative = pszAlternativeName != nullptr ? pszAlternativeName : "";
  // A name too long for its field fails the call before any key is made.
  if (!CopyText(subject.szCountry, sizeof subject.szCountry, "UA") ||
      !CopyText(subject.szCommonName, sizeof subject.szCommonName, pszCommonName) ||
      !CopyText(subject.szOrganization, sizeof subject.szOrganization, "JSC Velmor") ||
      !CopyText(subject.szOrganizationalUnit, sizeof subject.szOrganizationalUnit, "OV Sign Agent") ||
      !CopyText(subject.szAlternativeName, sizeof subject.szAlternativeName, pszAlternative))
    return FALSE;
  ManagerBuffer key(pKeyManager), request(pKeyManager), cert(pKeyManager);
  if (!pKeyManager->GenerateKey(dwKeyBits, &subject, &key.pb, &key.cb, &request.pb, &request.cb))
    return FALSE;
  const bool bSigner = pbSignerKey != nullptr;
  if (!pKeyManager->IssueCertificate(bSigner ? pbSignerKey : key.pb, bSigner ? cbSignerKey : key.cb, pbIssuerCert,
                                     cbIssuerCert, dwCertType, dwValidDays, request.pb, request.cb, &cert.pb,
                                     &cert.cb))
    return FALSE;
  *ppbKey = key.pb;
  *pcbKey = key.cb;
  *ppbCert = cert.pb;
  *pcbCert = cert.cb;
  // Ownership has passed to the caller, so the destructors must not free these two; the request is
  // still freed here.
  key.pb = cert.pb = nullptr;
  return TRUE;
}

// FALSE also covers a certificate that cannot be read. nMaxValidDays limits the whole lifetime,
// not the days left; 0 sets no limit.
BOOL AgentKeys::CheckCertificateValidity(const char* pszPath, int nMaxValidDays) {
  int nIgnored = 0, nDaysLeft = 0, nValidDays = 0;
  if (!UsablePath(pszPath) ||
      !m_pKeyManager->GetCertificateValidity(pszPath, nullptr, &nIgnored, &nDaysLeft, &nValidDays))
    return FALSE;
  return nDaysLeft >= kMinDaysLeft && (nMaxValidDays == 0 || nValidDays <= nMaxValidDays);
}

// The return value tells whether the store could be asked, *pbImported what it answered; FALSE
// does not mean "not imported".
BOOL AgentKeys::IsCertificateImportedSystem(const char* pszPath, BOOL* pbImported) {
  if (pbImported == nullptr)
    return FALSE;
  *pbImported = FALSE;
  int bIn = 0;
  if (!UsablePath(pszPath) || !m_pKeyManager->IsCertificateInStore(pszPath, &bIn))
    return FALSE;
  *pbImported = bIn != 0;
  return TRUE;
}

BOOL AgentKeys::ImportSSLCertificateSystem(const char* pszPath, DWORD dwStoreType) {
  if ((dwStoreType != SSL_STORE_TYPE_SYSTEM && dwStoreType != SSL_STORE_TYPE_USER) || !UsablePath(pszPath))
    return FALSE;
  return m_pKeyManager->ImportCertificate(pszPath, dwStoreType) ? TRUE : FALSE;
}

BOOL AgentKeys::DeleteSSLCertificateSystem(const char* pszPath, DWORD dwStoreType) {
  if ((dwStoreType != SSL_STORE_TYPE_SYSTEM && dwStoreType != SSL_STORE_TYPE_USER) || !UsablePath(pszPath))
    return FALSE;
  return m_pKeyManager->DeleteCertificate(pszPath, dwStoreType) ? TRUE : FALSE;
}

BOOL AgentKeys::IsFirefoxInstalled() {
  int bInstalled = 0;
  // A failed query counts as no Firefox.
  return m_pKeyManager->IsFirefoxInstalled(&bInstalled) && bInstalled != 0;
}

BOOL AgentKeys::DeleteSSLCertificateMozillaFirefox(const char* pszPath) {
  return UsablePath(pszPath) && m_pKeyManager->DeleteFirefoxCertificate(pszPath) ? TRUE : FALSE;
}

void AgentKeys::ForgetOldCA(const char* pszCAPath) {
  // The old CA leaves every store the manager may have put it in: one left
  // behind stays a trust anchor for a key nobody keeps track of. Failures
  // are not the renewal's concern.
  DeleteSSLCertificateSystem(pszCAPath, SSL_STORE_TYPE_SYSTEM);
  DeleteSSLCertificateSystem(pszCAPath, SSL_STORE_TYPE_USER);
  if (IsFirefoxInstalled())
    DeleteSSLCertificateMozillaFirefox(pszCAPath);
}

// TRUE means a usable set is on disk, old or new. The set is replaced whole: the CA key is not
// kept, so a new server certificate needs a new CA.
BOOL AgentKeys::CheckAndGenerateKeys() {
  OVSA_SETTINGS_COMMON common;
  std::string folder;
  if (m_pSettings == nullptr || !m_pSettings->GetCommon(&common) || !GetApplicationSupportDirectory(true, &folder))
    return FALSE;
  // The CA is checked with no limit on its lifetime, because its own 3650 days would exceed the
  // server's 730.
  if (IsFile(common.szPrivKeyPath) && IsFile(common.szCertPath) && IsFile(common.szCACertPath) &&
      CheckCertificateValidity(common.szCertPath, static_cast<int>(kServerValidDays)) &&
      CheckCertificateValidity(common.szCACertPath, 0))
    return TRUE;
  // Whatever made the set unusable, its CA may still be trusted somewhere.
  if (IsFile(common.szCACertPath))
    ForgetOldCA(common.szCACertPath);
  // The new CA is in no store yet. The flags are saved before any key is made, so a failure later
  // cannot leave settings that claim an import. The old CA was removed above while its file still
  // existed; GenerateKeySet writes over that path.
  common.bCertImportedSystem = common.bCertImportedMozillaFF = 0;
  if (!m_pSettings->SetCommon(&common))
    return FALSE;
  return GenerateKeySet(common);
}

// Makes the CA, then a server certificate for localhost signed by it, and writes three files. Each
// early return frees what was made so far through the ManagerBuffer destructors.
BOOL AgentKeys::GenerateKeySet(const OVSA_SETTINGS_COMMON& common) {
  ManagerBuffer caKey(m_pKeyManager), caCert(m_pKeyManager);
  if (!GenerateSSLKey(m_pKeyManager, kKeyBits, "OV Sign Agent CA", SSL_CERT_TYPE_CA, kCAValidDays, "", nullptr, 0,
                      nullptr, 0, &caKey.pb, &caKey.cb, &caCert.pb, &caCert.cb))
    return FALSE;
  ManagerBuffer serverKey(m_pKeyManager), serverCert(m_pKeyManager);
  if (!GenerateSSLKey(m_pKeyManager, kKeyBits, "localhost", SSL_CERT_TYPE_SERVER, kServerValidDays, "DNS:localhost",
                      caKey.pb, caKey.cb, caCert.pb, caCert.cb, &serverKey.pb, &serverKey.cb, &serverCert.pb,
                      &serverCert.cb))
    return FALSE;
  // The CA key is done with: it is never written, and the key manager
  // wipes it as it frees it.
  caKey.Free();
  ManagerBuffer keyFile(m_pKeyManager);
  const BYTE* const chain[] = {caCert.pb};
  const DWORD chainLengths[] = {caCert.cb};
  // The key file is built from the server key, its certificate and a chain of one, the CA
  // certificate.
  if (!m_pKeyManager->BuildKeyFile(serverKey.pb, serverKey.cb, serverCert.pb, serverCert.cb, 1, chain, chainLengths,
                                   &keyFile.pb, &keyFile.cb))
    return FALSE;
  serverKey.Free();
  // Copies let the manager's buffers go back before the files are written. The one with the
  // private key is held in SecureBytes; the certificates are public, so plain strings do.
  const ov::SecureBytes keyFileCopy(keyFile.pb, keyFile.cb);
  const std::string serverCopy(reinterpret_cast<const char*>(serverCert.pb), serverCert.cb);
  const std::string caCopy(reinterpret_cast<const char*>(caCert.pb), caCert.cb);
  keyFile.Free();
  serverCert.Free();
  caCert.Free();
  // Only the key file is private (0600). The first write that fails ends the chain, and the result
  // is FALSE.
  return WriteAgentFile(common.szCACertPath, reinterpret_cast<const BYTE*>(caCopy.data()),
                        static_cast<DWORD>(caCopy.size()), 0644) &&
                 WriteAgentFile(common.szPrivKeyPath, keyFileCopy.data(), static_cast<DWORD>(keyFileCopy.size()),
                                0600) &&
                 WriteAgentFile(common.szCertPath, reinterpret_cast<const BYTE*>(serverCopy.data()),
                                static_cast<DWORD>(serverCopy.size()), 0644)
             ? TRUE
             : FALSE;
}

// Imports the CA certificate and records the outcome in *pCommon and the saved settings. TRUE may
// come with bCertImportedSystem 0: the import failed, but the user chose to go on. Without
// bSilent, pDialogs is required.
BOOL AgentKeys::ImportSSLCertificate(BOOL bSilent, OVSA_SETTINGS_COMMON* pCommon, IAgentKeysDialogs* pDialogs) {
  if (pCommon == nullptr || (!bSilent && pDialogs == nullptr))
    return FALSE;
  BOOL bImported = FALSE;
  const BOOL bResult = ImportSSLCertificateSystem(bSilent, pCommon->szCACertPath, &bImported, pDialogs);
  pCommon->bCertImportedSystem = bImported ? 1 : 0;
  pCommon->bCertImportedMozillaFF = 0;
  // Saved even after a failed import, so that the flags match the outcome; a failed save overrides
  // the import's result with FALSE.
  if (m_pSettings == nullptr || !m_pSettings->SetCommon(pCommon)) {
    if (!bSilent)
      pDialogs->ShowError(kAgentKeysSettingsWriteFailed);
    return FALSE;
  }
  return bResult;
}

// Returns whether startup may go on, while *pbImported tells whether the certificate is in a
// store. The two differ when the user accepts a failure at the prompt.
BOOL AgentKeys::ImportSSLCertificateSystem(BOOL bSilent, const char* pszCertPath, BOOL* pbImported,
                                           IAgentKeysDialogs* pDialogs) {
  if (pbImported == nullptr || (!bSilent && pDialogs == nullptr))
    return FALSE;
  *pbImported = FALSE;
  BOOL bAlready = FALSE;
  if (!IsCertificateImportedSystem(pszCertPath, &bAlready))
    return bSilent ? FALSE : (pDialogs->ShowPrompt(kAgentKeysImportFailedPrompt) ? TRUE : FALSE);
  if (bAlready) {
    *pbImported = TRUE;
    return TRUE;
  }
  // Silent mode imports into the system store and fails without asking; with dialogs the user's
  // store is taken.
  if (bSilent) {
    if (!ImportSSLCertificateSystem(pszCertPath, SSL_STORE_TYPE_SYSTEM))
      return FALSE;
    *pbImported = TRUE;
    return TRUE;
  }
  pDialogs->ShowProgress(kAgentKeysImportProgress);
  const BOOL bDone = ImportSSLCertificateSystem(pszCertPath, SSL_STORE_TYPE_USER);
  // Hidden whatever the outcome, and before the prompt, so that the progress display does not stay
  // up while the user is asked.
  pDialogs->HideProgress();
  if (bDone) {
    *pbImported = TRUE;
    return TRUE;
  }
  return pDialogs->ShowPrompt(kAgentKeysImportFailedPrompt) ? TRUE : FALSE;
}
