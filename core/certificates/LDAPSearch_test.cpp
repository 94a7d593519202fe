// The LDAP certificate search over a directory client double: what is sent,
// which answers are kept, handed out or refused, and the result codes.
#include "certificates/LDAPSearch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "TempFolder.h"
#include "certificates/stores/FSCertificates.h"
#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A directory that answers what the test sets and writes down what it got.
class DirectoryDouble final : public IDirectoryClient {
 public:
  // The results are set by a test before the call under test. The strings, flags and counters
  // below are written by the double and read afterwards.
  WORD connectResult = DIRECTORY_OK;
  WORD searchResult = DIRECTORY_OK;
  Bytes answer;
  std::vector<std::string> calls;
  bool userGiven = false, passwordGiven = false;
  std::string host, user, serial;
  int port = 0;
  // outstanding rises when an answer is handed out with memory and falls in FreeMemory. A leaked
  // answer leaves it at 1, and a FreeMemory call for an answer that held nothing leaves it at -1,
  // so tests expect exactly 0.
  int freed = 0, outstanding = 0;

  DWORD Initialize(void*) override { return 0; }
  void Finalize() override {}
  WORD Connect(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword) override {
    calls.push_back("connect");
    host = pszHost ? pszHost : "";
    port = nPort;
    // The flags record whether a pointer was given at all, because the strings below turn null
    // into an empty text and would hide the difference.
    userGiven = pszUser != nullptr;
    passwordGiven = pszPassword != nullptr;
    user = pszUser ? pszUser : "";
    return connectResult;
  }
  WORD SearchBySerialAndIssuer(const char* pszSerialHex, const char*, DirectoryBlob* pAnswer) override {
    calls.push_back("search");
    serial = pszSerialHex;
    *pAnswer = DirectoryBlob{0, nullptr};
    // A failed or empty search hands out no memory even when a test has set an answer, so one
    // answer can be set for a whole table of cases.
    if (searchResult != DIRECTORY_FAILED && searchResult != DIRECTORY_NOT_FOUND && !answer.empty()) {
      pAnswer->pbData = static_cast<BYTE*>(malloc(answer.size()));
      memcpy(pAnswer->pbData, answer.data(), answer.size());
      pAnswer->cbData = answer.size();
      outstanding++;
    }
    return searchResult;
  }
  void Close() override { calls.push_back("close"); }
  void FreeMemory(DirectoryBlob* pAnswer) override {
    freed++;
    outstanding--;
    free(pAnswer->pbData);
    *pAnswer = DirectoryBlob{0, nullptr};
  }
  // The call goes on to the serial search, so calls gets "code" and then "search", and serial ends
  // up holding the code that was asked for.
  WORD SearchByEDRPOUCode(const char* pszCode, DWORD, DWORD, DirectoryBlob* pAnswer) override {
    calls.push_back("code");
    serial = pszCode;
    return SearchBySerialAndIssuer(pszCode, "", pAnswer);
  }
  void SetConnectionsTimeout(DWORD dwSeconds) override { calls.push_back("timeout " + std::to_string(dwSeconds)); }
  void CancelSearches(BOOL) override { calls.push_back("cancel"); }
};

struct Settings {
  LDAPDirectorySettings ldap;
  BOOL save;
  DWORD check;
  DWORD load;
  BOOL offline;
};
// The doubles below are plain functions with no context argument, so what they answer has to live
// in a global. SetUp resets it for each test.
Settings g_settings;

DWORD LoadSettingsDouble(BOOL) { return g_settings.load; }
BOOL GetSettingsDouble(LDAPDirectorySettings* p) {
  *p = g_settings.ldap;
  return TRUE;
}
BOOL OfflineDouble() { return g_settings.offline; }
BOOL SaveDouble() { return g_settings.save; }
DWORD CheckDouble(IPKICertificate*) { return g_settings.check; }

