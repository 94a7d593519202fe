// OCSP checking and the choice of the OCSP and time-stamp servers in a
// started library (real providers, asnforms, file store and authlink),
// against openssl's OCSP responder and fixed responses made with python's
// cryptography, all on 127.0.0.1. The in-store chain check is a double that
// passes every certificate, as for one that chains to a store root: what is
// refused here is refused by the OCSP checks themselves.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "OpenSSLFolder.h"
#include "TempFolder.h"
#include "certificates/NetFacade.h"
#include "certificates/OCSPChecks.h"
#include "certificates/ServerAddresses.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/CASettings.h"
#include "settings/SettingsStartup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Made in SetUpTestSuite and deleted after the last test. MakeResponse, the certificate readers
// and the trusted list double all work in it, so files that tests write here stay for the tests
// that follow and need names of their own.
ovtest::TempFolder* g_pPKI = nullptr;

const char* const kRevocationTime = "240101000000Z";

// Makes two levels under one root: root issues the users, the responder ocsp and the CA sub, and
// sub issues its own responder subocsp. In index.txt, 1001 is valid, 1002 is revoked and 1003 is
// left out, which makes the responder answer "unknown" for it. The serials here and there must
// agree. other.pem is self-signed and belongs to no chain of the root.
bool MakePKI(const ovtest::TempFolder& d) {
  const char* pszMake =
      "set -e\n"
      "printf 'basicConstraints=critical,CA:true\\nkeyUsage=critical,digitalSignature,keyCertSign,cRLSign\\n"
      "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' > ca.ext\n"
      "printf 'keyUsage=critical,digitalSignature\\nsubjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' "
      "> leaf.ext\n"
      "printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=OCSPSigning\\nsubjectKeyIdentifier=hash\\n"
      "authorityKeyIdentifier=keyid\\n' > ocsp.ext\n"
      "(cat leaf.ext; echo 'authorityInfoAccess=OCSP;URI:http://ocsp.example.test:8080/ocsp') > aia.ext\n"
      "(cat leaf.ext; echo 'subjectInfoAccess=1.3.6.1.5.5.7.48.3;URI:http://tsa.example.test:4318/tsp') > sia.ext\n"
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj '/CN=OCSP Test Root/O=Test'"
      " -days 30 -addext 'basicConstraints=critical,CA:true'"
      " -addext 'keyUsage=critical,digitalSignature,keyCertSign,cRLSign' 2>/dev/null\n"
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -subj '/CN=Other Root/O=Test'"
      " -days 30 2>/dev/null\n"
      "cert() { openssl req -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -subj \"/CN=$2/O=Test\" 2>/dev/null;"
      " openssl x509 -req -in $1.csr -CA $3.pem -CAkey $3.key -set_serial $4 -days 10 -extfile $5"
      " -out $1.pem 2>/dev/null; openssl x509 -in $1.pem -outform DER -out $1.der; }\n"
      "cert good 'Good User' root 0x1001 leaf.ext\n"
      "cert revoked 'Revoked User' root 0x1002 leaf.ext\n"
      "cert unknown 'Unknown User' root 0x1003 leaf.ext\n"
      "cert ocsp 'OCSP Server' root 0x1010 ocsp.ext\n"
      "cert sub 'Sub CA' root 0x1020 ca.ext\n"
      "cert subocsp 'Sub OCSP Server' sub 0x1030 ocsp.ext\n"
      "cert aia 'AIA User' root 0x1040 aia.ext\n"
      "cert sia 'SIA User' root 0x1041 sia.ext\n"
      "openssl x509 -in root.pem -outform DER -out root.der\n"
      "printf 'V\\t301231235959Z\\t\\t1001\\tunknown\\t/CN=Good User/O=Test\\n"
      "R\\t301231235959Z\\t240101000000Z,keyCompromise\\t1002\\tunknown\\t/CN=Revoked User/O=Test\\n"
      "V\\t301231235959Z\\t\\t1040\\tunknown\\t/CN=AIA User/O=Test\\n' > index.txt\n"
      "openssl ocsp -issuer root.pem -cert good.pem -no_nonce -reqout plain.req 2>/dev/null\n"
      "cat sub.pem other.pem > extra.pem\n";
  return d.Run(pszMake);
}

// The keys and certificates once per build tree; the responses that must be
// fresh once per process: a nonce-less response carrying more certificates
// (a CA the store lacks and a self-signed root of its own).
bool MakeFreshPKI(const ovtest::TempFolder& d) {
  // -rother puts sub.pem and other.pem into the response beside the responder's certificate.
  // -ndays 1 sets the next update a day ahead, so a copy kept from an earlier day would be refused
  // as out of date.
  return ovtest::MakeOncePerBuildTree(d, "ocsp-checks-pki-1", MakePKI) &&
         d.Run("openssl ocsp -index index.txt -CA root.pem -rsigner ocsp.pem -rkey ocsp.key -rother extra.pem"
               " -reqin plain.req -respout extra.resp -ndays 1 2>/dev/null");
}

// Python makes what openssl's responder will not: old answers, another
// nonce, no next update, a signature by another key.
bool MakeResponse(const std::string& args) {
  // The arguments are, in order, the certificate asked about, its issuer, the signing certificate,
  // its key and the output file, with the options after them. They go to the shell as one string,
  // so paths must not contain blanks.
  return g_pPKI->Run("/usr/bin/python3 " OV_SOURCE_DIR "/tests/data/ocsp/make_response.py " + args);
}

// The test's settings and doubles.
struct World {
  // The addresses and the access list are what the doubles below answer with, and the counters and
  // certificates are what they record. Each test has a World of its own, so nothing counted in one
  // test reaches the next.
  std::string ocspAddress, ocspPort, tspAddress, tspPort;
  std::map<std::string, std::pair<std::string, std::string>> accessList;  // common name -> address, port
  int nChecks = 0;
  int nImports = 0;
  std::vector<Bytes> imported;  // each certificate of each bundle
  bool bSaveLoaded = false;
};
// The doubles are plain functions and find the running test's World here. It is set once the
// library has started, and TearDown takes null to mean that SetUp did not get that far.
World* g_pWorld = nullptr;

