#ifndef OV_WEB_SIGNWEBSETTINGS_H
#define OV_WEB_SIGNWEBSETTINGS_H

// The service's own settings under "Sign Web": which settings groups pages
// may not change, and the warning before the certificate of a key that a
// page reads runs out.
//
// What pages may change is an administrator's decision, and the registry
// is the user's own file, which the user's manager writes too. So it comes
// from a policy file that only root can write: a regular file owned by root
// that neither its group nor others may write (0644), with lines
// "ForbiddenSettings=<number>" ("#" starts a comment). Without such a file,
// or with one anybody else could have written, every group is forbidden.
// A value in the registry can forbid more, never less. The same file holds
// "RemsigServers=<address> ...", the remote signing servers pages may reach
// (none without it), and "AllowedServers=<address> ...", the LDAP,
// time-stamp and OCSP servers pages may name besides the configured ones.

#include <string>

#include "BaseSettings.h"
#include "OVBinding.h"

// The key below HKEY_LOCAL_MACHINE.
#define SIGN_WEB_REG_PATH "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\Libraries\\Sign Web"
// Where the policy file is unless the settings are pointed elsewhere.
#define SIGN_WEB_POLICY_FILE "/etc/orvel/signweb.policy"

// The settings groups of "ForbiddenSettings", with the methods each stops.
enum : DWORD {
  kSignWebFileStore = 0x1,          // SetFileStoreSettings, SaveCertificate(s)(Ex)
  kSignWebProxy = 0x2,              // SetProxySettings
  kSignWebTSP = 0x4,                // SetTSPSettings
  kSignWebOCSP = 0x8,               // SetOCSPSettings
  kSignWebLDAP = 0x10,              // SetLDAPSettings
  kSignWebMode = 0x20,              // SetModeSettings
  kSignWebCMP = 0x40,               // SetCMPSettings
  kSignWebKeyMedia = 0x80,          // SetKeyMediaSettings
  kSignWebOCSPAccessInfoMode = 0x100,  // SetOCSPAccessInfoModeSettings
  kSignWebOCSPAccessInfo = 0x200,   // SetOCSPAccessInfoSettings, DeleteOCSPAccessInfoSettings
  kSignWebTSL = 0x400,              // SetTSLSettings
};
// Every group forbidden: the value when no policy says otherwise.
constexpr DWORD kSignWebForbidAll = ~DWORD(0);

constexpr DWORD kSignWebMaxKeyID = 96;
constexpr DWORD kSignWebMaxMessage = 1024;

#pragma pack(push, 1)
// The group "KeyPreExpiration".
struct KeyPreExpirationSettings {
  BOOL bShowWarning;
  DWORD dwBeforeDays;
  DWORD dwCheckInterval;  // hours
  SYSTEMTIME stLastCheckDate;  // UTC
  char szLastKeyID[kSignWebMaxKeyID + 1];
  char szMessage[kSignWebMaxMessage + 1];  // exactly one "%d", else empty
};
#pragma pack(pop)
static_assert(sizeof(KeyPreExpirationSettings) == 4 + 8 + 8 + 16 + 97 + 1025, "packed, without gaps");

class SignWebSettings : public BaseSettings {
 public:
  SignWebSettings(HKEY hRoot, const char* pszPath);

  // The policy file's place (null: SIGN_WEB_POLICY_FILE); tests point it
  // into their own folder.
  void SetPolicyFile(const char* pszPath);
  const char* GetPolicyFile() const { return m_szPolicyFile; }

  // GetForbiddenSettings: the groups pages may not change, from the policy
  // file (all of them without a trusted one) and the registry's
  // "Common"\"ForbiddenSettings" together; always 1.
  int GetForbiddenSettings(DWORD* pdwValue);
  // GetRemsigServers: the policy file's list of remote signing servers
  // pages may reach, "" without a trusted policy; always 1 with a list.
  int GetRemsigServers(std::string* pList);
  // GetAllowedServers: the policy file's list of LDAP, time-stamp and OCSP
  // servers pages may name besides the configured ones, "" without a
  // trusted policy; always 1 with a list.
  int GetAllowedServers(std::string* pList);
  // GetKeyPreExpiration zero-fills the record and reads it with its
  // defaults; 1 when "ShowWarning" was read. The last check date and key id
  // stand only together, the message only with exactly one "%d".
  int GetKeyPreExpiration(KeyPreExpirationSettings* pSettings);
  // SetKeyPreExpiration: 1 when all six values were written.
  int SetKeyPreExpiration(const KeyPreExpirationSettings* pSettings);
  // Dates as "dd.mm.yyyy hh:mm:ss"; ReadDate fails for a text that is not
  // a whole valid date.
  int ReadDate(const char* pszGroup, const char* pszName, SYSTEMTIME* pTime);
  int WriteDate(const char* pszGroup, const char* pszName, const SYSTEMTIME* pTime);

 private:
  char m_szPolicyFile[OV_SETTINGS_PATH_SIZE];
};

// SignWebSettingsInitialize makes the settings object over the root (null:
// HKEY_LOCAL_MACHINE) and path (null or empty: SIGN_WEB_REG_PATH); 1, or 0
// without an out pointer or memory. Delete it when done.
int SignWebSettingsInitialize(HKEY hRoot, const char* pszPath, SignWebSettings** ppSettings);

// IsServerInList: 1 when the address with its port text (empty: the
// address's own) names a server of the list: entries apart by spaces or
// commas, each "[http://|https://]host[:port]", the same scheme, host (in
// any case) and port as the core library would connect to, for the port
// text and the address's own port alike. A port text that is no port is
// refused.
BOOL IsServerInList(const std::string& list, const char* pszAddress, const char* pszPort);
// IsSameServer: 1 when the address and port text name the configured
// server: the same scheme, host (in any case), the address's own port and
// the port text, ports compared as numbers. An empty configured address
// names none.
BOOL IsSameServer(const char* pszConfiguredAddress, const char* pszConfiguredPort, const char* pszAddress,
                  const char* pszPort);

// CheckSettingsChange: 0 when pages may change the group, else the core
// library's code for settings that cannot be written. A forbidden setter
// answers that code and changes nothing.
DWORD CheckSettingsChange(DWORD dwForbidden, DWORD dwGroup);

// CheckKeyPreExpiration warns when the first own certificate of the key
// (the library's current key for a null context) ends within the record's
// days, at most once per check interval for the same key, and writes the
// bookkeeping back through the settings. 1, or 0 when the certificate, a
// time or the write-back fails; the caller's result does not depend on it.
// A caller that holds a lock while it reaches the core library gives
// pszWarning (kRPCMaxBoxText + 1 bytes): the warning's text is left there
// ("" for none) to be shown with ShowKeyPreExpirationWarning once the lock
// is given back, since the box waits for the user. Without it the box is
// shown at once.
int CheckKeyPreExpiration(const OV_INTERFACE* pOV, SignWebSettings* pSettings, KeyPreExpirationSettings* pRecord,
                          void* hKeyContext, char* pszWarning = nullptr);
void ShowKeyPreExpirationWarning(const char* pszWarning);

#endif
