// A PKI made the way a new user makes one with openssl (roots whose
// self-signed certificate carries no authority key identifier, and roots
// that carry one), in the real store with the root's CRL, against openssl's
// OCSP responder on 127.0.0.1: the whole library judges, the in-store chain
// check included.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "LocalServer.h"
#include "OpenSSLFolder.h"
#include "certificates/InStoreCheck.h"
#include "certificates/OCSPChecks.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Per key kind (rsa, ec) and root form, a folder with the root, a delegated
// responder, three users and the root's CRL. plain: the root names no
// authority key and its key usage is certificates and CRLs only; aki: it
// names its own key as the authority's, and may sign answers too.
const char* const kMakePKI =
    "set -e\n"
    "key() { if [ $1 = rsa ]; then openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $2;"
    " else openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $2; fi; }\n"
    "for k in rsa ec; do for a in plain aki; do\n"
    " d=$k-$a; mkdir $d; cd $d\n"
    " aki=keyid; ku=keyCertSign,cRLSign; [ $a = aki ] && aki=keyid:always && ku=digitalSignature,$ku\n"
    " printf '[req]\\ndistinguished_name=dn\\nprompt=no\\nx509_extensions=v3\\n[dn]\\nCN=Root %s\\nO=Test\\n"
    "[v3]\\nbasicConstraints=critical,CA:true\\nkeyUsage=critical,%s\\n"
    "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=%s\\n' $d $ku $aki > root.cnf\n"
    " key $k root.key\n"
    " openssl req -x509 -new -key root.key -days 30 -config root.cnf -out root.pem\n"
    " openssl x509 -in root.pem -outform DER -out root.der\n"
    " printf 'keyUsage=critical,digitalSignature\\nsubjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n'"
    " > leaf.ext\n"
    " printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=OCSPSigning\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > ocsp.ext\n"
    " key $k user.key\n"
    " cert() { openssl req -new -key $4 -subj \"/CN=$2 $d/O=Test\" -out $1.csr;"
    "  openssl x509 -req -in $1.csr -CA root.pem -CAkey root.key -set_serial $3 -days 10 -extfile $5 -out $1.pem;"
    "  openssl x509 -in $1.pem -outform DER -out $1.der; }\n"
    " key $k ocsp.key\n"
    " cert ocsp 'OCSP Server' 0x1010 ocsp.key ocsp.ext\n"
    " cert good 'Good User' 0x1001 user.key leaf.ext\n"
    " cert revoked 'Revoked User' 0x1002 user.key leaf.ext\n"
    " cert unknown 'Unknown User' 0x1003 user.key leaf.ext\n"
    " printf 'V\\t301231235959Z\\t\\t1001\\tunknown\\t/CN=Good User %s/O=Test\\n"
    "V\\t301231235959Z\\t\\t1010\\tunknown\\t/CN=OCSP Server %s/O=Test\\n"
    "R\\t301231235959Z\\t240101000000Z,keyCompromise\\t1002\\tunknown\\t/CN=Revoked User %s/O=Test\\n'"
    " $d $d $d > index.txt\n"
    " printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\ndefault_md=sha256\\n"
    "default_crl_days=7\\ncrl_extensions=e\\n[e]\\nauthorityKeyIdentifier=keyid:always\\n' > ca.cnf\n"
    " echo 01 > crlnumber\n"
    " openssl ca -gencrl -config ca.cnf -keyfile root.key -cert root.pem -out root.crl.pem -batch\n"
    " openssl crl -in root.crl.pem -outform DER -out root.crl\n"
    // A user and a responder issued back-dated, before the root's own start.
    " printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=early.db\\nnew_certs_dir=.\\nserial=early.srl\\n"
    "default_md=sha256\\npolicy=p\\nunique_subject=no\\n[p]\\ncommonName=supplied\\n' > early.cnf\n"
    " touch early.db; echo 2001 > early.srl\n"
    " for n in early earlyocsp; do x=leaf.ext; nk=user.key; [ $n = earlyocsp ] && x=ocsp.ext && nk=ocsp.key\n"
    "  openssl req -new -key $nk -subj \"/CN=$n $d/O=Test\" -out $n.csr\n"
    "  openssl ca -batch -config early.cnf -cert root.pem -keyfile root.key -in $n.csr -out $n.pem -notext"
    " -extfile $x -startdate 20200101000000Z -enddate 20391231000000Z\n"
    "  openssl x509 -in $n.pem -outform DER -out $n.der\n"
    " done\n"
    " cd ..\n"
    "done; done\n";

