/*
 * Builds openssl test CAs with revoked certificates and runs asnforms against the real crypto
 * providers. The suite setup probes for those providers, starts CSP and then CSPI and makes the
 * shared folder; each test then loads asnforms and hands it both facades. Teardown goes the
 * opposite way: the facades are withdrawn before asnforms is unloaded, and CSPI is destroyed
 * before CSP. `s_real` governs all of this, and when it is false the tests are skipped.
 * RevocationCA does not depend on the fixture, so other suites can call it with a folder of their
 * own.
 */
#include "RevocationFixture.h"

#include <unistd.h>

#include <fstream>

#include "../asnforms/src/TestKeys.h"
#include "OpenSSLCAConfig.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"
#include "providers/ProviderStartup.h"

namespace revtest {

bool RevocationFixture::s_real = false;
ovtest::OpenSSLFolder* RevocationFixture::s_folder = nullptr;

namespace {

// The first line continues whichever section the defaults end with, so the defaults must come
// first. The script selects v3ca, ocsp and delta_ext by name, and crl_ext applies when a CRL is
// made without -crlexts. The tests rely on the freshestCRL address in v3ca.
const std::string kCAConfig = std::string(ovtest::kOpenSSLCADefaults) + R"(crl_extensions = crl_ext
[ee_ext]
authorityKeyIdentifier = keyid
keyUsage = critical,digitalSignature
[pol]
commonName = supplied
[crl_ext]
authorityKeyIdentifier = keyid:always
issuingDistributionPoint = critical, @idp
[idp]
fullname = URI:http://ca.test/full.crl
onlysomereasons = keyCompromise, CACompromise
onlyuser = TRUE
[delta_ext]
authorityKeyIdentifier = keyid:always
2.5.29.27 = critical, ASN1:INTEGER:3
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Test CA
[v3ca]
freshestCRL = URI:http://ca.test/delta-from-ca.crl
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign,digitalSignature
subjectKeyIdentifier = hash
[ocsp]
authorityKeyIdentifier = keyid
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
)";

// e1 key compromise, e2 key compromise with an invalidity date, e3 on hold,
// e4 without a reason, e5 left valid; ocsp.pem is the responder.
const char* kMakeCA = R"(set -e
cp ../ca.cnf .
touch index.txt; echo 1000 > serial; echo 05 > crlnumber
openssl req -x509 -newkey $KEY -nodes -keyout ca.key -out ca.pem -config ca.cnf -extensions v3ca -days 30
openssl x509 -in ca.pem -outform DER -out ca.der
openssl pkcs8 -topk8 -nocrypt -in ca.key -outform DER -out ca.p8
for i in 1 2 3 4 5 ocsp; do
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout e$i.key -out e$i.csr -subj /CN=ee$i
  openssl ca -batch -config ca.cnf -in e$i.csr -out e$i.pem -notext $( [ $i = ocsp ] && echo -extensions ocsp )
  openssl x509 -in e$i.pem -outform DER -out e$i.der
done
mv eocsp.pem ocsp.pem; mv eocsp.key ocsp.key; mv eocsp.der ocsp.der
openssl pkcs8 -topk8 -nocrypt -in ocsp.key -outform DER -out ocsp.p8
openssl ca -config ca.cnf -revoke e1.pem -crl_reason keyCompromise
openssl ca -config ca.cnf -revoke e2.pem -crl_compromise 20240102030405Z
openssl ca -config ca.cnf -revoke e3.pem -crl_hold holdInstructionReject
openssl ca -config ca.cnf -revoke e4.pem
openssl ca -config ca.cnf -gencrl -out full.pem
openssl ca -config ca.cnf -gencrl -crlexts delta_ext -out delta.pem
openssl crl -in full.pem -outform DER -out full.crl
openssl crl -in delta.pem -outform DER -out delta.crl
)";

}  // namespace

