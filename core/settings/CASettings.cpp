/*
 * Reads and writes the library's settings, one group at a time, as named values in sections of
 * m_Store. A getter zeroes or fills the caller's structure and returns 0 when a value it needs is
 * missing; setters that write several values do so inside a RegTransaction and commit the combined
 * result. Before touching the store, group operations create a DirectorySwitch, which makes the
 * settings path current in registry mode. SetRoot and SetSettingsFilePath decide where values
 * live, and m_ResponderNames caches the responder list between enumeration calls. Free functions
 * turn file lists into semicolon text and back, and copy or delete whole registry trees.
 */
#include "settings/CASettings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RegTransaction.h"
#include "ScopedDirectory.h"
#include "SecureWipe.h"

namespace {

// Section names below the base path. They are part of the stored format, so changing one loses the
// values already saved under it. Some sections serve several groups: FileStore also holds the TSL
// values, and Mode the D, T and MakePKeyPFXContainer values.
const char kFileStore[] = "FileStore";
const char kProxy[] = "Proxy";
const char kTSP[] = "TSP";
const char kOCSP[] = "OCSP";
const char kLDAP[] = "LDAP";
const char kMode[] = "Mode";
const char kCMP[] = "CMP";
const char kLog[] = "Log";
const char kKeyMedia[] = "KeyMedia";
const char kOCSPAccessInfo[] = "OCSPAccessInfo";

// Copies at most cbField - 1 bytes and always ends the field, so cbField must be at least 1. A
// 65-byte field keeps the first 64 characters of a longer text. The source is read no further than
// that, so a field of the same size without a NUL can be passed; null gives an empty text.
void CopyField(char* pszField, size_t cbField, const char* pszText) {
  pszField[0] = '\0';
  if (pszText == nullptr)
    return;
  const size_t cbText = strnlen(pszText, cbField - 1);
  memmove(pszField, pszText, cbText);
  pszField[cbText] = '\0';
}

// The key of a named responder; false without a name or for one holding the
// registry's separator, which would reach other keys.
bool ResponderSection(const OCSPAccessInfo* p, std::string* pSection) {
  // The length is bounded because the caller's name field may lack its NUL.
  std::string name(p->szName, strnlen(p->szName, sizeof(p->szName) - 1));
  if ((p->dwFlags & OV_OCSP_ACCESS_NAME) == 0 || name.empty() || name.find('\\') != std::string::npos)
    return false;
  *pSection = std::string(kOCSPAccessInfo) + "\\" + name;
  // The section is set only on success; a responder named X gives OCSPAccessInfo\X.
  return true;
}

} // namespace

// Makes the settings path current for one group operation, unless the
// settings live in a file handed to winport.
class CASettings::DirectorySwitch : public ov::ScopedDirectory {
 public:
  // Declare it before the RegTransaction: locals are destroyed in reverse order, so the path then
  // stays current until the transaction has ended. The table is compared by address to tell the
  // registry from another store.
  explicit DirectorySwitch(const CASettings& s) {
    if (!s.m_bSettingsFileMode && s.m_Store.GetTable() == &s_RegInterface)
      Switch(s.m_szSettingsPath);
  }
};

// The file mode must be set before the body runs, because SetSettingsFilePath reads it to decide
// whether winport gets the path. The store starts without a root and receives it from SetRoot.
CASettings::CASettings(HKEY hRootKey, const char* pszPath, BOOL bUnused, const char* pszSettingsPath,
                       BOOL bSettingsFileMode)
    : m_Store(0, nullptr), m_szSettingsPath(), m_bSettingsFileMode(bSettingsFileMode ? 1 : 0) {
  (void)bUnused;
  SetRoot(hRootKey, pszPath);
  SetSettingsFilePath(pszSettingsPath);
}

CASettings::~CASettings() {
  m_ResponderNames.Clear();
}

// A null root means HKEY_LOCAL_MACHINE, and a null or empty path the default settings path. The
// cached responder names belong to the old root and are dropped.
int CASettings::SetRoot(HKEY hRootKey, const char* pszPath) {
  m_Store.SetBaseRegKey(hRootKey != nullptr ? hRootKey : HKEY_LOCAL_MACHINE,
                        pszPath != nullptr && *pszPath != '\0' ? pszPath : OV_DEFAULT_SETTINGS_PATH);
  m_ResponderNames.Clear();
  return 1;
}

// No buffer size is passed, so pszPath must have room for the whole base path; CopyTo uses
// OV_SETTINGS_PATH_SIZE bytes.
int CASettings::GetRoot(HKEY* phRootKey, char* pszPath) {
  m_Store.GetBaseRegKey(phRootKey, pszPath);
  return 1;
}

// Address and Port are required, OtherAddresses is not. With Address "A" and OtherAddresses "B;C",
// the second text is read to offset 2, just behind the NUL at offset 1; that NUL then becomes a
// semicolon and the field holds "A;B;C".
int CASettings::ReadAddress(const char* pszSection, ServerAddressSettings* p) {
  if (!m_Store.GetString(pszSection, "Address", p->szAddress, 256) ||
      !m_Store.GetString(pszSection, "Port", p->szPort, 5))
    return 0;
  // The other addresses follow the address's NUL within the same field.
  size_t cch = strlen(p->szAddress);
  // The test keeps the subtraction below from wrapping round: with one byte left after the NUL the
  // room is 0, as GetString's limit does not count the ending NUL.
  if (cch + 1 < sizeof(p->szAddress)) {
    char* pszOther = p->szAddress + cch + 1;
    DWORD dwRoom = static_cast<DWORD>(sizeof(p->szAddress) - cch - 2);
    if (m_Store.GetString(pszSection, "OtherAddresses", pszOther, dwRoom) && *pszOther != '\0')
      p->szAddress[cch] = ';';
    else
      *pszOther = '\0';
  }
  return 1;
}

