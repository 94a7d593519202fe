// The "Sign Web" settings and the key pre-expiration warning.
#include "SignWebSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "RPCQuestions.h"

namespace {

const char kCommon[] = "Common";
const char kForbiddenSettings[] = "ForbiddenSettings";
const char kRemsigServers[] = "RemsigServers";
const char kAllowedServers[] = "AllowedServers";
const char kKeyPreExpiration[] = "KeyPreExpiration";
const char kShowWarning[] = "ShowWarning";
const char kBeforeDays[] = "BeforeDays";
const char kCheckInterval[] = "CheckInterval";
const char kLastCheckDate[] = "LastCheckDate";
const char kLastKeyID[] = "LastKeyID";
const char kMessage[] = "Message";

constexpr DWORD kDefaultBeforeDays = 15;
constexpr DWORD kDefaultCheckInterval = 24;
constexpr DWORD kMaxDateText = 20;
// A policy is a few lines; anything larger is not one.
constexpr size_t kMaxPolicyBytes = 64 * 1024;
constexpr ULONGLONG kTicksPerHour = 36000000000ULL;
constexpr ULONGLONG kTicksPerDay = 864000000000ULL;

const char kDefaultWarning[] =
    "Строк дії кваліфікованого сертифікату відкритого ключа %d діб. Для продовження дії кваліфікованого "
    "сертифікату відкритого ключа зверніться до %s";

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b])))
    b++;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
    e--;
  return s.substr(b, e - b);
}

// The policy's text for the name, when the file is one only root could have
// written and names it once. Checked on the open file, so that what is read
// is what was checked.
bool ReadPolicyText(const char* pszFile, const char* pszName, std::string* pValue) {
  const int fd = open(pszFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  std::string text;
  bool bTrusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                  (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && static_cast<size_t>(st.st_size) <= kMaxPolicyBytes;
  if (bTrusted) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxPolicyBytes)
      text.append(buffer, static_cast<size_t>(n));
    bTrusted = n == 0 && text.size() <= kMaxPolicyBytes;
  }
  close(fd);
  if (!bTrusted)
    return false;
  bool bFound = false;
  std::string value;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = Trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#')
      continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || strcasecmp(Trimmed(line.substr(0, eq)).c_str(), pszName) != 0)
      continue;
    // A second value is no policy.
    if (bFound)
      return false;
    value = Trimmed(line.substr(eq + 1));
    bFound = true;
  }
  if (bFound)
    *pValue = value;
  return bFound;
}

// The policy's number, when its text reads whole as one.
bool ReadPolicyValue(const char* pszFile, const char* pszName, DWORD* pdwValue) {
  std::string value;
  if (!ReadPolicyText(pszFile, pszName, &value))
    return false;
  char* pEnd = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(value.c_str(), &pEnd, 0);
  if (value.empty() || value[0] == '-' || errno != 0 || *pEnd != '\0')
    return false;
  *pdwValue = static_cast<DWORD>(v);
  return true;
}

// A server address as the core library reads it: the scheme ("http://",
// "https://" or none), the host up to the first '/' cut at a ':', and the
// port after it when it is a decimal number of 1 to 65535.
struct ServerAddress {
  std::string scheme, host, port;
  // The host and port part holds only what names a host and a port: a user
  // part ("@"), a query or a second address is not judged, it is refused.
  bool bPlain = false;
};

// A port text as a port ("" for none); false for a text that is no port.
bool NormalPort(const std::string& text, std::string* pPort) {
  pPort->clear();
  if (text.empty())
    return true;
  if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long n = strtoul(text.c_str(), nullptr, 10);
  if (n < 1 || n > 65535)
    return false;
  *pPort = std::to_string(n);
  return true;
}

ServerAddress SplitServerAddress(const std::string& address) {
  ServerAddress a;
  size_t at = 0;
  if (strncasecmp(address.c_str(), "http://", 7) == 0) {
    a.scheme = "http://";
    at = 7;
  } else if (strncasecmp(address.c_str(), "https://", 8) == 0) {
    a.scheme = "https://";
    at = 8;
  }
  const size_t slash = address.find('/', at);
  a.host = address.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
  a.bPlain = !a.host.empty() && a.host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                         "0123456789.-:") == std::string::npos;
  const size_t colon = a.host.find(':');
  if (colon != std::string::npos) {
    // Only "host:port": a colon with anything but a whole port after it is
    // another scheme ("ldap://") or no address, and names no host here.
    const std::string digits = a.host.substr(colon + 1);
    if (digits.empty() || !NormalPort(digits, &a.port))
      a.bPlain = false;
    a.host.resize(colon);
  }
  return a;
}

