// Linked certificates and listed certificates through SPKIFormats over the
// real providers and asnforms: a national certificate whose RSA or ECDSA
// companion signs for it (openssl checks the result against the companion's
// CA), the subject-type check over all companions, and a time-stamp token
// made by `openssl ts -reply` whose signer finds its TSA certificate by
// subject and key identifier.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

constexpr const char* kTSAConfig =
    "[ tsa ]\n"
    "default_tsa = tsa_config\n"
    "[ tsa_config ]\n"
    "serial = ./tsaserial\n"
    "crypto_device = builtin\n"
    "signer_digest = sha256\n"
    "default_policy = 1.2.3.4.1\n"
    "digests = sha256\n"
    "certs = ./ca.pem\n"
    "accuracy = secs:1\n"
    "ess_cert_id_chain = no\n";

class Linked : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new spkisigning::OpenSSLFolder;
    s_ready = spkisigning::MakeOpenSSLSigners(*s_dir, {"rsa", "ec"}) && MakeTimeStampToken(*s_dir);
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // A TSA certificate of the test CA and a token over content.bin that
  // lists it and the CA certificate.
  static bool MakeTimeStampToken(const spkisigning::OpenSSLFolder& dir) {
    const std::string text = "The content.\n";
    dir.Write("content.bin", Bytes(text.begin(), text.end()));
    dir.Write("tsa.cnf", Bytes(kTSAConfig, kTSAConfig + strlen(kTSAConfig)));
    return dir.Run("openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj '/C=UA/O=Test Org/CN=Test "
                   "TSA'") &&
           dir.Run("openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out tsa.pem "
                   "-extfile <(printf 'extendedKeyUsage=critical,timeStamping\\nsubjectKeyIdentifier=hash\\n"
                   "keyUsage=digitalSignature,nonRepudiation') && openssl x509 -in tsa.pem -outform DER -out tsa.der") &&
           dir.Run("openssl x509 -in ca.pem -outform DER -out ca.der") &&
           dir.Run("echo 01 > tsaserial && openssl ts -query -data content.bin -sha256 -cert -out req.tsq && "
                   "openssl ts -reply -config tsa.cnf -queryfile req.tsq -signer tsa.pem -inkey tsa.key -token_out "
                   "-out token.der") &&
           dir.Run("openssl ts -verify -token_in -in token.der -data content.bin -CAfile ca.pem -untrusted tsa.pem") &&
           dir.Run("openssl x509 -in tsa.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\\n' > tsa.ski") &&
           dir.Run("openssl x509 -in ca.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\\n' > ca.ski");
  }
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "openssl could not make the test keys and token";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_content = s_dir->Read("content.bin");
  }
  SPKIFormats* F() { return m_env.Formats(); }
  template <class T>
  static void Hold(PKIRef<T>& ref, T* p) {
    *ref.out() = p;
  }
  // The key identifier openssl wrote as hex, in the 32-byte form of the
  // adapter (left-aligned, zero-filled).
  static Bytes KeyID(const std::string& file) {
    Bytes hex = s_dir->Read(file);
    Bytes id(32, 0);
    for (size_t i = 0; i + 1 < hex.size() && i / 2 < 32; i += 2)
      id[i / 2] = (uint8_t)std::stoul(std::string(hex.begin() + i, hex.begin() + i + 2), nullptr, 16);
    EXPECT_GE(hex.size(), 40u) << file;
    return id;
  }
  bool VerifiesInOpenSSL(const Bytes& der) {
    s_dir->Write("here.der", der);
    return s_dir->Run("openssl cms -verify -binary -inform DER -in here.der -CAfile ca.pem -out out.bin") &&
           s_dir->Read("out.bin") == m_content;
  }

  static spkisigning::OpenSSLFolder* s_dir;
  static bool s_ready;
  spkisigning::SigningEnvironment m_env;
  Bytes m_content;
};
spkisigning::OpenSSLFolder* Linked::s_dir = nullptr;
bool Linked::s_ready = false;