// `kind` becomes both a directory name and part of a shell command, so anything but the two known
// values gives an empty string, as does a folder that could not be made.
std::string RevocationCA(const ovtest::OpenSSLFolder& folder, const std::string& kind) {
  if (folder.Dir().empty() || (kind != "rsa" && kind != "ec")) return std::string();
  std::string dir = folder.Path(kind);
  // A readable full.crl means the CA is already in this folder, so later calls return without
  // running openssl.
  if (access((dir + "/full.crl").c_str(), R_OK) == 0) return dir;
  // The quotes keep the EC value together in the KEY= assignment. The script then expands $KEY
  // unquoted, so it splits again into `ec`, `-pkeyopt` and the curve option.
  const std::string key = kind == "rsa" ? "rsa:2048" : "'ec -pkeyopt ec_paramgen_curve:P-256'";
  // Once per build tree: ctest runs every test in a process of its own.
  const bool made = ovtest::MakeOncePerBuildTree(folder, "revocation-ca-" + kind + "-1",
                                                 [&](const ovtest::OpenSSLFolder& d) {
    // Both files go one level above the CA directory, because the script runs inside that
    // directory and copies ../ca.cnf.
    std::ofstream(d.Path("ca.cnf")) << kCAConfig;
    std::ofstream(d.Path("make.sh")) << kMakeCA;
    // `set -e` in the script turns the failure of an openssl step into a failed run, so a
    // half-made CA is not reported as made.
    return d.Run("mkdir " + kind + " && cd " + kind + " && KEY=" + key + " bash ../make.sh >/dev/null 2>&1");
  });
  return made ? dir : std::string();
}

void RevocationFixture::SetUpTestSuite() {
  HMODULE h = LoadLibrary("algobase.dylib");
  // Only the presence of the export matters here, so the library is released again straight after
  // the lookup.
  s_real = h && GetProcAddress(h, "DSTU4145SignHash");
  if (h) FreeLibrary(h);
  // `s_folder` stays null on this path. CA() and Dir() dereference it, so they may be called only
  // when `s_real` is true.
  if (!s_real) return;
  ASSERT_EQ(CSPCreateAndInitialize(), 0u);
  ASSERT_EQ(CSPICreateAndInitialize(), 0u);
  s_folder = new ovtest::OpenSSLFolder("revocation");
  ASSERT_FALSE(s_folder->Dir().empty());
}

void RevocationFixture::TearDownTestSuite() {
  delete s_folder;
  s_folder = nullptr;
  if (s_real) {
    CSPIDestroy();
    CSPDestroy();
  }
}

void RevocationFixture::SetUp() {
  if (!s_real) GTEST_SKIP() << "the real providers are not built";
  // A fatal failure inside Load would only return from Load. The wrapper also ends SetUp, so
  // Interface() is not called on a library that failed to load.
  ASSERT_NO_FATAL_FAILURE(m_asnforms.Load());
  m_lib = m_asnforms.Interface();
  m_lib->SetCSP(ProviderFacades::National());
  m_lib->SetCSPI(ProviderFacades::International());
}

void RevocationFixture::TearDown() {
  // gtest runs TearDown even after a skip or a failed SetUp, and `m_lib` is still null then.
  if (m_lib) {
    m_lib->SetCSP(nullptr);
    m_lib->SetCSPI(nullptr);
  }
  m_asnforms.Unload();
  m_lib = nullptr;
}

// Returns a reference the caller must release, or null with a failure recorded.
IPKICertificate3* RevocationFixture::DecodeCertificate(const Bytes& der) {
  IPKICertificate3* c = nullptr;
  EXPECT_EQ(m_lib->CreateInstance(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE3, (void**)&c), 0u);
  PKIBlob in = {(DWORD)der.size(), const_cast<BYTE*>(der.data())};
  // Decode returns 0 on success. A rejected object is released here, because the caller gets only
  // null and could not do it.
  if (c && c->Decode(&in) != 0) {
    ADD_FAILURE() << "certificate does not decode";
    c->Release();
    return nullptr;
  }
  return c;
}

// Expects unencrypted PKCS #8 in DER, like the ca.p8 and ocsp.p8 files of the CA script. The
// caller releases the key.
IPKIPrivateKey* RevocationFixture::LoadKey(const Bytes& p8) {
  IPKIPrivateKey* key = nullptr;
  EXPECT_EQ(asntest::MakeKeyFromPKCS8(m_lib, p8.data(), (DWORD)p8.size(), &key), 0u);
  return key;
}

}  // namespace revtest