// Exactly one "%", and a "d" after it.
bool IsWarningTemplate(const char* pszMessage) {
  const char* p = strchr(pszMessage, '%');
  return p != nullptr && p[1] == 'd' && strchr(p + 1, '%') == nullptr;
}

bool Ticks(const SYSTEMTIME& st, ULONGLONG* pqw) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft))
    return false;
  *pqw = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return true;
}

ULONGLONG HoursInTicks(DWORD dwHours) {
  return dwHours > ~ULONGLONG(0) / kTicksPerHour ? ~ULONGLONG(0) : dwHours * kTicksPerHour;
}

// The warning's text into szText (kRPCMaxBoxText + 1 bytes); a box shows
// no more, so a long issuer name is cut at the end of the text.
void FormatWarning(const KeyPreExpirationSettings& record, const OrvelCertificateInfoEx& info, DWORD dwDaysLeft,
                   char* szText) {
  const size_t cbText = kRPCMaxBoxText + 1;
  szText[0] = '\0';
  const int nDays = dwDaysLeft > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(dwDaysLeft);
  if (record.szMessage[0] != '\0') {
    // Only a template with exactly one "%d" is kept when read.
    char szMessage[sizeof record.szMessage];
    memcpy(szMessage, record.szMessage, sizeof szMessage);
    szMessage[sizeof szMessage - 1] = '\0';
    if (!IsWarningTemplate(szMessage))
      return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(szText, cbText, szMessage, nDays);
#pragma GCC diagnostic pop
  } else {
    char szTemplate[sizeof kDefaultWarning];
    if (!ServiceText1251(kDefaultWarning, szTemplate, sizeof szTemplate))
      return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(szText, cbText, szTemplate, nDays, info.issuerCN != nullptr ? info.issuerCN : "");
#pragma GCC diagnostic pop
  }
}

// The policy's list of the name, "" without one.
int ReadServerList(const char* pszFile, const char* pszName, std::string* pList) {
  if (pList == nullptr)
    return 0;
  pList->clear();
  std::string value;
  if (ReadPolicyText(pszFile, pszName, &value))
    *pList = value;
  return 1;
}

// The address split, with its port text as a port; false for what is not
// judged.
bool ReadServer(const char* pszAddress, const char* pszPort, ServerAddress* pAddress, std::string* pPort) {
  if (pszAddress == nullptr)
    return false;
  *pAddress = SplitServerAddress(pszAddress);
  pPort->clear();
  return pAddress->bPlain && !pAddress->host.empty() && (pszPort == nullptr || NormalPort(pszPort, pPort));
}

}  // namespace

SignWebSettings::SignWebSettings(HKEY hRoot, const char* pszPath) : BaseSettings(0, nullptr), m_szPolicyFile() {
  SetBaseRegKey(hRoot, pszPath);
  SetPolicyFile(nullptr);
}

void SignWebSettings::SetPolicyFile(const char* pszPath) {
  if (pszPath == nullptr || !CopySettingsText(m_szPolicyFile, sizeof m_szPolicyFile, pszPath))
    CopySettingsText(m_szPolicyFile, sizeof m_szPolicyFile, SIGN_WEB_POLICY_FILE);
}

int SignWebSettings::GetForbiddenSettings(DWORD* pdwValue) {
  if (pdwValue == nullptr)
    return 0;
  DWORD dwPolicy = kSignWebForbidAll;
  if (!ReadPolicyValue(m_szPolicyFile, kForbiddenSettings, &dwPolicy))
    dwPolicy = kSignWebForbidAll;
  DWORD dwRegistry = 0;
  if (!GetDWORD(kCommon, kForbiddenSettings, &dwRegistry))
    dwRegistry = 0;
  *pdwValue = dwPolicy | dwRegistry;
  return 1;
}

int SignWebSettings::GetRemsigServers(std::string* pList) {
  return ReadServerList(m_szPolicyFile, kRemsigServers, pList);
}

int SignWebSettings::GetAllowedServers(std::string* pList) {
  return ReadServerList(m_szPolicyFile, kAllowedServers, pList);
}

BOOL IsSameServer(const char* pszConfiguredAddress, const char* pszConfiguredPort, const char* pszAddress,
                  const char* pszPort) {
  ServerAddress configured, address;
  std::string configuredPort, port;
  if (!ReadServer(pszConfiguredAddress, pszConfiguredPort, &configured, &configuredPort) ||
      !ReadServer(pszAddress, pszPort, &address, &port))
    return FALSE;
  return configured.scheme == address.scheme && strcasecmp(configured.host.c_str(), address.host.c_str()) == 0 &&
                 configured.port == address.port && configuredPort == port
             ? TRUE
             : FALSE;
}

