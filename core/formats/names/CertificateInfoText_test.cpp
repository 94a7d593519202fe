// The certificate information block of the report texts.

#include "formats/names/CertificateInfoText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/SPKIFormatsGuard.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "frame/FrameText.h"

using namespace spkitest;

namespace {

// The two extensions wrap the same 20-byte identifier differently: the authority form is a
// SEQUENCE with the identifier under context tag 0x80, the subject form a plain OCTET STRING.
Bytes KeyIDExt(const char* oid, uint8_t fill, bool authority) {
  Bytes id(20, fill);
  return Ext(oid, authority ? Seq({Tlv(0x80, id)}) : Octets(id));
}

// Identifiers are printed from 32-byte buffers, so 20 bytes give 40 digits and the other 12 bytes
// appear as 24 zeros.
std::string Hex32(uint8_t fill) {
  char two[3];
  snprintf(two, sizeof two, "%02X", fill);
  std::string s;
  for (int i = 0; i < 20; ++i) s += two;
  return s + std::string(24, '0');
}

class CertificateInfoText : public FormatsFixture {
 protected:
  Bytes Der() {
    // Different fill bytes show up if the owner's and the authority's identifiers are ever
    // swapped.
    return Certificate(kRSA, {KeyIDExt("2.5.29.14", 0x11, false), KeyIDExt("2.5.29.35", 0x22, true)});
  }
};

TEST_F(CertificateInfoText, FromACertificateBlob) {
  Bytes der = Der();
  Blob blob = {der.size(), der.data()};
  char text[1024];
  // The separate values are all null, so each certificate line must come from the blob.
  ASSERT_EQ(FormatCertificateInfoText(m_pFormats, ToCodePage1251("Перевірка").c_str(), "127.0.0.1", "8080", nullptr,
                                      nullptr, nullptr, nullptr, nullptr, &blob, nullptr, text, sizeof text),
            text);
  std::string expected = "Перевірка.\nDNS-ім'я чи IP-адреса OCSP-сервера: 127.0.0.1:8080.\n"
                         "Інформація про сертифікат:\nРН сертифіката: 1234\nВласник: Test Subject\n"
                         "Ід. відкр. ключа власника: " + Hex32(0x11) + "\nЦСК: Test CA\n"
                         "Ід. відкр. ключа ЦСК: " + Hex32(0x22) + "\n";
  EXPECT_EQ(text, ToCodePage1251(expected.c_str()));
}

TEST_F(CertificateInfoText, FromNameObjectsAndValues) {
  IPKICertificate* c = Decode(Der());
  PKIRef<IPKIName> issuer, subject;
  ASSERT_EQ(c->GetIssuerNameObject(issuer.out()), 0u);
  ASSERT_EQ(c->GetSubjectNameObject(subject.out()), 0u);
  BYTE serial[20] = {};
  // The serial number is big-endian in 20 bytes, and its leading zeros are not printed: 19 zeros
  // and 0x7F give "7F".
  serial[19] = 0x7F;
  char text[1024];
  // An address without a message must leave no trace, and the null key identifiers drop their
  // lines without bringing in the placeholder.
  FormatCertificateInfoTextEx(m_pFormats, nullptr, "ignored without a message", nullptr, issuer.get(), serial,
                              nullptr, subject.get(), nullptr, nullptr, nullptr, text, sizeof text);
  EXPECT_EQ(text, ToCodePage1251("Інформація про сертифікат:\nРН сертифіката: 7F\nВласник: Test Subject\n"
                                 "ЦСК: Test CA\n"));
}

TEST_F(CertificateInfoText, NothingKnownAndTruncation) {
  char text[1024];
  FormatCertificateInfoText(m_pFormats, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, text, sizeof text);
  EXPECT_EQ(text, ToCodePage1251("Інформація про сертифікат:\nВідстуня\n"));
  // A null buffer is returned as null even when the size given is not zero.
  EXPECT_EQ(FormatCertificateInfoText(m_pFormats, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 10),
            nullptr);

  Bytes der = Der();
  Blob blob = {der.size(), der.data()};
  char small[40];
  // The fill shows that the terminator at index 39 was really written.
  memset(small, 'x', sizeof small);
  FormatCertificateInfoText(m_pFormats, "A message longer than the small buffer it goes into", nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, &blob, nullptr, small, sizeof small);
  EXPECT_EQ(small[39], '\0');
  EXPECT_EQ(std::string(small + 36, 3), "...");
  // Truncated text keeps its beginning: 36 characters, three dots and the zero make up the 40
  // bytes.
  EXPECT_EQ(std::string(small, 36), std::string("A message longer than the small buffer it goes into").substr(0, 36));
}

}  // namespace