// The folder of the PKI, or null when openssl could not make it.
const ovtest::OpenSSLFolder* PKI() {
  static ovtest::OpenSSLFolder s_folder("ovocsppki_");
  static const bool s_bMade = ovtest::MakeOncePerBuildTree(
      s_folder, "ocsp-openssl-pki-3", [](const ovtest::OpenSSLFolder& d) { return d.Run(kMakePKI); });
  return s_bMade ? &s_folder : nullptr;
}

struct PKICase {
  const char* folder;
  bool bRootMaySign;  // its key usage allows signing answers
};

class OCSPOpenSSLPKI : public ::testing::TestWithParam<PKICase> {
 protected:
  void SetUp() override {
    if (!cryptotest::RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    ASSERT_NE(PKI(), nullptr) << "openssl could not make the test PKI";
    for (const char* f : {"root.der", "ocsp.der"})
      ASSERT_TRUE(m_store.Run("cp " + Path(f) + " " + std::string(f, strchr(f, '.')) + ".cer"));
    ASSERT_TRUE(m_store.Run("cp " + Path("root.crl") + " root.crl"));
  }
  void TearDown() override {
    if (m_bStarted)
      filestoretest::StopLibrary();
  }
  // The library over the store, CRL checks on, OCSP from `port`.
  void Start(const std::string& port) {
    ASSERT_TRUE(filestoretest::UseRealFileStore(true));
    OCSPSettings ocsp = {1, 0, {"127.0.0.1", ""}};
    ASSERT_LT(port.size(), sizeof ocsp.Server.szPort);
    port.copy(ocsp.Server.szPort, port.size());
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 1, 0, 0, 0, 0, 0, 3600}, ocsp));
    ASSERT_EQ(OVInitialize(), 0u);
    m_bStarted = true;
    ASSERT_EQ(SetOCSPResponseExpireTime(600), 0u);
  }
  std::string Path(const std::string& name) const { return PKI()->Path(std::string(GetParam().folder) + "/" + name); }
  Bytes Read(const std::string& name) const { return ovtest::ReadFile(Path(name)); }
  // A responder of the folder signing with `signer`.
  std::vector<std::string> Responder(const std::string& signer) const {
    return {"ocsp", "/services/ocsp/", Path("index.txt"), Path("root.pem"), Path(signer + ".pem"),
            Path(signer + ".key")};
  }

  settingstest::TempSettingsFile m_settings{"ocsppki"};
  ovtest::TempFolder m_store{"ovocsppkistore_"};
  bool m_bStarted = false;
};

