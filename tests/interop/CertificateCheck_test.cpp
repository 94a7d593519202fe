// The certificate check engine in a started library (real providers,
// asnforms, file store, authlink) over an openssl root -> intermediate ->
// leaf chain: the intermediate's OCSP responder is `openssl ocsp` behind the
// python fixture and the CRLs are served by a file server, all on
// 127.0.0.1. Only the engine's settings are the test's.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CRLChain.h"
#include "LocalServer.h"
#include "TempFolder.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateStatusCache.h"
#include "certificates/NetFacade.h"
#include "certificates/ServerAddresses.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/CASettings.h"
#include "settings/SettingsStartup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Shared by the suite's tests. It stays null if the chain could not be made, and SetUp then fails
// the test instead of dereferencing it.
crltest::Chain* s_chain = nullptr;

// The state that the replaced hooks read. They are plain functions or a lambda without captures,
// so they cannot hold the fixture and reach its World through g_pWorld instead.
struct World {
  CertificateCheckSettings settings = {};
  std::string ocspPort;
};
// Set by SetUp once the environments are saved and cleared by TearDown, so a non-null value also
// means that there is something to restore.
World* g_pWorld = nullptr;

BOOL NoProxy(ProxySettings* p) {
  memset(p, 0, sizeof *p);
  return TRUE;
}
// The intermediate's responder, as the OCSP access list names it.
BOOL AccessInfo(LPCSTR pszName, char* pszAddress, char* pszPort) {
  if (strcmp(pszName, "CRL Test Intermediate") != 0)
    return FALSE;
  // The limits are the sizes of the caller's buffers. Six characters hold a port of up to five
  // digits, such as 65535, and the terminator.
  snprintf(pszAddress, 257, "%s", "127.0.0.1/services/ocsp/");
  snprintf(pszPort, 6, "%s", g_pWorld->ocspPort.c_str());
  return TRUE;
}

class CertificateCheckInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_chain = crltest::Chain::Make(); }
  static void TearDownTestSuite() {
    delete s_chain;
    s_chain = nullptr;
  }
  // The order matters: the store and its settings must be on disk before OVInitialize starts the
  // library. The environments are saved after that start, so TearDown puts back the hooks of a
  // started library.
  void SetUp() override {
    if (!cryptotest::RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    ASSERT_NE(s_chain, nullptr) << "openssl or the file server could not make the chain";
    // The store gets the two authorities but no leaf. The leaves reach the engine as arguments of
    // the check.
    for (const char* n : {"root", "int"})
      m_store.Write(std::string(n) + ".cer", s_chain->Read(std::string(n) + ".der"));
    ASSERT_TRUE(filestoretest::UseRealFileStore(true));
    // CRL checks with downloads, from the chain's own distribution points.
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 1, 0, 0, 0, 1, 0, 3600}, {1, 0, {"", ""}}));
    ASSERT_EQ(OVInitialize(), 0u);
    m_savedNet = TheNetEnvironment();
    m_savedAddresses = TheServerAddressEnvironment();
    m_savedEngine = TheCertificateCheckEnvironment();
    // This must come before the hooks are installed, because two of them dereference it. A skip or
    // a failed assertion above leaves it null, and TearDown, which gtest still runs, then returns
    // at once.
    g_pWorld = &m_world;
    TheNetEnvironment().GetProxySettingsInUse = NoProxy;
    TheServerAddressEnvironment().FindOCSPAccessInfo = AccessInfo;
    TheCertificateCheckEnvironment().ReadSettings = [](CertificateCheckSettings* p) { *p = g_pWorld->settings; };
    // A status kept from an earlier check could answer in place of the source under test, so a
    // test starts without a cache and creates one itself if it needs it.
    DestroyCertificateStatusCache();
  }
  void TearDown() override {
    if (g_pWorld == nullptr)
      return;
    DestroyCertificateStatusCache();
    TheNetEnvironment() = m_savedNet;
    TheServerAddressEnvironment() = m_savedAddresses;
    TheCertificateCheckEnvironment() = m_savedEngine;
    g_pWorld = nullptr;
    filestoretest::StopLibrary();
  }
  // The caller owns the returned reference and must Release it. If decoding fails, the failure is
  // recorded but the test goes on, and the result is null.
  static IPKICertificate* Certificate(const std::string& name) {
    Bytes der = s_chain->Read(name + ".der");
    Blob b = {DWORD(der.size()), der.data()};
    IPKICertificate* p = nullptr;
    EXPECT_TRUE(ThePKIFormats()->DecodeCertificate(&b, &p)) << name;
    return p;
  }
  struct Outcome {
    DWORD dwResult = 0;
    // 9 is none of the statuses the tests expect (0 and 2), so a check that leaves the output
    // unwritten shows up in a comparison.
    ULONGLONG qwStatus = 9;
  };
  // Runs the engine with no check time and no signer. The test of carried answers passes both, so
  // it calls CheckCertificate directly.
  static Outcome Check(const std::string& name, BOOL bNoNetwork) {
    Outcome o;
    IPKICertificate* p = Certificate(name);
    IPKICertificate* given = p;
    o.dwResult = CheckCertificate(nullptr, nullptr, 0, &p, nullptr, 0, &o.qwStatus, bNoNetwork, FALSE, nullptr,
                                  nullptr);
    EXPECT_EQ(p, given);  // a given certificate stays the caller's
    if (p != nullptr)
      p->Release();
    return o;
  }
  // The responder answers from the intermediate's index.txt, where the revocations are recorded.
  // The caller's pointer owns the server, and letting go of it stops the responder.
  std::unique_ptr<ovtest::LocalServer> Responder() {
    return std::make_unique<ovtest::LocalServer>(std::vector<std::string>{
        "ocsp", "/services/ocsp/", s_chain->Path("int/index.txt"), s_chain->Path("int.pem"), s_chain->Path("ocsp.pem"),
        s_chain->Path("ocsp.key")});
  }
  // A port where nothing answers: one a stopped server had.
  static std::string ClosedPort() {
    ovtest::LocalServer gone({"files", "."});
    // The text is copied out before the server is destroyed, so by the time the caller has the
    // port nothing listens on it.
    return gone.Port();
  }

  settingstest::TempSettingsFile m_settings{"certcheck"};
  ovtest::TempFolder m_store{"ovcertcheck_"};
  World m_world;
  NetEnvironment m_savedNet = {};
  ServerAddressEnvironment m_savedAddresses = {};
  CertificateCheckEnvironment m_savedEngine = {};
};

