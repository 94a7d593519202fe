// ov: own unit (file-local names shared with other files)
// The authority's services and the signature stores handed to the XML
// library, in a started library whose store holds an openssl authority:
// tokens of `openssl ts -reply` checked against the digest they cover,
// responses of `openssl ocsp` (full and basic) deciding the signer's check,
// time stamps and status answers fetched from openssl servers on
// 127.0.0.1, and CAdES signers of `openssl cms -sign` and of the library
// counted, selected, verified and raised to the validation-data levels.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "RefHolder.h"
#include "TempFolder.h"
#include "certificates/NetFacade.h"
#include "cms/testing/SigningTestSupport.h"
#include "documents/xml/XMLStores.h"
#include "formats/FormatsStartup.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/OutsideLibraries.h"
#include "library/testing/AuthorityServersTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An RSA authority with an RSA and an ECDSA signer, a time-stamping
// authority and an OCSP responder; the responder's index says the ECDSA
// signer is revoked. Full and basic responses for both signers.
const char kAuthorityScript[] =
    "set -e\n"
    "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj '/CN=XML Stores CA' -days 3 "
    "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null\n"
    "openssl x509 -in ca.pem -outform DER -out ca.der\n"
    "printf 'keyUsage=critical,digitalSignature,nonRepudiation\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > signer.ext\n"
    "printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=OCSPSigning\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > ocsp.ext\n"
    "printf 'keyUsage=critical,digitalSignature,nonRepudiation\\nextendedKeyUsage=critical,timeStamping\\n"
    "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' > tsa.ext\n"
    "openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj '/CN=XML Stores RSA' 2>/dev/null\n"
    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr "
    "-subj '/CN=XML Stores EC' 2>/dev/null\n"
    "openssl req -newkey rsa:2048 -nodes -keyout ocsp.key -out ocsp.csr -subj '/CN=XML Stores OCSP' 2>/dev/null\n"
    "openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj '/CN=XML Stores TSA' 2>/dev/null\n"
    "for n in rsa:7101:signer ec:7102:signer ocsp:7103:ocsp tsa:7104:tsa; do IFS=: read k s e <<< \"$n\"; "
    "openssl x509 -req -in $k.csr -CA ca.pem -CAkey ca.key -set_serial 0x$s -days 3 -extfile $e.ext "
    "-out $k.pem 2>/dev/null; openssl x509 -in $k.pem -outform DER -out $k.der; done\n"
    "for k in rsa ec; do openssl pkcs8 -topk8 -nocrypt -in $k.key -outform DER -out $k.p8; done\n"
    "end=$(date -u -d '+3 days' +%y%m%d%H%M%SZ); was=$(date -u -d '-1 day' +%y%m%d%H%M%SZ)\n"
    "printf 'V\\t%s\\t\\t7101\\tunknown\\t/CN=XML Stores RSA\\nR\\t%s\\t%s\\t7102\\tunknown\\t/CN=XML Stores EC\\n' "
    "$end $end $was > index.txt\n"
    // The server runs in the test's folder: the authority's files by full path.
    "printf '[ tsa ]\\ndefault_tsa = tsa1\\n[ tsa1 ]\\nserial = %s/tsaserial\\ncrypto_device = builtin\\n"
    "signer_cert = %s/tsa.pem\\nsigner_key = %s/tsa.key\\nsigner_digest = sha256\\n"
    "default_policy = 1.3.6.1.4.1.61001.1\\ndigests = sha1, sha256, sha384, sha512\\nordering = no\\n"
    "tsa_name = no\\ness_cert_id_chain = no\\ness_cert_id_alg = sha256\\n' \"$PWD\" \"$PWD\" \"$PWD\" > tsa.cnf\n"
    "echo 2A > tsaserial\n"
    "printf 'signed by two' > data.bin\n"
    "openssl cms -sign -binary -md sha256 -in data.bin -signer rsa.pem -inkey rsa.key -outform DER -out one.der\n"
    "openssl cms -sign -binary -md sha256 -in data.bin -signer rsa.pem -inkey rsa.key -signer ec.pem -inkey ec.key "
    "-outform DER -out two.der\n"
    "openssl cms -sign -binary -nodetach -md sha256 -in data.bin -signer ec.pem -inkey ec.key -outform DER "
    "-out inside.der\n"
    "openssl cms -sign -binary -noattr -md sha256 -in data.bin -signer rsa.pem -inkey rsa.key -outform DER "
    "-out noattr.der\n"
    "for k in rsa ec; do openssl ocsp -issuer ca.pem -cert $k.pem -no_nonce -reqout $k.req; "
    "openssl ocsp -index index.txt -CA ca.pem -rsigner ocsp.pem -rkey ocsp.key -reqin $k.req -respout $k.ocsp "
    "-ndays 1 2>/dev/null; "
    "openssl asn1parse -inform DER -in $k.ocsp -strparse $(openssl asn1parse -inform DER -in $k.ocsp | "
    "grep 'OCTET STRING' | head -1 | cut -d: -f1 | tr -d ' ') -noout -out $k.basic; done\n";

