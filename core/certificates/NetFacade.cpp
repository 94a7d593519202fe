/*
 * Runs the library's network transfers through a loaded connectors library and keeps the proxy
 * credentials they need. NetInitialize and NetFinalize count the starts: the first loads the
 * connectors, the last releases them, and in between a transfer works on a copy of the pointer,
 * version and progress flag in s_State. NetHTTPGet and NetSendServerRequest let
 * PrepareProxyCredentials read the settings and fill the credentials cache before they send, while
 * NetSendRequest and NetSendRequestViaProxy use the proxy record of their caller. Newer operations
 * are chosen by the connectors' version. Settings, dialogs and library loading are reached through
 * TheNetEnvironment, so they can be replaced.
 */
#include "certificates/NetFacade.h"

#include <atomic>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <vector>

#include "SecureWipe.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/ServerAddresses.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/OutsideLibraries.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/RuntimeHooks.h"
#include "ovsign.h"

namespace {

// Connectors' results the facade tells apart.
const DWORD kConnectorsOK = CONNECTORS_OK;
const DWORD kConnectorsProxyRefused = CONNECTORS_PROXY_AUTHENTICATION;

// Guarded by NetMutex. The other fields mean something only while qwRefCount is not zero, which is
// why TakeConnectors tests the count and not the pointer.
struct NetState {
  uint64_t qwRefCount = 0;
  ICAConnectors* pConnectors = nullptr;
  DWORD dwVersion = 0;
  BOOL bShowProgress = FALSE;
};

NetState s_State;

std::recursive_mutex& NetMutex() {
  // The mutex is made on first use, so it is ready for callers in static initialisers. It is
  // recursive because NetInitialize calls the environment's functions while holding it, and one of
  // those may ask the facade something on the same thread.
  static std::recursive_mutex s_Mutex;
  return s_Mutex;
}

// The connectors and their version as one caller sees them.
struct Connectors {
  ICAConnectors* p = nullptr;
  DWORD dwVersion = 0;
  BOOL bShowProgress = FALSE;
};

// The lock is held just for the copy, so a long transfer does not block other callers, and
// NetCancelTransfers can reach the connectors while one runs. A null p means not started.
Connectors TakeConnectors() {
  std::lock_guard<std::recursive_mutex> lock(NetMutex());
  Connectors c;
  if (s_State.qwRefCount != 0) {
    c.p = s_State.pConnectors;
    c.dwVersion = s_State.dwVersion;
    c.bShowProgress = s_State.bShowProgress;
  }
  return c;
}

BOOL NoServerSettings(DWORD, char*, char*) {
  return FALSE;
}

// Until a real reader is installed, PrepareProxyCredentials stops on this code, so NetHTTPGet and
// NetSendServerRequest end before anything is sent.
DWORD NoSettings(BOOL) {
  return OV_ERROR_NOT_INITIALIZED;
}

BOOL NotOffline() {
  return FALSE;
}

BOOL NoProxySettings(ProxySettings*) {
  return FALSE;
}

DWORD AskProxyCredentials(char* pszUser, char* pszPassword) {
  return ShowProxyAuthenticationDialog(pszUser, pszPassword, nullptr, nullptr);
}

void OpenProgressWindow(DWORD dwKind, const char* pszText) {
  ShowProgressWindow(dwKind, pszText, FALSE, 0, nullptr);
}

void CloseTheProgressWindow() {
  CloseProgressWindow(nullptr);
}

// cbOut must be at least 1, as one byte is kept for the terminator. A longer text is cut by bytes:
// with cbOut 6, "1234567" becomes "12345". Null is copied as an empty text.
void CopyCut(char* pszOut, size_t cbOut, const char* pszText) {
  if (pszText == nullptr)
    pszText = "";
  const size_t n = strnlen(pszText, cbOut - 1);
  memcpy(pszOut, pszText, n);
  pszOut[n] = '\0';
}

// A copy of the proxy record or the credentials that wipes itself.
template <class T>
struct Wiped {
  T value = {};
  // The wipe runs on every way out of the owning function, early returns included. T has to be
  // plain data, because its bytes are overwritten in place.
  ~Wiped() { ov::SecureWipe(&value, sizeof(value)); }
};

struct Credentials {
  char szUser[65];
  char szPassword[65];
};

void ReadCachedCredentials(Credentials* p) {
  // Both strings are read under one lock, so a user name is not paired with the password of
  // another store.
  ProxyCredentialsLock lock;
  CopyCut(p->szUser, sizeof(p->szUser), TheProxyCredentialsCache().szUser);
  CopyCut(p->szPassword, sizeof(p->szPassword), TheProxyCredentialsCache().szPassword);
}

void StoreCredentials(const char* pszUser, const char* pszPassword, bool bKnown) {
  ProxyCredentialsLock lock;
  ProxyCredentialsCache& cache = TheProxyCredentialsCache();
  // Wiping first removes the tail of a longer old password that a shorter new one would not cover.
  // For the same reason the arguments must not point into the cache itself.
  ov::SecureWipe(&cache, sizeof(cache));
  CopyCut(cache.szUser, sizeof(cache.szUser), pszUser);
  CopyCut(cache.szPassword, sizeof(cache.szPassword), pszPassword);
  cache.dwKnown = bKnown ? 1 : 0;
}

// The credential preparation of a download: 0 when the transfer may go with
// the cache as it now is.
DWORD PrepareProxyCredentials(ProxySettings* pProxy) {
  const NetEnvironment& env = TheNetEnvironment();
  const DWORD dwLoad = env.LoadSettings(FALSE);
  if (dwLoad != 0)
    return dwLoad;
  if (env.IsOffline())
    return OV_ERROR_OFFLINE_MODE;
  // A proxy record that could not be read is treated as no proxy: after the zeroing bUse is 0 and
  // the next test lets the transfer go directly.
  if (!env.GetProxySettingsInUse(pProxy))
    memset(pProxy, 0, sizeof(*pProxy));
  // Without a proxy the cached pair has no use, so it is dropped and does not wait for a proxy
  // that is switched on later.
  if (!pProxy->bUse) {
    ClearProxyCredentialsCache();
    return 0;
  }
  {
    ProxyCredentialsLock lock;
    // A pair typed earlier, taken from the settings or given through SetProxyCredentials is
    // reused, so the user is asked once and not for each transfer.
    if (TheProxyCredentialsCache().dwKnown)
      return 0;
    if (pProxy->bAnonymous) {
      ClearProxyCredentialsCache();
      return 0;
    }
    if (pProxy->bSavePassword) {
      StoreCredentials(pProxy->szUser, pProxy->szPassword, true);
      return 0;
    }
    // The user name is stored with no password and marked unknown, so if the dialog does not
    // finish, a later transfer does not take it for a usable pair. The lock ends with this block
    // and is not held here while the user types.
    StoreCredentials(pProxy->szUser, "", false);
  }
  // The dialog runs on a copy: its own block writes the cache back as it
  // found it, so the typed pair is stored after it closes.
  Wiped<Credentials> typed;
  CopyCut(typed.value.szUser, sizeof(typed.value.szUser), pProxy->szUser);
  // Any answer but 0 means there is no pair to send, so the half-filled cache is emptied and the
  // transfer ends with the proxy error.
  if (env.ShowProxyAuthenticationDialog(typed.value.szUser, typed.value.szPassword) != 0) {
    ClearProxyCredentialsCache();
    return OV_ERROR_PROXY_AUTHENTICATION;
  }
  StoreCredentials(typed.value.szUser, typed.value.szPassword, true);
  return 0;
}

// A request's answer in library codes: 0, 8 (the credentials are emptied)
// or the caller's failure code.
DWORD MapTransferResult(DWORD dwResult, DWORD dwFailure) {
  if (dwResult == kConnectorsOK)
    return 0;
  if (dwResult == kConnectorsProxyRefused) {
    // Without this the refused pair would stay marked as known and be sent again each time. Once
    // it is emptied, the next preparation goes back to the saved password or the dialog.
    ClearProxyCredentialsCache();
    return OV_ERROR_PROXY_AUTHENTICATION;
  }
  return dwFailure;
}

// The settings hold "anonymous" while the connectors take "authenticate", so the value is turned
// round.
UINT AuthenticateFlag(const ProxySettings& proxy) {
  return proxy.bAnonymous == 0 ? 1 : 0;
}

bool IsAllowedKind(DWORD dwKind) {
  // 46 is 2 + 4 + 8 + 32, so kinds 1, 2, 3 and 5 pass, while 0 and 4 do not. The range test comes
  // first because shifting a 32-bit value by 32 or more is undefined.
  return dwKind < 32 && ((1u << dwKind) & 46u) != 0;
}

DWORD SendWith(const Connectors& c, DWORD dwKind, const ProxySettings& proxy, const char* pszUser,
               const char* pszPassword, const char* pszAddress, const char* pszPort, const NetBlob* pRequest,
               NetBlob* pAnswer, DWORD dwConnectionFlag) {
  DWORD r;
  // Connectors before version 9 are called without dwConnectionFlag, so the flag has no effect
  // there and no error is given.
  if (c.dwVersion < 9) {
    r = c.p->SendRequest(pRequest, pszAddress, pszPort, dwKind, proxy.bUse, proxy.szAddress, proxy.szPort,
                         AuthenticateFlag(proxy), pszUser, pszPassword, pAnswer);
  } else {
    r = c.p->SendRequestEx(pRequest, pszAddress, pszPort, dwKind, dwConnectionFlag, proxy.bUse, proxy.szAddress,
                           proxy.szPort, AuthenticateFlag(proxy), pszUser, pszPassword, pAnswer);
  }
  return MapTransferResult(r, OV_ERROR_HTTP_REQUEST);
}

// The connectors' setting operations share their rules.
template <class Call>
DWORD SetConnectorsValue(DWORD dwMinVersion, Call call) {
  const Connectors c = TakeConnectors();
  if (c.p == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // The version is tested before the call, so an operation is not asked of connectors older than
  // its minimum. A refusal by the connectors themselves comes back as a bad parameter.
  if (c.dwVersion < dwMinVersion)
    return OV_ERROR_NOT_SUPPORTED;
  return call(c.p) != kConnectorsOK ? OV_ERROR_BAD_PARAMETER : 0;
}

// The hooks turn the facade's 0 for success into 1, and any error code into 0.
int HookConnectionsTimeout(DWORD dwValue) {
  return NetSetConnectionsTimeout(dwValue) == 0;
}

int HookLogEventsThreshold(DWORD dwValue) {
  return NetSetLogEventsThreshold(dwValue) == 0;
}

} // namespace

NetEnvironment DefaultNetEnvironment() {
  // The settings readers answer "nothing" until others are installed, while the dialogs and the
  // library loader are the real ones from the start.
  NetEnvironment e = {};
  e.LoadSettings = NoSettings;
  e.IsOffline = NotOffline;
  e.GetProxySettingsInUse = NoProxySettings;
  e.GetServerSettings = NoServerSettings;
  e.ShowProxyAuthenticationDialog = AskProxyCredentials;
  e.ShowProgressWindow = OpenProgressWindow;
  e.CloseProgressWindow = CloseTheProgressWindow;
  e.LoadConnectors = LoadConnectorsLibrary;
  e.GetConnectorsInterface = ConnectorsGetInterface;
  e.GetConnectorsVersion = GetConnectorsVersion;
  e.UnloadConnectors = UnloadConnectorsLibrary;
  return e;
}

NetEnvironment& TheNetEnvironment() {
  // It is made on first use, so another unit's static initialiser can install its functions here
  // whatever the order of initialisation.
  static NetEnvironment s_Environment = DefaultNetEnvironment();
  return s_Environment;
}

DWORD NetInitialize(BOOL bShowProgress, DWORD dwCodePage) {
  std::lock_guard<std::recursive_mutex> lock(NetMutex());
  // Further starts just add to the count: their bShowProgress and dwCodePage are not used. A
  // failed start leaves the count at 0, so it can be tried again and needs no NetFinalize.
  if (s_State.qwRefCount == 0) {
    const NetEnvironment& env = TheNetEnvironment();
    if (!env.LoadConnectors())
      return OV_ERROR_UNKNOWN;
    void* pInterface = nullptr;
    if (env.GetConnectorsInterface(&pInterface) == 0 || pInterface == nullptr) {
      // The library did load, so it has to be unloaded here; with the count still 0, NetFinalize
      // would not do it.
      env.UnloadConnectors();
      return OV_ERROR_UNKNOWN;
    }
    s_State.pConnectors = static_cast<ICAConnectors*>(pInterface);
    s_State.dwVersion = env.GetConnectorsVersion();
    s_State.bShowProgress = bShowProgress;
    // Credentials left from before this start are not carried into it.
    ClearProxyCredentialsCache();
    if (s_State.dwVersion >= 8)
      s_State.pConnectors->SetCodePage(dwCodePage);
    // A library still loaded from an earlier start may have been cancelled.
    if (s_State.dwVersion >= 13)
      s_State.pConnectors->CancelTransfers(0);
    TheRuntimeHooks().SetConnectionsTimeout = HookConnectionsTimeout;
    TheRuntimeHooks().SetLogEventsThreshold = HookLogEventsThreshold;
  }
  s_State.qwRefCount++;
  return 0;
}

// No reference is added for the caller. The object belongs to s_State and is released by the last
// NetFinalize, so the caller must not release it.
ICAConnectors* NetConnectors() {
  return TakeConnectors().p;
}

void NetFinalize() {
  std::lock_guard<std::recursive_mutex> lock(NetMutex());
  // A call without a matching start is ignored; testing for 0 first keeps the unsigned count from
  // wrapping round.
  if (s_State.qwRefCount == 0 || --s_State.qwRefCount != 0)
    return;
  TheRuntimeHooks().SetConnectionsTimeout = nullptr;
  TheRuntimeHooks().SetLogEventsThreshold = nullptr;
  if (s_State.pConnectors != nullptr) {
    // The object is released before its library is unloaded, because the code of Release lives in
    // that library.
    s_State.pConnectors->Release();
    s_State.pConnectors = nullptr;
    s_State.dwVersion = 0;
    TheNetEnvironment().UnloadConnectors();
  }
}

namespace {
// Kept apart from s_State so that it can be read without NetMutex and set even when the connectors
// are not started.
std::atomic<bool> s_bTransfersCancelled{false};
}  // namespace

BOOL NetTransfersCancelled() {
  return s_bTransfersCancelled.load() ? TRUE : FALSE;
}

void NetCancelTransfers(BOOL bCancel) {
  // The flag is set before the connectors are told, and also when they are missing or older than
  // 13. Code that asks NetTransfersCancelled sees the request in those cases too.
  s_bTransfersCancelled.store(bCancel != FALSE);
  const Connectors c = TakeConnectors();
  if (c.p != nullptr && c.dwVersion >= 13)
    c.p->CancelTransfers(bCancel ? 1 : 0);
}

BOOL NetIsInitialized() {
  std::lock_guard<std::recursive_mutex> lock(NetMutex());
  return s_State.qwRefCount != 0;
}

DWORD NetSetCodePage(DWORD dwCodePage) {
  return SetConnectorsValue(8, [&](ICAConnectors* p) { return p->SetCodePage(dwCodePage); });
}

DWORD NetSetConnectionsTimeout(DWORD dwSeconds) {
  return SetConnectorsValue(10, [&](ICAConnectors* p) { return p->SetConnectionsTimeout(dwSeconds); });
}

DWORD NetSetLogEventsThreshold(DWORD dwLevel) {
  return SetConnectorsValue(11, [&](ICAConnectors* p) { return p->SetLogEventsThreshold(dwLevel); });
}

void NetSetShowProgress(BOOL bShow) {
  std::lock_guard<std::recursive_mutex> lock(NetMutex());
  // A transfer under way keeps the flag it copied at its start, so it still closes the window it
  // opened. A value set before the first NetInitialize is replaced by that call's argument.
  s_State.bShowProgress = bShow;
}

DWORD NetHTTPGet(const char* pszURL, NetBlob* pAnswer, DWORD dwExtra) {
  const Connectors c = TakeConnectors();
  if (c.p == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pszURL == nullptr || pAnswer == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  Wiped<ProxySettings> proxy;
  const DWORD dwPrepared = PrepareProxyCredentials(&proxy.value);
  if (dwPrepared != 0)
    return dwPrepared;
  Wiped<Credentials> credentials;
  // The cache is read after the preparation, which may just have filled it from the settings or
  // the dialog.
  ReadCachedCredentials(&credentials.value);
  const NetEnvironment& env = TheNetEnvironment();
  if (c.bShowProgress)
    env.ShowProgressWindow(9, OV_TEXT("Завантаження даних з web-сервера..."));
  const ProxySettings& p = proxy.value;
  DWORD r;
  // dwExtra reaches connectors of version 12 and later; older ones are called without it.
  if (c.dwVersion < 12) {
    r = c.p->HTTPGet(pszURL, p.bUse, p.szAddress, p.szPort, AuthenticateFlag(p), credentials.value.szUser,
                     credentials.value.szPassword, pAnswer, 0);
  } else {
    r = c.p->HTTPGetEx(pszURL, dwExtra, p.bUse, p.szAddress, p.szPort, AuthenticateFlag(p), credentials.value.szUser,
                       credentials.value.szPassword, pAnswer, 0);
  }
  const DWORD dwResult = MapTransferResult(r, OV_ERROR_HTTP_DOWNLOAD);
  // Success and failure both pass here, so the window does not stay open after a failed download.
  if (c.bShowProgress)
    env.CloseProgressWindow();
  return dwResult;
}

DWORD NetSendRequest(DWORD dwKind, const ProxySettings* pProxy, const char* pszAddress, const char* pszPort,
                     const NetBlob* pRequest, NetBlob* pAnswer, DWORD dwConnectionFlag) {
  const Connectors c = TakeConnectors();
  if (c.p == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!IsAllowedKind(dwKind) || pProxy == nullptr || pRequest == nullptr || pAnswer == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The caller's record is used as it is: no settings are read, offline mode is not tested and no
  // dialog is shown. A refusal by the proxy still empties the shared credentials cache through
  // MapTransferResult.
  return SendWith(c, dwKind, *pProxy, pProxy->szUser, pProxy->szPassword, pszAddress, pszPort, pRequest, pAnswer,
                  dwConnectionFlag);
}

namespace {

// An OCSP request about one certificate of an authority the file store
// holds goes to that authority's OCSP server, when one is known.
void ChooseOCSPServerOfRequest(const NetBlob* pRequest, char* pszAddress, char* pszPort, DWORD* pdwFlag) {
  // The hold lasts for the whole function, so the store stays held from the lookup until pEntry
  // has been used. Each early return leaves the address, port and flag as the caller set them.
  FileStoreHold hold;
  SPKIFormats* pFormats = ThePKIFormats();
  FSCertificates* pStore = TheStoreCertificates();
  if (pFormats == nullptr || pStore == nullptr || TheFileStoreState().bOpened.load() == 0)
    return;
  Blob request = {DWORD(pRequest->cbData), pRequest->pbData};
  IPKIOCSPRequest* pDecoded = nullptr;
  if (!pFormats->DecodeOCSPRequest(&request, &pDecoded) || pDecoded == nullptr)
    return;
  ULONGLONG qwCount = 0;
  DWORD dwCode = 0;
  BYTE nameHash[64] = {}, keyHash[64] = {}, serial[20] = {};
  // A request about several certificates stays with the server from the settings, since only a
  // single entry leads to one authority.
  const bool bOne = pFormats->GetOCSPRequestInfo(pDecoded, nullptr, nullptr, nullptr, nullptr, &qwCount) &&
                    qwCount == 1 &&
                    pFormats->GetOCSPRequestEntry(pDecoded, 0, &dwCode, nameHash, keyHash, serial, nullptr) &&
                    dwCode == 1;
  pDecoded->Release();
  if (!bOne)
    return;
  // Only the first 32 bytes of the name hash are compared, although the buffer has room for 64.
  Blob hash = {32, nameHash};
  FSCertificateEntry* pEntry = nullptr;
  IPKICertificate* pAuthority = nullptr;
  if (pStore->FindByHashOfType(1, &hash, &pEntry) != 0 || pStore->GetCertificate(pEntry, &pAuthority) != 0 ||
      pAuthority == nullptr)
    return;
  std::vector<char> subject(kSPKINameChars * 2);
  const bool bNamed = pFormats->GetCertificateSubjectInfo(pAuthority, subject.data(), nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Released before bNamed is tested, so both ways out have given the certificate back.
  pAuthority->Release();
  if (!bNamed)
    return;
  // The lookup writes to local buffers, so a search that finds no server cannot damage the address
  // already chosen.
  char szAddress[SERVER_ADDRESS_SIZE] = "";
  char szPort[SERVER_PORT_SIZE] = "";
  BOOL bNotDefault = FALSE;
  GetOCSPServerAddress(nullptr, subject.data(), nullptr, szAddress, szPort, FALSE, &bNotDefault);
  if (szAddress[0] == '\0')
    return;
  // The whole buffers are copied, not just the text, so the caller's must hold at least
  // SERVER_ADDRESS_SIZE and SERVER_PORT_SIZE bytes.
  memcpy(pszAddress, szAddress, sizeof szAddress);
  memcpy(pszPort, szPort, sizeof szPort);
  *pdwFlag = bNotDefault ? 1 : 0;
}

}  // namespace

DWORD NetSendServerRequest(DWORD dwKind, const NetBlob* pRequest, NetBlob* pAnswer) {
  const Connectors c = TakeConnectors();
  if (c.p == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if ((dwKind != NET_KIND_TSP && dwKind != NET_KIND_OCSP) || pRequest == nullptr || pAnswer == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  Wiped<ProxySettings> proxy;
  const DWORD dwPrepared = PrepareProxyCredentials(&proxy.value);
  if (dwPrepared != 0)
    return dwPrepared;
  char szAddress[257] = "";
  char szPort[6] = "";
  const NetEnvironment& env = TheNetEnvironment();
  if (!env.GetServerSettings(dwKind, szAddress, szPort))
    return OV_ERROR_NOT_INITIALIZED;
  DWORD dwConnectionFlag = 0;
  // The server from the settings is already in place, so this step can only replace it. Time-stamp
  // requests keep it, with the connection flag at 0.
  if (dwKind == NET_KIND_OCSP)
    ChooseOCSPServerOfRequest(pRequest, szAddress, szPort, &dwConnectionFlag);
  Wiped<Credentials> credentials;
  ReadCachedCredentials(&credentials.value);
  if (c.bShowProgress) {
    if (dwKind == NET_KIND_TSP)
      env.ShowProgressWindow(6, OV_TEXT("Отримання познаки часу з TSP-сервера..."));
    else
      env.ShowProgressWindow(4, OV_TEXT("Визначення статусу сертифіката через OCSP-сервер..."));
  }
  const DWORD dwResult = SendWith(c, dwKind, proxy.value, credentials.value.szUser, credentials.value.szPassword,
                                  szAddress, szPort, pRequest, pAnswer, dwConnectionFlag);
  if (c.bShowProgress)
    env.CloseProgressWindow();
  return dwResult;
}

DWORD GetTSPServerAddress(IPKICertificate* pCertificate, char* pszAddress, char* pszPort, BOOL* pbFromCertificate) {
  return GetTSPServerAddressBody(pCertificate, pszAddress, pszPort, pbFromCertificate);
}

DWORD NetFreeMemory(NetBlob* pAnswer) {
  const Connectors c = TakeConnectors();
  if (c.p == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // An answer was allocated by the connectors and must go back to them. That has to happen before
  // the last NetFinalize, since afterwards this call returns an error and frees nothing.
  if (pAnswer != nullptr)
    c.p->FreeMemory(pAnswer);
  return 0;
}

DWORD NetSendRequestDirect(const char* pszAddress, const char* pszPort, const NetBlob* pRequest, NetBlob* pAnswer) {
  const Connectors c = TakeConnectors();
  if (c.p == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // No proxy takes part, so each failure becomes the same request error and the credentials cache
  // is left alone.
  return c.p->SendRequestDirect(pRequest, pszAddress, pszPort, pAnswer) != kConnectorsOK ? OV_ERROR_HTTP_REQUEST : 0;
}

DWORD NetPostData(const char* pszURL, const NetBlob* pBody, DWORD dwTimeout, const char* pszContentType,
                  NetBlob* pAnswer) {
  const Connectors c = TakeConnectors();
  if (c.p == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  return c.p->PostData(pszURL, pszContentType, pBody, dwTimeout, pAnswer) != kConnectorsOK ? OV_ERROR_HTTP_REQUEST : 0;
}

DWORD NetSendRequestViaProxy(const ProxySettings* pProxy, const char* pszAddress, const char* pszPort,
                             const NetBlob* pRequest, NetBlob* pAnswer) {
  const Connectors c = TakeConnectors();
  if (c.p == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pProxy == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const DWORD r = c.p->SendRequestViaProxy(pRequest, pszAddress, pszPort, pProxy->bUse, pProxy->szAddress,
                                           pProxy->szPort, AuthenticateFlag(*pProxy), pProxy->szUser,
                                           pProxy->szPassword, pAnswer);
  return MapTransferResult(r, OV_ERROR_HTTP_REQUEST);
}

DWORD SetProxyCredentials(const char* pszUser, const char* pszPassword) {
  // An empty or null user name is stored as unknown, so the next transfer through a proxy that
  // needs a login takes the saved pair or asks the user.
  StoreCredentials(pszUser, pszPassword, pszUser != nullptr && *pszUser != '\0');
  return 0;
}

DWORD ClearProxyCredentials() {
  ClearProxyCredentialsCache();
  return 0;
}

BOOL ProxyCredentialsKnown() {
  ProxyCredentialsLock lock;
  return TheProxyCredentialsCache().dwKnown != 0;
}

// Each output may be null, and a local buffer then takes its place; the others must have the
// SPLIT_URL sizes. For example, "srv:8443//a/b" gives an empty scheme, host "srv", port "8443" and
// path "a/b".
void SplitURL(const char* pszURL, char* pszScheme, char* pszHost, char* pszPort, char* pszPath) {
  char szScheme[SPLIT_URL_SCHEME_SIZE];
  char szHost[SPLIT_URL_HOST_SIZE];
  char szPort[SPLIT_URL_PORT_SIZE];
  char szPath[SPLIT_URL_PATH_SIZE];
  if (pszScheme == nullptr)
    pszScheme = szScheme;
  if (pszHost == nullptr)
    pszHost = szHost;
  if (pszPort == nullptr)
    pszPort = szPort;
  if (pszPath == nullptr)
    pszPath = szPath;
  *pszScheme = *pszHost = *pszPort = *pszPath = '\0';
  if (pszURL == nullptr)
    return;
  const char* pszScan = pszURL;
  if (strncasecmp(pszURL, "http://", 7) == 0) {
    strcpy(pszScheme, "http://");
    pszScan += 7;
  } else if (strncasecmp(pszURL, "https://", 8) == 0) {
    strcpy(pszScheme, "https://");
    pszScan += 8;
  }
  size_t cbHost = strcspn(pszScan, "/");
  // The end of the host is noted before its length is cut, so the path starts in the right place
  // even when the host is too long for its buffer.
  const char* pszAfterHost = pszScan + cbHost;
  if (cbHost > SPLIT_URL_HOST_SIZE - 1)
    cbHost = SPLIT_URL_HOST_SIZE - 1;
  memcpy(pszHost, pszScan, cbHost);
  pszHost[cbHost] = '\0';
  while (*pszAfterHost == '/')
    pszAfterHost++;
  CopyCut(pszPath, SPLIT_URL_PATH_SIZE, pszAfterHost);
  // The port is still part of the host text here; cutting at the first colon separates the two.
  char* pszColon = strchr(pszHost, ':');
  if (pszColon == nullptr)
    return;
  *pszColon = '\0';
  const char* pszDigits = pszColon + 1;
  // Only plain decimal digits make a port; a number that does not fit
  // leaves the port empty.
  size_t cDigits = strspn(pszDigits, "0123456789");
  // Five digits are enough for 65535 and keep the number small for strtol. 70000 passes this test
  // and is stopped by the range test below.
  if (cDigits == 0 || cDigits > 5)
    return;
  const long nPort = strtol(pszDigits, nullptr, 10);
  // The port is written again from the number, so leading zeros go: "00080" becomes "80". 0 leaves
  // the port empty.
  if (nPort >= 1 && nPort <= 65535)
    snprintf(pszPort, SPLIT_URL_PORT_SIZE, "%ld", nPort);
}
