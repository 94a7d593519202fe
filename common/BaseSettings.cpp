/*
 * Stores and fetches typed settings by calling the registry functions in the table m_pReg. An
 * operation opens the base key given by m_hRootKey and m_szBasePath, goes down to the named
 * section, does its work and closes both handles, so no handle is kept between calls. The typed
 * setters all end in SetValue, while GetBOOL builds on GetDWORD and GetProtectedString on
 * GetString. SetBaseRegKey has to run before keys are used, and after any change of table, because
 * it translates the root for the current table. The text protection functions are shared by all
 * objects.
 */
#include "BaseSettings.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "SecureWipe.h"
#include "winport.h"

namespace {

// Null until SetTextProtection is called; the protected calls then return 0 without touching their
// output.
ProtectTextProc s_pfnProtectText = nullptr;
UnprotectTextProc s_pfnUnprotectText = nullptr;

// Reads of a string that keeps changing size give up after this many.
const int kStringReadTries = 8;

} // namespace

// Replaces both pointers together; a null for either one makes IsTextProtectionAvailable report
// false.
void SetTextProtection(ProtectTextProc pfnProtect, UnprotectTextProc pfnUnprotect) {
  s_pfnProtectText = pfnProtect;
  s_pfnUnprotectText = pfnUnprotect;
}

BOOL IsTextProtectionAvailable() {
  return s_pfnProtectText != nullptr && s_pfnUnprotectText != nullptr;
}

// Turns the registered function's 0 for success into nonzero. Only the protect pointer is needed
// here, not the pair.
int ProtectSettingsText(const char* pszText, char* pszOut, DWORD cbOut) {
  return s_pfnProtectText != nullptr && s_pfnProtectText(pszText, pszOut, cbOut, nullptr) == 0;
}

int UnprotectSettingsText(const char* pszText, char* pszOut, DWORD cbOut) {
  return s_pfnUnprotectText != nullptr && s_pfnUnprotectText(pszText, pszOut, cbOut, nullptr) == 0;
}

int CopySettingsText(char* pszBuffer, size_t cbBuffer, const char* pszText) {
  if (pszText == nullptr)
    pszText = "";
  // Never read past what the buffer could hold: the text may be unterminated.
  size_t cch = strnlen(pszText, cbBuffer);
  // strnlen gives cbBuffer when it meets no NUL in that range. With a buffer of 4, "abc" is copied
  // with its NUL, while "abcd" is refused and the buffer stays as it was; a size of 0 refuses
  // everything.
  if (cch >= cbBuffer)
    return 0;
  memcpy(pszBuffer, pszText, cch + 1);
  return 1;
}

// Starts on table 0 with a null root and an empty base path, so the object cannot reach a key
// until SetBaseRegKey or SetRegKeyEx has run.
BaseSettings::BaseSettings(int nUnused, const char* pszRegFilePath)
    : m_hRootKey(nullptr), m_szBasePath(), m_szRegFilePath(), m_pReg(GetRegInterface(0)), m_bUseRegFile(0) {
  (void)nUnused;
  SetRegFilePath(pszRegFilePath);
}

// Reading only opens, so a missing base key makes a get fail and is not created by it. Writing
// falls back to creating the key whenever the open fails.
int BaseSettings::OpenRegKey(HKEY* phKey, int bWrite) {
  *phKey = nullptr;
  HKEY hKey = nullptr;
  REGSAM sam = (bWrite ? OV_REG_WRITE : OV_REG_READ) | RegGetKeyWOW64();
  if (m_pReg->pfnRegOpenKeyEx(m_hRootKey, m_szBasePath, 0, sam, &hKey) != ERROR_SUCCESS) {
    if (!bWrite)
      return 0;
    DWORD dwDisposition = 0;
    if (m_pReg->pfnRegCreateKeyEx(m_hRootKey, m_szBasePath, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr,
                                  &hKey, &dwDisposition) != ERROR_SUCCESS)
      return 0;
  }
  *phKey = hKey;
  return 1;
}

