#include "OpenSSLFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ovtest {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

OpenSSLFolder::OpenSSLFolder(const std::string& prefix) : m_prefix("/tmp/" + prefix) {
  std::string tmpl = m_prefix + "XXXXXX";
  if (mkdtemp(tmpl.data())) m_dir = tmpl;
}

OpenSSLFolder::~OpenSSLFolder() {
  // Only a folder this object made is removed.
  if (!m_keep && !m_dir.empty() && m_dir.rfind(m_prefix, 0) == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
}

bool OpenSSLFolder::Run(const std::string& cmd) const {
  if (m_dir.empty()) return false;
  std::string quoted;
  for (char c : cmd) {
    if (c == '"' || c == '\\' || c == '$') quoted += '\\';
    quoted += c;
  }
  std::string full = "cd " + m_dir + " && bash -c \"" + quoted + "\" >/dev/null 2>&1";
  return system(full.c_str()) == 0;
}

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
