// The check, OCSP, time-stamp and chain exports of a started library over
// an openssl root -> intermediate -> leaf chain whose CRLs are served on
// 127.0.0.1, with openssl's OCSP responder and time-stamp server there
// too: the library's verdicts are compared with openssl's own.

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CRLChain.h"
#include "LocalServer.h"
#include "TempFolder.h"
#include "certificates/CertificateStatusCache.h"
#include "certificates/NetFacade.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One chain with its file server serves the whole suite, so a test must not change its files. It
// stays null when it could not be made, which SetUp turns into a failure.
crltest::Chain* s_pChain = nullptr;

BOOL NoProxy(ProxySettings* p) {
  memset(p, 0, sizeof *p);
  return TRUE;
}

// A leaf of the intermediate that its database does not know (OCSP answers
// "unknown" for it), and a time-stamp server the store knows nothing of.
const char kExtras[] = R"SH(set -e
C="$1"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout stray.key -out stray.csr \
  -subj "/CN=CRL Test stray"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n' > stray.ext
openssl x509 -req -in stray.csr -CA "$C/int.pem" -CAkey "$C/int/ca.key" -set_serial 0x5757 -days 30 \
  -extfile stray.ext -out stray.pem
openssl x509 -in stray.pem -outform DER -out stray.der
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout selftsa.key -out selftsa.pem \
  -days 30 -subj "/CN=Unknown TSA" -addext "extendedKeyUsage=critical,timeStamping" \
  -addext "keyUsage=critical,digitalSignature"
)SH";

// Each test gets its own folder, settings file and freshly started library, while the chain is
// shared. SetUp fills the store with the root and the intermediate only, so a test that needs a
// leaf in the store has to save it. TearDown undoes the process-wide changes.
class CertificateCheckExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_pChain = crltest::Chain::Make(); }
  static void TearDownTestSuite() {
    delete s_pChain;
    s_pChain = nullptr;
  }
  void SetUp() override {
    if (!filestoretest::UseRealFileStore(true))
      GTEST_SKIP() << "no real algobase";
    ASSERT_NE(s_pChain, nullptr) << "openssl or the file server could not make the chain";
    std::ofstream(m_dir.Path("extras.sh")) << kExtras;
    // The script signs the stray leaf with `openssl x509 -req`, not `openssl ca`, so the
    // intermediate's index.txt gets no entry for it. That missing entry is what makes the
    // responder say "unknown".
    ASSERT_TRUE(m_dir.Run("bash extras.sh '" + s_pChain->Dir() + "' >extras.log 2>&1"));
    ASSERT_TRUE(m_dir.Run("mkdir store"));
    // The certificates and the settings are written before OVInitialize, so the library starts on
    // a complete store.
    for (const char* n : {"root", "int"})
      ovtest::WriteFile(m_dir.Path(std::string("store/") + n + ".cer"), Chain(std::string(n) + ".der"));
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 1, 0, 0, 0, 1, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    // Saved after the library has started, so TearDown puts back the environment the started
    // library had, with only the proxy callback replaced in between.
    m_savedNet = TheNetEnvironment();
    TheNetEnvironment().GetProxySettingsInUse = NoProxy;
    // The status cache outlives a single test, so it is emptied here and again in TearDown; a
    // verdict from one test must not answer in the next.
    DestroyCertificateStatusCache();
    m_bStarted = true;
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed assertion in SetUp. Without this flag it would
    // overwrite the network environment with the still empty m_savedNet.
    if (m_bStarted) {
      DestroyCertificateStatusCache();
      TheNetEnvironment() = m_savedNet;
    }
    // Runs even when a test has already stopped the library itself, as
    // FoundByIssuerAndSerialAndChecked does, so a second stop has to be harmless.
    filestoretest::StopLibrary();
  }
  static Bytes Chain(const std::string& name) { return s_pChain->Read(name); }
  static std::string ChainPath(const std::string& name) { return s_pChain->Path(name); }
  std::unique_ptr<ovtest::LocalServer> Responder() {
    // The responder answers from index.txt, the intermediate's own database, and signs with the
    // ocsp certificate rather than with the intermediate. The caller must keep the returned object
    // for as long as it needs answers.
    return std::make_unique<ovtest::LocalServer>(
        std::vector<std::string>{"ocsp", "/services/ocsp/", ChainPath("int/index.txt"), ChainPath("int.pem"),
                                 ChainPath("ocsp.pem"), ChainPath("ocsp.key")});
  }

  ovtest::TempFolder m_dir{"ovcheckexports_"};
  settingstest::TempSettingsFile m_settings{"checkexports"};
  NetEnvironment m_savedNet = {};
  bool m_bStarted = false;
};

