// The issuer-key hash made from a certificate's attached issuer equals the
// Issuer Key Hash openssl writes into an OCSP request for that issuer, for
// RSA and ECDSA issuers and every SHA digest; an OCSP entry asked for with
// such a digest takes it from the attached issuer.

#include <cstdint>
#include <cstdio>

#include "KeysFixture.h"

namespace {

using namespace keystest;
using IssuerKeyHash = OpenSSLKeys;

constexpr DWORD kIssuerKey = 4;

std::string Hex(const BYTE* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

TEST_F(IssuerKeyHash, EqualsOpenSSLsForEveryDigest) {
  struct Digest {
    DWORD code;
    const char* option;
    size_t size;
  } digests[] = {{2, "-sha1", 20}, {3, "-sha224", 28}, {4, "-sha256", 32}, {5, "-sha384", 48}, {6, "-sha512", 64}};
  for (const char* name : {"rsaA", "ecA"}) {
    const std::string n = name;
    ASSERT_TRUE(s_dir->Run("openssl x509 -inform DER -in " + n + ".der -out " + n + ".crt")) << n;
    IPKICertificate* issuer = Cert(s_dir->Read(n + ".der"));
    // The subject is a second copy: the attached issuer is another object.
    IPKICertificate* subject = Cert(s_dir->Read(n + ".der"));
    ASSERT_TRUE(issuer && subject) << n;
    ASSERT_TRUE(F()->SetCertificateProperty(subject, (ULONGLONG)(uintptr_t)issuer, kIssuerKey)) << n;
    ULONGLONG value = F()->GetCertificateProperty(subject, kIssuerKey);
    for (const Digest& d : digests) {
      const std::string what = n + " " + d.option;
      ASSERT_TRUE(s_dir->Run("openssl ocsp -issuer " + n + ".crt " + d.option + " -cert " + n + ".crt" +
                             " -no_nonce -reqout ikh.der && openssl ocsp -reqin ikh.der -req_text | tr -d ' \\\\\\n' | "
                             "sed -n 's/.*IssuerKeyHash:\\([0-9A-F]*\\)SerialNumber.*/\\1/p' | tr -d '\\n' > ikh.txt"))
          << what;
      Bytes text = s_dir->Read("ikh.txt");
      std::string expected(text.begin(), text.end());
      BYTE hash[64];
      ASSERT_TRUE(F()->MakeIssuerKeyHash(value, d.code, hash)) << what;
      EXPECT_EQ(Hex(hash, d.size), expected) << what;

      // An OCSP entry with that digest, no issuer given: the attached one.
      PKIRef<IPKIOCSPRequest> request;
      ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_OCSP_REQUEST, PKI_IID_OCSP_REQUEST, request.outVoid()), 0u);
      ASSERT_TRUE(F()->AddOCSPRequestEntry(request.get(), subject, nullptr, nullptr, nullptr, nullptr, d.code))
          << what;
      DWORD code = 0;
      BYTE keyHash[64] = {0};
      ASSERT_TRUE(F()->GetOCSPRequestEntry(request.get(), 0, &code, nullptr, keyHash, nullptr, nullptr)) << what;
      EXPECT_EQ(code, d.code) << what;
      EXPECT_EQ(Hex(keyHash, d.size), expected) << what;
    }
  }
}

}  // namespace
