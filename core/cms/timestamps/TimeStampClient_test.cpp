// The time-stamp client in a started library with its file store and the
// real connectors, against servers on 127.0.0.1: `openssl ts -reply` with an
// RSA and an ECDSA server (SHA-256 imprints, tokens that `openssl ts -verify`
// accepts), and a national server made of the library's own TSP objects
// (GOST 34.311 and DSTU 7564 imprints) that can also answer wrongly: for
// another hash, with a replayed answer, or signed by a certificate without
// the time-stamping purpose. Signing at level 4 with time stamps on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "LocalServer.h"
#include "TempFolder.h"
#include "certificates/NetFacade.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/testing/LocalNationalServersTestSupport.h"
#include "cms/testing/LocalPostServer.h"
#include "cms/testing/SigningTestSupport.h"
#include "cms/testing/ValidationStepsTestSupport.h"
#include "cms/timestamps/TimeStampClient.h"
#include "formats/cms/TimeStampRecords.h"
#include "frame/OutsideLibraries.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "settings/SettingsStartup.h"

namespace {

using cmstest::AsBlob;
using cmstest::Bytes;
using cmstest::Take;

// Whether the signed attributes of the first signer are in DER order: each
// encoded attribute no greater than the next, as unsigned bytes.
bool SignedAttributesSorted(const Bytes& der) {
  // The attributes are encoded afresh from the decoded signer, so the order examined here is the
  // one the library's encoder produces for a message it has read back.
  Blob b = AsBlob(der);
  ov::RefHolder<IPKISignedData> sd;
  ov::RefHolder<IPKISignerInfo> signer;
  Blob attributes = {0, nullptr};
  if (!ThePKIFormats()->DecodeSignedDataAny(0, &b, sd.out(), nullptr, nullptr) || sd->GetSigner(0, signer.out()) != 0 ||
      signer->EncodeSignedAttributes(&attributes) != 0)
    return false;
  Bytes set = Take(attributes);
  // Length of the TLV at `at`.
  auto tlv = [&](size_t at) -> size_t {
    // Fewer than two bytes left cannot hold a tag and a length. The 0 returned here stands for
    // malformed input, and both callers turn it into a failed check.
    if (at + 2 > set.size())
      return 0;
    size_t length = set[at + 1], header = 2;
    // A length byte with the high bit set is the long form: its low seven bits say how many
    // big-endian length bytes follow. For 82 01 2C that gives n = 2, a length of 300, a header of
    // 4 and a total of 304.
    if (length & 0x80) {
      size_t n = length & 0x7F;
      length = 0;
      for (size_t i = 0; i < n; ++i)
        length = (length << 8) | set[at + 2 + i];
      header += n;
    }
    return header + length;
  };
  // The outer set must span the encoding exactly. The offset arithmetic below relies on outer
  // being equal to set.size().
  size_t outer = tlv(0);
  if (outer == 0 || outer != set.size())
    return false;
  // The first subtraction leaves the content length and the next line turns it into the offset of
  // the first attribute. With 304 bytes and a 4-byte header, at becomes 300 and then 304 - 300 =
  // 4.
  size_t at = outer - (set[1] & 0x80 ? (set[1] & 0x7F) + 2 : 2);
  at = set.size() - at;
  std::vector<Bytes> items;
  while (at < set.size()) {
    size_t n = tlv(at);
    if (n == 0)
      return false;
    // Tag and length are kept with the content, because DER orders the elements of a SET OF by
    // their whole encodings.
    items.emplace_back(set.begin() + (long)at, set.begin() + (long)(at + n));
    at += n;
  }
  // Vectors of unsigned bytes compare lexicographically, and one that is a prefix of another comes
  // first. Equal neighbours pass; a set of fewer than three attributes fails however it is
  // ordered.
  return items.size() >= 3 && std::is_sorted(items.begin(), items.end());
}

// Both identifiers are kept as dotted text because the tests search for them in the structure that
// openssl prints, not in the DER bytes.
const char kSignatureTimeStampOid[] = "1.2.840.113549.1.9.16.2.14";
const char kContentTimeStampOid[] = "1.2.840.113549.1.9.16.2.20";

// The openssl servers and their authority, made once.
const char kOpenSSLScript[] =
    "set -e\n"
    "printf '[ tsa ]\\ndefault_tsa = tsa1\\n[ tsa1 ]\\nserial = %s/tsaserial\\ndefault_policy = 1.2.3.4.1\\n"
    "digests = sha256, sha384\\nsigner_digest = sha256\\ness_cert_id_alg = sha256\\n' \"$PWD\" > tsa.cnf\n"
    "echo 01 > tsaserial\n"
    "printf 'extendedKeyUsage=critical,timeStamping\\nkeyUsage=critical,digitalSignature,nonRepudiation\\nsubjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' > tsa.ext\n"
    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
    "-subj '/CN=TSP Test CA' -days 30 -addext 'basicConstraints=critical,CA:TRUE' "
    "-addext 'keyUsage=critical,keyCertSign,cRLSign' "
    "2>/dev/null\n"
    "openssl x509 -in ca.pem -outform DER -out ca.der\n"
    "openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj '/CN=RSA TSA' 2>/dev/null\n"
    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr -subj '/CN=EC TSA' "
    "2>/dev/null\n"
    "for k in rsa ec; do openssl x509 -req -in $k.csr -CA ca.pem -CAkey ca.key -set_serial 0x7$RANDOM -days 30 "
    "-extfile tsa.ext -out $k.pem 2>/dev/null; done\n"
    "printf 'keyUsage=critical,digitalSignature,nonRepudiation\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > signer.ext\n"
    "openssl req -newkey rsa:2048 -nodes -keyout rsasig.key -out rsasig.csr -subj '/CN=RSA Signer' 2>/dev/null\n"
    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ecsig.key -out ecsig.csr "
    "-subj '/CN=EC Signer' 2>/dev/null\n"
    "for k in rsasig ecsig; do openssl x509 -req -in $k.csr -CA ca.pem -CAkey ca.key -set_serial 0x6$RANDOM "
    "-days 30 -extfile signer.ext -outform DER -out $k.der 2>/dev/null; "
    "openssl pkcs8 -topk8 -nocrypt -in $k.key -outform DER -out $k.p8; "
    "openssl x509 -inform DER -in $k.der -out $k.pem; done\n";

// Shared by the tests of one suite, since making keys and certificates for each test would be
// slow. PeerTimeStamps inherits the suite set-up, so its suite makes a folder and an authority of
// its own.
ovtest::TempFolder* s_pOpenSSL = nullptr;
bool s_bOpenSSLReady = false;

// Each test gets a library started on a temporary store that holds both test authorities, and a
// local national time-stamp server that the TSP settings point to. Tests vary the server's
// behaviour through m_national and count its requests to learn whether the library asked it.
class TimeStampClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pOpenSSL = new ovtest::TempFolder("ovtsp_");
    // The outcome is only noted here; SetUp asserts it, so a failed script is reported by each
    // test that needs its files.
    s_bOpenSSLReady = s_pOpenSSL->Run(kOpenSSLScript);
  }
  static void TearDownTestSuite() {
    delete s_pOpenSSL;
    s_pOpenSSL = nullptr;
  }
  void SetUp() override {
    // The skip comes before any global state is touched. TearDown still runs after a skipped or
    // failed SetUp, which is why it tests m_bStarted and m_savedConnectors.
    if (!cryptotest::RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(s_bOpenSSLReady) << "openssl could not make the time-stamp servers";
    // The library's table is given a bare pointer into this string, so the text has to live in a
    // member and stay unchanged until TearDown puts the old pointer back.
    m_connectors = std::string(OV_LIB_DIR) + "/authlink.dylib";
    m_savedConnectors = TheOutsideLibraries().ConnectorsLibrary.pszFileName;
    TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_connectors.c_str();
    // The national parties are made in a first start, then the authorities go
    // into the store of the second.
    ASSERT_TRUE(filestoretest::UseRealFileStore(true));
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    // Set as soon as the first start succeeds, so that an assertion failing further down still has
    // TearDown stop the library.
    m_bStarted = true;
    ASSERT_TRUE(m_pki.Make("M257_PB"));
    // The parties hold library keys and certificates, so they are cleared before the library
    // stops. The authority's encoded bytes remain usable and are written to the store just below.
    m_pki.Clear();
    OVFinalize();
    // Both files are written while the library is stopped, so the second start finds them. The
    // first vouches for the national parties, the second for the RSA and EC servers and signers
    // that the script issued.
    m_store.Write("national.cer", m_pki.Authority().der);
    m_store.Write("openssl.cer", s_pOpenSSL->Read("ca.der"));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_TRUE(m_pki.Reload());
    ASSERT_EQ(NetSetConnectionsTimeout(15), 0u);
    // The server's callback reads m_national at each request, so a test can change the signer or a
    // fault flag between two requests without restarting the server.
    m_national.pSigner = &m_pki.TimeStampServer();
    m_server = std::make_unique<cmstest::LocalPostServer>([this](const Bytes& q) { return m_national.Answer(q); });
    ASSERT_FALSE(m_server->Port().empty());
    SetTimeStamping(TRUE, "127.0.0.1/tsp", m_server->Port());
  }
  void TearDown() override {
    // The server goes first because its callback answers with the parties of m_pki. Those are
    // cleared next, while the library that made their keys and certificates is still running.
    m_server.reset();
    m_pki.Clear();
    if (m_bStarted)
      filestoretest::StopLibrary();
    // Null means that SetUp never replaced the connectors' path, so there is nothing to put back.
    if (m_savedConnectors != nullptr)
      TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_savedConnectors;
  }
  // Stores new TSP settings and reloads them under one hold of the settings lock, so no other
  // holder of the lock sees the stored and the loaded settings differ.
  void SetTimeStamping(BOOL bOn, const std::string& address, const std::string& port) {
    SettingsLock lock;
    TSPSettings tsp = {};
    tsp.bGetStamps = bOn;
    // std::string::copy writes no terminator. The zeroed structure and the limit of size minus one
    // together keep the text null-terminated, and a longer address is cut short.
    address.copy(tsp.Server.szAddress, sizeof tsp.Server.szAddress - 1);
    port.copy(tsp.Server.szPort, sizeof tsp.Server.szPort - 1);
    ASSERT_TRUE(TheSettingsCaches().pCASettings->SetTSPSettings(&tsp));
    ASSERT_EQ(LoadSettings(TRUE), 0u);
  }
  static void SetOption(const char* name, UINT value) {
    ASSERT_EQ(OVSetRuntimeParameter(name, &value, sizeof value), 0u);
  }
  // A token of the national server over a hash of the kind.
  DWORD NationalToken(ULONGLONG kind, DWORD size, const BYTE* hash, Bytes* pToken,
                      IPKICertificate** ppServer = nullptr, BOOL bInclude = FALSE) {
    Blob token = {0, nullptr};
    std::string address = "127.0.0.1/tsp";
    // No certificate is named, so the address and port given here choose the server, whatever the
    // settings say. The server check is on.
    DWORD r = GetTimeStampToken(nullptr, kind, size, hash, &token, nullptr, TRUE, address.c_str(),
                                m_server->Port().c_str(), bInclude, ppServer);
    // The token is taken before the code is looked at, so callers that expect a refusal have no
    // blob to free.
    Bytes taken = Take(token);
    if (pToken)
      *pToken = taken;
    return r;
  }

  // Serves as the library's certificate store and also as the place where tests leave DER files
  // for the openssl command line.
  ovtest::TempFolder m_store{"ovtspstore_"};
  settingstest::TempSettingsFile m_file{"timestamps"};
  std::string m_connectors;
  // The connectors' path found at SetUp; null until SetUp has replaced it.
  const char* m_savedConnectors = nullptr;
  bool m_bStarted = false;
  cmstest::NationalPki m_pki;
  cmstest::NationalTimeStampServer m_national;
  std::unique_ptr<cmstest::LocalPostServer> m_server;
};