// The reverse of ReadAddress: "A;B;C" is split at the first semicolon into Address "A" and
// OtherAddresses "B;C". OtherAddresses is written even when empty, so that addresses from an
// earlier setting do not come back. Callers hold a transaction around the three writes.
int CASettings::WriteAddress(const char* pszSection, const ServerAddressSettings* p) {
  std::string address(p->szAddress, strnlen(p->szAddress, sizeof(p->szAddress)));
  std::string other;
  size_t semicolon = address.find(';');
  if (semicolon != std::string::npos) {
    other = address.substr(semicolon + 1);
    address.resize(semicolon);
  }
  std::string port(p->szPort, strnlen(p->szPort, sizeof(p->szPort)));
  int ok = m_Store.SetString(pszSection, "Address", address.c_str());
  ok &= m_Store.SetString(pszSection, "Port", port.c_str());
  ok &= m_Store.SetString(pszSection, "OtherAddresses", other.c_str());
  return ok;
}

// A password that cannot be unprotected is taken as it stands.
int CASettings::ReadPassword(const char* pszSection, char* pszPassword) {
  // The limit of 64 leaves out the NUL, so the buffer needs 65 bytes.
  if (m_Store.GetProtectedString(pszSection, "Password", pszPassword, 64))
    return 1;
  return m_Store.GetString(pszSection, "Password", pszPassword, 64);
}

// On failure the structure keeps whatever was read up to the missing value, with zeros after it;
// callers should use it only when 1 is returned.
int CASettings::GetFileStoreSettings(FileStoreSettings* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  int b = 0;
  if (!m_Store.GetString(kFileStore, "Path", p->szPath, 1040))
    return 0;
  if (!m_Store.GetBOOL(kFileStore, "CheckCRLs", &b))
    return 0;
  p->bCheckCRLs = b;
  if (!m_Store.GetBOOL(kFileStore, "AutoRefresh", &b))
    return 0;
  p->bAutoRefresh = b;
  // The two CRL options matter only while CRLs are checked. When they are not, missing values are
  // no failure and the options stay 0.
  if (p->bCheckCRLs) {
    if (!m_Store.GetBOOL(kFileStore, "OnlyOwnCRLs", &b))
      return 0;
    p->bOnlyOwnCRLs = b;
    if (!m_Store.GetBOOL(kFileStore, "FullAndDeltaCRLs", &b))
      return 0;
    p->bFullAndDeltaCRLs = b;
  }
  // A store without this value follows CheckCRLs: downloads are on exactly when checking is on.
  p->bAutoDownloadCRLs = m_Store.GetBOOL(kFileStore, "AutoDownloadCRLs", &b) ? b : (p->bCheckCRLs ? 1 : 0);
  if (!m_Store.GetBOOL(kFileStore, "SaveLoadedCerts", &b))
    return 0;
  p->bSaveLoadedCerts = b;
  // The time is stored as decimal text of up to 10 characters, plus the NUL.
  char szExpire[11] = "";
  if (!m_Store.GetString(kFileStore, "ExpireTime", szExpire, 10))
    return 0;
  char* pEnd = nullptr;
  // Parsing into 64 bits lets a number above the limit be seen and refused instead of wrapping. A
  // text with no leading number, such as "abc", leaves pEnd at the start and is refused too.
  long long value = strtoll(szExpire, &pEnd, 10);
  if (pEnd == szExpire || value < 0 || value > static_cast<long long>(OV_MAX_EXPIRE_TIME))
    return 0;
  p->dwExpireTime = static_cast<DWORD>(value);
  return 1;
}

int CASettings::SetFileStoreSettings(const FileStoreSettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  // The path goes through a local copy so that the store gets a NUL-terminated text even when the
  // caller's field is full.
  char szPath[sizeof(p->szPath)];
  CopyField(szPath, sizeof(szPath), p->szPath);
  // A larger time would be read back negative.
  if (p->dwExpireTime > OV_MAX_EXPIRE_TIME)
    return 0;
  char szExpire[24];
  snprintf(szExpire, sizeof(szExpire), "%d", static_cast<int>(p->dwExpireTime));
  // Combining with &= rather than && lets every write run even after one has failed; Commit then
  // receives 0 if any of them did.
  int ok = m_Store.SetString(kFileStore, "Path", szPath);
  ok &= m_Store.SetBOOL(kFileStore, "CheckCRLs", p->bCheckCRLs);
  ok &= m_Store.SetBOOL(kFileStore, "AutoRefresh", p->bAutoRefresh);
  ok &= m_Store.SetBOOL(kFileStore, "OnlyOwnCRLs", p->bOnlyOwnCRLs);
  ok &= m_Store.SetBOOL(kFileStore, "FullAndDeltaCRLs", p->bFullAndDeltaCRLs);
  ok &= m_Store.SetBOOL(kFileStore, "AutoDownloadCRLs", p->bAutoDownloadCRLs);
  ok &= m_Store.SetBOOL(kFileStore, "SaveLoadedCerts", p->bSaveLoadedCerts);
  ok &= m_Store.SetString(kFileStore, "ExpireTime", szExpire);
  return transaction.Commit(ok);
}

// With the proxy off the rest is neither read nor required, and the structure reports zeros
// although values may still be stored.
int CASettings::GetProxySettings(ProxySettings* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  int b = 0;
  if (!m_Store.GetBOOL(kProxy, "Use", &b))
    return 0;
  p->bUse = b;
  if (!p->bUse)
    return 1;
  // A missing value counts as not anonymous, which makes the user, password and SavePassword
  // values required below.
  p->bAnonymous = m_Store.GetBOOL(kProxy, "Anonymous", &b) ? b : 0;
  if (!m_Store.GetString(kProxy, "Address", p->szAddress, 256) || !m_Store.GetString(kProxy, "Port", p->szPort, 5))
    return 0;
  if (!p->bAnonymous) {
    if (!m_Store.GetString(kProxy, "User", p->szUser, 64) || !ReadPassword(kProxy, p->szPassword) ||
        !m_Store.GetBOOL(kProxy, "SavePassword", &b))
      return 0;
    p->bSavePassword = b;
  }
  return 1;
}

