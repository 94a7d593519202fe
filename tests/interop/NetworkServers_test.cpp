// The network facade over the real authlink against servers on 127.0.0.1
// that each test starts and stops: a file server, an OCSP responder and a
// time-stamp authority answered by openssl, an HTTP proxy that wants Basic
// credentials, and a TLS file server under a test CA.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "TempFolder.h"
#include "certificates/NetFacade.h"
#include "frame/OutsideLibraries.h"

namespace {

// A file that can't be opened gives an empty string and no error, so a caller that searches for
// the absence of a text must first show that something was read.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The keys and certificates of every test, made once.
ovtest::TempFolder* g_pPKI = nullptr;

bool MakePKI(const ovtest::TempFolder& d) {
  const std::string cfg = d.Path("tsa.cnf");
  std::ofstream(cfg) << "[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\nserial = " << d.Path("tsaserial")
                     << "\ndefault_policy = 1.2.3.4.1\ndigests = sha256\nsigner_digest = sha256\n"
                        "ess_cert_id_alg = sha256\naccuracy = secs:1\n";
  std::ofstream(d.Path("tsaserial")) << "01\n";
  // The TLS tests connect to an address and not to a host name, and an address in a URL is matched
  // against an IP entry of subjectAltName.
  std::ofstream(d.Path("srv.ext")) << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
  // A time-stamp signer needs this key usage, marked critical; openssl ts does not sign with a
  // certificate that lacks it.
  std::ofstream(d.Path("tsa.ext")) << "extendedKeyUsage=critical,timeStamping\n";
  // set -e stops at the first failing command, which makes d.Run report failure. The serial 4660
  // of srv is 0x1234, the number that index.txt lists as valid, so the responder answers "good"
  // for it. Changing one of the two means changing the other.
  const char* pszMake =
      "set -e\n"
      "ca() { openssl req -x509 -newkey rsa:2048 -nodes -keyout $1.key -out $1.pem -subj \"/CN=$2\" -days 2 "
      "2>/dev/null; }\n"
      "ca ca 'Net Test CA'; ca other 'Other CA'\n"
      "leaf() { openssl req -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -subj \"/CN=$2\" 2>/dev/null;"
      " openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -set_serial $3 -days 2 -extfile $1.ext "
      "-out $1.pem 2>/dev/null; }\n"
      "leaf srv 127.0.0.1 4660; leaf tsa 'Net Test TSA' 4661\n"
      "printf 'V\\t301231235959Z\\t\\t1234\\tunknown\\t/CN=127.0.0.1\\n' > index.txt\n"
      "openssl ocsp -issuer ca.pem -cert srv.pem -no_nonce -reqout ocsp.req 2>/dev/null\n"
      "head -c 5000 /dev/urandom > data.bin\n"
      "openssl ts -query -data data.bin -sha256 -cert -out ts.tsq 2>/dev/null\n"
      "mkdir files; head -c 150000 /dev/urandom > files/list.crl\n";
  return d.Run(pszMake);
}

// Nothing is copied: the blob points into the vector, which must outlive it and keep its size. The
// cast is needed because the blob's pointer is not const.
NetBlob BlobOf(const std::vector<uint8_t>& bytes) {
  return {bytes.size(), const_cast<BYTE*>(bytes.data())};
}

// Copies the answer and then frees it. The check that the pointer was cleared matters to the
// tests, which pass the same NetBlob to their next call.
std::vector<uint8_t> Take(NetBlob* pAnswer) {
  std::vector<uint8_t> bytes(pAnswer->pbData, pAnswer->pbData + pAnswer->cbData);
  EXPECT_EQ(NetFreeMemory(pAnswer), 0u);
  EXPECT_EQ(pAnswer->pbData, nullptr);
  return bytes;
}

// What the replaced environment functions answer with. nDialogs counts how often the proxy dialog
// was asked for, which is how a test sees whether cached or saved credentials were used.
struct Settings {
  bool bOffline = false;
  ProxySettings proxy = {};
  int nDialogs = 0;
  std::string typedPassword;
};

// The environment functions set in SetUp are lambdas without captures, so they reach the running
// test's settings through this pointer. It is valid from SetUp to the end of TearDown.
Settings* g_pSettings = nullptr;

// The keys are made once for the suite, as that is slow, while the environment, the library path
// and the network start are set anew for each test. A test changes m_settings and calls the
// facade, which reads the changes through the functions set in SetUp.
class NetworkServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_pPKI = new ovtest::TempFolder("ovnet_");
    ASSERT_TRUE(MakePKI(*g_pPKI));
  }
  static void TearDownTestSuite() {
    delete g_pPKI;
    g_pPKI = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(g_pPKI, nullptr);
    g_pSettings = &m_settings;
    // The environment and the file name are saved before anything is replaced, so TearDown can put
    // back what was there.
    m_savedEnvironment = TheNetEnvironment();
    m_savedFile = TheOutsideLibraries().ConnectorsLibrary.pszFileName;
    m_library = std::string(OV_LIB_DIR) + "/authlink.dylib";
    // Only the pointer is stored, so the string is a member: it has to stay in place until
    // TearDown puts the old name back.
    TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_library.c_str();
    NetEnvironment& e = TheNetEnvironment();
    e.LoadSettings = [](BOOL) -> DWORD { return 0; };
    e.IsOffline = []() -> BOOL { return g_pSettings->bOffline; };
    e.GetProxySettingsInUse = [](ProxySettings* p) -> BOOL {
      *p = g_pSettings->proxy;
      return TRUE;
    };
    e.ShowProxyAuthenticationDialog = [](char* pszUser, char* pszPassword) -> DWORD {
      g_pSettings->nDialogs++;
      strcpy(pszUser, "alice");
      strcpy(pszPassword, g_pSettings->typedPassword.c_str());
      return 0;
    };
    // The library path and the environment functions are in place before the start, so whatever
    // the start reads is already the test's.
    ASSERT_EQ(NetInitialize(FALSE, 65001), 0u);
    ASSERT_EQ(NetSetConnectionsTimeout(15), 0u);
  }
  // The network is shut down while the test's functions and library path still stand, and
  // g_pSettings is cleared last, because those functions go through it. The credential cache lasts
  // longer than a test: a pair left in it would spare the next test the dialog it counts on.
  void TearDown() override {
    NetFinalize();
    TheNetEnvironment() = m_savedEnvironment;
    TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_savedFile;
    ClearProxyCredentials();
    unsetenv("OV_AUTHLINK_CA_FILE");
    unsetenv("OV_AUTHLINK_LOG");
    g_pSettings = nullptr;
  }
  static std::string PKI(const std::string& name) { return g_pPKI->Path(name); }
  // Fills pBytes on success only. On failure the caller's bytes stay as they were, and the check
  // makes sure that no buffer was left to free.
  DWORD Get(const std::string& url, std::vector<uint8_t>* pBytes) {
    NetBlob answer = {};
    const DWORD r = NetHTTPGet(url.c_str(), &answer, 0);
    if (r == 0)
      *pBytes = Take(&answer);
    else
      EXPECT_EQ(answer.pbData, nullptr);
    return r;
  }

  Settings m_settings;
  NetEnvironment m_savedEnvironment = {};
  const char* m_savedFile = nullptr;
  std::string m_library;
};