TEST_F(TimeStampClientTest, NationalTokensOfBothNationalHashesCheck) {
  BYTE hash[64];
  // The step of 7 is odd, so the 64 values are all different modulo 256 (1, 8, 15, up to 186). An
  // imprint that is shifted or cut at the wrong place cannot compare equal.
  for (int i = 0; i < 64; ++i)
    hash[i] = (BYTE)(i * 7 + 1);
  const struct {
    ULONGLONG kind;
    DWORD size;
  } rows[] = {{HASH_KIND_GOST34311, 32}, {HASH_KIND_DSTU7564, 32}, {HASH_KIND_DSTU7564, 64}};
  for (const auto& row : rows) {
    // The trace number joins kind and size: kind 3 with 64 bytes shows as 364.
    SCOPED_TRACE(row.kind * 100 + row.size);
    Bytes token;
    IPKICertificate* pServer = nullptr;
    ASSERT_EQ(NationalToken(row.kind, row.size, hash, &token, &pServer), 0u);
    // The certificate handed out carries a reference that the caller must release; the holder
    // takes it over.
    ov::RefHolder<IPKICertificate> server(pServer);
    ASSERT_TRUE(server);
    Blob t = AsBlob(token);
    DWORD kind = 0, size = 0;
    BYTE imprint[64] = {};
    SYSTEMTIME time = {};
    EXPECT_EQ(CheckTimeStamp(nullptr, nullptr, nullptr, &t, &time, &kind, &size, imprint, TRUE, FALSE, FALSE), 0u);
    EXPECT_EQ(kind, row.kind);
    // The size comes back in bytes, also for DSTU 7564, so it can be compared with the size that
    // was asked for.
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(memcmp(imprint, hash, row.size), 0);
    // A changed byte of the token is a wrong signature or no token at all.
    token[token.size() - 5] ^= 0x01;
    t = AsBlob(token);
    // All three options are off and every output is null, yet the damage must be noticed: the
    // options do not switch the signature check off.
    DWORD r = CheckTimeStamp(nullptr, nullptr, nullptr, &t, nullptr, nullptr, nullptr, nullptr, FALSE, FALSE, FALSE);
    EXPECT_TRUE(r == 35u || r == 33u) << r;
  }
}