int CASettings::SetProxySettings(const ProxySettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  // Works on a copy so that the texts can be cut at their last byte without changing the caller's
  // structure.
  ProxySettings s = *p;
  s.szAddress[256] = s.szPort[5] = s.szUser[64] = s.szPassword[64] = '\0';
  int ok = m_Store.SetBOOL(kProxy, "Use", s.bUse);
  ok &= m_Store.SetBOOL(kProxy, "Anonymous", s.bAnonymous);
  ok &= m_Store.SetString(kProxy, "Address", s.szAddress);
  ok &= m_Store.SetString(kProxy, "Port", s.szPort);
  ok &= m_Store.SetString(kProxy, "User", s.szUser);
  // A password not to be saved stays in memory: the stored one is emptied.
  ok &= m_Store.SetProtectedString(kProxy, "Password", s.bSavePassword ? s.szPassword : "");
  ok &= m_Store.SetBOOL(kProxy, "SavePassword", s.bSavePassword);
  // The copy holds the password in the clear, so it is wiped before leaving the function, whether
  // or not the writes succeeded.
  ov::SecureWipe(s.szPassword, sizeof(s.szPassword));
  return transaction.Commit(ok);
}

int CASettings::GetTSPSettings(TSPSettings* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  int b = 0;
  if (!m_Store.GetBOOL(kTSP, "GetStamps", &b))
    return 0;
  p->bGetStamps = b;
  // The server is needed only when stamps are requested; otherwise its fields stay empty and the
  // read succeeds.
  return !p->bGetStamps || ReadAddress(kTSP, &p->Server);
}

// The server is written even with stamps off, so the address survives until they are switched on
// again.
int CASettings::SetTSPSettings(const TSPSettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  int ok = m_Store.SetBOOL(kTSP, "GetStamps", p->bGetStamps);
  ok &= WriteAddress(kTSP, &p->Server);
  return transaction.Commit(ok);
}

int CASettings::GetOCSPSettings(OCSPSettings* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  int b = 0;
  if (!m_Store.GetBOOL(kOCSP, "Use", &b))
    return 0;
  p->bUse = b;
  // When OCSP is off, the order and the server are not looked at, so an incomplete store still
  // reads as valid.
  if (!p->bUse)
    return 1;
  if (!m_Store.GetBOOL(kOCSP, "BeforeFStore", &b))
    return 0;
  p->bBeforeFStore = b;
  return ReadAddress(kOCSP, &p->Server);
}

int CASettings::SetOCSPSettings(const OCSPSettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  int ok = m_Store.SetBOOL(kOCSP, "Use", p->bUse);
  ok &= m_Store.SetBOOL(kOCSP, "BeforeFStore", p->bBeforeFStore);
  ok &= WriteAddress(kOCSP, &p->Server);
  return transaction.Commit(ok);
}

int CASettings::GetLDAPSettings(LDAPSettings* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  int b = 0;
  if (!m_Store.GetBOOL(kLDAP, "Use", &b))
    return 0;
  p->bUse = b;
  if (!p->bUse)
    return 1;
  // The value's name is spelled "Anonimous" in the store, unlike the proxy's "Anonymous"; reader
  // and writer have to keep this spelling or saved settings are lost.
  if (!m_Store.GetString(kLDAP, "Address", p->szAddress, 256) || !m_Store.GetString(kLDAP, "Port", p->szPort, 5) ||
      !m_Store.GetBOOL(kLDAP, "Anonimous", &b))
    return 0;
  p->bAnonimous = b;
  if (!p->bAnonimous && (!m_Store.GetString(kLDAP, "User", p->szUser, 64) || !ReadPassword(kLDAP, p->szPassword)))
    return 0;
  if (!m_Store.GetBOOL(kLDAP, "LookupCert", &b))
    return 0;
  p->bLookupCert = b;
  return 1;
}

// Unlike the proxy settings there is no choice about saving: the password is always stored, in
// protected form.
int CASettings::SetLDAPSettings(const LDAPSettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  LDAPSettings s = *p;
  s.szAddress[256] = s.szPort[5] = s.szUser[64] = s.szPassword[64] = '\0';
  int ok = m_Store.SetBOOL(kLDAP, "Use", s.bUse);
  ok &= m_Store.SetString(kLDAP, "Address", s.szAddress);
  ok &= m_Store.SetString(kLDAP, "Port", s.szPort);
  ok &= m_Store.SetBOOL(kLDAP, "Anonimous", s.bAnonimous);
  ok &= m_Store.SetString(kLDAP, "User", s.szUser);
  ok &= m_Store.SetProtectedString(kLDAP, "Password", s.szPassword);
  ok &= m_Store.SetBOOL(kLDAP, "LookupCert", s.bLookupCert);
  ov::SecureWipe(s.szPassword, sizeof(s.szPassword));
  return transaction.Commit(ok);
}

int CASettings::GetModeSettings(ModeSettings* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  int b = 0;
  if (!m_Store.GetBOOL(kMode, "Offline", &b))
    return 0;
  p->bOffline = b;
  // ResetPKey is optional and off when missing, while a missing Offline fails the read.
  p->bResetPKey = m_Store.GetBOOL(kMode, "ResetPKey", &b) ? b : 0;
  return 1;
}

int CASettings::SetModeSettings(const ModeSettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  int ok = m_Store.SetBOOL(kMode, "Offline", p->bOffline);
  ok &= m_Store.SetBOOL(kMode, "ResetPKey", p->bResetPKey);
  return transaction.Commit(ok);
}

