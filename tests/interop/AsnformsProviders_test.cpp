// asnforms, loaded by name, computing through the real provider facades:
// certificate chains made by the openssl command line (RSA and ECDSA, each
// issuer kind over each subject kind) verify and fail when a byte changes;
// private keys loaded from openssl's PKCS #8 sign what openssl verifies; a
// national certificate over the published DSTU 4145 curves is signed and
// verified through the national provider.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../asnforms/src/TestKeys.h"
#include "AsnformsLoader.h"
#include "DerBuilder.h"
#include "OpenSSLFolder.h"
#include "Dstu4145CurveRecord.h"
#include "VectorFile.h"
#include "algointl/IntlRecords.h"
#include "asnforms/PKIFormats.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"
#include "providers/ProviderStartup.h"

namespace {

using Bytes = std::vector<uint8_t>;

using ovtest::Bits;
using ovtest::Cat;
using ovtest::Oid;
using ovtest::ReadFile;
using ovtest::Seq;
using ovtest::Shell;
using ovtest::Tlv;
using ovtest::Utf8;
using ovtest::WriteFile;

// Changes one byte of the first occurrence of `marker` (a text inside the
// signed part), keeping the encoding valid.
Bytes Tampered(Bytes der, const std::string& marker) {
  // Flipping the low bit of the marker's first letter turns "Chain Leaf" into "Bhain Leaf" and
  // "National Test" into "Oational Test". The length and the character class stay as they were, so
  // the object still decodes and the change has to be caught by the signature check. In a
  // self-signed certificate the first match is the issuer name; the subject keeps its text.
  auto at = std::search(der.begin(), der.end(), marker.begin(), marker.end());
  EXPECT_NE(at, der.end()) << marker;
  if (at != der.end()) *at ^= 0x01;
  return der;
}

// Decides once per suite whether the real providers can be used, then gives each test a freshly
// loaded library wired to both facades. Decode and Verify are the helpers the derived fixtures
// share. Without the providers each test is skipped, not failed.
class ProviderFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A probe: one export is looked up and the handle is dropped again. A missing library and a
    // library without that export both leave s_real false, which SetUp turns into a skip.
    HMODULE h = LoadLibrary("algobase.dylib");
    s_real = h && GetProcAddress(h, "DSTU4145SignHash");
    if (h) FreeLibrary(h);
    if (!s_real) return;
    ASSERT_EQ(CSPCreateAndInitialize(), 0u);
    ASSERT_EQ(CSPICreateAndInitialize(), 0u);
  }
  static void TearDownTestSuite() {
    // Destroyed in the reverse of the order in which SetUpTestSuite created them.
    CSPIDestroy();
    CSPDestroy();
  }
  void SetUp() override {
    if (!s_real) GTEST_SKIP() << "the real providers are not built";
    // A fatal failure inside Load returns from Load alone, so the wrapper is what stops SetUp
    // before it asks for an interface from a library that did not load.
    ASSERT_NO_FATAL_FAILURE(m_asnforms.Load());
    m_lib = m_asnforms.Interface();
    m_lib->SetCSP(ProviderFacades::National());
    m_lib->SetCSPI(ProviderFacades::International());
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when m_lib is still null. The facades
    // are detached while the library is loaded, because m_lib points into it and cannot be called
    // after Unload.
    if (m_lib) {
      m_lib->SetCSP(nullptr);
      m_lib->SetCSPI(nullptr);
    }
    m_asnforms.Unload();
    m_lib = nullptr;
  }
  // Returns a certificate the caller must Release, or null after recording a test failure, so
  // callers need only test the pointer. Some callers pass a temporary, which means they count on
  // the object not reading `der` once this returns.
  IPKICertificate3* Decode(const Bytes& der) {
    IPKICertificate3* c = nullptr;
    EXPECT_EQ(m_lib->CreateInstance(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE3, (void**)&c), 0u);
    PKIBlob in = {der.size(), const_cast<BYTE*>(der.data())};
    if (c && c->Decode(&in) != 0) {
      ADD_FAILURE() << "certificate does not decode";
      c->Release();
      return nullptr;
    }
    return c;
  }
  // The certificate's signature checked with the issuer's key of the kind
  // the signature names.
  DWORD Verify(IPKICertificate3* cert, IPKICertificate3* issuer) {
    // The codes 96 to 99 tell which getter failed. They differ from 0 and let a test that expects
    // exactly PKI_E_SIGNATURE notice that the check stopped before the signature was computed.
    DWORD kind = 0;
    if (cert->GetSignatureKind(&kind) != 0) return 99;
    if (kind == PKI_KEY_RSA) {
      BYTE key[PKI_RSA_KEY_MAX];
      DWORD length = 0;
      if (issuer->GetRSAPublicKey(key, &length) != 0) return 98;
      return cert->VerifyRSA(key, length);
    }
    if (kind == PKI_KEY_ECDSA) {
      // `domain` is the issuer's curve record. It is handed on unread here; the ECDSA key test
      // below reads the same kind of buffer as IntlECDSAParameters.
      BYTE key[PKI_ECDSA_KEY_MAX], domain[540];
      WORD length = 0;
      if (issuer->GetECDSAPublicKey(key, &length, domain) != 0) return 97;
      return cert->VerifyECDSA(key, length, domain);
    }
    // A kind that is neither RSA nor ECDSA ends up here and is treated as national. Unlike the two
    // lengths above, this one goes in holding the buffer's capacity and comes back as the key's
    // length.
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    IPKIKeyParameters* parameters = nullptr;
    if (issuer->GetNationalPublicKey(key, &length, &parameters) != 0) return 96;
    DWORD r = cert->VerifyNational(key, length, parameters);
    // The getter hands over a reference to the parameters, so it is released after the check has
    // used them, whatever the result.
    parameters->Release();
    return r;
  }

  static bool s_real;
  ovtest::AsnformsLoader m_asnforms;
  IPKIFormatsLibrary* m_lib = nullptr;
};
bool ProviderFixture::s_real = false;

// ---- openssl chains ----

struct ChainRow {
  // Serves both as the test's name suffix and as the folder for the row's files, so it must be
  // unique and free of characters that the shell or gtest would reject.
  const char* name;
  // Pasted unquoted after -newkey, which is why an elliptic curve entry can bring its own -pkeyopt
  // along.
  const char* caKey;    // openssl req -newkey argument
  // Used for the CA's self-signature and nothing else; the leaf has its own digest below.
  const char* caDigest;
  const char* leafKey;
  const char* leafDigest;  // the issuer signs the leaf with this digest
  DWORD leafCode;          // the digest code the leaf states
};

