// PKCS #10 requests from `openssl req -new` (RSA and ECDSA, with extension
// requests) read through SPKIFormats: their fields, requested extensions and
// key identifier, and their self-signature, which a changed byte breaks.

#include <algorithm>
#include <cstring>

#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

// One parameter of the suite. `name` becomes the prefix of the files a test makes and the suffix
// of its test name, `newkey` is pasted unquoted into the shell command, and `keyKind` is what the
// decoded request must report.
struct RequestKind {
  const char* name;
  const char* newkey;
  DWORD keyKind;
};

const RequestKind kRequestKinds[] = {
    {"rsa", "-newkey rsa:2048", PKI_KEY_RSA},
    {"ec", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", PKI_KEY_ECDSA},
};

// The outputs of GetRequestInfo, each its own buffer.
struct RequestInfo {
  // GetRequestInfo gets these as bare pointers without a size, so the capacities here are a fixed
  // agreement with it. They start uninitialised, so read them only after Info has returned true.
  char subject[1024], address[1024], phone[1024], dns[1024], email[1024], crl1[1024], crl2[1024];
  char codes[7][1024];
  BYTE keyId[32];
  SYSTEMTIME from, to, keyFrom, keyTo;
  // Start at 9 so that the 0 the tests expect must have been written by the call.
  uint32_t validity = 9, keyPeriod = 9;
  char usages[32 * 128 + 1];
  char signer[1024];
  BYTE signerSerial[20];
};

// One openssl folder serves the whole suite, while each test starts its own environment. Tests
// therefore need distinct file names, such as rsa_ext, rsa_plain and rsa_tamper.
class RequestOpenSSL : public ::testing::TestWithParam<RequestKind> {
 protected:
  static void SetUpTestSuite() { s_dir = new spkisigning::OpenSSLFolder; }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // A fatal failure here makes gtest skip the test body, so the tests can use F() without checking
  // the environment again.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }

  // A request made by openssl with `extensions` (-addext arguments), as DER.
  Bytes MakeRequest(const std::string& file, const std::string& extensions) {
    // `extensions` follows the closing quote of the subject directly, so a non-empty value must
    // begin with a space. -nodes leaves the key unencrypted, which keeps openssl from asking for a
    // passphrase.
    std::string cmd = std::string("openssl req -new ") + GetParam().newkey + " -nodes -keyout " + file +
                      ".key -outform DER -out " + file + ".der -subj '/C=UA/O=Test Org/CN=Requester'" + extensions;
    EXPECT_TRUE(s_dir->Run(cmd)) << cmd;
    return s_dir->Read(file + ".der");
  }
  // A failed decode is recorded but does not stop the test, because ASSERT macros cannot be used
  // in a function that returns a value. Callers must check the reference before using it.
  PKIRef<IPKICertificateRequest> Decode(const Bytes& der) {
    PKIRef<IPKICertificateRequest> request;
    Blob b = AsBlob(der);
    EXPECT_TRUE(F()->DecodeCertificateRequest(&b, request.out()));
    return request;
  }
  // Most arguments are char pointers told apart only by position: two swapped buffers would still
  // compile and show up only as wrong field values.
  BOOL Info(IPKICertificateRequest* request, RequestInfo& i) {
    return F()->GetRequestInfo(request, i.subject, i.address, i.phone, i.dns, i.email, i.crl1, i.crl2, i.codes[0],
                               i.codes[1], i.codes[2], i.codes[3], i.codes[4], i.codes[5], i.codes[6], i.keyId,
                               &i.from, &i.to, &i.validity, &i.keyFrom, &i.keyTo, &i.keyPeriod, i.usages, i.signer,
                               i.signerSerial);
  }
  // The RFC 5280 method-1 identifier of the request's key, computed by python.
  Bytes KeyIdByPython(const std::string& file) {
    // The Python program sits inside shell double quotes, so its own strings use single quotes. An
    // independent library computes the identifier, so an error in the code under test cannot
    // cancel itself out.
    std::string out = ovtest::Shell(
        "cd '" + s_dir->Dir() +
        "' && /usr/bin/python3 -c \"import sys;from cryptography import x509;"
        "r=x509.load_der_x509_csr(open('" +
        file + ".der','rb').read());"
               "print(x509.SubjectKeyIdentifier.from_public_key(r.public_key()).digest.hex())\"");
    Bytes id;
    // Takes two hex digits at a time up to the newline: "a1b2\n" gives A1 and B2, then stops at i
    // = 4. Empty output gives an empty identifier, hence the callers' check for 20 bytes before
    // comparing.
    for (size_t i = 0; i + 1 < out.size() && isxdigit((unsigned char)out[i]); i += 2)
      id.push_back((uint8_t)std::stoi(out.substr(i, 2), nullptr, 16));
    return id;
  }

  static spkisigning::OpenSSLFolder* s_dir;
  spkisigning::SigningEnvironment m_env;
};
spkisigning::OpenSSLFolder* RequestOpenSSL::s_dir = nullptr;

TEST_P(RequestOpenSSL, FieldsAndRequestedExtensionsReadBack) {
  const std::string file = std::string(GetParam().name) + "_ext";
  // The DNS name stands between the two addresses on purpose: the reader must sort names by type
  // and still join the addresses in request order with a semicolon.
  Bytes der = MakeRequest(file,
                          " -addext 'subjectAltName=email:one@test.ua,DNS:host.test.ua,email:two@test.ua'"
                          " -addext 'crlDistributionPoints=URI:ldap://ldap.test.ua/cn=crl,URI:http://crl.test.ua/a.crl'"
                          " -addext 'extendedKeyUsage=clientAuth,emailProtection,1.2.804.2.1.1.1.3.9'"
                          " -addext 'subjectKeyIdentifier=hash'");
  PKIRef<IPKICertificateRequest> request = Decode(der);
  ASSERT_TRUE(request);
  RequestInfo i;
  ASSERT_TRUE(Info(request.get(), i));
  EXPECT_NE(std::string(i.subject).find("Requester"), std::string::npos) << i.subject;
  EXPECT_STREQ(i.email, "one@test.ua;two@test.ua");
  EXPECT_STREQ(i.dns, "host.test.ua");
  EXPECT_STREQ(i.phone, "");
  // Without a freshest-CRL extension the second point is the second entry,
  // whatever its scheme.
  EXPECT_STREQ(i.crl1, "ldap://ldap.test.ua/cn=crl");
  EXPECT_STREQ(i.crl2, "http://crl.test.ua/a.crl");
  for (auto& c : i.codes) EXPECT_STREQ(c, "");
  EXPECT_EQ(i.validity, 0u);
  EXPECT_EQ(i.keyPeriod, 0u);
  // The usages are NUL-terminated strings laid end to end and closed by an empty one.
  // "1.3.6.1.5.5.7.3.2" has 17 characters, so the second string starts at offset 18.
  const char* p = i.usages;
  std::vector<std::string> usages;
  for (; *p; p += strlen(p) + 1) usages.push_back(p);
  EXPECT_EQ(usages, (std::vector<std::string>{"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4", "1.2.804.2.1.1.1.3.9"}));
  EXPECT_STREQ(i.signer, "");

  Bytes python = KeyIdByPython(file);
  ASSERT_EQ(python.size(), 20u);
  EXPECT_EQ(Bytes(i.keyId, i.keyId + 20), python);
  EXPECT_TRUE(F()->VerifyCertificateRequestSignature(request.get()));

  DWORD kind = 0;
  // Interface methods return 0 on success, unlike the SPKIFormats calls around them, which return
  // a BOOL.
  ASSERT_EQ(request->GetPublicKeyKind(&kind), 0u);
  EXPECT_EQ(kind, GetParam().keyKind);
  BYTE key[PKI_RSA_KEY_MAX];
  ULONGLONG length = 0;
  // One line covers both kinds: the call must succeed for RSA and fail for ECDSA. Comparing with a
  // bool also requires the success value to be exactly 1.
  EXPECT_EQ(F()->GetRequestRSAPublicKey(request.get(), key, &length), GetParam().keyKind == PKI_KEY_RSA);
  DWORD nationalLength = 0;
  // Neither kind is a national key, so this getter must refuse both requests.
  EXPECT_FALSE(F()->GetRequestSubjectPublicKey(request.get(), key, &nationalLength));
}

// With no subjectKeyIdentifier requested, the identifier has to come from the public key itself
// and still match the one Python computes.
TEST_P(RequestOpenSSL, PlainRequestDerivesItsKeyIdentifier) {
  const std::string file = std::string(GetParam().name) + "_plain";
  Bytes der = MakeRequest(file, "");
  PKIRef<IPKICertificateRequest> request = Decode(der);
  ASSERT_TRUE(request);
  RequestInfo i;
  ASSERT_TRUE(Info(request.get(), i));
  EXPECT_STREQ(i.email, "");
  EXPECT_STREQ(i.crl1, "");
  EXPECT_STREQ(i.crl2, "");
  EXPECT_EQ(i.usages[0], 0);
  EXPECT_EQ(i.validity, 0u);
  EXPECT_EQ(i.keyPeriod, 0u);
  Bytes python = KeyIdByPython(file);
  ASSERT_EQ(python.size(), 20u);
  EXPECT_EQ(Bytes(i.keyId, i.keyId + 20), python);
  // The buffer was never initialised, so zeros in bytes 20 to 31 show that the call pads a 20-byte
  // identifier to the full 32.
  EXPECT_TRUE(std::all_of(i.keyId + 20, i.keyId + 32, [](BYTE b) { return b == 0; }));
}

TEST_P(RequestOpenSSL, TamperedRequestFailsItsSignature) {
  Bytes der = MakeRequest(std::string(GetParam().name) + "_tamper", "");
  const std::string cn = "Requester";
  // The common name is stored as plain ASCII, so its bytes can be found directly in the DER.
  // Changing one letter keeps every length intact, which leaves the signature as the only thing
  // that can fail.
  auto at = std::search(der.begin(), der.end(), cn.begin(), cn.end());
  ASSERT_NE(at, der.end());
  *at ^= 0x20;  // 'r' for 'R': still a valid request
  PKIRef<IPKICertificateRequest> request = Decode(der);
  ASSERT_TRUE(request);
  EXPECT_FALSE(F()->VerifyCertificateRequestSignature(request.get()));
  // Truncated it does not decode.
  der.resize(der.size() - 3);
  // The outer length now promises three bytes more than are there. The blob is made after the
  // resize so that it carries the shorter length.
  Blob b = AsBlob(der);
  PKIRef<IPKICertificateRequest> none;
  EXPECT_FALSE(F()->DecodeCertificateRequest(&b, none.out()));
  EXPECT_FALSE(none);
}

// The suffix gives names such as Kinds/RequestOpenSSL.TamperedRequestFailsItsSignature/ec. gtest
// requires suffixes to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, RequestOpenSSL, ::testing::ValuesIn(kRequestKinds),
                         [](const ::testing::TestParamInfo<RequestKind>& i) { return std::string(i.param.name); });

}  // namespace