TEST_F(TimeStampClientTest, WrongAnswersAreRefused) {
  BYTE hash[32];
  memset(hash, 0x21, sizeof hash);
  // The token answers the right request but stamps a different hash, so the comparison of the
  // imprint has to refuse it.
  m_national.otherHash = true;
  EXPECT_EQ(NationalToken(HASH_KIND_GOST34311, 32, hash, nullptr), 66u);
  m_national.otherHash = false;
  // The first answer again: another nonce.
  m_national.first.clear();
  // With the kept answer cleared, the first request gets a fresh answer and succeeds. The second
  // gets the same bytes back, and their nonce belongs to the first request.
  m_national.replay = true;
  EXPECT_EQ(NationalToken(HASH_KIND_GOST34311, 32, hash, nullptr), 0u);
  EXPECT_EQ(NationalToken(HASH_KIND_GOST34311, 32, hash, nullptr), 66u);
  m_national.replay = false;
  m_national.first.clear();
  // Hash and nonce are right again and the signature is genuine; what is missing is the
  // time-stamping purpose in the server's certificate.
  m_national.pSigner = &m_pki.PlainServer();
  EXPECT_EQ(NationalToken(HASH_KIND_GOST34311, 32, hash, nullptr), 68u);
  // 7 is none of the three hash kinds. The plain server is still in place, so 65534 and not 68
  // shows that the kind decides the result.
  EXPECT_EQ(NationalToken(7, 32, hash, nullptr), 65534u);
}

