// The CRL and OCSP operations of SPKIFormats over asnforms and the real
// providers, against CRLs and responses of the openssl command line and
// with what they build checked by it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DerBuilder.h"
#include "RevocationFixture.h"
#include "formats/SPKIFormatsText.h"
#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;
using ovtest::ReadFile;
using ovtest::Shell;

class RevocationFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = new ovtest::OpenSSLFolder("revspki");
    s_ready = revtest::MakeRevocationCAs(*s_folder);
  }
  static void TearDownTestSuite() {
    delete s_folder;
    s_folder = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "openssl could not make the test CAs";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }
  static std::string CA(const std::string& kind) { return s_folder->Path(kind); }
  IPKICertificate* Cert(const std::string& path) { return m_env.Certificate(ReadFile(path)); }
  IPKICRL* Crl(const Bytes& der) {
    Blob b = AsBlob(der);
    IPKICRL* crl = nullptr;
    return F()->DecodeCRL(&b, &crl) ? crl : nullptr;
  }

  static ovtest::OpenSSLFolder* s_folder;
  static bool s_ready;
  spkisigning::SigningEnvironment m_env;
};
ovtest::OpenSSLFolder* RevocationFormats::s_folder = nullptr;
bool RevocationFormats::s_ready = false;

TEST_F(RevocationFormats, CrlInfoEntriesAndFileNames) {
  std::string d = CA("rsa");
  Bytes der = ReadFile(d + "/full.crl");
  revtest::Held<IPKICRL> crl(Crl(der));
  revtest::Held<IPKICertificate> ca(Cert(d + "/ca.der"));
  ASSERT_TRUE(crl && ca);
  char issuer[1024];
  SYSTEMTIME thisUpdate, nextUpdate;
  BYTE aki[32], number[20];
  ULONGLONG flags = 99;
  ASSERT_TRUE(F()->GetCRLInfo(crl.p, issuer, &thisUpdate, &nextUpdate, aki, number, &flags));
  EXPECT_STREQ(issuer, "CN=Test CA");
  EXPECT_EQ(flags, 0x7u);
  EXPECT_EQ(number[19], 5);
  uint32_t present = 0;
  BYTE ski[32];
  ASSERT_TRUE(F()->GetCertificateKeyIdentifierFlag(ca.p, &present, nullptr));
  revtest::Held<IPKIKeyIdentifier> id;
  ASSERT_EQ(ca->GetSubjectKeyIdentifier(id.out()), 0u);
  ASSERT_EQ(id->GetValue(ski), 0u);
  EXPECT_EQ(memcmp(aki, ski, 32), 0);

  // e1 key compromise, e2 with an invalidity date, e3 on hold, e4 no reason.
  struct Row {
    DWORD reason;
    ULONGLONG flags;
  } rows[] = {{1, 0x1}, {1, 0x3}, {6, 0x1}, {0, 0x0}};
  for (DWORD i = 0; i < 4; ++i) {
    BYTE serial[20];
    SYSTEMTIME date, invalidity;
    DWORD reason = 0;
    ASSERT_TRUE(F()->GetCRLEntry(crl.p, i, serial, &date, &reason, &invalidity, &flags)) << i;
    EXPECT_EQ(flags, rows[i].flags) << i;
    if (flags & 1) {
      EXPECT_EQ(reason, rows[i].reason) << i;
    }
    EXPECT_EQ(serial[18] * 256 + serial[19], 0x1000 + (int)i);
  }
  EXPECT_FALSE(F()->GetCRLEntry(crl.p, 4, nullptr, nullptr, nullptr, nullptr, &flags));

  char hex[65], name[64];
  ASSERT_TRUE(F()->FormatKeyIDHex(aki, FALSE, hex));
  Blob b = AsBlob(der);
  ASSERT_TRUE(F()->GetCRLFileName(&b, 1, name));
  EXPECT_EQ(std::string(name), "CA-" + std::string(hex, 8) + "-Full.crl");
  ASSERT_TRUE(F()->GetCRLFileName(&b, 2, name));
  EXPECT_EQ(std::string(name), "CA-" + std::string(hex, 8) + "-Delta.crl");
  Bytes broken(der.begin(), der.begin() + 40);
  b = AsBlob(broken);
  EXPECT_FALSE(F()->GetCRLFileName(&b, 1, name));

  // The CA may sign CRLs; an end-entity certificate may not.
  EXPECT_TRUE(F()->VerifyCRLSignature(crl.p, ca.p));
  revtest::Held<IPKICertificate> ee(Cert(d + "/e5.der"));
  EXPECT_FALSE(F()->VerifyCRLSignature(crl.p, ee.p));
}

