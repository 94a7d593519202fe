/*
 * Checks CASettings against a temporary settings file: full key-medium records are stored, read
 * back and released, damaged records must fail to read, and the operation list is held against the
 * vtables. A medium travels as two index numbers that either identify a device or carry a file
 * list, and the mask says which fields are in force. Lists handed to a Set stay the test's to
 * delete, while a list made by a Get is given back through FreeKeyMediaFullSettings. The temporary
 * file is created before the settings object, so the object is destroyed first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "settings/CASettings.h"
#include "settings/testing/SettingsTestSupport.h"
#include "VirtualSlot.h"

namespace {

const char kRoot[] = "SOFTWARE\\FullKeyMediaTest\\";

// Walks NUL-terminated names up to the empty one that ends the list, so "a.key\0b.crt\0\0" gives
// two names. Null gives none, which lets an absent list compare equal to an empty expectation.
std::vector<std::string> Names(const char* pList) {
  std::vector<std::string> names;
  for (const char* p = pList; p != nullptr && *p != '\0'; p += strlen(p) + 1)
    names.push_back(p);
  return names;
}

// A record over the caller's own text buffers, as the dialog library hands it.
struct FullRecord {
  // The record points into the buffers of this same object, so a copy would still point at the
  // source's buffers.
  OrvelKeyMediaFull r{};
  char szTypeName[257] = {};
  char szDeviceName[257] = {};
  char szKeyName[64] = {};
  explicit FullRecord(DWORD dwMask) {
    r.dwMask = dwMask;
    r.pszTypeName = szTypeName;
    r.dwTypeNameSize = sizeof(szTypeName);
    r.pszDeviceName = szDeviceName;
    r.dwDeviceNameSize = sizeof(szDeviceName);
    r.pszKeyName = szKeyName;
    r.dwKeyNameSize = sizeof(szKeyName);
  }
};

// The masks are bit sets: 0x5C3 less 0x100 is 0x4C3, and the rows that lose 0x100 expect no Files
// list.
struct RoundTrip {
  const char* name;
  DWORD dwSetMask;
  bool bFileMedium;
  DWORD dwDevice;
  const char* pszCarried;  // ';'-separated; file medium only
  // In the FileMedium row this differs from the carried list, and the carried one is expected
  // back: it wins.
  const char* pszFiles;    // the record's Files list
  DWORD dwGetMask;
  DWORD dwExpectMask;
  const char* pszExpectCarried;
  const char* pszExpectFiles;  // null: no Files list
};

const RoundTrip kRoundTrips[] = {
    // A file medium stores its carried list as "Files"; Get hands the same
    // list back in both places.
    {"FileMedium", 0x5C3, true, 0, "a.key;b.crt", "c.key", 0x5C3, 0x5C3, "a.key;b.crt", "a.key;b.crt"},
    // A device medium keeps its own Files list only while not both of Type
    // and Device are in force.
    {"DeviceMedium", 0x5C3, false, 5, nullptr, "x.key;y.crt", 0x5C3, 0x4C3, nullptr, nullptr},
    {"DeviceFilesAlone", 0x1C1, false, 5, nullptr, "x.key;y.crt", 0x5C3, 0x1C1, nullptr, "x.key;y.crt"},
    // Bits outside the stored set are neither written nor read.
    {"OutsideBitsDropped", 0xFFF, false, 7, nullptr, nullptr, 0xFFF, 0x4C3, nullptr, nullptr},
    // The caller asks for less than is stored.
    {"CallerMaskNarrows", 0x5C3, false, 9, nullptr, nullptr, 0x3, 0x3, nullptr, nullptr},
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class FullKeyMedia : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(FullKeyMedia, RoundTrip) {
  const RoundTrip& c = GetParam();
  settingstest::TempSettingsFile file("fullkm");
  CASettings settings(HKEY_CURRENT_USER, kRoot, 0, nullptr, 0);

  FullRecord in(c.dwSetMask);
  char* pCarried = c.pszCarried != nullptr ? SplitFileList(c.pszCarried) : nullptr;
  char* pFiles = c.pszFiles != nullptr ? SplitFileList(c.pszFiles) : nullptr;
  // CarryFileList puts the list into the two index fields; copying both into the full record
  // carries it over, so pCarried has to stay alive until the Set returns.
  if (c.bFileMedium) {
    OrvelKeyMedia media{};
    CarryFileList(&media, pCarried);
    in.r.dwTypeIndex = media.dwTypeIndex;
    in.r.dwDevIndex = media.dwDevIndex;
  } else {
    in.r.dwTypeIndex = 3;
    in.r.dwDevIndex = c.dwDevice;
  }
  in.r.pFiles = pFiles;
  strcpy(in.szTypeName, "Files on disk");
  strcpy(in.szDeviceName, "Removable disk");
  strcpy(in.szKeyName, "Signing key");
  // The fillers differ on the way in and out: reading 0x5A afterwards shows that Get neither
  // brought back the 0xA5 nor cleared the field.
  memset(in.r.abReserved1, 0xA5, sizeof(in.r.abReserved1));
  ASSERT_TRUE(settings.SetKeyMediaFullSettings(&in.r));
  // Both lists go before the Get, so what it returns has to come from the store.
  delete[] pCarried;
  delete[] pFiles;

  FullRecord out(c.dwGetMask);
  memset(out.r.abReserved1, 0x5A, sizeof(out.r.abReserved1));
  ASSERT_TRUE(settings.GetKeyMediaFullSettings(&out.r));
  EXPECT_EQ(out.r.dwMask, c.dwExpectMask);
  EXPECT_EQ(out.r.abReserved1[0], 0x5A);
  if (c.dwExpectMask & OV_KEY_MEDIA_FULL_TYPE) {
    EXPECT_EQ(out.r.dwTypeIndex & OV_KEY_MEDIA_FILES_TYPE, c.bFileMedium ? OV_KEY_MEDIA_FILES_TYPE : 0);
  }
  // The device number is compared for a device medium only; for a file medium this field came from
  // CarryFileList and has no fixed value.
  if ((c.dwExpectMask & OV_KEY_MEDIA_FULL_DEVICE) && !c.bFileMedium) {
    EXPECT_EQ(out.r.dwDevIndex, c.dwDevice);
  }
  OrvelKeyMedia carried{out.r.dwTypeIndex, out.r.dwDevIndex, {}};
  const char* pOutCarried = c.bFileMedium ? GetCarriedFileList(&carried) : nullptr;
  std::vector<std::string> expectCarried, expectFiles;
  if (c.pszExpectCarried != nullptr) {
    char* p = SplitFileList(c.pszExpectCarried);
    expectCarried = Names(p);
    delete[] p;
  }
  if (c.pszExpectFiles != nullptr) {
    char* p = SplitFileList(c.pszExpectFiles);
    expectFiles = Names(p);
    delete[] p;
  }
  EXPECT_EQ(Names(pOutCarried), expectCarried);
  EXPECT_EQ(Names(out.r.pFiles), expectFiles);
  if (c.bFileMedium) {
    // One buffer in two places: the addresses must match, not just the names.
    EXPECT_EQ(static_cast<char*>(out.r.pFiles), pOutCarried);
  }
  if (out.r.pFiles != nullptr) {
    // The size counts both closing NULs: "a.key;b.crt" has 11 characters, its ';' takes the place
    // of one NUL, and the last name's NUL and the empty name's make 13.
    EXPECT_EQ(static_cast<DWORD>(out.r.dwFilesSize), strlen(c.pszExpectFiles) + 2);
  }
  if (c.dwExpectMask & OV_KEY_MEDIA_FULL_TYPE_NAME) {
    EXPECT_STREQ(out.szTypeName, "Files on disk");
  }
  if (c.dwExpectMask & OV_KEY_MEDIA_FULL_DEVICE_NAME) {
    EXPECT_STREQ(out.szDeviceName, "Removable disk");
  }
  if (c.dwExpectMask & OV_KEY_MEDIA_FULL_KEY_NAME)
    EXPECT_STREQ(out.szKeyName, "Signing key");
  else
    EXPECT_STREQ(out.szKeyName, "");

  // A list carried twice is released once (ASan reports a double free).
  EXPECT_TRUE(settings.FreeKeyMediaFullSettings(&out.r));
  EXPECT_EQ(static_cast<char*>(out.r.pFiles), nullptr);
  // For a file medium the type and device bits (0x3) must go along with the Files bit, since the
  // indices carried the list just released.
  EXPECT_EQ(out.r.dwMask & (OV_KEY_MEDIA_FULL_FILES | (c.bFileMedium ? 0x3 : 0)), 0u);
}

INSTANTIATE_TEST_SUITE_P(CASettings, FullKeyMedia, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// A medium stored through SetKeyMediaSettings alone is read with mask 0x3 though 0x5C3 was asked
// for; names and files are not demanded, so the read still succeeds.
TEST(CASettingsFullKeyMedia, MissingMaskMeansTypeAndDevice) {
  settingstest::TempSettingsFile file("fullkm_old");
  CASettings settings(HKEY_CURRENT_USER, kRoot, 0, nullptr, 0);
  OrvelKeyMedia media{4, 6, {}};
  ASSERT_TRUE(settings.SetKeyMediaSettings(&media));
  FullRecord out(0x5C3);
  ASSERT_TRUE(settings.GetKeyMediaFullSettings(&out.r));
  EXPECT_EQ(out.r.dwMask, 0x3u);
  EXPECT_EQ(out.r.dwTypeIndex, 4u);
  EXPECT_EQ(out.r.dwDevIndex, 6u);
  EXPECT_TRUE(settings.FreeKeyMediaFullSettings(&out.r));
}

// Every way a required value can be missing or too long, after a file list
// has already been made: the read fails and nothing is left to free.
struct Failure {
  const char* name;
  const char* pszDropped;  // value removed from the store, or null
  // Capacity reported to the Get. "Signing key" needs 12 bytes with its NUL, so 5 makes the read
  // fail.
  DWORD dwKeyNameSize;
};

const Failure kFailures[] = {
    {"NoKeyName", "KeyName", 64},
    {"NoTypeName", "TypeName", 64},
    {"NoFiles", "Files", 64},
    {"NoDevice", "Device", 64},
    {"KeyNameTooLong", nullptr, 5},
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class FullKeyMediaFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(FullKeyMediaFailure, FailsAndLeaksNothing) {
  const Failure& c = GetParam();
  settingstest::TempSettingsFile file("fullkm_fail");
  CASettings settings(HKEY_CURRENT_USER, kRoot, 0, nullptr, 0);
  FullRecord in(0x5C3);
  char* pList = SplitFileList("a.key;b.crt");
  OrvelKeyMedia media{};
  CarryFileList(&media, pList);
  in.r.dwTypeIndex = media.dwTypeIndex;
  in.r.dwDevIndex = media.dwDevIndex;
  strcpy(in.szTypeName, "Files");
  strcpy(in.szDeviceName, "Disk");
  strcpy(in.szKeyName, "Signing key");
  ASSERT_TRUE(settings.SetKeyMediaFullSettings(&in.r));
  delete[] pList;
  // The value is removed through the registry calls, past the settings object, and the assert on
  // the delete confirms that it was there to remove.
  if (c.pszDropped != nullptr) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, (std::string(kRoot) + "KeyMedia").c_str(), 0, KEY_ALL_ACCESS, &hKey),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(hKey, c.pszDropped), ERROR_SUCCESS);
    RegCloseKey(hKey);
  }

  FullRecord out(0x5C3);
  out.r.dwKeyNameSize = c.dwKeyNameSize;
  EXPECT_FALSE(settings.GetKeyMediaFullSettings(&out.r));
  EXPECT_EQ(static_cast<char*>(out.r.pFiles), nullptr);
  // The indices must be zero too, or a caller could still take a file list from them after the
  // failure.
  EXPECT_EQ(out.r.dwTypeIndex, 0u);
  EXPECT_EQ(out.r.dwDevIndex, 0u);
  EXPECT_TRUE(settings.FreeKeyMediaFullSettings(&out.r));
}

INSTANTIATE_TEST_SUITE_P(CASettings, FullKeyMediaFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

// The operation names in list order (the order itself is checked against
// the expected orders with the other fixed-order lists).
const char* const kListed[] = {
#define CA_SETTINGS_OP(position, ret, name, params) #name,
#include "settings/ICASettings.def"
#undef CA_SETTINGS_OP
};

using ovtest::VirtualSlot;

// Expanding the same list with different macros gives slots and names in one order, so an entry's
// index is its place in the list. The first operation must be in slot 0, which leaves no room for
// a virtual destructor ahead of the operations. A new operation also needs the count of 47 raised.
TEST(ICASettingsOrder, EveryOperationSitsInItsVtableSlot) {
  std::vector<long> interfaceSlots = {
#define CA_SETTINGS_OP(position, ret, name, params) VirtualSlot(&ICASettings::name),
#include "settings/ICASettings.def"
#undef CA_SETTINGS_OP
  };
  std::vector<long> implementationSlots = {
#define CA_SETTINGS_OP(position, ret, name, params) VirtualSlot(&CASettings::name),
#include "settings/ICASettings.def"
#undef CA_SETTINGS_OP
  };
  ASSERT_EQ(interfaceSlots.size(), 47u);
  ASSERT_EQ(implementationSlots.size(), interfaceSlots.size());
  for (size_t i = 0; i < interfaceSlots.size(); ++i) {
    EXPECT_EQ(interfaceSlots[i], static_cast<long>(i)) << kListed[i];
    EXPECT_EQ(implementationSlots[i], static_cast<long>(i)) << kListed[i];
  }
}

// Through the interface a call reaches the object's own operation.
TEST(ICASettingsOrder, CallsThroughTheInterfaceReachTheStore) {
  settingstest::TempSettingsFile file("icas");
  CASettings settings(HKEY_CURRENT_USER, kRoot, 0, nullptr, 0);
  ICASettings& i = settings;
  // out starts as the opposite of in, so a Get that writes nothing fails both checks.
  ModeDTSettings in{1, 0}, out{0, 1};
  ASSERT_TRUE(i.SetModeDT(&in));
  ASSERT_TRUE(settings.GetModeDT(&out));
  EXPECT_EQ(out.bD, 1u);
  EXPECT_EQ(out.bT, 0u);
}

}  // namespace