// A SignedData whose one signer (RSA, without certificates) claims to have
// signed data.bin on 1 January 2001, long before its certificate was made.
const char kClaimedTimeScript[] =
    "set -e\n"
    "md=$(openssl dgst -sha256 -binary data.bin | od -An -tx1 | tr -d ' \\n')\n"
    "attrs=\"[attrs]\n"
    "ct=SEQUENCE:ct\n"
    "st=SEQUENCE:st\n"
    "md=SEQUENCE:md\n"
    "[ct]\n"
    "o=OID:contentType\n"
    "v=SET:ctv\n"
    "[ctv]\n"
    "v=OID:pkcs7-data\n"
    "[st]\n"
    "o=OID:signingTime\n"
    "v=SET:stv\n"
    "[stv]\n"
    "v=UTCTIME:010101120000Z\n"
    "[md]\n"
    "o=OID:messageDigest\n"
    "v=SET:mdv\n"
    "[mdv]\n"
    "v=FORMAT:HEX,OCTETSTRING:$md\"\n"
    "printf 'asn1=SET:attrs\\n%s\\n' \"$attrs\" > attrs.cnf\n"
    "openssl asn1parse -genconf attrs.cnf -noout -out attrs.der\n"
    "sig=$(openssl dgst -sha256 -sign rsa.key attrs.der | od -An -tx1 | tr -d ' \\n')\n"
    "printf 'asn1=SEQUENCE:ci\n"
    "[ci]\n"
    "t=OID:pkcs7-signedData\n"
    "c=EXPLICIT:0,SEQUENCE:sd\n"
    "[sd]\n"
    "v=INTEGER:1\n"
    "a=SET:algs\n"
    "e=SEQUENCE:encap\n"
    "s=SET:signers\n"
    "[algs]\n"
    "a=SEQUENCE:sha256\n"
    "[sha256]\n"
    "o=OID:sha256\n"
    "[encap]\n"
    "o=OID:pkcs7-data\n"
    "[signers]\n"
    "s=SEQUENCE:si\n"
    "[si]\n"
    "v=INTEGER:1\n"
    "i=SEQUENCE:ias\n"
    "d=SEQUENCE:sha256\n"
    "a=IMPLICIT:0,SET:attrs\n"
    "s=SEQUENCE:rsa\n"
    "g=FORMAT:HEX,OCTETSTRING:%s\n"
    "[ias]\n"
    "n=SEQUENCE:name\n"
    "s=INTEGER:0x7101\n"
    "[name]\n"
    "r=SET:rdn\n"
    "[rdn]\n"
    "a=SEQUENCE:atv\n"
    "[atv]\n"
    "o=OID:commonName\n"
    "v=UTF8:XML Stores CA\n"
    "[rsa]\n"
    "o=OID:rsaEncryption\n"
    "n=NULL\n"
    "%s\\n' \"$sig\" \"$attrs\" > sd.cnf\n"
    "openssl asn1parse -genconf sd.cnf -noout -out claimed.der\n";

std::string B64(const Bytes& b) { return cmstest::Base64Text(b); }
Bytes Unbase64(const std::string& s) { return cmstest::Base64Bytes(s); }

