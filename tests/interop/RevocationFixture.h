#pragma once
// asnforms loaded by name with the real provider facades handed over, and a
// folder with an openssl test CA (`openssl ca`, RSA and ECDSA) whose
// database revokes certificates with reasons, for the CRL and OCSP tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AsnformsLoader.h"
#include "OpenSSLFolder.h"
#include "asnforms/PKIFormats.h"

namespace revtest {

using Bytes = std::vector<uint8_t>;

// The folder of the test CA of `kind` ("rsa" or "ec") inside `folder`, made
// by openssl on first use; empty when openssl could not make it.
std::string RevocationCA(const ovtest::OpenSSLFolder& folder, const std::string& kind);

class RevocationFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // `kind` "rsa" or "ec": the CA folder (ca.pem, ca.der, ca.key, ca.p8,
  // index.txt, e1..e4.pem revoked with the reasons of the CA setup).
  static std::string CA(const std::string& kind) { return RevocationCA(*s_folder, kind); }
  static std::string Dir() { return s_folder->Dir(); }
  IPKICertificate3* DecodeCertificate(const Bytes& der);
  IPKIPrivateKey* LoadKey(const Bytes& p8);

  static bool s_real;
  static ovtest::OpenSSLFolder* s_folder;
  ovtest::AsnformsLoader m_asnforms;
  IPKIFormatsLibrary* m_lib = nullptr;
};

// A reference released at the end of the scope.
template <class T>
struct Held {
  T* p = nullptr;
  Held() = default;
  explicit Held(T* q) : p(q) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** out() { return &p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace revtest