// Every kind other than OCSP gets the time-stamp server. The sizes are those of the callers'
// buffers, 256 characters and a five-digit port, each with its end mark, and snprintf cuts what is
// longer. An empty address is still answered with TRUE, so "no server" shows as an empty string
// and not as a failure.
BOOL ServerSettings(DWORD dwKind, char* pszAddress, char* pszPort) {
  const std::string& a = dwKind == NET_KIND_OCSP ? g_pWorld->ocspAddress : g_pWorld->tspAddress;
  const std::string& p = dwKind == NET_KIND_OCSP ? g_pWorld->ocspPort : g_pWorld->tspPort;
  snprintf(pszAddress, 257, "%s", a.c_str());
  snprintf(pszPort, 6, "%s", p.c_str());
  return TRUE;
}
BOOL NoProxy(ProxySettings* p) {
  memset(p, 0, sizeof *p);
  return TRUE;
}
// The list is searched by the common name of the certificate's issuer, as "OCSP Test Root" in the
// address cases. When there is no entry, the buffers are left as the caller set them.
BOOL AccessInfo(LPCSTR pszName, char* pszAddress, char* pszPort) {
  auto it = g_pWorld->accessList.find(pszName);
  if (it == g_pWorld->accessList.end())
    return FALSE;
  snprintf(pszAddress, 257, "%s", it->second.first.c_str());
  snprintf(pszPort, 6, "%s", it->second.second.c_str());
  return TRUE;
}
// Answers 0 for any certificate and counts the calls. A test that needs a refused responder puts
// ResponderRefused in its place.
DWORD ChainPasses(IPKICertificate*, const SYSTEMTIME*, BOOL, IPKISignedData*, IFSCertificates*, ChainFailure*) {
  g_pWorld->nChecks++;
  return 0;
}
// Stands in for the import into the store and records what it would have received. The call is
// counted before the bundle is decoded, so a count of zero means that no import was tried at all,
// not even with an unreadable bundle.
DWORD Import(const Blob* pBundle, IFSCertificates*) {
  g_pWorld->nImports++;
  SPKIFormats* f = ThePKIFormats();
  IPKISignedData* pSigned = nullptr;
  if (!f->DecodeSignedData(pBundle, &pSigned) || pSigned == nullptr)
    return 33;
  // There is no count to go by: the index goes up until the call fails or gives no certificate,
  // which ends the bundle.
  for (DWORD i = 0;; ++i) {
    IPKICertificate* p = nullptr;
    if (!f->GetSignedDataCertificate(pSigned, i, &p) || p == nullptr)
      break;
    Blob der = {0, nullptr};
    if (p->Encode(&der) == 0)
      g_pWorld->imported.emplace_back(der.data, der.data + der.length);
    f->FreeBlob(&der);
    p->Release();
  }
  pSigned->Release();
  return 0;
}
BOOL SaveLoaded() {
  return g_pWorld->bSaveLoaded;
}
// Kept outside World, so SetUp switches it off again for each test. TearDown does not.
bool g_bTrustedList = false;
BOOL TrustedListInUse() {
  return g_bTrustedList;
}
// The trusted list vouches for the OCSP server certificate of the test PKI.
DWORD TrustedListService(LPCSTR pszSubject, const BYTE*, DWORD, ULONGLONG, DWORD dwType, DWORD dwSubType,
                         const SYSTEMTIME*, IPKICertificate** ppCertificate) {
  *ppCertificate = nullptr;
  // The name is matched by part, and the type and subtype must be exactly 2 and 3. Anything else
  // gets 51, which is also what the issuer search gives when the store lacks a certificate.
  if (pszSubject == nullptr || strstr(pszSubject, "OCSP Server") == nullptr || dwType != 2 || dwSubType != 3)
    return 51;
  Bytes der = g_pPKI->Read("ocsp.der");
  Blob b = {DWORD(der.size()), der.data()};
  // On success the caller receives a certificate of its own to release, as the last test does.
  return ThePKIFormats()->DecodeCertificate(&b, ppCertificate) ? 0 : 51;
}

