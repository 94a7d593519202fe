// What file media do beyond the other device types: named keys, files
// written whole, and foreign files left alone.

#include <fstream>

#include "TestMedia.h"

namespace tokeniotest {
namespace {

class FileMediaTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may use type and named
  // without checking them. The named pointer is borrowed from type and must not outlive it.
  void SetUp() override {
    type = MakeType(KM_TYPE_FILE_MEDIA);
    ASSERT_TRUE(type);
    ASSERT_EQ(type->Open(device.c_str(), "", 0), KM_OK);
    named = GetExtension<INamedKeyExtension>(type.get(), kKMNamedKeyExtension);
    ASSERT_NE(named, nullptr);
  }

  // The order of the members matters: device is initialized from medium, and type is destroyed
  // before the medium whose folder it has open.
  FileMedium medium;
  std::string device = medium.Device();
  TypeObject type;
  INamedKeyExtension* named = nullptr;
};

// Writes the same kind under three selections, the device's own key, alice and bob, and shows that
// the selection alone decides which one a read, a write or a clean reaches.
TEST_F(FileMediaTest, NamedKeysKeepTheirOwnKinds) {
  EXPECT_EQ(named->GetVersion(), 7u);
  const std::vector<BYTE> own = Bytes("the device's own key"), alice = Bytes("alice's key"), bob = Bytes("bob's key");
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, own), KM_OK);
  ASSERT_TRUE(named->SelectKey("alice"));
  ASSERT_TRUE(named->SetKeyLabel("work"));
  std::vector<BYTE> read;
  // The device's own key already has this kind, so the answer shows that a selected key does not
  // fall back to it.
  EXPECT_EQ(ReadKind(type.get(), device.c_str(), KM_KIND_USER_KEY, read), static_cast<DWORD>(KM_E_NO_DATA));
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, alice), KM_OK);
  ASSERT_TRUE(named->SelectKey("bob"));
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, bob), KM_OK);

  char name[KM_NAMED_KEY_NAME_SIZE];
  EXPECT_EQ(named->EnumKeys(0, name, 7), KM_OK);
  EXPECT_STREQ(name, "alice");
  EXPECT_EQ(named->EnumKeys(1, name, 7), KM_OK);
  EXPECT_STREQ(name, "bob");
  // Two keys exist, so index 2 is the first past the end and gives 1 rather than a name.
  EXPECT_EQ(named->EnumKeys(2, name, 7), 1u);

  ASSERT_TRUE(named->SelectKey("alice"));
  EXPECT_EQ(ReadKind(type.get(), device.c_str(), KM_KIND_USER_KEY, read), KM_OK);
  EXPECT_EQ(read, alice);
  // Cleaning with a key selected erases that key only.
  EXPECT_EQ(type->Clean(device.c_str(), 0), KM_OK);
  // With alice erased the list closes up, and bob moves from index 1 to index 0.
  EXPECT_EQ(named->EnumKeys(0, name, 7), KM_OK);
  EXPECT_STREQ(name, "bob");
  ASSERT_TRUE(named->SelectKey(""));
  EXPECT_EQ(ReadKind(type.get(), device.c_str(), KM_KIND_USER_KEY, read), KM_OK);
  EXPECT_EQ(read, own);
}

TEST_F(FileMediaTest, NamedKeyNamesAreCheckedNotTrusted) {
  EXPECT_FALSE(named->SelectKey(nullptr));
  // A name of KM_NAMED_KEY_NAME_SIZE characters leaves no room for the terminator in the buffer
  // EnumKeys fills.
  EXPECT_FALSE(named->SelectKey(std::string(KM_NAMED_KEY_NAME_SIZE, 'n').c_str()));
  EXPECT_FALSE(named->SetKeyLabel("no key is selected"));
  // A name that looks like a path stays inside the device's folder.
  ASSERT_TRUE(named->SelectKey("../../escape"));
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, Bytes("k")), KM_OK);
  char name[KM_NAMED_KEY_NAME_SIZE];
  EXPECT_EQ(named->EnumKeys(0, name, 7), KM_OK);
  EXPECT_STREQ(name, "../../escape");
  EXPECT_FALSE(FileExists(medium.Settings().Folder().Dir() + "/../escape"));
}

TEST_F(FileMediaTest, AKilledWriterLeavesTheOldContainer) {
  const std::vector<BYTE> old = Bytes("the container before");
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, old), KM_OK);
  // What a writer killed before its rename leaves behind.
  const std::string stale = device + "/OVKey-6.dat.tmp.Ab12Cd";
  // The temporary stream closes at the end of the statement, so the half-written file is on disk
  // before the read below.
  std::ofstream(stale) << "half a conta";
  std::vector<BYTE> read;
  EXPECT_EQ(ReadKind(type.get(), device.c_str(), KM_KIND_USER_KEY, read), KM_OK);
  EXPECT_EQ(read, old);
  // The next writer clears it away.
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, Bytes("the next one")), KM_OK);
  EXPECT_FALSE(FileExists(stale));
}

TEST_F(FileMediaTest, CleaningLeavesForeignFilesAlone) {
  // The second name shares the OVKey- prefix with real data files but has no kind number, so
  // matching by prefix alone would delete it.
  const std::string foreign = device + "/holiday.jpg", lookalike = device + "/OVKey-notes.txt";
  std::ofstream(foreign) << "not ours";
  std::ofstream(lookalike) << "not ours either";
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, Bytes("ours")), KM_OK);
  EXPECT_EQ(type->Clean(device.c_str(), 0), KM_OK);
  EXPECT_TRUE(FileExists(foreign));
  EXPECT_TRUE(FileExists(lookalike));
  EXPECT_FALSE(FileExists(device + "/OVKey-6.dat"));
}

TEST_F(FileMediaTest, DeviceInfoTellsWhetherKeysAreThere) {
  auto* info = GetExtension<IDeviceInfoExtension>(type.get(), kKMDeviceInfoExtension);
  ASSERT_NE(info, nullptr);
  // Starting from TRUE proves that the call itself stores the FALSE expected below.
  BOOL present = TRUE;
  ASSERT_EQ(info->GetKeysPresent(device.c_str(), &present, 0), KM_OK);
  EXPECT_FALSE(present);
  // Only a named key is written, so the second answer shows that keys in subfolders count as
  // present too.
  ASSERT_TRUE(named->SelectKey("carol"));
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, Bytes("k")), KM_OK);
  ASSERT_EQ(info->GetKeysPresent(device.c_str(), &present, 0), KM_OK);
  EXPECT_TRUE(present);
  DWORD left = 0, allowed = 0;
  EXPECT_NE(info->GetPasswordAttempts(device.c_str(), &left, &allowed), KM_OK);
  EXPECT_EQ(info->GetKeysPresent("/not/a/device", &present, 0), static_cast<DWORD>(KM_E_NO_DEVICE));
}

}  // namespace
}  // namespace tokeniotest
