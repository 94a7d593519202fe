// What a device tells of itself by the version of its "DeviceInfoExtension",
// and the private-key information recomputed from the keys of the shared
// fixtures (national, RSA, ECDSA and an RSA key with an ECDSA one).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/KeyGeneration.h"
#include "keys/KeyInfoRecovery.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/testing/KeyMediaTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using kmtest::World;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<BYTE>;

// Reads a little-endian word: bytes 06 00 00 00 give 6. The casts come before the shifts so that a
// high byte of 0x80 or more does not shift into the sign of an int. There is no bounds check, so
// callers assert the size first.
uint32_t Get32(const Bytes& b, size_t at) {
  return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// True for an empty range. The caller must keep at + n within the vector.
bool Zero(const Bytes& b, size_t at, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (b[at + i] != 0)
      return false;
  return true;
}

struct DeviceInfoCase {
  DWORD version;
  bool alias, attempts, keys;
};

// The library fixture already brings the gtest base class, so only the parameter interface is
// added here.
class DeviceInfoByVersion : public kmtest::KeyMediaLibraryTest,
                            public ::testing::WithParamInterface<DeviceInfoCase> {};

// The fake device is given the same full data for every version, so a zero in the result comes
// from the version and not from missing data. Version 3 must hide the attempts and keys, version 4
// shows 3 attempts of 8, and version 5 shows the keys too.
TEST_P(DeviceInfoByVersion, FillsWhatTheVersionTells) {
  const DeviceInfoCase& c = GetParam();
  World().bInfoExtension = true;
  World().dwInfoVersion = c.version;
  World().alias = "My token";
  World().dwAttemptsLeft = 3;
  World().dwAttemptsAllowed = 8;
  World().bKeysPresent = TRUE;
  OrvelKeyMedia medium = {kmtest::kFakeType, 1, "not used"};
  OrvelKeyMediaDeviceInfo* pInfo = nullptr;
  ASSERT_EQ(OVGetKeyMediaDeviceInfo(&medium, &pInfo), 0u);
  ASSERT_NE(pInfo, nullptr);
  // This is the version of the returned structure; it stays 2 whichever extension version the
  // device reports.
  EXPECT_EQ(pInfo->version, 2u);
  EXPECT_STREQ(pInfo->deviceNameAlias, "My token");
  EXPECT_EQ(pInfo->isDeviceNameAliasAvailable, 1);
  EXPECT_EQ(pInfo->isPasswordAttemptsAvailable, c.attempts ? 1 : 0);
  EXPECT_EQ(pInfo->leftPasswordAttempts, c.attempts ? 3u : 0u);
  EXPECT_EQ(pInfo->maxPasswordAttempts, c.attempts ? 8u : 0u);
  EXPECT_EQ(pInfo->isUAKeysAvailable, c.keys ? 1 : 0);
  EXPECT_EQ(pInfo->isUAKeysExists, c.keys ? 1 : 0);
  OVFreeKeyMediaDeviceInfo(pInfo);
  // Nothing is opened to ask.
  for (const std::string& call : World().calls)
    EXPECT_NE(call.rfind("Open", 0), 0u) << call;
}

// Each case adds one group of fields to the one before, so the two limits, 4 for attempts and 5
// for keys, are met from both sides.
INSTANTIATE_TEST_SUITE_P(Versions, DeviceInfoByVersion,
                         ::testing::Values(DeviceInfoCase{3, true, false, false}, DeviceInfoCase{4, true, true, false},
                                           DeviceInfoCase{5, true, true, true}));

class DeviceInfoTest : public kmtest::KeyMediaLibraryTest {};

// The steps build on one another: first the fake device has no extension, then it has one but no
// alias, and then the index points past the devices.
TEST_F(DeviceInfoTest, WithoutAliasOrExtension) {
  OrvelKeyMedia medium = {kmtest::kFakeType, 0, ""};
  OrvelKeyMediaDeviceInfo* pInfo = nullptr;
  EXPECT_EQ(OVGetKeyMediaDeviceInfo(&medium, &pInfo), 65534u) << "no DeviceInfoExtension";
  EXPECT_EQ(pInfo, nullptr);
  World().bInfoExtension = true;
  ASSERT_EQ(OVGetKeyMediaDeviceInfo(&medium, &pInfo), 0u);
  EXPECT_STREQ(pInfo->deviceNameAlias, "");
  EXPECT_EQ(pInfo->isDeviceNameAliasAvailable, 0);
  OVFreeKeyMediaDeviceInfo(pInfo);
  medium.dwDevIndex = 5;
  // pInfo still holds the freed pointer from the call before, so finding it null afterwards proves
  // that a failed call clears the output.
  EXPECT_NE(OVGetKeyMediaDeviceInfo(&medium, &pInfo), 0u) << "no such device";
  EXPECT_EQ(pInfo, nullptr);
  EXPECT_EQ(OVGetKeyMediaDeviceInfo(&medium, nullptr), 2u);
  // Without dialogs no medium is chosen.
  EXPECT_EQ(OVGetKeyMediaDeviceInfo(nullptr, &pInfo), 9u);
  OVFreeKeyMediaDeviceInfo(nullptr);
}

// Shares one started library and one generated container among the tests, because both are costly
// to make. A library that does not start skips the tests with its reason, whereas a combined
// container that could not be made fails them.
class KeyInfoRecovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pLibrary = new keytest::FixtureLibrary();
    std::string why;
    // Returning here leaves s_combined null. The reason must not be empty, since SetUp decides by
    // it whether to skip.
    if (!s_pLibrary->Start(&why, false, true)) {
      s_why = why.empty() ? "the fixtures" : why;
      return;
    }
    s_combined = new Bytes(CombineRSAAndECDSA());
  }
  static void TearDownTestSuite() {
    // Both pointers may be deleted whether or not the start succeeded, as deleting null does
    // nothing.
    delete s_combined;
    s_combined = nullptr;
    delete s_pLibrary;
    s_pLibrary = nullptr;
  }
  void SetUp() override {
    // The skip has to come before the next check, which dereferences s_combined and would crash
    // after a failed start.
    if (!s_why.empty())
      GTEST_SKIP() << s_why;
    ASSERT_FALSE(s_combined->empty());
  }

  static Bytes Read(FixtureUser user) {
    return SigningFixtures::Read(s_pLibrary->Fixtures().Container(user, FixtureContainer::Own));
  }
  // A new key of an RSA and an ECDSA pair, handed back as a container.
  static Bytes CombineRSAAndECDSA() {
    // The key is generated on the fake medium, so its type has to be registered first. This and
    // the later failures return an empty container, which SetUp reports.
    if (TheKMExtension() == nullptr || TheKMExtension()->AddKeyMediaType("Fake medium", kmtest::MakeFakeDevice) != 1)
      return Bytes();
    // RSA-1024 is made quickest; the settings are the test's own.
    HKEY h = nullptr;
    const DWORD dwAllow = 1;
    // RegCreateKeyEx opens the path if it already exists, so settings made earlier do not stop the
    // generation.
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, OV_KEY_GENERATION_REG_PATH, 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                       nullptr) != ERROR_SUCCESS)
      return Bytes();
    RegSetValueEx(h, "AllowLegacyKeys", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwAllow), sizeof dwAllow);
    RegCloseKey(h);
    OrvelKeyMedia medium = {kmtest::kFakeType, 0, "medium-pw"};
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVGeneratePrivateKey2(&medium, FALSE, 0, 0, 0, nullptr, 6, 1, nullptr, 2, nullptr, nullptr, nullptr,
                                          &p, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // After a failure the length counts as 0, so the range is empty and nothing is read through p.
    Bytes container(p, p + (r == 0 ? n : 0));
    OVFreeMemory(p);
    if (container.empty())
      return container;
    // Under the fixtures' password, as the other containers.
    BYTE* pChanged = nullptr;
    DWORD dwChanged = 0;
    // The container was made under the medium's password. Moving it to the fixtures' password lets
    // Recover and Built treat it like the containers read from files.
    if (OVChangeSoftwarePrivateKeyPassword(container.data(), container.size(), "medium-pw", SigningFixtures::Password(),
                                           &pChanged, &dwChanged) != 0)
      return Bytes();
    Bytes changed(pChanged, pChanged + dwChanged);
    OVFreeMemory(pChanged);
    return changed;
  }
  // Assigns pInfo on success only, so after a failure the caller's vector keeps what it had. The
  // buffer is freed on both paths.
  static DWORD Recover(const Bytes& container, const char* pszPassword, Bytes* pInfo) {
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVRecoverKeyInfoBinary(container.data(), container.size(), pszPassword, &p, &n);
    if (r == 0)
      pInfo->assign(p, p + n);
    OVFreeMemory(p);
    return r;
  }
  // Gives the record as key generation writes it, to compare with the recovered one. It uses
  // EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  static Bytes Built(const Bytes& container) {
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVGetKeyInfoBinary(container.data(), container.size(), SigningFixtures::Password(), &p, &n), 0u);
    Bytes b(p, p + n);
    OVFreeMemory(p);
    return b;
  }

  static keytest::FixtureLibrary* s_pLibrary;
  static Bytes* s_combined;
  static std::string s_why;
};
keytest::FixtureLibrary* KeyInfoRecovery::s_pLibrary = nullptr;
Bytes* KeyInfoRecovery::s_combined = nullptr;
std::string KeyInfoRecovery::s_why;

