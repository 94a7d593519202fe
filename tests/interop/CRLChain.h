#ifndef OVSIGN_TESTS_CRLCHAIN_H
#define OVSIGN_TESTS_CRLCHAIN_H
// For the CRL tests: a root -> intermediate -> leaf chain made by `openssl
// ca` (ECDSA P-256) whose distribution points name a file server of
// tests/data/network/servers.py on 127.0.0.1, started first so that its port
// can go into the certificates.
//
// Files (DER unless named .pem), all served by the server:
//   root.der, int.der, good.der, revoked.der (revoked for key compromise),
//   ocsp.der (an OCSP responder's, with the no-check extension and no CRL point),
//   int2.der (valid 2020-2021) and late.der (its leaf, valid 2021-2035), int2.crl,
//   tsa.der (a time-stamp server's) and token.der (its token, carrying int.pem),
//   delta.der (naming int-delta.crl, a delta of int.crl, as its freshest CRL),
//   root.crl, int.crl (current), int-expired.crl (next update passed),
//   int-badsig.crl (one signature byte changed), forged.der (good.der with
//   one signature byte changed), and the PEM forms
//   root.pem, int.pem, good.pem, revoked.pem, root.crl.pem, int.crl.pem,
//   int-expired.crl.pem, int-badsig.crl.pem, forged.pem for `openssl verify`.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "TempFolder.h"

namespace crltest {

inline const char* ChainScript() {
  return R"(set -e
BASE="$1"
for ca in root int int2; do
  mkdir -p $ca; touch $ca/index.txt; echo 1000 > $ca/serial; echo 01 > $ca/crlnumber
  cat > $ca/ca.cnf <<EOF
[ca]
default_ca = CA_default
[CA_default]
dir = $ca
database = \$dir/index.txt
new_certs_dir = \$dir
certificate = \$dir/ca.pem
private_key = \$dir/ca.key
serial = \$dir/serial
crlnumber = \$dir/crlnumber
default_md = sha256
default_days = 365
default_crl_days = 7
policy = pol
unique_subject = no
[pol]
commonName = supplied
[root_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[int_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:$BASE/root.crl
[leaf_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:$BASE/$ca.crl
[ocsp_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
noCheck = ignored
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[tsa_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:$BASE/$ca.crl
[delta_leaf_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:$BASE/$ca.crl
freshestCRL = URI:$BASE/$ca-delta.crl
[delta_crl_ext]
authorityKeyIdentifier = keyid:always
2.5.29.27 = critical, ASN1:INTEGER:1
[crl_ext]
authorityKeyIdentifier = keyid:always
[req]
distinguished_name = dn
prompt = no
[dn]
CN = CRL Test Root
EOF
done
K="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
# The root predates the old intermediate.
openssl req -new $K -keyout root/ca.key -out root.csr -config root/ca.cnf
openssl ca -batch -selfsign -config root/ca.cnf -keyfile root/ca.key -extensions root_ext -in root.csr \
  -out root/ca.pem -notext -startdate 20190101000000Z -enddate 20391231000000Z
openssl req -new $K -keyout int/ca.key -out int.csr -subj "/CN=CRL Test Intermediate"
openssl ca -batch -config root/ca.cnf -extensions int_ext -in int.csr -out int/ca.pem -notext -days 3000
for n in good revoked ocsp tsa delta; do
  ext=leaf_ext; [ $n = ocsp ] && ext=ocsp_ext; [ $n = tsa ] && ext=tsa_ext; [ $n = delta ] && ext=delta_leaf_ext
  openssl req -new $K -keyout $n.key -out $n.csr -subj "/CN=CRL Test $n"
  openssl ca -batch -config int/ca.cnf -extensions $ext -in $n.csr -out $n.pem -notext
done
# An intermediate that has expired since it issued "late", which is valid now.
openssl req -new $K -keyout int2/ca.key -out int2.csr -subj "/CN=CRL Test Old Intermediate"
openssl ca -batch -config root/ca.cnf -extensions int_ext -in int2.csr -out int2/ca.pem -notext \
  -startdate 20200101000000Z -enddate 20211231000000Z
openssl req -new $K -keyout late.key -out late.csr -subj "/CN=CRL Test late"
openssl ca -batch -config int2/ca.cnf -extensions leaf_ext -in late.csr -out late.pem -notext \
  -startdate 20210101000000Z -enddate 20351231000000Z
openssl ca -config int2/ca.cnf -gencrl -crlexts crl_ext -out int2.crl.pem
openssl ca -config int/ca.cnf -revoke revoked.pem -crl_reason keyCompromise
openssl ca -config root/ca.cnf -gencrl -crlexts crl_ext -out root.crl.pem
openssl ca -config int/ca.cnf -gencrl -crlexts crl_ext -out int.crl.pem
openssl ca -config int/ca.cnf -gencrl -crlexts crl_ext -crl_lastupdate 20200101000000Z \
  -crl_nextupdate 20200108000000Z -out int-expired.crl.pem
openssl ca -config int/ca.cnf -gencrl -crlexts delta_crl_ext -out int-delta.crl.pem
cp root/ca.pem root.pem; cp int/ca.pem int.pem; cp int2/ca.pem int2.pem
for c in root int int2 good revoked ocsp late tsa delta; do openssl x509 -in $c.pem -outform DER -out $c.der; done
for c in root int int2 int-expired int-delta; do openssl crl -in $c.crl.pem -outform DER -out $c.crl; done
# A time-stamp token that carries the intermediate among its certificates.
cat > ts.cnf <<EOF
[tsa]
default_tsa = t
[t]
serial = tsaserial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4
digests = sha256
ess_cert_id_alg = sha1
EOF
echo 01 > tsaserial
openssl ts -query -data ts.cnf -sha256 -cert -out q.tsq
openssl ts -reply -queryfile q.tsq -signer tsa.pem -inkey tsa.key -chain int.pem -config ts.cnf -token_out \
  -out token.der
# The last byte of the DER CRL sits in its signature value.
python3 - <<'EOF'
data = bytearray(open("int.crl", "rb").read())
data[-1] ^= 0x01
open("int-badsig.crl", "wb").write(bytes(data))
data = bytearray(open("good.der", "rb").read())
data[-1] ^= 0x01
open("forged.der", "wb").write(bytes(data))
EOF
openssl crl -inform DER -in int-badsig.crl -out int-badsig.crl.pem
openssl x509 -inform DER -in forged.der -out forged.pem
)";
}

// The chain and its file server, made once per test program.
class Chain {
 public:
  static Chain* Make() {
    auto chain = std::unique_ptr<Chain>(new Chain());
    if (chain->m_folder.Dir().empty())
      return nullptr;
    chain->m_server.reset(new ovtest::LocalServer({"files", chain->m_folder.Dir()}));
    if (chain->m_server->Port().empty())
      return nullptr;
    std::ofstream(chain->m_folder.Path("make.sh")) << ChainScript();
    if (!chain->m_folder.Run("bash make.sh " + chain->Base() + " >make.log 2>&1"))
      return nullptr;
    return chain.release();
  }
  std::string Base() const { return "http://127.0.0.1:" + m_server->Port(); }
  std::string Path(const std::string& name) const { return m_folder.Path(name); }
  std::vector<uint8_t> Read(const std::string& name) const { return m_folder.Read(name); }
  const std::string& Dir() const { return m_folder.Dir(); }

 private:
  Chain() = default;
  ovtest::TempFolder m_folder{"crlchain_"};
  std::unique_ptr<ovtest::LocalServer> m_server;
};

}  // namespace crltest

#endif