// For an empty section both handles are the same key, which must be closed once only. Otherwise
// the section goes first, then its base.
void BaseSettings::CloseKeys(HKEY hBase, HKEY hSection) {
  if (hSection != nullptr && hSection != hBase)
    m_pReg->pfnRegCloseKey(hSection);
  if (hBase != nullptr)
    m_pReg->pfnRegCloseKey(hBase);
}

// On success the caller passes both handles to CloseKeys. On failure both are null and nothing is
// left open.
int BaseSettings::OpenSection(const char* pszSection, HKEY* phBase, HKEY* phSection) {
  *phBase = *phSection = nullptr;
  if (!OpenRegKey(phBase, 0))
    return 0;
  if (pszSection == nullptr || *pszSection == '\0') {
    *phSection = *phBase;
    return 1;
  }
  if (m_pReg->pfnRegOpenKeyEx(*phBase, pszSection, 0, OV_REG_READ | RegGetKeyWOW64(), phSection) != ERROR_SUCCESS) {
    m_pReg->pfnRegCloseKey(*phBase);
    *phBase = *phSection = nullptr;
    return 0;
  }
  return 1;
}

// Like OpenSection, but creates what is missing. The mask sam applies to the section alone: the
// base key is opened with OV_REG_WRITE, and with an empty section that handle serves for both.
int BaseSettings::OpenSectionForWrite(const char* pszSection, REGSAM sam, HKEY* phBase, HKEY* phSection) {
  *phBase = *phSection = nullptr;
  if (!OpenRegKey(phBase, 1))
    return 0;
  if (pszSection == nullptr || *pszSection == '\0') {
    *phSection = *phBase;
    return 1;
  }
  sam |= RegGetKeyWOW64();
  if (m_pReg->pfnRegOpenKeyEx(*phBase, pszSection, 0, sam, phSection) != ERROR_SUCCESS) {
    DWORD dwDisposition = 0;
    if (m_pReg->pfnRegCreateKeyEx(*phBase, pszSection, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, phSection,
                                  &dwDisposition) != ERROR_SUCCESS) {
      m_pReg->pfnRegCloseKey(*phBase);
      *phBase = *phSection = nullptr;
      return 0;
    }
  }
  return 1;
}

int BaseSettings::GetDWORD(const char* pszSection, const char* pszName, DWORD* pdwValue) {
  HKEY hBase, hSection;
  if (!OpenSection(pszSection, &hBase, &hSection))
    return 0;
  DWORD dwType = 0, cb = 0;
  int ok = 0;
  // The first query, without a buffer, checks the type, so a string under this name is refused
  // before any data is read.
  if (m_pReg->pfnRegQueryValueEx(hSection, pszName, nullptr, &dwType, nullptr, &cb) == ERROR_SUCCESS &&
      dwType == REG_DWORD) {
    DWORD dwValue = 0;
    // The size query left the stored length in cb; it is set back to the room there is, so a value
    // longer than four bytes is not read.
    cb = sizeof(dwValue);
    if (m_pReg->pfnRegQueryValueEx(hSection, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &cb) ==
        ERROR_SUCCESS) {
      // A null output is allowed and turns the call into a test that the DWORD exists.
      if (pdwValue != nullptr)
        *pdwValue = dwValue;
      ok = 1;
    }
  }
  CloseKeys(hBase, hSection);
  return ok;
}

// Hands on the number as stored: a 2 comes back as 2, though SetBOOL writes only 0 or 1. Callers
// should test for nonzero.
int BaseSettings::GetBOOL(const char* pszSection, const char* pszName, int* pbValue) {
  DWORD dwValue = 0;
  if (!GetDWORD(pszSection, pszName, &dwValue))
    return 0;
  if (pbValue != nullptr)
    *pbValue = static_cast<int>(dwValue);
  return 1;
}

