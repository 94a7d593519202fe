/*
 * Loads the key-media library at run time and passes calls to its entry points, and also judges
 * new passwords and words the verdict. CheckPassword returns a mask of faults and stores its
 * limits per thread, so that GetPasswordCheckText, which gets only the mask, can name the right
 * numbers. Load fills the entry points and records the module in TheOutsideLibraries; Unload
 * undoes both. While nothing is loaded, EnumDeviceTypes answers 1 and GetInterface null.
 */
#include "keys/KM.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "LibraryLoading.h"
#include "SecureWipe.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OutsideLibraries.h"

namespace {

// The keyboard rows a password must not run along, tried in this order.
const char* const kKeyboardRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM", "1234567890-+"};
// What a password may hold once upper-cased.
const char kPasswordCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-+";
const size_t kMaxPassword = 1024;

// The limits of this thread's last check, which the dialog library's text
// request (the mask alone) names.
struct CheckLimits {
  DWORD dwMin = KM_DEFAULT_MIN_PASSWORD_LENGTH;
  DWORD dwMax = KM_DEFAULT_MAX_PASSWORD_LENGTH;
  DWORD dwRun = KM_DEFAULT_KEYBOARD_RUN;
};
// Kept per thread so that checks running side by side with different limits do not mix up their
// texts. A thread that has not checked anything starts at 8, 42 and 3.
thread_local CheckLimits s_LastLimits;

struct KeyKindName {
  const char* pszName;
  const char* pszLower;
  const char* pszIdentifier;
};

// Kinds outside 1 to 6, 0 included, get the name for an unknown key and an empty identifier.
KeyKindName KindName(DWORD dwKind) {
  switch (dwKind) {
    case 1:
      return {OV_TEXT("Особистий ключ ЦСК"), OV_TEXT("особистий ключ ЦСК"), "CA"};
    case 2:
      return {OV_TEXT("Особистий ключ CMP-сервера"), OV_TEXT("особистий ключ CMP-сервера"), "CACMPServer"};
    case 3:
      return {OV_TEXT("Особистий ключ TSP-сервера"), OV_TEXT("особистий ключ TSP-сервера"), "CATSPServer"};
    case 4:
      return {OV_TEXT("Особистий ключ OCSP-сервера"), OV_TEXT("особистий ключ OCSP-сервера"), "CAOCSPServer"};
    case 5:
      return {OV_TEXT("Особистий ключ адміністратора реєстрації ЦСК"),
              OV_TEXT("особистий ключ адміністратора реєстрації ЦСК"), "RAAdministrator"};
    case 6:
      return {OV_TEXT("Особистий ключ Орвела"), OV_TEXT("особистий ключ Орвела"), "OV"};
    default:
      return {OV_TEXT("Невідомий ключ"), OV_TEXT("невідомий ключ"), ""};
  }
}

// Cuts the text to fit and always ends it: ten bytes of text in a buffer of 8 keep 7 and the
// terminator. cbBuffer must be at least 1, because 0 - 1 would wrap to a huge length.
void CopyCut(char* pszBuffer, size_t cbBuffer, const char* pszText) {
  size_t n = strlen(pszText);
  if (n >= cbBuffer)
    n = cbBuffer - 1;
  memcpy(pszBuffer, pszText, n);
  pszBuffer[n] = '\0';
}

// The format must take exactly one %lu, which the cast matches whatever the width of DWORD. A
// longer result is cut at 255 characters.
std::string Formatted(const char* pszFormat, DWORD dwValue) {
  char sz[256];
  snprintf(sz, sizeof(sz), pszFormat, static_cast<unsigned long>(dwValue));
  return sz;
}

} // namespace

KM::~KM() {
  Unload();
}

// Answers 1 when there is no run and 0 when one is found. The password must already be
// upper-cased, as the rows are in capitals. A run length of 0 switches the check off; without that
// test the empty piece would be found in each password.
DWORD KM::LacksKeyboardRun(const char* pszUpperPassword, const char* pszRow, DWORD dwRunLength) {
  if (pszUpperPassword == nullptr || pszRow == nullptr || dwRunLength == 0)
    return 1;
  const std::string row(pszRow);
  if (row.size() < dwRunLength)
    return 1;
  const std::string password(pszUpperPassword);
  // Runs typed right to left count too. With a run length of 3 the row QWERTYUIOP gives eight
  // pieces, QWE to IOP, and its reverse eight more, so XPOIZ is caught by POI.
  const std::string reversed(row.rbegin(), row.rend());
  for (const std::string* pLine : {&row, &reversed})
    for (size_t i = 0; i + dwRunLength <= pLine->size(); i++)
      if (password.find(pLine->substr(i, dwRunLength)) != std::string::npos)
        return 0;
  return 1;
}

