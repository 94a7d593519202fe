// The directory client over libldap against a slapd started on 127.0.0.1:
// certificates loaded with ldapadd are found by serial number, by EDRPOU
// code as a bundle that openssl reads, and the failures give their codes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CIRules.h"
#include "LocalDirectory.h"
#include "TempFolder.h"
#include "dirclient/DirectoryClient.h"
#include "winport.h"

namespace {

using ovtest::LocalDirectory;
using ovtest::TempFolder;

typedef DWORD (*GetInterfaceProc)(void**);
typedef DWORD (*GetVersionProc)();

// Shared by the whole suite, since starting slapd and making certificates is done once. They are
// filled in the order folder, directory, library, client, and a null pointer marks a step that was
// not reached.
LocalDirectory* g_pDirectory = nullptr;
TempFolder* g_pCerts = nullptr;
HMODULE g_hLibrary = nullptr;
IDirectoryClient* g_pClient = nullptr;

// One LDIF record, closed by the blank line that separates it from the next. `der` names a file in
// g_pCerts, which must already hold it, because ldapadd reads the certificate from that path.
std::string Entry(const std::string& cn, const std::string& uid, const std::string& serial, const std::string& der) {
  return "dn: cn=" + cn + "," + LocalDirectory::kSuffix + "\nobjectClass: inetOrgPerson\nobjectClass: extensibleObject\n" +
         "cn: " + cn + "\nsn: " + cn + "\nuid: " + uid + "\nserialNumber: " + serial +
         "\nuserCertificate;binary:< file://" + g_pCerts->Path(der) + "\n\n";
}

class DirectoryServer : public ::testing::Test {
 protected:
  // Each step needs the one before: the entries point at certificate files, and the client is
  // looked up in the loaded library. A failed ASSERT returns from here at once and leaves
  // g_pClient null, which SetUp checks.
  static void SetUpTestSuite() {
    g_pCerts = new TempFolder("ovldapcerts_");
    // A CA and three certificates of it: two of one organisation code, one
    // of another; the decoy entry names a serial its certificate lacks.
    const char* script =
        "set -e\n"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -subj '/CN=Test CA/O=Test'"
        " -days 30 -out ca.pem\n"
        "for s in 00A1B2 0C0FFEE1 0D0D; do\n"
        "  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $s.key -subj \"/CN=User $s/O=Test\""
        " -out $s.csr\n"
        "  openssl x509 -req -in $s.csr -CA ca.pem -CAkey ca.key -set_serial 0x$s -days 10 -outform DER -out $s.der\n"
        "done\n";
    // With "set -e" the first openssl command that fails ends the script with an error, so Run
    // reports it instead of leaving a certificate missing.
    g_pCerts->Write("make.sh", std::vector<uint8_t>(script, script + strlen(script)));
    ASSERT_TRUE(g_pCerts->Run("bash make.sh"));
    g_pDirectory = new LocalDirectory();
    ASSERT_NE(g_pDirectory->Port(), 0) << "slapd did not start";
    // The decoy carries serialNumber BEEF but the certificate 0D0D, so a search that trusted the
    // attribute alone would return the wrong certificate.
    ASSERT_TRUE(g_pDirectory->Add(std::string("dn: ") + LocalDirectory::kSuffix + "\nobjectClass: organization\no: Test CA\n\n" +
                                  Entry("User A1B2", "12345678", "A1B2", "00A1B2.der") +
                                  Entry("User C0FFEE1", "12345678", "0C0FFEE1", "0C0FFEE1.der") +
                                  Entry("User D0D", "87654321", "0D0D", "0D0D.der") +
                                  Entry("Decoy", "11111111", "BEEF", "0D0D.der")));
    g_hLibrary = LoadLibrary("dirclient.dylib");
    ASSERT_NE(g_hLibrary, nullptr);
    auto getInterface = reinterpret_cast<GetInterfaceProc>(GetProcAddress(g_hLibrary, "LDAPClientGetInterface"));
    auto getVersion = reinterpret_cast<GetVersionProc>(GetProcAddress(g_hLibrary, "LDAPClientGetInterfaceVersion"));
    ASSERT_TRUE(getInterface != nullptr && getVersion != nullptr);
    EXPECT_EQ(getVersion(), 3u);
    void* pClient = nullptr;
    // This export answers 1 for success, whereas the client's own methods answer 0.
    ASSERT_EQ(getInterface(&pClient), 1u);
    g_pClient = static_cast<IDirectoryClient*>(pClient);
    EXPECT_EQ(g_pClient->Initialize(nullptr), 0u);
  }
  // Runs also after a set-up that stopped half way, hence the null checks. The client goes before
  // the library that holds its code, and the directory before the folder with the certificates.
  static void TearDownTestSuite() {
    if (g_pClient != nullptr)
      g_pClient->Finalize();
    g_pClient = nullptr;
    if (g_hLibrary != nullptr)
      FreeLibrary(g_hLibrary);
    g_hLibrary = nullptr;
    delete g_pDirectory;
    g_pDirectory = nullptr;
    delete g_pCerts;
    g_pCerts = nullptr;
  }
  void SetUp() override {
    if (g_pClient == nullptr || g_pDirectory == nullptr || g_pDirectory->Port() == 0) {
      OV_SKIP_UNLESS_CI("no directory: slapd or the directory client did not start");
    }
  }
  // Opens the one connection of the shared client; the caller closes it before the next case
  // connects.
  static WORD ConnectAnonymously() { return g_pClient->Connect("127.0.0.1", g_pDirectory->Port(), nullptr, nullptr); }
};

// A null `der` also means that the answer must stay without data.
struct SerialCase {
  const char* serial;
  WORD result;
  const char* der;  // the certificate expected, or null
};

// The text "A1B2)(uid=*" put unescaped into an LDAP filter would close the serial number's term
// and add one that matches every uid. Here it must be refused as an argument, before it can count
// as a search that found nothing.
TEST_F(DirectoryServer, SearchBySerialFindsTheCertificateAsked) {
  const SerialCase cases[] = {
      {"A1B2", DIRECTORY_OK, "00A1B2.der"},      // leading zero byte left out
      {"0c0ffee1", DIRECTORY_OK, "0C0FFEE1.der"},  // either case
      {"0D0D", DIRECTORY_OK, "0D0D.der"},
      {"BEEF", DIRECTORY_NOT_FOUND, nullptr},  // an entry naming it, holding another certificate
      {"ABCDEF", DIRECTORY_NOT_FOUND, nullptr},
      {"*", DIRECTORY_BAD_ARGUMENT, nullptr},
      {"A1B2)(uid=*", DIRECTORY_BAD_ARGUMENT, nullptr},
      {"", DIRECTORY_BAD_ARGUMENT, nullptr},
  };
  for (const SerialCase& c : cases) {
    ASSERT_EQ(ConnectAnonymously(), DIRECTORY_OK);
    DirectoryBlob answer = {0, nullptr};
    EXPECT_EQ(g_pClient->SearchBySerialAndIssuer(c.serial, "O=Test;CN=Test CA", &answer), c.result) << c.serial;
    // The connection is closed before the answer is read, so the answer must not depend on it.
    g_pClient->Close();
    if (c.der != nullptr) {
      const std::vector<uint8_t> expected = g_pCerts->Read(c.der);
      EXPECT_EQ(std::vector<uint8_t>(answer.pbData, answer.pbData + answer.cbData), expected) << c.serial;
    } else {
      EXPECT_EQ(answer.pbData, nullptr);
    }
    // Called for the failed cases too, so it has to accept an answer with no data; it leaves the
    // size at zero.
    g_pClient->FreeMemory(&answer);
    EXPECT_EQ(answer.cbData, 0u);
  }
}

// `most` limits the number of certificates, and 0 sets no limit: code 12345678 has two, so 0 gives
// 2 and 1 gives 1. Scopes 0 and 1 are accepted and 2 is refused.
struct CodeCase {
  const char* code;
  DWORD scope;
  DWORD most;
  WORD result;
  int certificates;
};

// Unlike a serial number, a code may hold any characters: "x)(uid=*" is searched for literally and
// gives not found, where the serial search answers a bad argument. Only the empty code and the
// unknown scope are refused.
TEST_F(DirectoryServer, SearchByCodeGivesABundleOpenSSLReads) {
  const CodeCase cases[] = {
      {"12345678", 0, 0, DIRECTORY_OK, 2},
      {"12345678", 1, 0, DIRECTORY_OK, 2},
      {"12345678", 0, 1, DIRECTORY_OK, 1},
      {"87654321", 0, 0, DIRECTORY_OK, 1},
      {"99999999", 0, 0, DIRECTORY_NOT_FOUND, 0},
      {"*", 0, 0, DIRECTORY_NOT_FOUND, 0},  // escaped: no wildcard
      {"1*", 0, 0, DIRECTORY_NOT_FOUND, 0},
      {"x)(uid=*", 0, 0, DIRECTORY_NOT_FOUND, 0},
      {"", 0, 0, DIRECTORY_BAD_ARGUMENT, 0},
      {"12345678", 2, 0, DIRECTORY_BAD_ARGUMENT, 0},
  };
  for (const CodeCase& c : cases) {
    ASSERT_EQ(ConnectAnonymously(), DIRECTORY_OK);
    DirectoryBlob answer = {0, nullptr};
    EXPECT_EQ(g_pClient->SearchByEDRPOUCode(c.code, c.scope, c.most, &answer), c.result) << c.code;
    g_pClient->Close();
    if (c.certificates > 0 && answer.pbData != nullptr) {
      g_pCerts->Write("bundle.p7b", std::vector<uint8_t>(answer.pbData, answer.pbData + answer.cbData));
      const std::string printed =
          ovtest::Shell("cd " + g_pCerts->Dir() + " && openssl pkcs7 -inform DER -in bundle.p7b -print_certs -noout");
      int count = 0;
      // openssl prints one "subject=" line for each certificate, so counting them counts the
      // bundle. Starting again at `at + 1` steps past the match just counted.
      for (size_t at = printed.find("subject="); at != std::string::npos; at = printed.find("subject=", at + 1))
        ++count;
      EXPECT_EQ(count, c.certificates) << c.code << "\n" << printed;
      // Only code 87654321 gives one certificate without a limit, so its subject is known. With a
      // limit of 1 either of two could come back. The name printed is the certificate's, "User
      // 0D0D", not the entry's "User D0D".
      if (c.certificates == 1 && c.most == 0) {
        EXPECT_NE(printed.find("User 0D0D"), std::string::npos);
      }
    }
    g_pClient->FreeMemory(&answer);
  }
}

struct BindCase {
  const char* user;
  const char* password;
  WORD result;
};

// An empty user name counts as no user: the password beside it is ignored and the bind is
// anonymous. A wrong password for a real user must fail and not fall back to an anonymous bind.
TEST_F(DirectoryServer, BindsWithCredentialsOnlyWhenGivenAndRight) {
  const BindCase cases[] = {
      {nullptr, nullptr, DIRECTORY_OK},
      {"", "ignored", DIRECTORY_OK},
      {LocalDirectory::kAdmin, LocalDirectory::kAdminPassword, DIRECTORY_OK},
      {LocalDirectory::kAdmin, "wrong", DIRECTORY_FAILED},
  };
  for (const BindCase& c : cases) {
    EXPECT_EQ(g_pClient->Connect("127.0.0.1", g_pDirectory->Port(), c.user, c.password), c.result)
        << (c.user ? c.user : "(null)") << " / " << (c.password ? c.password : "(null)");
    // Close follows the refused bind as well, so the next case starts without a connection.
    g_pClient->Close();
  }
}

TEST_F(DirectoryServer, ServerDownOrBadAddressFails) {
  EXPECT_EQ(g_pClient->Connect("127.0.0.1", LocalDirectory::FreePort(), nullptr, nullptr), DIRECTORY_FAILED);
  // The port is that of the running server, so the different code shows that the address itself
  // was refused and not that a connection failed.
  EXPECT_EQ(g_pClient->Connect("127.0.0.1/x?y", g_pDirectory->Port(), nullptr, nullptr), DIRECTORY_BAD_ARGUMENT);
  EXPECT_EQ(g_pClient->Connect("", g_pDirectory->Port(), nullptr, nullptr), DIRECTORY_BAD_ARGUMENT);
  // Searching without a connection answers a failure, never a crash.
  DirectoryBlob answer = {0, nullptr};
  EXPECT_EQ(g_pClient->SearchBySerialAndIssuer("A1B2", "x", &answer), DIRECTORY_FAILED);
}

TEST_F(DirectoryServer, AStoppedServerFailsTheSearch) {
  // A directory of its own, because stopping the shared one would break the other tests of the
  // suite.
  LocalDirectory other;
  ASSERT_NE(other.Port(), 0);
  ASSERT_EQ(g_pClient->Connect("127.0.0.1", other.Port(), nullptr, nullptr), DIRECTORY_OK);
  // Stopped only after Connect succeeded, so the failure has to come from the search on a
  // connection that was already open.
  other.Stop();
  DirectoryBlob answer = {0, nullptr};
  EXPECT_EQ(g_pClient->SearchBySerialAndIssuer("A1B2", "x", &answer), DIRECTORY_FAILED);
  g_pClient->Close();
  EXPECT_EQ(answer.pbData, nullptr);
}

// A server on 127.0.0.1 that takes connections and never answers.
class SilentServer {
 public:
  // Nothing calls accept: the system completes the TCP connection from the listen queue, so the
  // client gets through and then waits for an LDAP answer that never comes. A port of 0 tells the
  // test that the server could not be set up.
  SilentServer() {
    m_fd = LocalDirectory::BoundLoopbackSocket(&m_port);
    if (m_fd < 0 || listen(m_fd, 8) != 0)
      m_port = 0;
  }
  ~SilentServer() {
    if (m_fd >= 0)
      close(m_fd);
  }
  int Port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// The steady clock does not jump when the system time is changed, so the bounds below hold.
double SecondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A server that never answers holds a connection for the connections
// time-out only, and a cancel ends the wait at once and refuses the next
// until it is lifted.
TEST_F(DirectoryServer, ASilentServerIsLeftAtTheTimeoutOrTheCancel) {
  SilentServer silent;
  ASSERT_NE(silent.Port(), 0);
  g_pClient->SetConnectionsTimeout(1);
  WORD r = DIRECTORY_OK;
  double seconds = SecondsOf([&] { r = g_pClient->Connect("127.0.0.1", silent.Port(), nullptr, nullptr); });
  EXPECT_EQ(r, DIRECTORY_FAILED);
  // With a time-out of 1 second, the lower bound shows that the client did wait and was not
  // refused at once; the upper bound leaves room for a slow machine.
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 5.0);

  // Sixty seconds is far above the 5 allowed below, so only the cancel, sent after 300 ms from
  // another thread while Connect blocks this one, can end the wait in time.
  g_pClient->SetConnectionsTimeout(60);
  std::thread cancel([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_pClient->CancelSearches(TRUE);
  });
  seconds = SecondsOf([&] { r = g_pClient->Connect("127.0.0.1", silent.Port(), "cn=x", "pw"); });
  // Joined before the next Connect, so the cancel is certain to be in force when the refusal is
  // checked.
  cancel.join();
  EXPECT_EQ(r, DIRECTORY_FAILED);
  EXPECT_LT(seconds, 5.0);
  // This goes to the running directory, which would accept it, so the failure comes from the
  // cancel alone.
  EXPECT_EQ(ConnectAnonymously(), DIRECTORY_FAILED) << "refused while cancelled";
  // The client is shared, so a cancel left in force would make every later Connect of the suite
  // fail.
  g_pClient->CancelSearches(FALSE);
  g_pClient->SetConnectionsTimeout(0);
  ASSERT_EQ(ConnectAnonymously(), DIRECTORY_OK);
  g_pClient->Close();
}

}  // namespace