// openssl's check of a detached SignedData over data.bin, every signer
// against the authority.
::testing::AssertionResult OpenSSLVerifies(const ovtest::TempFolder& pki, const Bytes& der) {
  // The file is written into the suite's shared folder and overwritten by the next call, because
  // the command line tool reads the SignedData from disk next to data.bin and ca.pem.
  pki.Write("checked.der", der);
  // The shell merges stderr into stdout so that openssl's reason for a refusal ends up in the
  // failure message. The purpose is set to any so that the signers' key usage extensions do not
  // decide the result.
  ovtest::ShellResult v = ovtest::RunShell("cd " + pki.Dir() +
                                           " && openssl cms -verify -binary -inform DER -in checked.der -content "
                                           "data.bin -CAfile ca.pem -purpose any -out /dev/null 2>&1");
  if (v.status == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << v.output;
}

// The digest comes from the library's own hash code. The tests then hold it against tokens and
// signatures that openssl made over data.bin, so a wrong digest here would show up as a mismatch
// there.
Bytes Sha256(const Bytes& data) {
  Bytes out(32);
  EXPECT_EQ(XMLHashData(LibraryXMLCryptoServices(), XML_HASH_SHA256, nullptr, data.data(), (DWORD)data.size(),
                        out.data(), 32),
            0u);
  return out;
}

// The suite shares one folder of openssl output, while the library is started again for each test.
// Tests leave files such as token.der, fetched.tst and checked.der in that folder, so a test must
// write what it reads back rather than rely on an earlier test.
class XMLStoresTest : public filestoretest::AuthorityLibraryTest {
 protected:
  // The second script signs with rsa.key and hashes data.bin, both made by the first, so it has to
  // run after it. The && skips it when the first fails, and s_ready then stays false.
  static void SetUpTestSuite() {
    s_pki = new ovtest::TempFolder("ovxmlstorespki_");
    s_ready = s_pki->Run(kAuthorityScript) && s_pki->Run(kClaimedTimeScript);
  }
  static void TearDownTestSuite() {
    delete s_pki;
    s_pki = nullptr;
  }
  XMLStoresTest() : AuthorityLibraryTest("xmlstores") {}
  // A fatal failure here keeps the test body from running. The wrapper around StartLibrary is
  // needed because an ASSERT inside a called function returns from that function alone. The list
  // names the root and the RSA signer; the ECDSA, time-stamping and responder certificates are
  // left out, so they have to come from a signature, a token or a response.
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "openssl made no authority";
    ASSERT_NO_FATAL_FAILURE(StartLibrary(*s_pki, {"ca.der", "rsa.der"}));
  }

  // The openssl servers on 127.0.0.1, named in the settings.
  void StartServers() { m_servers.Start(*s_pki); }

  // Load takes the certificate as base64 text, so the DER file is encoded first. The caller owns
  // the returned reference and must release it. EXPECT is used because gtest's ASSERT macros
  // cannot stand in a function that returns a value.
  IXMLCertificate* Certificate(const std::string& name) {
    IXMLCertificate* c = nullptr;
    EXPECT_EQ(m_pFactory->CreateCertificate(&c), 0u);
    const std::string text = B64(s_pki->Read(name));
    EXPECT_EQ(c->Load(text.c_str(), (DWORD)text.size()), 0u);
    return c;
  }
  // Copies the text by its count, not up to a terminator, and then gives the buffer back to the
  // factory with the same count. The pointer must not be used after the call.
  std::string TakeText(char* p, DWORD cch) {
    std::string s(p, cch);
    m_pFactory->FreeMemory(p, cch);
    return s;
  }
  // A signature store holding the authorities' certificates as a
  // signature's certificate values would.
  IXMLSignatureStore* Store() {
    // The caller owns the store and releases it. The signer, responses and tokens are left unset,
    // so each test adds just the ones whose effect it looks at.
    IXMLSignatureStore* store = nullptr;
    EXPECT_EQ(m_pFactory->CreateSignatureStore(&store), 0u);
    for (const char* name : {"tsa.der", "ocsp.der"}) {
      const std::string text = B64(s_pki->Read(name));
      EXPECT_EQ(store->AddCertificateValue(text.c_str(), (DWORD)text.size()), 0u) << name;
    }
    const std::string root = B64(s_pki->Read("ca.der"));
    EXPECT_EQ(store->AddCertificateValue(root.c_str(), (DWORD)root.size()), 0u) << "a root is taken and not kept";
    return store;
  }
  // The store's signer raised to the level, as DER.
  Bytes Raised(IXMLCAdESSignatureStore* store, ULONGLONG level) {
    // The pointer starts as null so that a failed raise, which EXPECT reports without stopping,
    // ends in an empty result instead of a read through a null pointer. Callers check for
    // emptiness before they open the bytes.
    BYTE* raised = nullptr;
    DWORD cb = 0;
    EXPECT_EQ(store->RaiseSignLevel(level, &raised, &cb), 0u);
    if (raised == nullptr)
      return {};
    // The bytes are copied before the factory's buffer is freed; the other order would read
    // released memory.
    const Bytes der(raised, raised + cb);
    m_pFactory->FreeMemory(raised, cb);
    return der;
  }
  // Callers pass temporaries straight from Read, which are gone once this returns, so the store
  // has to work from bytes of its own after SetSignedData. The caller releases the store.
  IXMLCAdESSignatureStore* CAdESStore(const Bytes& der) {
    IXMLCAdESSignatureStore* store = nullptr;
    EXPECT_EQ(m_pFactory->CreateCAdESSignatureStore(&store), 0u);
    EXPECT_EQ(store->SetSignedData(der.data(), (DWORD)der.size()), 0u);
    return store;
  }

  // Static because gtest makes a new fixture object for each test, while the keys and certificates
  // are made once for the suite.
  static ovtest::TempFolder* s_pki;
  static bool s_ready;
};

