#ifndef OVSIGN_FORMATS_SPKIFORMATSSIGNINGSUPPORT_H
#define OVSIGN_FORMATS_SPKIFORMATSSIGNINGSUPPORT_H

// For tests that sign and verify through SPKIFormats: both real provider
// facades, the real asnforms holding them, and private-key objects loaded
// from PKCS #8 keys.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"

namespace spkisigning {

using Bytes = std::vector<uint8_t>;

inline Blob AsBlob(const Bytes& b) { return Blob{b.size(), const_cast<BYTE*>(b.data())}; }

// Providers, asnforms and SPKIFormats, brought up in the library's order.
class SigningEnvironment {
 public:
  bool Start(std::string* pWhy) {
    if (m_csp.Initialize() != 0 || m_csp.InitializePRNGEx(0, nullptr, nullptr, nullptr) != 0)
      return Fail(pWhy, "national providers");
    if (m_cspi.Initialize() != 0 || m_cspi.InitializePRNG(nullptr, nullptr, nullptr) != 0)
      return Fail(pWhy, "international providers");
    m_hLib = LoadLibrary("asnforms.dylib");
    if (!m_hLib) return Fail(pWhy, "asnforms not built");
    auto init = (PKIInitializeProc)GetProcAddress(m_hLib, "PKIInitialize");
    auto get = (PKIGetInterfaceProc)GetProcAddress(m_hLib, "PKIGetInterface");
    m_final = (PKIFinalizeProc)GetProcAddress(m_hLib, "PKIFinalize");
    if (!init || !get || !m_final || init() != 0 || get(&m_pLibrary) != 0) return Fail(pWhy, "asnforms interface");
    if (m_pLibrary->SetCSP(&m_csp) != 0 || m_pLibrary->SetCSPI(&m_cspi) != 0) return Fail(pWhy, "provider hand-over");
    m_pFormats = new SPKIFormats(&m_csp, &m_cspi, m_pLibrary);
    return true;
  }
  ~SigningEnvironment() {
    delete m_pFormats;
    if (m_pLibrary) {
      m_pLibrary->SetCSP(nullptr);
      m_pLibrary->SetCSPI(nullptr);
      m_pLibrary->Release();
    }
    if (m_final) m_final();
    if (m_hLib) FreeLibrary(m_hLib);
  }
  SPKIFormats* Formats() const { return m_pFormats; }
  IPKIFormatsLibrary* Library() const { return m_pLibrary; }
  CSP* NationalProvider() { return &m_csp; }
  CSPI* InternationalProvider() { return &m_cspi; }

  IPKICertificate* Certificate(const Bytes& der) {
    Blob b = AsBlob(der);
    IPKICertificate* cert = nullptr;
    return m_pFormats->DecodeCertificate(&b, &cert) ? cert : nullptr;
  }
  // A private-key object holding an RSA or ECDSA key from its PKCS #8 encoding.
  IPKIPrivateKey* PrivateKeyInfo(const Bytes& pkcs8) {
    IPKIPrivateKey* key = nullptr;
    if (m_pLibrary->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&key) != 0 || !key)
      return nullptr;
    Blob b = AsBlob(pkcs8);
    if (key->LoadPrivateKeyInfo(&b) != 0) {
      key->Release();
      return nullptr;
    }
    return key;
  }
  Bytes Take(Blob& b) {
    Bytes out(b.data, b.data + b.length);
    m_pFormats->FreeBlob(&b);
    return out;
  }

 private:
  static bool Fail(std::string* pWhy, const char* what) {
    if (pWhy) *pWhy = what;
    return false;
  }
  CSP m_csp;
  CSPI m_cspi;
  HMODULE m_hLib = nullptr;
  PKIFinalizeProc m_final = nullptr;
  IPKIFormatsLibrary* m_pLibrary = nullptr;
  SPKIFormats* m_pFormats = nullptr;
};

// A per-process folder for the openssl command line; only it is ever removed.
class OpenSSLFolder {
 public:
  OpenSSLFolder() {
    char tmpl[] = "/tmp/ovspkiXXXXXX";
    if (mkdtemp(tmpl)) m_dir = tmpl;
  }
  ~OpenSSLFolder() {
    if (m_dir.rfind("/tmp/ovspki", 0) == 0) std::filesystem::remove_all(m_dir);
  }
  bool Run(const std::string& cmd) const {
    if (m_dir.empty()) return false;
    std::string full = "cd " + m_dir + " && bash -c \"" + Escape(cmd) + "\" >/dev/null 2>&1";
    return system(full.c_str()) == 0;
  }
  Bytes Read(const std::string& name) const {
    std::ifstream f(m_dir + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  void Write(const std::string& name, const Bytes& b) const {
    std::ofstream(m_dir + "/" + name, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
  }
  const std::string& Dir() const { return m_dir; }

 private:
  static std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '"' || c == '\\' || c == '$') out += '\\';
      out += c;
    }
    return out;
  }
  std::string m_dir;
};

// A test CA and, for each kind ("rsa", "rsa1024", "ec", "ec384"), a signer
// certificate (kind.der) with its PKCS #8 key (kind.p8) issued by it.
inline bool MakeOpenSSLSigners(const OpenSSLFolder& dir, const std::vector<std::string>& kinds) {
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

}  // namespace spkisigning

#endif