int CASettings::SetKeyMediaSettings(const OrvelKeyMedia* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  int ok = m_Store.SetDWORD(kKeyMedia, "Type", p->dwTypeIndex);
  ok &= m_Store.SetDWORD(kKeyMedia, "Device", p->dwDevIndex);
  return transaction.Commit(ok);
}

int CASettings::GetKeyMediaSettings(OrvelKeyMedia* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  // Both values are required, and Device is not read when Type fails.
  return m_Store.GetDWORD(kKeyMedia, "Type", &p->dwTypeIndex) && m_Store.GetDWORD(kKeyMedia, "Device", &p->dwDevIndex);
}

// Copies only when the settings are in the registry; with another store it returns 0. The prefix
// is put directly before the base path, so it must bring its own separator: "Old\" and "A\B" give
// "Old\A\B". A null prefix keeps the same path under the target root.
int CASettings::CopyTo(HKEY hTargetRoot, const char* pszTargetPrefix) {
  if (m_Store.GetTable() != &s_RegInterface)
    return 0;
  HKEY hRoot = nullptr;
  char szPath[OV_SETTINGS_PATH_SIZE];
  m_Store.GetBaseRegKey(&hRoot, szPath);
  std::string target = std::string(pszTargetPrefix != nullptr ? pszTargetPrefix : "") + szPath;
  return CopyRegistryTree(hRoot, szPath, hTargetRoot, target.c_str());
}

int CASettings::GetCMPSettings(CMPSettings* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  int b = 0;
  if (!m_Store.GetBOOL(kCMP, "Use", &b))
    return 0;
  p->bUse = b;
  if (!p->bUse)
    return 1;
  // With CMP on, the server and the common name are both required; the name is read last and holds
  // up to 64 characters.
  return ReadAddress(kCMP, &p->Server) && m_Store.GetString(kCMP, "CommonName", p->szCommonName, 64);
}

int CASettings::SetCMPSettings(const CMPSettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  char szCommonName[sizeof(p->szCommonName)];
  CopyField(szCommonName, sizeof(szCommonName), p->szCommonName);
  int ok = m_Store.SetBOOL(kCMP, "Use", p->bUse);
  ok &= WriteAddress(kCMP, &p->Server);
  ok &= m_Store.SetString(kCMP, "CommonName", szCommonName);
  return transaction.Commit(ok);
}

// The argument has no effect: the call always turns the store's file use off. Settings in a file
// are instead reached by giving winport the path, in SetSettingsFilePath.
int CASettings::UseRegistry(int nUnused) {
  (void)nUnused;
  m_Store.SetUseRegFile(0);
  return 1;
}

// In file mode the new path takes effect at once through winport. Otherwise it is only remembered,
// and each DirectorySwitch makes it current for its operation. Null empties the path.
int CASettings::SetSettingsFilePath(const char* pszPath) {
  CopyField(m_szSettingsPath, sizeof(m_szSettingsPath), pszPath);
  if (m_bSettingsFileMode)
    RegSetRegFilePath(m_szSettingsPath);
  return 1;
}

int CASettings::GetLogSettings(LogSettings* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  int b = 0;
  if (!m_Store.GetBOOL(kLog, "System", &b))
    return 0;
  p->bSystem = b;
  if (!m_Store.GetBOOL(kLog, "ReportAgent", &b))
    return 0;
  p->bReportAgent = b;
  // The server address is required only when records are to be sent to it.
  if (p->bReportAgent && !ReadAddress(kLog, &p->Server))
    return 0;
  if (!m_Store.GetBOOL(kLog, "OnlyErrors", &b))
    return 0;
  p->bOnlyErrors = b;
  return 1;
}

int CASettings::SetLogSettings(const LogSettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  int ok = m_Store.SetBOOL(kLog, "System", p->bSystem);
  ok &= m_Store.SetBOOL(kLog, "ReportAgent", p->bReportAgent);
  ok &= WriteAddress(kLog, &p->Server);
  ok &= m_Store.SetBOOL(kLog, "OnlyErrors", p->bOnlyErrors);
  return transaction.Commit(ok);
}

int CASettings::IsRegistryUsed(int* pbUsed) {
  if (pbUsed != nullptr)
    *pbUsed = m_Store.GetTable() == &s_RegInterface;
  return 1;
}

// Copies the full path with its NUL and takes no size, so the buffer must be as large as
// m_szSettingsPath. Null is accepted and nothing is copied.
int CASettings::GetSettingsFilePath(char* pszPath) {
  if (pszPath != nullptr)
    memcpy(pszPath, m_szSettingsPath, strlen(m_szSettingsPath) + 1);
  return 1;
}

int CASettings::GetOCSPAccessInfoMode(UINT* pbEnabled) {
  DirectorySwitch directory(*this);
  int b = 0;
  if (!m_Store.GetBOOL(kOCSPAccessInfo, "Enabled", &b))
    return 0;
  *pbEnabled = b;
  return 1;
}

int CASettings::SetOCSPAccessInfoMode(const UINT* pbEnabled) {
  DirectorySwitch directory(*this);
  return m_Store.SetBOOL(kOCSPAccessInfo, "Enabled", *pbEnabled);
}

// Returns 0 with a responder, 7 past the last one and 4 on failure. Index 0 rereads the names, and
// later indexes use that same list, so a loop counts up from 0 until 7 comes back. Saving or
// deleting a responder drops the list; the next call rereads it and the old index may then mean
// another name, so start again from 0.
DWORD CASettings::EnumOCSPAccessInfo(DWORD dwIndex, OCSPAccessInfo* p) {
  if (dwIndex == 0)
    m_ResponderNames.Clear();
  if (m_ResponderNames.GetCount() == 0) {
    DirectorySwitch directory(*this);
    if (!m_Store.EnumSubKeys(kOCSPAccessInfo, &m_ResponderNames))
      return 4;
  }
  if (dwIndex >= static_cast<DWORD>(m_ResponderNames.GetCount())) {
    m_ResponderNames.Clear();
    return 7;
  }
  const char* pszName = m_ResponderNames.GetString(static_cast<int>(dwIndex));
  // szName holds 64 characters and a NUL; a longer key name is reported as a failure rather than
  // cut, since a cut name would address another key.
  if (strlen(pszName) >= 65)
    return 4;
  memset(p, 0, sizeof(*p));
  // The name flag has to be set before GetOCSPAccessInfo, which refuses a record without it.
  p->dwFlags = OV_OCSP_ACCESS_NAME;
  CopyField(p->szName, sizeof(p->szName), pszName);
  return GetOCSPAccessInfo(p) ? 0 : 4;
}

