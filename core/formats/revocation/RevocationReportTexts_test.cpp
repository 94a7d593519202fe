// The report texts about CRLs and OCSP answers, from CRLs assembled here,
// and the store file names of CRLs.

#include "formats/revocation/RevocationReportTexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/SPKIFormatsText.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using namespace spkitest;

// Twenty bytes, the length AssembledCrl and the tests copy. The first four, 1A 2B 3C 4D, are the
// digits expected in the CRL file names.
const BYTE kKeyID[] = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0xA3,
                       0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09, 0x10, 0x21, 0x32, 0x43};

// An unsigned-looking CRL of CN=Test CA with the key identifier above and
// CRL number 5; its signature is never looked at.
Bytes AssembledCrl(bool withKeyID) {
  Bytes alg = Seq({Oid("1.2.840.113549.1.1.11"), Tlv(0x05, {})});
  Bytes name = Name({Attribute("2.5.4.3", Utf8("Test CA"))});
  Bytes exts = Ext("2.5.29.20", Int(5));
  // The key identifier goes in as the [0] field of the authority key identifier, ahead of the CRL
  // number. Without it the CRL still carries its number but has nothing to name the issuer's key
  // by.
  if (withKeyID) exts = Cat({Ext("2.5.29.35", Seq({Tlv(0x80, Bytes(kKeyID, kKeyID + 20))})), exts});
  // Only the issue time is given: no next update and no list of revoked certificates, both of
  // which are optional in a CRL.
  Bytes tbs = Seq({Int(1), alg, name, Tlv(0x17, Str("260101000000Z")), Tlv(0xA0, Tlv(0x30, exts))});
  return Seq({tbs, alg, Bits(Bytes(32, 0x55))});
}

std::string T(const char* utf8) { return SPKIText(utf8); }

class ReportTexts : public FormatsFixture {
 protected:
  // A failed decode is recorded but does not stop the test, so the caller checks for null. The
  // caller also releases the CRL.
  IPKICRL* Crl(const Bytes& der) {
    Blob b = {der.size(), const_cast<BYTE*>(der.data())};
    IPKICRL* crl = nullptr;
    EXPECT_TRUE(m_pFormats->DecodeCRL(&b, &crl));
    return crl;
  }
  // The callback type has no context argument, so Shown reaches the adapter through this static. A
  // test sets it before passing Shown to a builder.
  static SPKIFormats* s_formats;
  static char* Shown(const Blob*, DWORD) {
    // Allocated through the adapter because the builder frees the text the same way; "MIIB" and
    // its terminator take five of the eight bytes.
    char* p = (char*)s_formats->AllocMemory(8);
    strcpy(p, "MIIB");
    return p;
  }
};
SPKIFormats* ReportTexts::s_formats = nullptr;

TEST_F(ReportTexts, CrlInfoFromTheCrlOrNothing) {
  IPKICRL* crl = Crl(AssembledCrl(true));
  ASSERT_NE(crl, nullptr);
  char text[512];
  FormatCRLInfoText(m_pFormats, crl, nullptr, nullptr, nullptr, text, sizeof text);
  BYTE id[32] = {0}, number[20] = {0};
  // The two buffers are filled from opposite ends: the identifier starts at byte 0 with zeros
  // after it, while the number is right-aligned, so 5 sits in the last of 20 bytes.
  memcpy(id, kKeyID, sizeof kKeyID);
  number[19] = 5;
  char idHex[80], numberHex[80];
  ASSERT_TRUE(m_pFormats->FormatKeyIDHex(id, FALSE, idHex));
  ASSERT_TRUE(m_pFormats->FormatSerialHex(number, FALSE, numberHex));
  EXPECT_EQ(std::string(text), T("Інформація про СВС:\nЦСК: Test CA\nІд. відкр. ключа ЦСК: ") + idHex + "\n" +
                                   T("РН СВС: ") + numberHex + "\n");
  crl->Release();

  FormatCRLInfoText(m_pFormats, nullptr, nullptr, nullptr, nullptr, text, sizeof text);
  EXPECT_EQ(std::string(text), T("Інформація про СВС:\nВідстуня\n"));
  // A text that does not fit ends in "..." within the buffer.
  char small[40];
  // The filler makes sure that a terminator found at byte 39 was written by the builder. In 40
  // bytes, 36 hold text, three the dots and one the terminator.
  memset(small, 'x', sizeof small);
  FormatCRLInfoText(m_pFormats, nullptr, "CN=Test CA", id, number, small, sizeof small);
  EXPECT_EQ(small[39], '\0');
  EXPECT_EQ(std::string(small + 36), "...");
}