// Every answer of openssl's responder, by a delegated responder and by the
// root itself, is fetched and judged by the exports.
TEST_P(OCSPOpenSSLPKI, ResponderAnswersAreFetchedAndJudged) {
  // A root whose key usage is certificates and CRLs only may not sign
  // answers (82), though openssl reads them.
  const DWORD dwByRoot = GetParam().bRootMaySign ? 0 : 82;
  struct Case {
    const char* signer;
    const char* user;
    DWORD dwCheck;  // of OVCheckOCSPResponse; the status is the caller's to read
    const char* openssl;  // what openssl reads in the answer
  } const cases[] = {
      {"ocsp", "good", 0, ": good"},              {"ocsp", "revoked", 0, ": revoked"},
      {"ocsp", "unknown", 0, ": unknown"},        {"root", "good", dwByRoot, ": good"},
      {"root", "revoked", dwByRoot, ": revoked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signer) + " on " + c.user);
    ovtest::LocalServer responder(Responder(c.signer));
    ASSERT_FALSE(responder.Port().empty());
    Start(responder.Port());
    const Bytes user = Read(std::string(c.user) + ".der");
    BYTE* pResponse = nullptr;
    ULONGLONG qwLength = 0;
    ASSERT_EQ(OVGetOCSPResponse(user.data(), user.size(), &pResponse, &qwLength), 0u);
    const Bytes response(pResponse, pResponse + qwLength);
    OVFreeMemory(pResponse);
    ovtest::WriteFile(m_store.Path("answer.resp"), response);
    const ovtest::ShellResult read =
        ovtest::RunShell("openssl ocsp -respin " + m_store.Path("answer.resp") + " -issuer " + Path("root.pem") +
                         " -cert " + Path(std::string(c.user) + ".pem") + " -CAfile " + Path("root.pem") +
                         " -no_nonce");
    EXPECT_NE(read.output.find(c.openssl), std::string::npos) << read.output;
    EXPECT_EQ(OVCheckOCSPResponse(response.data(), response.size(), nullptr), c.dwCheck);
    filestoretest::StopLibrary();
    m_bStarted = false;
  }
}

// The root answering itself, with no nonce asked for and no next update
// given, as `openssl ocsp` does by default.
TEST_P(OCSPOpenSSLPKI, RootsOwnAnswerWithoutNonceOrNextUpdate) {
  Start("1");
  const std::string made = "openssl ocsp -issuer " + Path("root.pem") + " -cert " + Path("good.pem") +
                           " -no_nonce -reqout " + m_store.Path("plain.req") + " && openssl ocsp -index " +
                           Path("index.txt") + " -CA " + Path("root.pem") + " -rsigner " + Path("root.pem") +
                           " -rkey " + Path("root.key") + " -reqin " + m_store.Path("plain.req") + " -respout " +
                           m_store.Path("plain.resp");
  ASSERT_EQ(ovtest::RunQuiet(made), 0);
  const Bytes response = ovtest::ReadFile(m_store.Path("plain.resp"));
  ASSERT_FALSE(response.empty());
  const DWORD dwExpected = GetParam().bRootMaySign ? 0 : 82;
  EXPECT_EQ(OVCheckOCSPResponse(response.data(), response.size(), nullptr), dwExpected);
  // A refusal names the rule that refused.
  Blob b = {DWORD(response.size()), const_cast<BYTE*>(response.data())};
  IPKIOCSPResponse* pResponse = nullptr;
  ASSERT_TRUE(ThePKIFormats()->DecodeOCSPResponse(&b, &pResponse));
  std::vector<char> info(16384, 0);
  EXPECT_EQ(VerifyOCSPResponse(pResponse, nullptr, info.data(), info.size(), FALSE, nullptr, nullptr), dwExpected);
  pResponse->Release();
  if (dwExpected != 0) {
    EXPECT_NE(std::string(info.data()).find(OV_TEXT("Використання ключа сертифіката OCSP-сервера не дозволяє підпис")),
              std::string::npos);
  }
}

// The users' chains under the same root, with its CRL, in the store.
TEST_P(OCSPOpenSSLPKI, ChainsCheckAgainstTheRootsCRL) {
  Start("1");
  struct Case {
    const char* user;
    DWORD dwResult;
  } const cases[] = {{"good", 0}, {"unknown", 0}, {"ocsp", 0}, {"revoked", 53}, {"root", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    Bytes der = Read(std::string(c.user) + ".der");
    Blob b = {DWORD(der.size()), der.data()};
    IPKICertificate* p = nullptr;
    ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&b, &p));
    char text[4096] = "";
    EXPECT_EQ(CheckCertificateByStore(p, nullptr, TRUE, text, sizeof text, FALSE, nullptr, nullptr), c.dwResult)
        << text;
    p->Release();
  }
}

// A user and a responder issued before their root began, the root in the
// store: the issuer is not found valid at their issuance (the rule stays),
// and the texts of 51 and 85 say so.
TEST_P(OCSPOpenSSLPKI, AnIssuerNotYetValidAtIssuanceIsNamed) {
  ASSERT_TRUE(m_store.Run("cp " + Path("earlyocsp.der") + " earlyocsp.cer"));
  Start("1");
  const std::string why = OV_TEXT("Сертифікат видавця ще не був чинним на момент видачі сертифіката");
  Bytes der = Read("early.der");
  Blob b = {DWORD(der.size()), der.data()};
  IPKICertificate* p = nullptr;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&b, &p));
  char text[4096] = "";
  EXPECT_EQ(CheckCertificateByStore(p, nullptr, TRUE, text, sizeof text, FALSE, nullptr, nullptr), 51u);
  EXPECT_NE(std::string(text).find(why), std::string::npos) << text;
  p->Release();

  const std::string made = "openssl ocsp -issuer " + Path("root.pem") + " -cert " + Path("good.pem") +
                           " -no_nonce -reqout " + m_store.Path("early.req") + " && openssl ocsp -index " +
                           Path("index.txt") + " -CA " + Path("root.pem") + " -rsigner " + Path("earlyocsp.pem") +
                           " -rkey " + Path("ocsp.key") + " -reqin " + m_store.Path("early.req") + " -respout " +
                           m_store.Path("early.resp");
  ASSERT_EQ(ovtest::RunQuiet(made), 0);
  const Bytes response = ovtest::ReadFile(m_store.Path("early.resp"));
  Blob answer = {DWORD(response.size()), const_cast<BYTE*>(response.data())};
  IPKIOCSPResponse* pResponse = nullptr;
  ASSERT_TRUE(ThePKIFormats()->DecodeOCSPResponse(&answer, &pResponse));
  std::vector<char> info(16384, 0);
  EXPECT_EQ(VerifyOCSPResponse(pResponse, nullptr, info.data(), info.size(), FALSE, nullptr, nullptr), 85u);
  pResponse->Release();
  EXPECT_NE(std::string(info.data()).find(OV_TEXT("OCSP-сервера. ") + why), std::string::npos) << info.data();
}