int CASettings::GetOCSPAccessInfo(OCSPAccessInfo* p) {
  std::string section;
  if (!ResponderSection(p, &section))
    return 0;
  DirectorySwitch directory(*this);
  if (!ReadAddress(section.c_str(), &p->Server))
    return 0;
  // The flags are added only after both values were read, so they tell the caller which fields are
  // filled.
  p->dwFlags |= OV_OCSP_ACCESS_ADDRESS | OV_OCSP_ACCESS_PORT;
  return 1;
}

int CASettings::SetOCSPAccessInfo(const OCSPAccessInfo* p) {
  std::string section;
  if (!ResponderSection(p, &section))
    return 0;
  // Dropped before the write, whatever its result, so the next enumeration shows what the store
  // really holds.
  m_ResponderNames.Clear();
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  return transaction.Commit(WriteAddress(section.c_str(), &p->Server));
}

int CASettings::DeleteOCSPAccessInfo(const OCSPAccessInfo* p) {
  std::string section;
  if (!ResponderSection(p, &section))
    return 0;
  m_ResponderNames.Clear();
  DirectorySwitch directory(*this);
  return m_Store.DeleteSubKey(section.c_str());
}

// A missing value is a valid answer here: bPresent is 0, bValue is 0 and the call still returns 1.
int CASettings::GetMakePKeyPFXContainer(MakePKeyPFXContainerSetting* p) {
  DirectorySwitch directory(*this);
  int b = 0;
  p->bPresent = m_Store.GetBOOL(kMode, "MakePKeyPFXContainer", &b);
  p->bValue = p->bPresent ? b : 0;
  return 1;
}

// Nothing is written when bPresent is 0, and a value stored earlier stays in place.
int CASettings::SetMakePKeyPFXContainer(const MakePKeyPFXContainerSetting* p) {
  if (!p->bPresent)
    return 1;
  DirectorySwitch directory(*this);
  return m_Store.SetBOOL(kMode, "MakePKeyPFXContainer", p->bValue);
}

// As with MakePKeyPFXContainer, absence is reported through bPresent and not through the return
// value.
int CASettings::GetProxyType(ProxyTypeSetting* p) {
  DirectorySwitch directory(*this);
  DWORD dw = 0;
  p->bPresent = m_Store.GetDWORD(kProxy, "ProxyType", &dw);
  p->dwValue = p->bPresent ? dw : 0;
  return 1;
}

int CASettings::SetProxyType(const ProxyTypeSetting* p) {
  if (!p->bPresent)
    return 1;
  DirectorySwitch directory(*this);
  return m_Store.SetDWORD(kProxy, "ProxyType", p->dwValue);
}

// Moves a live object to another place. The order matters: the old mode is remembered before it is
// overwritten, winport's file path is cleared when file mode ends, and the new mode is set before
// SetSettingsFilePath, which hands the path to winport only in file mode.
int CASettings::SetLocation(HKEY hRootKey, const char* pszPath, int bUseSettingsPath, const char* pszSettingsPath) {
  UseRegistry(bUseSettingsPath);
  SetRoot(hRootKey, pszPath);
  // A settings file given while the library runs is used from now on, as one
  // given before initialisation is; without one the default store serves.
  UINT bWasFileMode = m_bSettingsFileMode;
  m_bSettingsFileMode = bUseSettingsPath ? 1 : 0;
  if (bWasFileMode && !m_bSettingsFileMode)
    RegSetRegFilePath(nullptr);
  SetSettingsFilePath(pszSettingsPath);
  return 1;
}

// An absent or empty value gives the built-in default, provided it fits with its NUL: a default of
// 30 characters needs cbBase of at least 31, otherwise the result is 0.
int CASettings::GetTSLNationalURIBase(char* pszBase, DWORD cbBase) {
  if (pszBase == nullptr || cbBase == 0)
    return 0;
  pszBase[0] = '\0';
  // GetString takes the longest text, without its NUL.
  if (!m_Store.GetString(kFileStore, "TSLNationalURIBase", pszBase, cbBase - 1) || pszBase[0] == '\0') {
    if (strlen(kTSLNationalURIBaseDefault) >= cbBase)
      return 0;
    strcpy(pszBase, kTSLNationalURIBaseDefault);
  }
  return 1;
}

// The values sit in the FileStore section but are read apart from its group, so a store without
// them does not fail GetFileStoreSettings. The address and the download option are required only
// with UseTSL on.
int CASettings::GetTSLSettings(TSLSettings* p) {
  DirectorySwitch directory(*this);
  memset(p, 0, sizeof(*p));
  int b = 0;
  if (!m_Store.GetBOOL(kFileStore, "UseTSL", &b))
    return 0;
  p->bUseTSL = b;
  if (!p->bUseTSL)
    return 1;
  if (!m_Store.GetBOOL(kFileStore, "AutoDownloadTSL", &b))
    return 0;
  p->bAutoDownloadTSL = b;
  return m_Store.GetString(kFileStore, "TSLAddress", p->szTSLAddress, 2560);
}

