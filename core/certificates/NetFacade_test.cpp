// ov: own unit (file-local names shared with other files)
// The network facade over a connectors object of the test's own: the call
// forms by version, the result codes, the proxy credential cache and the
// address splitter. The transfers themselves are tested against real
// servers in tests/interop.
#include "certificates/NetFacade.h"

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame/GUIDialogs.h"
#include "frame/RuntimeHooks.h"

namespace {

// One recorded connectors call. Fields a call form doesn't carry keep their zero or empty
// defaults, so a test can tell "not passed" only where the expected value is nonzero.
struct Call {
  std::string op;
  DWORD dwKind = 0;
  // Holds the connection flag of SendRequestEx or the extra argument of HTTPGetEx; the forms that
  // have neither record 0.
  DWORD dwFlag = 0;
  UINT bUseProxy = 0;
  UINT bAuthenticate = 0;
  std::string user;
  std::string password;
  std::string proxy;  // address:port
};

// Builds the record of a call without proxy arguments. A setter's single value lands in dwKind, so
// SetCodePage(1251) is read back as dwKind 1251.
Call Op(const char* pszOp, DWORD dwValue = 0) {
  Call c;
  c.op = pszOp;
  c.dwKind = dwValue;
  return c;
}

// Stands in for the connectors: it logs calls in order and gives back a preset answer without
// touching the network. SendRequest, SendRequestEx, HTTPGet, HTTPGetEx and SendRequestViaProxy go
// through Record, which also keeps the proxy arguments; the others log through Op, except Release,
// which is just counted.
class FakeConnectors final : public ICAConnectors {
 public:
  std::vector<Call> calls;
  // Shared by the transfers and the setters, so changing it in a test also changes what
  // SetCodePage or SetConnectionsTimeout return. FreeMemory ignores it and returns 0.
  DWORD dwAnswer = CONNECTORS_OK;
  int nReleases = 0;

  // Counts instead of deleting, because the object is a member of World and is destroyed with it.
  void Release() override { nReleases++; }
  // Empties the blob without freeing anything, since Record hands out answers with a null pointer.
  DWORD FreeMemory(CAConnectorsBlob* p) override {
    calls.push_back(Op("FreeMemory"));
    p->cbData = 0;
    p->pbData = nullptr;
    return 0;
  }
  DWORD SendRequestDirect(const CAConnectorsBlob*, const char*, const char*, CAConnectorsBlob*) override {
    calls.push_back(Op("SendRequestDirect"));
    return dwAnswer;
  }
  // The form without a connection flag, hence the 0 given to Record. The proxy argument names used
  // in the body come from the CONNECTORS_PROXY macro in the parameter list.
  DWORD SendRequest(const CAConnectorsBlob*, const char*, const char*, DWORD dwKind, CONNECTORS_PROXY,
                    CAConnectorsBlob* pAnswer) override {
    return Record("SendRequest", dwKind, 0, bUseProxy, pszProxyAddress, pszProxyPort, bProxyAuthenticate, pszProxyUser, pszProxyPassword, pAnswer);
  }
  DWORD PostData(const char*, const char*, const CAConnectorsBlob*, DWORD, CAConnectorsBlob*) override {
    calls.push_back(Op("PostData"));
    return dwAnswer;
  }
  // The trailing DWORD is dropped here, so a test cannot see it in the log.
  DWORD HTTPGet(const char*, CONNECTORS_PROXY, CAConnectorsBlob* pAnswer, DWORD) override {
    return Record("HTTPGet", 0, 0, bUseProxy, pszProxyAddress, pszProxyPort, bProxyAuthenticate, pszProxyUser, pszProxyPassword, pAnswer);
  }
  DWORD SendRequestViaProxy(const CAConnectorsBlob*, const char*, const char*, CONNECTORS_PROXY,
                            CAConnectorsBlob* pAnswer) override {
    return Record("SendRequestViaProxy", 0, 0, bUseProxy, pszProxyAddress, pszProxyPort, bProxyAuthenticate, pszProxyUser, pszProxyPassword,
                  pAnswer);
  }
  DWORD SetCodePage(DWORD dwCodePage) override {
    calls.push_back(Op("SetCodePage", dwCodePage));
    return dwAnswer;
  }
  DWORD SendRequestEx(const CAConnectorsBlob*, const char*, const char*, DWORD dwKind, DWORD dwFlag, CONNECTORS_PROXY,
                      CAConnectorsBlob* pAnswer) override {
    return Record("SendRequestEx", dwKind, dwFlag, bUseProxy, pszProxyAddress, pszProxyPort, bProxyAuthenticate, pszProxyUser, pszProxyPassword,
                  pAnswer);
  }
  DWORD SetConnectionsTimeout(DWORD v) override {
    calls.push_back(Op("SetConnectionsTimeout", v));
    return dwAnswer;
  }
  DWORD SetLogEventsThreshold(DWORD v) override {
    calls.push_back(Op("SetLogEventsThreshold", v));
    return dwAnswer;
  }
  DWORD CancelTransfers(DWORD v) override {
    calls.push_back(Op("CancelTransfers", v));
    return dwAnswer;
  }
  // The extra argument is stored in the dwFlag slot; the version test finds Get's 77 there.
  DWORD HTTPGetEx(const char*, DWORD dwExtra, CONNECTORS_PROXY, CAConnectorsBlob* pAnswer, DWORD) override {
    return Record("HTTPGetEx", 0, dwExtra, bUseProxy, pszProxyAddress, pszProxyPort, bProxyAuthenticate, pszProxyUser, pszProxyPassword, pAnswer);
  }