// The code follows the leaf's digest and not the key kind: -sha1 gives 2 under an RSA and under an
// ECDSA issuer. In the last row the CA uses -sha384 and the leaf -sha256, so the expected 4 would
// come out as 5 if the code were taken from the issuer.
const ChainRow kChains[] = {
    {"RSA_SHA1", "rsa:2048", "-sha256", "rsa:2048", "-sha1", 2},
    {"RSA_SHA224", "rsa:2048", "-sha256", "rsa:2048", "-sha224", 3},
    {"RSA_SHA256", "rsa:3072", "-sha256", "rsa:2048", "-sha256", 4},
    {"RSA_SHA384", "rsa:2048", "-sha384", "rsa:2048", "-sha384", 5},
    {"RSA_SHA512", "rsa:4096", "-sha512", "rsa:2048", "-sha512", 6},
    {"ECDSA_P256_SHA256", "ec -pkeyopt ec_paramgen_curve:P-256", "-sha256", "ec -pkeyopt ec_paramgen_curve:P-256",
     "-sha256", 4},
    {"ECDSA_P384_SHA384", "ec -pkeyopt ec_paramgen_curve:P-384", "-sha384", "ec -pkeyopt ec_paramgen_curve:P-256",
     "-sha384", 5},
    {"ECDSA_P521_SHA512", "ec -pkeyopt ec_paramgen_curve:P-521", "-sha512", "ec -pkeyopt ec_paramgen_curve:P-384",
     "-sha512", 6},
    {"ECDSA_P256_SHA1", "ec -pkeyopt ec_paramgen_curve:P-256", "-sha256", "rsa:2048", "-sha1", 2},
    {"ECDSA_BRAINPOOL_SHA256", "ec -pkeyopt ec_paramgen_curve:brainpoolP256r1", "-sha256", "rsa:2048", "-sha256", 4},
    {"RSA_ISSUER_ECDSA_LEAF", "rsa:2048", "-sha256", "ec -pkeyopt ec_paramgen_curve:P-256", "-sha256", 4},
    {"ECDSA_ISSUER_RSA_LEAF", "ec -pkeyopt ec_paramgen_curve:P-384", "-sha384", "rsa:2048", "-sha256", 4},
};

// The real providers and a per-suite folder for the openssl command line.
class OpensslFixture : public ProviderFixture {
 protected:
  static void SetUpTestSuite() {
    // This static hides the base one and gtest calls just the version it finds on the test's
    // class, so the base set-up has to be called by hand. A fatal failure in it returns here and
    // the folder is still made.
    ProviderFixture::SetUpTestSuite();
    s_folder = new ovtest::OpenSSLFolder("asnkeys");
    s_dir = s_folder->Dir();
    ASSERT_FALSE(s_dir.empty());
  }
  static void TearDownTestSuite() {
    // The pointers are reset as well, so the next suite that derives from this fixture starts with
    // an empty s_dir and not with the path of a finished suite.
    delete s_folder;
    s_folder = nullptr;
    s_dir.clear();
    ProviderFixture::TearDownTestSuite();
  }
  // Held by pointer so that the folder lives from suite set-up to suite tear-down and not until
  // the process ends.
  static ovtest::OpenSSLFolder* s_folder;
  static std::string s_dir;
};
ovtest::OpenSSLFolder* OpensslFixture::s_folder = nullptr;
std::string OpensslFixture::s_dir;

// Adds the openssl configuration file and the making of one chain per row; suite tear-down is
// inherited from OpensslFixture.
class OpensslChains : public OpensslFixture, public ::testing::WithParamInterface<ChainRow> {
 protected:
  static void SetUpTestSuite() {
    OpensslFixture::SetUpTestSuite();
    // The fatal failure in the base set-up does not stop this function, and an empty folder name
    // would put the file in the root directory.
    if (s_dir.empty()) return;
    // The name section is empty because the subjects come from -subj. The [ca] section is picked
    // by -extensions when the CA is made, so the leaf gets none of it. The stream is a temporary,
    // so the file is flushed and closed at the end of the statement, before openssl reads it.
    std::ofstream(s_dir + "/ext.cnf") << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\n"
                                        "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = keyCertSign\n";
  }
  // Makes the CA, a request for the leaf, the leaf signed by the CA, and DER copies of both
  // certificates. Results of the commands are not looked at here; the test learns of a failed step
  // from an empty DER file.
  void Make(const ChainRow& row) {
    std::string d = s_dir + "/" + row.name;
    Shell("mkdir -p " + d);
    // With -nodes the key is written unencrypted, so no command waits for a passphrase.
    Shell(std::string("openssl req -x509 -newkey ") + row.caKey + " -nodes -keyout " + d + "/ca.key -out " + d +
          "/ca.pem -days 30 " + row.caDigest + " -config " + s_dir + "/ext.cnf -extensions ca -subj '/CN=Chain CA'");
    Shell(std::string("openssl req -new -newkey ") + row.leafKey + " -nodes -keyout " + d + "/leaf.key -out " + d +
          "/leaf.csr -config " + s_dir + "/ext.cnf -subj '/CN=Chain Leaf'");
    // The serial number is given outright, so openssl needs no serial file beside the CA. The
    // digest here is the one the CA signs with, and it is what GetHashAlgorithm must report for
    // the leaf.
    Shell("openssl x509 -req -in " + d + "/leaf.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -out " + d +
          "/leaf.pem -days 10 -set_serial 5 " + row.leafDigest);
    for (const char* n : {"ca", "leaf"})
      Shell("openssl x509 -in " + d + "/" + n + ".pem -outform DER -out " + d + "/" + n + ".der");
    m_dir = d;
  }
  // Set by Make; the test reads the chain's files from here.
  std::string m_dir;
};