DWORD KM::CheckPassword(const char* pszPassword, DWORD dwMinLength, DWORD dwMaxLength, DWORD dwRunLength) {
  // Stored before the length checks return, so that the text for a short or long password names
  // the limits of this very check.
  s_LastLimits = {dwMinLength, dwMaxLength, dwRunLength};
  // A null password counts as length 0. A length fault is returned alone, without looking at the
  // characters.
  const size_t n = pszPassword != nullptr ? strnlen(pszPassword, kMaxPassword + 1) : 0;
  if (n < dwMinLength)
    return KM_PASSWORD_TOO_SHORT;
  if (n > dwMaxLength)
    return KM_PASSWORD_TOO_LONG;
  char szUpper[kMaxPassword + 1];
  for (size_t i = 0; i < n; i++) {
    const char c = pszPassword[i];
    // Only a to z are changed, independent of the locale; other bytes stay as they are and are
    // then caught by the character check.
    szUpper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  szUpper[n] = '\0';
  DWORD dwMask = 0;
  for (size_t i = 0; i < n; i++)
    if (strchr(kPasswordCharacters, szUpper[i]) == nullptr) {
      dwMask |= KM_PASSWORD_OUTSIDE_SET;
      break;
    }
  // Looks for the same character anywhere later in the password, not just next to it: in "abca"
  // the first a is found again at the end. The original spelling is searched, so "aA" is not a
  // repeat.
  for (size_t i = 0; i < n && (dwMask & KM_PASSWORD_REPEATED) == 0; i++)
    if (memchr(pszPassword + i + 1, pszPassword[i], n - i - 1) != nullptr)
      dwMask |= KM_PASSWORD_REPEATED;
  for (const char* pszRow : kKeyboardRows)
    if (LacksKeyboardRun(szUpper, pszRow, dwRunLength) == 0) {
      dwMask |= KM_PASSWORD_KEYBOARD_RUN;
      break;
    }
  // The upper-cased copy is as telling as the password itself, so it is wiped before the buffer
  // goes out of scope. The earlier returns happen before it is filled.
  ov::SecureWipe(szUpper, sizeof(szUpper));
  return dwMask;
}

void KM::GetKeyKindName(DWORD dwKind, char* pszBuffer, BOOL bLowerCase, BOOL bIdentifier) {
  if (pszBuffer == nullptr)
    return;
  const KeyKindName name = KindName(dwKind);
  const char* pszText = name.pszName;
  // From 16 on both flags are ignored: kind 20 gives the unknown-key name even when the identifier
  // is asked for, while kind 9 gives an empty one. Lower case wins when both flags are set.
  if (dwKind < 16) {
    if (bLowerCase)
      pszText = name.pszLower;
    else if (bIdentifier)
      pszText = name.pszIdentifier;
  }
  CopyCut(pszBuffer, KM_KEY_KIND_NAME_SIZE, pszText);
}

// Must run on the thread that did the check, or the numbers come from another check or the
// defaults. The buffer must hold KM_PASSWORD_CHECK_TEXT_SIZE bytes.
void KM::GetPasswordCheckText(DWORD dwMask, char* pszBuffer) {
  const CheckLimits limits = s_LastLimits;
  FormatPasswordCheckText(dwMask, limits.dwMin, limits.dwMax, limits.dwRun, pszBuffer, KM_PASSWORD_CHECK_TEXT_SIZE);
}

void KM::FormatPasswordCheckText(DWORD dwMask, DWORD dwMinLength, DWORD dwMaxLength, DWORD dwRunLength,
                                 char* pszBuffer, size_t cbBuffer) {
  if (pszBuffer == nullptr || cbBuffer == 0)
    return;
  std::string text;
  // The separator goes in front of each part but the first, so a single fault has no trailing mark
  // and a mask of 0 gives an empty text.
  auto add = [&](const std::string& part) {
    if (!text.empty())
      text += ".\n";
    text += part;
  };
  // The texts name the limits the check used and the characters it takes.
  if (dwMask & KM_PASSWORD_TOO_SHORT)
    add(Formatted(OV_TEXT("Пароль занадто короткий (меньше %lu символів)"), dwMinLength));
  if (dwMask & KM_PASSWORD_TOO_LONG)
    add(Formatted(OV_TEXT("Пароль занадто довгий (більше %lu символів)"), dwMaxLength));
  if (dwMask & KM_PASSWORD_REPEATED)
    add(OV_TEXT("Пароль містить однакові символи"));
  // A run length of 3 refuses three keys in a row, which the text words as more than 2. The test
  // for 0 keeps the subtraction from wrapping.
  if (dwMask & KM_PASSWORD_KEYBOARD_RUN)
    add(Formatted(OV_TEXT("Пароль містить підряд більше ніж %lu символи з розкладинки клавіатури"),
                  dwRunLength > 0 ? dwRunLength - 1 : 0));
  if (dwMask & KM_PASSWORD_OUTSIDE_SET)
    add(OV_TEXT("Пароль містить нерекомендовані символи (рекомендовані - 'a-z', 'A-Z', '0-9', '-', '+')"));
  CopyCut(pszBuffer, cbBuffer, text.c_str());
}

bool KeyMediaLibraryPath(char* pszPath, size_t cbPath) {
  return OwnFolderLibraryPath(TheOutsideLibraries().KeyMediaLibrary.pszFileName, pszPath, cbPath);
}

DWORD KM::Load() {
  // A repeated call keeps the existing binding and does not raise a load count, so one Unload
  // releases it however often Load was called.
  if (m_hModule != nullptr)
    return 1;
  char szPath[1041];
  if (!KeyMediaLibraryPath(szPath, sizeof(szPath)))
    return 0;
  HMODULE hModule = ov::LoadLibraryReported(szPath);
  if (hModule == nullptr)
    return 0;
  // Both required entry points are held in locals first, and the members are set only when both
  // exist. A failed load therefore leaves the object unbound.
  auto pfnEnum = reinterpret_cast<KMEnumDeviceTypesProc>(GetProcAddress(hModule, "KMEnumDeviceTypes"));
  auto pfnGet = reinterpret_cast<KMGetInterfaceProc>(GetProcAddress(hModule, "KMGetInterface"));
  if (pfnEnum == nullptr || pfnGet == nullptr) {
    // When both are missing, only KMEnumDeviceTypes is reported.
    ov::ReportMissingEntryPoint(szPath, pfnEnum == nullptr ? "KMEnumDeviceTypes" : "KMGetInterface");
    FreeLibrary(hModule);
    return 0;
  }
  m_hModule = hModule;
  m_pfnEnumDeviceTypes = pfnEnum;
  m_pfnGetInterface = pfnGet;
  // This entry point is optional: a null here does not fail the load, and Unload then skips the
  // call.
  m_pfnFinalize = reinterpret_cast<KMFinalizeProc>(GetProcAddress(hModule, "KMFinalize"));
  TheOutsideLibraries().KeyMediaLibrary.hModule = hModule;
  TheOutsideLibraries().KeyMediaLibrary.dwLoadCount = 1;
  return 1;
}

void KM::Unload() {
  // KMFinalize is code inside the library, so it must run before FreeLibrary. Clearing the
  // pointers makes a second Unload, such as the destructor's after an explicit one, do nothing.
  if (m_pfnFinalize != nullptr)
    m_pfnFinalize();
  m_pfnFinalize = nullptr;
  m_pfnEnumDeviceTypes = nullptr;
  m_pfnGetInterface = nullptr;
  if (m_hModule != nullptr) {
    FreeLibrary(m_hModule);
    m_hModule = nullptr;
    TheOutsideLibraries().KeyMediaLibrary.hModule = nullptr;
    TheOutsideLibraries().KeyMediaLibrary.dwLoadCount = 0;
  }
}

DWORD KM::EnumDeviceTypes(DWORD dwIndex, char* pszName) const {
  return m_pfnEnumDeviceTypes != nullptr ? m_pfnEnumDeviceTypes(dwIndex, pszName) : 1;
}

// The object returned runs tokenio's code, so it must not be used once Unload has freed the
// library.
IKMDeviceType* KM::GetInterface(const char* pszTypeName) const {
  return m_pfnGetInterface != nullptr ? m_pfnGetInterface(pszTypeName) : nullptr;
}
