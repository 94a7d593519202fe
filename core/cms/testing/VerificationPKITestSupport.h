#ifndef OVSIGN_CMS_VERIFICATIONPKITESTSUPPORT_H
#define OVSIGN_CMS_VERIFICATIONPKITESTSUPPORT_H

// For the verification tests: an openssl RSA root issuing an RSA-2048
// signer ("rsa") and an ECDSA one ("mixed"), an ECDSA P-256 root issuing ECDSA signers ("ec";
// "revoked", revoked in its CRL) and one whose signer's CRL nobody serves
// ("nocrl"), the CRLs
// served by a file server on 127.0.0.1 (roots.pem holds both roots for
// `openssl cms -verify`); and a started library whose file store holds the
// roots and downloads CRLs, with status checks by CRL only.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "TempFolder.h"
#include "library/testing/FileStoreLibraryTestSupport.h"

namespace verifytest {

using Bytes = std::vector<uint8_t>;

inline const char* PKIScript() {
  return R"(set -e
BASE="$1"
for ca in rsaroot ecroot noroot; do
  mkdir -p $ca; touch $ca/index.txt; echo 1000 > $ca/serial; echo 01 > $ca/crlnumber
  cat > $ca.cnf <<EOF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Verify Test $ca
[root_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[leaf_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:$BASE/$ca.crl
[nocrl_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:$BASE/missing.crl
[crl_ext]
authorityKeyIdentifier = keyid:always
[ca]
default_ca = CA_default
[CA_default]
dir = $ca
database = \$dir/index.txt
new_certs_dir = \$dir
certificate = $ca.pem
private_key = $ca.key
serial = \$dir/serial
crlnumber = \$dir/crlnumber
default_md = sha256
default_days = 365
default_crl_days = 7
policy = pol
unique_subject = no
[pol]
commonName = supplied
EOF
done
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout rsaroot.key -out rsaroot.pem -config rsaroot.cnf \
  -extensions root_ext -days 3650
for ca in ecroot noroot; do
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $ca.key -out $ca.pem \
    -config $ca.cnf -extensions root_ext -days 3650
done
for n in rsa ec revoked nocrl mixed; do
  K="-newkey ec -pkeyopt ec_paramgen_curve:P-256"; ca=ecroot
  [ $n = rsa ] && K="-newkey rsa:2048" && ca=rsaroot
  [ $n = mixed ] && ca=rsaroot
  ext=leaf_ext; [ $n = nocrl ] && ext=nocrl_ext && ca=noroot
  openssl req -new $K -nodes -keyout $n.key -out $n.csr -subj "/CN=Verify $n"
  openssl ca -batch -config $ca.cnf -extensions $ext -in $n.csr -out $n.pem -notext
  openssl x509 -in $n.pem -outform DER -out $n.der
  openssl pkcs8 -topk8 -nocrypt -in $n.key -outform DER -out $n.p8
done
openssl ca -config ecroot.cnf -revoke revoked.pem -crl_reason keyCompromise
for ca in rsaroot ecroot; do
  openssl ca -config $ca.cnf -gencrl -crlexts crl_ext -out $ca.crl.pem
  openssl crl -in $ca.crl.pem -outform DER -out $ca.crl
  openssl x509 -in $ca.pem -outform DER -out $ca.der
done
openssl x509 -in noroot.pem -outform DER -out noroot.der
cat rsaroot.pem ecroot.pem > roots.pem
)";
}

// The PKI and its file server, made once per test program.
class PKI {
 public:
  static PKI* Make() {
    auto pki = std::unique_ptr<PKI>(new PKI());
    if (pki->m_folder.Dir().empty())
      return nullptr;
    pki->m_server.reset(new ovtest::LocalServer({"files", pki->m_folder.Dir()}));
    if (pki->m_server->Port().empty())
      return nullptr;
    std::ofstream(pki->m_folder.Path("make.sh")) << PKIScript();
    if (!pki->m_folder.Run("bash make.sh http://127.0.0.1:" + pki->m_server->Port() + " >make.log 2>&1"))
      return nullptr;
    return pki.release();
  }
  const ovtest::TempFolder& Folder() const { return m_folder; }
  Bytes Read(const std::string& name) const { return m_folder.Read(name); }
  // Runs a command in the PKI folder; true when it exits 0.
  bool Run(const std::string& cmd) const { return m_folder.Run(cmd); }

 private:
  PKI() = default;
  ovtest::TempFolder m_folder{"verifypki_"};
  std::unique_ptr<ovtest::LocalServer> m_server;
};

// A started library over a fresh store that trusts the PKI's root, checks
// CRLs and downloads them; OCSP as given.
class VerifyLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_pki = PKI::Make(); }
  static void TearDownTestSuite() {
    delete s_pki;
    s_pki = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_pki, nullptr) << "openssl or the file server could not make the PKI";
    if (!filestoretest::UseRealFileStore(true))
      GTEST_SKIP() << "no real algobase";
    m_store.Write("rsaroot.cer", s_pki->Read("rsaroot.der"));
    m_store.Write("ecroot.cer", s_pki->Read("ecroot.der"));
    m_store.Write("noroot.cer", s_pki->Read("noroot.der"));
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 1, 0, 0, 0, 1, 0, 3600}, Ocsp()));
    ASSERT_EQ(OVInitialize(), 0u);
  }
  void TearDown() override { filestoretest::StopLibrary(); }
  virtual OCSPSettings Ocsp() const { return {}; }

  static PKI* s_pki;
  settingstest::TempSettingsFile m_settings{"verify"};
  ovtest::TempFolder m_store{"verifystore_"};
};
inline PKI* VerifyLibraryTest::s_pki = nullptr;

}  // namespace verifytest

#endif