// A national certificate carrying an RSA or ECDSA companion signs in the
// companion's kind: identifier and key of the companion, which openssl
// accepts under the companion's CA; without the companion it cannot sign.
TEST_F(Linked, NationalCertificateSignsThroughItsCompanion) {
  struct Kind {
    const char* name;
    DWORD kind;
  } kinds[] = {{"rsa", PKI_KEY_RSA}, {"ec", PKI_KEY_ECDSA}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    PKIRef<IPKICertificate> national, companion;
    PKIRef<IPKIPrivateKey> key;
    Hold(national, m_env.Certificate(spkitest::Certificate(spkitest::kNational, {spkitest::KeyUsageExt(0x03)})));
    Hold(companion, m_env.Certificate(s_dir->Read(std::string(k.name) + ".der")));
    Hold(key, m_env.PrivateKeyInfo(s_dir->Read(std::string(k.name) + ".p8")));
    ASSERT_TRUE(national && companion && key);
    bool rsa = k.kind == PKI_KEY_RSA;
    Blob content = AsBlob(m_content);
    auto create = [&](IPKISignedData** sd) {
      return rsa ? F()->CreateSignedDataForDataRSA(&content, 0, nullptr, FALSE, key.get(), national.get(), sd)
                 : F()->CreateSignedDataForDataECDSA(&content, 0, nullptr, FALSE, key.get(), national.get(), sd);
    };
    PKIRef<IPKISignedData> refused;
    EXPECT_FALSE(create(refused.out()));
    EXPECT_FALSE(refused);

    ASSERT_EQ(national->SetLinkedCertificate(k.kind, companion.get()), 0u);
    if (!rsa) {
      EXPECT_EQ(F()->GetLinkedCertificate(national.get()), companion.get());
    }
    PKIRef<IPKISignedData> sd;
    ASSERT_TRUE(create(sd.out()));
    ASSERT_EQ(sd->AddCertificate(companion.get()), 0u);
    Blob out = {0, nullptr};
    ASSERT_TRUE(rsa ? F()->EncodeSignedDataRSA(sd.get(), key.get(), national.get(), &out)
                    : F()->EncodeSignedDataECDSA(sd.get(), key.get(), national.get(), &out));
    Bytes made = m_env.Take(out);
    EXPECT_TRUE(VerifiesInOpenSSL(made));

    // The signer names the companion, not the national certificate.
    PKIRef<IPKISignerInfo> signer;
    ASSERT_EQ(sd->GetSigner(0, signer.out()), 0u);
    DWORD idKind = 0, chars = 512;
    WCHAR issuer[512];
    BYTE serial[20], expected[20], nationalSerial[20];
    ASSERT_EQ(signer->GetIdentifier(&idKind, issuer, &chars, serial, nullptr), 0u);
    ASSERT_EQ(companion->GetSerialNumber(expected), 0u);
    ASSERT_EQ(national->GetSerialNumber(nationalSerial), 0u);
    EXPECT_EQ(idKind, 1u);
    EXPECT_EQ(memcmp(serial, expected, 20), 0);
    EXPECT_NE(memcmp(serial, nationalSerial, 20), 0);
    EXPECT_EQ(std::wstring(issuer), L"C=UA, CN=Test CA");

    // Verified here through the national certificate, and the signature
    // value hashed by the companion's length.
    Blob b = AsBlob(made);
    PKIRef<IPKISignedData> back;
    ASSERT_TRUE(F()->DecodeSignedDataAny(0, &b, back.out(), nullptr, nullptr));
    EXPECT_TRUE(rsa ? F()->VerifySignerWithDataRSA(back.get(), (DWORD)-1, nullptr, national.get(), nullptr)
                    : F()->VerifySignerWithDataECDSA(back.get(), (DWORD)-1, nullptr, national.get(), nullptr));
    DWORD bits = 0;
    BYTE hash[64];
    EXPECT_TRUE(rsa ? F()->HashSignerSignatureRSA(signer.get(), national.get(), &bits, hash)
                    : F()->HashSignerSignatureECDSA(signer.get(), national.get(), &bits, hash));
    EXPECT_EQ(bits, 256u);

    // Unlinked again, the national certificate neither signs nor verifies.
    ASSERT_EQ(national->SetLinkedCertificate(k.kind, nullptr), 0u);
    EXPECT_FALSE(rsa ? F()->VerifySignerWithDataRSA(back.get(), (DWORD)-1, nullptr, national.get(), nullptr)
                     : F()->VerifySignerWithDataECDSA(back.get(), (DWORD)-1, nullptr, national.get(), nullptr));
  }
}

// The subject-type check with linked certificates follows every companion
// slot: one companion of a server makes an end entity fail.
TEST_F(Linked, SubjectTypeCheckFollowsEveryCompanion) {
  using spkitest::Certificate;
  const spkitest::KeyKind kinds[] = {spkitest::kNational, spkitest::kRSA, spkitest::kECDSA};
  for (spkitest::KeyKind kind : kinds) {
    SCOPED_TRACE(kind);
    PKIRef<IPKICertificate> main, plain, server;
    Hold(main, m_env.Certificate(Certificate(spkitest::kNational, {spkitest::KeyUsageExt(0x03)})));
    Hold(plain, m_env.Certificate(Certificate(kind, {spkitest::KeyUsageExt(0x03)})));
    Hold(server, m_env.Certificate(Certificate(kind, {spkitest::ExtKeyUsageExt({"1.3.6.1.5.5.7.3.8"})})));
    ASSERT_TRUE(main && plain && server);
    EXPECT_TRUE(F()->CheckCertificateExtKeyUsage(4, 0, main.get()));
    ASSERT_EQ(main->SetLinkedCertificate((DWORD)kind, plain.get()), 0u);
    EXPECT_TRUE(F()->CheckCertificateExtKeyUsage(4, 0, main.get()));
    ASSERT_EQ(main->SetLinkedCertificate((DWORD)kind, server.get()), 0u);
    EXPECT_FALSE(F()->CheckCertificateExtKeyUsage(4, 0, main.get()));
    // The server companion alone is a time-stamp server.
    EXPECT_TRUE(F()->CheckCertificateExtKeyUsage(2, 2, server.get()));
  }
}