int CASettings::SetTSLSettings(const TSLSettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  char szAddress[sizeof(p->szTSLAddress)];
  CopyField(szAddress, sizeof(szAddress), p->szTSLAddress);
  int ok = m_Store.SetBOOL(kFileStore, "UseTSL", p->bUseTSL);
  ok &= m_Store.SetBOOL(kFileStore, "AutoDownloadTSL", p->bAutoDownloadTSL);
  ok &= m_Store.SetString(kFileStore, "TSLAddress", szAddress);
  return transaction.Commit(ok);
}

// Missing values count as 0 and the call cannot fail. T brings D with it: a store with D = 0 and T
// = 1 is read as both set.
int CASettings::GetModeDT(ModeDTSettings* p) {
  DirectorySwitch directory(*this);
  int b = 0;
  p->bD = m_Store.GetBOOL(kMode, "D", &b) && b != 0;
  p->bT = m_Store.GetBOOL(kMode, "T", &b) && b != 0;
  if (p->bT)
    p->bD = 1;
  return 1;
}

// Writes the two values as given; the rule that T implies D is applied on reading.
int CASettings::SetModeDT(const ModeDTSettings* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  int ok = m_Store.SetBOOL(kMode, "D", p->bD);
  ok &= m_Store.SetBOOL(kMode, "T", p->bT);
  return transaction.Commit(ok);
}



// Makes a list of NUL-terminated names closed by an empty one; the caller releases it with
// delete[]. "a;b" has 3 characters, so 5 bytes are allocated and hold a, NUL, b, NUL, NUL. An
// empty or null text gives null. Readers stop at the first empty name, so names after two
// semicolons in a row are not seen.
char* SplitFileList(const char* pszFiles) {
  if (pszFiles == nullptr || *pszFiles == '\0')
    return nullptr;
  size_t cch = strlen(pszFiles);
  char* pList = new char[cch + 2];
  memcpy(pList, pszFiles, cch + 1);
  pList[cch + 1] = '\0';
  for (size_t i = 0; i < cch; i++)
    if (pList[i] == ';')
      pList[i] = '\0';
  return pList;
}

// Joins the names with semicolons into at most 1040 characters, so pszOut needs 1041 bytes. The
// first name that would pass the limit ends the joining, which leaves out whole names and never a
// part of one. A null list gives an empty text.
void JoinFileList(const char* pList, char* pszOut) {
  std::string text;
  for (const char* p = pList; p != nullptr && *p != '\0'; p += strlen(p) + 1) {
    size_t cchAdd = strlen(p) + (text.empty() ? 0 : 1);
    if (text.size() + cchAdd > 1040)
      break;
    if (!text.empty())
      text += ';';
    text += p;
  }
  memcpy(pszOut, text.c_str(), text.size() + 1);
}

char* GetCarriedFileList(const OrvelKeyMedia* p) {
  // Without the files type the two numbers are plain indexes and there is no list.
  if ((p->dwTypeIndex & OV_KEY_MEDIA_FILES_TYPE) == 0)
    return nullptr;
  return reinterpret_cast<char*>((p->dwTypeIndex << 32) | p->dwDevIndex);
}

void CarryFileList(OrvelKeyMedia* p, char* pList) {
  uintptr_t address = reinterpret_cast<uintptr_t>(pList);
  p->dwTypeIndex = OV_KEY_MEDIA_FILES_TYPE | (static_cast<DWORD>(address) >> 32);
  p->dwDevIndex = static_cast<DWORD>(address);
}

int CASettings::SetKeyMediaFilesSettings(const OrvelKeyMedia* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  int ok = m_Store.SetDWORD(kKeyMedia, "Type", p->dwTypeIndex);
  ok &= m_Store.SetDWORD(kKeyMedia, "Device", p->dwDevIndex);
  // Files is touched only for a file medium; saving another medium leaves the stored names as they
  // were.
  if (p->dwTypeIndex & OV_KEY_MEDIA_FILES_TYPE) {
    char szFiles[OV_SETTINGS_PATH_SIZE];
    JoinFileList(GetCarriedFileList(p), szFiles);
    ok &= m_Store.SetString(kKeyMedia, "Files", szFiles);
  }
  return transaction.Commit(ok);
}

int CASettings::GetKeyMediaFilesSettings(OrvelKeyMedia* p) {
  if (!GetKeyMediaSettings(p))
    return 0;
  if ((p->dwTypeIndex & OV_KEY_MEDIA_FILES_TYPE) == 0)
    return 1;
  DirectorySwitch directory(*this);
  char szFiles[OV_SETTINGS_PATH_SIZE];
  // The stored numbers are replaced before the names are read: an address saved by an earlier
  // process means nothing in this one. With no names stored the record keeps the bare type and a
  // zero device, and the call still succeeds.
  p->dwTypeIndex = OV_KEY_MEDIA_FILES_TYPE;
  p->dwDevIndex = 0;
  if (m_Store.GetString(kKeyMedia, "Files", szFiles, 1040)) {
    char* pList = SplitFileList(szFiles);
    if (pList != nullptr)
      CarryFileList(p, pList);
  }
  return 1;
}

// Zeroing the record removes the files type, so a second call finds no list and deletes nothing.
int CASettings::FreeKeyMediaFilesSettings(OrvelKeyMedia* p) {
  delete[] GetCarriedFileList(p);
  memset(p, 0, sizeof(*p));
  return 1;
}