TEST_P(OpensslChains, VerifiesAndFailsWhenTampered) {
  const ChainRow& row = GetParam();
  Make(row);
  Bytes caDer = ReadFile(m_dir + "/ca.der"), leafDer = ReadFile(m_dir + "/leaf.der");
  ASSERT_FALSE(caDer.empty());
  ASSERT_FALSE(leafDer.empty());
  IPKICertificate3* ca = Decode(caDer);
  IPKICertificate3* leaf = Decode(leafDer);
  ASSERT_TRUE(ca && leaf);
  // Checked first: if the issuer's own signature fails, the leaf's result below says little.
  EXPECT_EQ(Verify(ca, ca), 0u) << "self-signed issuer";
  EXPECT_EQ(Verify(leaf, ca), 0u);
  DWORD code = 0;
  ASSERT_EQ(leaf->GetHashAlgorithm(&code), 0u);
  EXPECT_EQ(code, row.leafCode);
  // The leaf is not its own issuer.
  EXPECT_NE(Verify(leaf, leaf), 0u);

  // The leaf's subject is altered and its signature kept, so the digest no longer matches. The
  // exact error is required because a nonzero result alone could also be one of Verify's codes 96
  // to 99.
  IPKICertificate3* changed = Decode(Tampered(leafDer, "Chain Leaf"));
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(Verify(changed, ca), (DWORD)PKI_E_SIGNATURE);
  changed->Release();
  // A changed last byte of the signature.
  Bytes badSignature = leafDer;
  // The signature value ends the certificate, so this byte belongs to it: the end of the RSA
  // number, or of s in an ECDSA pair. No length changes and the certificate still decodes.
  badSignature.back() ^= 0x40;
  // Decode has already recorded a failure when it gives null, so no further assertion is needed.
  if (IPKICertificate3* c = Decode(badSignature)) {
    EXPECT_EQ(Verify(c, ca), (DWORD)PKI_E_SIGNATURE);
    c->Release();
  }
  leaf->Release();
  ca->Release();
}

// The generator appends the row's name, giving tests such as
// Chains/OpensslChains.VerifiesAndFailsWhenTampered/RSA_SHA1 in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Chains, OpensslChains, ::testing::ValuesIn(kChains),
                         [](const ::testing::TestParamInfo<ChainRow>& i) { return std::string(i.param.name); });

// ---- private keys from openssl ----

class OpensslKeys : public OpensslFixture {};

// Takes a key from openssl into the library, out again as the provider's record, through the
// provider's signing, and back to openssl for the verdict. An error in reading the key or in the
// record's layout would therefore show up as a signature openssl refuses.
TEST_F(OpensslKeys, RSAKeyFromPKCS8SignsWhatOpensslVerifies) {
  for (int bits : {2048, 3072}) {
    std::string d = s_dir + "/rsa" + std::to_string(bits);
    Shell("mkdir -p " + d + " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
          " -out " + d + "/key.pem && openssl pkcs8 -topk8 -nocrypt -in " + d + "/key.pem -outform DER -out " + d +
          "/key.p8 && openssl pkey -in " + d + "/key.pem -pubout -out " + d + "/pub.pem");
    Bytes p8 = ReadFile(d + "/key.p8");
    ASSERT_FALSE(p8.empty());
    IPKIPrivateKey* key = nullptr;
    ASSERT_EQ(asntest::MakeKeyFromPKCS8(m_lib, p8.data(), (DWORD)p8.size(), &key), 0u);
    // The record has one fixed size for both key lengths; the real length is reported apart from
    // it, in the first word of bitsRecord.
    std::vector<BYTE> record(INTL_RSA_PRIVATE_KEY_SIZE);
    DWORD length = (DWORD)record.size();
    uint32_t bitsRecord[2] = {0, 0};
    ASSERT_EQ(key->GetRSAKey(record.data(), &length, bitsRecord), 0u);
    EXPECT_EQ(length, (DWORD)INTL_RSA_PRIVATE_KEY_SIZE);
    EXPECT_EQ(bitsRecord[0], (uint32_t)bits);
    // The same pair, key bits and then 256, fills IntlRSAParameters when the hash is signed below.
    EXPECT_EQ(bitsRecord[1], 256u);
    IPKIPrivateKey2* key2 = nullptr;
    ASSERT_EQ(key->QueryInterface(PKI_IID_PRIVATE_KEY2, (void**)&key2), 0u);
    DWORD flags = 0;
    EXPECT_EQ(key2->GetKeyFlags(&flags), 0u);
    // Compared for equality, so an additional flag would fail the test too.
    EXPECT_EQ(flags, (DWORD)PKI_KEY_RSA);
    // QueryInterface gave a second reference to the key, so both pointers are released.
    key2->Release();
    key->Release();

    // Sign a SHA-256 hash with the record through the international facade.
    Bytes data = {'a', 's', 'n', 'k', 'e', 'y', 's'};
    WriteFile(d + "/data.bin", data);
    BYTE hash[32];
    ASSERT_EQ(ProviderFacades::International()->SHAHashData(data.data(), (DWORD)data.size(), 256, hash), CSP_OK);
    IntlRSAParameters params = {(uint32_t)bits, 256};
    BYTE sig[INTL_RSA_SIGNATURE_SIZE] = {0};
    ASSERT_EQ(ProviderFacades::International()->RSASignHash(hash, (const BYTE*)&params, record.data(), sig), CSP_OK);
    // The record holds the private key and has had its last use.
    std::fill(record.begin(), record.end(), 0);
    // The signature record opens with a count of 32-bit words and the words follow at offset 4.
    // They are turned into one big-endian number, the form openssl reads.
    uint32_t words = intl::ReadU32(sig);
    Bytes be(words * 4);
    intl::BigEndianFromWords(sig + 4, words, be.data());
    // openssl expects a signature exactly as long as the modulus, so surplus leading bytes go:
    // 2048 bits need 256 bytes, and a count of 65 words would give 260 and lose 4. The count has
    // to cover at least bits / 8 bytes for this to hold.
    be.erase(be.begin(), be.end() - bits / 8);
    WriteFile(d + "/sig.bin", be);
    EXPECT_NE(Shell("openssl dgst -sha256 -verify " + d + "/pub.pem -signature " + d + "/sig.bin " + d + "/data.bin")
                  .find("Verified OK"),
              std::string::npos)
        << bits;
  }
}

