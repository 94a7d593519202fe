// The device operations over the real key-media library: a folder of the
// file media, a SoftHSM2 token and the protected medium, each set up in
// the test's own settings.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "TestMedia.h"
#include "keys/testing/KeyMediaTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/testing/FrameTestSupport.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "keys/KeyLayer.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaTypes.h"
#include "library/Library.h"
#include "ovsign.h"
#include "settings/testing/EventsLogTestSupport.h"

namespace {

using kmtest::Bytes;

// Only the exact text "true" counts, so CI=1 is taken as a developer's machine. There a missing
// medium skips the test, while in CI it fails.
bool InCI() {
  const char* p = getenv("CI");
  return p != nullptr && strcmp(p, "true") == 0;
}

// The (type, device) pair of a medium, through the library's enumeration.
bool FindMedium(const tokeniotest::Medium& medium, DWORD* pdwType, DWORD* pdwDevice) {
  // One buffer serves both loops: the type name in it is compared before the inner loop overwrites
  // it with device names. Each loop ends at the first code other than 0, and the outputs are
  // written only on a match.
  char sz[257];
  for (DWORD t = 0; OVEnumKeyMediaTypes(t, sz) == 0; t++) {
    if (strcmp(sz, medium.Type()) != 0)
      continue;
    for (DWORD d = 0; OVEnumKeyMediaDevices(t, d, sz) == 0; d++)
      if (medium.Device() == sz) {
        *pdwType = t;
        *pdwDevice = d;
        return true;
      }
  }
  return false;
}

using tokeniotest::MakeMedium;

// The parameter picks the medium: 0 the file media, 1 the PKCS#11 token, 2 the protected medium.
// Each test gets a fresh medium and a fresh library start, so what one test writes or destroys is
// not carried over through the fixture's members.
class RealMedia : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // The medium is set up before the library starts, so that it is already there when FindMedium
    // enumerates. When SetUp fails or skips here, the test body does not run but TearDown does,
    // with m_pLibrary still null.
    m_pMedium = MakeMedium(GetParam());
    if (!m_pMedium->Missing().empty()) {
      if (InCI())
        FAIL() << "missing " << m_pMedium->Missing();
      GTEST_SKIP() << "missing " << m_pMedium->Missing();
    }
    m_pLibrary = std::make_unique<kmtest::RealLibrary>();
    ASSERT_EQ(m_pLibrary->Started(), 0u);
    ASSERT_TRUE(FindMedium(*m_pMedium, &m_dwType, &m_dwDevice)) << m_pMedium->Type();
    m_Password = m_pMedium->Password();
  }
  void TearDown() override {
    // The library stops first, while the medium it may still have open exists.
    m_pLibrary.reset();
    m_pMedium.reset();
  }
  DWORD Open(const std::string& password) {
    // 9 is neither of the flag's expected values, so a successful open that left it unset would
    // show up in the test that compares it. A failed open keeps the earlier m_bProtected.
    uint32_t bProtected = 9;
    DWORD r = OpenKeyMediaDevice(6, m_dwType, m_dwDevice, password.c_str(), &bProtected, FALSE, nullptr, nullptr,
                                 FALSE, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (r == 0)
      m_bProtected = bProtected;
    return r;
  }
  // Null stands for the medium's own password, so Write and Read need a text only when a test
  // wants a different one.
  const char* Password(const char* pszPassword) const {
    return pszPassword != nullptr ? pszPassword : m_Password.c_str();
  }
  DWORD Write(DWORD dwKind, const Bytes& data, const char* pszPassword = nullptr) {
    return kmtest::WriteKind(m_dwType, m_dwDevice, Password(pszPassword), dwKind, data);
  }
  DWORD Read(DWORD dwKind, Bytes* pData, const char* pszPassword = nullptr) {
    return kmtest::ReadKind(m_dwType, m_dwDevice, Password(pszPassword), dwKind, pData);
  }
  uint32_t Exists(DWORD dwKind) { return kmtest::KindExists(m_dwType, m_dwDevice, m_Password.c_str(), dwKind); }

  std::unique_ptr<tokeniotest::Medium> m_pMedium;
  std::unique_ptr<kmtest::RealLibrary> m_pLibrary;
  DWORD m_dwType = 0;
  DWORD m_dwDevice = 0;
  std::string m_Password;
  uint32_t m_bProtected = 0;
};