// The same container is asked both ways: recovery is fixed at the first version and gives 112
// bytes, while the built record makes room for the ECDSA identifier and has 144. The RSA bit 2 and
// the ECDSA bit 4 add up to 6, and the 64 zero bytes from offset 16 cover both national
// identifiers.
TEST_F(KeyInfoRecovery, AnRSAKeyWithAnECDSAKeyInTheFirstVersion) {
  Bytes info;
  ASSERT_EQ(Recover(*s_combined, SigningFixtures::Password(), &info), 0u);
  ASSERT_EQ(info.size(), 112u);
  EXPECT_EQ(Get32(info, 0), 1u);
  EXPECT_EQ(Get32(info, 4), 0u);
  EXPECT_EQ(Get32(info, 12), 6u) << "both international bits";
  // The RSA key's identifier, as the second-version record has it too.
  const Bytes built = Built(*s_combined);
  ASSERT_EQ(built.size(), 144u);
  EXPECT_FALSE(Zero(info, 80, 32));
  EXPECT_EQ(Bytes(info.begin() + 80, info.begin() + 112), Bytes(built.begin() + 80, built.begin() + 112));
  EXPECT_TRUE(Zero(info, 16, 64));
}

// The national fixture fills both national places, hence a second flag of 1 from a single
// container. The RSA key sets bit 2 and its identifier at 80. The ECDSA key sets bit 4 and leaves
// that place zero.
TEST_F(KeyInfoRecovery, EachKindOfKey) {
  struct Case {
    FixtureUser user;
    uint32_t national, second, international;
    bool rsaID;
  };
  for (const Case& c : {Case{FixtureUser::NationalM257, 1, 1, 0, false}, Case{FixtureUser::RSA, 0, 0, 2, true},
                        Case{FixtureUser::ECDSA, 0, 0, 4, false}}) {
    const Bytes container = Read(c.user);
    Bytes info;
    ASSERT_EQ(Recover(container, SigningFixtures::Password(), &info), 0u) << SigningFixtures::Name(c.user);
    ASSERT_EQ(info.size(), 112u);
    EXPECT_EQ(Get32(info, 4), c.national) << SigningFixtures::Name(c.user);
    EXPECT_EQ(Get32(info, 8), c.second) << SigningFixtures::Name(c.user);
    EXPECT_EQ(Get32(info, 12), c.international) << SigningFixtures::Name(c.user);
    EXPECT_EQ(Zero(info, 16, 32), c.national == 0);
    EXPECT_EQ(Zero(info, 48, 32), c.second == 0);
    // An ECDSA key alone has no room of its own in the first version.
    EXPECT_EQ(Zero(info, 80, 32), !c.rsaID) << SigningFixtures::Name(c.user);
    // Bytes 16 to 80 span both national identifiers, so one comparison shows that recovery puts
    // the signing and the agreement key in the same order as the built record.
    if (c.national) {
      const Bytes built = Built(container);
      EXPECT_EQ(Bytes(info.begin() + 16, info.begin() + 80), Bytes(built.begin() + 16, built.begin() + 80));
    }
  }
}