ovtest::TempFolder* XMLStoresTest::s_pki = nullptr;
bool XMLStoresTest::s_ready = false;

TEST_F(XMLStoresTest, SignatureTimeStampOfOpenSSLCoversItsDigestOnly) {
  // The -cert option asks for the authority's certificate inside the token, which the store
  // without certificate values relies on further down. With -token_out openssl writes the bare
  // token rather than the whole time-stamp response.
  ASSERT_TRUE(s_pki->Run("openssl ts -query -data data.bin -sha256 -cert -out q.tsq && openssl ts -reply -queryfile "
                         "q.tsq -config tsa.cnf -token_out -out token.der 2>/dev/null"));
  const Bytes digest = Sha256(s_pki->Read("data.bin"));
  IXMLSignatureStore* store = Store();
  SYSTEMTIME t = {};
  // With no token set there is no time to give, which is reported as 8 and not as a zeroed time
  // with success.
  EXPECT_EQ(store->GetSignatureTimeStampTime(&t), 8u);
  // Text that is not base64 is refused with 5, and the same store still takes a proper token
  // afterwards.
  EXPECT_EQ(store->SetSignatureTimeStamp("%%%", 3), 5u);
  const std::string token = B64(s_pki->Read("token.der"));
  ASSERT_EQ(store->SetSignatureTimeStamp(token.c_str(), (DWORD)token.size()), 0u);
  EXPECT_EQ(store->GetSignatureTimeStampTime(&t), 0u);
  EXPECT_GE(t.wYear, 2025);
  // On success the answer is the hash algorithm of the token's imprint, not zero, so a caller must
  // compare it with an algorithm code and not treat nonzero as failure.
  EXPECT_EQ(store->VerifySignatureTimeStamp(), (DWORD)XML_HASH_SHA256);
  EXPECT_EQ(store->CheckSignatureTimeStamp(digest.data(), 32), 0u);
  // The bytes given are a correct prefix of the digest, so a comparison over the given length
  // alone would wrongly match. A length that differs from the imprint's 32 counts as a mismatch,
  // 9, like a wrong digest.
  EXPECT_EQ(store->CheckSignatureTimeStamp(digest.data(), 31), 9u) << "one byte short";
  Bytes other = digest;
  // Changes the lowest bit of the last byte, so that a comparison stopping before the end would be
  // noticed.
  other[31] ^= 1;
  EXPECT_EQ(store->CheckSignatureTimeStamp(other.data(), 32), 9u);
  // The archive time stamp is a token of its own.
  EXPECT_EQ(store->GetArchiveTimeStampTime(&t), 8u);
  // The signature time stamp is already held at this point and covers this very digest, so the 4
  // shows that the archive check does not fall back to it.
  EXPECT_EQ(store->CheckArchiveTimeStamp(digest.data(), 32), 4u);
  ASSERT_EQ(store->SetArchiveTimeStamp(token.c_str(), (DWORD)token.size()), 0u);
  EXPECT_EQ(store->CheckArchiveTimeStamp(digest.data(), 32), 0u);
  // Release returns the references left. Zero means that setting tokens and checking them left no
  // extra reference to the store behind.
  EXPECT_EQ(store->Release(), 0u);
  // A signature that brings no certificate values: the token's own
  // certificate and the store's authority answer all the same.
  IXMLSignatureStore* bare = nullptr;
  ASSERT_EQ(m_pFactory->CreateSignatureStore(&bare), 0u);
  ASSERT_EQ(bare->SetSignatureTimeStamp(token.c_str(), (DWORD)token.size()), 0u);
  EXPECT_EQ(bare->CheckSignatureTimeStamp(digest.data(), 32), 0u);
  EXPECT_EQ(bare->CheckSignatureTimeStamp(other.data(), 32), 9u);
  EXPECT_EQ(bare->Release(), 0u);
}

