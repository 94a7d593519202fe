// ov: own unit (file-local names shared with other files)
// Reading the current key from key-media devices: the password rules of
// each protection kind (the built-in pass phrase first, the device's name
// only where the medium is not a protected one), the older container stored
// again under the pass phrase without losing it when the device refuses the
// write, and a key whose medium is gone no longer counts as read.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestMedia.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/testing/KeyMediaTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"

namespace {

using kmtest::World;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<BYTE>;

const char* kMediumPassword = "medium-pw";

using keytest::OwnerInfo;

class PrivateKeyDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    World() = kmtest::FakeWorld();
    std::string why;
    if (!m_library.Start(&why, true, true)) {
      if (why == "no real algobase") GTEST_SKIP() << why;
      FAIL() << why;
    }
    ASSERT_NE(TheKMExtension(), nullptr);
    ASSERT_EQ(TheKMExtension()->AddKeyMediaType("Fake medium", kmtest::MakeFakeDevice), 1);
    SetKeyContainerPassPhrase(SigningFixtures::PassPhrase());
  }
  void TearDown() override {
    m_library.Stop();
    SetKeyContainerPassPhrase(nullptr);
  }

  // The national user's PFX under another password.
  Bytes ContainerUnder(const char* pszPassword) {
    SPKIFormats* f = ThePKIFormats();
    Bytes data = SigningFixtures::Read(m_library.Fixtures().Container(FixtureUser::NationalM257, FixtureContainer::PFX));
    Blob in = {(DWORD)data.size(), data.data()};
    IPKIPrivateKey* pKey = nullptr;
    DWORD kind = 0;
    EXPECT_TRUE(f->OpenKeyContainerEx(&in, SigningFixtures::Password(), FALSE, &kind, &pKey));
    if (!pKey) return Bytes();
    Blob out = {0, nullptr};
    EXPECT_TRUE(f->WriteKeyContainerOfKind(kind, pKey, pszPassword, &out));
    pKey->Release();
    Bytes made(out.data, out.data + out.length);
    f->FreeBlob(&out);
    return made;
  }
  static bool OpensWith(const Bytes& data, const char* pszPassword) {
    Blob in = {(DWORD)data.size(), const_cast<BYTE*>(data.data())};
    IPKIPrivateKey* pKey = nullptr;
    DWORD kind = 0;
    if (!ThePKIFormats()->OpenKeyContainerEx(&in, pszPassword, TRUE, &kind, &pKey) || !pKey) return false;
    pKey->Release();
    return true;
  }
  static OrvelKeyMedia Medium(const char* pszPassword) {
    OrvelKeyMedia m = {kmtest::kFakeType, 0, {}};
    strcpy(m.szPassword, pszPassword);
    return m;
  }
  Bytes& Stored() { return World().data["fake-0"][6]; }

  keytest::FixtureLibrary m_library;
};

TEST_F(PrivateKeyDevices, AContainerUnderTheMediumsPasswordIsStoredAgainUnderThePassPhrase) {
  Stored() = ContainerUnder(kMediumPassword);
  OrvelKeyMedia medium = Medium(kMediumPassword);
  OwnerInfo info;
  ASSERT_EQ(OVReadPrivateKey(&medium, &info), 0u);
  EXPECT_EQ(std::string(info.subjCN), SigningFixtures::CommonName(FixtureUser::NationalM257));
  EXPECT_TRUE(OpensWith(Stored(), SigningFixtures::PassPhrase()));
  EXPECT_FALSE(OpensWith(Stored(), kMediumPassword));
  EXPECT_EQ(OVIsPrivateKeyReaded(), TRUE);

  // Read again, the pass phrase opens it and nothing is written.
  OVResetPrivateKey();
  World().calls.clear();
  ASSERT_EQ(OVReadPrivateKey(&medium, nullptr), 0u);
  for (const std::string& call : World().calls) EXPECT_EQ(call.find("WriteData"), std::string::npos) << call;

  // The same medium named again keeps the key; once the medium is gone the
  // key no longer counts as read.
  IPKIPrivateKey* pKey = GetCurrentPrivateKey();
  EXPECT_EQ(OVReadPrivateKey(&medium, nullptr), 0u);
  EXPECT_EQ(GetCurrentPrivateKey(), pKey);
  World().devices = {"fake-1"};
  EXPECT_EQ(OVIsPrivateKeyReaded(), FALSE);
}

TEST_F(PrivateKeyDevices, AWriteTheDeviceRefusesKeepsTheStoredContainer) {
  Stored() = ContainerUnder(kMediumPassword);
  const Bytes before = Stored();
  World().dwFailWriteKind = 6;
  OrvelKeyMedia medium = Medium(kMediumPassword);
  ASSERT_EQ(OVReadPrivateKey(&medium, nullptr), 0u);
  EXPECT_EQ(Stored(), before);
  EXPECT_TRUE(OpensWith(Stored(), kMediumPassword));
  EXPECT_EQ(OVIsPrivateKeyReaded(), TRUE);
}