TEST_F(KeyInfoRecovery, WrongPasswordsAndMissingOutputs) {
  Bytes info;
  EXPECT_EQ(Recover(*s_combined, SigningFixtures::WrongPassword(), &info), 24u);
  BYTE* p = nullptr;
  // A data pointer without a length pointer is refused as a bad parameter, although the container
  // and password are good.
  EXPECT_EQ(OVRecoverKeyInfoBinary(s_combined->data(), s_combined->size(), SigningFixtures::Password(), &p, nullptr),
            2u);
  DWORD n = 0;
  const std::string file = s_pLibrary->Fixtures().Container(FixtureUser::RSA, FixtureContainer::Own);
  ASSERT_EQ(OVRecoverKeyInfoFile(file.c_str(), SigningFixtures::Password(), &p, &n), 0u);
  EXPECT_EQ(n, 112u);
  OVFreeMemory(p);
  // A file that does not exist gives 2, not the 24 of a container that does not open.
  EXPECT_EQ(OVRecoverKeyInfoFile((file + ".none").c_str(), SigningFixtures::Password(), &p, &n), 2u);
}

// The current key is state of the whole library, so the test resets it first, lest a key left by
// another test satisfy the checks, and again at the end. Between them a wrong password must leave
// no key current, and the right one must set the key and fill the owner.
TEST_F(KeyInfoRecovery, ReadAndRecoverMakesTheKeyCurrent) {
  const Bytes container = Read(FixtureUser::NationalM257);
  OVResetPrivateKey();
  EXPECT_EQ(OVReadAndRecoverPrivateKeyBinary(container.data(), container.size(), SigningFixtures::WrongPassword(),
                                             nullptr),
            24u);
  EXPECT_FALSE(OVIsPrivateKeyReaded());
  OrvelOwnerInfo owner = {};
  ASSERT_EQ(OVReadAndRecoverPrivateKeyBinary(container.data(), container.size(), SigningFixtures::Password(), &owner),
            0u);
  EXPECT_TRUE(OVIsPrivateKeyReaded());
  EXPECT_EQ(owner.isFilled, 1);
  EXPECT_EQ(std::string(owner.subjCN), SigningFixtures::CommonName(FixtureUser::NationalM257));
  // The owner's strings are released here, so the comparison of subjCN has to stand before it.
  ThePKIFormats()->FreeOwnerInfo(&owner);
  OVResetPrivateKey();
}

}  // namespace