// Asks for the size, reads into a private buffer and copies out only after a good read, so a
// failure on any try leaves pszBuffer alone.
int BaseSettings::GetString(const char* pszSection, const char* pszName, char* pszBuffer, DWORD dwMax) {
  HKEY hBase, hSection;
  if (!OpenSection(pszSection, &hBase, &hSection))
    return 0;
  int ok = 0;
  // Another writer may change the value between asking its size and reading
  // it: a read that finds it grown asks again.
  for (int nTry = 0; nTry < kStringReadTries && !ok; nTry++) {
    DWORD dwType = 0, cb = 0;
    // cb counts the stored NUL, hence the one extra byte: a dwMax of 256 lets through 257 bytes. A
    // missing value, another type or an excessive size ends the loop at once.
    if (m_pReg->pfnRegQueryValueEx(hSection, pszName, nullptr, &dwType, nullptr, &cb) != ERROR_SUCCESS ||
        dwType != REG_SZ || cb > dwMax + 1)
      break;
    // One byte more than the stored size, so that the text gets an end even if it was stored
    // without a NUL.
    std::vector<char> text(cb + 1, '\0');
    DWORD cbRead = cb;
    LSTATUS status = m_pReg->pfnRegQueryValueEx(hSection, pszName, nullptr, &dwType,
                                                reinterpret_cast<BYTE*>(text.data()), &cbRead);
    if (status == ERROR_SUCCESS && dwType == REG_SZ && cbRead <= cb) {
      text[cbRead] = '\0';
      if (pszBuffer != nullptr)
        memcpy(pszBuffer, text.data(), strlen(text.data()) + 1);
      ok = 1;
    }
    // Wiped after every try, good or bad, since protected settings are read through here too.
    ov::SecureWipe(text.data(), text.size());
    // ERROR_MORE_DATA means the value grew after its size was asked, which is worth another try;
    // other errors are final.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
      break;
  }
  CloseKeys(hBase, hSection);
  return ok;
}

// The stored text is longer than the clear text, so the limit is widened to match the buffer in
// SetProtectedString. For 10 characters, that buffer of 45 bytes holds 44 and a NUL, and the limit
// here is 2 * 10 + 24 = 44. Change both formulas together.
int BaseSettings::GetProtectedString(const char* pszSection, const char* pszName, char* pszBuffer, DWORD dwMax) {
  std::vector<char> stored(2 * dwMax + 25, '\0');
  if (!GetString(pszSection, pszName, stored.data(), 2 * dwMax + 24))
    return 0;
  int ok = 1;
  // SetProtectedString stores an empty text as it is, so it is returned without the unprotect
  // function and works even when none is registered.
  if (stored[0] == '\0') {
    if (pszBuffer != nullptr)
      pszBuffer[0] = '\0';
  } else {
    std::vector<char> clear(dwMax + 1, '\0');
    ok = UnprotectSettingsText(stored.data(), clear.data(), dwMax + 1);
    if (ok && pszBuffer != nullptr)
      memcpy(pszBuffer, clear.data(), strnlen(clear.data(), dwMax) + 1);
    ov::SecureWipe(clear.data(), clear.size());
  }
  // Reached on success and failure alike, so neither temporary buffer is freed with its contents.
  ov::SecureWipe(stored.data(), stored.size());
  return ok;
}

int BaseSettings::SetValue(const char* pszSection, const char* pszName, DWORD dwType, const BYTE* pData,
                           DWORD cbData) {
  HKEY hBase, hSection;
  if (!OpenSectionForWrite(pszSection, OV_REG_SECTION, &hBase, &hSection))
    return 0;
  int ok = m_pReg->pfnRegSetValueEx(hSection, pszName, 0, dwType, pData, cbData) == ERROR_SUCCESS;
  CloseKeys(hBase, hSection);
  return ok;
}

int BaseSettings::SetDWORD(const char* pszSection, const char* pszName, DWORD dwValue) {
  return SetValue(pszSection, pszName, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue));
}

int BaseSettings::SetBOOL(const char* pszSection, const char* pszName, int bValue) {
  // Any nonzero bValue is stored as 1, so -1 and 5 read back the same.
  return SetDWORD(pszSection, pszName, bValue != 0 ? 1 : 0);
}

int BaseSettings::SetString(const char* pszSection, const char* pszName, const char* pszText) {
  if (pszText == nullptr)
    pszText = "";
  // The NUL is stored as part of the data: "short" takes 6 bytes, and GetString allows for it in
  // its limit.
  return SetValue(pszSection, pszName, REG_SZ, reinterpret_cast<const BYTE*>(pszText),
                  static_cast<DWORD>(strlen(pszText) + 1));
}

