#include "OpenSSLFolder.h"

namespace ovtest {

bool MakeOpenSSLSigners(const OpenSSLFolder& dir, const std::vector<std::string>& kinds) {
  if (!dir.Run(
          "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/C=UA/CN=Test CA'"))
    return false;
  for (const std::string& k : kinds) {
    std::string newkey = k == "rsa"       ? "-newkey rsa:2048"
                         : k == "rsa1024" ? "-newkey rsa:1024"
                         : k == "ec384"   ? "-newkey ec -pkeyopt ec_paramgen_curve:P-384"
                                          : "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
    if (!dir.Run("openssl req " + newkey + " -nodes -keyout " + k + ".key -out " + k +
                 ".csr -subj '/C=UA/O=Test Org/CN=Signer " + k + "'") ||
        !dir.Run("openssl x509 -req -in " + k + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out " + k +
                 ".pem -extfile <(printf 'keyUsage=digitalSignature,nonRepudiation') && openssl x509 -in " + k +
                 ".pem -outform DER -out " + k + ".der && openssl pkcs8 -topk8 -nocrypt -in " + k +
                 ".key -outform DER -out " + k + ".p8"))
      return false;
  }
  return true;
}

}  // namespace ovtest
