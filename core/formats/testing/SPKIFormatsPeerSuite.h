#ifndef OVSIGN_FORMATS_SPKIFORMATSPEERSUITE_H
#define OVSIGN_FORMATS_SPKIFORMATSPEERSUITE_H

// For test suites that talk to the openssl command line through SPKIFormats:
// one folder per suite, filled once with the keys and files the suite needs,
// and the signing environment started for every test.

#include <string>

#include "formats/SPKIFormatsSigningSupport.h"

namespace spkisigning {

// A self-signed RSA certificate of `subject` for key transport (or the
// given key usage): name.pem and name.der, its key as name.key and (PKCS #8)
// name.p8.
inline bool MakeOpenSSLRecipient(const OpenSSLFolder& dir, const std::string& name, const std::string& subject,
                                 const std::string& usage = "keyEncipherment") {
  return dir.Run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout " + name + ".key -out " + name +
                 ".pem -subj '" + subject + "' -addext keyUsage=" + usage + " && openssl x509 -in " + name +
                 ".pem -outform DER -out " + name + ".der && openssl pkcs8 -topk8 -nocrypt -in " + name +
                 ".key -outform DER -out " + name + ".p8");
}

// `count` bytes of content.bin: byte i is i * step + first.
inline void WriteOpenSSLContent(const OpenSSLFolder& dir, size_t count, uint8_t step, uint8_t first) {
  Bytes content;
  for (size_t i = 0; i < count; ++i) content.push_back((uint8_t)(i * step + first));
  dir.Write("content.bin", content);
}

// `Suite::Prepare(folder)` makes the folder's files, content.bin among
// them; when it fails every test of the suite fails.
template <class Suite>
class PeerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new OpenSSLFolder;
    s_ready = Suite::Prepare(*s_dir);
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "openssl could not make the test keys";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_content = s_dir->Read("content.bin");
  }
  SPKIFormats* F() { return m_env.Formats(); }
  PKIRef<IPKICertificate> Cert(const std::string& name) {
    return PKIRef<IPKICertificate>(m_env.Certificate(s_dir->Read(name + ".der")));
  }
  PKIRef<IPKIPrivateKey> Key(const std::string& name) {
    return PKIRef<IPKIPrivateKey>(m_env.PrivateKeyInfo(s_dir->Read(name + ".p8")));
  }

  static inline OpenSSLFolder* s_dir = nullptr;
  static inline bool s_ready = false;
  SigningEnvironment m_env;
  Bytes m_content;
};

}  // namespace spkisigning

#endif