// One combination of settings and its expected result. bBefore becomes bOCSPBeforeStore, while
// bNoNetwork is not a setting but an argument of the check.
struct Row {
  const char* what;
  BOOL bUseOCSP, bBefore, bCheckCRLs, bOffline, bNoNetwork;
  bool bResponderUp;
  const char* certificate;
  DWORD dwExpected;
};

// The result also tells which source decided: the revoked leaf gives 53 from a CRL and 83 from
// OCSP. With the responder down and bCheckCRLs off the good leaf gives 81, yet the last row, with
// the same settings but bNoNetwork, gives 0 because the CRLs then answer.
const Row kRows[] = {
    {"CRLs only, good", FALSE, FALSE, TRUE, FALSE, FALSE, true, "good", 0},
    {"CRLs only, revoked", FALSE, FALSE, TRUE, FALSE, FALSE, true, "revoked", 53},
    {"OCSP first, good", TRUE, TRUE, TRUE, FALSE, FALSE, true, "good", 0},
    {"OCSP first, revoked", TRUE, TRUE, TRUE, FALSE, FALSE, true, "revoked", 83},
    {"OCSP first, responder down, CRLs decide", TRUE, TRUE, TRUE, FALSE, FALSE, false, "good", 0},
    {"OCSP first, responder down, no CRL fallback", TRUE, TRUE, FALSE, FALSE, FALSE, false, "good", 81},
    {"store first, the CRL's revocation is final", TRUE, FALSE, TRUE, FALSE, FALSE, true, "revoked", 53},
    {"offline: the CRLs answer", TRUE, TRUE, FALSE, TRUE, FALSE, false, "revoked", 53},
    {"no network: the CRLs answer", TRUE, TRUE, FALSE, FALSE, TRUE, false, "good", 0},
};

TEST_F(CertificateCheckInterop, SettingsMatrixAgainstALiveResponderAndServedCRLs) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    // Declared inside the loop so that a row's responder stops before the next row begins, which
    // may need it to be down.
    std::unique_ptr<ovtest::LocalServer> responder;
    if (row.bResponderUp) {
      responder = Responder();
      ASSERT_FALSE(responder->Port().empty());
      m_world.ocspPort = responder->Port();
    } else {
      m_world.ocspPort = ClosedPort();
    }
    CertificateCheckSettings& s = m_world.settings;
    // Back to the defaults first, so that a field the row does not set cannot carry over from the
    // row before.
    s = CertificateCheckSettings();
    s.bUseOCSP = row.bUseOCSP;
    s.bOCSPBeforeStore = row.bBefore;
    s.bCheckCRLs = row.bCheckCRLs;
    s.bOffline = row.bOffline;
    const Outcome o = Check(row.certificate, row.bNoNetwork);
    EXPECT_EQ(o.dwResult, row.dwExpected);
    if (row.dwExpected == 83) {
      EXPECT_EQ(o.qwStatus, 2u);
    }
  }
}