TEST_F(NetworkServers, DownloadsFromAFileServer) {
  std::vector<uint8_t> bytes;
  {
    ovtest::LocalServer files({"files", PKI("files")});
    ASSERT_FALSE(files.Port().empty());
    ASSERT_EQ(Get(files.URL("/list.crl"), &bytes), 0u);
    EXPECT_EQ(bytes, g_pPKI->Read("files/list.crl"));
    // A missing file, a port where nothing listens and a scheme that is not served all give 10, so
    // callers can't tell them apart by the code.
    EXPECT_EQ(Get(files.URL("/missing.crl"), &bytes), 10u);
    // The extra argument bounds the whole download; a generous one is met.
    NetBlob answer = {};
    ASSERT_EQ(NetHTTPGet(files.URL("/list.crl").c_str(), &answer, 30), 0u);
    EXPECT_EQ(Take(&answer).size(), 150000u);
  }
  EXPECT_EQ(Get("http://127.0.0.1:1/list.crl", &bytes), 10u);
  EXPECT_EQ(Get("ftp://127.0.0.1/list.crl", &bytes), 10u);
}

TEST_F(NetworkServers, OfflineModeStopsDownloads) {
  m_settings.bOffline = true;
  std::vector<uint8_t> bytes;
  // The same dead port gives 10 when online, so 13 shows that the call ended before it tried to
  // connect.
  EXPECT_EQ(Get("http://127.0.0.1:1/x", &bytes), 13u);
}