// SetUp starts the library on a store that holds just the root, saves the library's environment
// functions and puts doubles in their place. A test then sets a server in m_world, calls Check and
// compares the Outcome. The HTTP transfer, the decoding and the signature checks are the real
// ones.
class OCSPChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_pPKI = new ovtest::TempFolder("ovocsp_");
    // The result is kept and judged in SetUp, after the check for the providers, so that a machine
    // without them skips the tests instead of failing them.
    s_bPKI = MakeFreshPKI(*g_pPKI);
  }
  static void TearDownTestSuite() {
    delete g_pPKI;
    g_pPKI = nullptr;
  }
  void SetUp() override {
    // TearDown runs after a skip as well. g_pWorld is still null then, and TearDown returns
    // without restoring environments that were never saved.
    if (!cryptotest::RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(s_bPKI) << "openssl could not make the test PKI";
    // The root is the only certificate in the store at the start. Tests that expect the sub CA to
    // be missing, or to be added by an import, depend on this.
    ASSERT_TRUE(m_store.Run("cp " + g_pPKI->Path("root.der") + " root.cer"));
    ASSERT_TRUE(filestoretest::UseRealFileStore(true));
    // The settings have to be written before OVInitialize, as they name the folder of the store to
    // open.
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 0, 0, 1, 0, 0, 0, 3600}, {1, 0, {"", ""}}));
    ASSERT_EQ(OVInitialize(), 0u);
    // Saved after the start, so the copies hold the functions the library put in place itself. The
    // stored chain test takes the real import function back from m_savedChecks.
    m_savedNet = TheNetEnvironment();
    m_savedAddresses = TheServerAddressEnvironment();
    m_savedChecks = TheOCSPCheckEnvironment();
    g_pWorld = &m_world;
    TheNetEnvironment().GetServerSettings = ServerSettings;
    TheNetEnvironment().GetProxySettingsInUse = NoProxy;
    TheServerAddressEnvironment().FindOCSPAccessInfo = AccessInfo;
    OCSPCheckEnvironment& env = TheOCSPCheckEnvironment();
    env.CheckCertificateByStore = ChainPasses;
    env.ImportReceivedCertificates = Import;
    env.SaveLoadedCertificates = SaveLoaded;
    env.IsTrustedListInUse = TrustedListInUse;
    env.GetTSLServiceCertificate = TrustedListService;
    g_bTrustedList = false;
    // Sets the age limit to 600 seconds for responses that nothing else proves to be fresh. The
    // hour-old response and the cases of 600 and 601 seconds in the tests below are chosen around
    // this number.
    ASSERT_EQ(SetOCSPResponseExpireTime(600), 0u);
  }
  void TearDown() override {
    if (g_pWorld == nullptr)
      return;
    // The library's own functions are put back before it is stopped, so the stop does not run
    // through doubles whose World is already gone.
    TheNetEnvironment() = m_savedNet;
    TheServerAddressEnvironment() = m_savedAddresses;
    TheOCSPCheckEnvironment() = m_savedChecks;
    SetOCSPResponseExpireTime(0);
    g_pWorld = nullptr;
    filestoretest::StopLibrary();
  }
  // The caller releases the certificate. If decoding fails, the test is marked as failed but goes
  // on with what the decoder left in p.
  static IPKICertificate* Certificate(const std::string& name) {
    Bytes der = g_pPKI->Read(name + ".der");
    Blob b = {DWORD(der.size()), der.data()};
    IPKICertificate* p = nullptr;
    EXPECT_TRUE(ThePKIFormats()->DecodeCertificate(&b, &p)) << name;
    return p;
  }
  static IPKIOCSPResponse* Response(const std::string& file) {
    Bytes der = g_pPKI->Read(file);
    Blob b = {DWORD(der.size()), der.data()};
    IPKIOCSPResponse* p = nullptr;
    EXPECT_TRUE(ThePKIFormats()->DecodeOCSPResponse(&b, &p)) << file;
    return p;
  }
  // Saves a certificate into the open store.
  static void Keep(const std::string& der) {
    // The store lies in m_store, a folder made for each test, so what is kept here is gone when
    // the next test starts.
    Bytes bytes = g_pPKI->Read(der);
    Blob b = {DWORD(bytes.size()), bytes.data()};
    ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&b, nullptr), 0u) << der;
  }
  struct Outcome {
    DWORD dwResult = 0;
    // The status values are 0 for good, 1 for unknown and 2 for revoked. 9 is none of them: an
    // entry that still has it after the call was never filled in.
    ULONGLONG statuses[4] = {9, 9, 9, 9}, kinds[4] = {}, reasons[4] = {};
    SYSTEMTIME times[4] = {};
    std::string info, address, port;
  };
  // A fresh status check of a certificate of the root, against the server
  // of the settings.
  Outcome Check(const std::string& name, const SYSTEMTIME* pCheckTime, IPKIObject* pGiven = nullptr) {
    Outcome o;
    IPKICertificate* pCertificate = Certificate(name);
    char info[4096] = "", address[257] = "", port[6] = "";
    ULONGLONG transport = 0;
    // With pGiven set, that response is judged and no server is asked, so address stays empty.
    // With null, a request is sent to the server found through the environment, and its address
    // and port come back.
    o.dwResult = ProcessOCSPCertificateStatus(nullptr, nullptr, nullptr, 0, &pCertificate, pCheckTime, nullptr, pGiven,
                                              nullptr, o.statuses, o.kinds, o.reasons, o.times, TRUE, address, port,
                                              &transport, info, sizeof info, TRUE);
    o.info = info;
    o.address = address;
    o.port = port;
    // The call was given the address of the pointer, so the pointer is tested again before the
    // release.
    if (pCertificate)
      pCertificate->Release();
    return o;
  }
  static SYSTEMTIME Time(WORD y, WORD m, WORD d) {
    SYSTEMTIME t = {};
    t.wYear = y;
    t.wMonth = m;
    t.wDay = d;
    return t;
  }

  static bool s_bPKI;
  settingstest::TempSettingsFile m_settings{"ocspchecks"};
  ovtest::TempFolder m_store{"ovocspstore_"};
  World m_world;
  NetEnvironment m_savedNet = {};
  ServerAddressEnvironment m_savedAddresses = {};
  OCSPCheckEnvironment m_savedChecks = {};
};
bool OCSPChecks::s_bPKI = false;