int BaseSettings::SetProtectedString(const char* pszSection, const char* pszName, const char* pszText) {
  if (pszText == nullptr || *pszText == '\0')
    return SetString(pszSection, pszName, "");
  std::vector<char> protectedText(2 * strlen(pszText) + 25, '\0');
  // When protection fails, the second call is skipped: the earlier value stays and the clear text
  // is not stored in its place.
  int ok = ProtectSettingsText(pszText, protectedText.data(), static_cast<DWORD>(protectedText.size())) &&
           SetString(pszSection, pszName, protectedText.data());
  ov::SecureWipe(protectedText.data(), protectedText.size());
  return ok;
}

int BaseSettings::EnumSubKeys(const char* pszSection, StringList* pList) {
  HKEY hBase, hSection;
  if (pList == nullptr || !OpenSection(pszSection, &hBase, &hSection))
    return 0;
  char szName[OV_SETTINGS_PATH_SIZE];
  int ok = 1;
  for (DWORD i = 0; m_pReg->pfnRegEnumKey(hSection, i, szName, sizeof(szName)) == ERROR_SUCCESS; i++)
    if (!pList->AddItem(szName)) {
      // A list cut short is not returned: the caller's list is emptied, along with whatever it
      // held before the call.
      pList->Clear();
      ok = 0;
      break;
    }
  CloseKeys(hBase, hSection);
  return ok;
}

// Lists the subkeys of the base key itself. On success the caller owns the new list and must
// delete it; on failure *ppList is unchanged.
int BaseSettings::EnumSubKeys(StringList** ppList) {
  if (ppList == nullptr)
    return 0;
  auto* pList = new (std::nothrow) StringList();
  if (pList == nullptr)
    return 0;
  if (!EnumSubKeys(nullptr, pList)) {
    delete pList;
    return 0;
  }
  *ppList = pList;
  return 1;
}

int BaseSettings::DeleteSubKey(const char* pszSection) {
  HKEY hBase = nullptr;
  // An empty section would mean the base key, so it is refused here, unlike in the other calls.
  // Opening for write creates a missing base key even though the aim is to delete.
  if (pszSection == nullptr || *pszSection == '\0' || !OpenRegKey(&hBase, 1))
    return 0;
  // The tree delete is preferred because a plain key delete in the Windows registry refuses a key
  // that still has subkeys.
  LSTATUS r = m_pReg->pfnRegDeleteTree != nullptr ? m_pReg->pfnRegDeleteTree(hBase, pszSection, 0, 0)
                                                  : m_pReg->pfnRegDeleteKey(hBase, pszSection);
  m_pReg->pfnRegCloseKey(hBase);
  return r == ERROR_SUCCESS;
}

int BaseSettings::CreateSubKey(const char* pszSection) {
  HKEY hBase, hSection;
  if (!OpenSectionForWrite(pszSection, OV_REG_WRITE, &hBase, &hSection))
    return 0;
  CloseKeys(hBase, hSection);
  return 1;
}

// Tests whether the section can be opened for reading, so a key that exists but denies access also
// gives 0. An empty section tests the base key.
int BaseSettings::IsSubKeyExist(const char* pszSection) {
  HKEY hBase, hSection;
  if (!OpenSection(pszSection, &hBase, &hSection))
    return 0;
  CloseKeys(hBase, hSection);
  return 1;
}