 private:
  // Logs a proxied call and returns the preset answer. Null strings are turned into empty ones
  // first, because building a std::string from a null pointer is undefined; a call with neither
  // address nor port is therefore logged as ":".
  DWORD Record(const char* pszOp, DWORD dwKind, DWORD dwFlag, UINT bUse, const char* pszAddress, const char* pszPort,
               UINT bAuth, const char* pszUser, const char* pszPassword, CAConnectorsBlob* pAnswer) {
    // The values follow the field order of Call, so a field added or moved there must be matched
    // here.
    calls.push_back({pszOp, dwKind, dwFlag, bUse, bAuth, pszUser ? pszUser : "", pszPassword ? pszPassword : "",
                     std::string(pszAddress ? pszAddress : "") + ":" + (pszPort ? pszPort : "")});
    // The answer is emptied on failure too, so the caller holds a defined blob whatever dwAnswer
    // says.
    pAnswer->cbData = 0;
    pAnswer->pbData = nullptr;
    return dwAnswer;
  }
};

// The test's world: settings, dialogs and the connectors library.
struct World {
  FakeConnectors connectors;
  // To be set before NetInitialize, which already depends on it to decide whether the code page is
  // handed over.
  DWORD dwVersion = 12;
  DWORD dwLoadResult = 0;
  bool bOffline = false;
  ProxySettings proxy = {};
  int nDialogs = 0;
  // With 0 the fake dialog fills in the typed user and password; with another value it leaves the
  // caller's buffers alone.
  DWORD dwDialogAnswer = 0;
  std::string typedUser = "operator";
  std::string typedPassword = "typed-pw";
  int nUnloads = 0;
  // A log of progress windows in order, "open" with the kind, then "close", so a comparison of the
  // whole list also shows that the window was closed again.
  std::vector<std::string> windows;
};

// The entries of NetEnvironment are plain function pointers, and a lambda that captures cannot
// become one. The fake entries therefore reach the running test's world through this pointer,
// which is set from SetUp to the end of TearDown.
World* g_pWorld = nullptr;

// Copies with truncation: cb is the full buffer size and must be at least 1. With 65, up to 64
// characters are kept; strncpy writes no terminator when the text fills its limit, so the last
// byte is set by hand.
void CopyText(char* pszOut, size_t cb, const std::string& text) {
  strncpy(pszOut, text.c_str(), cb - 1);
  pszOut[cb - 1] = '\0';
}

// Swaps the process-wide environment for entries that read m_world and puts the old one back
// afterwards. The facade's state and the credential cache are global as well, so TearDown has to
// undo whatever a test left in them.
class NetFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pWorld = &m_world;
    // A copy taken before the first entry is overwritten; TearDown restores from it.
    m_saved = TheNetEnvironment();
    NetEnvironment& e = TheNetEnvironment();
    e.LoadSettings = [](BOOL) { return g_pWorld->dwLoadResult; };
    e.IsOffline = []() -> BOOL { return g_pWorld->bOffline; };
    e.GetProxySettingsInUse = [](ProxySettings* p) -> BOOL {
      *p = g_pWorld->proxy;
      return TRUE;
    };
    // Gives the same server for every kind, so tests that use it can tell kinds apart by the
    // recorded call or the window, not by the address.
    e.GetServerSettings = [](DWORD, char* pszAddress, char* pszPort) -> BOOL {
      strcpy(pszAddress, "tsp.example");
      strcpy(pszPort, "80");
      return TRUE;
    };
    // Counts every showing, refused ones included, which lets tests check when the facade asks and
    // when it relies on the cache.
    e.ShowProxyAuthenticationDialog = [](char* pszUser, char* pszPassword) -> DWORD {
      g_pWorld->nDialogs++;
      if (g_pWorld->dwDialogAnswer == 0) {
        CopyText(pszUser, 65, g_pWorld->typedUser);
        CopyText(pszPassword, 65, g_pWorld->typedPassword);
      }
      return g_pWorld->dwDialogAnswer;
    };
    e.ShowProgressWindow = [](DWORD dwKind, const char*) { g_pWorld->windows.push_back("open " + std::to_string(dwKind)); };
    e.CloseProgressWindow = [] { g_pWorld->windows.push_back("close"); };
    e.LoadConnectors = []() -> BOOL { return TRUE; };
    // The object is converted to its interface before it becomes a void pointer, because the
    // receiver can only cast back to the type that was stored. The nonzero return means success
    // here, unlike the library's result codes.
    e.GetConnectorsInterface = [](void** pp) -> DWORD {
      *pp = static_cast<ICAConnectors*>(&g_pWorld->connectors);
      return 1;
    };
    e.GetConnectorsVersion = [] { return g_pWorld->dwVersion; };
    e.UnloadConnectors = [] { g_pWorld->nUnloads++; };
    // Credentials left over from elsewhere would keep the dialog from showing and upset the dialog
    // counts.
    ClearProxyCredentials();
  }
  void TearDown() override {
    // A test may hold several references or stop early at an ASSERT, so they are dropped in a
    // loop. This comes first, because the last NetFinalize still calls the fake Release and the
    // fake unload entry, which need m_world and g_pWorld.
    while (NetIsInitialized())
      NetFinalize();
    TheNetEnvironment() = m_saved;
    ClearProxyCredentials();
    // The flag can be set without initialisation and so is reset apart from the references; one
    // test leaves it TRUE.
    NetSetShowProgress(FALSE);
    g_pWorld = nullptr;
  }
  // Changes the record that GetProxySettingsInUse copies at each call, so it takes effect at the
  // next download even after NetInitialize. The saved user and password are filled in whatever the
  // flags say; a test can then see whether the facade used them.
  void UseProxy(bool bAnonymous, bool bSavePassword) {
    m_world.proxy.bUse = 1;
    m_world.proxy.bAnonymous = bAnonymous;
    m_world.proxy.bSavePassword = bSavePassword;
    strcpy(m_world.proxy.szAddress, "proxy.example");
    strcpy(m_world.proxy.szPort, "3128");
    strcpy(m_world.proxy.szUser, "saved-user");
    strcpy(m_world.proxy.szPassword, "saved-pw");
  }
  // One download whose extra argument, 77, is a marker for the version test. The URL is not
  // contacted, since the fake answers.
  DWORD Get() {
    NetBlob answer = {};
    return NetHTTPGet("http://127.0.0.1/x", &answer, 77);
  }
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const Call& c : m_world.connectors.calls)
      ops.push_back(c.op);
    return ops;
  }

  // GoogleTest builds a new fixture object for each test, so the settings, logs and counters start
  // from their defaults.
  World m_world;
  NetEnvironment m_saved = {};
};

