#pragma once
// pdfsig and qpdf as the PDF tests ask them, in a folder that holds an NSS
// database "nss" (pdfsig's certificates and keys): how many signatures
// pdfsig finds valid, whether qpdf --check finds the file clean, and a
// signature added by pdfsig with the database's key "signer".

#include <cstdint>
#include <string>
#include <vector>

#include "OpenSSLFolder.h"

namespace ovtest {

// The number of signatures pdfsig reports valid; its whole report in
// *report when given.
inline int ValidByPdfsig(const OpenSSLFolder& dir, const std::vector<uint8_t>& file, std::string* report = nullptr) {
  dir.Write("check.pdf", file);
  const std::string out = Shell("cd " + dir.Dir() + " && pdfsig -nssdir sql:nss check.pdf 2>&1");
  if (report) *report = out;
  int valid = 0;
  for (size_t at = 0; (at = out.find("Signature is Valid", at)) != std::string::npos; ++at) ++valid;
  return valid;
}

inline bool CleanForQpdf(const OpenSSLFolder& dir, const std::vector<uint8_t>& file) {
  dir.Write("check.pdf", file);
  return dir.Run("qpdf --check check.pdf | grep -q 'No syntax or stream encoding errors'");
}

// The file with a signature of the database's "signer" in a new field;
// empty when pdfsig fails.
inline std::vector<uint8_t> SignedByPdfsig(const OpenSSLFolder& dir, const std::vector<uint8_t>& file, const std::string& field,
                               const std::string& extra = "") {
  dir.Write("in.pdf", file);
  if (!dir.Run("rm -f out.pdf && pdfsig -nssdir sql:nss -add-signature -nick signer -new-signature-field-name " +
               field + " " + extra + " in.pdf out.pdf"))
    return {};
  return dir.Read("out.pdf");
}

}  // namespace ovtest