int BaseSettings::EnumValues(const char* pszSection, StringList** ppList) {
  HKEY hBase, hSection;
  if (ppList == nullptr || !OpenSection(pszSection, &hBase, &hSection))
    return 0;
  auto* pList = new (std::nothrow) StringList();
  int ok = pList != nullptr;
  char szName[OV_SETTINGS_PATH_SIZE];
  for (DWORD i = 0; ok; i++) {
    // The call overwrites cch with the length of the name, so the full size is restored for each
    // index.
    DWORD cch = sizeof(szName);
    if (m_pReg->pfnRegEnumValue(hSection, i, szName, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    // A failed add ends the loop through ok, and the partial list is then deleted. On success the
    // list belongs to the caller.
    ok = pList->AddItem(szName);
  }
  CloseKeys(hBase, hSection);
  if (!ok) {
    delete pList;
    return 0;
  }
  *ppList = pList;
  return 1;
}

// Tables other than s_RegInterface have root handles of their own, so the predefined root is
// swapped for the table's. A root that is neither HKEY_CURRENT_USER nor HKEY_USERS becomes the
// local machine one.
void BaseSettings::SetBaseRegKey(HKEY hRoot, const char* pszPath) {
  if (m_pReg != &s_RegInterface) {
    if (hRoot == HKEY_CURRENT_USER)
      hRoot = m_pReg->hCurrentUser;
    else if (hRoot == HKEY_USERS)
      hRoot = m_pReg->hUsers;
    else
      hRoot = m_pReg->hLocalMachine;
  }
  m_hRootKey = hRoot;
  m_szBasePath[0] = '\0';
  // strncat always ends the text with a NUL; a path over 1040 characters is cut.
  if (pszPath != nullptr)
    strncat(m_szBasePath, pszPath, sizeof(m_szBasePath) - 1);
}

// Undoes the translation of SetBaseRegKey, so callers see predefined roots whatever the table.
// pszPath needs room for OV_SETTINGS_PATH_SIZE bytes, as no size is passed.
void BaseSettings::GetBaseRegKey(HKEY* phRoot, char* pszPath) {
  HKEY hRoot = m_hRootKey;
  if (m_pReg != &s_RegInterface) {
    if (hRoot == m_pReg->hCurrentUser)
      hRoot = HKEY_CURRENT_USER;
    else if (hRoot == m_pReg->hUsers)
      hRoot = HKEY_USERS;
    else
      hRoot = HKEY_LOCAL_MACHINE;
  }
  if (phRoot != nullptr)
    *phRoot = hRoot;
  if (pszPath != nullptr)
    memcpy(pszPath, m_szBasePath, strlen(m_szBasePath) + 1);
}

void BaseSettings::SetRegFilePath(const char* pszPath) {
  m_szRegFilePath[0] = '\0';
  if (pszPath != nullptr)
    strncat(m_szRegFilePath, pszPath, sizeof(m_szRegFilePath) - 1);
  if (m_bUseRegFile && m_pReg->pfnRegSetRegFilePath != nullptr)
    m_pReg->pfnRegSetRegFilePath(m_hRootKey, m_szRegFilePath);
}

// Falls back to table 0 when the file interface is not available. The root handle is not
// translated again, so SetBaseRegKey has to follow.
void BaseSettings::SetUseRegFile(int bUse) {
  m_pReg = GetRegInterface(IsRegFileInterfaceAvailable() ? bUse : 0);
}

void BaseSettings::SetRegKeyEx(HKEY hRoot, const char* pszPath, int bUseFile, const char* pszRegFilePath) {
  // The table must be chosen first, because the next call translates hRoot for whichever table is
  // current.
  SetUseRegFile(bUseFile);
  SetBaseRegKey(hRoot, pszPath);
  SetRegFilePath(pszRegFilePath);
}

// Finds out by trying: a missing key is created and stays behind after the test. hRoot goes to the
// table untranslated.
int BaseSettings::IsKeyWritable(HKEY hRoot, const char* pszPath) {
  HKEY hKey = nullptr;
  REGSAM sam = OV_REG_WRITE | RegGetKeyWOW64();
  if (m_pReg->pfnRegOpenKeyEx(hRoot, pszPath, 0, sam, &hKey) != ERROR_SUCCESS) {
    DWORD dwDisposition = 0;
    if (m_pReg->pfnRegCreateKeyEx(hRoot, pszPath, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &hKey,
                                  &dwDisposition) != ERROR_SUCCESS)
      return 0;
  }
  m_pReg->pfnRegCloseKey(hKey);
  return 1;
}

int BaseSettings::CopyRegistryKey(HKEY hSourceRoot, const char* pszSourcePath, HKEY hTargetRoot,
                                  const char* pszTargetPath) {
  return CopyRegistryKeyWith(m_pReg, hSourceRoot, pszSourcePath, hTargetRoot, pszTargetPath, OV_REG_READ);
}

namespace {

// Gives both handles or neither. The source must exist, while a missing target is created, so even
// an empty source key leaves a target key.
bool OpenPair(RegInterface* pReg, HKEY hSourceRoot, const char* pszSourcePath, HKEY hTargetRoot,
              const char* pszTargetPath, REGSAM sourceMask, HKEY* phSource, HKEY* phTarget) {
  *phSource = *phTarget = nullptr;
  if (pReg->pfnRegOpenKeyEx(hSourceRoot, pszSourcePath, 0, sourceMask, phSource) != ERROR_SUCCESS)
    return false;
  DWORD dwDisposition = 0;
  if (pReg->pfnRegCreateKeyEx(hTargetRoot, pszTargetPath, 0, nullptr, REG_OPTION_NON_VOLATILE, OV_REG_WRITE, nullptr,
                              phTarget, &dwDisposition) != ERROR_SUCCESS) {
    pReg->pfnRegCloseKey(*phSource);
    *phSource = nullptr;
    return false;
  }
  return true;
}

// Adds a separator only where one is needed: "A" and "B" give "A\B", "A\" and "B" the same, and an
// empty path gives just "B".
std::string JoinPath(const char* pszPath, const char* pszName) {
  std::string path = pszPath != nullptr ? pszPath : "";
  if (!path.empty() && path.back() != '\\')
    path += '\\';
  return path + pszName;
}

} // namespace

// Copies depth first: all subkeys by recursion, then this key's own values over freshly opened
// handles. The first failure stops everything, and what was already copied stays in the target.
int CopyRegistryKeyWith(RegInterface* pReg, HKEY hSourceRoot, const char* pszSourcePath, HKEY hTargetRoot,
                        const char* pszTargetPath, REGSAM sourceMask) {
  HKEY hSource, hTarget;
  if (!OpenPair(pReg, hSourceRoot, pszSourcePath, hTargetRoot, pszTargetPath, sourceMask, &hSource, &hTarget))
    return 0;
  char szName[260];
  int ok = 1;
  // Recursion passes the roots with longer paths, not the open handles, so each level opens and
  // closes its own pair.
  for (DWORD i = 0; ok && pReg->pfnRegEnumKey(hSource, i, szName, sizeof(szName)) == ERROR_SUCCESS; i++)
    ok = CopyRegistryKeyWith(pReg, hSourceRoot, JoinPath(pszSourcePath, szName).c_str(), hTargetRoot,
                             JoinPath(pszTargetPath, szName).c_str(), sourceMask);
  pReg->pfnRegCloseKey(hSource);
  pReg->pfnRegCloseKey(hTarget);
  if (!ok)
    return 0;
  if (!OpenPair(pReg, hSourceRoot, pszSourcePath, hTargetRoot, pszTargetPath, sourceMask, &hSource, &hTarget))
    return 0;
  for (DWORD i = 0; ok; i++) {
    DWORD cchName = sizeof(szName), dwType = 0, cbData = 0;
    if (pReg->pfnRegEnumValue(hSource, i, szName, &cchName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    if (pReg->pfnRegQueryValueEx(hSource, szName, nullptr, &dwType, nullptr, &cbData) != ERROR_SUCCESS) {
      ok = 0;
      break;
    }
    // The extra byte keeps data() from being null for an empty value, which would turn the read
    // into a size query.
    std::vector<BYTE> data(cbData + 1);
    DWORD cbRead = cbData;
    // A value that grew since its size was asked fails the copy; one that shrank is written with
    // the cbRead bytes really read.
    ok = pReg->pfnRegQueryValueEx(hSource, szName, nullptr, &dwType, data.data(), &cbRead) == ERROR_SUCCESS &&
         pReg->pfnRegSetValueEx(hTarget, szName, 0, dwType, data.data(), cbRead) == ERROR_SUCCESS;
  }
  pReg->pfnRegCloseKey(hSource);
  pReg->pfnRegCloseKey(hTarget);
  return ok;
}