TEST_P(RealMedia, OpensWithTheRightPasswordOnly) {
  ASSERT_EQ(Open(m_Password), 0u);
  // Only the protected medium reports itself protected; the token has a PIN and still answers 0.
  EXPECT_EQ(m_bProtected, GetParam() == 2 ? 1u : 0u);
  // File media have no password of their own: any text opens them (0x2);
  // the others tell a wrong password (0x80, device answer 6): 18.
  EXPECT_EQ(Open("Wrong-pass-9"), GetParam() == 0 ? 0u : 18u);
}

TEST_P(RealMedia, KindsSixAndSeventeen) {
  const Bytes key = {0x30, 0x05, 0x04, 0x03, 0x01, 0x02, 0x03};
  const Bytes info(112, 0x5A);
  // The key goes in before its information record, and both are read back byte for byte.
  ASSERT_EQ(Write(6, key), 0u);
  ASSERT_EQ(Write(17, info), 0u);
  Bytes read;
  ASSERT_EQ(Read(6, &read), 0u);
  EXPECT_EQ(read, key);
  // The key-information record needs no password.
  ASSERT_EQ(Read(17, &read, "Wrong-pass-9"), 0u);
  EXPECT_EQ(read, info);
  EXPECT_EQ(Exists(6), 1u);
  EXPECT_EQ(Exists(17), 1u);
  // A kind never written reads as absent, which shows that the two answers of 1 above are not
  // given for just any kind.
  EXPECT_EQ(Exists(5), 0u);
  // File media are left out because any text opens them, so there is no refusal to see.
  if (GetParam() != 0) {
    EXPECT_EQ(Read(6, &read, "Wrong-pass-9"), 18u);
  }
  // Only kind 6 is named, yet kind 17 goes with it: the information record does not outlive its
  // key.
  ASSERT_EQ(DestroyKeyOnDevice(m_dwType, m_dwDevice, m_Password.c_str(), 6, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(Exists(6), 0u);
  EXPECT_EQ(Exists(17), 0u);
}

TEST_P(RealMedia, CleaningEmptiesTheMedium) {
  // Two kinds are written because the open below names only 6; kind 3 must vanish too for the
  // medium to count as emptied.
  ASSERT_EQ(Write(6, {1, 2, 3}), 0u);
  ASSERT_EQ(Write(3, {4, 5}), 0u);
  uint32_t bProtected = 0;
  // The same call as Open makes, except for the ninth argument: TRUE cleans the medium.
  ASSERT_EQ(OpenKeyMediaDevice(6, m_dwType, m_dwDevice, m_Password.c_str(), &bProtected, FALSE, nullptr, nullptr,
                               TRUE, nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  EXPECT_EQ(Exists(6), 0u);
  EXPECT_EQ(Exists(3), 0u);
}

TEST_P(RealMedia, NamedKeysWhereTheDeviceHasThem) {
  const Bytes key = {7, 7, 7};
  if (GetParam() != 0) {
    // Only the file media keep named keys. Elsewhere the named form is
    // refused before the device sees it: the whole text as a PIN would be
    // wrong and spend one of the medium's tries.
    ASSERT_EQ(Write(6, key), 0u);
    PasswordAttemptsInfo before = {}, after = {};
    ASSERT_EQ(GetPasswordAttemptsInfo(m_dwType, m_dwDevice, &before), 0u);
    EXPECT_EQ(Write(6, key, ("##alice##" + m_Password).c_str()), 65534u);
    Bytes read;
    EXPECT_EQ(Read(6, &read, ("##alice##" + m_Password).c_str()), 65534u);
    ASSERT_EQ(GetPasswordAttemptsInfo(m_dwType, m_dwDevice, &after), 0u);
    // The counts mean something only when the device reports them, so this has to hold before they
    // are compared.
    ASSERT_TRUE(before.bAttemptsKnown && after.bAttemptsKnown);
    EXPECT_EQ(after.dwLeft, before.dwLeft);
    // Equal to the full allowance as well, so neither the refusals nor anything before them cost a
    // try.
    EXPECT_EQ(after.dwLeft, after.dwAllowed);
    return;
  }
  const DWORD r = Write(6, key, ("##alice##" + m_Password).c_str());
  ASSERT_EQ(r, 0u);
  Bytes read;
  Blob blob = {0, nullptr};
  // The name stands between the two pairs of number signs and the password follows. Here the
  // password is "x", not the one used for writing, and the file media still give the key back.
  ASSERT_EQ(ReadKeyFromDevice(m_dwType, m_dwDevice, "##alice##x", 6, nullptr, &blob, nullptr, nullptr), 0u);
  // The bytes are copied out before FreeBlob, since the blob's memory belongs to the formats
  // library.
  read.assign(blob.data, blob.data + blob.length);
  ThePKIFormats()->FreeBlob(&blob);
  EXPECT_EQ(read, key);
  EXPECT_EQ(Exists(6), 0u) << "the medium's own key is another one";
  char szName[65];
  ASSERT_EQ(EnumNamedPrivateKeys(m_dwType, m_dwDevice, "", 0, nullptr, szName), 0u);
  EXPECT_STREQ(szName, "alice");
  // One named key was written, so index 0 gives it and index 1 is already past the end: 7.
  EXPECT_EQ(EnumNamedPrivateKeys(m_dwType, m_dwDevice, "", 1, nullptr, szName), 7u);
}

// Turns the parameter into a readable suffix, so a failure names its medium, as in
// CleaningEmptiesTheMedium/Pkcs11Token.
INSTANTIATE_TEST_SUITE_P(Types, RealMedia, ::testing::Values(0, 1, 2), [](const ::testing::TestParamInfo<int>& i) {
  return std::string(i.param == 0 ? "FileMedia" : i.param == 1 ? "Pkcs11Token" : "ProtectedMedium");
});

TEST(RealMediaTypes, EnumerationListsTheFourTypesAndEndsWithSeven) {
  tokeniotest::FileMedium medium;
  kmtest::RealLibrary library;
  ASSERT_EQ(library.Started(), 0u);
  std::vector<std::string> names;
  char sz[257];
  DWORD r = 0, t = 0;
  // The bound of 100 keeps an enumeration that never ends from hanging the test. With the five
  // names expected below, the call at index 5 gives the 7 and r keeps it.
  for (; (r = OVEnumKeyMediaTypes(t, sz)) == 0 && t < 100; t++)
    names.push_back(sz);
  EXPECT_EQ(r, 7u);
  EXPECT_EQ(names, (std::vector<std::string>{KM_TYPE_FILE_MEDIA, KM_TYPE_PKCS11, KM_TYPE_PROTECTED,
                                              KM_TYPE_PERSONALIZABLE, KM_TYPE_ID_CARD}));
  // The highest DWORD is a special index that the count up from 0 does not reach. It answers with
  // the file system's name, in code page 1251, hence the conversion of the expected text.
  ASSERT_EQ(OVEnumKeyMediaTypes(~static_cast<DWORD>(0), sz), 0u);
  EXPECT_EQ(std::string(sz), ToCodePage1251("файлова система"));
  ASSERT_EQ(OVEnumKeyMediaDevices(0, 0, sz), 0u);
  EXPECT_EQ(medium.Device(), sz);
  EXPECT_EQ(OVEnumKeyMediaDevices(0, 1, sz), 7u);
}

// The SoftHSM token in a started library, found by its names.
class RealMediaToken : public ::testing::Test {
 protected:
  // The token is a member, so it is set up before the library starts. TearDown then stops the
  // library before the token is destroyed.
  void SetUp() override {
    if (!m_token.Missing().empty()) {
      if (InCI())
        FAIL() << "missing " << m_token.Missing();
      GTEST_SKIP() << "missing " << m_token.Missing();
    }
    m_pLibrary = std::make_unique<kmtest::RealLibrary>();
    ASSERT_EQ(m_pLibrary->Started(), 0u);
    ASSERT_TRUE(FindMedium(m_token, &m_dwType, &m_dwDevice));
  }
  void TearDown() override { m_pLibrary.reset(); }

  tokeniotest::TokenMedium m_token;
  DWORD m_dwType = 0, m_dwDevice = 0;

 private:
  std::unique_ptr<kmtest::RealLibrary> m_pLibrary;
};

TEST_F(RealMediaToken, AttemptsCountDownAndTheAdministratorSetsThePin) {
  uint32_t bProtected = 0;
  ASSERT_EQ(OpenKeyMediaDevice(6, m_dwType, m_dwDevice, "1111", &bProtected, FALSE, nullptr, nullptr, FALSE, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
            18u);
  // The first count is taken after one wrong PIN and the second after another, so the two must
  // differ by exactly one whatever the token's allowance is.
  PasswordAttemptsInfo first;
  ASSERT_EQ(GetPasswordAttemptsInfo(m_dwType, m_dwDevice, &first), 0u);
  ASSERT_TRUE(first.bAttemptsKnown);
  ASSERT_EQ(OpenKeyMediaDevice(6, m_dwType, m_dwDevice, "1112", &bProtected, FALSE, nullptr, nullptr, FALSE, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
            18u);
  PasswordAttemptsInfo second;
  ASSERT_EQ(GetPasswordAttemptsInfo(m_dwType, m_dwDevice, &second), 0u);
  EXPECT_EQ(second.dwLeft + 1, first.dwLeft);
  char sz[1025] = "";
  // 18 is the code of the refused PIN; the message for it must carry the count just read, so no
  // attempt may come in between.
  FormatKeyMediaErrorMessage(m_dwType, m_dwDevice, nullptr, 18, sz, sizeof(sz));
  const std::string expected = ToCodePage1251("Залишилось cпроб введення паролю до знищення ключів: ") +
                               std::to_string(second.dwLeft);
  EXPECT_NE(std::string(sz).find(expected), std::string::npos) << sz;
  // The right PIN still opens; the administrator sets a new one.
  ASSERT_EQ(OpenKeyMediaDevice(6, m_dwType, m_dwDevice, m_token.Password().c_str(), &bProtected, FALSE, nullptr,
                               nullptr, FALSE, nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  OrvelKeyMedia media = {m_dwType, m_dwDevice, ""};
  // The record carries the administrator's PIN here, not the user's; the new user PIN is the
  // call's first argument.
  strcpy(media.szPassword, tokeniotest::TokenMedium::kSOPin);
  ASSERT_EQ(OVSetKeyMediaUserPassword("8642", &media), 0u);
  EXPECT_EQ(OpenKeyMediaDevice(6, m_dwType, m_dwDevice, "8642", &bProtected, FALSE, nullptr, nullptr, FALSE, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
            0u);
  // The old PIN must now be refused, or the change would only have added a second one. This
  // attempt comes last because it costs a try.
  EXPECT_EQ(OpenKeyMediaDevice(6, m_dwType, m_dwDevice, m_token.Password().c_str(), &bProtected, FALSE, nullptr,
                               nullptr, FALSE, nullptr, nullptr, nullptr, nullptr, nullptr),
            18u);
}

// A token's wrong PIN keeps its code, 18, which other refusals share: the
// report of the read and its events-log line say the PIN was wrong.
TEST_F(RealMediaToken, AWrongPinIsToldInTheReportAndTheLog) {
  OrvelKeyMedia media = {m_dwType, m_dwDevice, "1111"};
  const std::string told = "Носій ключової інформації не прийняв пароль (PIN-код): пароль невірний";
  {
    settingstest::EventsLogCapture log;
    // UI mode makes the report a message box, which BoxCapture collects. The mode is switched off
    // again before the first ASSERT, because a failing ASSERT leaves the function at once and
    // would leave it on for later tests.
    OVSetUIMode(TRUE);
    frametest::BoxCapture boxes;
    EXPECT_EQ(OVReadPrivateKey(&media, nullptr), 18u);
    OVSetUIMode(FALSE);
    ASSERT_FALSE(boxes.boxes.empty());
    // The last box is examined, and the reason must follow the general sentence directly.
    EXPECT_NE(boxes.boxes.back().text.find("Виникла помилка при зчитуванні особистого ключа. " + told),
              std::string::npos)
        << boxes.boxes.back().text;
    EXPECT_TRUE(log.Holds(told));
  }
  // The right PIN still opens: the wrong one left attempts.
  uint32_t bProtected = 0;
  EXPECT_EQ(OpenKeyMediaDevice(6, media.dwTypeIndex, media.dwDevIndex, m_token.Password().c_str(), &bProtected, FALSE,
                               nullptr, nullptr, FALSE, nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
}

} // namespace
