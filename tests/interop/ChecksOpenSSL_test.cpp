// Certificate and request checks through SPKIFormats over certificates made
// by openssl: who signed a certificate (a self-issued one included),
// validity bounds, key agreement, and an issued certificate against the
// request it answers.

#include <cstring>

#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

// Runs the certificate and request checks over files that openssl makes once for the whole suite.
// The folder and its readiness flag are static and shared, while each test starts its own
// SigningEnvironment and decodes its own certificate objects by name. The tests read the shared
// files and change only copies in memory, so their order does not matter.
class ChecksOpenSSL : public ::testing::Test {
 protected:
  // Builds the shared files with a chain of commands joined by &&, so the first failure leaves
  // s_ready false and skips the rest. The CA has to come first, since each issued certificate is
  // signed with ca.pem and ca.key.
  static void SetUpTestSuite() {
    s_dir = new spkisigning::OpenSSLFolder;
    // The doubled backslash leaves a literal \n in the shell command, which printf then turns into
    // the line breaks of the extension file.
    const char* ca = "keyUsage=critical,keyCertSign,cRLSign\\nbasicConstraints=critical,CA:true\\n"
                     "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid";
    // Composes one shell command: a new P-256 key and request, a certificate issued on it by the
    // CA, and its DER form. The certificate's extensions come from ext alone; csrArgs affects just
    // the request, whose extensions openssl x509 does not copy by default. Since ext sits inside a
    // quoted printf format, it must hold no single quote or percent sign, and the <( ) form needs
    // a shell with process substitution.
    auto issue = [](const std::string& name, const std::string& ext, const std::string& csrArgs = "") {
      return "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name +
             ".key -out " + name + ".csr -subj '/C=UA/O=Test Org/CN=" + name + "'" + csrArgs +
             " && openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out " +
             name + ".pem -extfile <(printf '" + ext + "') && openssl x509 -in " + name + ".pem -outform DER -out " +
             name + ".der";
    };
    s_ready =
        s_dir->Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30"
                   " -subj '/C=UA/CN=Check CA' -addext 'keyUsage=critical,keyCertSign,cRLSign'"
                   " && openssl x509 -in ca.pem -outform DER -out ca.der") &&
        s_dir->Run(issue("signer", "keyUsage=critical,digitalSignature\\nsubjectKeyIdentifier=hash\\n"
                                   "authorityKeyIdentifier=keyid")) &&
        s_dir->Run(issue("agree1", "keyUsage=critical,keyAgreement")) &&
        s_dir->Run(issue("agree2", "keyUsage=critical,keyAgreement,digitalSignature")) &&
        s_dir->Run(issue("subca", ca)) &&
        // Requested: alternative names and usages; issued once with them and once without the usages.
        s_dir->Run(issue("asked", "subjectAltName=email:asked@test.ua\\nextendedKeyUsage=clientAuth,emailProtection",
                         " -addext 'subjectAltName=email:asked@test.ua'"
                         " -addext 'extendedKeyUsage=clientAuth,emailProtection'")) &&
        s_dir->Run("openssl x509 -req -in asked.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out"
                   " short.pem -extfile <(printf 'subjectAltName=email:asked@test.ua\\nextendedKeyUsage=clientAuth')"
                   " && openssl x509 -in short.pem -outform DER -out short.der"
                   " && openssl req -in asked.csr -outform DER -out asked.csr.der") &&
        // A self-issued end-entity certificate: no certificate signing, its
        // authority key identifier equal to its subject key identifier; and
        // the same without an authority key identifier.
        s_dir->Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout self.key"
                   " -out self.pem -days 30 -subj '/C=UA/CN=Self' -addext 'keyUsage=critical,digitalSignature'"
                   " && openssl x509 -in self.pem -outform DER -out self.der"
                   " && openssl req -x509 -key self.key -out bare.pem -days 30 -subj '/C=UA/CN=Self'"
                   " -config <(printf '[req]\\ndistinguished_name=d\\nx509_extensions=x\\n[d]\\n[x]\\n"
                   "keyUsage=critical,digitalSignature\\nsubjectKeyIdentifier=hash\\n')"
                   " && openssl x509 -in bare.pem -outform DER -out bare.der");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // A fatal failure here keeps the test body from running, so the tests can rely on the files and
  // on a started environment.
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "openssl could not make the test certificates";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  // Runs before m_env is destroyed, so the certificates are released while the environment that
  // made them still exists.
  void TearDown() override {
    for (auto* c : m_certs) c->Release();
  }
  SPKIFormats* F() { return m_env.Formats(); }
  IPKICertificate* Cert(const std::string& name) { return Cert(s_dir->Read(name + ".der")); }
  // Keeps the reference in m_certs for TearDown, so callers must not release what they get. A
  // failed decode is recorded as a non-fatal failure and returns null, which is why the tests
  // assert on the pointers before using them.
  IPKICertificate* Cert(const Bytes& der) {
    IPKICertificate* c = m_env.Certificate(der);
    EXPECT_NE(c, nullptr);
    if (c) m_certs.push_back(c);
    return c;
  }

  static spkisigning::OpenSSLFolder* s_dir;
  // Stays false unless the whole command chain succeeded.
  static bool s_ready;
  spkisigning::SigningEnvironment m_env;
  std::vector<IPKICertificate*> m_certs;
};
spkisigning::OpenSSLFolder* ChecksOpenSSL::s_dir = nullptr;
bool ChecksOpenSSL::s_ready = false;