// Checks the order of refusals: without a reference even valid kinds give 1, and once initialised
// a bad kind gives 2 before any connectors call is made.
TEST_F(NetFacade, UninitialisedAndRefusedKindsNeverReachTheConnectors) {
  NetBlob request = {};
  NetBlob answer = {};
  ProxySettings proxy = {};
  EXPECT_EQ(NetSendRequest(1, &proxy, "h", "80", &request, &answer, 0), 1u);
  EXPECT_EQ(NetHTTPGet("http://h/", &answer, 0), 1u);
  EXPECT_EQ(NetFreeMemory(&answer), 1u);
  EXPECT_EQ(NetSetCodePage(65001), 1u);
  EXPECT_EQ(NetSendServerRequest(2, &request, &answer), 1u);
  ASSERT_EQ(NetInitialize(FALSE, 65001), 0u);
  // NetInitialize has itself logged a SetCodePage call at version 12; without this the empty check
  // below would fail.
  m_world.connectors.calls.clear();
  // 4 lies in the gap between the valid kinds 3 and 5, while 0 and 6 sit just outside them, so a
  // plain range test would not pass.
  for (DWORD dwKind : {0u, 4u, 6u, 7u, 31u, 32u, 0xFFFFFFFFu})
    EXPECT_EQ(NetSendRequest(dwKind, &proxy, "h", "80", &request, &answer, 0), 2u) << dwKind;
  EXPECT_TRUE(m_world.connectors.calls.empty());
  for (DWORD dwKind : {1u, 2u, 3u, 5u})
    EXPECT_EQ(NetSendRequest(dwKind, &proxy, "h", "80", &request, &answer, 0), 0u) << dwKind;
  EXPECT_EQ(m_world.connectors.calls.size(), 4u);
}