TEST_F(XMLStoresTest, HeldOpenSSLResponsesFullAndBasicDecideTheSignerCheck) {
  // Each signer appears with the full OCSP response and with the basic response cut out of it.
  // Both forms must give the same answer: 0 for the RSA signer, listed as valid in the responder's
  // index, and 27 for the revoked ECDSA one.
  const struct {
    const char* certificate;
    const char* response;
    DWORD expected;
  } rows[] = {{"rsa.der", "rsa.ocsp", 0}, {"rsa.der", "rsa.basic", 0}, {"ec.der", "ec.ocsp", 27},
              {"ec.der", "ec.basic", 27}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.response);
    IXMLSignatureStore* store = Store();
    IXMLCertificate* signer = Certificate(row.certificate);
    ASSERT_EQ(store->SetSignerCertificate(signer), 0u);
    // The test gives up its reference right after handing the certificate over, so the store must
    // keep what it needs for the checks below by itself.
    signer->Release();
    // Starts as TRUE so that the FALSE expected below can only come from the call. Missing
    // validation data is no error: the call returns 0 and tells the lack through the flag.
    BOOL bComplete = TRUE;
    EXPECT_EQ(store->CheckValidationData(&bComplete), 0u);
    EXPECT_EQ(bComplete, FALSE) << "no response for the signer";
    // The text decodes to the two bytes 30 00, well-formed DER with nothing in it, so the refusal
    // comes from reading the response and not from the base64 step.
    EXPECT_EQ(store->AddRevocationValue("MAA=", 4), 5u) << "an empty sequence is no response";
    const std::string response = B64(s_pki->Read(row.response));
    ASSERT_EQ(store->AddRevocationValue(response.c_str(), (DWORD)response.size()), 0u);
    // No OCSP server is named: the held response alone tells the status.
    EXPECT_EQ(store->CheckSigner(), row.expected);
    // Completeness is about coverage, not about the verdict: the revoked signer's rows expect TRUE
    // here too, although CheckSigner has just answered 27.
    EXPECT_EQ(store->CheckValidationData(&bComplete), 0u);
    EXPECT_EQ(bComplete, TRUE) << "the response covers the signer, the store's root its issuer";
    store->Release();
  }
  // A response that answers for no certificate of the chain.
  IXMLSignatureStore* store = Store();
  IXMLCertificate* signer = Certificate("rsa.der");
  ASSERT_EQ(store->SetSignerCertificate(signer), 0u);
  signer->Release();
  // The first response covers the signer and the second speaks of the ECDSA certificate, which is
  // not in this chain. The surplus one turns the result into 5 even though nothing is missing.
  for (const char* name : {"rsa.ocsp", "ec.basic"}) {
    const std::string response = B64(s_pki->Read(name));
    ASSERT_EQ(store->AddRevocationValue(response.c_str(), (DWORD)response.size()), 0u);
  }
  BOOL bComplete = TRUE;
  EXPECT_EQ(store->CheckValidationData(&bComplete), 5u);
  store->Release();
}

// The signing time a signature claims is the signer's own word: without a
// signature time stamp the certificate is checked now. A claimed time long
// before the certificate was issued changes nothing.
TEST_F(XMLStoresTest, AClaimedSigningTimeIsNotTheTimeOfTheCheck) {
  IXMLSignatureStore* store = Store();
  IXMLCertificate* signer = Certificate("rsa.der");
  ASSERT_EQ(store->SetSignerCertificate(signer), 0u);
  signer->Release();
  const std::string response = B64(s_pki->Read("rsa.ocsp"));
  ASSERT_EQ(store->AddRevocationValue(response.c_str(), (DWORD)response.size()), 0u);
  // SYSTEMTIME puts the day of the week between month and day, so the fields read year 2001, month
  // 1, Monday as 1, day 1, hour 12.
  const SYSTEMTIME claimed = {2001, 1, 1, 1, 12, 0, 0, 0};
  ASSERT_EQ(store->SetSigningTime(&claimed), 0u);
  SYSTEMTIME back = {};
  EXPECT_EQ(store->GetSigningTime(&back), 0u);
  EXPECT_EQ(back.wYear, 2001);
  // The certificate became valid when the suite's script ran, so a check at the claimed time would
  // find it not yet valid. Zero therefore shows that the claimed time was not used, although the
  // store returns it unchanged.
  EXPECT_EQ(store->CheckSigner(), 0u);
  store->Release();
}