TEST_F(OpensslKeys, ECDSAKeyFromPKCS8KeepsItsValueAndCurve) {
  // The last row is a P-256 ECPrivateKey whose value starts with a zero byte
  // (d = 00 11 ... 11), so the kept width is checked on every run.
  Bytes zeroKey = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20, 0x00};
  // The lengths written above depend on these counts: 0x20 is the one zero byte plus these 31, and
  // 0x31 is 3 + 34 + the 12 bytes added next, 49 in total.
  zeroKey.insert(zeroKey.end(), 31, 0x11);
  for (BYTE b : {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}) zeroKey.push_back(b);
  struct Row {
    // Names the row's folder. It is kept apart from `curve` because two rows use P-256 and must
    // not share files.
    const char* name;
    const char* curve;
    uint32_t fieldBits, hashBits;
    // Null means openssl generates a key; otherwise these bytes are converted to PEM and take the
    // same path from there.
    const Bytes* fixedKey;
  } rows[] = {{"P-256", "P-256", 256, 256, nullptr},
              {"P-384", "P-384", 384, 256, nullptr},
              {"brainpoolP512r1", "brainpoolP512r1", 512, 384, nullptr},
              {"P-256-zero", "P-256", 256, 256, &zeroKey}};
  for (const auto& row : rows) {
    std::string d = s_dir + "/" + row.name;
    Shell("mkdir -p " + d);
    if (row.fixedKey) WriteFile(d + "/key.ec", *row.fixedKey);
    // The parentheses make the PKCS #8 step follow whichever command was chosen; without them it
    // would belong to the second branch alone and the fixed key would yield no key.p8.
    Shell((row.fixedKey ? "openssl ec -inform DER -in " + d + "/key.ec -out " + d + "/key.pem"
                        : "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + std::string(row.curve) +
                              " -out " + d + "/key.pem") +
          " && openssl pkcs8 -topk8 -nocrypt -in " + d + "/key.pem -outform DER -out " + d + "/key.p8");
    Bytes p8 = ReadFile(d + "/key.p8");
    ASSERT_FALSE(p8.empty());
    IPKIPrivateKey* key = nullptr;
    ASSERT_EQ(asntest::MakeKeyFromPKCS8(m_lib, p8.data(), (DWORD)p8.size(), &key), 0u) << row.curve;
    IPKIPrivateKey2* key2 = nullptr;
    ASSERT_EQ(key->QueryInterface(PKI_IID_PRIVATE_KEY2, (void**)&key2), 0u);
    // 64 bytes is the width of the largest field in the table, 512 bits.
    BYTE value[64], domain[540];
    DWORD length = sizeof value;
    ASSERT_EQ(key2->GetECDSAKey(value, &length, nullptr, nullptr, domain), 0u);
    IntlECDSAParameters p;
    // Copied and not cast, since a byte array need not be aligned for the structure.
    memcpy(&p, domain, sizeof p);
    // For a 256-bit field the tag is 0x10100, for 384 bits 0x10180.
    EXPECT_EQ(p.dwFieldTag, 0x10000u + row.fieldBits);
    // The expected hash size is not the field size: the 384-bit curve expects 256 and the 512-bit
    // one 384.
    EXPECT_EQ(p.dwHashBits, row.hashBits);
    std::string text = Shell("openssl pkey -in " + d + "/key.pem -noout -text");
    std::string hex;
    // The digits are gathered from the line after "priv:" up to "pub:", dropping colons and
    // spaces. The stop must come before "pub:", whose b would pass as a hex digit. If "priv:" is
    // missing, the search gives npos, the loop does not run, and the comparison below fails.
    size_t at = text.find("priv:");
    for (size_t i = text.find('\n', at); i < text.size() && text.compare(i, 4, "pub:") != 0; ++i)
      if (isxdigit((unsigned char)text[i])) hex += text[i];
    // The key keeps the field's width, leading zero bytes included; openssl
    // prints the value with or without them.
    const size_t width = 2 * ((row.fieldBits + 7) / 8);
    while (hex.size() > width && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);
    // P-256 needs 64 digits. The fixed key printed without its zero byte has 62 and gets two zeros
    // in front; a value printed with an extra 00 was cut by the loop above.
    if (hex.size() < width) hex.insert(0, width - hex.size(), '0');
    // Both texts are brought to upper case, so the comparison does not depend on the case either
    // side prints. The cast is needed because toupper is undefined for negative values.
    for (auto& ch : hex) ch = (char)toupper((unsigned char)ch);
    std::string mine = ovtest::ToHex(value, length);
    for (auto& ch : mine) ch = (char)toupper((unsigned char)ch);
    EXPECT_EQ(mine, hex) << row.name;
    memset(value, 0, sizeof value);
    // openssl writes the public point beside the key.
    BYTE point[PKI_ECDSA_KEY_MAX];
    DWORD pointLength = sizeof point;
    // The fixed key carries no public point, so for that row the test counts on openssl having
    // computed one when it rewrote the key.
    ASSERT_EQ(key2->GetECDSAPublicKey(point, &pointLength), 0u) << row.curve;
    // One prefix byte and two coordinates: 65 bytes for 256 bits, 97 for 384, 129 for 512. The
    // prefix 0x04 marks an uncompressed point.
    EXPECT_EQ(pointLength, 1 + 2 * ((row.fieldBits + 7) / 8));
    EXPECT_EQ(point[0], 0x04);
    key2->Release();
    key->Release();
  }
}

