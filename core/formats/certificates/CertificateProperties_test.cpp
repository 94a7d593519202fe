// Integers kept on a certificate and its attached issuer: the issuer stays
// alive while attached (the sanitizers see any use after free or leak, a
// self-attached root included), and its key hash by digest code is the hash
// of the public key bits alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "formats/testing/SPKIFormatsNationalParty.h"
#include "providers/CSP.h"

namespace {

using spkitest::Bytes;
constexpr DWORD kIssuerKey = 4;

ULONG Refs(IPKIUnknown* p) {
  p->AddRef();
  return p->Release();
}

class CertificateProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_f = m_env.Formats();
  }
  spkisigning::SigningEnvironment m_env;
  SPKIFormats* m_f = nullptr;
};

TEST_F(CertificateProperties, ValuesByKeyAndTheAttachedIssuer) {
  spkiparty::Party subject = spkiparty::NationalParty(m_env, 0x03, 0x31, "Subject");
  spkiparty::Party issuer = spkiparty::NationalParty(m_env, 0x06, 0x32, "Issuer");
  ASSERT_TRUE(subject.cert && issuer.cert);
  IPKICertificate* cert = subject.cert.get();

  EXPECT_EQ(m_f->GetCertificateProperty(cert, 7), 0u);
  ASSERT_TRUE(m_f->SetCertificateProperty(cert, 0x1122334455667788ull, 7));
  EXPECT_EQ(m_f->GetCertificateProperty(cert, 7), 0x1122334455667788ull);
  EXPECT_EQ(m_f->GetCertificateProperty(cert, 8), 0u);
  EXPECT_EQ(m_f->GetCertificateProperty(cert, kIssuerKey), 0u);

  // The issuer is held by the certificate: with our own reference gone, the
  // value still names a live object.
  ASSERT_TRUE(m_f->SetCertificateProperty(cert, (ULONGLONG)(uintptr_t)issuer.cert.get(), kIssuerKey));
  EXPECT_EQ(Refs(issuer.cert.get()), 2u);
  IPKICertificate* raw = issuer.cert.Detach();
  raw->Release();
  ULONGLONG value = m_f->GetCertificateProperty(cert, kIssuerKey);
  EXPECT_EQ(value, (ULONGLONG)(uintptr_t)raw);
  BYTE hash[64];
  EXPECT_TRUE(m_f->MakeIssuerKeyHash(value, 7, hash));
  // Detaching releases it; the integer under key 4 cannot be set directly.
  ASSERT_TRUE(m_f->SetCertificateProperty(cert, 0, kIssuerKey));
  EXPECT_EQ(m_f->GetCertificateProperty(cert, kIssuerKey), 0u);
  PKIRef<IPKICertificateProperties> properties;
  ASSERT_EQ(cert->QueryInterface(PKI_IID_CERTIFICATE_PROPERTIES, properties.outVoid()), 0u);
  EXPECT_NE(properties->SetProperty(kIssuerKey, 1), 0u);

  // A self-signed certificate attached to itself is still freed.
  ASSERT_TRUE(m_f->SetCertificateProperty(cert, (ULONGLONG)(uintptr_t)cert, kIssuerKey));
  EXPECT_EQ(Refs(cert), 2u);  // the party's and the query's, none of its own
  EXPECT_EQ(m_f->GetCertificateProperty(cert, kIssuerKey), (ULONGLONG)(uintptr_t)cert);

  // An object without properties answers 0.
  PKIRef<IPKIName> name;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, name.outVoid()), 0u);
  EXPECT_EQ(m_f->GetCertificateProperty(name.get(), 7), 0u);
  EXPECT_FALSE(m_f->SetCertificateProperty(name.get(), 1, 7));
  EXPECT_EQ(m_f->GetCertificateProperty(nullptr, 7), 0u);
}