TEST_F(XMLStoresTest, ServicesFetchTimeStampsAndStatusFromLocalServers) {
  // The servers must be up and named in the settings before the first request, because the calls
  // below pass null for the address and the port.
  ASSERT_NO_FATAL_FAILURE(StartServers());
  IXMLCAServices* services = nullptr;
  ASSERT_EQ(m_pFactory->CreateCAServices(&services), 0u);
  const Bytes data = s_pki->Read("data.bin");
  const Bytes digest = Sha256(data);
  char* token = nullptr;
  DWORD cch = 0;
  IXMLCertificate* authority = nullptr;
  // A SHA-256 digest has 32 bytes; 31 are refused with 5. The token and count are not read after
  // this call, since the next one sets them.
  EXPECT_EQ(services->GetTimeStamp(XML_HASH_SHA256, digest.data(), 31, nullptr, nullptr, nullptr, 0, &token, &cch,
                                   nullptr),
            5u);
  ASSERT_EQ(services->GetTimeStamp(XML_HASH_SHA256, digest.data(), 32, nullptr, nullptr, nullptr, 0, &token, &cch,
                                   &authority),
            0u);
  const std::string text = TakeText(token, cch);
  ASSERT_NE(authority, nullptr);
  char* serial = nullptr;
  ASSERT_EQ(authority->GetSerialNumber(&serial), 0u);
  // The serial comes back as decimal text: 0x7104 is 7 * 4096 + 1 * 256 + 4 = 28932, the number
  // the script gave to the time-stamping authority.
  EXPECT_STREQ(serial, "28932");  // 0x7104
  m_pFactory->FreeMemory(serial, strlen(serial));
  authority->Release();
  s_pki->Write("fetched.tst", Unbase64(text));
  // openssl judges the fetched token independently of the library. The authority's certificate is
  // passed as untrusted so that the chain to ca.pem can be built whether or not the token carries
  // it.
  EXPECT_TRUE(s_pki->Run("openssl ts -verify -data data.bin -in fetched.tst -token_in -CAfile ca.pem "
                         "-untrusted tsa.pem"));
  IXMLSignatureStore* store = Store();
  ASSERT_EQ(store->SetSignatureTimeStamp(text.c_str(), (DWORD)text.size()), 0u);
  EXPECT_EQ(store->CheckSignatureTimeStamp(digest.data(), 32), 0u);
  store->Release();
  // The private key asks the same services for its own certificate.
  ov::RefHolder<IPKICertificate> own(cmstest::DecodedCertificate(s_pki->Read("ec.der")));
  // The private key object itself is left null, with just the certificate given: asking for a time
  // stamp needs no signing. The test that signs through the same structure fills that field.
  const XMLPrivateKeyInfo info = {2, PKI_KEY_ECDSA, nullptr, own.get(), 2, 32};
  IXMLPrivateKey* key = nullptr;
  ASSERT_EQ(m_pFactory->CreatePrivateKey(&info, &key), 0u);
  // Reuses token and cch. This is fine because TakeText has already freed the earlier buffer;
  // without that the first token would leak here.
  ASSERT_EQ(key->GetTimeStamp(XML_HASH_SHA256, digest.data(), 32, &token, &cch), 0u);
  key->Release();
  s_pki->Write("fetched.tst", Unbase64(TakeText(token, cch)));
  EXPECT_TRUE(s_pki->Run("openssl ts -verify -data data.bin -in fetched.tst -token_in -CAfile ca.pem "
                         "-untrusted tsa.pem"));

  // Asking the server about the revoked certificate answers 26, while the store's check with a
  // held response answers 27 for the same certificate, so the two codes must be kept apart.
  for (const auto& row : {std::pair<const char*, DWORD>{"rsa.der", 0}, {"ec.der", 26}}) {
    SCOPED_TRACE(row.first);
    IXMLCertificate* certificate = Certificate(row.first);
    char* response = nullptr;
    IXMLCertificate* responder = nullptr;
    EXPECT_EQ(services->GetCertificateStatus(certificate, &response, &cch, &responder), row.second);
    // The response and the responder are taken over just for status 0. For the revoked certificate
    // the test checks the code and leaves the outputs alone.
    if (row.second == 0) {
      s_pki->Write("fetched.ocsp", Unbase64(TakeText(response, cch)));
      ovtest::ShellResult r = ovtest::RunShell("cd " + s_pki->Dir() +
                                               " && openssl ocsp -respin fetched.ocsp -issuer ca.pem -cert rsa.pem "
                                               "-CAfile ca.pem -no_nonce 2>&1");
      // The verdict is searched for in the printed text because openssl's exit status does not by
      // itself say that the certificate is good.
      EXPECT_NE(r.output.find("rsa.pem: good"), std::string::npos) << r.output;
      ASSERT_NE(responder, nullptr);
      EXPECT_EQ(responder->GetKeyType(), (DWORD)XML_KEY_RSA);
      responder->Release();
    }
    certificate->Release();
  }
  services->Release();
}