TEST_F(OCSPChecks, OpenSSLResponderAnswersAreJudged) {
  // The index has the revocation at 1 January 2024, so this check time lies about seven months
  // before it.
  const SYSTEMTIME beforeRevocation = Time(2023, 6, 1);
  const SYSTEMTIME now = [] {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return t;
  }();
  // Result and status are two different answers. For a certificate revoked on 1 January 2024 and
  // checked as of 1 June 2023, the status is 2 but the result is 0, because it was still good at
  // that time. Code that asks whether a certificate may be used goes by the result. A refused
  // responder leaves the status at 9, so its answer is not passed on.
  struct Case {
    const char* what;
    const char* signer;
    const char* certificate;
    const SYSTEMTIME* pCheckTime;
    DWORD result;
    ULONGLONG status;
  } const cases[] = {
      {"good, delegated responder", "ocsp", "good", &now, 0, 0},
      {"good, the issuer answers", "root", "good", &now, 0, 0},
      {"revoked", "ocsp", "revoked", &now, 83, 2},
      {"revoked after the check time", "ocsp", "revoked", &beforeRevocation, 0, 2},
      {"unknown", "ocsp", "unknown", &now, 83, 1},
      {"responder of another CA under the same root", "subocsp", "good", &now, 85, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The signer of each case needs a responder of its own. It stops at the end of the round, and
    // the next one reports a new port, which is why the settings are written inside the loop.
    ovtest::LocalServer responder({"ocsp", "/services/ocsp/", g_pPKI->Path("index.txt"), g_pPKI->Path("root.pem"),
                                   g_pPKI->Path(std::string(c.signer) + ".pem"),
                                   g_pPKI->Path(std::string(c.signer) + ".key")});
    ASSERT_FALSE(responder.Port().empty());
    m_world.ocspAddress = "127.0.0.1";
    m_world.ocspPort = responder.Port();
    const Outcome o = Check(c.certificate, c.pCheckTime);
    EXPECT_EQ(o.dwResult, c.result) << o.info;
    EXPECT_EQ(o.statuses[0], c.status);
    EXPECT_EQ(o.address, "127.0.0.1");
    EXPECT_EQ(o.port, responder.Port());
    if (c.status == 2) {
      // keyCompromise, at the index's time.
      EXPECT_EQ(o.kinds[0], 2u);
      EXPECT_EQ(o.reasons[0], 3u);
      EXPECT_EQ(o.times[0].wYear, 2024);
      EXPECT_EQ(o.times[0].wMonth, 1);
      EXPECT_EQ(o.times[0].wDay, 1);
    }
    // The text is empty exactly when the result is 0, so each refusal has to explain itself.
    EXPECT_EQ(o.info.empty(), o.dwResult == 0) << o.info;
  }
}

TEST_F(OCSPChecks, FixedResponsesWithoutOurNonceMustBeFresh) {
  const SYSTEMTIME now = [] {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return t;
  }();
  // The first arguments are the same for all four responses. The blank at the end matters, because
  // the output path is appended straight to it.
  const std::string pem = g_pPKI->Path("good.pem") + " " + g_pPKI->Path("root.pem") + " " +
                          g_pPKI->Path("ocsp.pem") + " " + g_pPKI->Path("ocsp.key") + " ";
  ASSERT_TRUE(MakeResponse(pem + g_pPKI->Path("othernonce.resp") + " --nonce 00112233445566778899aabbccddeeff00112233"));
  // 3600 seconds back is well beyond the 600 seconds set in SetUp. The stale response below goes
  // back 90000 seconds, or 25 hours, which puts its next update in the past too.
  ASSERT_TRUE(MakeResponse(pem + g_pPKI->Path("replayed.resp") + " --this-update -3600"));
  ASSERT_TRUE(MakeResponse(pem + g_pPKI->Path("fresh.resp")));
  ASSERT_TRUE(MakeResponse(pem + g_pPKI->Path("stale.resp") + " --this-update -90000"));
  struct Case {
    const char* what;
    const char* file;
    DWORD result;
  } const cases[] = {
      {"another nonce", "othernonce.resp", 82},
      {"no nonce, an hour old", "replayed.resp", 82},
      {"no nonce, past its next update", "stale.resp", 82},
      {"no nonce, just made", "fresh.resp", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This server sends the same stored bytes for any request, so the nonce of our request never
    // comes back. The response has to be judged by its times alone, or by a nonce that is not
    // ours.
    ovtest::LocalServer canned({"canned", "/services/ocsp/", g_pPKI->Path(c.file)});
    ASSERT_FALSE(canned.Port().empty());
    m_world.ocspAddress = "127.0.0.1";
    m_world.ocspPort = canned.Port();
    const Outcome o = Check("good", &now);
    EXPECT_EQ(o.dwResult, c.result) << o.info;
  }
}

TEST_F(OCSPChecks, HeldResponseWithoutNextUpdateExpiresAfterTheExpiryTime) {
  // Without a next update the response sets no end of its own, so the expiry time from SetUp is
  // what decides.
  ASSERT_TRUE(MakeResponse(g_pPKI->Path("good.pem") + " " + g_pPKI->Path("root.pem") + " " +
                           g_pPKI->Path("ocsp.pem") + " " + g_pPKI->Path("ocsp.key") + " " +
                           g_pPKI->Path("held.resp") + " --next-update none"));
  IPKIOCSPResponse* pResponse = Response("held.resp");
  ASSERT_NE(pResponse, nullptr);
  SYSTEMTIME producedAt;
  ASSERT_EQ(pResponse->GetProducedAt(&producedAt), 0u);
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&producedAt, &ft));
  // A FILETIME comes in two 32-bit halves that count units of 100 nanoseconds. They are joined
  // into one number so that seconds can be added with the carry between the halves taken care of.
  const ULONGLONG qwProduced = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  struct Case {
    const char* what;
    ULONGLONG qwSeconds;
    DWORD result;
  } const cases[] = {{"at the production time", 0, 0}, {"at the end of the expiry time", 600, 0},
                     {"a second later", 601, 82}};
  // The check times are counted from the response's own production time and not from the clock, so
  // the outcome does not depend on how long the test takes. The limit belongs to the valid span:
  // 600 seconds pass and 601 do not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One second is 10,000,000 units, so 600 seconds are 6,000,000,000, more than 32 bits hold.
    // The ull keeps the product in 64 bits.
    const ULONGLONG t = qwProduced + c.qwSeconds * 10000000ull;
    FILETIME at;
    at.dwLowDateTime = DWORD(t & 0xFFFFFFFFu);
    at.dwHighDateTime = DWORD(t >> 32);
    SYSTEMTIME checkTime;
    ASSERT_TRUE(FileTimeToSystemTime(&at, &checkTime));
    const Outcome o = Check("good", &checkTime, pResponse);
    EXPECT_EQ(o.dwResult, c.result) << o.info;
    // The empty address shows that the held response was used and no server was asked.
    EXPECT_EQ(o.address, "");
  }
  // A held response needs a check time.
  EXPECT_EQ(Check("good", nullptr, pResponse).dwResult, 33u);
  pResponse->Release();
}

TEST_F(OCSPChecks, CarriedCertificatesAreImportedOnlyFromVerifiedResponsesAndNeverSelfSigned) {
  // The double answers FALSE by default, so a test that wants received certificates to be kept has
  // to switch this on.
  m_world.bSaveLoaded = true;
  ovtest::LocalServer canned({"canned", "/services/ocsp/", g_pPKI->Path("extra.resp")});
  ASSERT_FALSE(canned.Port().empty());
  m_world.ocspAddress = "127.0.0.1";
  m_world.ocspPort = canned.Port();
  SYSTEMTIME now;
  GetSystemTime(&now);
  const Outcome o = Check("good", &now);
  ASSERT_EQ(o.dwResult, 0u) << o.info;
  // The responder and the sub CA, never the self-signed other root.
  const Bytes sub = g_pPKI->Read("sub.der");
  ASSERT_FALSE(sub.empty());
  bool bSub = false;
  for (const Bytes& b : m_world.imported)
    bSub = bSub || b == sub;
  EXPECT_TRUE(bSub);
  ASSERT_TRUE(g_pPKI->Run("openssl x509 -in " + g_pPKI->Path("other.pem") + " -outform DER -out " +
                          g_pPKI->Path("other.der")));
  const Bytes otherDer = g_pPKI->Read("other.der");
  // An empty read would differ from every imported certificate, and the loop below would pass
  // without having checked anything.
  ASSERT_FALSE(otherDer.empty());
  for (const Bytes& b : m_world.imported)
    EXPECT_NE(b, otherDer);

  // A response whose signature was changed: refused, and nothing is
  // imported.
  m_world.imported.clear();
  // Both records are cleared, so what is found below can only come from the forged response.
  m_world.nImports = 0;
  ASSERT_TRUE(MakeResponse(g_pPKI->Path("good.pem") + " " + g_pPKI->Path("root.pem") + " " +
                           g_pPKI->Path("ocsp.pem") + " " + g_pPKI->Path("ocsp.key") + " " +
                           g_pPKI->Path("forged.resp") + " --forge"));
  ovtest::LocalServer forged({"canned", "/services/ocsp/", g_pPKI->Path("forged.resp")});
  m_world.ocspPort = forged.Port();
  const Outcome bad = Check("good", &now);
  EXPECT_EQ(bad.dwResult, 82u) << bad.info;
  // Import counts on entry, so zero means that the signature was checked before any carried
  // certificate was handed over.
  EXPECT_EQ(m_world.nImports, 0);
}

