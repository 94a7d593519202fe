#ifndef OV_WEB_OVRPCSESSION_H
#define OV_WEB_OVRPCSESSION_H

// The service's session: what one page was granted between its requests.
// A named session is bound to the Origin of the page that created it; the
// default session (empty id) serves requests without a session and never
// receives file-system grants.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "GenericList.h"
#include "RPCHandleRegistry.h"
#include "RPCKeyQuestion.h"
#include "RPCPaths.h"
#include "RPCSession.h"
#include "winport.h"

// Permission states of the whole file system.
enum : UINT {
  kRPCPermissionNotAsked = 0,
  kRPCPermissionRefused = 1,
  kRPCPermissionGranted = 2,
};

// The operations the private-key question names; above the last is refused.
enum : DWORD {
  kRPCKeyUseAuthentication = 0,
  kRPCKeyUseSigning = 1,
  kRPCKeyUseEncryption = 2,
  kRPCKeyUseEnveloping = 3,
};

class OVRPCSession : public RPCSession {
 public:
  // pszOrigin: the Origin the session is bound to ("" for the default
  // session and for in-process callers). The manager refuses an Origin
  // longer than kRPCMaxOrigin before it gets here.
  explicit OVRPCSession(const char* pszOrigin, const RPCSessionClock* pClock = nullptr);
  ~OVRPCSession() override;

  ULONGLONG GetLanguage() const { return m_qwLanguage.load(std::memory_order_relaxed); }
  void SetLanguage(ULONGLONG qwLanguage) { m_qwLanguage.store(qwLanguage, std::memory_order_relaxed); }

  const char* GetOrigin() const { return m_szOrigin; }
  // IsBoundTo: the request's Origin equals the one the session was created
  // with, byte for byte.
  BOOL IsBoundTo(const char* pszOrigin) const;
  // The default session is the one without an id.
  BOOL IsDefault() const { return GetId()[0] == '\0'; }

  UINT GetPermissionState() const { return m_dwPermissionState.load(std::memory_order_relaxed); }

  // The questions and the file-system permissions; every failure refuses
  // (0). AskUser is the one way the service asks: it grants only on Yes.
  BOOL AskUser(const char* pszText, UINT dwCodePage = 1251);
  // CheckFileAccess: 1 when the page may use the path in the mode
  // (RPC_PATH_FILE or RPC_PATH_FOLDER), asking the user where nothing granted covers it; the default
  // session refuses without asking. pszResolved, when given (kRPCMaxPath + 1
  // bytes), receives the path as the check resolved it.
  BOOL CheckFileAccess(const char* pszPath, DWORD dwMode, char* pszResolved = nullptr);
  // AddAllowedPath stores the path (resolved) in the mode; the default
  // session stores nothing.
  BOOL AddAllowedPath(const char* pszPath, DWORD dwMode);
  // AskPrivateKeyUsage asks whether the site (the request's Origin) may use
  // the private key for the operation; never remembered.
  BOOL AskPrivateKeyUsage(const char* pszSiteName, DWORD dwOperation);

  // The granted paths in their resolved stored form: folders end with the
  // separator, files do not. The list has its own lock.
  StringList* GetAllowedPaths() { return &m_AllowedPaths; }

  // The core library's handles this session gave its page, by token. They
  // are not freed when the session ends: the page owns what it created.
  RPCHandleRegistry* GetHandles() { return &m_Handles; }
  // The keys the page was allowed to use (RPCKeyQuestion.h).
  RPCKeyAllowance* GetKeyAllowance() { return &m_KeyAllowance; }

  // The key medium the user chose in the library's own dialog for this
  // page. Its password stays here, never with the page: it stands in when
  // the page names that medium with an empty password. The default session
  // keeps none (every page without a session shares it).
  void KeepChosenKeyMedia(DWORD dwType, DWORD dwDevice, const char* pszPassword);
  // ChosenKeyMediaPassword copies the kept password (65 bytes) when the
  // type and device are those of the chosen medium.
  BOOL ChosenKeyMediaPassword(DWORD dwType, DWORD dwDevice, char* pszPassword);

 private:
  std::atomic<ULONGLONG> m_qwLanguage{0};
  // Two requests of one session may ask at once; the last answer stands.
  std::atomic<UINT> m_dwPermissionState{kRPCPermissionNotAsked};
  StringList m_AllowedPaths;
  RPCHandleRegistry m_Handles;
  RPCKeyAllowance m_KeyAllowance;
  char m_szOrigin[kRPCMaxOrigin + 1] = {};
  std::mutex m_ChosenLock;
  BOOL m_bChosen = FALSE;
  DWORD m_dwChosenType = 0;
  DWORD m_dwChosenDevice = 0;
  char m_szChosenPassword[65] = {};
};

#endif