// The second NetInitialize adds a reference and nothing else: code page 1251 and the TRUE flag of
// the first call stay in force, which the single SetCodePage call and the window of the download
// show.
TEST_F(NetFacade, ReferenceCountedStartKeepsTheFirstFlagAndReleasesOnce) {
  ASSERT_EQ(NetInitialize(TRUE, 1251), 0u);
  ASSERT_EQ(NetInitialize(FALSE, 65001), 0u);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"SetCodePage"}));
  EXPECT_EQ(m_world.connectors.calls[0].dwKind, 1251u);
  EXPECT_EQ(Get(), 0u);
  EXPECT_EQ(m_world.windows, (std::vector<std::string>{"open 9", "close"}));
  NetFinalize();
  EXPECT_TRUE(NetIsInitialized());
  EXPECT_EQ(m_world.connectors.nReleases, 0);
  NetFinalize();
  EXPECT_FALSE(NetIsInitialized());
  EXPECT_EQ(m_world.connectors.nReleases, 1);
  EXPECT_EQ(m_world.nUnloads, 1);
  // One call more than there were references: the release count must stay at 1.
  NetFinalize();
  EXPECT_EQ(m_world.connectors.nReleases, 1);
}

// When loading succeeds but the interface is refused, the library must be unloaded again, hence
// one unload. Neither failure may leave a reference behind.
TEST_F(NetFacade, MissingConnectorsGive65535) {
  TheNetEnvironment().GetConnectorsInterface = [](void**) -> DWORD { return 0; };
  EXPECT_EQ(NetInitialize(FALSE, 65001), 65535u);
  EXPECT_EQ(m_world.nUnloads, 1);
  TheNetEnvironment().LoadConnectors = []() -> BOOL { return FALSE; };
  EXPECT_EQ(NetInitialize(FALSE, 65001), 65535u);
  EXPECT_FALSE(NetIsInitialized());
}

// One connectors version with the call forms and setter results expected of it.
struct VersionCase {
  DWORD dwVersion;
  const char* pszSend;
  const char* pszGet;
  DWORD dwCodePage, dwTimeout, dwThreshold;  // the setters' results
};

// Adds the parameter to the existing fixture, so SetUp and TearDown of NetFacade run around every
// row.
class NetFacadeVersions : public NetFacade, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(NetFacadeVersions, CallFormsFollowTheVersion) {
  const VersionCase& v = GetParam();
  m_world.dwVersion = v.dwVersion;
  ASSERT_EQ(NetInitialize(FALSE, 65001), 0u);
  // From version 8 on, initialisation logs a SetCodePage call and at version 7 it does not.
  // Clearing the log makes calls[0] the request and calls[1] the download in every row.
  m_world.connectors.calls.clear();
  ProxySettings proxy = {};
  NetBlob request = {};
  NetBlob answer = {};
  EXPECT_EQ(NetSendRequest(3, &proxy, "h", "80", &request, &answer, 1), 0u);
  EXPECT_EQ(Get(), 0u);
  EXPECT_EQ(NetSetCodePage(1251), v.dwCodePage);
  EXPECT_EQ(NetSetConnectionsTimeout(30), v.dwTimeout);
  EXPECT_EQ(NetSetLogEventsThreshold(1), v.dwThreshold);
  // ASSERT rather than EXPECT, as the lines below index the first two entries and would read past
  // the end of a shorter log.
  ASSERT_GE(m_world.connectors.calls.size(), 2u);
  EXPECT_EQ(m_world.connectors.calls[0].op, v.pszSend);
  EXPECT_EQ(m_world.connectors.calls[0].dwKind, 3u);
  EXPECT_EQ(m_world.connectors.calls[1].op, v.pszGet);
  // The older form has no flag to compare. The std::string makes this a comparison of text, not of
  // pointers.
  if (std::string(v.pszSend) == "SendRequestEx") {
    EXPECT_EQ(m_world.connectors.calls[0].dwFlag, 1u);
  }
  if (std::string(v.pszGet) == "HTTPGetEx") {
    EXPECT_EQ(m_world.connectors.calls[1].dwFlag, 77u);
  }
}

