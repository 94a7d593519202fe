#pragma once
// Files and commands for the tests that talk to the openssl command line: a
// per-process temporary folder that is the only thing they ever remove, and
// the small file and shell readers around it.

#include <cstdint>
#include <string>
#include <vector>

namespace ovtest {

// What `cmd` (run by /bin/sh) writes to its standard output; its errors are dropped.
std::string Shell(const std::string& cmd);

// A whole file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A new folder /tmp/<prefix>XXXXXX, removed with everything in it when the
// object goes (unless kept); nothing outside it is touched.
class OpenSSLFolder {
 public:
  explicit OpenSSLFolder(const std::string& prefix);
  ~OpenSSLFolder();
  OpenSSLFolder(const OpenSSLFolder&) = delete;
  OpenSSLFolder& operator=(const OpenSSLFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& Dir() const { return m_dir; }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // Runs `cmd` with bash inside the folder, its output dropped; true when it exits 0.
  bool Run(const std::string& cmd) const;
  std::vector<uint8_t> Read(const std::string& name) const { return ReadFile(Path(name)); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const { WriteFile(Path(name), bytes); }
  // Leaves the folder in place, for looking at after a run.
  void Keep() { m_keep = true; }

 private:
  std::string m_prefix;
  std::string m_dir;
  bool m_keep = false;
};

// A test CA and, for each kind ("rsa", "rsa1024", "ec", "ec384"), a signer
// certificate (kind.pem, kind.der) with its key (kind.key, PKCS #8 in
// kind.p8) issued by it, for digital signature and non-repudiation.
bool MakeOpenSSLSigners(const OpenSSLFolder& dir, const std::vector<std::string>& kinds);

}  // namespace ovtest