// Has the same parameters as ChainPasses, so the two can be exchanged during a test. Its 51 does
// not reach the caller of the check as it is: the outcome is 85.
DWORD ResponderRefused(IPKICertificate*, const SYSTEMTIME*, BOOL, IPKISignedData*, IFSCertificates*, ChainFailure*) {
  return 51;
}

// The started library's own import: an answer of the sub CA's OCSP server,
// carrying the server's certificate and the sub CA's (the responder's chain
// below the store's root), puts both into the store, and only once the
// answer verified.
TEST_F(OCSPChecks, TheResponderChainAnAnswerCarriesIsStoredOnlyAfterTheAnswerVerified) {
  // Takes the double out for this test, so certificates really go into the store. TearDown puts
  // the whole environment back anyway.
  TheOCSPCheckEnvironment().ImportReceivedCertificates = m_savedChecks.ImportReceivedCertificates;
  ASSERT_NE(TheOCSPCheckEnvironment().ImportReceivedCertificates, nullptr);
  m_world.bSaveLoaded = true;
  ovtest::TempFolder d("ovocspchain_");
  const std::string pki = g_pPKI->Dir() + "/";
  // Makes a user under the sub CA and an answer about it signed by subocsp, with sub.pem added to
  // the certificates it carries. The Python step finds the signature inside the DER and flips one
  // bit of its eighth byte, so forged.resp stays readable and differs from chain.resp in nothing
  // else. The separate folder keeps this index.txt from overwriting the one the other tests use.
  ASSERT_TRUE(d.Run(
      "set -e\n"
      "openssl req -newkey rsa:2048 -nodes -keyout subuser.key -out subuser.csr -subj '/CN=Sub User/O=Test'"
      " 2>/dev/null\n"
      "openssl x509 -req -in subuser.csr -CA " + pki + "sub.pem -CAkey " + pki + "sub.key -set_serial 0x2001"
      " -days 10 -extfile " + pki + "leaf.ext -out subuser.pem 2>/dev/null\n"
      "openssl x509 -in subuser.pem -outform DER -out subuser.der\n"
      "printf 'V\\t301231235959Z\\t\\t2001\\tunknown\\t/CN=Sub User/O=Test\\n' > index.txt\n"
      "openssl ocsp -issuer " + pki + "sub.pem -cert subuser.pem -no_nonce -reqout subuser.req 2>/dev/null\n"
      "openssl ocsp -index index.txt -CA " + pki + "sub.pem -rsigner " + pki + "subocsp.pem -rkey " + pki +
      "subocsp.key -rother " + pki + "sub.pem -reqin subuser.req -respout chain.resp -ndays 1 2>/dev/null\n"
      "python3 -c \"from cryptography.x509 import ocsp; d = bytearray(open('chain.resp', 'rb').read()); "
      "s = ocsp.load_der_ocsp_response(bytes(d)).signature; i = d.find(s); d[i + 7] ^= 1; "
      "open('forged.resp', 'wb').write(d)\"\n"));
  // Certificate and Check read from the suite's folder, so the new user certificate has to be
  // there as well.
  ASSERT_TRUE(d.Run("cp subuser.der " + pki + "subuser.der"));
  // Tells whether the store has the certificate, by searching for its issuer and serial. The entry
  // that is found is not needed, only the result.
  auto held = [&](const char* name) {
    IPKICertificate* p = Certificate(name);
    if (p == nullptr)
      return false;
    char issuer[2048] = "";
    BYTE serial[20] = {};
    EXPECT_TRUE(ThePKIFormats()->GetCertificateIssuerAndSerial(p, issuer, serial, nullptr));
    p->Release();
    FSCertificateEntry* pEntry = nullptr;
    return TheStoreCertificates()->FindByIssuerAndSerial(issuer, serial, &pEntry) == 0;
  };
  m_world.ocspAddress = "127.0.0.1";
  SYSTEMTIME now;
  GetSystemTime(&now);
  {
    // The refusals come before the accepted answer. Once that one has put sub and subocsp into the
    // store, held would be true for both and could prove nothing about a refusal.
    SCOPED_TRACE("its signature changed");
    ovtest::LocalServer forged({"canned", "/services/ocsp/", d.Path("forged.resp")});
    m_world.ocspPort = forged.Port();
    const Outcome o = Check("subuser", &now);
    EXPECT_EQ(o.dwResult, 82u) << o.info;
    EXPECT_FALSE(held("sub"));
    EXPECT_FALSE(held("subocsp"));
  }
  ovtest::LocalServer canned({"canned", "/services/ocsp/", d.Path("chain.resp")});
  m_world.ocspPort = canned.Port();
  {
    SCOPED_TRACE("its responder refused");
    TheOCSPCheckEnvironment().CheckCertificateByStore = ResponderRefused;
    const Outcome o = Check("subuser", &now);
    // The signature is good this time and the responder is what fails, hence 85 and not the 82 of
    // the forged answer. A valid signature alone is therefore not enough for the import.
    EXPECT_EQ(o.dwResult, 85u) << o.info;
    EXPECT_FALSE(held("sub"));
    EXPECT_FALSE(held("subocsp"));
    // The double that passes is put back, as the last check uses the same server and expects 0.
    TheOCSPCheckEnvironment().CheckCertificateByStore = ChainPasses;
  }
  const Outcome o = Check("subuser", &now);
  ASSERT_EQ(o.dwResult, 0u) << o.info;
  EXPECT_TRUE(held("sub"));
  EXPECT_TRUE(held("subocsp"));
}