TEST_F(ReportTexts, CrlFileNamesTakeEightDigitsOfTheKeyIdentifier) {
  Bytes der = AssembledCrl(true);
  Blob b = {der.size(), der.data()};
  char name[64];
  // The second argument picks the suffix: 1 gives "Full", 0 gives "Delta".
  ASSERT_TRUE(m_pFormats->GetCRLFileName(&b, 1, name));
  EXPECT_STREQ(name, "CA-1A2B3C4D-Full.crl");
  ASSERT_TRUE(m_pFormats->GetCRLFileName(&b, 0, name));
  EXPECT_STREQ(name, "CA-1A2B3C4D-Delta.crl");
  // The digits come from the key identifier, so a CRL without one yields failure and not a name.
  Bytes without = AssembledCrl(false);
  Blob w = {without.size(), without.data()};
  EXPECT_FALSE(m_pFormats->GetCRLFileName(&w, 1, name));
}

TEST_F(ReportTexts, StatusErrors) {
  char text[1024];
  FormatCRLStatusErrorText(m_pFormats, nullptr, 1, text, sizeof text);
  EXPECT_EQ(std::string(text), T("Виникла помилка при перевірці статуса сертифіката за допомогою СВС.\n"
                                 "Опис помилки: Сертифікат не чинний (знайдений у СВС).\n"
                                 "Тип зміни статусу сертифіката: Скасування\n"
                                 "Причина: Компрометація ос. ключа\n"));
  // Reason 6 is a hold, so the kind becomes blocking and the reason is shown as absent, whereas
  // reason 1 above is a revocation with its own reason text.
  FormatCRLStatusErrorText(m_pFormats, nullptr, 6, text, sizeof text);
  EXPECT_NE(std::string(text).find(T("Тип зміни статусу сертифіката: Блокування\nПричина: Відсутня\n")),
            std::string::npos);
  // The third field is the day of the week, so this is 15 June 2026, 09:05:07 UTC.
  SYSTEMTIME use = {2026, 6, 0, 15, 9, 5, 7, 0};
  FormatOCSPStatusErrorText(m_pFormats, "ocsp.test", "80", &use, 4, 1, &use, text, sizeof text);
  std::string s = text;
  // The time is shown in local time and depends on the machine's zone, so the check stops at the
  // text just before it; rfind from position 0 tests for a prefix.
  EXPECT_EQ(s.rfind(T("Виникла помилка при перевірці сертифіката через OCSP-сервер з DNS-ім'ям чи IP-адресою "
                      "ocsp.test:80.\nОпис помилки: Сертифікат був не чинний на момент використання (станом на "),
                    0),
            0u)
      << s;
  EXPECT_NE(s.find(T("Тип зміни статусу сертифіката: Поновлення\n")), std::string::npos);
  EXPECT_NE(s.find(T("Час зміни: ")), std::string::npos);
  // Each null drops its part: the server, the "at the time of use" wording and the time of change.
  // OCSP reasons are numbered apart from CRL ones: 3 here gives the same text as CRL reason 1.
  FormatOCSPStatusErrorText(m_pFormats, nullptr, nullptr, nullptr, 2, 3, nullptr, text, sizeof text);
  EXPECT_EQ(std::string(text), T("Виникла помилка при перевірці сертифіката через OCSP-сервер.\n"
                                 "Опис помилки: Сертифікат не чинний.\n"
                                 "Тип зміни статусу сертифіката: Скасування\n"
                                 "Причина: Компрометація ос. ключа\n"));
}

TEST_F(ReportTexts, LabeledAndResponseTexts) {
  s_formats = m_pFormats;
  char text[256];
  BYTE data[] = {1, 2, 3};
  Blob b = {sizeof data, data};
  FormatLabeledText(m_pFormats, &Shown, "Label", &b, text, sizeof text);
  EXPECT_STREQ(text, "Label: MIIB.\n");
  // With no callback the data cannot be shown, so the "no information" text takes its place
  // although the blob is not empty.
  FormatLabeledText(m_pFormats, nullptr, "Label", &b, text, sizeof text);
  EXPECT_EQ(std::string(text), "Label: " + T("Інформація відсутня") + ".\n");
  // Five bytes left: only ":" fits before the "...".
  char five[10];
  FormatLabeledText(m_pFormats, &Shown, "Label", &b, five, sizeof five);
  EXPECT_STREQ(five, "Label:...");
  FormatOCSPResponseText(m_pFormats, &Shown, "Checked", nullptr, text, sizeof text);
  EXPECT_EQ(std::string(text), T("Checked.\nВідповідь від OCSP-сервера: відсутня.\n"));
  FormatLabeledText(m_pFormats, &Shown, "Label", &b, nullptr, 0);  // nothing to write into
}

}  // namespace