namespace {

// The list a full record carries in Type/Device, only while both are in force.
char* FullCarriedList(const OrvelKeyMediaFull* p) {
  if ((p->dwMask & (OV_KEY_MEDIA_FULL_TYPE | OV_KEY_MEDIA_FULL_DEVICE)) !=
      (OV_KEY_MEDIA_FULL_TYPE | OV_KEY_MEDIA_FULL_DEVICE))
    return nullptr;
  OrvelKeyMedia media{p->dwTypeIndex, p->dwDevIndex, {}};
  return GetCarriedFileList(&media);
}

// Goes through a plain OrvelKeyMedia so that both kinds of record share one encoding. The mask is
// left to the caller.
void FullCarryList(OrvelKeyMediaFull* p, char* pList) {
  OrvelKeyMedia media{};
  CarryFileList(&media, pList);
  p->dwTypeIndex = media.dwTypeIndex;
  p->dwDevIndex = media.dwDevIndex;
}

// Counts bytes with every NUL and the closing one: "a", "b" makes 4 + 1 = 5, the size
// SplitFileList allocated for them. Null gives 0.
DWORD FileListSize(const char* pList) {
  if (pList == nullptr)
    return 0;
  const char* p = pList;
  while (*p != '\0')
    p += strlen(p) + 1;
  return static_cast<DWORD>(p - pList + 1);
}

}  // namespace

// The sizes in the record include the NUL, hence dwSize - 1. A missing buffer or a zero size is a
// failure, and the test also keeps the subtraction from wrapping.
int CASettings::ReadFullText(const char* pszName, char* pszBuffer, DWORD dwSize) {
  if (pszBuffer == nullptr || dwSize == 0)
    return 0;
  return m_Store.GetString(kKeyMedia, pszName, pszBuffer, dwSize - 1);
}

// Writes just the fields named in dwMask and records that mask as FIdMask. The mask replaces the
// earlier one and is not merged with it: after saving type and device, saving only the key name
// makes a later read treat type and device as absent, though their values are still stored.
int CASettings::SetKeyMediaFullSettings(const OrvelKeyMediaFull* p) {
  DirectorySwitch directory(*this);
  RegTransaction transaction;
  DWORD dwMask = p->dwMask & OV_KEY_MEDIA_FULL_STORED;
  char* pCarried = FullCarriedList(p);
  bool bFileMedium = (dwMask & OV_KEY_MEDIA_FULL_TYPE) && (p->dwTypeIndex & OV_KEY_MEDIA_FILES_TYPE);
  bool bFilesWritten = false;
  int ok = 1;
  char szFiles[OV_SETTINGS_PATH_SIZE];
  // A file medium stores its type alone: the carried address is not a setting.
  if (dwMask & OV_KEY_MEDIA_FULL_TYPE)
    ok &= m_Store.SetDWORD(kKeyMedia, "Type", bFileMedium ? OV_KEY_MEDIA_FILES_TYPE : p->dwTypeIndex);
  if (dwMask & OV_KEY_MEDIA_FULL_DEVICE) {
    // For a file medium with both fields in force the names go to Files and the device is stored
    // as 0. These names take precedence, so pFiles is not written afterwards.
    bool bCarrying = bFileMedium && (dwMask & OV_KEY_MEDIA_FULL_TYPE);
    ok &= m_Store.SetDWORD(kKeyMedia, "Device", bCarrying ? 0 : p->dwDevIndex);
    if (bCarrying) {
      JoinFileList(pCarried, szFiles);
      ok &= m_Store.SetString(kKeyMedia, "Files", szFiles);
      bFilesWritten = true;
    }
  }
  // A text marked in the mask but given as null fails the whole save, as the transaction is then
  // committed with 0.
  if (dwMask & OV_KEY_MEDIA_FULL_TYPE_NAME)
    ok &= p->pszTypeName != nullptr && m_Store.SetString(kKeyMedia, "TypeName", p->pszTypeName);
  if (dwMask & OV_KEY_MEDIA_FULL_DEVICE_NAME)
    ok &= p->pszDeviceName != nullptr && m_Store.SetString(kKeyMedia, "DeviceName", p->pszDeviceName);
  if ((dwMask & OV_KEY_MEDIA_FULL_FILES) && !bFilesWritten) {
    JoinFileList(p->pFiles, szFiles);
    ok &= m_Store.SetString(kKeyMedia, "Files", szFiles);
  }
  if (dwMask & OV_KEY_MEDIA_FULL_KEY_NAME)
    ok &= p->pszKeyName != nullptr && m_Store.SetString(kKeyMedia, "KeyName", p->pszKeyName);
  ok &= m_Store.SetDWORD(kKeyMedia, "FIdMask", dwMask);
  return transaction.Commit(ok);
}