// Issuers are kept with a certificate and its companions before a fresh
// request is built; one the store cannot give is the search's failure.
TEST_F(OCSPChecks, IssuersAreAttachedToTheCertificateAndItsCompanions) {
  IPKICertificate* pGood = Certificate("good");
  IPKICertificate* pRevoked = Certificate("revoked");
  ASSERT_NE(pGood, nullptr);
  ASSERT_NE(pRevoked, nullptr);
  // Links the second certificate to the first as its companion, so that one call on pGood has to
  // deal with both.
  ASSERT_EQ(pGood->SetLinkedCertificate(PKI_KEY_RSA, pRevoked), 0u);
  EXPECT_FALSE(ThePKIFormats()->HasCertificateProperty(pGood, PKI_PROPERTY_ISSUER));
  // The root is found in the store. Only pGood is passed, so the property found on pRevoked below
  // shows that the call follows the link.
  EXPECT_EQ(AttachIssuerCertificates(pGood, nullptr), 0u);
  EXPECT_TRUE(ThePKIFormats()->HasCertificateProperty(pGood, PKI_PROPERTY_ISSUER));
  EXPECT_TRUE(ThePKIFormats()->HasCertificateProperty(pRevoked, PKI_PROPERTY_ISSUER));
  // The link does not take over the test's own reference, so both certificates are released here.
  pRevoked->Release();
  pGood->Release();
  IPKICertificate* pOrphan = Certificate("subocsp");
  // The store holds the root but not the sub CA that issued subocsp. The search's own code 51
  // comes back unchanged and the certificate is left without an issuer.
  EXPECT_EQ(AttachIssuerCertificates(pOrphan, nullptr), 51u);
  EXPECT_FALSE(ThePKIFormats()->HasCertificateProperty(pOrphan, PKI_PROPERTY_ISSUER));
  pOrphan->Release();
}

// A certificate with a linked companion is asked about in one request, and
// each gets its own answer: good for the one, unknown for the other.
TEST_F(OCSPChecks, ACertificateAndItsLinkedCompanionGetAnAnswerEach) {
  ovtest::LocalServer responder({"ocsp", "/services/ocsp/", g_pPKI->Path("index.txt"), g_pPKI->Path("root.pem"),
                                 g_pPKI->Path("ocsp.pem"), g_pPKI->Path("ocsp.key")});
  ASSERT_FALSE(responder.Port().empty());
  m_world.ocspAddress = "127.0.0.1";
  m_world.ocspPort = responder.Port();
  IPKICertificate* pCertificate = Certificate("good");
  IPKICertificate* pCompanion = Certificate("unknown");
  // The link has to be made before the call, which is given one certificate and finds the other
  // through it.
  ASSERT_EQ(pCertificate->SetLinkedCertificate(PKI_KEY_RSA, pCompanion), 0u);
  SYSTEMTIME now;
  GetSystemTime(&now);
  // The helper Check decodes a certificate of its own and could not pass the linked pair, so the
  // call is written out here.
  Outcome o;
  char info[4096] = "", address[257] = "", port[6] = "";
  ULONGLONG transport = 0;
  o.dwResult = ProcessOCSPCertificateStatus(nullptr, nullptr, nullptr, 0, &pCertificate, &now, nullptr, nullptr,
                                            nullptr, o.statuses, o.kinds, o.reasons, o.times, TRUE, address, port,
                                            &transport, info, sizeof info, TRUE);
  // One bad answer decides the result for the pair: the first certificate is good, yet the call
  // returns 83 because the companion is unknown. The statuses stand in order, the certificate at 0
  // and its companion at 1.
  EXPECT_EQ(o.dwResult, 83u) << info;
  EXPECT_EQ(o.statuses[0], 0u);
  EXPECT_EQ(o.statuses[1], 1u);
  EXPECT_EQ(o.statuses[2], 9u) << "two answers only";
  EXPECT_NE(std::string(info).find(OV_TEXT("Cертифікат не знайдено OCSP-сервером")), std::string::npos) << info;
  pCompanion->Release();
  if (pCertificate)
    pCertificate->Release();
}

TEST_F(OCSPChecks, ResponderFromTheStoreIsMarkedCheckedOnlyAfterItsResponseVerified) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FSCertificates* pStore = TheStoreCertificates();
  // Finds the store's entry for the root by its subject name, with no key identifier given. It is
  // called anew for each check, so no entry pointer is kept across a check that may change the
  // store.
  auto rootEntry = [&] {
    FSCertificateEntry* pEntry = nullptr;
    IPKICertificate* pRoot = Certificate("root");
    char subject[2048] = "";
    EXPECT_TRUE(ThePKIFormats()->GetCertificateSubjectInfo(pRoot, subject, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr));
    pRoot->Release();
    EXPECT_EQ(pStore->FindByKeyID(subject, nullptr, &pEntry, nullptr), 0u);
    return pEntry;
  };
  ASSERT_NE(rootEntry(), nullptr);
  // The entry has to start unchecked, or the last line of the test would hold without any
  // response.
  ASSERT_EQ(pStore->IsStatusChecked(rootEntry()), 0u);
  // Named as the root, its signature changed.
  ASSERT_TRUE(MakeResponse(g_pPKI->Path("good.pem") + " " + g_pPKI->Path("root.pem") + " " +
                           g_pPKI->Path("root.pem") + " " + g_pPKI->Path("root.key") + " " +
                           g_pPKI->Path("rootforged.resp") + " --forge"));
  {
    ovtest::LocalServer forged({"canned", "/services/ocsp/", g_pPKI->Path("rootforged.resp")});
    m_world.ocspAddress = "127.0.0.1";
    m_world.ocspPort = forged.Port();
    // The forged answer names the store's root as its signer. If the entry were marked when the
    // responder is found, and not after the signature is verified, such an answer would leave the
    // root marked as checked.
    EXPECT_EQ(Check("good", &now).dwResult, 82u);
    EXPECT_EQ(pStore->IsStatusChecked(rootEntry()), 0u);
  }
  ovtest::LocalServer responder({"ocsp", "/services/ocsp/", g_pPKI->Path("index.txt"), g_pPKI->Path("root.pem"),
                                 g_pPKI->Path("root.pem"), g_pPKI->Path("root.key")});
  m_world.ocspPort = responder.Port();
  EXPECT_EQ(Check("good", &now).dwResult, 0u);
  EXPECT_NE(pStore->IsStatusChecked(rootEntry()), 0u);
}