std::string Base64(const std::vector<BYTE>& data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    // Packs up to three bytes into 24 bits, with zeros for those past the end. The bytes 40 41 42
    // (hex) split into 16, 4, 5, 2 and give "QEFC".
    const uint32_t n = (uint32_t(data[i]) << 16) | (i + 1 < data.size() ? uint32_t(data[i + 1]) << 8 : 0) |
                       (i + 2 < data.size() ? data[i + 2] : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // One leftover byte gives two '=' and two leftover bytes give one. The 32-byte hash used below
    // makes ten full groups and one of two bytes: 44 characters ending in a single '='.
    out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// openssl verify's verdict on a certificate with the given trust and CRLs.
std::string OpenSSLVerdict(const std::string& args) {
  // The error stream is merged in because failure reasons are searched for in the text. With
  // -crl_check_all a CRL is needed for each level, hence the root's and the intermediate's CRLs in
  // the arguments.
  return ovtest::Shell("(openssl verify -crl_check_all " + args + " 2>&1)");
}

TEST_F(CertificateCheckExports, VerdictsMatchOpenSSLVerify) {
  struct Row {
    const char* what;
    const char* certificate;
    std::vector<std::string> store;  // the store folder's files from the chain
    // Off for the expired CRL row: the file server hands out a current CRL for the intermediate,
    // and fetching it would hide the stale one placed in the store.
    BOOL bDownload;
    std::string openssl;  // openssl verify's trust and CRL arguments
    const char* verdict;  // what openssl says
    // The library's code: 53 for a revoked certificate, 55 when no usable CRL is found, 51 when an
    // issuer is missing.
    DWORD expected;
  } rows[] = {
      {"good",
       "good",
       {"root.der", "int.der"},
       TRUE,
       "-CAfile " + ChainPath("root.pem") + " -untrusted " + ChainPath("int.pem") + " -CRLfile " +
           ChainPath("root.crl.pem") + " -CRLfile " + ChainPath("int.crl.pem"),
       ": OK",
       0},
      {"revoked",
       "revoked",
       {"root.der", "int.der"},
       TRUE,
       "-CAfile " + ChainPath("root.pem") + " -untrusted " + ChainPath("int.pem") + " -CRLfile " +
           ChainPath("root.crl.pem") + " -CRLfile " + ChainPath("int.crl.pem"),
       "certificate revoked",
       53},
      {"expired CRL",
       "good",
       {"root.der", "int.der", "root.crl", "int-expired.crl"},
       FALSE,
       "-CAfile " + ChainPath("root.pem") + " -untrusted " + ChainPath("int.pem") + " -CRLfile " +
           ChainPath("root.crl.pem") + " -CRLfile " + ChainPath("int-expired.crl.pem"),
       "CRL has expired",
       55},
      {"missing root",
       "good",
       {"int.der"},
       TRUE,
       "-no-CAfile -no-CApath -untrusted " + ChainPath("int.pem"),
       "unable to get local issuer certificate",
       51},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string verdict = OpenSSLVerdict(row.openssl + " " + ChainPath(std::string(row.certificate) + ".pem"));
    // openssl's verdict is asserted first, so a row whose files do not show the intended fault
    // stops here instead of blaming the library.
    ASSERT_NE(verdict.find(row.verdict), std::string::npos) << verdict;
    // The row's index keeps the folders apart, because three rows use the same leaf: case-good-0,
    // case-good-2 and case-good-3. A shared folder would leave the root in place for the missing
    // root row.
    const std::string folder = m_dir.Path(std::string("case-") + row.certificate + "-" + std::to_string(&row - rows));
    ASSERT_TRUE(ovtest::RunQuiet("mkdir -p '" + folder + "'") == 0);
    // CRLs get a "CA-" prefix and keep their extension, while certificates gain ".cer": root.crl
    // becomes CA-root.crl and root.der becomes root.der.cer.
    for (const std::string& name : row.store)
      ovtest::WriteFile(folder + "/" + (name.find(".crl") != std::string::npos ? "CA-" + name : name + ".cer"),
                        Chain(name));
    // The order matters: point the library at the new folder, reload the store from it, then drop
    // cached statuses. Otherwise the 0 found for "good" in the first row could be returned again
    // in the later rows that expect 55 and 51.
    ASSERT_EQ(OVSetFileStoreSettings(folder.c_str(), 1, 0, 0, 0, row.bDownload, 0, 3600), 0u);
    ASSERT_EQ(OVRefreshFileStore(1), 0u);
    DestroyCertificateStatusCache();
    Bytes der = Chain(std::string(row.certificate) + ".der");
    EXPECT_EQ(OVCheckCertificate(der.data(), der.size()), row.expected);
  }
  // Bytes that do not decode as a certificate give 33, not one of the chain verdicts.
  const Bytes junk = {1, 2, 3};
  EXPECT_EQ(OVCheckCertificate(junk.data(), junk.size()), 33u);
}

TEST_F(CertificateCheckExports, FoundByIssuerAndSerialAndChecked) {
  Bytes good = Chain("good.der");
  // SetUp stores only the issuers, and a lookup by issuer and serial can find only what the store
  // holds.
  ASSERT_EQ(OVSaveCertificate(good.data(), good.size()), 0u);
  OrvelCertificateInfoEx* pInfo = nullptr;
  ASSERT_EQ(OVParseCertificateEx(good.data(), good.size(), &pInfo), 0u);
  // Copied into strings because the next call frees the structure that owns the text.
  const std::string issuer = pInfo->issuer, serial = pInfo->serial;
  OVFreeCertificateInfoEx(pInfo);
  BYTE* pData = nullptr;
  DWORD cb = 0;
  // Starts at a value no assertion expects, so the 0 read afterwards proves that the call wrote
  // it.
  DWORD dwStatus = 9;
  ASSERT_EQ(OVCheckCertificateByIssuerAndSerialEx(issuer.c_str(), serial.c_str(), nullptr, &pData, &cb, &dwStatus), 0u);
  EXPECT_EQ(Bytes(pData, pData + cb), good);
  EXPECT_EQ(dwStatus, 0u);
  OVFreeMemory(pData);
  // Well-formed hex that matches no stored certificate gives 51; text that is not hex is refused
  // as bad input with 33.
  EXPECT_EQ(OVCheckCertificateByIssuerAndSerial(issuer.c_str(), "0BAD", nullptr, &pData, &cb), 51u);
  EXPECT_EQ(OVCheckCertificateByIssuerAndSerial(issuer.c_str(), "not hex", nullptr, &pData, &cb), 33u);
  // The status output is cleared even before the initialised test.
  filestoretest::StopLibrary();
  dwStatus = 9;
  // The result 1 is what a call gives once the library is stopped.
  EXPECT_EQ(OVCheckCertificateByIssuerAndSerialEx(issuer.c_str(), serial.c_str(), nullptr, &pData, &cb, &dwStatus), 1u);
  EXPECT_EQ(dwStatus, 0u);
}

TEST_F(CertificateCheckExports, OCSPVerdictsMatchOpenSSLResponder) {
  std::unique_ptr<ovtest::LocalServer> responder = Responder();
  ASSERT_FALSE(responder->Port().empty());
  Bytes good = Chain("good.der");
  // OCSP not in use: 13 before anything is asked.
  EXPECT_EQ(OVCheckCertificateByOCSP(good.data(), good.size()), 13u);
  // The address carries host and path without a scheme, and the port goes separately because the
  // local server chooses it at run time.
  ASSERT_EQ(OVSetOCSPSettings(1, 1, "127.0.0.1/services/ocsp/", responder->Port().c_str()), 0u);
  // The library gives 83 for both "revoked" and "unknown": a certificate the responder has no
  // record of must not pass as good.
  struct Row {
    const char* certificate;
    const char* status;  // what openssl ocsp says of it
    DWORD expected;
  } rows[] = {{"good", ": good", 0}, {"revoked", ": revoked", 83}, {"stray", ": unknown", 83}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.certificate);
    // The stray leaf was made in this test's own folder, not in the shared chain's, so both its
    // PEM and its DER are read from there.
    const std::string pem = std::string(row.certificate) == "stray" ? m_dir.Path("stray.pem")
                                                                    : ChainPath(std::string(row.certificate) + ".pem");
    // Only the status word is wanted from openssl here, so signature verification and the nonce
    // are turned off.
    const std::string said =
        ovtest::Shell("(openssl ocsp -issuer " + ChainPath("int.pem") + " -cert " + pem +
                      " -url http://127.0.0.1:" + responder->Port() + "/services/ocsp/ -noverify -no_nonce 2>&1)");
    ASSERT_NE(said.find(row.status), std::string::npos) << said;
    Bytes der = std::string(row.certificate) == "stray" ? m_dir.Read("stray.der")
                                                        : Chain(std::string(row.certificate) + ".der");
    // Makes the next check ask the responder instead of reusing a status held from an earlier
    // call.
    DestroyCertificateStatusCache();
    EXPECT_EQ(OVCheckCertificateByOCSP(der.data(), der.size()), row.expected);
    // The same answer fetched, then judged as one the caller holds.
    BYTE* pResponse = nullptr;
    ULONGLONG cbResponse = 0;
    ASSERT_EQ(OVGetOCSPResponse(der.data(), der.size(), &pResponse, &cbResponse), 0u);
    // The held response must lead to the same code as the live query, so the two paths are tested
    // against one expectation.
    EXPECT_EQ(OVCheckCertificateByOCSPResponse(der.data(), der.size(), pResponse, cbResponse, nullptr), row.expected);
    if (std::string(row.certificate) == "good") {
      // An answer about another certificate does not do for this one.
      Bytes revoked = Chain("revoked.der");
      // The response says "good", but about another serial number. Accepting it here would let a
      // revoked certificate pass on a neighbour's answer.
      EXPECT_NE(OVCheckCertificateByOCSPResponse(revoked.data(), revoked.size(), pResponse, cbResponse, nullptr), 0u);
    }
    OVFreeMemory(pResponse);
  }
  // A certificate is valid DER but not an OCSP response, so it fails at decoding with 33.
  EXPECT_EQ(OVCheckCertificateByOCSPResponse(good.data(), good.size(), good.data(), good.size(), nullptr), 33u);
  // Offline mode gives the same 13 as OCSP being switched off, even though the responder is still
  // configured and running.
  ASSERT_EQ(OVSetModeSettings(1), 0u);
  EXPECT_EQ(OVCheckCertificateByOCSP(good.data(), good.size()), 13u) << "offline";
}

TEST_F(CertificateCheckExports, TimeStampsFromAnOpenSSLServer) {
  ovtest::LocalServer tsa({"tsa", "/tsa", ChainPath("tsa.pem"), ChainPath("tsa.key"), ChainPath("ts.cnf")});
  ASSERT_FALSE(tsa.Port().empty());
  std::vector<BYTE> hash(32);
  for (size_t i = 0; i < hash.size(); ++i)
    hash[i] = BYTE(0x40 + i);
  BYTE* pToken = nullptr;
  DWORD cbToken = 0;
  EXPECT_EQ(OVGetTSP(4, nullptr, hash.data(), hash.size(), nullptr, 0, &pToken, &cbToken), 13u)
      << "time stamps are off";
  ASSERT_EQ(OVSetTSPSettings(1, "127.0.0.1/tsa", tsa.Port().c_str()), 0u);
  // Hash sizes and algorithms the server is never asked about.
  EXPECT_EQ(OVGetTSP(1, nullptr, hash.data(), 20, nullptr, 0, &pToken, &cbToken), 2u);
  EXPECT_EQ(OVGetTSP(10, nullptr, hash.data(), 32, nullptr, 0, &pToken, &cbToken), 65534u);
  ASSERT_EQ(OVGetTSP(4, nullptr, hash.data(), hash.size(), nullptr, 0, &pToken, &cbToken), 0u);
  // The token is copied before the library's buffer is freed, because the remaining checks all
  // work on it.
  const Bytes token(pToken, pToken + cbToken);
  OVFreeMemory(pToken);
  // openssl takes the token for that hash.
  m_dir.Write("token.der", token);
  std::string hex;
  // openssl takes the digest as hex text, two digits a byte, so this hash starts "404142". The
  // three-character buffer leaves room for the terminating null.
  for (BYTE b : hash) {
    char two[3];
    snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  // Only the root is given as trusted. The intermediate and the server's certificate are supplied
  // as untrusted, so openssl has to build the path through them.
  ASSERT_TRUE(m_dir.Run("cat '" + ChainPath("int.pem") + "' '" + ChainPath("tsa.pem") + "' > untrusted.pem"));
  const std::string verified =
      ovtest::Shell("(openssl ts -verify -token_in -in " + m_dir.Path("token.der") + " -digest " + hex + " -CAfile " +
                    ChainPath("root.pem") + " -untrusted " + m_dir.Path("untrusted.pem") + " 2>&1)");
  EXPECT_NE(verified.find("Verification: OK"), std::string::npos) << verified;
  // The same through the server given and as a Base64 hash.
  const std::string base64 = Base64(hash);
  // Here the hash goes in as text and the server comes from the arguments, not from the stored
  // settings.
  ASSERT_EQ(OVGetTSPByAccessInfo(4, base64.c_str(), nullptr, 0, "127.0.0.1/tsa", tsa.Port().c_str(), &pToken, &cbToken),
            0u);
  OVFreeMemory(pToken);

  std::vector<BYTE> other = hash;
  // A single changed bit, 0x40 to 0x41, must be enough for a mismatch.
  other[0] ^= 1;
  // The rows cover both halves of the comparison. Algorithm 7 with the very same 32 bytes still
  // gives 66, so the algorithm has to match as well as the bytes. Algorithm 0 with no hash skips
  // the comparison altogether.
  struct Check {
    const char* what;
    DWORD algorithm;
    const std::vector<BYTE>* pHash;
    DWORD expected;
  } checks[] = {
      {"the stamped hash", 4, &hash, 0},
      {"no hash compared", 0, nullptr, 0},
      {"another hash", 4, &other, 66},
      {"another family", 7, &hash, 66},
      {"an algorithm there is not", 10, &hash, 65534},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OVCheckTSP(token.data(), token.size(), c.algorithm, nullptr, c.pHash ? c.pHash->data() : nullptr,
                         c.pHash ? c.pHash->size() : 0),
              c.expected);
  }
  // The hash may also come as Base64 text, with the byte pointer left null.
  EXPECT_EQ(OVCheckTSP(token.data(), token.size(), 4, base64.c_str(), nullptr, 0), 0u);

  // A token is good only with its signature and its server's certificate:
  // one signature byte changed, or a server the store does not know, fails
  // whatever hash is asked.
  Bytes forged = token;
  // The signature value ends the token, so the second last byte lies inside it. Flipping one bit
  // leaves the DER lengths intact: the token still decodes and has to fail on the signature
  // itself.
  forged[forged.size() - 2] ^= 0x01;
  EXPECT_NE(OVCheckTSP(forged.data(), forged.size(), 0, nullptr, nullptr, 0), 0u);
  // The hash is the right one and -cert makes the token carry its signer's certificate, so the
  // only thing wrong is that this self-signed server is not in the store.
  ASSERT_TRUE(m_dir.Run("openssl ts -query -digest " + hex +
                        " -sha256 -cert -out q.tsq && openssl ts -reply -queryfile "
                        "q.tsq -signer selftsa.pem -inkey selftsa.key -config " +
                        ChainPath("ts.cnf") + " -token_out -out stray-token.der"));
  Bytes stray = m_dir.Read("stray-token.der");
  ASSERT_FALSE(stray.empty());
  EXPECT_NE(OVCheckTSP(stray.data(), stray.size(), 0, nullptr, nullptr, 0), 0u);
  // A matching hash must not make up for an unknown server.
  EXPECT_NE(OVCheckTSP(stray.data(), stray.size(), 4, nullptr, hash.data(), hash.size()), 0u);
}

TEST_F(CertificateCheckExports, ChainsMatchOpenSSLShowChain) {
  for (const char* name : {"good", "int", "root"}) {
    SCOPED_TRACE(name);
    const std::string shown =
        ovtest::Shell("(openssl verify -show_chain -CAfile " + ChainPath("root.pem") + " -untrusted " +
                      ChainPath("int.pem") + " " + ChainPath(std::string(name) + ".pem") + " 2>&1)");
    // "depth=0: CN = CRL Test good (untrusted)" and so on, leaf first.
    std::vector<std::string> expected;
    // Each search starts one character past the last match, which collects the names in openssl's
    // order, leaf first, the order the library's array is compared in.
    for (size_t at = shown.find("depth="); at != std::string::npos; at = shown.find("depth=", at + 1)) {
      const std::string line = shown.substr(at, shown.find('\n', at) - at);
      // The name starts 5 characters after the match and ends at " (". In "depth=0: CN = CRL Test
      // good (untrusted)" the match is at 9 and " (" at 27, so 27 - 9 - 5 = 13 characters are
      // taken. A line without " (" gives a huge count, which substr cuts at the line's end.
      const size_t cn = line.find("CN = ");
      if (cn != std::string::npos)
        expected.push_back(line.substr(cn + 5, line.find(" (", cn) - cn - 5));
    }
    ASSERT_FALSE(expected.empty()) << shown;
    Bytes der = Chain(std::string(name) + ".der");
    DWORD n = 0;
    BYTE** ppCertificates = nullptr;
    DWORD* pdwLengths = nullptr;
    ASSERT_EQ(OVGetCertificateChain(der.data(), der.size(), &n, &ppCertificates, &pdwLengths), 0u);
    // Asserted before the loop, so expected[i] stays in range. The leaf gives three certificates,
    // the intermediate two and the root one, itself.
    ASSERT_EQ(n, expected.size());
    for (DWORD i = 0; i < n; ++i) {
      OrvelCertificateInfoEx* pInfo = nullptr;
      ASSERT_EQ(OVParseCertificateEx(ppCertificates[i], pdwLengths[i], &pInfo), 0u);
      EXPECT_EQ(std::string(pInfo->subjCN), expected[i]);
      OVFreeCertificateInfoEx(pInfo);
      // The caller owns each certificate buffer as well as the two arrays, so the buffers are
      // freed one by one before the array that points to them.
      OVFreeMemory(ppCertificates[i]);
    }
    OVFreeMemory(ppCertificates);
    OVFreeMemory(pdwLengths);
  }
  // A leaf whose issuer the store does not hold.
  Bytes late = Chain("late.der");
  DWORD n = 0;
  BYTE** pp = nullptr;
  DWORD* pl = nullptr;
  // The store holds the root and "int", but "late" was issued by "int2", so the first step up the
  // chain already fails with 51.
  EXPECT_EQ(OVGetCertificateChain(late.data(), late.size(), &n, &pp, &pl), 51u);
}

}  // namespace