// The signer of an openssl time-stamp token finds the certificates its
// SignedData lists, by subject text and key identifier together.
TEST_F(Linked, TimeStampSignerFindsItsListedCertificates) {
  Bytes tokenDer = s_dir->Read("token.der");
  Blob token = AsBlob(tokenDer);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->DecodeSignedDataAny(0, &token, sd.out(), nullptr, nullptr));
  PKIRef<IPKISignerInfo> signer;
  ASSERT_EQ(sd->GetSigner(0, signer.out()), 0u);
  Bytes tsaID = KeyID("tsa.ski"), caID = KeyID("ca.ski");
  Bytes wrongID = tsaID;
  wrongID[19] ^= 0x01;
  Bytes tailID = tsaID;
  tailID[31] = 0x01;  // the zero fill belongs to the identifier too
  struct Case {
    const char* what;
    const char* subject;
    const Bytes* id;
    const char* found;  // file of the certificate found, or null
  } cases[] = {
      {"TSA", "C=UA, O=Test Org, CN=Test TSA", &tsaID, "tsa.der"},
      {"CA, listed after the TSA", "C=UA, CN=Test CA", &caID, "ca.der"},
      {"wrong identifier", "C=UA, O=Test Org, CN=Test TSA", &wrongID, nullptr},
      {"identifier beyond its 20 bytes", "C=UA, O=Test Org, CN=Test TSA", &tailID, nullptr},
      {"subject of the other certificate", "C=UA, CN=Test CA", &tsaID, nullptr},
      {"subject in part", "C=UA, O=Test Org", &tsaID, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PKIRef<IPKICertificate> found;
    EXPECT_EQ(F()->FindSignerListedCertificate(signer.get(), c.subject, c.id->data(), found.out()),
              c.found ? TRUE : FALSE);
    EXPECT_EQ(F()->FindSignerListedCertificate(signer.get(), c.subject, c.id->data(), nullptr),
              c.found ? TRUE : FALSE);
    if (!c.found) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    Blob encoded = {0, nullptr};
    ASSERT_EQ(found->Encode(&encoded), 0u);
    EXPECT_EQ(m_env.Take(encoded), s_dir->Read(c.found));
  }
  EXPECT_FALSE(F()->FindSignerListedCertificate(nullptr, "C=UA, CN=Test CA", caID.data(), nullptr));
  EXPECT_FALSE(F()->FindSignerListedCertificate(signer.get(), nullptr, caID.data(), nullptr));
  EXPECT_FALSE(F()->FindSignerListedCertificate(signer.get(), "C=UA, CN=Test CA", nullptr, nullptr));
}

// A signer of data that carries no token is no time-stamp signer: refused
// although its SignedData lists the certificate. With a token it is one.
TEST_F(Linked, SignerOfOtherContentNeedsAToken) {
  PKIRef<IPKICertificate> rsa, tsa;
  PKIRef<IPKIPrivateKey> key;
  Hold(rsa, m_env.Certificate(s_dir->Read("rsa.der")));
  Hold(tsa, m_env.Certificate(s_dir->Read("tsa.der")));
  Hold(key, m_env.PrivateKeyInfo(s_dir->Read("rsa.p8")));
  ASSERT_TRUE(rsa && tsa && key);
  Blob content = AsBlob(m_content);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->CreateSignedDataForDataRSA(&content, 0, nullptr, FALSE, key.get(), rsa.get(), sd.out()));
  ASSERT_EQ(sd->AddCertificate(tsa.get()), 0u);
  PKIRef<IPKISignerInfo> signer;
  ASSERT_EQ(sd->GetSigner(0, signer.out()), 0u);
  Bytes tsaID = KeyID("tsa.ski");
  const char* subject = "C=UA, O=Test Org, CN=Test TSA";
  PKIRef<IPKICertificate> found;
  EXPECT_FALSE(F()->FindSignerListedCertificate(signer.get(), subject, tsaID.data(), found.out()));
  EXPECT_FALSE(found);

  Bytes tokenDer = s_dir->Read("token.der");
  Blob token = AsBlob(tokenDer);
  ASSERT_TRUE(F()->AddSignerContentTimeStamp(signer.get(), &token));
  ASSERT_TRUE(F()->FindSignerListedCertificate(signer.get(), subject, tsaID.data(), found.out()));
  BYTE serial[20], expected[20];
  ASSERT_EQ(found->GetSerialNumber(serial), 0u);
  ASSERT_EQ(tsa->GetSerialNumber(expected), 0u);
  EXPECT_EQ(memcmp(serial, expected, 20), 0);
}

}  // namespace