// Authorities that certify each other: the second attachment would close a
// cycle of references, so it is refused and both are freed (LeakSanitizer).
TEST_F(CertificateProperties, IssuersThatWouldFormACycleAreRefused) {
  spkiparty::Party first = spkiparty::NationalParty(m_env, 0x03, 0x31, "First");
  spkiparty::Party second = spkiparty::NationalParty(m_env, 0x06, 0x32, "Second");
  spkiparty::Party third = spkiparty::NationalParty(m_env, 0x07, 0x33, "Third");
  ASSERT_TRUE(first.cert && second.cert && third.cert);
  IPKICertificate* a = first.cert.get();
  IPKICertificate* b = second.cert.get();
  IPKICertificate* c = third.cert.get();
  ASSERT_TRUE(m_f->SetCertificateProperty(a, (ULONGLONG)(uintptr_t)b, kIssuerKey));
  ASSERT_TRUE(m_f->SetCertificateProperty(b, (ULONGLONG)(uintptr_t)c, kIssuerKey));
  EXPECT_FALSE(m_f->SetCertificateProperty(b, (ULONGLONG)(uintptr_t)a, kIssuerKey));
  EXPECT_FALSE(m_f->SetCertificateProperty(c, (ULONGLONG)(uintptr_t)a, kIssuerKey));
  EXPECT_EQ(m_f->GetCertificateProperty(c, kIssuerKey), 0u);
  EXPECT_EQ(m_f->GetCertificateProperty(b, kIssuerKey), (ULONGLONG)(uintptr_t)c);
  EXPECT_EQ(Refs(a), 1u);
}

TEST_F(CertificateProperties, NationalIssuerKeyHashIsOverTheKeyBitsOnly) {
  spkiparty::Party issuer = spkiparty::NationalParty(m_env, 0x06, 0x32, "Issuer");
  ASSERT_TRUE(issuer.cert);
  ULONGLONG value = (ULONGLONG)(uintptr_t)issuer.cert.get();
  // The subjectPublicKey bits: the point's OCTET STRING as the test wrote it.
  const ovtest::Dstu4145CurveRecord* curve = spkiparty::PartyCurve();
  ASSERT_TRUE(curve);
  Bytes point = ovtest::BigEndianOf(curve->pCompressed);
  point.insert(point.begin(), (curve->m + 7) / 8 - point.size(), 0);
  std::reverse(point.begin(), point.end());
  Bytes bits = spkitest::Octets(point);

  BYTE sbox[64], expected[64] = {0}, hash[64];
  PKIRef<IPKIKeyParameters> parameters;
  BYTE key[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof key;
  ASSERT_EQ(issuer.cert->GetNationalPublicKey(key, &length, parameters.out()), 0u);
  ASSERT_EQ(parameters->GetParameters(nullptr, nullptr, sbox), 0u);
  const BYTE zero[32] = {0};
  ASSERT_EQ(m_env.NationalProvider()->GOST34311HashData(bits.data(), (DWORD)bits.size(), sbox, zero, expected), 0u);
  ASSERT_TRUE(m_f->MakeIssuerKeyHash(value, 1, hash));
  EXPECT_EQ(0, memcmp(hash, expected, 64));
  for (DWORD code = 7, size = 32; code <= 9; ++code, size += 16) {
    memset(expected, 0, sizeof expected);
    ASSERT_EQ(m_env.NationalProvider()->DSTU7564HashData(bits.data(), (DWORD)bits.size(), nullptr, size, expected),
              0u);
    ASSERT_TRUE(m_f->MakeIssuerKeyHash(value, code, hash)) << code;
    EXPECT_EQ(0, memcmp(hash, expected, 64)) << code;
  }
  // No issuer, and digest codes outside 1..9, give no hash.
  EXPECT_FALSE(m_f->MakeIssuerKeyHash(0, 2, hash));
  EXPECT_FALSE(m_f->MakeIssuerKeyHash(value, 0, hash));
  EXPECT_FALSE(m_f->MakeIssuerKeyHash(value, 10, hash));
}

}  // namespace
