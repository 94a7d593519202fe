/*
 * Checks the enumeration of key-media types and devices, mostly through the exported calls and
 * partly through the functions behind them. The fixture's cases cover the three kinds of index
 * (file system, registry, tokenio) and the objects given to the dialog library; the registry cases
 * use a fake type with two devices. The last case runs without the fixture, because it needs a
 * library that is not started. Name buffers are 257 bytes, the size the functions write into.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/GUILibrary.h"
#include "keys/KM.h"
#include "keys/KeyFileLists.h"
#include "keys/KeyMediaTypes.h"
#include "keys/testing/KeyMediaTestSupport.h"
#include "ovsign.h"

using kmtest::kFakeType;

namespace {

class KeyMediaTypes : public kmtest::KeyMediaLibraryTest {};

// Builds the list form the registration takes: each name ends with a zero byte and one more zero
// ends the list, so {"a", "b"} gives a, 0, b, 0, 0.
std::string List(std::initializer_list<std::string> names) {
  std::string list;
  for (const std::string& n : names)
    list += n + '\0';
  return list + '\0';
}

TEST_F(KeyMediaTypes, TheFileSystemIsANegativeIndex) {
  char sz[257];
  // All three have bit 63 set, and the first and last have bit 62 set too, so the file-system
  // answer must win over the registry's.
  for (DWORD dwIndex : {~static_cast<DWORD>(0), 0x8000000000000000UL, 0xFFFFFFFF80000000UL}) {
    ASSERT_EQ(OVEnumKeyMediaTypes(dwIndex, sz), 0u);
    EXPECT_EQ(std::string(sz), ToCodePage1251("файлова система"));
  }
  EXPECT_EQ(OVEnumKeyMediaTypes(0, nullptr), 2u);
}

TEST_F(KeyMediaTypes, KeyFileListsAreNamedByHandlesOnly) {
  // 300 characters are more than a name buffer holds, so the answer must be the cut form of 253
  // characters and three dots.
  const std::string first(300, 'k');
  const std::string list = List({first, "/keys/second.dat"});
  DWORD dwType = 0, dwDevice = 0;
  ASSERT_EQ(RegisterKeyFileList(list.data(), &dwType, &dwDevice), 0u);
  EXPECT_TRUE(IsFileSystemType(dwType));
  EXPECT_LT(dwDevice, KM_OPEN_DEVICE_INDEX);
  char sz[257];
  ASSERT_EQ(OVEnumKeyMediaDevices(dwType, dwDevice, sz), 0u);
  EXPECT_EQ(std::string(sz), std::string(253, 'k') + "...");
  // A list whose first name fits is given whole.
  const std::string shortList = List({std::string(256, 's')});
  DWORD dwType2 = 0, dwDevice2 = 0;
  ASSERT_EQ(RegisterKeyFileList(shortList.data(), &dwType2, &dwDevice2), 0u);
  EXPECT_NE(dwDevice2, dwDevice);
  ASSERT_EQ(OVEnumKeyMediaDevices(dwType2, dwDevice2, sz), 0u);
  EXPECT_EQ(std::string(sz), std::string(256, 's'));
  // An address-like pair or a handle never handed out is refused, not read.
  const uintptr_t address = reinterpret_cast<uintptr_t>(list.data());
  // The list's address is split in two, the upper 32 bits in the type and the lower 32 in the
  // device; the list is registered, yet only its handle pair may reach it.
  EXPECT_EQ(OVEnumKeyMediaDevices(0xFFFFFFFF00000000UL | (address >> 32), address & 0xFFFFFFFFUL, sz), 2u);
  EXPECT_EQ(OVEnumKeyMediaDevices(dwType, dwDevice2 + 1000, sz), 2u);
  EXPECT_TRUE(UnregisterKeyFileList(dwType, dwDevice));
  EXPECT_EQ(OVEnumKeyMediaDevices(dwType, dwDevice, sz), 2u);
  // The pair was given up two lines earlier, so a second attempt finds nothing.
  EXPECT_FALSE(UnregisterKeyFileList(dwType, dwDevice));
  // Lists without a name or without their end are refused.
  EXPECT_EQ(RegisterKeyFileList("\0", &dwType, &dwDevice), 2u);
  EXPECT_EQ(RegisterKeyFileList(nullptr, &dwType, &dwDevice), 2u);
  // 70000 characters without the double zero that ends a list.
  std::string endless(70000, 'x');
  EXPECT_EQ(RegisterKeyFileList(endless.c_str(), &dwType, &dwDevice), 2u);
}

TEST_F(KeyMediaTypes, RegistryTypesAreReachedWithBit62) {
  char sz[257];
  ASSERT_EQ(OVEnumKeyMediaTypes(kFakeType, sz), 0u);
  EXPECT_STREQ(sz, "Fake medium");
  // The fake type is the registry's only one, so the next position ends the type enumeration with
  // 7; asking for that position's devices gives 17 instead.
  EXPECT_EQ(OVEnumKeyMediaTypes(kFakeType + 1, sz), 7u);
  ASSERT_EQ(OVEnumKeyMediaDevices(kFakeType, 1, sz), 0u);
  EXPECT_STREQ(sz, "fake-1");
  EXPECT_EQ(OVEnumKeyMediaDevices(kFakeType, 2, sz), 7u);
  EXPECT_EQ(OVEnumKeyMediaDevices(kFakeType + 1, 0, sz), 17u);
  ASSERT_EQ(EnumKeyMediaDevicesOfType("Fake medium", 0, sz), 0u);
  EXPECT_STREQ(sz, "fake-0");
  EXPECT_EQ(EnumKeyMediaDevicesOfType("No such medium", 0, sz), 17u);
  EXPECT_EQ(EnumKeyMediaDevicesOfType(nullptr, 0, sz), 2u);
  // The registry's interface as the dialog library sees it.
  ICAKMExtension* p = TheKMExtension();
  EXPECT_EQ(p->GetVersion(), 4u);
  EXPECT_EQ(p->GetKeyMediaTypeName(1, sz), 1u);
  // One character short of the registered name: a prefix must not match.
  EXPECT_EQ(p->GetKeyMediaType("Fake mediu"), nullptr);
  EXPECT_EQ(TheKMExtension()->AddKeyMediaType(nullptr, kmtest::MakeFakeDevice), 0);
  EXPECT_EQ(TheKMExtension()->AddKeyMediaType("x", nullptr), 0);
}

TEST_F(KeyMediaTypes, TokenioTypesCountFromZeroUntilSeven) {
  char sz[257];
  DWORD dwIndex = 0;
  // The limit of 100 stops the loop if the enumeration never ends. Afterwards dwIndex is the first
  // index without a type, on a machine with any number of tokenio types.
  while (OVEnumKeyMediaTypes(dwIndex, sz) == 0 && dwIndex < 100)
    dwIndex++;
  EXPECT_EQ(OVEnumKeyMediaTypes(dwIndex, sz), 7u);
  EXPECT_EQ(OVEnumKeyMediaDevices(dwIndex, 0, sz), 17u);
}

TEST_F(KeyMediaTypes, TheDialogLibraryGetsTheKeyMediaObjects) {
  GUIParameterBlock block;
  FillGUIParameterBlock(nullptr, &block);
  EXPECT_EQ(block.pKeyMedia, static_cast<void*>(static_cast<IKM*>(TheKM())));
  EXPECT_NE(block.pKeyMedia, nullptr);
  EXPECT_NE(block.pFormats, nullptr);
  ASSERT_NE(TheGUIServiceObjects().KeyMediaExtensions, nullptr);
  EXPECT_EQ(TheGUIServiceObjects().KeyMediaExtensions(),
            static_cast<void*>(static_cast<ICAKMExtension*>(TheKMExtension())));
  // The password check the dialog calls through the block.
  IKM* pKM = static_cast<IKM*>(block.pKeyMedia);
  EXPECT_EQ(pKM->CheckPassword("qwe", 8, 42, 3), 1u);
  ReleaseGUIParameterBlock(&block, nullptr);
}

TEST(KeyMediaTypesStopped, EverythingAnswersOneWhenNotInitialised) {
  // The exported calls report code 1, and the report's box follows the UI mode, so the mode is off
  // for this case and put back at the end.
  TheLibraryState().SetUIMode(0);
  char sz[257];
  EXPECT_EQ(OVEnumKeyMediaTypes(~static_cast<DWORD>(0), sz), 1u);
  EXPECT_EQ(OVEnumKeyMediaDevices(0, 0, sz), 1u);
  EXPECT_EQ(EnumKeyMediaTypes(0, sz), 1u);
  EXPECT_EQ(EnumKeyMediaDevices(0, 0, sz), 1u);
  TheLibraryState().SetUIMode(1);
}

} // namespace