// The two signers of one openssl SignedData, then one made by the library
// through the XML private key.
TEST_F(XMLStoresTest, CAdESSignersAreCountedSelectedAndVerified) {
  const Bytes data = s_pki->Read("data.bin");
  const Bytes digest = Sha256(data);
  IXMLCAdESSignatureStore* store = CAdESStore(s_pki->Read("two.der"));
  EXPECT_EQ(store->GetSignersCount(), 2u);
  // Signers are numbered from zero, so with two of them index 2 is the first one out of range.
  EXPECT_EQ(store->SelectSigner(2), 4u);
  EXPECT_EQ(store->GetStoreKind(), 1u);
  // openssl sorts the signers: each key kind once, in either order.
  uint32_t kinds = 0;
  // Each round selects anew, and the certificate, times and level read below must be those of the
  // selected signer. Values left over from the first signer would make the key kinds collected
  // here come out wrong.
  for (DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(store->SelectSigner(i), 0u);
    EXPECT_EQ(store->VerifyHash(XML_HASH_SHA256, digest.data(), 32), 0u);
    EXPECT_EQ(store->VerifyData(data.data(), (DWORD)data.size()), 0u);
    Bytes other = digest;
    other[0] ^= 1;
    EXPECT_EQ(store->VerifyHash(XML_HASH_SHA256, other.data(), 32), 9u);
    // The digest itself is right; the call is refused with 4 because the algorithm is not named,
    // which is a different answer from the 9 of a digest that does not match.
    EXPECT_EQ(store->VerifyHash(XML_HASH_UNSPECIFIED, digest.data(), 32), 4u);
    ov::RefHolder<IPKICertificate> certificate;
    ASSERT_EQ(store->GetObject(XML_OBJECT_CERTIFICATE, certificate.outVoid()), 0u);
    uint32_t kind = 0;
    ASSERT_TRUE(ThePKIFormats()->GetCertificateKeyKind(certificate.get(), &kind));
    // The key kinds are separate bits, so the OR reaches RSA | ECDSA just when the two selections
    // gave two different certificates.
    kinds |= kind;
    SYSTEMTIME t = {};
    EXPECT_EQ(store->GetSigningTime(&t), 0u) << "openssl writes a signing time";
    EXPECT_EQ(store->GetSignerTimeStampTime(&t), 8u);
    EXPECT_EQ(store->GetSignatureTimeStampTime(&t), 8u);
    // Level 1 is what a signer without a time stamp reports; the raising test starts from the same
    // value.
    EXPECT_EQ(store->GetSignLevel(), 1u);
  }
  EXPECT_EQ(kinds, (uint32_t)(PKI_KEY_RSA | PKI_KEY_ECDSA));
  store->Release();


  ov::RefHolder<IPKIPrivateKey> key;
  ASSERT_EQ(ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                               key.outVoid()),
            0u);
  Bytes p8 = s_pki->Read("ec.p8");
  // The blob points into p8 without copying, so p8 is a named, non-const vector that outlives the
  // load.
  Blob kb = {(DWORD)p8.size(), p8.data()};
  ASSERT_EQ(key->LoadPrivateKeyInfo(&kb), 0u);
  ov::RefHolder<IPKICertificate> cert(cmstest::DecodedCertificate(s_pki->Read("ec.der")));
  const XMLPrivateKeyInfo info = {2, PKI_KEY_ECDSA, key.get(), cert.get(), 2, 32};
  IXMLPrivateKey* xmlKey = nullptr;
  ASSERT_EQ(m_pFactory->CreatePrivateKey(&info, &xmlKey), 0u);
  BYTE* signedData = nullptr;
  DWORD cb = 0;
  // The signer gets the digest of data.bin and never the content, which is why the detached result
  // can be verified below both by that digest and by the data itself.
  ASSERT_EQ(xmlKey->SignEx(XML_HASH_SHA256, digest.data(), 32, 1, &signedData, &cb), 0u);
  xmlKey->Release();
  const Bytes ours(signedData, signedData + cb);
  m_pFactory->FreeMemory(signedData, cb);
  store = CAdESStore(ours);
  EXPECT_EQ(store->GetSignersCount(), 1u);
  EXPECT_EQ(store->VerifyHash(XML_HASH_SHA256, digest.data(), 32), 0u);
  EXPECT_EQ(store->VerifyData(data.data(), (DWORD)data.size()), 0u);
  // Leaving out the last byte changes the hash of the content, so the answer is 9. It shows that
  // the data passed in is really hashed.
  EXPECT_EQ(store->VerifyData(data.data(), (DWORD)data.size() - 1), 9u);
  store->Release();
}