TEST_F(NetworkServers, PostsAnOCSPRequestToAResponder) {
  ovtest::LocalServer ocsp({"ocsp", "/services/ocsp/", PKI("index.txt"), PKI("ca.pem"), PKI("ca.pem"), PKI("ca.key")});
  ASSERT_FALSE(ocsp.Port().empty());
  const std::vector<uint8_t> request = g_pPKI->Read("ocsp.req");
  NetBlob body = BlobOf(request);
  const ProxySettings noProxy = {};
  // An address of the settings gets the path of its kind; a dead address
  // first: the list is walked until one answers.
  const std::string addresses = "127.0.0.1:1; 127.0.0.1";
  NetBlob answer = {};
  // The port argument serves the entries without one: the first entry has its own port 1, where
  // nothing listens, and the second gets the responder's port.
  ASSERT_EQ(NetSendRequest(NET_KIND_OCSP, &noProxy, addresses.c_str(), ocsp.Port().c_str(), &body, &answer, 0), 0u);
  g_pPKI->Write("ocsp.resp", Take(&answer));
  // openssl reports the verification on its error stream, so both streams are joined before the
  // output is searched.
  const ovtest::ShellResult check = ovtest::RunShell("(openssl ocsp -respin " + PKI("ocsp.resp") + " -issuer " +
                                                     PKI("ca.pem") + " -cert " + PKI("srv.pem") + " -CAfile " +
                                                     PKI("ca.pem") + " 2>&1)");
  EXPECT_NE(check.output.find("Response verify OK"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("srv.pem: good"), std::string::npos) << check.output;
  // The content type follows the kind: the responder refuses a time-stamp one.
  const std::string url = ocsp.URL("/services/ocsp/");
  EXPECT_EQ(NetSendRequest(NET_KIND_OCSP, &noProxy, url.c_str(), "", &body, &answer, 1), 0u);
  EXPECT_EQ(NetFreeMemory(&answer), 0u);
  EXPECT_EQ(NetSendRequest(NET_KIND_TSP, &noProxy, url.c_str(), "", &body, &answer, 1), 5u);
  EXPECT_EQ(answer.pbData, nullptr);
  // Used as it stands, the bare address names no path: refused.
  EXPECT_EQ(NetSendRequest(NET_KIND_OCSP, &noProxy, "127.0.0.1", ocsp.Port().c_str(), &body, &answer, 1), 5u);
  // The further transfers: a whole URL with the caller's content type, and
  // an octet-stream body, which the responder refuses.
  ASSERT_EQ(NetPostData(url.c_str(), &body, 20, "application/ocsp-request", &answer), 0u);
  const std::vector<uint8_t> posted = Take(&answer);
  ASSERT_FALSE(posted.empty());
  // 0x30 is the tag of a DER SEQUENCE, while an HTML or text page would start with a printable
  // character such as "<".
  EXPECT_EQ(posted[0], 0x30);  // an OCSPResponse, not an error page
  EXPECT_EQ(NetSendRequestDirect("127.0.0.1", ocsp.Port().c_str(), &body, &answer), 5u);
}

TEST_F(NetworkServers, PostsATimeStampQueryToAnAuthority) {
  ovtest::LocalServer tsa({"tsa", "/tsa", PKI("tsa.pem"), PKI("tsa.key"), PKI("tsa.cnf")});
  ASSERT_FALSE(tsa.Port().empty());
  const std::vector<uint8_t> query = g_pPKI->Read("ts.tsq");
  NetBlob body = BlobOf(query);
  const ProxySettings noProxy = {};
  NetBlob answer = {};
  // An address of a certificate is used as it stands, with its own path.
  const std::string address = tsa.URL("/tsa");
  ASSERT_EQ(NetSendRequest(NET_KIND_TSP, &noProxy, address.c_str(), "", &body, &answer, 1), 0u);
  g_pPKI->Write("ts.tsr", Take(&answer));
  // Checking against the query ties the answer to this very request, through its digest and nonce,
  // and not just to the authority's certificate.
  const ovtest::ShellResult check =
      ovtest::RunShell("(openssl ts -verify -in " + PKI("ts.tsr") + " -queryfile " + PKI("ts.tsq") + " -CAfile " +
                       PKI("ca.pem") + " -untrusted " + PKI("tsa.pem") + " 2>&1)");
  EXPECT_NE(check.output.find("Verification: OK"), std::string::npos) << check.output;
}

TEST_F(NetworkServers, ProxyWithBasicAuthenticationAsksAgainOnlyAfterARefusal) {
  ovtest::LocalServer files({"files", PKI("files")});
  ovtest::LocalServer proxy({"proxy", "alice", "s3cret-Pw"});
  ASSERT_FALSE(files.Port().empty());
  ASSERT_FALSE(proxy.Port().empty());
  const std::string log = g_pPKI->Path("authlink.log");
  setenv("OV_AUTHLINK_LOG", log.c_str(), 1);
  ASSERT_EQ(NetSetLogEventsThreshold(2), 0u);
  ProxySettings& p = m_settings.proxy;
  // The user name is known but no password is saved, so the first download has to ask. The dialog
  // count then goes to 1, stays there for the second download, which uses the cache, and reaches 2
  // only after the refusal.
  p.bUse = 1;
  strcpy(p.szAddress, "127.0.0.1");
  strcpy(p.szPort, proxy.Port().c_str());
  strcpy(p.szUser, "alice");
  m_settings.typedPassword = "s3cret-Pw";
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Get(files.URL("/list.crl"), &bytes), 0u);
  EXPECT_EQ(bytes, g_pPKI->Read("files/list.crl"));
  EXPECT_EQ(Get(files.URL("/list.crl"), &bytes), 0u);
  EXPECT_EQ(m_settings.nDialogs, 1);
  // A pair the proxy refuses: 8, the cache is emptied, the next asks again.
  SetProxyCredentials("alice", "wrong-Pw");
  // The refusal is handed to the caller and the dialog is not shown within the same call: the
  // count of 2 below leaves room for one dialog over this download and the next.
  EXPECT_EQ(Get(files.URL("/list.crl"), &bytes), 8u);
  EXPECT_FALSE(ProxyCredentialsKnown());
  EXPECT_EQ(Get(files.URL("/list.crl"), &bytes), 0u);
  EXPECT_EQ(m_settings.nDialogs, 2);
  // Saved credentials go without a dialog; a request takes the record's own.
  ClearProxyCredentials();
  p.bSavePassword = 1;
  strcpy(p.szPassword, "s3cret-Pw");
  EXPECT_EQ(Get(files.URL("/list.crl"), &bytes), 0u);
  EXPECT_EQ(m_settings.nDialogs, 2);
  // A request through the proxy with the record's own pair.
  ovtest::LocalServer ocsp({"ocsp", "/services/ocsp/", PKI("index.txt"), PKI("ca.pem"), PKI("ca.pem"), PKI("ca.key")});
  ASSERT_FALSE(ocsp.Port().empty());
  const std::vector<uint8_t> request = g_pPKI->Read("ocsp.req");
  NetBlob body = BlobOf(request);
  NetBlob answer = {};
  ASSERT_EQ(NetSendRequest(NET_KIND_OCSP, &p, "127.0.0.1", ocsp.Port().c_str(), &body, &answer, 0), 0u);
  EXPECT_FALSE(Take(&answer).empty());
  // Changed in a copy, since p refers to the settings in use, which keep the right password. The
  // code 8 therefore shows that the pair of the passed record was sent.
  ProxySettings refused = p;
  strcpy(refused.szPassword, "wrong-Pw");
  EXPECT_EQ(NetSendRequest(NET_KIND_OCSP, &refused, "127.0.0.1", ocsp.Port().c_str(), &body, &answer, 0), 8u);
  EXPECT_FALSE(ProxyCredentialsKnown());
  const std::string text = ReadText(log);
  // Finding the request line first proves that the log was written. With an empty text the two
  // searches for passwords below would pass whatever was logged.
  EXPECT_NE(text.find("GET http://127.0.0.1:" + files.Port() + "/list.crl"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("wrong-Pw"), std::string::npos) << text;
}

TEST_F(NetworkServers, HTTPSChecksTheServerAgainstTheCABundle) {
  ovtest::LocalServer tls({"tls", PKI("files"), PKI("srv.pem"), PKI("srv.key")});
  ASSERT_FALSE(tls.Port().empty());
  const std::string url = "https://127.0.0.1:" + tls.Port() + "/list.crl";
  std::vector<uint8_t> bytes;
  setenv("OV_AUTHLINK_CA_FILE", PKI("ca.pem").c_str(), 1);
  ASSERT_EQ(Get(url, &bytes), 0u);
  EXPECT_EQ(bytes, g_pPKI->Read("files/list.crl"));
  // The bundle is changed without a new NetInitialize, so the variable has to be read again for
  // each download. A server that fails the check gives 10, the same code as a failed connection.
  setenv("OV_AUTHLINK_CA_FILE", PKI("other.pem").c_str(), 1);
  EXPECT_EQ(Get(url, &bytes), 10u);
  unsetenv("OV_AUTHLINK_CA_FILE");
  EXPECT_EQ(Get(url, &bytes), 10u);  // the system bundle does not know the test CA
}

TEST_F(NetworkServers, HTTPSThroughTheProxyTunnel) {
  ovtest::LocalServer tls({"tls", PKI("files"), PKI("srv.pem"), PKI("srv.key")});
  ovtest::LocalServer proxy({"proxy", "alice", "s3cret-Pw"});
  ASSERT_FALSE(tls.Port().empty());
  ASSERT_FALSE(proxy.Port().empty());
  // The test CA is needed here too: the proxy only passes the tunnel on, and TLS runs between the
  // client and the file server.
  setenv("OV_AUTHLINK_CA_FILE", PKI("ca.pem").c_str(), 1);
  ProxySettings& p = m_settings.proxy;
  p.bUse = 1;
  p.bSavePassword = 1;
  strcpy(p.szAddress, "127.0.0.1");
  strcpy(p.szPort, proxy.Port().c_str());
  strcpy(p.szUser, "alice");
  strcpy(p.szPassword, "s3cret-Pw");
  const std::string url = "https://127.0.0.1:" + tls.Port() + "/list.crl";
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Get(url, &bytes), 0u);
  EXPECT_EQ(bytes, g_pPKI->Read("files/list.crl"));
  // A refusal of the tunnel is a refusal of the credentials.
  SetProxyCredentials("alice", "wrong-Pw");
  // The right password is still saved in the settings, so the refusal shows that a cached pair
  // goes before the saved one. The code is 8, as for plain HTTP, and not the 10 of a failed
  // connection.
  EXPECT_EQ(Get(url, &bytes), 8u);
  EXPECT_FALSE(ProxyCredentialsKnown());
}

}  // namespace