BOOL IsServerInList(const std::string& list, const char* pszAddress, const char* pszPort) {
  ServerAddress address;
  std::string port;
  if (!ReadServer(pszAddress, pszPort, &address, &port))
    return FALSE;
  // The library's GETs go to the port text when there is one, its POSTs to
  // the address's own port: both must be allowed.
  const std::string portGet = port.empty() ? address.port : port;
  const std::string portPost = address.port.empty() ? port : address.port;
  bool bGet = false, bPost = false;
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find_first_of(" \t,", at);
    const std::string entry = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (entry.empty())
      continue;
    const ServerAddress allowed = SplitServerAddress(entry);
    if (!allowed.bPlain || allowed.scheme != address.scheme ||
        strcasecmp(allowed.host.c_str(), address.host.c_str()) != 0)
      continue;
    bGet = bGet || allowed.port == portGet;
    bPost = bPost || allowed.port == portPost;
  }
  return bGet && bPost ? TRUE : FALSE;
}

int SignWebSettings::ReadDate(const char* pszGroup, const char* pszName, SYSTEMTIME* pTime) {
  char szText[kMaxDateText + 1] = "";
  if (pTime == nullptr || !GetString(pszGroup, pszName, szText, kMaxDateText))
    return 0;
  SYSTEMTIME st = {};
  char cTail = 0;
  if (sscanf(szText, "%2hu.%2hu.%4hu %2hu:%2hu:%2hu%c", &st.wDay, &st.wMonth, &st.wYear, &st.wHour, &st.wMinute,
             &st.wSecond, &cTail) != 6)
    return 0;
  // A date that names no moment would stop every later check.
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft))
    return 0;
  *pTime = st;
  return 1;
}

int SignWebSettings::WriteDate(const char* pszGroup, const char* pszName, const SYSTEMTIME* pTime) {
  if (pTime == nullptr)
    return 0;
  char szText[64];
  snprintf(szText, sizeof szText, "%.2hu.%.2hu.%.4hu %.2hu:%.2hu:%.2hu", pTime->wDay, pTime->wMonth, pTime->wYear,
           pTime->wHour, pTime->wMinute, pTime->wSecond);
  return SetString(pszGroup, pszName, szText);
}

int SignWebSettings::GetKeyPreExpiration(KeyPreExpirationSettings* pSettings) {
  if (pSettings == nullptr)
    return 0;
  memset(pSettings, 0, sizeof *pSettings);
  BOOL bShow = 0;
  const int bRead = GetBOOL(kKeyPreExpiration, kShowWarning, &bShow);
  pSettings->bShowWarning = bRead ? bShow : 0;
  DWORD dw = 0;
  pSettings->dwBeforeDays = GetDWORD(kKeyPreExpiration, kBeforeDays, &dw) ? dw : kDefaultBeforeDays;
  pSettings->dwCheckInterval = GetDWORD(kKeyPreExpiration, kCheckInterval, &dw) ? dw : kDefaultCheckInterval;
  SYSTEMTIME st = {};
  if (!ReadDate(kKeyPreExpiration, kLastCheckDate, &st) ||
      !GetString(kKeyPreExpiration, kLastKeyID, pSettings->szLastKeyID, kSignWebMaxKeyID)) {
    memset(&pSettings->stLastCheckDate, 0, sizeof pSettings->stLastCheckDate);
    memset(pSettings->szLastKeyID, 0, sizeof pSettings->szLastKeyID);
  } else {
    pSettings->stLastCheckDate = st;
  }
  if (!GetString(kKeyPreExpiration, kMessage, pSettings->szMessage, kSignWebMaxMessage) ||
      !IsWarningTemplate(pSettings->szMessage))
    memset(pSettings->szMessage, 0, sizeof pSettings->szMessage);
  return bRead;
}