// Without a time stamp a CAdES signer is checked now: neither a claimed
// time long past nor no time at all is the time of the check.
TEST_F(XMLStoresTest, ACAdESSignerWithoutTimeStampIsCheckedNow) {
  const Bytes data = s_pki->Read("data.bin");
  const Bytes digest = Sha256(data);
  for (const char* name : {"claimed.der", "noattr.der"}) {
    SCOPED_TRACE(name);
    IXMLCAdESSignatureStore* store = CAdESStore(s_pki->Read(name));
    SYSTEMTIME t = {};
    // 8 means that no signing time is present, as in the SignedData made without signed
    // attributes. The other one carries the time 2001 that its script wrote.
    const DWORD claimed = store->GetSigningTime(&t);
    EXPECT_EQ(claimed, std::string(name) == "claimed.der" ? 0u : 8u);
    if (claimed == 0) {
      EXPECT_EQ(t.wYear, 2001);
    }
    // The claimed-time SignedData brings no certificates, so its signer has to be found in the
    // started library's store; this is what rsa.der is put there for. Zero also shows that the
    // check did not take place in 2001, before that certificate was valid.
    EXPECT_EQ(store->VerifyData(data.data(), (DWORD)data.size()), 0u);
    EXPECT_EQ(store->VerifyHash(XML_HASH_SHA256, digest.data(), 32), 0u);
    store->Release();
  }
}

TEST_F(XMLStoresTest, RaiseSignLevelAddsTimeStampAndValidationDataKeepingOtherSigners) {
  ASSERT_NO_FATAL_FAILURE(StartServers());
  const Bytes data = s_pki->Read("data.bin");
  IXMLCAdESSignatureStore* store = CAdESStore(s_pki->Read("one.der"));
  ASSERT_EQ(store->GetSignLevel(), 1u);
  // The same store is raised twice, and each result is opened in a new store, so the level is read
  // from the DER produced and not remembered from the raise.
  for (ULONGLONG level : {4ull, 16ull}) {
    SCOPED_TRACE(level);
    const Bytes der = Raised(store, level);
    ASSERT_FALSE(der.empty());
    IXMLCAdESSignatureStore* again = CAdESStore(der);
    EXPECT_EQ(again->GetSignLevel(), level);
    SYSTEMTIME t = {};
    EXPECT_EQ(again->GetSignatureTimeStampTime(&t), 0u);
    EXPECT_EQ(again->VerifyData(data.data(), (DWORD)data.size()), 0u);
    again->Release();
    // Whatever the raise adds must leave the signed attributes and the signature untouched, or
    // openssl would refuse the result.
    EXPECT_TRUE(OpenSSLVerifies(*s_pki, der));
  }
  store->Release();

  // A signature that carries its content keeps it.
  store = CAdESStore(s_pki->Read("inside.der"));
  // The signer here is the ECDSA one, which the responder lists as revoked, and level 4 is still
  // expected to be reached.
  const Bytes inside = Raised(store, 4);
  store->Release();
  IXMLCAdESSignatureStore* again = CAdESStore(inside);
  EXPECT_EQ(again->GetSignLevel(), 4u);
  // No data is passed, so the content to verify has to come from the SignedData itself.
  EXPECT_EQ(again->VerifyData(nullptr, 0), 0u);
  again->Release();
  s_pki->Write("inside4.der", inside);
  // No -content option is given, so openssl takes the content from the file, and cmp shows that it
  // came through the raise byte for byte.
  EXPECT_TRUE(s_pki->Run("openssl cms -verify -binary -inform DER -in inside4.der -CAfile ca.pem -purpose any "
                         "-out content.out && cmp content.out data.bin"));

  // Raising one signer of two keeps the other: both still verify in openssl.
  store = CAdESStore(s_pki->Read("two.der"));
  // The RSA signer: the ECDSA one is revoked.
  ov::RefHolder<IPKICertificate> certificate;
  // Nothing has been selected yet, so this reads the certificate of signer 0. openssl decides the
  // order of the signers, hence the look at the key kind instead of a fixed index.
  ASSERT_EQ(store->GetObject(XML_OBJECT_CERTIFICATE, certificate.outVoid()), 0u);
  uint32_t kind = 0;
  ASSERT_TRUE(ThePKIFormats()->GetCertificateKeyKind(certificate.get(), &kind));
  if (kind != PKI_KEY_RSA) {
    ASSERT_EQ(store->SelectSigner(1), 0u);
  }
  const Bytes der = Raised(store, 16);
  store->Release();
  ASSERT_FALSE(der.empty());
  again = CAdESStore(der);
  ASSERT_EQ(again->GetSignersCount(), 2u);
  ULONGLONG levels = 0;
  for (DWORD i = 0; i < 2; ++i) {
    ASSERT_EQ(again->SelectSigner(i), 0u);
    levels |= again->GetSignLevel();
  }
  // The signers may come in either order, so their levels are joined: 16 | 1 = 17 means that one
  // was raised and the other still stands at level 1.
  EXPECT_EQ(levels, 16u | 1u);
  again->Release();
  // The revoked signer does not fail this check, because openssl looks at revocation just when
  // told to and the command does not ask for it.
  EXPECT_TRUE(OpenSSLVerifies(*s_pki, der));
}

}  // namespace
