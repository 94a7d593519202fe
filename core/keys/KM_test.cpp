/*
 * Pins down the results of a password policy check, the texts built from its finding bits, the
 * search for keyboard runs and the names of key kinds. The tables pair inputs with an expected
 * mask or name; expected texts are written in UTF-8 and pass through ToCodePage1251 before they
 * are compared. A text names the limits of the last check in the same thread, so the policy test
 * has to check a password before it asks for the text. Findings are joined by a full stop and a
 * line feed, with neither after the last one.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "frame/FrameText.h"
#include "keys/KM.h"

namespace {

// Uses an object of its own, so the limits in the text cannot come from the object that ran the
// check. Returning the buffer as a string relies on the call ending it with a zero byte, for a
// mask of 0 too.
std::string Text(DWORD dwMask) {
  KM km;
  char sz[KM_PASSWORD_CHECK_TEXT_SIZE];
  km.GetPasswordCheckText(dwMask, sz);
  return sz;
}

const char kRepeated[] = "Пароль містить однакові символи";
const char kRun[] = "Пароль містить підряд більше ніж 2 символи з розкладинки клавіатури";
const char kOutside[] = "Пароль містить нерекомендовані символи (рекомендовані - 'a-z', 'A-Z', '0-9', '-', '+')";

// Mask bits: 0x1 too short, 0x2 too long, 0x4 keyboard run, 0x8 repeated characters, 0x10 a
// character outside the recommended set. "qwe!qwe!" has the last three, 0x4 + 0x8 + 0x10 = 0x1C,
// and its text puts repeats before the run although their bit is the higher one. In "x80-+y5k" the
// run is "0-+" of the digit row.
TEST(KMPassword, PolicyEdgeCasesGiveTheirMasksAndTexts) {
  struct Case {
    const char* password;
    DWORD min, max, run;
    DWORD mask;
    std::string text;  // UTF-8
  } cases[] = {
      {"a1b2c3d", 8, 42, 3, 0x1, "Пароль занадто короткий (меньше 8 символів)"},
      {"a1b2c3d4", 8, 42, 3, 0x0, ""},
      {"", 0, 42, 3, 0x0, ""},
      {nullptr, 1, 42, 3, 0x1, "Пароль занадто короткий (меньше 1 символів)"},
      // Too long is the only finding, repeats and runs notwithstanding.
      {"qwertyqwertyqwertyqwertyqwertyqwertyqwerty1", 8, 42, 3, 0x2,
       "Пароль занадто довгий (більше 42 символів)"},
      {"a1b2c3d4e5", 4, 9, 3, 0x2, "Пароль занадто довгий (більше 9 символів)"},
      {"a1b2c3d4e", 10, 20, 3, 0x1, "Пароль занадто короткий (меньше 10 символів)"},
      {"qwe1x9z7", 8, 42, 3, 0x4, kRun},
      // Along the reversed row as well.
      {"poi1x8z7", 8, 42, 3, 0x4, kRun},
      {"a1-b2+c3", 8, 42, 3, 0x0, ""},
      {"x80-+y5k", 8, 42, 3, 0x4, kRun},
      // Case counts for repeats, not for the character set.
      {"aAbBcCdD", 8, 42, 3, 0x0, ""},
      {"aabBcCdD", 8, 42, 3, 0x8, kRepeated},
      {"k7m2n9p!", 8, 42, 3, 0x10, kOutside},
      {"k7m2 n9p", 8, 42, 3, 0x10, kOutside},
      {"qwe!qwe!", 8, 42, 3, 0x1C, std::string(kRepeated) + ".\n" + kRun + ".\n" + kOutside},
      // A run longer than every row but the digits' one.
      {"qwertyuiopa", 8, 42, 11, 0x0, ""},
      {"1234567890-+", 8, 42, 11, 0x4,
       "Пароль містить підряд більше ніж 10 символи з розкладинки клавіатури"},
      {"zxcvbnm1", 8, 42, 0, 0x0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password != nullptr ? c.password : "(null)");
    KM km;
    EXPECT_EQ(km.CheckPassword(c.password, c.min, c.max, c.run), c.mask);
    // The slot text names the limits of this thread's last check.
    EXPECT_EQ(Text(c.mask), ToCodePage1251(c.text.c_str()));
  }
}

TEST(KMPassword, TextsComeInTheirOrderAndFitTheBuffer) {
  char sz[KM_PASSWORD_CHECK_TEXT_SIZE];
  // The run limit prints less one: 4 reads as "more than 3" in the fourth sentence.
  KM::FormatPasswordCheckText(0x1F, 6, 30, 4, sz, sizeof(sz));
  EXPECT_EQ(std::string(sz),
            ToCodePage1251("Пароль занадто короткий (меньше 6 символів).\n"
                           "Пароль занадто довгий (більше 30 символів).\n"
                           "Пароль містить однакові символи.\n"
                           "Пароль містить підряд більше ніж 3 символи з розкладинки клавіатури.\n"
                           "Пароль містить нерекомендовані символи (рекомендовані - 'a-z', 'A-Z', '0-9', '-', '+')"));
  // The repeats text takes 31 bytes in code page 1251, so 12 bytes hold its first 11 characters
  // and the zero byte.
  char small[12];
  KM::FormatPasswordCheckText(0x8, 8, 42, 3, small, sizeof(small));
  EXPECT_EQ(strlen(small), sizeof(small) - 1);
  EXPECT_EQ(Text(0), "");
}

TEST(KMPassword, KeyboardRunsAlongAndAgainstTheRow) {
  KM km;
  // 0 means the run was found, 1 that it is lacking; the next line finds the same three keys typed
  // backwards.
  EXPECT_EQ(km.LacksKeyboardRun("XXASDXX", "ASDFGHJKL", 3), 0u);
  EXPECT_EQ(km.LacksKeyboardRun("XXDSAXX", "ASDFGHJKL", 3), 0u);
  EXPECT_EQ(km.LacksKeyboardRun("XXASXDX", "ASDFGHJKL", 3), 1u);
  // Eight keys cannot be found in a row of seven, even when the whole row is typed.
  EXPECT_EQ(km.LacksKeyboardRun("ZXCVBNM", "ZXCVBNM", 8), 1u);
}

TEST(KMKeyKinds, NamesByFlags) {
  struct Case {
    DWORD kind;
    BOOL lower, identifier;
    const char* name;
  } cases[] = {
      {0, FALSE, FALSE, "Невідомий ключ"},
      {0, FALSE, TRUE, ""},
      {1, FALSE, FALSE, "Особистий ключ ЦСК"},
      {1, TRUE, TRUE, "особистий ключ ЦСК"},
      {1, FALSE, TRUE, "CA"},
      {2, FALSE, TRUE, "CACMPServer"},
      {3, FALSE, TRUE, "CATSPServer"},
      {4, TRUE, FALSE, "особистий ключ OCSP-сервера"},
      {5, FALSE, FALSE, "Особистий ключ адміністратора реєстрації ЦСК"},
      {5, FALSE, TRUE, "RAAdministrator"},
      {6, FALSE, FALSE, "Особистий ключ Орвела"},
      {6, FALSE, TRUE, "OV"},
      {7, TRUE, FALSE, "невідомий ключ"},
      {15, FALSE, TRUE, ""},
      {16, TRUE, FALSE, "Невідомий ключ"},
      {99, FALSE, TRUE, "Невідомий ключ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    KM km;
    char sz[KM_KEY_KIND_NAME_SIZE];
    km.GetKeyKindName(c.kind, sz, c.lower, c.identifier);
    EXPECT_EQ(std::string(sz), ToCodePage1251(c.name));
  }
}

TEST(KMSlots, OperationsSitInTheirSlots) {
  KM km;
  IKM* p = &km;
  EXPECT_EQ(p->Reserved6(), 0u);
  EXPECT_EQ(p->Reserved7(), 0u);
  EXPECT_EQ(p->Reserved8(), 0u);
  // Slot 3 through the interface the dialog library sees.
  EXPECT_EQ(p->CheckPassword("abc", 8, 42, 3), 0x1u);
}

} // namespace