// Each row differs from the one before in exactly one column: 8 brings the code page, 9
// SendRequestEx, 10 the timeout, 11 the log threshold and 12 HTTPGetEx. A threshold moved by one
// version therefore fails in a row that names it.
INSTANTIATE_TEST_SUITE_P(
    Versions, NetFacadeVersions,
    ::testing::Values(VersionCase{7, "SendRequest", "HTTPGet", 65534, 65534, 65534},
                      VersionCase{8, "SendRequest", "HTTPGet", 0, 65534, 65534},
                      VersionCase{9, "SendRequestEx", "HTTPGet", 0, 65534, 65534},
                      VersionCase{10, "SendRequestEx", "HTTPGet", 0, 0, 65534},
                      VersionCase{11, "SendRequestEx", "HTTPGet", 0, 0, 0},
                      VersionCase{12, "SendRequestEx", "HTTPGetEx", 0, 0, 0}));

// Answer 2 becomes 8 for downloads and requests alike, while the other nonzero answers tried
// become 10 for a download and 5 for a request.
TEST_F(NetFacade, ConnectorAnswersBecomeLibraryCodes) {
  ASSERT_EQ(NetInitialize(FALSE, 65001), 0u);
  struct Row {
    DWORD dwConnectors, dwGet, dwSend;
  };
  ProxySettings proxy = {};
  NetBlob request = {};
  NetBlob answer = {};
  for (const Row& r : {Row{0, 0, 0}, Row{2, 8, 8}, Row{1, 10, 5}, Row{3, 10, 5}, Row{9, 10, 5}}) {
    m_world.connectors.dwAnswer = r.dwConnectors;
    EXPECT_EQ(Get(), r.dwGet) << r.dwConnectors;
    EXPECT_EQ(NetSendRequest(1, &proxy, "h", "80", &request, &answer, 0), r.dwSend) << r.dwConnectors;
  }
  m_world.connectors.dwAnswer = 1;
  EXPECT_EQ(NetSetCodePage(1251), 2u);
  EXPECT_EQ(NetSetConnectionsTimeout(5), 2u);
  // The runtime hook gives 0 even though the connectors still refuse; the direct call above
  // reports the same refusal as 2.
  EXPECT_EQ(TheRuntimeHooks().SetConnectionsTimeout(5), 0);
}

// The load results 1 and 4 come back unchanged and offline gives 13, all before the connectors are
// called and without losing the cached credentials.
TEST_F(NetFacade, SettingsFailuresAndOfflineStopDownloadsOnly) {
  ASSERT_EQ(NetInitialize(FALSE, 65001), 0u);
  // Set after NetInitialize, because the first initialisation empties the cache.
  SetProxyCredentials("kept", "kept-pw");
  m_world.connectors.calls.clear();
  for (DWORD dwLoad : {1u, 4u}) {
    m_world.dwLoadResult = dwLoad;
    EXPECT_EQ(Get(), dwLoad);
  }
  m_world.dwLoadResult = 0;
  m_world.bOffline = true;
  EXPECT_EQ(Get(), 13u);
  EXPECT_TRUE(m_world.connectors.calls.empty());
  EXPECT_TRUE(ProxyCredentialsKnown());
  EXPECT_STREQ(TheProxyCredentialsCache().szUser, "kept");
  // Requests test no offline mode of their own.
  ProxySettings proxy = {};
  NetBlob request = {};
  NetBlob answer = {};
  EXPECT_EQ(NetSendRequest(2, &proxy, "h", "80", &request, &answer, 0), 0u);
}