int SignWebSettings::SetKeyPreExpiration(const KeyPreExpirationSettings* pSettings) {
  if (pSettings == nullptr)
    return 0;
  // The texts may come unterminated from a caller's record.
  char szKeyID[sizeof pSettings->szLastKeyID];
  char szMessage[sizeof pSettings->szMessage];
  memcpy(szKeyID, pSettings->szLastKeyID, sizeof szKeyID);
  szKeyID[sizeof szKeyID - 1] = '\0';
  memcpy(szMessage, pSettings->szMessage, sizeof szMessage);
  szMessage[sizeof szMessage - 1] = '\0';
  const SYSTEMTIME st = pSettings->stLastCheckDate;
  int ok = SetBOOL(kKeyPreExpiration, kShowWarning, pSettings->bShowWarning);
  ok &= SetDWORD(kKeyPreExpiration, kBeforeDays, pSettings->dwBeforeDays);
  ok &= SetDWORD(kKeyPreExpiration, kCheckInterval, pSettings->dwCheckInterval);
  ok &= WriteDate(kKeyPreExpiration, kLastCheckDate, &st);
  ok &= SetString(kKeyPreExpiration, kLastKeyID, szKeyID);
  ok &= SetString(kKeyPreExpiration, kMessage, szMessage);
  return ok != 0 ? 1 : 0;
}

int SignWebSettingsInitialize(HKEY hRoot, const char* pszPath, SignWebSettings** ppSettings) {
  if (ppSettings == nullptr)
    return 0;
  *ppSettings = new (std::nothrow) SignWebSettings(hRoot != nullptr ? hRoot : HKEY_LOCAL_MACHINE,
                                                   pszPath != nullptr && *pszPath != '\0' ? pszPath : SIGN_WEB_REG_PATH);
  return *ppSettings != nullptr ? 1 : 0;
}

DWORD CheckSettingsChange(DWORD dwForbidden, DWORD dwGroup) {
  return (dwForbidden & dwGroup) != 0 || dwGroup == 0 ? DWORD(OV_ERROR_WRITE_SETTINGS) : 0;
}

void ShowKeyPreExpirationWarning(const char* pszWarning) {
  if (pszWarning != nullptr && *pszWarning != '\0')
    ShowServiceBox(pszWarning, kRPCWarningStyle);
}

int CheckKeyPreExpiration(const OV_INTERFACE* pOV, SignWebSettings* pSettings, KeyPreExpirationSettings* pRecord,
                          void* hKeyContext, char* pszWarning) {
  if (pszWarning != nullptr)
    pszWarning[0] = '\0';
  if (pRecord == nullptr || !pRecord->bShowWarning)
    return 1;
  if (pOV == nullptr || pSettings == nullptr)
    return 0;
  OrvelCertificateInfoEx* pInfo = nullptr;
  const DWORD r = hKeyContext != nullptr ? pOV->OVCtxEnumOwnCertificates(hKeyContext, 0, &pInfo, nullptr, nullptr)
                                         : pOV->OVEnumOwnCertificates(0, &pInfo);
  if (r != 0 || pInfo == nullptr)
    return 0;
  const char* pszKeyID = pInfo->publicKeyID != nullptr ? pInfo->publicKeyID : "";
  int nResult = 1;
  SYSTEMTIME stNow;
  GetSystemTime(&stNow);
  ULONGLONG qwNow = 0, qwLast = 0, qwEnd = 0;
  const bool bNow = Ticks(stNow, &qwNow);
  // The same key looked at within the interval: nothing to do.
  const bool bRecent = bNow && pRecord->szLastKeyID[0] != '\0' &&
                       strncmp(pRecord->szLastKeyID, pszKeyID, kSignWebMaxKeyID) == 0 &&
                       strlen(pszKeyID) <= kSignWebMaxKeyID && Ticks(pRecord->stLastCheckDate, &qwLast) &&
                       (qwNow < qwLast || qwNow - qwLast < HoursInTicks(pRecord->dwCheckInterval));
  if (!bRecent) {
    if (!bNow || !Ticks(pInfo->certEndTime, &qwEnd)) {
      nResult = 0;
    } else {
      const DWORD dwDaysLeft = qwEnd > qwNow ? static_cast<DWORD>((qwEnd - qwNow) / kTicksPerDay) : 0;
      if (dwDaysLeft <= pRecord->dwBeforeDays) {
        char szText[kRPCMaxBoxText + 1];
        FormatWarning(*pRecord, *pInfo, dwDaysLeft, pszWarning != nullptr ? pszWarning : szText);
        if (pszWarning == nullptr)
          ShowKeyPreExpirationWarning(szText);
      }
      pRecord->stLastCheckDate = stNow;
      memset(pRecord->szLastKeyID, 0, sizeof pRecord->szLastKeyID);
      strncpy(pRecord->szLastKeyID, pszKeyID, kSignWebMaxKeyID);
      nResult = pSettings->SetKeyPreExpiration(pRecord);
    }
  }
  if (hKeyContext != nullptr)
    pOV->OVCtxFreeCertificateInfoEx(hKeyContext, pInfo);
  else
    pOV->OVFreeCertificateInfoEx(pInfo);
  return nResult;
}