// On entry dwMask says what the caller wants, on return what it got: asking for type, device and
// key name where only type and device are stored returns those two bits. Numbers and lists are
// gathered in locals and reach the record after every read has succeeded; the texts go straight
// into the caller's buffers. Release the result with FreeKeyMediaFullSettings.
int CASettings::GetKeyMediaFullSettings(OrvelKeyMediaFull* p) {
  DirectorySwitch directory(*this);
  DWORD dwStored = 0;
  // Settings saved by SetKeyMediaSettings alone have no FIdMask; they consist of exactly these two
  // values.
  if (!m_Store.GetDWORD(kKeyMedia, "FIdMask", &dwStored))
    dwStored = OV_KEY_MEDIA_FULL_TYPE | OV_KEY_MEDIA_FULL_DEVICE;
  DWORD dwMask = p->dwMask & dwStored & OV_KEY_MEDIA_FULL_STORED;
  char* pCarried = nullptr;
  char* pFiles = nullptr;
  char szFiles[OV_SETTINGS_PATH_SIZE];
  DWORD dwType = 0, dwDevice = 0;
  int ok = 1;
  if (dwMask & OV_KEY_MEDIA_FULL_TYPE)
    ok = m_Store.GetDWORD(kKeyMedia, "Type", &dwType);
  if (ok && (dwMask & OV_KEY_MEDIA_FULL_DEVICE))
    ok = m_Store.GetDWORD(kKeyMedia, "Device", &dwDevice);
  bool bBoth = (dwMask & OV_KEY_MEDIA_FULL_TYPE) && (dwMask & OV_KEY_MEDIA_FULL_DEVICE);
  bool bCarrying = false;
  if (ok && bBoth) {
    // A file medium needs its Files value here, and a missing one fails the read.
    // GetKeyMediaFilesSettings accepts that case.
    if (dwType & OV_KEY_MEDIA_FILES_TYPE) {
      ok = m_Store.GetString(kKeyMedia, "Files", szFiles, OV_SETTINGS_PATH_SIZE - 1);
      if (ok)
        pCarried = SplitFileList(szFiles);
      bCarrying = true;
    } else {
      // Names left over from an earlier file medium are not reported for another medium.
      dwMask &= ~static_cast<DWORD>(OV_KEY_MEDIA_FULL_FILES);
    }
  }
  if (ok && (dwMask & OV_KEY_MEDIA_FULL_TYPE_NAME))
    ok = ReadFullText("TypeName", p->pszTypeName, static_cast<DWORD>(p->dwTypeNameSize));
  if (ok && (dwMask & OV_KEY_MEDIA_FULL_DEVICE_NAME))
    ok = ReadFullText("DeviceName", p->pszDeviceName, static_cast<DWORD>(p->dwDeviceNameSize));
  if (ok && (dwMask & OV_KEY_MEDIA_FULL_KEY_NAME))
    ok = ReadFullText("KeyName", p->pszKeyName, static_cast<DWORD>(p->dwKeyNameSize));
  if (ok && (dwMask & OV_KEY_MEDIA_FULL_FILES)) {
    if (bCarrying) {
      // One allocation is shared by both fields; the release code compares the pointers to delete
      // it once.
      pFiles = pCarried;
    } else {
      // Reached only when type and device were not both asked for, so the names stand by
      // themselves.
      ok = m_Store.GetString(kKeyMedia, "Files", szFiles, OV_SETTINGS_PATH_SIZE - 1);
      if (ok)
        pFiles = SplitFileList(szFiles);
    }
  }
  // A text that does not fit can fail after the list was made, so the list is released here.
  if (!ok) {
    delete[] pCarried;
    if (pFiles != pCarried)
      delete[] pFiles;
    // Nothing the caller could free is left behind.
    p->dwMask &= ~static_cast<DWORD>(OV_KEY_MEDIA_FULL_TYPE | OV_KEY_MEDIA_FULL_DEVICE | OV_KEY_MEDIA_FULL_FILES);
    p->dwTypeIndex = 0;
    p->dwDevIndex = 0;
    p->pFiles = nullptr;
    p->dwFilesSize = 0;
    return 0;
  }
  p->dwMask = dwMask;
  if (dwMask & OV_KEY_MEDIA_FULL_TYPE)
    p->dwTypeIndex = dwType;
  if (dwMask & OV_KEY_MEDIA_FULL_DEVICE)
    p->dwDevIndex = dwDevice;
  // Overwrites the stored numbers set just above; an empty list leaves the bare type and a zero
  // device.
  if (bCarrying) {
    p->dwTypeIndex = OV_KEY_MEDIA_FILES_TYPE;
    p->dwDevIndex = 0;
    if (pCarried != nullptr)
      FullCarryList(p, pCarried);
  }
  if (dwMask & OV_KEY_MEDIA_FULL_FILES) {
    p->pFiles = pFiles;
    p->dwFilesSize = FileListSize(pFiles);
  }
  return 1;
}

// Releases the lists and clears their mask bits, so a repeated call does nothing. The name texts
// are the caller's buffers and are left alone.
int CASettings::FreeKeyMediaFullSettings(OrvelKeyMediaFull* p) {
  char* pCarried = FullCarriedList(p);
  // The second condition covers a file medium whose list was empty: there is nothing to delete,
  // but its fields are still reset.
  if (pCarried != nullptr || (p->dwMask & OV_KEY_MEDIA_FULL_TYPE && p->dwTypeIndex & OV_KEY_MEDIA_FILES_TYPE)) {
    delete[] pCarried;
    p->dwTypeIndex = 0;
    p->dwDevIndex = 0;
    p->dwMask &= ~static_cast<DWORD>(OV_KEY_MEDIA_FULL_TYPE | OV_KEY_MEDIA_FULL_DEVICE);
  }
  if (p->dwMask & OV_KEY_MEDIA_FULL_FILES) {
    // pCarried was already deleted above and is used here only for comparison, which keeps a
    // shared list from being deleted twice.
    if (p->pFiles != pCarried)
      delete[] p->pFiles;
    p->pFiles = nullptr;
    p->dwFilesSize = 0;
    p->dwMask &= ~static_cast<DWORD>(OV_KEY_MEDIA_FULL_FILES);
  }
  return 1;
}

BOOL CopyRegistryTree(HKEY hSource, const char* pszSourcePath, HKEY hTarget, const char* pszTargetPath) {
  return CopyRegistryKeyWith(&s_RegInterface, hSource, pszSourcePath, hTarget, pszTargetPath, OV_REG_WRITE);
}

// Deletes depth first, each key after its subkeys. A missing key gives FALSE. There is no
// transaction: when a subkey cannot be deleted, those deleted before it stay deleted.
BOOL DeleteRegistryTree(HKEY hKey, const char* pszPath) {
  HKEY hNode = nullptr;
  if (RegOpenKeyEx(hKey, pszPath, 0, OV_REG_WRITE, &hNode) != ERROR_SUCCESS)
    return FALSE;
  char szName[OV_SETTINGS_PATH_SIZE];
  // A failed deletion has to end the loop, since index 0 would otherwise return the same subkey
  // for ever.
  BOOL ok = TRUE;
  // Deleting shifts the indexes: always take the first subkey.
  while (ok && RegEnumKey(hNode, 0, szName, sizeof(szName)) == ERROR_SUCCESS)
    ok = DeleteRegistryTree(hNode, szName);
  RegCloseKey(hNode);
  return ok && RegDeleteKey(hKey, pszPath) == ERROR_SUCCESS;
}