TEST_F(NetFacade, TypedCredentialsAreAskedOnceUntilTheProxyRefuses) {
  // Neither anonymous nor with a saved password, so the credentials can come only from the dialog.
  UseProxy(false, false);
  ASSERT_EQ(NetInitialize(FALSE, 65001), 0u);
  EXPECT_EQ(Get(), 0u);
  EXPECT_EQ(Get(), 0u);
  EXPECT_EQ(m_world.nDialogs, 1);
  ASSERT_EQ(m_world.connectors.calls.size(), 3u);  // SetCodePage, then two downloads
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(m_world.connectors.calls[i].user, "operator");
    EXPECT_EQ(m_world.connectors.calls[i].password, "typed-pw");
    EXPECT_EQ(m_world.connectors.calls[i].bAuthenticate, 1u);
    EXPECT_EQ(m_world.connectors.calls[i].bUseProxy, 1u);
    EXPECT_EQ(m_world.connectors.calls[i].proxy, "proxy.example:3128");
  }
  // A refusal gives 8 and empties the cache, so the next download has to show the dialog a second
  // time.
  m_world.connectors.dwAnswer = CONNECTORS_PROXY_AUTHENTICATION;
  EXPECT_EQ(Get(), 8u);
  EXPECT_FALSE(ProxyCredentialsKnown());
  m_world.connectors.dwAnswer = CONNECTORS_OK;
  EXPECT_EQ(Get(), 0u);
  EXPECT_EQ(m_world.nDialogs, 2);
  // A refused dialog leaves nothing cached and asks again next time.
  ClearProxyCredentials();
  // With the cache empty and the dialog refused, the download ends with 8, the same code as a
  // refusal by the proxy.
  m_world.dwDialogAnswer = 12;
  EXPECT_EQ(Get(), 8u);
  EXPECT_FALSE(ProxyCredentialsKnown());
  EXPECT_EQ(m_world.nDialogs, 3);
}

// Follows the cache through changes of the proxy record. Saved credentials fill it, a switch to
// anonymous leaves it filled, turning the proxy off empties it, and anonymous then adds nothing.
// No step may show the dialog.
TEST_F(NetFacade, SavedAnonymousAndNoProxyNeedNoDialog) {
  ASSERT_EQ(NetInitialize(FALSE, 65001), 0u);
  UseProxy(false, true);
  EXPECT_EQ(Get(), 0u);
  EXPECT_EQ(m_world.connectors.calls.back().user, "saved-user");
  EXPECT_EQ(m_world.connectors.calls.back().password, "saved-pw");
  EXPECT_TRUE(ProxyCredentialsKnown());
  // A filled cache is used whatever the record now says.
  UseProxy(true, false);
  EXPECT_EQ(Get(), 0u);
  EXPECT_EQ(m_world.connectors.calls.back().password, "saved-pw");
  // The cached password is still passed along, but the anonymous record turns authentication off.
  EXPECT_EQ(m_world.connectors.calls.back().bAuthenticate, 0u);
  // No proxy empties the cache; anonymous keeps it empty.
  m_world.proxy.bUse = 0;
  EXPECT_EQ(Get(), 0u);
  EXPECT_FALSE(ProxyCredentialsKnown());
  UseProxy(true, false);
  EXPECT_EQ(Get(), 0u);
  EXPECT_FALSE(ProxyCredentialsKnown());
  EXPECT_EQ(m_world.connectors.calls.back().password, "");
  EXPECT_EQ(m_world.nDialogs, 0);
}

// NetSendRequest takes user and password from the record it is given, whereas NetSendServerRequest
// uses the cache. The two sets of credentials differ so that the log shows which was used.
TEST_F(NetFacade, RequestsUseTheRecordsOwnCredentials) {
  ASSERT_EQ(NetInitialize(FALSE, 65001), 0u);
  SetProxyCredentials("cached", "cached-pw");
  UseProxy(false, false);
  NetBlob request = {};
  NetBlob answer = {};
  EXPECT_EQ(NetSendRequest(1, &m_world.proxy, "h", "80", &request, &answer, 0), 0u);
  EXPECT_EQ(m_world.connectors.calls.back().user, "saved-user");
  EXPECT_EQ(m_world.connectors.calls.back().password, "saved-pw");
  m_world.connectors.dwAnswer = CONNECTORS_PROXY_AUTHENTICATION;
  EXPECT_EQ(NetSendRequest(1, &m_world.proxy, "h", "80", &request, &answer, 0), 8u);
  // The refused credentials were the record's own, yet the shared cache is emptied as well.
  EXPECT_FALSE(ProxyCredentialsKnown());
  EXPECT_EQ(m_world.nDialogs, 0);
  // The server requests of the settings take the cache and open a window.
  m_world.connectors.dwAnswer = CONNECTORS_OK;
  NetSetShowProgress(TRUE);
  // The refusal above emptied the cache; without refilling it the server request would have to ask
  // through the dialog.
  SetProxyCredentials("cached", "cached-pw");
  EXPECT_EQ(NetSendServerRequest(2, &request, &answer), 0u);
  EXPECT_EQ(m_world.connectors.calls.back().password, "cached-pw");
  EXPECT_EQ(m_world.windows, (std::vector<std::string>{"open 6", "close"}));
  // Kind 1 is valid for NetSendRequest but is refused here, since the settings hold servers for
  // kinds 2 and 3.
  EXPECT_EQ(NetSendServerRequest(1, &request, &answer), 2u);
}