TEST_F(TimeStampClientTest, TheServerCertificateGoesIntoTheTokenOnce) {
  BYTE hash[32];
  memset(hash, 0x42, sizeof hash);
  Bytes token;
  ASSERT_EQ(NationalToken(HASH_KIND_GOST34311, 32, hash, &token, nullptr, TRUE), 0u);
  Blob t = AsBlob(token);
  ov::RefHolder<IPKISignedData> sd;
  ASSERT_TRUE(ThePKIFormats()->DecodeSignedDataAny(0, &t, sd.out(), nullptr, nullptr));
  DWORD count = 0;
  ASSERT_EQ(sd->GetCertificateCount(&count), 0u);
  // Zero would mean that the certificate was left out, and two that it was added beside one
  // already in the token.
  EXPECT_EQ(count, 1u);
}

TEST_F(TimeStampClientTest, SigningAtLevelFourStampsTheSigner) {
  Bytes data = {'d', 'a', 't', 'a'};
  Blob in = AsBlob(data);
  cmstest::Party& s = m_pki.Signer();
  const struct {
    UINT signType, content;
    bool signatureStamp, contentStamp;
  } rows[] = {{4, 1, true, true}, {4, 0, true, false}, {1, 0, false, false}, {1, 1, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signType * 10 + row.content);
    SetOption("SignType", row.signType);
    SetOption("SignIncludeContentTimeStamp", row.content);
    // The server's counter runs on across the rows, so each row looks at the difference.
    int before = m_server->Requests();
    Blob out = {0, nullptr};
    ASSERT_EQ(MakeSignedData(s.key.get(), nullptr, s.cert.get(), 0, SIGNED_DATA_DATA_MODE | SIGNED_DATA_DETACHED,
                             HASH_KIND_GOST34311, 0, &in, nullptr, nullptr, &out),
              0u);
    Bytes der = Take(out);
    // Each stamp costs one request: two for the first row, none for the row with level 1 and the
    // content option off.
    EXPECT_EQ(m_server->Requests() - before, (row.signatureStamp ? 1 : 0) + (row.contentStamp ? 1 : 0));
    // Where openssl sees each stamp: the content one among the signed
    // attributes, the signature one among the unsigned.
    m_store.Write("signed.der", der);
    std::string printed =
        ovtest::Shell("openssl cms -cmsout -print -inform DER -in " + m_store.Path("signed.der"));
    // The text "unsignedAttrs:" itself contains "signedAttrs:". The first search still finds the
    // signed set because openssl prints it before the unsigned one.
    size_t signedAt = printed.find("signedAttrs:"), unsignedAt = printed.find("unsignedAttrs:");
    ASSERT_NE(signedAt, std::string::npos) << printed;
    // Without unsigned attributes the signed part runs to the end of the print. Cutting the text
    // in two is what proves where a stamp sits, not merely that it is present.
    std::string signedPart = printed.substr(signedAt, unsignedAt == std::string::npos ? std::string::npos
                                                                                       : unsignedAt - signedAt);
    std::string unsignedPart = unsignedAt == std::string::npos ? std::string() : printed.substr(unsignedAt);
    EXPECT_EQ(signedPart.find(kContentTimeStampOid) != std::string::npos, row.contentStamp) << printed;
    EXPECT_EQ(unsignedPart.find(kSignatureTimeStampOid) != std::string::npos, row.signatureStamp) << printed;
    // CMS signs the DER encoding of the signed attributes, so adding a content stamp must leave
    // the set in sorted order or other verifiers would hash different bytes.
    EXPECT_TRUE(SignedAttributesSorted(der));
    Blob b = AsBlob(der);
    ov::RefHolder<IPKISignedData> sd;
    ASSERT_TRUE(ThePKIFormats()->DecodeSignedDataAny(0, &b, sd.out(), nullptr, nullptr));
    // The signature still holds over the data.
    EXPECT_TRUE(ThePKIFormats()->VerifySignerWithData(sd.get(), 0, &in, s.cert.get(), nullptr));
  }
  // Time stamping off: nothing is asked.
  SetTimeStamping(FALSE, "127.0.0.1/tsp", m_server->Port());
  // The last row left the level at 1 and the content option on. With level 4 set again both stamps
  // would be due, so the switched-off setting alone explains the missing requests.
  SetOption("SignType", 4);
  int before = m_server->Requests();
  Blob out = {0, nullptr};
  ASSERT_EQ(MakeSignedData(s.key.get(), nullptr, s.cert.get(), 0, SIGNED_DATA_DATA_MODE, HASH_KIND_GOST34311, 0, &in,
                           nullptr, nullptr, &out),
            0u);
  ThePKIFormats()->FreeBlob(&out);
  EXPECT_EQ(m_server->Requests(), before);
}