TEST_F(RevocationFormats, CrlBuiltAndSignedPassesOpensslVerify) {
  for (const char* kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    std::string d = CA(kind);
    revtest::Held<IPKICertificate> ca(Cert(d + "/ca.der"));
    revtest::Held<IPKIPrivateKey> key(m_env.PrivateKeyInfo(ReadFile(d + "/ca.p8")));
    ASSERT_TRUE(ca && key);
    SYSTEMTIME now = {2026, 4, 0, 1, 9, 0, 0, 0}, then = {2026, 3, 0, 30, 12, 15, 0, 0};
    BYTE num[] = {0x01, 0x02};
    Blob nb = {sizeof num, num};
    revtest::Held<IPKICRL> crl;
    // No next update.
    ASSERT_TRUE(F()->CreateCRL(&now, nullptr, &nb, crl.out()));
    BYTE serial[20] = {0};
    serial[19] = 0x42;
    ASSERT_TRUE(F()->AddCRLEntry(crl.p, serial, &now, 1, &then));
    serial[19] = 0x43;
    ASSERT_TRUE(F()->AddCRLEntry(crl.p, serial, &now, 5, nullptr));
    BYTE base[] = {0x01, 0x01};
    Blob bb = {sizeof base, base};
    ASSERT_TRUE(F()->SetCRLDeltaIndicator(crl.p, &bb));
    Bytes points = ovtest::Seq({ovtest::Seq({ovtest::Tlv(0xA0, ovtest::Tlv(0xA0, ovtest::Tlv(0x86, ovtest::Str(
                                                                                      "http://ca.test/delta.crl"))))})});
    Blob pb = AsBlob(points);
    ASSERT_TRUE(F()->SetCRLFreshestCRL(crl.p, &pb, 0, nullptr));
    DWORD keyKind = std::string(kind) == "rsa" ? PKI_KEY_RSA : PKI_KEY_ECDSA;
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->SignCRL(crl.p, key.p, ca.p, keyKind, FALSE, &out));
    Bytes der = m_env.Take(out);
    ovtest::WriteFile(d + "/spki.crl", der);
    std::string text = Shell("openssl crl -inform DER -in " + d + "/spki.crl -CAfile " + d +
                             "/ca.pem -noout -verify -text 2>&1 | cat");
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    EXPECT_NE(text.find("Delta CRL Indicator: critical"), std::string::npos) << text;
    EXPECT_NE(text.find("URI:http://ca.test/delta.crl"), std::string::npos) << text;
    EXPECT_NE(text.find("Cessation Of Operation"), std::string::npos) << text;
    EXPECT_NE(text.find("Next Update: NONE"), std::string::npos) << text;

    revtest::Held<IPKICRL> back(Crl(der));
    ASSERT_TRUE(back);
    EXPECT_TRUE(F()->VerifyCRLSignature(back.p, ca.p));
    SYSTEMTIME next;
    memset(&next, 0x5A, sizeof next);
    ULONGLONG flags = 0;
    BYTE number[20];
    ASSERT_TRUE(F()->GetCRLInfo(back.p, nullptr, nullptr, &next, nullptr, number, &flags));
    EXPECT_EQ(flags, 0x4u) << "no next update";
    EXPECT_EQ(next.wYear, 0) << "an absent next update is not a date";
    EXPECT_EQ(number[18], 1);
    EXPECT_EQ(number[19], 2);
    uint32_t present = 0;
    char point[1024];
    ASSERT_TRUE(F()->GetCRLFreshestCRLPoint(back.p, &present, point));
    EXPECT_EQ(present, 1u);
    EXPECT_STREQ(point, "http://ca.test/delta.crl");
    // A changed byte of the signed part fails the check.
    static const BYTE kBase[] = {0x04, 0x04, 0x02, 0x02, 0x01, 0x01};  // the base number's extension value
    auto at = std::search(der.begin(), der.end(), std::begin(kBase), std::end(kBase));
    ASSERT_NE(at, der.end());
    at[5] = 0x09;
    revtest::Held<IPKICRL> changed(Crl(der));
    ASSERT_TRUE(changed);
    EXPECT_FALSE(F()->VerifyCRLSignature(changed.p, ca.p));
  }
}

TEST_F(RevocationFormats, CrlReasonTexts) {
  struct Row {
    DWORD code;
    const char* text;
  } rows[] = {{1, "Компрометація ос. ключа"}, {2, "Компрометація ос. ключа ЦСК"}, {6, "Блокування"},
              {8, "Поновлення"},              {0, "Не визначена"},                {7, "Не визначена"},
              {99, "Не визначена"}};
  for (const Row& row : rows) {
    char text[128];
    ASSERT_TRUE(F()->GetCRLReasonText(row.code, text));
    EXPECT_STREQ(text, SPKIText(row.text)) << row.code;
  }
  EXPECT_TRUE(F()->ReservedOperation96());
}

}  // namespace