TEST_F(OpensslKeys, RSARequestSelfSignatureVerifies) {
  std::string d = s_dir + "/request";
  // This suite writes its own configuration because ext.cnf is made by OpensslChains alone. The
  // doubled backslashes leave \n for the shell's printf to expand.
  Shell("mkdir -p " + d + " && printf '[req]\\ndistinguished_name = dn\\nprompt = no\\n[dn]\\n' > " + d +
        "/req.cnf && openssl req -new -newkey rsa:2048 -nodes -keyout " + d + "/key.pem -config " + d +
        "/req.cnf -subj '/C=UA/CN=Request Subject' -sha256 -outform DER -out " + d + "/req.der");
  Bytes der = ReadFile(d + "/req.der");
  ASSERT_FALSE(der.empty());
  // Returns a reference the caller releases. It uses EXPECT because gtest's ASSERT macros cannot
  // be used in a function that returns a value.
  auto decode = [&](const Bytes& b) {
    IPKICertificateRequest* r = nullptr;
    EXPECT_EQ(m_lib->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST, (void**)&r), 0u);
    PKIBlob in = {b.size(), const_cast<BYTE*>(b.data())};
    EXPECT_EQ(r->Decode(&in), 0u);
    return r;
  };
  // A request is signed with the key it carries, so that key checks it. `kind` is reused: the
  // signature's kind is tested before the second getter overwrites it with the kind of the public
  // key, and both must be RSA. The code 99 stands for any step before the verification itself.
  auto verify = [](IPKICertificateRequest* r) {
    BYTE key[PKI_RSA_KEY_MAX];
    DWORD length = 0;
    DWORD kind = 0;
    if (r->GetSignatureKind(&kind) != 0 || kind != PKI_KEY_RSA || r->GetPublicKeyKind(&kind) != 0 ||
        kind != PKI_KEY_RSA || r->GetRSAPublicKey(key, &length) != 0)
      return (DWORD)99;
    return r->VerifyRSA(key, length);
  };
  IPKICertificateRequest* r = decode(der);
  EXPECT_EQ(verify(r), 0u);
  PKIBlob out = {0, nullptr};
  ASSERT_EQ(r->Encode(&out), 0u);
  // Re-encoding must give back the exact bytes openssl wrote. The blob is the library's memory, so
  // it is copied for the comparison and then returned through FreeBlob.
  EXPECT_EQ(Bytes(out.data, out.data + out.length), der);
  m_lib->FreeBlob(&out);
  IPKISubjectType* type = nullptr;
  // This request states no subject type, and the answer must be the distinct "absent" code, not a
  // general failure. There is then no object to release.
  EXPECT_EQ(r->GetSubjectType(&type), (DWORD)PKI_E_ABSENT);
  r->Release();
  // Turns the subject into "Sequest Subject" and leaves the key alone, so the verification runs in
  // full and fails on the digest.
  IPKICertificateRequest* changed = decode(Tampered(der, "Request Subject"));
  EXPECT_EQ(verify(changed), (DWORD)PKI_E_SIGNATURE);
  changed->Release();
}

// ---- national certificates ----

using ovtest::CurveOf;

// Bit length of the order, which is held as 72 big-endian bytes. If the first nonzero byte is 0x04
// at i = 51, then (72 - 51) * 8 = 168 less its 5 leading zero bits gives 163. The inner loop ends
// because the byte is nonzero; an order of zero gives 0.
size_t OrderBits(const PKIDSTU4145Curve& c) {
  for (int i = 0; i < 72; ++i)
    if (c.n[i]) {
      size_t bits = (72 - i) * 8;
      for (BYTE b = c.n[i]; !(b & 0x80); b <<= 1) --bits;
      return bits;
    }
  return 0;
}

// The provider's records of a curve, made here independently of the library.
void Records(const PKIDSTU4145Curve& c, DSTU4145Parameters& p, DSTU4145ParametersRecord& r) {
  // Cleared first because the words below are built with |=, and words past the 72 source bytes
  // must read as zero.
  memset(&p, 0, sizeof p);
  memset(&r, 0, sizeof r);
  p.A = c.a;
  p.M = c.m;
  for (int i = 0; i < 3; ++i) p.K[i] = (uint32_t)c.k[i];
  for (int i = 0; i < 72; ++i) {
    // Reverses big-endian bytes into 32-bit words, lowest word first. For i = 5, byte 66 lands in
    // bits 8 to 15 of word 1.
    p.B[i / 4] |= uint32_t(c.b[71 - i]) << (8 * (i % 4));
    r.BasePoint[i / 4] |= uint32_t(c.basePoint[71 - i]) << (8 * (i % 4));
    r.N[i / 4] |= uint32_t(c.n[71 - i]) << (8 * (i % 4));
  }
  r.Value = (uint32_t)OrderBits(c);
}

