// The certificate and request records of a library context over the
// fixtures, field by field as openssl prints the same files, and who may
// free a request record: any context handle or none, never an unknown one,
// never one the library did not fill.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "contexts/testing/FixtureContextTestSupport.h"

namespace {

using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

std::string Spaced(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += hex.substr(i, 2) + " ";
  return out;
}

class CertificateContextTest : public contexttest::FixtureContextTest {
 protected:
  // What openssl prints for a command run in the fixtures' folder, its last
  // newline cut.
  static std::string OpenSSL(const std::string& command) {
    const std::string full = "cd '" + s_library->Fixtures().Dir() + "' && " + command + " 2>/dev/null";
    FILE* p = popen(full.c_str(), "r");
    std::string out;
    char buffer[512];
    while (p != nullptr && fgets(buffer, sizeof buffer, p) != nullptr)
      out += buffer;
    if (p != nullptr)
      pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
      out.pop_back();
    return out;
  }
  static Bytes RequestDER(const char* pszName) {
    const std::string der = OpenSSL(std::string("openssl req -in ") + pszName + ".csr -outform DER | xxd -p | tr -d '\\n'");
    Bytes bytes;
    for (size_t i = 0; i + 1 < der.size(); i += 2)
      bytes.push_back(uint8_t(std::stoi(der.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  // The public key as the records show it: RSA the modulus, ECDSA the point.
  static std::string PublicKey(const std::string& command) {
    std::string hex;
    for (char c : OpenSSL(command))
      if (isxdigit((unsigned char)c))
        hex += char(toupper((unsigned char)c));
    return Spaced(hex);
  }
};

TEST_F(CertificateContextTest, RequestAndCertificateRecordsHoldWhatOpensslPrints) {
  struct User {
    const char* name;
    FixtureUser user;
    DWORD kind;
    const char* bits;
  } users[] = {{"rsa", FixtureUser::RSA, 2, "2048"}, {"ecdsa", FixtureUser::ECDSA, 4, "256"}};
  for (const User& u : users) {
    SCOPED_TRACE(u.name);
    const std::string name = u.name;
    const Bytes request = RequestDER(u.name);
    ASSERT_FALSE(request.empty());
    OrvelRequestInfo* pRequest = nullptr;
    ASSERT_EQ(OVCtxGetCRInfo(h, request.data(), DWORD(request.size()), &pRequest), 0u);
    ASSERT_NE(pRequest, nullptr);
    const Bytes certificate = SigningFixtures::Read(s_library->Fixtures().Certificate(u.user));
    OrvelCertificateInfoEx* pCertificate = nullptr;
    ASSERT_EQ(OVCtxParseCertificateEx(h, certificate.data(), DWORD(certificate.size()), &pCertificate), 0u);
    ASSERT_NE(pCertificate, nullptr);
    const bool bRSA = u.kind == 2;
    const std::string reqKey =
        bRSA ? PublicKey("openssl req -in " + name + ".csr -noout -modulus | cut -d= -f2")
             : PublicKey("openssl req -in " + name + ".csr -noout -text | sed -n '/pub:/,/ASN1 OID/p' | sed '1d;$d'");
    const std::string certKey =
        bRSA ? PublicKey("openssl x509 -in " + name + ".pem -noout -modulus | cut -d= -f2")
             : PublicKey("openssl x509 -in " + name + ".pem -noout -text | sed -n '/pub:/,/ASN1 OID/p' | sed '1d;$d'");
    struct Field {
      const char* what;
      std::string got, expected;
    } const fields[] = {
        {"request CN", pRequest->subjCN, OpenSSL("openssl req -in " + name + ".csr -noout -subject -nameopt "
                                                 "multiline | sed -n 's/ *commonName *= //p'")},
        {"request organisation", pRequest->subjOrg, "Fixture"},
        {"request country", pRequest->subjCountry, "UA"},
        {"request key kind", std::to_string(pRequest->publicKeyType), std::to_string(u.kind)},
        {"request key bits", std::to_string(pRequest->publicKeyBits), u.bits},
        {"request key", bRSA ? pRequest->RSAModul : pRequest->publicKey, reqKey},
        {"request self-signed", std::to_string(pRequest->isSelfSigned), "1"},
        {"certificate serial", pCertificate->serial,
         OpenSSL("openssl x509 -in " + name + ".pem -noout -serial | cut -d= -f2")},
        {"certificate CN", pCertificate->subjCN, SigningFixtures::CommonName(u.user)},
        {"certificate issuer CN", pCertificate->issuerCN,
         OpenSSL("openssl x509 -in " + name + ".pem -noout -issuer -nameopt multiline | sed -n "
                 "'s/ *commonName *= //p'")},
        {"certificate key kind", std::to_string(pCertificate->publicKeyType), std::to_string(u.kind)},
        {"certificate key bits", std::to_string(pCertificate->publicKeyBits), u.bits},
        {"certificate key", bRSA ? pCertificate->RSAModul : pCertificate->publicKey, certKey},
    };
    for (const Field& f : fields)
      EXPECT_EQ(f.got, f.expected) << f.what;
    OVCtxFreeCertificateInfoEx(h, pCertificate);
    OVCtxFreeCRInfo(h, pRequest);

    // Null outputs only tell whether the data decode.
    EXPECT_EQ(OVCtxGetCRInfo(h, request.data(), DWORD(request.size()), nullptr), 0u);
    EXPECT_EQ(OVCtxParseCertificateEx(h, certificate.data(), DWORD(certificate.size()), nullptr), 0u);
    EXPECT_EQ(OVCtxGetCRInfo(h, request.data(), DWORD(request.size() / 2), nullptr), 33u);
    EXPECT_EQ(OVCtxParseCertificateEx(h, certificate.data(), DWORD(certificate.size() / 2), nullptr), 33u);
    EXPECT_EQ(OVCtxGetCRInfo(h, certificate.data(), DWORD(certificate.size()), &pRequest), 33u);
  }
}

// Under ASan with leak detection: a record freed through a hash context is
// freed, one given to an unknown handle or never filled is left alone.
TEST_F(CertificateContextTest, ARequestRecordIsFreedThroughAnyContextHandle) {
  const Bytes request = RequestDER("rsa");
  ASSERT_FALSE(request.empty());
  void* hHash = nullptr;
  ASSERT_EQ(OVCtxHashDataBegin(h, 1, nullptr, 0, &hHash), 0u);
  for (void* hFree : {h, hHash, static_cast<void*>(nullptr)}) {
    OrvelRequestInfo* pInfo = nullptr;
    ASSERT_EQ(OVCtxGetCRInfo(h, request.data(), DWORD(request.size()), &pInfo), 0u);
    OVCtxFreeCRInfo(hFree, pInfo);
  }
  OrvelRequestInfo* pKept = nullptr;
  ASSERT_EQ(OVCtxGetCRInfo(h, request.data(), DWORD(request.size()), &pKept), 0u);
  int unknown = 0;
  OVCtxFreeCRInfo(&unknown, pKept);
  EXPECT_EQ(pKept->isFilled, 1);
  OVCtxFreeCRInfo(h, pKept);
  // A record of the caller's, never filled: nothing of it is freed.
  OrvelRequestInfo own = {};
  char text[] = "the caller's";
  own.subjCN = text;
  OVCtxFreeCRInfo(h, &own);
  EXPECT_EQ(own.subjCN, text);
  OVCtxFreeHash(hHash);
}

}  // namespace