// Which passwords open the stored container, by the medium's protection.
TEST_F(PrivateKeyDevices, ThePasswordsTriedFollowTheMediumsProtection) {
  const DWORD kBase = World().dwFlags;
  const struct {
    const char* what;
    DWORD flags;
    const char* storedUnder;
    const char* password;
    DWORD result;
  } rows[] = {
      {"no password of its own: the user's", kBase | KM_INFO_NO_PASSWORD, SigningFixtures::Password(),
       SigningFixtures::Password(), 0},
      {"guards itself: the device name of older versions", kBase, "fake-0", kMediumPassword, 0},
      {"guards itself: another password", kBase, "other", kMediumPassword, 24},
      {"protected: never the device name", kBase | KM_INFO_PROTECTED, "fake-0", kMediumPassword, 24},
      {"guards itself: a wrong medium password", kBase, SigningFixtures::PassPhrase(), "wrong", 18},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    World().dwFlags = row.flags;
    Stored() = ContainerUnder(row.storedUnder);
    OrvelKeyMedia medium = Medium(row.password);
    EXPECT_EQ(OVReadPrivateKey(&medium, nullptr), row.result);
    EXPECT_EQ(OVIsPrivateKeyReaded(), row.result == 0 ? TRUE : FALSE);
    OVResetPrivateKey();
  }
}

TEST_F(PrivateKeyDevices, AFileMediumIsReadByItsNamesAndLostWithItsFolder) {
  const std::string folder =
      m_library.AddFileMedium("m1", m_library.Fixtures().Container(FixtureUser::NationalM431, FixtureContainer::PFX));
  ASSERT_FALSE(folder.empty());
  const std::string text = "file KEY medium\\" + folder;
  ASSERT_LT(text.size(), 64u);
  OwnerInfo info;
  ASSERT_EQ(OVReadPrivateKeyBinary(reinterpret_cast<const BYTE*>(text.data()), (DWORD)text.size(),
                                   SigningFixtures::Password(), &info),
            0u);
  EXPECT_EQ(std::string(info.subjCN), SigningFixtures::CommonName(FixtureUser::NationalM431));
  EXPECT_EQ(OVIsPrivateKeyReaded(), TRUE);
  ASSERT_TRUE(m_library.Folder().Run("rm -rf m1"));
  EXPECT_EQ(OVIsPrivateKeyReaded(), FALSE);
}

bool InCI() {
  const char* p = getenv("CI");
  return p != nullptr && strcmp(p, "true") == 0;
}

// A SoftHSM2 token of the key-media library holding the key.
class PrivateKeyOnToken : public PrivateKeyDevices {
 protected:
  void SetUp() override {
    // The token's settings take the place of the library's before it starts.
    m_pToken = std::make_unique<tokeniotest::TokenMedium>();
    if (!m_pToken->Missing().empty()) {
      if (InCI()) FAIL() << "missing " << m_pToken->Missing();
      GTEST_SKIP() << "missing " << m_pToken->Missing();
    }
    PrivateKeyDevices::SetUp();
    // The type's name and a device's name in buffers of their own: the
    // program's earlier tokens come first among the devices.
    char szType[257], szDevice[257];
    for (DWORD t = 0; !m_bFound && OVEnumKeyMediaTypes(t, szType) == 0; t++)
      for (DWORD d = 0; strcmp(szType, KM_TYPE_PKCS11) == 0 && OVEnumKeyMediaDevices(t, d, szDevice) == 0; d++)
        if (m_pToken->Device() == szDevice) {
          m_medium = {t, d, {}};
          m_bFound = true;
          break;
        }
    ASSERT_TRUE(m_bFound);
    strcpy(m_medium.szPassword, m_pToken->Password().c_str());
  }
  void TearDown() override {
    PrivateKeyDevices::TearDown();
    m_pToken.reset();
  }
  // The user's PFX under another password.
  Bytes UserContainerUnder(FixtureUser user, const char* pszPassword) {
    SPKIFormats* f = ThePKIFormats();
    Bytes data = SigningFixtures::Read(m_library.Fixtures().Container(user, FixtureContainer::PFX));
    Blob in = {(DWORD)data.size(), data.data()};
    IPKIPrivateKey* pKey = nullptr;
    DWORD kind = 0;
    EXPECT_TRUE(f->OpenKeyContainerEx(&in, SigningFixtures::Password(), FALSE, &kind, &pKey));
    Blob out = {0, nullptr};
    EXPECT_TRUE(pKey && f->WriteKeyContainerOfKind(kind, pKey, pszPassword, &out));
    if (pKey) pKey->Release();
    Bytes made(out.data, out.data + out.length);
    f->FreeBlob(&out);
    return made;
  }

  std::unique_ptr<tokeniotest::TokenMedium> m_pToken;
  OrvelKeyMedia m_medium = {};
  bool m_bFound = false;
};

TEST_F(PrivateKeyOnToken, RSAAndECDSAKeysOnATokenWorkWithTheirCertificates) {
  for (FixtureUser user : {FixtureUser::RSA, FixtureUser::ECDSA, FixtureUser::NationalM257}) {
    SCOPED_TRACE(SigningFixtures::Name(user));
    ASSERT_EQ(kmtest::WriteKind(m_medium.dwTypeIndex, m_medium.dwDevIndex, m_medium.szPassword, 6,
                                UserContainerUnder(user, SigningFixtures::PassPhrase())),
              0u);
    OVResetPrivateKey();
    OwnerInfo info;
    ASSERT_EQ(OVReadPrivateKey(&m_medium, &info), 0u);
    EXPECT_EQ(std::string(info.subjCN), SigningFixtures::CommonName(user));
    DWORD check = 99;
    EXPECT_TRUE(CheckPrivateKeyUsable(&check));
    EXPECT_EQ(check, 0u);
    EXPECT_EQ(OVIsPrivateKeyReaded(), TRUE);
  }
  OVResetPrivateKey();
  OrvelKeyMedia wrong = m_medium;
  strcpy(wrong.szPassword, "1111");
  EXPECT_EQ(OVReadPrivateKey(&wrong, nullptr), 18u);
}

}  // namespace