INSTANTIATE_TEST_SUITE_P(Roots, OCSPOpenSSLPKI,
                         ::testing::Values(PKICase{"rsa-plain", false}, PKICase{"rsa-aki", true},
                                           PKICase{"ec-plain", false}, PKICase{"ec-aki", true}),
                         [](const ::testing::TestParamInfo<PKICase>& i) {
                           std::string n = i.param.folder;
                           n.erase(n.find('-'), 1);
                           return n;
                         });

// Slow servers on 127.0.0.1 against the transfers of a started library.
class TransferDeadlines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cryptotest::RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    ASSERT_NE(PKI(), nullptr) << "openssl could not make the test PKI";
  }
  void TearDown() override { filestoretest::StopLibrary(); }
  void Start(const std::string& ocspPort, DWORD dwConnectionsTimeout) {
    ASSERT_TRUE(filestoretest::UseRealFileStore(true));
    OCSPSettings ocsp = {1, 0, {"127.0.0.1", ""}};
    ocspPort.copy(ocsp.Server.szPort, sizeof ocsp.Server.szPort - 1);
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}, ocsp));
    ASSERT_EQ(OVInitialize(), 0u);
    const UINT uSeconds = UINT(dwConnectionsTimeout);
    if (uSeconds != 0) {
      ASSERT_EQ(OVSetRuntimeParameter("ConnectionsTimeout", &uSeconds, sizeof uSeconds), 0u);
    }
  }
  static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }

  settingstest::TempSettingsFile m_settings{"deadlines"};
  ovtest::TempFolder m_store{"ovdeadlines_"};
};

// A server that sends a byte every half second is never silent for the 2
// seconds of the connections time-out; the whole transfer may not take
// longer than that either. It would complete after 20 seconds.
TEST_F(TransferDeadlines, ATricklingServerIsCutOffAtTheConnectionsTimeout) {
  ovtest::LocalServer trickle({"trickle", "0.5", "40"});
  ASSERT_FALSE(trickle.Port().empty());
  Start(trickle.Port(), 2);
  const Bytes user = ovtest::ReadFile(PKI()->Path("ec-plain/good.der"));
  const std::string url = trickle.URL("/list.crl");
  struct Case {
    const char* what;
    std::function<DWORD()> transfer;
    DWORD dwResult;
  } const cases[] = {
      {"download",
       [&] {
         BYTE* pData = nullptr;
         DWORD dwLength = 0;
         const DWORD r = OVDownloadFileViaHTTP(url.c_str(), nullptr, &pData, &dwLength);
         if (r == 0)
           OVFreeMemory(pData);
         return r;
       },
       OV_ERROR_HTTP_DOWNLOAD},
      {"OCSP, the settings' server",
       [&] { return OVGetOCSPResponse(user.data(), user.size(), nullptr, nullptr); }, OV_ERROR_OCSP},
      {"OCSP, a given server",
       [&] {
         return OVGetOCSPResponseByAccessInfo(user.data(), user.size(), url.c_str(), trickle.Port().c_str(), nullptr,
                                              nullptr);
       },
       OV_ERROR_OCSP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.transfer(), c.dwResult);
    std::cout << c.what << ": ended after " << Seconds(start) << " s\n";
  }
}

// A download waiting on a silent server ends when another thread stops the
// library; it would get its answer after 20 seconds.
TEST_F(TransferDeadlines, FinalizeCancelsATransferInFlight) {
  const std::string marker = m_store.Path("asked");
  ovtest::LocalServer silent({"silent", "20", marker});
  ASSERT_FALSE(silent.Port().empty());
  Start("1", 0);
  const std::string url = silent.URL("/list.crl");
  DWORD dwDownload = 0xFFFFFFFF;
  std::thread download([&] {
    BYTE* pData = nullptr;
    DWORD dwLength = 0;
    dwDownload = OVDownloadFileViaHTTP(url.c_str(), nullptr, &pData, &dwLength);
    if (dwDownload == 0)
      OVFreeMemory(pData);
  });
  // The request is at the server.
  while (ovtest::RunQuiet("test -e '" + marker + "'") != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  OVFinalize();
  std::cout << "OVFinalize returned after " << Seconds(start) << " s\n";
  download.join();
  EXPECT_EQ(dwDownload, DWORD(OV_ERROR_HTTP_DOWNLOAD));
  // The next start transfers again.
  ovtest::LocalServer trickle({"trickle", "0", "3"});
  Start("1", 0);
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  ASSERT_EQ(OVDownloadFileViaHTTP(trickle.URL("/x").c_str(), nullptr, &pData, &dwLength), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pData), dwLength), "xxx");
  OVFreeMemory(pData);
}

}  // namespace