TEST_F(OCSPChecks, ServerAddressOrder) {
  m_world.ocspAddress = "settings.example.test";
  m_world.ocspPort = "2560";
  // Each case gives the access list, whether the settings' address is ruled out, and the three
  // expected outputs. The port does not always follow the address: with the access point alone it
  // stays at the settings' 2560 although the URL says 8080. Once the list has an entry for the
  // issuer, the port comes out as 9090 for the same host, or as the URL's own 8080 when the entry
  // names another host.
  struct Case {
    const char* what;
    const char* certificate;
    std::map<std::string, std::pair<std::string, std::string>> accessList;
    BOOL bNoDefault;
    const char* address;
    const char* port;
    BOOL bNotDefault;
  } const cases[] = {
      {"the certificate's access point", "aia", {}, FALSE, "http://ocsp.example.test:8080/ocsp", "2560", TRUE},
      {"the access list corrects the port of the same host",
       "aia",
       {{"OCSP Test Root", {"http://ocsp.example.test:9090/ocsp", "9090"}}},
       FALSE,
       "http://ocsp.example.test:9090/ocsp",
       "9090",
       TRUE},
      {"another host in the access list is ignored",
       "aia",
       {{"OCSP Test Root", {"http://elsewhere.example.test/ocsp", "9090"}}},
       FALSE,
       "http://ocsp.example.test:8080/ocsp",
       "8080",
       TRUE},
      {"the access list without an access point",
       "good",
       {{"OCSP Test Root", {"http://list.example.test/ocsp", "8888"}}},
       FALSE,
       "http://list.example.test/ocsp",
       "8888",
       TRUE},
      {"a bare host in the access list gets a path",
       "good",
       {{"OCSP Test Root", {"list.example.test", "80"}}},
       FALSE,
       "list.example.test/ ",
       "80",
       TRUE},
      {"a host with only a slash gets a blank",
       "good",
       {{"OCSP Test Root", {"HTTP://list.example.test/", "80"}}},
       FALSE,
       "HTTP://list.example.test/ ",
       "80",
       TRUE},
      {"the settings", "good", {}, FALSE, "settings.example.test", "2560", FALSE},
      {"nothing without the default", "good", {}, TRUE, "", "2560", FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_world.accessList = c.accessList;
    IPKICertificate* pCertificate = Certificate(c.certificate);
    // "x" and 2 are marks that no case expects, so every output has to be written. This matters
    // most in the last case, where the address has to become empty while the port still comes from
    // the settings.
    char address[257] = "x", port[6] = "x";
    BOOL bNotDefault = 2;
    GetOCSPServerAddress(pCertificate, nullptr, nullptr, address, port, c.bNoDefault, &bNotDefault);
    EXPECT_STREQ(address, c.address);
    EXPECT_STREQ(port, c.port);
    EXPECT_EQ(bNotDefault, c.bNotDefault);
    pCertificate->Release();
  }
  // An RSA certificate without any server cannot be checked through OCSP.
  m_world.accessList.clear();
  IPKICertificate* pGood = Certificate("good");
  IPKICertificate* pAIA = Certificate("aia");
  // The settings still name a server at this point, but a server from the settings does not count
  // here: pGood has no access point, the list is empty and the store holds no server certificate.
  EXPECT_FALSE(IsOCSPCheckAvailable(pGood));
  EXPECT_TRUE(IsOCSPCheckAvailable(pAIA));
  pGood->Release();
  pAIA->Release();
}

TEST_F(OCSPChecks, StoreServerCertificatesGiveTheAddressByTheLatestNotBefore) {
  // The time-stamp address is left empty and only its port is set, so an address can come from
  // nowhere but a certificate.
  m_world.ocspAddress = "settings.example.test";
  m_world.ocspPort = "2560";
  m_world.tspPort = "3180";
  const std::string make = "/usr/bin/python3 " OV_SOURCE_DIR "/tests/data/ocsp/make_server.py " +
                           g_pPKI->Path("root.pem") + " " + g_pPKI->Path("root.key") + " ";
  // The number before the file name is the start of validity in days from now, so newer.der starts
  // ten days after older.der.
  ASSERT_TRUE(g_pPKI->Run(make + "ocsp older.example.test -20 older.der"));
  ASSERT_TRUE(g_pPKI->Run(make + "ocsp newer.example.test -10 newer.der"));
  ASSERT_TRUE(g_pPKI->Run(make + "tsp tsa.example.test -5 tsa.der"));
  Keep("older.der");
  Keep("newer.der");
  IPKICertificate* pGood = Certificate("good");
  char address[257] = "", port[6] = "";
  BOOL bFlag = 2;
  // TRUE rules out the address of the settings, so the name has to come from the store. Only the
  // host is taken from the certificate and the port is still the settings' 2560. The flag is
  // FALSE, though the address is not the one in the settings.
  GetOCSPServerAddress(pGood, nullptr, nullptr, address, port, TRUE, &bFlag);
  EXPECT_STREQ(address, "newer.example.test");
  EXPECT_STREQ(port, "2560");
  EXPECT_EQ(bFlag, FALSE);
  // The same certificate has no OCSP check available in the test before this one. The server
  // certificates now in the store make the difference.
  EXPECT_TRUE(IsOCSPCheckAvailable(pGood));

  // Time stamps: the subject access point, else the store's server.
  EXPECT_EQ(GetTSPServerAddress(pGood, address, port, &bFlag), 67u);
  // Until this certificate is kept there is no time-stamp server to be found, and the call gives
  // 67. Afterwards the host comes from the certificate and 3180 from the settings.
  Keep("tsa.der");
  EXPECT_EQ(GetTSPServerAddress(pGood, address, port, &bFlag), 0u);
  EXPECT_STREQ(address, "tsa.example.test");
  EXPECT_STREQ(port, "3180");
  EXPECT_EQ(bFlag, FALSE);
  IPKICertificate* pSIA = Certificate("sia");
  // The access point goes before the server in the store, which is still there. Here the port is
  // read out of the URL and the flag is TRUE.
  EXPECT_EQ(GetTSPServerAddress(pSIA, address, port, &bFlag), 0u);
  EXPECT_STREQ(address, "http://tsa.example.test:4318/tsp");
  EXPECT_STREQ(port, "4318");
  EXPECT_EQ(bFlag, TRUE);
  // Without a certificate the answer is 67, although the store could name a server.
  EXPECT_EQ(GetTSPServerAddress(nullptr, address, port, &bFlag), 67u);
  pSIA->Release();
  pGood->Release();
}

TEST_F(OCSPChecks, ExportsFetchAndCheckResponses) {
  ovtest::LocalServer responder({"ocsp", "/services/ocsp/", g_pPKI->Path("index.txt"), g_pPKI->Path("root.pem"),
                                 g_pPKI->Path("ocsp.pem"), g_pPKI->Path("ocsp.key")});
  ASSERT_FALSE(responder.Port().empty());
  m_world.ocspAddress = "127.0.0.1";
  m_world.ocspPort = responder.Port();
  const Bytes good = g_pPKI->Read("good.der");
  BYTE* pResponse = nullptr;
  ULONGLONG qwLength = 0;
  ASSERT_EQ(OVGetOCSPResponse(good.data(), good.size(), &pResponse, &qwLength), 0u);
  // The response is copied first, because the buffer belongs to the library and goes back to it
  // through OVFreeMemory.
  const Bytes response(pResponse, pResponse + qwLength);
  OVFreeMemory(pResponse);
  g_pPKI->Write("export.resp", response);
  // openssl reads it as a good answer about the certificate.
  const ovtest::ShellResult read = ovtest::RunShell(
      "(openssl ocsp -respin " + g_pPKI->Path("export.resp") + " -issuer " + g_pPKI->Path("root.pem") + " -cert " +
      g_pPKI->Path("good.pem") + " -no_nonce -CAfile " + g_pPKI->Path("root.pem") + " 2>&1)");
  EXPECT_NE(read.output.find("Response verify OK"), std::string::npos) << read.output;
  EXPECT_NE(read.output.find("good.pem: good"), std::string::npos) << read.output;
  EXPECT_EQ(OVCheckOCSPResponse(response.data(), response.size(), nullptr), 0u);
  // Where the middle byte falls depends on the response, so the change may break the encoding or
  // the signature. The check therefore asks only for a result other than 0 and not for a certain
  // code.
  Bytes changed = response;
  changed[changed.size() / 2] ^= 0x01;
  EXPECT_NE(OVCheckOCSPResponse(changed.data(), changed.size(), nullptr), 0u);
  // Readable DER, a SEQUENCE holding INTEGER 0, but neither a certificate nor an OCSP response.
  // Both exports answer 33, and the second does so with null outputs.
  const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  EXPECT_EQ(OVCheckOCSPResponse(junk, sizeof junk, nullptr), 33u);
  EXPECT_EQ(OVGetOCSPResponse(junk, sizeof junk, nullptr, nullptr), 33u);

  // The given server is asked even with OCSP off; the settings' only with
  // it on.
  {
    // The lock is held only for this block and is released before the exports below are called.
    SettingsLock lock;
    TheSettingsCaches().OCSP.bUse = 0;
  }
  EXPECT_EQ(OVGetOCSPResponse(good.data(), good.size(), nullptr, nullptr), 13u);
  const std::string url = responder.URL("/services/ocsp/");
  // The outputs may be null: the response is then fetched and judged but not handed over, and the
  // call still returns 0.
  EXPECT_EQ(OVGetOCSPResponseByAccessInfo(good.data(), good.size(), url.c_str(), responder.Port().c_str(), nullptr,
                                          nullptr),
            0u);
}

TEST_F(OCSPChecks, ResponderNotCarriedIsTakenFromTheTrustedListWhenInUse) {
  ASSERT_TRUE(MakeResponse(g_pPKI->Path("good.pem") + " " + g_pPKI->Path("root.pem") + " " +
                           g_pPKI->Path("ocsp.pem") + " " + g_pPKI->Path("ocsp.key") + " " +
                           g_pPKI->Path("bare.resp") + " --no-certs"));
  IPKIOCSPResponse* pResponse = Response("bare.resp");
  ASSERT_NE(pResponse, nullptr);
  char info[2048] = "";
  // The response names its responder but does not carry the certificate, and the store does not
  // have it either. With the trusted list off the result is 84, with a text in info that says why.
  EXPECT_EQ(VerifyOCSPResponse(pResponse, nullptr, info, sizeof info, TRUE, nullptr, nullptr), 84u);
  EXPECT_NE(info[0], '\0');
  IPKICertificate* pServer = nullptr;
  EXPECT_EQ(GetOCSPServerCertificate(pResponse, nullptr, &pServer, nullptr, nullptr, 0), 84u);
  // Only this switch changes between the two rounds, so the 0 that follows is owed to the
  // certificate that TrustedListService gives.
  g_bTrustedList = true;
  EXPECT_EQ(VerifyOCSPResponse(pResponse, nullptr, info, sizeof info, TRUE, nullptr, nullptr), 0u) << info;
  ASSERT_EQ(GetOCSPServerCertificate(pResponse, nullptr, &pServer, nullptr, nullptr, 0), 0u);
  ASSERT_NE(pServer, nullptr);
  Blob der = {0, nullptr};
  ASSERT_EQ(pServer->Encode(&der), 0u);
  // The certificate that comes back is compared byte for byte, which shows that it is the one from
  // the list and not merely one with the same name.
  EXPECT_EQ(Bytes(der.data, der.data + der.length), g_pPKI->Read("ocsp.der"));
  ThePKIFormats()->FreeBlob(&der);
  pServer->Release();
  pResponse->Release();
}

}  // namespace