class NationalCertificates : public ProviderFixture {
 protected:
  // A self-signed certificate over the curve (and own S-box, or null):
  // signed by the library with a key from a private-key object, checked by
  // the library and by the national provider itself, and refused once a
  // byte of it changes.
  void SignAndCheck(const std::string& name, const PKIDSTU4145Curve& curve, const BYTE* dke) {
  // Used for one thing, the encoded parameters that go into the certificate's key field. The nulls
  // passed to GetParameters decline the other outputs.
  IPKIKeyParameters* params = nullptr;
  ASSERT_EQ(asntest::MakeNationalParameters(m_lib, curve, dke, &params), 0u) << name;
  PKIBlob enc = {0, nullptr};
  ASSERT_EQ(params->GetParameters(nullptr, &enc, nullptr), 0u);
  Bytes encodedParameters(enc.data, enc.data + enc.length);
  m_lib->FreeBlob(&enc);

  // A key pair: d below the order, its public key from the national provider.
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  Records(curve, p, r);
  // Length of one signature half: the order's bits rounded up to whole 16-bit units. 163 bits give
  // 2 * (178 / 16) = 22 bytes.
  DWORD L = (DWORD)(2 * ((OrderBits(curve) + 15) / 16));
  BYTE d[64] = {0};
  ASSERT_EQ(ProviderFacades::National()->GenerateRandom(d, L), CSP_OK);
  // Fewer significant bytes than the order has keeps d below it.
  for (size_t i = (OrderBits(curve) - 1) / 8; i < L; ++i) d[i] = 0;
  // The lowest bit is set so that d cannot be zero; d is little-endian, with its lowest byte
  // first.
  d[0] |= 1;
  BYTE pub76[76] = {0};
  ASSERT_EQ(ProviderFacades::National()->DSTU4145GetPublicKey(&p, &r, d, pub76), CSP_OK) << name;
  // The provider fills a fixed 76-byte record, while the certificate carries just the field's
  // width: 21 bytes for m = 163.
  Bytes pub(pub76, pub76 + (curve.m + 7) / 8);

  Bytes alg = Seq({Oid("1.2.804.2.1.1.1.1.3.1.1")});
  Bytes issuer = Seq({Tlv(0x31, Seq({Oid("2.5.4.3"), Utf8("National Test " + name)}))});
  // The same name is used as issuer and subject, which makes the certificate self-signed. The
  // encoded parameters sit beside the key's algorithm, so a verifier takes the curve and S-box
  // from the certificate itself.
  Bytes tbs = Seq({Tlv(0xA0, Tlv(0x02, {2})), Tlv(0x02, {0x11}), alg, issuer,
                   Seq({Tlv(0x17, Bytes{'2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}),
                        Tlv(0x17, Bytes{'3', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'})}),
                   issuer,
                   Seq({Seq({Oid("1.2.804.2.1.1.1.1.3.1.1"), encodedParameters}), Bits(Tlv(0x04, pub))})});
  // A complete certificate is needed for decoding before it can be signed, so 2 * L zero bytes
  // hold the signature's place until SignNational puts the real one there.
  Bytes unsignedCert = Seq({tbs, alg, Bits(Tlv(0x04, Bytes(2 * L, 0)))});
  IPKICertificate3* cert = Decode(unsignedCert);
  ASSERT_NE(cert, nullptr);

  // The private-key object gives the key back for signing.
  IPKIPrivateKey* key = nullptr;
  ASSERT_EQ(asntest::MakeNationalKey(m_lib, d, L, curve, dke, pub.data(), (DWORD)pub.size(), &key), 0u);
  BYTE value[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof value;
  IPKIKeyParameters* keyParams = nullptr;
  // Signing uses the value and parameters the key object returns, not the local d, so the object's
  // round trip is tested along with the signature.
  ASSERT_EQ(key->GetNationalKey(value, &length, &keyParams), 0u);
  ASSERT_EQ(length, L);
  ASSERT_EQ(cert->SignNational(value, length, keyParams), 0u) << name;
  memset(value, 0, sizeof value);
  keyParams->Release();
  // Its identifier is GOST 34.311 of the public key.
  IPKIKeyIdentifier* id = nullptr;
  ASSERT_EQ(key->GetKeyIdentifier(&id), 0u);
  BYTE idValue[32], expected[32];
  ASSERT_EQ(id->GetValue(idValue), 0u);
  // The hash takes the same S-box as the certificate. With an own S-box, an identifier computed
  // over the standard one would not match.
  ASSERT_EQ(ProviderFacades::National()->GOST34311HashData(pub.data(), (DWORD)pub.size(), dke, nullptr, expected),
            CSP_OK);
  EXPECT_EQ(0, memcmp(idValue, expected, 32));
  id->Release();
  key->Release();

  PKIBlob signedBlob = {0, nullptr};
  ASSERT_EQ(cert->Encode(&signedBlob), 0u);
  Bytes signedDer(signedBlob.data, signedBlob.data + signedBlob.length);
  m_lib->FreeBlob(&signedBlob);
  cert->Release();

  IPKICertificate3* again = Decode(signedDer);
  ASSERT_NE(again, nullptr);
  // Decoded afresh from the encoded bytes, so the check covers what was written out and not the
  // state of the object that signed.
  EXPECT_EQ(Verify(again, again), 0u) << name;
  DWORD code = 0;
  EXPECT_EQ(again->GetHashAlgorithm(&code), 0u);
  // The national digest has code 1; the openssl chains above use 2 to 6.
  EXPECT_EQ(code, 1u);
  again->Release();

  // The national provider itself accepts the signature over the signed part.
  {
    // Skips the outer header: the tag, the length byte and, when its high bit is set, as many
    // further bytes as its low seven bits say. A header 30 82 xx xx gives 4. The signed part
    // begins there, and its own header is part of what is hashed.
    size_t tbsStart = signedDer[1] & 0x80 ? 2 + (signedDer[1] & 0x7F) : 2;
    size_t tbsLength = (size_t)(tbs.size());
    BYTE hash[32];
    ASSERT_EQ(ProviderFacades::National()->GOST34311HashData(signedDer.data() + tbsStart, (DWORD)tbsLength, dke,
                                                             nullptr, hash),
              CSP_OK);
    // The signature is the last element, so the final 2 * L bytes are its two halves. They are
    // copied to a larger zeroed buffer for the provider, and the key is passed in the provider's
    // 76-byte form.
    Bytes tail(signedDer.end() - 2 * L, signedDer.end());
    BYTE sig[160] = {0};
    memcpy(sig, tail.data(), tail.size());
    EXPECT_EQ(ProviderFacades::National()->DSTU4145VerifySignature(hash, &p, &r, pub76, sig), CSP_OK) << name;
  }

  // Halves longer than the provider's, as other implementations write
  // them, verify when the extra bytes are zero.
  {
    size_t tbsStart = signedDer[1] & 0x80 ? 2 + (signedDer[1] & 0x7F) : 2;
    // Cut from the signed certificate, so the rebuilt ones carry exactly the bytes that were
    // signed.
    Bytes signedTbs(signedDer.begin() + tbsStart, signedDer.begin() + tbsStart + tbs.size());
    Bytes value(signedDer.end() - 2 * L, signedDer.end());
    for (BYTE extra : {0x00, 0x01}) {
      // Each half grows by one byte, from 22 to 23 for the 163-bit curve. Halves are
      // little-endian, so the added byte is the most significant: zero leaves the number
      // unchanged, while 1 adds 2^(8 * L) to the second half and must be refused, not cut off.
      Bytes longer(value.begin(), value.begin() + L);
      longer.push_back(0);
      longer.insert(longer.end(), value.begin() + L, value.end());
      longer.push_back(extra);
      IPKICertificate3* c = Decode(Seq({signedTbs, alg, Bits(Tlv(0x04, longer))}));
      ASSERT_NE(c, nullptr);
      if (extra == 0) EXPECT_EQ(Verify(c, c), 0u) << name;
      else EXPECT_EQ(Verify(c, c), (DWORD)PKI_E_SIGNATURE) << name;
      c->Release();
    }
  }

  IPKICertificate3* changed = Decode(Tampered(signedDer, "National Test"));
  ASSERT_NE(changed, nullptr);
  IPKICertificate3* signer = Decode(signedDer);
  BYTE issuerKey[PKI_NATIONAL_KEY_MAX];
  DWORD issuerLength = sizeof issuerKey;
  IPKIKeyParameters* issuerParams = nullptr;
  ASSERT_EQ(signer->GetNationalPublicKey(issuerKey, &issuerLength, &issuerParams), 0u);
  // Verified twice (the second answer is the remembered one); neither the
  // tampered certificate nor another key passes after that.
  EXPECT_EQ(signer->VerifyNational(issuerKey, issuerLength, issuerParams), 0u) << name;
  EXPECT_EQ(signer->VerifyNational(issuerKey, issuerLength, issuerParams), 0u) << name;
  EXPECT_EQ(changed->VerifyNational(issuerKey, issuerLength, issuerParams), (DWORD)PKI_E_SIGNATURE) << name;
  // Alters the key after it has been accepted twice, so a remembered answer that ignored the key
  // would pass here. The changed bytes need not be a valid key, hence any nonzero result will do.
  issuerKey[1] ^= 0x02;
  EXPECT_NE(signer->VerifyNational(issuerKey, issuerLength, issuerParams), 0u) << name;
  issuerParams->Release();
  signer->Release();
  changed->Release();
  params->Release();
  }
};

TEST_F(NationalCertificates, SignedThroughTheProviderAndVerified) {
  int checked = 0;
  for (const auto& rec : ovtest::Dstu4145Curves()) {
    if (rec.onb) continue;
    const std::string& name = rec.name;
    // Three sizes keep the run short: the smallest, the common and the largest curve.
    if (name != "M163_PB" && name != "M257_PB" && name != "M431_PB") continue;
    SignAndCheck(name, CurveOf(rec), nullptr);
    // A fatal failure in SignAndCheck returns from that function alone; without this line the loop
    // would go on to the next curve.
    if (HasFatalFailure()) return;
    ++checked;
  }
  // Guards against a renamed or missing curve record, which would otherwise let the loop pass with
  // fewer curves or none.
  EXPECT_EQ(checked, 3);
}

// Another implementation drops the leading zero bytes of r and s (halves of
// equal length, shorter than the order): a certificate and a CRL signed so
// verify, and so do the same signatures at full length.
TEST_F(NationalCertificates, ShortHalvesVerifyOnCertificatesAndCRLs) {
  const ovtest::Dstu4145CurveRecord* rec = ovtest::Dstu4145CurveNamed("M163_PB");
  ASSERT_TRUE(rec);
  const PKIDSTU4145Curve curve = CurveOf(*rec);
  IPKIKeyParameters* params = nullptr;
  ASSERT_EQ(asntest::MakeNationalParameters(m_lib, curve, nullptr, &params), 0u);
  PKIBlob enc = {0, nullptr};
  ASSERT_EQ(params->GetParameters(nullptr, &enc, nullptr), 0u);
  const Bytes encodedParameters(enc.data, enc.data + enc.length);
  m_lib->FreeBlob(&enc);
  params->Release();
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  Records(curve, p, r);
  const size_t L = 2 * ((OrderBits(curve) + 15) / 16);  // 22: the provider's half
  const size_t kShort = 20;                              // one byte below ceil(163 / 8)
  BYTE d[64] = {0};
  ASSERT_EQ(ProviderFacades::National()->GenerateRandom(d, (DWORD)L), CSP_OK);
  // For 163 bits this starts at 162 / 8 = 20 and clears bytes 20 and 21, so d stays under 2^160
  // and below the order.
  for (size_t i = (OrderBits(curve) - 1) / 8; i < L; ++i) d[i] = 0;
  d[0] |= 1;
  BYTE pub76[76] = {0};
  ASSERT_EQ(ProviderFacades::National()->DSTU4145GetPublicKey(&p, &r, d, pub76), CSP_OK);
  const Bytes pub(pub76, pub76 + (curve.m + 7) / 8);

  const Bytes alg = Seq({Oid("1.2.804.2.1.1.1.1.3.1.1")});
  const Bytes name = Seq({Tlv(0x31, Seq({Oid("2.5.4.3"), Utf8("Short Halves")}))});
  const Bytes t0 = Tlv(0x17, Bytes{'2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
  const Bytes t1 = Tlv(0x17, Bytes{'3', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
  const Bytes certTbs = Seq({Tlv(0xA0, Tlv(0x02, {2})), Tlv(0x02, {0x12}), alg, name, Seq({t0, t1}), name,
                             Seq({Seq({Oid("1.2.804.2.1.1.1.1.3.1.1"), encodedParameters}), Bits(Tlv(0x04, pub))})});
  // An empty revocation list under the same issuer name, signed with the same key, so the key read
  // from the certificate can check it.
  const Bytes crlTbs = Seq({Tlv(0x02, {1}), alg, name, t0, t1});
  // Signs until both halves fit in 20 bytes (one signature in about 64);
  // gives the signature with halves of `half` bytes.
  const auto sign = [&](const Bytes& tbs, size_t half) {
    BYTE hash[32];
    EXPECT_EQ(ProviderFacades::National()->GOST34311HashData(tbs.data(), (DWORD)tbs.size(), nullptr, nullptr, hash),
              CSP_OK);
    // The search relies on the provider giving a different signature on each call for the same
    // hash. The limit turns a provider that does not into a test failure instead of an endless
    // loop.
    for (int attempt = 0; attempt < 4000; ++attempt) {
      BYTE sig[160] = {0};
      if (ProviderFacades::National()->DSTU4145SignHash(hash, &p, &r, d, sig) != CSP_OK) break;
      // Bytes 20 and 21 are the top of r, and the same offsets after L the top of s. Both must be
      // zero in the full-length case too, so the two forms differ in length and not in the kind of
      // value they hold.
      if (sig[kShort] || sig[kShort + 1] || sig[L + kShort] || sig[L + kShort + 1]) continue;
      // A half of 20 drops the two zero bytes of each number, and a half of 22 keeps them, giving
      // signatures of 40 and 44 bytes.
      Bytes out(sig, sig + half);
      out.insert(out.end(), sig + L, sig + L + half);
      return out;
    }
    ADD_FAILURE() << "no signature with short halves";
    return Bytes();
  };
  for (size_t half : {kShort, L}) {
    SCOPED_TRACE(half);
    const Bytes certSig = sign(certTbs, half), crlSig = sign(crlTbs, half);
    ASSERT_EQ(certSig.size(), 2 * half);
    IPKICertificate3* cert = Decode(Seq({certTbs, alg, Bits(Tlv(0x04, certSig))}));
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(Verify(cert, cert), 0u);
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    IPKIKeyParameters* keyParams = nullptr;
    ASSERT_EQ(cert->GetNationalPublicKey(key, &length, &keyParams), 0u);
    IPKICRL* crl = nullptr;
    ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_CRL, PKI_IID_CRL, (void**)&crl), 0u);
    const Bytes crlDer = Seq({crlTbs, alg, Bits(Tlv(0x04, crlSig))});
    PKIBlob in = {crlDer.size(), const_cast<BYTE*>(crlDer.data())};
    ASSERT_EQ(crl->Decode(&in), 0u);
    EXPECT_EQ(crl->VerifyNational(key, length, keyParams), 0u);
    // A changed byte of the short form is still refused.
    Bytes changed = crlSig;
    // The byte lies in the low part of r, so the length and the dropped zero bytes are as before
    // and the value alone is wrong.
    changed[3] ^= 0x40;
    IPKICRL* bad = nullptr;
    ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_CRL, PKI_IID_CRL, (void**)&bad), 0u);
    const Bytes badDer = Seq({crlTbs, alg, Bits(Tlv(0x04, changed))});
    PKIBlob badIn = {badDer.size(), const_cast<BYTE*>(badDer.data())};
    ASSERT_EQ(bad->Decode(&badIn), 0u);
    EXPECT_EQ(bad->VerifyNational(key, length, keyParams), (DWORD)PKI_E_SIGNATURE);
    bad->Release();
    crl->Release();
    // Held until here because both revocation list checks use these parameters.
    keyParams->Release();
    cert->Release();
  }
}

TEST_F(NationalCertificates, OwnSBoxSignsAndVerifies) {
  const ovtest::Dstu4145CurveRecord* rec = ovtest::Dstu4145CurveNamed("M257_PB");
  ASSERT_TRUE(rec);
  PKIDSTU4145Curve curve = CurveOf(*rec);
  // The standard S-box with two rows exchanged is another valid S-box.
  IPKIKeyParameters* standard = nullptr;
  ASSERT_EQ(asntest::MakeNationalParameters(m_lib, curve, nullptr, &standard), 0u);
  BYTE dke[64];
  // Null for the first two outputs asks for the S-box alone.
  ASSERT_EQ(standard->GetParameters(nullptr, nullptr, dke), 0u);
  standard->Release();
  BYTE row[8];
  // The rows are 8 bytes each. The first is saved, the second moved into its place and the saved
  // one written after it; whole rows move, so the contents of each stay intact.
  memcpy(row, dke, 8);
  memmove(dke, dke + 8, 8);
  memcpy(dke + 8, row, 8);
  // SignAndCheck hands this S-box to the provider directly as well, so a library that fell back to
  // the standard one would disagree with the provider's hash.
  SignAndCheck("M257 own S-box", curve, dke);
}

TEST_F(NationalCertificates, NamesHashThroughTheProviders) {
  BYTE gost[32], sha[32], viaObject[32], dstu[64];
  // The same name is hashed from text and, below, from an object built attribute by attribute;
  // equal hashes show that both routes encode it identically.
  ASSERT_EQ(m_lib->HashNameGOST(L"C=UA, CN=Тест", gost), 0u);
  ASSERT_EQ(m_lib->HashNameSHA(L"C=UA, CN=Тест", 256, sha), 0u);
  LPCSTR oids[] = {"2.5.4.6", "2.5.4.3"};
  LPCWSTR values[] = {L"UA", L"Тест"};
  IPKIName* name = nullptr;
  ASSERT_EQ(m_lib->MakeName(2, oids, values, &name), 0u);
  ASSERT_EQ(m_lib->HashNameObjectGOST(name, viaObject), 0u);
  EXPECT_EQ(0, memcmp(gost, viaObject, 32));
  ASSERT_EQ(m_lib->HashNameObjectSHA(name, 256, viaObject), 0u);
  EXPECT_EQ(0, memcmp(sha, viaObject, 32));
  // The same name through the providers directly.
  PKIBlob enc = {0, nullptr};
  ASSERT_EQ(name->Encode(&enc), 0u);
  BYTE direct[64];
  // Hashes the encoded name directly, which shows that the library's result is the plain digest of
  // the encoding with nothing added.
  ASSERT_EQ(ProviderFacades::National()->GOST34311HashData(enc.data, (DWORD)enc.length, nullptr, nullptr, direct),
            CSP_OK);
  EXPECT_EQ(0, memcmp(gost, direct, 32));
  // Asks for a 48-byte digest, so 48 of the buffer's 64 bytes are compared.
  ASSERT_EQ(ProviderFacades::National()->DSTU7564HashData(enc.data, (DWORD)enc.length, nullptr, 48, direct), CSP_OK);
  ASSERT_EQ(m_lib->HashNameObjectDSTU7564(name, 48, dstu), 0u);
  EXPECT_EQ(0, memcmp(dstu, direct, 48));
  m_lib->FreeBlob(&enc);
  // The form as held equals the plain hash; the all-UTF8 form differs (the
  // country is a PrintableString).
  ASSERT_EQ(m_lib->HashNameObjectGOSTForm(name, 2, viaObject), 0u);
  EXPECT_EQ(0, memcmp(gost, viaObject, 32));
  ASSERT_EQ(m_lib->HashNameObjectGOSTForm(name, 1, viaObject), 0u);
  EXPECT_NE(0, memcmp(gost, viaObject, 32));
  // Form 0 gives the same hash as form 2 for this name, and form 3 below is refused.
  ASSERT_EQ(m_lib->HashNameObjectGOSTForm(name, 0, viaObject), 0u);
  EXPECT_EQ(0, memcmp(gost, viaObject, 32));
  EXPECT_NE(m_lib->HashNameObjectGOSTForm(name, 3, viaObject), 0u);
  name->Release();
  // Key-data records by digest code.
  BYTE key[33];
  memset(key, 0x5A, sizeof key);
  // Each of these digest codes yields a 32-byte identifier. The record owns two blobs and both go
  // back to the library in each round.
  for (DWORD c : {1u, 7u, 8u, 9u}) {
    PKIKeyDataRecord record = {};
    ASSERT_EQ(m_lib->MakeKeyDataWithCode(key, sizeof key, nullptr, c, &record), 0u) << c;
    EXPECT_EQ(record.identifier.length, 32u);
    m_lib->FreeBlob(&record.encoded);
    m_lib->FreeBlob(&record.identifier);
  }
  PKIKeyDataRecord record = {};
  // Code 4 is what SHA-256 certificates report above, but it is not accepted for key data.
  EXPECT_NE(m_lib->MakeKeyDataWithCode(key, sizeof key, nullptr, 4, &record), 0u);
}

}  // namespace