// The user alone decides whether credentials count as known: a password without a user does not, a
// user without a password does.
TEST_F(NetFacade, CredentialCacheSetAndClear) {
  SetProxyCredentials(nullptr, "pw");
  EXPECT_FALSE(ProxyCredentialsKnown());
  SetProxyCredentials("u", nullptr);
  EXPECT_TRUE(ProxyCredentialsKnown());
  EXPECT_STREQ(TheProxyCredentialsCache().szPassword, "");
  ClearProxyCredentials();
  EXPECT_FALSE(ProxyCredentialsKnown());
  EXPECT_STREQ(TheProxyCredentialsCache().szUser, "");
}

struct SplitCase {
  const char* pszURL;
  const char* pszScheme;
  const char* pszHost;
  const char* pszPort;
  const char* pszPath;
};

class SplitURLTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitURLTable, Splits) {
  const SplitCase& c = GetParam();
  char szScheme[SPLIT_URL_SCHEME_SIZE], szHost[SPLIT_URL_HOST_SIZE], szPort[SPLIT_URL_PORT_SIZE],
      szPath[SPLIT_URL_PATH_SIZE];
  SplitURL(c.pszURL, szScheme, szHost, szPort, szPath);
  EXPECT_STREQ(szScheme, c.pszScheme);
  EXPECT_STREQ(szHost, c.pszHost);
  EXPECT_STREQ(szPort, c.pszPort);
  EXPECT_STREQ(szPath, c.pszPath);
  // Any output may be left out.
  SplitURL(c.pszURL, nullptr, szHost, nullptr, nullptr);
  EXPECT_STREQ(szHost, c.pszHost);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, SplitURLTable,
    ::testing::Values(SplitCase{"HTTPS://host1:8443//cmp/x", "https://", "host1", "8443", "cmp/x"},
                      SplitCase{"host1", "", "host1", "", ""},
                      SplitCase{"http://h:0/p", "http://", "h", "", "p"},
                      SplitCase{"http://h:70000/p", "http://", "h", "", "p"},
                      SplitCase{"http://h:65535", "http://", "h", "65535", ""},
                      SplitCase{"http://h:1/", "http://", "h", "1", ""},
                      SplitCase{"http://h:/p", "http://", "h", "", "p"},
                      SplitCase{"http://h:08080/p", "http://", "h", "8080", "p"},
                      SplitCase{"ftp://h/x", "", "ftp", "", "h/x"},
                      SplitCase{"Http://ocsp.example.ua/services/ocsp/", "http://", "ocsp.example.ua", "",
                                "services/ocsp/"},
                      SplitCase{"", "", "", "", ""},
                      SplitCase{"http://", "http://", "", "", ""}));

// A part that is too long is cut to its buffer size less the terminator: of 300 characters the
// host keeps 257 and the path 256.
TEST(SplitURL, LongPartsAreCut) {
  const std::string host(300, 'h');
  const std::string path(300, 'p');
  char szHost[SPLIT_URL_HOST_SIZE], szPath[SPLIT_URL_PATH_SIZE];
  SplitURL(("http://" + host + "/" + path).c_str(), nullptr, szHost, nullptr, szPath);
  EXPECT_EQ(std::string(szHost), host.substr(0, 257));
  EXPECT_EQ(std::string(szPath), path.substr(0, 256));
  // Filled beforehand, so the check below proves that a null URL makes SplitURL write an empty
  // port rather than leave the buffer alone.
  char szPort[SPLIT_URL_PORT_SIZE] = "x";
  SplitURL(nullptr, nullptr, szHost, szPort, nullptr);
  EXPECT_STREQ(szHost, "");
  EXPECT_STREQ(szPort, "");
}

}  // namespace

