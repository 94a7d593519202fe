// What PKCS #11 tokens do beyond the other device types, on SoftHSM2: the
// PIN's attempts, the SO PIN, one login shared by the objects of a process,
// and data objects that pkcs11-tool (OpenSC) reads and writes as well.

#include "TestMedia.h"

namespace tokeniotest {
namespace {

class Pkcs11TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOKENIO_REQUIRE(medium.Missing().empty(), medium.Missing());
    device = medium.Device();
    type = MakeType(KM_TYPE_PKCS11);
    ASSERT_TRUE(type);
  }

  // pkcs11-tool on the test's token, with the arguments after the module.
  std::string Tool(const std::string& arguments) const {
    return "pkcs11-tool --module " + SoftHsm::Get().Module() + " --token-label " + Label() + " " + arguments;
  }
  std::string Label() const { return device.substr(0, device.find(" (")); }

  TokenMedium medium;
  std::string device;
  TypeObject type;
};

TEST_F(Pkcs11TokenTest, WrongPinsCountTheAttemptsDown) {
  auto* info = GetExtension<IDeviceInfoExtension>(type.get(), kKMDeviceInfoExtension);
  ASSERT_NE(info, nullptr);
  ASSERT_GE(info->GetVersion(), 4u);
  medium.Settings().SetNumber(KM_SETTINGS_PKCS11, "PINAttempts", 5);
  DWORD left = 0, allowed = 0;
  ASSERT_EQ(info->GetPasswordAttempts(device.c_str(), &left, &allowed), KM_OK);
  EXPECT_EQ(left, 5u);
  EXPECT_EQ(allowed, 5u);
  for (DWORD expected : {4u, 3u}) {
    EXPECT_EQ(type->Open(device.c_str(), "1111", 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
    ASSERT_EQ(info->GetPasswordAttempts(device.c_str(), &left, &allowed), KM_OK);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(allowed, 5u);
  }
  // The right PIN gives them all back.
  ASSERT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  ASSERT_EQ(info->GetPasswordAttempts(device.c_str(), &left, &allowed), KM_OK);
  EXPECT_EQ(left, 5u);
}

TEST_F(Pkcs11TokenTest, TheSOPinSetsTheUserPin) {
  auto* so = GetExtension<ISOExtension>(type.get(), kKMSOExtension);
  ASSERT_NE(so, nullptr);
  EXPECT_FALSE(so->SetUserPassword(device.c_str(), "13579", "not-the-so-pin"));
  EXPECT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);
  ASSERT_TRUE(so->SetUserPassword(device.c_str(), "13579", TokenMedium::kSOPin));
  EXPECT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  EXPECT_EQ(type->Open(device.c_str(), "13579", 0), KM_OK);
  EXPECT_FALSE(so->SetUserPassword(nullptr, "1", TokenMedium::kSOPin));
}

TEST_F(Pkcs11TokenTest, ASecondOpenerMustGiveTheSamePin) {
  ASSERT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  TypeObject second = MakeType(KM_TYPE_PKCS11);
  // The token is logged in already; the PIN is still checked.
  EXPECT_EQ(second->Open(device.c_str(), "9999", 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  EXPECT_EQ(second->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  // One closing leaves the other's login in place.
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);
  EXPECT_EQ(WriteKind(second.get(), device.c_str(), KM_KIND_USER_KEY, Bytes("still logged in")), KM_OK);
}

TEST_F(Pkcs11TokenTest, TheAliasIsTheTokenLabel) {
  auto* info = GetExtension<IDeviceInfoExtension>(type.get(), kKMDeviceInfoExtension);
  ASSERT_NE(info, nullptr);
  char alias[257];
  ASSERT_EQ(info->GetAlias(device.c_str(), alias), KM_OK);
  EXPECT_EQ(alias, Label());
}

TEST_F(Pkcs11TokenTest, PkcsToolReadsWhatIsWrittenHere) {
  TOKENIO_REQUIRE(ovtest::RunQuiet("command -v pkcs11-tool") == 0, "pkcs11-tool");
  const std::vector<BYTE> key = Bytes("a key container written by tokenio"), info = Bytes("key information");
  ASSERT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, key), KM_OK);
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_KEY_INFO, info), KM_OK);
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);

  const std::string pin = std::string(" --login --pin ") + TokenMedium::kUserPin;
  std::string listed = ovtest::Shell(Tool("--list-objects --type data" + pin));
  EXPECT_NE(listed.find("tokenio-6"), std::string::npos) << listed;
  EXPECT_NE(listed.find("tokenio-17"), std::string::npos) << listed;
  // The key information is public; the container is not.
  std::string publicOnly = ovtest::Shell(Tool("--list-objects --type data"));
  EXPECT_NE(publicOnly.find("tokenio-17"), std::string::npos) << publicOnly;
  EXPECT_EQ(publicOnly.find("tokenio-6"), std::string::npos) << publicOnly;

  const std::string out = medium.Settings().Folder().Path("read.bin");
  ASSERT_EQ(ovtest::RunQuiet(Tool("--read-object --type data --label tokenio-6 --output-file " + out + pin)), 0);
  EXPECT_EQ(ovtest::ReadFile(out), key);
}

TEST_F(Pkcs11TokenTest, DataObjectsWrittenByPkcsToolAreReadHere) {
  TOKENIO_REQUIRE(ovtest::RunQuiet("command -v pkcs11-tool") == 0, "pkcs11-tool");
  const std::vector<BYTE> key = Bytes("a key container written by pkcs11-tool");
  const std::string in = medium.Settings().Folder().Path("key.bin");
  ovtest::WriteFile(in, key);
  const std::string pin = std::string(" --login --pin ") + TokenMedium::kUserPin;
  ASSERT_EQ(ovtest::RunQuiet(Tool("--write-object " + in + " --type data --label tokenio-6 --private" + pin)), 0);
  ASSERT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  std::vector<BYTE> read;
  ASSERT_EQ(ReadKind(type.get(), device.c_str(), KM_KIND_USER_KEY, read), KM_OK);
  EXPECT_EQ(read, key);
  // Writing here replaces it, so the token keeps one object of the kind.
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, Bytes("replaced")), KM_OK);
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);
  std::string listed = ovtest::Shell(Tool("--list-objects --type data" + pin));
  EXPECT_EQ(listed.find("tokenio-6"), listed.rfind("tokenio-6")) << listed;
}

}  // namespace
}  // namespace tokeniotest
