// The three exports, found by name in the library loaded by file name.

#include "TokenioTestSupport.h"

namespace tokeniotest {
namespace {

// EXPECT rather than ASSERT lets one run report every export that was not found.
TEST(TokenioExports, AreFoundByName) {
  EXPECT_NE(Tokenio().module, nullptr);
  EXPECT_NE(Tokenio().enumTypes, nullptr);
  EXPECT_NE(Tokenio().getInterface, nullptr);
  EXPECT_NE(Tokenio().finalize, nullptr);
}

TEST(TokenioExports, EnumerateTheFiveTypesInOrder) {
  ASSERT_NE(Tokenio().enumTypes, nullptr);
  const char* expected[] = {KM_TYPE_FILE_MEDIA, KM_TYPE_PKCS11, KM_TYPE_PROTECTED, KM_TYPE_PERSONALIZABLE,
                            KM_TYPE_ID_CARD};
  char name[257];
  for (DWORD i = 0; i < 5; ++i) {
    ASSERT_EQ(Tokenio().enumTypes(i, name), KM_OK) << i;
    EXPECT_STREQ(name, expected[i]);
    // Each name listed must also produce an object, so enumeration and creation cannot drift
    // apart.
    TypeObject type = MakeType(name);
    EXPECT_TRUE(type) << name;
  }
  // Five types occupy positions 0 to 4, so 5 is the first one refused. The index with all bits set
  // would slip past a bounds check that adds to it and wraps round.
  EXPECT_NE(Tokenio().enumTypes(5, name), KM_OK);
  EXPECT_NE(Tokenio().enumTypes(~0UL, name), KM_OK);
  EXPECT_NE(Tokenio().enumTypes(0, nullptr), KM_OK);
}

TEST(TokenioExports, UnknownTypesGiveNoObject) {
  ASSERT_NE(Tokenio().getInterface, nullptr);
  EXPECT_EQ(Tokenio().getInterface(nullptr), nullptr);
  EXPECT_EQ(Tokenio().getInterface(""), nullptr);
  EXPECT_EQ(Tokenio().getInterface("file key medium"), nullptr);  // names compare exactly
}

TEST(TokenioExports, TypesWithoutSettingsHaveNoDevices) {
  // No list is set here, so even the first index must report the end of the enumeration and not
  // some other error.
  TestSettings settings;
  for (const char* name :
       {KM_TYPE_FILE_MEDIA, KM_TYPE_PKCS11, KM_TYPE_PROTECTED, KM_TYPE_PERSONALIZABLE, KM_TYPE_ID_CARD}) {
    TypeObject type = MakeType(name);
    char device[257];
    EXPECT_EQ(type->EnumDevices(0, device, 0), static_cast<DWORD>(KM_E_NO_MORE)) << name;
  }
}

TEST(TokenioExports, OnlyExistingAbsoluteFoldersAreDevices) {
  TestSettings settings;
  const std::string real = settings.Folder().Dir();
  // Of the four entries only the third passes: the others are relative, absent, or 300 characters
  // long. Refused entries take no position, so the folder third in the list is device 0.
  settings.SetList(KM_SETTINGS_FILE_MEDIA, "Folders",
                   {"relative/folder", real + "/missing", real, std::string(300, 'x')});
  TypeObject type = MakeType(KM_TYPE_FILE_MEDIA);
  char device[257];
  ASSERT_EQ(type->EnumDevices(0, device, 0), KM_OK);
  EXPECT_EQ(device, real);
  EXPECT_EQ(type->EnumDevices(1, device, 0), static_cast<DWORD>(KM_E_NO_MORE));
  // A folder the settings do not name is no device, however real.
  EXPECT_EQ(type->Open("/tmp", "", 0), static_cast<DWORD>(KM_E_NO_DEVICE));
}

}  // namespace
}  // namespace tokeniotest