// The name labels the test and is also the stem of the script's files: "ec" leads to ec.pem and
// ec.key for the server and to ecsig.der and ecsig.p8 for the signer.
struct PeerKind {
  const char* name;
};

// Runs each test body once against the RSA server and once against the ECDSA one, on top of the
// full fixture.
class PeerTimeStamps : public TimeStampClientTest, public ::testing::WithParamInterface<PeerKind> {};

TEST_P(PeerTimeStamps, OpenSSLTokensCheckHereAndThere) {
  const std::string k = GetParam().name;
  ovtest::LocalServer tsa({"tsa", "/tsa", s_pOpenSSL->Path(k + ".pem"), s_pOpenSSL->Path(k + ".key"),
                           s_pOpenSSL->Path("tsa.cnf")});
  ASSERT_FALSE(tsa.Port().empty());
  BYTE hash[32];
  for (int i = 0; i < 32; ++i)
    hash[i] = (BYTE)(0xA0 + i);
  Blob token = {0, nullptr};
  // The size is given in bits here, so 256 goes with a hash of 32 bytes, whereas the GOST and DSTU
  // calls above pass bytes.
  ASSERT_EQ(GetTimeStampTokenSHA(nullptr, 256, hash, &token, nullptr, TRUE, "127.0.0.1/tsa", tsa.Port().c_str(),
                                 FALSE, nullptr),
            0u);
  Bytes der = Take(token);
  m_store.Write("token.der", der);
  std::string hex;
  for (BYTE b : hash) {
    char two[3];
    snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  // openssl recomputes nothing: it compares the imprint with the hex digest, verifies the
  // signature and builds the chain to the test authority. The token was requested without its
  // server's certificate, so that is supplied as an untrusted one.
  ovtest::ShellResult v = ovtest::RunShell("openssl ts -verify -token_in -in " + m_store.Path("token.der") +
                                           " -digest " + hex + " -CAfile " + s_pOpenSSL->Path("ca.pem") +
                                           " -untrusted " + s_pOpenSSL->Path(k + ".pem") + " 2>&1");
  EXPECT_NE(v.output.find("Verification: OK"), std::string::npos) << v.output;
  // The same server asked for another hash size than it stamps refuses.
  Blob none = {0, nullptr};
  BYTE big[64] = {};
  // The server's configuration accepts SHA-256 and SHA-384 only. A request with a SHA-512 imprint
  // is answered with a rejection that has no token, which the client reports as 66.
  EXPECT_EQ(GetTimeStampTokenSHA(nullptr, 512, big, &none, nullptr, TRUE, "127.0.0.1/tsa", tsa.Port().c_str(), FALSE,
                                 nullptr),
            66u);
}

TEST_P(PeerTimeStamps, AnInternationalSignerGetsItsSignatureTimeStamp) {
  const std::string k = GetParam().name;
  const bool rsa = k == "rsa";
  ovtest::LocalServer tsa({"tsa", "/tsa", s_pOpenSSL->Path(k + ".pem"), s_pOpenSSL->Path(k + ".key"),
                           s_pOpenSSL->Path("tsa.cnf")});
  ASSERT_FALSE(tsa.Port().empty());
  // The calls that stamp a signer take no address, so the settings themselves must point to the
  // openssl server.
  SetTimeStamping(TRUE, "127.0.0.1/tsa", tsa.Port());
  // The stamping call below passes 0 as its signing level, so the level 4 that a signature stamp
  // needs comes from this option.
  SetOption("SignType", 4);
  SPKIFormats* f = ThePKIFormats();
  ov::RefHolder<IPKICertificate> cert(cmstest::DecodedCertificate(s_pOpenSSL->Read(k + "sig.der")));
  ASSERT_TRUE(cert);
  ov::RefHolder<IPKIPrivateKey> key;
  ASSERT_EQ(f->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, key.outVoid()), 0u);
  Bytes p8 = s_pOpenSSL->Read(k + "sig.p8");
  // The blob only points into p8, so the key bytes have to stay alive until the key is loaded.
  Blob keyBlob = AsBlob(p8);
  ASSERT_EQ(key->LoadPrivateKeyInfo(&keyBlob), 0u);
  Bytes data = {'p', 'e', 'e', 'r'};
  Blob content = AsBlob(data);
  ov::RefHolder<IPKISignedData> sd;
  // The order of the steps matters: create the message, sign its last signer, stamp, then encode.
  // A signature time stamp covers the signature value, so there is nothing to stamp before the
  // signing step.
  ASSERT_TRUE(rsa ? f->CreateSignedDataForDataRSA(&content, 256, nullptr, FALSE, key.get(), cert.get(), sd.out())
                  : f->CreateSignedDataForDataECDSA(&content, 256, nullptr, FALSE, key.get(), cert.get(), sd.out()));
  ASSERT_TRUE(rsa ? f->SignLastSignerNowRSA(sd.get(), key.get(), cert.get())
                  : f->SignLastSignerNowECDSA(sd.get(), key.get(), cert.get()));
  ASSERT_EQ(rsa ? AddSignedDataTimeStampRSA(sd.get(), cert.get(), TIME_STAMP_SIGNATURE, 0)
                : AddSignedDataTimeStampECDSA(sd.get(), cert.get(), TIME_STAMP_SIGNATURE, 0),
            0u);
  Blob out = {0, nullptr};
  ASSERT_TRUE(rsa ? f->EncodeSignedDataRSA(sd.get(), nullptr, nullptr, &out)
                  : f->EncodeSignedDataECDSA(sd.get(), nullptr, nullptr, &out));
  m_store.Write("peer.der", Take(out));
  // A full check by another implementation: the added unsigned attribute must not disturb the
  // signature. The signer's certificate is passed along with the message, and the purpose "any"
  // keeps certificate purposes out of the result.
  ovtest::ShellResult v = ovtest::RunShell("openssl cms -verify -inform DER -in " + m_store.Path("peer.der") +
                                           " -CAfile " + s_pOpenSSL->Path("ca.pem") + " -certfile " +
                                           s_pOpenSSL->Path(k + "sig.pem") + " -purpose any -out /dev/null");
  EXPECT_EQ(v.status, 0) << "openssl refused the signature";
  std::string printed = ovtest::Shell("openssl cms -cmsout -print -inform DER -in " + m_store.Path("peer.der"));
  size_t unsignedAt = printed.find("unsignedAttrs:");
  ASSERT_NE(unsignedAt, std::string::npos) << printed;
  // The search starts at the unsigned attributes, so a stamp placed among the signed ones would
  // not satisfy it.
  EXPECT_NE(printed.find(kSignatureTimeStampOid, unsignedAt), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(RSAAndECDSA, PeerTimeStamps, ::testing::Values(PeerKind{"rsa"}, PeerKind{"ec"}),
                         [](const ::testing::TestParamInfo<PeerKind>& i) { return std::string(i.param.name); });

TEST_F(TimeStampClientTest, AProxyThatRefusesTheCredentialsGives8) {
  ovtest::LocalServer proxy({"proxy", "alice", "s3cret-Pw"});
  ASSERT_FALSE(proxy.Port().empty());
  {
    // The inner block releases the settings lock before the token is requested. Only the cached
    // proxy settings are changed; nothing is stored.
    SettingsLock lock;
    ProxySettings p = {};
    p.bUse = 1;
    strcpy(p.szAddress, "127.0.0.1");
    strcpy(p.szPort, proxy.Port().c_str());
    strcpy(p.szUser, "alice");
    strcpy(p.szPassword, "wrong");
    TheSettingsCaches().Proxy = p;
  }
  BYTE hash[32] = {};
  EXPECT_EQ(NationalToken(HASH_KIND_GOST34311, 32, hash, nullptr), 8u);
}

// The access information of a certificate naming a time-stamp server.
Bytes TimeStampAccessInfo(const std::string& url) {
  using namespace spkitest;
  // Tag 0x86 is the URI choice of a GeneralName: context-specific, number 6, with the text as its
  // direct content.
  Bytes uri = Tlv(0x86, Str(url));
  // The extension is the subject information access, with a single access description whose method
  // is time stamping and whose location is the address.
  return Ext("1.3.6.1.5.5.7.1.11", Seq({Seq({Oid("1.3.6.1.5.5.7.48.3"), uri})}));
}

TEST_F(TimeStampClientTest, ACertificatesOwnServerIsAskedOnlyWhenTheSettingsAllow) {
  // A second server with its own request counter. It signs with the same certificate as the first,
  // so both answers are acceptable and only the counters tell which server was asked.
  cmstest::NationalTimeStampServer otherAnswers;
  otherAnswers.pSigner = &m_pki.TimeStampServer();
  cmstest::LocalPostServer other([&](const Bytes& q) { return otherAnswers.Answer(q); });
  ASSERT_FALSE(other.Port().empty());
  cmstest::Party named;
  // The certificate has to be issued after the second server has started, because its extension
  // contains the port that server was given.
  ASSERT_TRUE(m_pki.IssueSigner(TimeStampAccessInfo("http://127.0.0.1:" + other.Port() + "/tsp"), 7, named));
  BYTE hash[32];
  memset(hash, 0x77, sizeof hash);
  for (UINT force : {1u, 0u}) {
    SCOPED_TRACE(force);
    // The forced pass sets nothing, so it also shows that the settings' server is preferred by
    // default. The option is switched off for the second pass only.
    if (force == 0)
      SetOption("ForceUseTSPFromSettings", 0);
    int settingsBefore = m_server->Requests(), otherBefore = other.Requests();
    Blob token = {0, nullptr};
    // Address and port are null, which leaves only the certificate's server and the settings'
    // server to choose from.
    ASSERT_EQ(GetTimeStampToken(named.cert.get(), HASH_KIND_GOST34311, 32, hash, &token, nullptr, TRUE, nullptr, nullptr,
                                FALSE, nullptr),
              0u);
    ThePKIFormats()->FreeBlob(&token);
    EXPECT_EQ(m_server->Requests() - settingsBefore, force ? 1 : 0);
    EXPECT_EQ(other.Requests() - otherBefore, force ? 0 : 1);
  }
  named.cert.Reset();
  named.key.Reset();
}

TEST_F(TimeStampClientTest, KeyHeldCoresCheckTheCertificateFirst) {
  Bytes data = {'c', 'o', 'r', 'e'};
  Blob in = AsBlob(data);
  cmstest::Party& s = m_pki.Signer();
  Blob out = {0, nullptr};
  int before = m_server->Requests();
  // The signer's authority is in the store: it signs, with the content time
  // stamp of the settings' server.
  ASSERT_EQ(SignDataWithKey(s.key.get(), s.cert.get(), &in, TRUE, &out, TRUE, FALSE, HASH_KIND_GOST34311, 0), 0u);
  EXPECT_EQ(m_server->Requests() - before, 1);
  Bytes first = Take(out);
  BYTE hash[32] = {};
  Blob existing = AsBlob(first);
  EXPECT_EQ(AppendSignHashValueWithKey(s.key.get(), s.cert.get(), hash, &existing, &out, FALSE, TRUE), 33u);
  // One whose authority the store does not hold (another curve, another
  // key under the same name): the check's code, nothing signed.
  cmstest::NationalPki stranger;
  ASSERT_TRUE(stranger.Make("M431_PB"));
  // The signer's key and certificate match each other; the refusal comes from the certificate's
  // authority. The code is kept so that the foreign parties can be cleared before the expectations
  // run.
  DWORD r = SignHashValueWithKey(stranger.Signer().key.get(), stranger.Signer().cert.get(), hash, &out, TRUE);
  stranger.Clear();
  EXPECT_NE(r, 0u);
  EXPECT_EQ(out.length, 0u);
  ThePKIFormats()->FreeBlob(&out);
}

TEST_F(TimeStampClientTest, ValidationDataPutsTheServerCertificateIntoTheToken) {
  BYTE hash[32];
  memset(hash, 0x19, sizeof hash);
  Bytes token;
  // The token is requested without its server's certificate, so a certificate found in the result
  // was put there by the call under test.
  ASSERT_EQ(NationalToken(HASH_KIND_GOST34311, 32, hash, &token), 0u);
  Blob in = AsBlob(token);
  Blob out = {0, nullptr};
  ASSERT_EQ(AddTimeStampTokenValidationData(&in, &out, SIGN_LEVEL_TIME_STAMP, HASH_KIND_GOST34311, 32), 0u);
  Bytes validated = Take(out);
  Blob v = AsBlob(validated);
  // The certificates of a CMS message lie outside what its signer signs, so adding one and
  // re-encoding must leave the token's signature valid.
  EXPECT_EQ(CheckTimeStamp(nullptr, nullptr, nullptr, &v, nullptr, nullptr, nullptr, nullptr, TRUE, FALSE, FALSE), 0u);
  ov::RefHolder<IPKISignedData> sd;
  ASSERT_TRUE(ThePKIFormats()->DecodeSignedDataAny(0, &v, sd.out(), nullptr, nullptr));
  DWORD count = 0;
  ASSERT_EQ(sd->GetCertificateCount(&count), 0u);
  EXPECT_EQ(count, 1u);
  // The RSA and ECDSA form refuses a national server's token.
  EXPECT_EQ(AddTimeStampTokenValidationDataEx(&in, &out, SIGN_LEVEL_TIME_STAMP), 33u);
}

// A token's server certificate is checked at the token's time as a
// signer's is: one revoked, ended, or of another authority than the stored
// one under its name, leaves the token unchecked, whatever its signature.
class TimeStampServerCertificates : public cmstest::NationalServicesTest {
 protected:
  // A token of the server party over a DSTU 7564 hash, its certificate inside.
  static Bytes TokenOf(cmstest::Party& server) {
    SPKIFormats* f = ThePKIFormats();
    BYTE hash[32];
    memset(hash, 0x6D, sizeof hash);
    Blob request = {0, nullptr};
    // An empty result stands for failure at any step; the test asserts that the token is not empty
    // before using it.
    if (!f->CreateTimeStampRequestObject(HASH_KIND_DSTU7564, 32, hash, &request))
      return Bytes();
    // The answer is made by a direct call with no connection involved, so the test exercises the
    // check of a token and not the client's request.
    cmstest::NationalTimeStampServer answers;
    answers.pSigner = &server;
    const Bytes response = answers.Answer(Take(request));
    Blob r = AsBlob(response);
    ov::RefHolder<IPKITimeStampResponse> decoded;
    // Starting at 1 keeps a status that was never filled in from passing for 0, the granted status
    // of RFC 3161. Only 0 is accepted below.
    DWORD status = 1, detail = 0;
    Blob token = {0, nullptr};
    if (response.empty() || !f->DecodeTimeStampResponse(&r, decoded.out()) ||
        !f->GetTimeStampResponseInfo(decoded.get(), &status, &detail, &token) || status != 0)
      return Bytes();
    return Take(token);
  }
};

TEST_F(TimeStampServerCertificates, ARevokedEndedOrForeignServerCertificateIsRefused) {
  const Bytes stamping = spkitest::ExtKeyUsageExt({cmstest::kTimeStampingOid});
  cmstest::Party ended;
  // The times are in SYSTEMTIME order: year, month, weekday, day. The 0 in third place is thus the
  // unused weekday and the 1 after it is the day of the month.
  ASSERT_TRUE(m_pki.IssueNamed("Test Ended TSA", 0x03, stamping, 0x41, {2025, 1, 0, 1, 0, 0, 0, 0},
                               {2025, 6, 0, 1, 0, 0, 0, 0}, ended));
  // A server of its own for the revoked row: what the library learnt of a
  // revoked certificate must not decide the good row.
  cmstest::Party revoked;
  ASSERT_TRUE(m_pki.IssueNamed("Test Revoked TSA", 0x03, stamping, 0x42, {2025, 1, 0, 1, 0, 0, 0, 0},
                               {2035, 1, 0, 1, 0, 0, 0, 0}, revoked));
  // Another authority under the stored one's name and key identifier.
  cmstest::NationalPki foreign;
  // The different curve gives this authority another key. A lookup by issuer name finds the stored
  // authority, but the signature on the server's certificate does not verify with that key.
  ASSERT_TRUE(foreign.Make("M431_PB"));
  // Each token is properly signed by its server, so the expected codes come from the certificate
  // check and none is 35. The good row comes last and shows that the same set-up accepts a valid
  // server, even after a revocation.
  const struct {
    const char* what;
    cmstest::Party* server;
    bool revoked;
    DWORD expected;
  } rows[] = {{"revoked", &revoked, true, OV_ERROR_CERTIFICATE_REVOKED_OCSP},
              {"ended before the token", &ended, false, OV_ERROR_CERTIFICATE_EXPIRED},
              {"of a foreign authority", &foreign.TimeStampServer(), false, OV_ERROR_BAD_CERTIFICATE},
              {"good", &m_pki.TimeStampServer(), false, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The list of revoked serials belongs to the fixture and would otherwise carry over from one
    // row to the next.
    m_ocsp.revokedSerial.clear();
    if (row.revoked)
      Revoke(row.server->cert.get());
    // OCSP answers first where it has something to say; else the store decides.
    SetServices(FALSE, row.revoked ? TRUE : FALSE, TRUE);
    const Bytes token = TokenOf(*row.server);
    ASSERT_FALSE(token.empty());
    Blob t = AsBlob(token);
    SYSTEMTIME time = {};
    EXPECT_EQ(CheckTimeStamp(nullptr, nullptr, nullptr, &t, &time, nullptr, nullptr, nullptr, TRUE, FALSE, FALSE),
              row.expected);
  }
  // The local parties let go of their library objects here, while the fixture still keeps the
  // library running.
  foreign.Clear();
  ended.cert.Reset();
  ended.key.Reset();
  revoked.cert.Reset();
  revoked.key.Reset();
}

} // namespace