namespace {

// Downloads on several threads while the cache is filled, refused and
// cleared: the cache and the facade's state are read and written under
// their locks (the thread-sanitizer lane runs this).
class CountingConnectors final : public ICAConnectors {
 public:
  // Atomic, because transfers run outside the facade's lock and three threads count here at once.
  std::atomic<int> nTransfers{0};
  void Release() override {}
  DWORD FreeMemory(CAConnectorsBlob*) override { return 0; }
  DWORD SendRequestDirect(const CAConnectorsBlob*, const char*, const char*, CAConnectorsBlob*) override { return 0; }
  DWORD SendRequest(const CAConnectorsBlob*, const char*, const char*, DWORD, UINT, const char*, const char*, UINT,
                    const char*, const char*, CAConnectorsBlob*) override {
    return 0;
  }
  DWORD PostData(const char*, const char*, const CAConnectorsBlob*, DWORD, CAConnectorsBlob*) override { return 0; }
  DWORD HTTPGet(const char*, UINT, const char*, const char*, UINT, const char*, const char*, CAConnectorsBlob*,
                DWORD) override {
    return 0;
  }
  DWORD SendRequestViaProxy(const CAConnectorsBlob*, const char*, const char*, UINT, const char*, const char*, UINT,
                            const char*, const char*, CAConnectorsBlob*) override {
    return 0;
  }
  DWORD SetCodePage(DWORD) override { return 0; }
  DWORD SendRequestEx(const CAConnectorsBlob*, const char*, const char*, DWORD, DWORD, UINT, const char*, const char*,
                      UINT, const char*, const char*, CAConnectorsBlob*) override {
    return 0;
  }
  DWORD SetConnectionsTimeout(DWORD) override { return 0; }
  DWORD SetLogEventsThreshold(DWORD) override { return 0; }
  DWORD CancelTransfers(DWORD) override { return 0; }
  // The test reports version 12, so its downloads arrive here. Both strings must be non-null, as
  // they go straight to strlen.
  DWORD HTTPGetEx(const char*, DWORD, UINT, const char*, const char*, UINT, const char* pszUser,
                  const char* pszPassword, CAConnectorsBlob* pAnswer, DWORD) override {
    pAnswer->cbData = 0;
    pAnswer->pbData = nullptr;
    // Every third transfer is refused by the proxy.
    const int n = ++nTransfers;
    // Transfers 1 and 2 succeed and 3 is refused, and so on; a transfer that arrives with both
    // user and password empty is refused too. Each refusal makes the facade empty its cache while
    // other threads are using it.
    return (n % 3 == 0 || strlen(pszUser) + strlen(pszPassword) == 0) ? CONNECTORS_PROXY_AUTHENTICATION : 0;
  }
};

// At namespace scope, so that the captureless lambda handing out the interface can reach it.
CountingConnectors g_Counting;

// Three threads make 200 downloads each while a fourth keeps changing the cache and the progress
// flag. The outcome of a single download depends on timing, so the test accepts both 0 and 8 and
// counts everything else as bad.
TEST(NetFacadeThreads, DownloadsAndCredentialChanges) {
  const NetEnvironment saved = TheNetEnvironment();
  NetEnvironment& e = TheNetEnvironment();
  e.LoadSettings = [](BOOL) -> DWORD { return 0; };
  e.IsOffline = []() -> BOOL { return FALSE; };
  e.GetProxySettingsInUse = [](ProxySettings* p) -> BOOL {
    memset(p, 0, sizeof(*p));
    p->bUse = 1;
    // With a saved password an emptied cache is refilled from the record, so no thread needs the
    // dialog, whose entry is not replaced here.
    p->bSavePassword = 1;
    strcpy(p->szUser, "u");
    strcpy(p->szPassword, "pw");
    return TRUE;
  };
  e.LoadConnectors = []() -> BOOL { return TRUE; };
  e.GetConnectorsInterface = [](void** pp) -> DWORD {
    *pp = static_cast<ICAConnectors*>(&g_Counting);
    return 1;
  };
  e.GetConnectorsVersion = []() -> DWORD { return 12; };
  e.UnloadConnectors = [] {};
  ASSERT_EQ(NetInitialize(FALSE, 65001), 0u);
  std::atomic<int> nBad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value, since it changes while the threads start. The rest
    // is captured by reference, which holds because the threads are joined before those variables
    // go out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 3) {
          if (i % 2 == 0)
            SetProxyCredentials("other", "other-pw");
          else
            ClearProxyCredentials();
          NetSetShowProgress(FALSE);
          continue;
        }
        NetBlob answer = {};
        const DWORD r = NetHTTPGet("http://127.0.0.1/x", &answer, 0);
        if (r != 0 && r != 8)
          nBad++;
      }
    });
  }
  // Joined before the count is read and the reference dropped, so no transfer is still using the
  // connectors when they are released.
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(nBad.load(), 0);
  EXPECT_GT(g_Counting.nTransfers.load(), 0);
  // Done while the test's entries are in place, so that the unload goes to the fake and not to the
  // restored environment.
  NetFinalize();
  EXPECT_FALSE(NetIsInitialized());
  TheNetEnvironment() = saved;
  ClearProxyCredentials();
}

}  // namespace