// The suite makes its certificates once. Each test then gets its own store folder, client double
// and settings, while the process-wide search environment is swapped for the doubles and put back
// afterwards.
class LDAPSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_certs = new ovtest::TempFolder("ovldapsearch_");
    // The commands make a CA, two certificates signed by it with serials 00A1B2 and 0D0D, and a
    // PKCS#7 bundle of all three. The first serial starts with a zero byte on purpose: the tests
    // expect it to be sent as A1B2.
    const bool made = s_certs->Run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -subj '/CN=Test CA/O=Test'"
        " -days 30 -out ca.pem && for s in 00A1B2 0D0D; do openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256"
        " -nodes -keyout $s.key -subj \"/CN=User $s\" -out $s.csr && openssl x509 -req -in $s.csr -CA ca.pem -CAkey"
        " ca.key -set_serial 0x$s -days 10 -outform DER -out $s.der && openssl x509 -inform DER -in $s.der -out $s.pem;"
        " done && openssl crl2pkcs7 -nocrl -certfile ca.pem -certfile 00A1B2.pem -certfile 0D0D.pem -outform DER"
        " -out bundle.p7b");
    // The outcome is only remembered here; SetUp asserts it, so each test that needs the files
    // fails by itself when they could not be made.
    s_made = made;
  }
  static void TearDownTestSuite() {
    delete s_certs;
    s_certs = nullptr;
  }
  void SetUp() override {
    std::string why;
    if (!m_env.Start(&why))
      GTEST_SKIP() << why;
    ASSERT_TRUE(s_made);
    m_store = std::make_unique<FSCertificates>(m_env.Formats());
    ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
    g_settings = Settings{};
    g_settings.ldap.bUse = 1;
    strcpy(g_settings.ldap.szAddress, "ldap.example");
    strcpy(g_settings.ldap.szPort, "1389");
    strcpy(g_settings.ldap.szUser, "cn=reader");
    strcpy(g_settings.ldap.szPassword, "reader-secret");
    g_settings.save = TRUE;
    LDAPSearchEnvironment& env = TheLDAPSearchEnvironment();
    // The environment is shared by the whole process, so the copy must be taken before the doubles
    // are written over it.
    m_saved = env;
    env = LDAPSearchEnvironment{LoadSettingsDouble, GetSettingsDouble, OfflineDouble, SaveDouble, CheckDouble};
    m_services = LDAPSearchServices{TRUE, &m_client, m_env.Formats(), m_store.get(), 2, 0};
  }
  void TearDown() override {
    TheLDAPSearchEnvironment() = m_saved;
    // The store was built on the formats object that m_env gave out, so it is dropped here while
    // m_env still lives.
    m_store.reset();
  }

  // The results leave through pointers because the fatal assertions can only be used in a function
  // that returns void.
  void IssuerAndSerial(const Bytes& der, std::string* pIssuer, BYTE* pSerial) {
    ov::RefHolder<IPKICertificate> c(m_env.Certificate(der));
    ASSERT_TRUE(c);
    char text[2048] = {};
    ASSERT_TRUE(m_env.Formats()->GetCertificateIssuerAndSerial(c.get(), text, pSerial, nullptr));
    *pIssuer = text;
  }
  // Each count follows a fresh Open call, so the numbers before and after a search are taken in
  // the same way.
  DWORD StoreCount() {
    m_store->Open(nullptr, FALSE, FALSE);
    DWORD count = 0;
    m_store->GetCount(&count, FALSE, 0, 0);
    return count;
  }

  static ovtest::TempFolder* s_certs;
  static bool s_made;
  spkisigning::SigningEnvironment m_env;
  ovtest::TempFolder m_folder{"ovldapstore_"};
  std::unique_ptr<FSCertificates> m_store;
  DirectoryDouble m_client;
  LDAPSearchEnvironment m_saved = {};
  LDAPSearchServices m_services = {};
};
ovtest::TempFolder* LDAPSearchTest::s_certs = nullptr;
bool LDAPSearchTest::s_made = false;

// handedOut and kept are separate because a certificate can be given to the caller without being
// saved. When saving is on and the check answers 53, the call still returns 0 with the
// certificate, but the store does not grow.
struct AnswerCase {
  const char* what;
  WORD connect, search;
  const char* answer;  // a certificate file, "garbage", or null
  BOOL save;
  DWORD check;
  DWORD result;
  bool handedOut, kept;
};