TEST_F(ChecksOpenSSL, IssuerChecks) {
  IPKICertificate* ca = Cert("ca");
  IPKICertificate* signer = Cert("signer");
  IPKICertificate* self = Cert("self");
  IPKICertificate* bare = Cert("bare");
  ASSERT_TRUE(ca && signer && self && bare);
  // A null issuer asks for the check of the certificate against itself, which the self-signed CA
  // passes and the CA-issued signer below does not.
  EXPECT_TRUE(F()->VerifyCertificateByIssuer(ca, nullptr));
  EXPECT_TRUE(F()->IsSelfSignedCertificateChecked(ca));
  EXPECT_TRUE(F()->VerifyCertificateByIssuer(signer, ca));
  EXPECT_FALSE(F()->VerifyCertificateByIssuer(signer, nullptr));
  EXPECT_FALSE(F()->IsSelfSignedCertificateChecked(signer));
  // The self-issued end entity checks against itself only.
  EXPECT_TRUE(F()->VerifyCertificateByIssuer(self, nullptr));
  EXPECT_FALSE(F()->VerifyCertificateByIssuer(signer, self));
  // bare has the key and subject of self but no authority key identifier, and the self check is
  // expected to refuse it.
  EXPECT_FALSE(F()->VerifyCertificateByIssuer(bare, nullptr));

  // One changed byte of the signature.
  Bytes der = s_dir->Read("signer.der");
  // The signature is the last element of a certificate, and the CA's 2048-bit RSA key makes it 256
  // bytes long, so the fifth byte from the end lies inside it. The DER lengths stay as they were,
  // so the certificate still decodes and the refusal comes from the signature check.
  der[der.size() - 5] ^= 0x01;
  IPKICertificate* changed = Cert(der);
  ASSERT_NE(changed, nullptr);
  EXPECT_FALSE(F()->VerifyCertificateByIssuer(changed, ca));
}

TEST_F(ChecksOpenSSL, ValidityBoundsBelongToThePeriod) {
  IPKICertificate* signer = Cert("signer");
  ASSERT_NE(signer, nullptr);
  SYSTEMTIME from, to;
  ASSERT_EQ(signer->GetValidity(&from, &to), 0u);
  // Each row moves one bound by deltaSeconds and states the expected flag: both bounds themselves
  // count as inside, and one second beyond either is outside.
  struct Row {
    SYSTEMTIME at;
    int deltaSeconds;
    uint32_t outside;
  } rows[] = {{to, 0, 0}, {to, 1, 1}, {from, 0, 0}, {from, -1, 1}};
  for (const Row& row : rows) {
    SYSTEMTIME at = row.at;
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&at, &ft));
    uint64_t v = ((uint64_t)ft.dwHighDateTime << 32) | (uint32_t)ft.dwLowDateTime;
    // FILETIME counts units of 100 ns, so one second is 10,000,000 of them. A delta of -1 converts
    // to a huge unsigned value, and the wrapping addition then subtracts exactly one second.
    v += (int64_t)row.deltaSeconds * 10000000LL;
    ft.dwLowDateTime = (DWORD)(uint32_t)v;
    ft.dwHighDateTime = (DWORD)(v >> 32);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &at));
    // The 9 is neither of the expected values, so a call that leaves the flag unwritten fails the
    // comparison.
    uint32_t outside = 9;
    // The return value tells that the check could be made; the verdict is in the flag, so the call
    // has to succeed for the outside rows too.
    ASSERT_TRUE(F()->CheckCertificateValidAt(signer, &at, &outside));
    EXPECT_EQ(outside, row.outside) << row.deltaSeconds;
  }
  uint32_t certOutside = 9, keyOutside = 9;
  EXPECT_TRUE(F()->CheckCertificateAndKeyValidNow(signer, &certOutside, &keyOutside));
  EXPECT_EQ(certOutside, 0u);
  EXPECT_EQ(keyOutside, 0u);  // no private-key usage period: inside
}

TEST_F(ChecksOpenSSL, KeyAgreementNeedsBothCertificates) {
  IPKICertificate* a1 = Cert("agree1");
  IPKICertificate* a2 = Cert("agree2");
  IPKICertificate* signer = Cert("signer");
  ASSERT_TRUE(a1 && a2 && signer);
  EXPECT_TRUE(F()->CertificatesAllowKeyAgreement(a1, a2));
  // signer allows digitalSignature only. It is tried once in each position, so a check that looks
  // at just one of the two certificates fails here.
  EXPECT_FALSE(F()->CertificatesAllowKeyAgreement(a1, signer));
  EXPECT_FALSE(F()->CertificatesAllowKeyAgreement(signer, a2));
}

TEST_F(ChecksOpenSSL, IssuedCertificateAgainstItsRequest) {
  Bytes csr = s_dir->Read("asked.csr.der");
  Blob b = AsBlob(csr);
  PKIRef<IPKICertificateRequest> request;
  ASSERT_TRUE(F()->DecodeCertificateRequest(&b, request.out()));
  IPKICertificate* asked = Cert("asked");
  // Issued on the same request as asked, so subject, key and alternative name agree and
  // emailProtection alone is absent.
  IPKICertificate* shortOne = Cert("short");
  IPKICertificate* other = Cert("signer");
  ASSERT_TRUE(asked && shortOne && other);
  // The two checks take their arguments in opposite order: the certificate comes first here, the
  // request first in CertificateMatchesRequest.
  EXPECT_TRUE(F()->RequestMatchesCertificate(asked, request.get()));
  EXPECT_FALSE(F()->RequestMatchesCertificate(other, request.get()));
  EXPECT_TRUE(F()->CertificateMatchesRequest(request.get(), asked));
  // One extended key usage the request asked for is missing.
  EXPECT_FALSE(F()->CertificateMatchesRequest(request.get(), shortOne));
  EXPECT_FALSE(F()->CertificateMatchesRequest(request.get(), other));
}

}  // namespace