TEST_F(CertificateCheckInterop, SecondCheckIsAnsweredFromTheCacheWithTheResponderStopped) {
  // This has to be done in the test body, since SetUp destroys the cache last.
  ASSERT_EQ(InitializeCertificateStatusCache(16, 600), 0u);
  CertificateCheckSettings& s = m_world.settings;
  s.bUseOCSP = TRUE;
  s.bOCSPBeforeStore = TRUE;
  {
    // The inner block limits the responder's life: it is stopped at the closing brace, before the
    // second check.
    std::unique_ptr<ovtest::LocalServer> responder = Responder();
    ASSERT_FALSE(responder->Port().empty());
    m_world.ocspPort = responder->Port();
    ASSERT_EQ(Check("good", FALSE).dwResult, 0u);
  }
  // Without the cache this would be 81: the responder is gone and the
  // CRLs may not stand in.
  m_world.ocspPort = ClosedPort();
  // With CRLs allowed a dead responder would still give 0, as the matrix shows, and the result
  // could not be told from a cached answer.
  s.bCheckCRLs = FALSE;
  EXPECT_EQ(Check("good", FALSE).dwResult, 0u);
  // The counter-check: the same call with the cache gone gives 81, so the 0 above did come from
  // the cache.
  DestroyCertificateStatusCache();
  EXPECT_EQ(Check("good", FALSE).dwResult, 81u);
}

// Signatures of the good and the revoked leaf, and the intermediate
// responder's answers about each, made offline by `openssl ocsp`.
const char kMakeCarried[] = R"SH(set -e
C="$1"
printf 'carried' > content.bin
for n in good revoked; do
  openssl ocsp -issuer "$C/int.pem" -cert "$C/$n.pem" -no_nonce -reqout $n.req
  openssl ocsp -index "$C/int/index.txt" -CA "$C/int.pem" -rsigner "$C/ocsp.pem" -rkey "$C/ocsp.key" \
    -reqin $n.req -respout $n.ocsp -ndays 1
  openssl cms -sign -binary -nodetach -md sha256 -in content.bin -signer "$C/$n.pem" -inkey "$C/$n.key" \
    -outform DER -out $n.sig
done
)SH";

TEST_F(CertificateCheckInterop, AnswerTheSignerCarriesDecidesWithoutTheNetwork) {
  ovtest::TempFolder folder("ovcarried_");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before bash reads it.
  std::ofstream(folder.Path("make.sh")) << kMakeCarried;
  ASSERT_TRUE(folder.Run("bash make.sh '" + s_chain->Dir() + "' >make.log 2>&1")) << "openssl could not sign";
  // OCSP is off and the network forbidden: only a carried answer can make
  // the check ask OCSP, and then the CRLs may not stand in.
  m_world.ocspPort = ClosedPort();
  CertificateCheckSettings& s = m_world.settings;
  s.bCheckCRLs = TRUE;
  struct Case {
    const char* what;
    const char* signer;    // whose signature, and the certificate checked
    const char* response;  // the answer the signer carries, or none
    DWORD dwExpected;
    ULONGLONG qwStatus;
  };
  // The revoked leaf shows the difference a carried answer makes: 83 with status 2 when it is
  // there, 53 with status 0 when it is not. In the last case the answer is about the other leaf,
  // and the result is 82 and not a fall back to the CRLs.
  const Case cases[] = {
      {"good, carrying its good answer", "good", "good", 0, 0},
      {"revoked, carrying its answer: OCSP decides", "revoked", "revoked", 83, 2},
      {"revoked, carrying nothing: the CRL decides", "revoked", nullptr, 53, 0},
      {"good, carrying the answer about another", "good", "revoked", 82, 0},
  };
  SPKIFormats* f = ThePKIFormats();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes signature = folder.Read(std::string(c.signer) + ".sig");
    Blob b = {signature.size(), signature.data()};
    // Decoded afresh for each case, because the answer is added to the signer object in memory and
    // must not be seen by the next case. Note the two conventions: the decoders return true on
    // success, GetSigner returns 0.
    PKIRef<IPKISignedData> signedData;
    ASSERT_TRUE(f->DecodeSignedDataAny(0, &b, signedData.out(), nullptr, nullptr));
    PKIRef<IPKISignerInfo> signer;
    ASSERT_EQ(signedData->GetSigner(0, signer.out()), 0u);
    if (c.response != nullptr) {
      Bytes der = folder.Read(std::string(c.response) + ".ocsp");
      Blob r = {der.size(), der.data()};
      PKIRef<IPKIOCSPResponse> response;
      ASSERT_TRUE(f->DecodeOCSPResponse(&r, response.out()));
      ASSERT_TRUE(f->AddSignerOCSPResponse(signer.get(), response.get(), 0, 0));
    }
    // The answers were made moments ago with a lifetime of one day (-ndays 1), so the present time
    // falls inside it.
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    IPKICertificate* p = Certificate(c.signer);
    ULONGLONG qwStatus = 9;
    EXPECT_EQ(CheckCertificate(nullptr, nullptr, 0, &p, &now, 0, &qwStatus, TRUE, FALSE, nullptr, signer.get()),
              c.dwExpected);
    EXPECT_EQ(qwStatus, c.qwStatus);
    p->Release();
  }
}

}  // namespace