TEST_F(LDAPSearchTest, AnswerIsKeptOnlyWhenItIsTheCertificateAskedAndPassesTheCheck) {
  // The last six rows separate the failures. A wrong certificate gets 51, the same code as nothing
  // found; an answer that does not decode gets 50; and a connection or search that fails gets 97.
  const AnswerCase cases[] = {
      {"found", DIRECTORY_OK, DIRECTORY_OK, "00A1B2.der", TRUE, 0, 0, true, true},
      {"found, saving off", DIRECTORY_OK, DIRECTORY_OK, "00A1B2.der", FALSE, 0, 0, true, false},
      {"found, check fails", DIRECTORY_OK, DIRECTORY_OK, "00A1B2.der", TRUE, 53, 0, true, false},
      {"another certificate", DIRECTORY_OK, DIRECTORY_OK, "0D0D.der", TRUE, 0, 51, false, false},
      {"not a certificate", DIRECTORY_OK, DIRECTORY_OK, "garbage", TRUE, 0, 50, false, false},
      {"nothing found", DIRECTORY_OK, DIRECTORY_NOT_FOUND, nullptr, TRUE, 0, 51, false, false},
      {"search failed", DIRECTORY_OK, DIRECTORY_FAILED, nullptr, TRUE, 0, 97, false, false},
      {"server down", DIRECTORY_FAILED, DIRECTORY_OK, "00A1B2.der", TRUE, 0, 97, false, false},
      {"refused address", DIRECTORY_BAD_ARGUMENT, DIRECTORY_OK, "00A1B2.der", TRUE, 0, 97, false, false},
  };
  const Bytes asked = s_certs->Read("00A1B2.der");
  std::string issuer;
  BYTE serial[20] = {};
  IssuerAndSerial(asked, &issuer, serial);
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new double clears the answer, the calls and the counters, so nothing from the previous row
    // can satisfy this one.
    m_client = DirectoryDouble{};
    m_client.connectResult = c.connect;
    m_client.searchResult = c.search;
    if (c.answer != nullptr)
      m_client.answer = strcmp(c.answer, "garbage") == 0 ? Bytes{0x30, 0x03, 0x02, 0x01, 0x05} : s_certs->Read(c.answer);
    g_settings.save = c.save;
    g_settings.check = c.check;
    const DWORD before = StoreCount();
    // The pointer starts as a non-null value that is no certificate. A refused search must
    // therefore set it to null itself to pass the check below.
    IPKICertificate* pFound = reinterpret_cast<IPKICertificate*>(&m_client);
    char info[1025] = {};
    EXPECT_EQ(FindCertificateInLDAP(m_services, issuer.c_str(), serial, &pFound, info, sizeof(info)), c.result);
    EXPECT_EQ(pFound != nullptr, c.handedOut);
    if (pFound != nullptr)
      pFound->Release();
    // The first row leaves its certificate in the store for the rest of the loop, so growth is
    // measured from the count taken just before the call.
    EXPECT_EQ(StoreCount(), before + (c.kept ? 1 : 0));
    EXPECT_EQ(m_client.outstanding, 0);
    // An error text has to name LDAP and the serial asked for, while success leaves the caller's
    // buffer empty.
    if (c.result != 0) {
      EXPECT_NE(strstr(info, "LDAP"), nullptr) << info;
      EXPECT_NE(strstr(info, "A1B2"), nullptr) << info;
    } else {
      EXPECT_EQ(info[0], '\0');
    }
    if (c.connect == DIRECTORY_OK) {
      // The connection is closed after the search whatever the search gave, including the rows
      // where it failed or found nothing.
      EXPECT_EQ(m_client.calls, (std::vector<std::string>{"connect", "search", "close"}));
      EXPECT_EQ(m_client.serial, "A1B2");
    }
  }
}

TEST_F(LDAPSearchTest, AnonymousAccessSendsNoCredentials) {
  // The user and password stay in the settings in both rounds, so the flag alone decides whether
  // they are sent. Anonymous access means null pointers to the client, not empty strings.
  for (UINT anonymous : {0u, 1u}) {
    m_client = DirectoryDouble{};
    // Nothing found ends the search with 51 right after it was sent, which keeps this test on what
    // the client received. The null text buffer of size 0 must be accepted too.
    m_client.searchResult = DIRECTORY_NOT_FOUND;
    g_settings.ldap.bAnonymous = anonymous;
    BYTE serial[20] = {};
    IPKICertificate* pFound = nullptr;
    EXPECT_EQ(FindCertificateInLDAP(m_services, "CN=x", serial, &pFound, nullptr, 0), 51u);
    EXPECT_EQ(m_client.host, "ldap.example");
    EXPECT_EQ(m_client.port, 1389);
    EXPECT_EQ(m_client.userGiven, anonymous == 0);
    EXPECT_EQ(m_client.passwordGiven, anonymous == 0);
    EXPECT_EQ(m_client.user, anonymous ? "" : "cn=reader");
    // Twenty zero bytes are written as one byte.
    EXPECT_EQ(m_client.serial, "00");
  }
}

TEST_F(LDAPSearchTest, ConnectionTestAndStartCodes) {
  EXPECT_EQ(CheckDirectoryConnection(m_services), 0u);
  EXPECT_EQ(m_client.calls, (std::vector<std::string>{"connect", "close"}));
  m_client.calls.clear();
  m_client.connectResult = DIRECTORY_FAILED;
  EXPECT_EQ(CheckDirectoryConnection(m_services), 97u);
  // A connection that was not made is not closed, unlike the successful one above.
  EXPECT_EQ(m_client.calls, (std::vector<std::string>{"connect"}));
  // A failure to load the settings comes back with its own code, here 4.
  g_settings.load = 4;
  EXPECT_EQ(CheckDirectoryConnection(m_services), 4u);
  // The load code is put back so that 4 cannot be the answer of the checks below.
  g_settings.load = 0;
  LDAPSearchServices none = m_services;
  none.pClient = nullptr;
  EXPECT_EQ(CheckDirectoryConnection(none), 65534u);
  LDAPSearchServices stopped = m_services;
  stopped.bInitialized = FALSE;
  EXPECT_EQ(CheckDirectoryConnection(stopped), 1u);
  BYTE serial[20] = {};
  IPKICertificate* pFound = nullptr;
  EXPECT_EQ(FindCertificateInLDAP(stopped, "CN=x", serial, &pFound, nullptr, 0), 1u);
}

// A client that takes it is told the connections time-out before it
// connects, as the other transfers are; an older one is not asked.
TEST_F(LDAPSearchTest, TheConnectionsTimeoutGoesToAClientThatTakesIt) {
  for (DWORD version : {2u, 3u}) {
    SCOPED_TRACE(version);
    m_client = DirectoryDouble{};
    LDAPSearchServices services = m_services;
    services.dwClientVersion = version;
    // Both versions get the same value, so the version alone decides whether the client hears of
    // it.
    services.dwTimeoutSeconds = 7;
    EXPECT_EQ(CheckDirectoryConnection(services), 0u);
    EXPECT_EQ(m_client.calls, version >= 3 ? (std::vector<std::string>{"timeout 7", "connect", "close"})
                                           : (std::vector<std::string>{"connect", "close"}));
  }
}

struct CodeCase {
  const char* what;
  BOOL initialized, offline;
  UINT use;
  const char* host;
  DWORD version;
  WORD connect, search;
  BOOL save;
  DWORD result;
};

TEST_F(LDAPSearchTest, CodeSearchGivesTheBundleAndItsCodes) {
  const CodeCase cases[] = {
      {"from the settings", TRUE, FALSE, 1, nullptr, 2, DIRECTORY_OK, DIRECTORY_OK, FALSE, 0},
      {"given host, saved", TRUE, FALSE, 0, "127.0.0.1", 2, DIRECTORY_OK, DIRECTORY_OK, TRUE, 0},
      {"not initialised", FALSE, FALSE, 1, nullptr, 2, DIRECTORY_OK, DIRECTORY_OK, FALSE, 1},
      {"offline", TRUE, TRUE, 1, "127.0.0.1", 2, DIRECTORY_OK, DIRECTORY_OK, FALSE, 13},
      {"settings say no", TRUE, FALSE, 0, nullptr, 2, DIRECTORY_OK, DIRECTORY_OK, FALSE, 97},
      {"old client", TRUE, FALSE, 1, nullptr, 1, DIRECTORY_OK, DIRECTORY_OK, FALSE, 65534},
      {"server down", TRUE, FALSE, 1, nullptr, 2, DIRECTORY_FAILED, DIRECTORY_OK, FALSE, 97},
      {"nothing found", TRUE, FALSE, 1, nullptr, 2, DIRECTORY_OK, DIRECTORY_NOT_FOUND, FALSE, 51},
      {"search failed", TRUE, FALSE, 1, nullptr, 2, DIRECTORY_OK, DIRECTORY_FAILED, FALSE, 97},
  };
  const Bytes bundle = s_certs->Read("bundle.p7b");
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    m_client = DirectoryDouble{};
    m_client.connectResult = c.connect;
    m_client.searchResult = c.search;
    // Each row gets the bundle, including those that expect a failure; the double withholds it
    // when the search result is failed or not found.
    m_client.answer = bundle;
    g_settings.offline = c.offline;
    g_settings.ldap.bUse = c.use;
    // The row changes a copy, so m_services stays as SetUp made it.
    LDAPSearchServices services = m_services;
    services.bInitialized = c.initialized;
    services.dwClientVersion = c.version;
    const DWORD before = StoreCount();
    Blob out = {0, nullptr};
    EXPECT_EQ(GetCertificatesFromLDAPByEDRPOU(services, "12345678", 0, 0, c.host, "1389", c.save, &out), c.result);
    EXPECT_EQ(m_client.outstanding, 0);
    if (c.result == 0) {
      // The caller gets the answer byte for byte as the directory sent it, whether or not its
      // certificates are also saved.
      EXPECT_EQ(Bytes(out.data, out.data + out.length), bundle);
      EXPECT_EQ(m_client.host, c.host ? c.host : "ldap.example");
      EXPECT_EQ(m_client.port, 1389);
      // The settings hold a user and password and are not anonymous, yet the search by code
      // connects without them.
      EXPECT_FALSE(m_client.userGiven || m_client.passwordGiven);
      EXPECT_EQ(m_client.serial, "12345678");
      // The returned bytes are freed through the formats object and not through the client, whose
      // own answer was already given back, as outstanding shows.
      m_env.Formats()->FreeBlob(&out);
    } else {
      EXPECT_EQ(out.data, nullptr);
    }
    // The two certificates that chain to the CA, and the CA itself, are kept.
    EXPECT_EQ(StoreCount(), before + (c.save ? 3u : 0u));
  }
}

}  // namespace
