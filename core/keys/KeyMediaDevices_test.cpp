/*
 * Runs the key-media operations (open, read, write, destroy, change password, enumerate) against a
 * fake device type and checks result codes, stored bytes and device calls. World() holds the
 * fake's state: tests set flags, failures, extensions and passwords there, call the function under
 * test, then inspect its data and its call log. Since that log grows with every device call, tests
 * clear it before a step whose calls they want to judge alone. Codes are compared as plain
 * numbers, so a changed error value shows up here.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "keys/KeyLayer.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaPasswordCache.h"
#include "keys/KeyMediaTypes.h"
#include "keys/testing/KeyMediaTestSupport.h"

using kmtest::Bytes;
using kmtest::kFakeType;
using kmtest::World;

namespace {

// Fixes the medium at device 0 of the fake type, with "medium-pw" as the default password, so a
// test names only what differs, such as a wrong password or a named-key form.
class KeyMediaDevices : public kmtest::KeyMediaLibraryTest {
 protected:
  DWORD Write(DWORD dwKind, const Bytes& data, const char* pszPassword = "medium-pw") {
    return kmtest::WriteKind(kFakeType, 0, pszPassword, dwKind, data);
  }
  DWORD Read(DWORD dwKind, Bytes* pData, const char* pszPassword = "medium-pw") {
    return kmtest::ReadKind(kFakeType, 0, pszPassword, dwKind, pData);
  }
  uint32_t Exists(DWORD dwKind) { return kmtest::KindExists(kFakeType, 0, "medium-pw", dwKind); }
  // Matches a whole log entry, not a part of it. "Open fake-0 medium-pw 0" therefore also pins the
  // password and the number that reached the device.
  bool Called(const std::string& call) {
    const auto& calls = World().calls;
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

// Each case sets what the device reports and how it answers a failed opening, then checks the
// translated result. With 0x80 set, answer 6 becomes 18 and answer 1 becomes 17; without 0x80 both
// become 18.
TEST_F(KeyMediaDevices, OpeningByTheInfoFlags) {
  struct Case {
    const char* what;
    DWORD flags;
    DWORD deviceAnswer;
    const char* password;
    DWORD expected;
    // A null openCall means that no particular opening is looked for; the 65534 case then checks
    // that none took place at all.
    const char* openCall;
    bool named;
  } cases[] = {
      {"right password", 0x80, 6, "medium-pw", 0, "Open fake-0 medium-pw 0", false},
      {"0x80: a wrong password is 18", 0x80, 6, "wrong", 18, nullptr, false},
      {"0x80: another failure is 17", 0x80, 1, "wrong", 17, nullptr, false},
      {"without 0x80 every failure is 18", 0x0, 1, "wrong", 18, nullptr, false},
      {"without 0x80 also 6 is 18", 0x0, 6, "wrong", 18, nullptr, false},
      // A medium without a password of its own opens with an empty one.
      {"0x2: empty password whatever given", 0x82, 6, "anything", 0, "Open fake-0  0", false},
      // The named form goes whole to a device that keeps named keys ...
      {"named form passed whole", 0x1080, 6, "##k##l", 18, "Open fake-0 ##k##l 0", true},
      // ... and to no other: there it would be a wrong password.
      {"named form without named keys", 0x80, 6, "##k##l", 65534, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, an opening logged by an earlier case could satisfy a later one: the flags
    // change per case, but the device name and often the password do not.
    World().calls.clear();
    World().dwFlags = c.flags | KM_INFO_CAN_DELETE;
    World().dwOpenFailure = c.deviceAnswer;
    World().bNamedExtension = c.named;
    // Starts at 9, a value that success must replace, so the later comparison with 0 proves that
    // the function wrote the result.
    uint32_t bProtected = 9;
    EXPECT_EQ(OpenKeyMediaDevice(6, kFakeType, 0, c.password, &bProtected, FALSE, nullptr, nullptr, FALSE, nullptr,
                                 nullptr, nullptr, nullptr, nullptr),
              c.expected);
    // Checked apart from the result, because an opening can be logged and still fail: "##k##l"
    // reaches the device whole and is then refused with 18.
    if (c.openCall != nullptr) {
      EXPECT_TRUE(Called(c.openCall));
    } else if (c.expected == 65534) {
      // rfind with position 0 is a prefix test. The named form must be turned down before any
      // opening, so the device never sees it as a password attempt.
      EXPECT_TRUE(std::none_of(World().calls.begin(), World().calls.end(),
                               [](const std::string& call) { return call.rfind("Open ", 0) == 0; }));
    }
    // No device pointer was asked for in these calls, so a successful opening has to be closed
    // again by the function itself.
    if (c.expected == 0) {
      EXPECT_EQ(bProtected, 0u);
      EXPECT_TRUE(Called("Close fake-0"));
    }
  }
  // The remaining calls cover bad arguments: a missing protection result gives 2, while a device
  // index or a type that does not exist gives 17.
  uint32_t bProtected = 0;
  EXPECT_EQ(OpenKeyMediaDevice(6, kFakeType, 0, "medium-pw", nullptr, FALSE, nullptr, nullptr, FALSE, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
            2u);
  EXPECT_EQ(OpenKeyMediaDevice(6, kFakeType, 5, "medium-pw", &bProtected, FALSE, nullptr, nullptr, FALSE, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
            17u);
  EXPECT_EQ(OpenKeyMediaDevice(6, kFakeType + 1, 0, "medium-pw", &bProtected, FALSE, nullptr, nullptr, FALSE,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
            17u);
}

// Asking for the device pointer keeps the device open and records it in the password cache. The
// password "##alice##medium-pw" is split for that record: "alice" is kept as the key name and the
// password field stays empty.
TEST_F(KeyMediaDevices, AKeptDeviceIsCachedWithoutItsPassword) {
  uint32_t bProtected = 0;
  IKMDeviceType* pDevice = nullptr;
  World().bNamedExtension = true;
  ASSERT_EQ(OpenKeyMediaDevice(6, kFakeType, 1, "##alice##medium-pw", &bProtected, FALSE, &pDevice, nullptr, FALSE,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  ASSERT_NE(pDevice, nullptr);
  // The cache copies out whole fields, not just the text in them, so these buffers must be at
  // least as large as the record's fields.
  char szType[257], szDevice[257], szName[65], szPassword[65];
  ASSERT_EQ(GetCachedKeyMediaPassword(pDevice, szType, szDevice, szName, szPassword), 0u);
  EXPECT_STREQ(szType, "Fake medium");
  EXPECT_STREQ(szDevice, "fake-1");
  EXPECT_STREQ(szName, "alice");
  EXPECT_STREQ(szPassword, "");
  // The open device serves the device operations by the open-device index.
  const Bytes data = {1, 2, 3};
  const Blob blob = {3, const_cast<BYTE*>(data.data())};
  // The empty password and absent key name are enough here: the device is already open and "alice"
  // was selected at opening, which is why the bytes arrive under that name.
  EXPECT_EQ(WriteKeyToDevice(kFakeType, KM_OPEN_DEVICE_INDEX, "", 6, pDevice, &blob, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(World().named["alice"].data[6], data);
  // An operation on a device that the caller holds open must not close it; closing stays with the
  // caller.
  EXPECT_FALSE(Called("Close fake-1"));
  // The cache finds records by the device's address, so the record goes before the object is
  // released. A later device at the same address would otherwise meet the old record.
  EXPECT_EQ(RemoveCachedKeyMediaPassword(pDevice), 0u);
  pDevice->Close(nullptr, 0);
  pDevice->Release();
}

// Kind 17 is the record that accompanies the key of kind 6. It can be read without the password
// and disappears when kind 6 is destroyed.
TEST_F(KeyMediaDevices, KindsSixAndSeventeenAreWrittenReadAndDestroyedTogether) {
  const Bytes key = {0x30, 0x03, 0x02, 0x01, 0x06};
  const Bytes info(112, 0x11);
  ASSERT_EQ(Write(6, key), 0u);
  ASSERT_EQ(Write(17, info), 0u);
  Bytes read;
  ASSERT_EQ(Read(6, &read), 0u);
  EXPECT_EQ(read, key);
  // Drops the openings made by the writes and the first read, so that the count below covers only
  // the read of kind 17.
  World().calls.clear();
  // The key-information record is read without opening the medium.
  ASSERT_EQ(Read(17, &read, "wrong"), 0u);
  EXPECT_EQ(read, info);
  EXPECT_EQ(std::count_if(World().calls.begin(), World().calls.end(),
                          [](const std::string& c) { return c.rfind("Open", 0) == 0; }),
            0);
  EXPECT_EQ(Exists(6), 1u);
  EXPECT_EQ(Exists(5), 0u);
  // An absent kind and a refused password have to stay distinguishable: 19 for the first, 18 for
  // the second.
  EXPECT_EQ(Read(5, &read), 19u);
  EXPECT_EQ(Read(6, &read, "wrong"), 18u);

  // Only kind 6 is named, yet both kinds must be gone and both deletions must appear in the log.
  ASSERT_EQ(DestroyKeyOnDevice(kFakeType, 0, "medium-pw", 6, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(Exists(6), 0u);
  EXPECT_EQ(Exists(17), 0u);
  EXPECT_TRUE(Called("DeleteData 6"));
  EXPECT_TRUE(Called("DeleteData 17"));
  // A user key without a record deletes as well.
  ASSERT_EQ(Write(6, key), 0u);
  EXPECT_EQ(DestroyKeyOnDevice(kFakeType, 0, "medium-pw", 6, nullptr, nullptr, nullptr), 0u);
}

// The device's flags decide how a key is destroyed. With 0x80 alone the request is refused with
// 21, with 0x81 the kinds are deleted one by one, and with 0x85 the whole medium is cleaned. Kind
// 0 cleans the medium under 0x81 as well.
TEST_F(KeyMediaDevices, DestroyingFollowsTheDeviceAndReportsEveryFailure) {
  const Bytes key = {1, 2, 3};
  struct Case {
    const char* what;
    DWORD flags;
    // The one kind whose deletion the fake refuses; 0 lets all deletions through.
    DWORD failDelete;
    DWORD kind;
    DWORD expected;
    bool cleaned;
  } cases[] = {
      {"no deleting", 0x80, 0, 6, 21, false},
      {"deleting cleans the medium", 0x85, 0, 6, 0, true},
      {"kind 0 cleans", 0x81, 0, 0, 0, true},
      {"the key fails to go", 0x81, 6, 6, 22, false},
      // The key-information record left behind is a failure too.
      {"its record fails to go", 0x81, 17, 6, 22, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty medium, so what is left at the end comes from this case's two
    // writes alone.
    World().data.clear();
    World().calls.clear();
    World().dwFlags = c.flags;
    World().dwFailDeleteKind = c.failDelete;
    ASSERT_EQ(Write(6, key), 0u);
    ASSERT_EQ(Write(17, key), 0u);
    EXPECT_EQ(DestroyKeyOnDevice(kFakeType, 0, "medium-pw", c.kind, nullptr, nullptr, nullptr), c.expected);
    // Compared in both directions: a refused or failed deletion must not fall back to cleaning the
    // medium.
    EXPECT_EQ(Called("Clean fake-0"), c.cleaned);
    if (c.cleaned) {
      EXPECT_TRUE(World().data["fake-0"].empty());
    }
  }
}

// A write that the device refuses gives 20, but a wrong password is noticed earlier, at opening,
// and gives 18. A blob that claims 4 bytes and has no data is a bad parameter, 2.
TEST_F(KeyMediaDevices, WritesThatFailAreTwenty) {
  World().dwFailWriteKind = 17;
  EXPECT_EQ(Write(17, Bytes(112, 1)), 20u);
  EXPECT_EQ(Write(6, Bytes(4, 1), "wrong"), 18u);
  const Blob none = {4, nullptr};
  EXPECT_EQ(WriteKeyToDevice(kFakeType, 0, "medium-pw", 6, nullptr, &none, 0, nullptr, nullptr), 2u);
}

// A named key can be chosen in two ways: by a password of the form "##name##label", or by separate
// name and label arguments next to an ordinary password.
TEST_F(KeyMediaDevices, NamedKeysAreSelectedByTheirForm) {
  World().bNamedExtension = true;
  const Bytes key = {9, 9};
  // The text between the marks becomes the selected key, and the text after the second pair
  // becomes its label: "alice" and "medium-pw".
  ASSERT_EQ(Write(6, key, "##alice##medium-pw"), 0u);
  EXPECT_TRUE(Called("SelectKey alice"));
  EXPECT_TRUE(Called("SetKeyLabel medium-pw"));
  EXPECT_EQ(World().named["alice"].data[6], key);
  // The bytes must be stored under the name only; the medium's unnamed area stays empty.
  EXPECT_TRUE(World().data["fake-0"].empty());
  // Name and label as arguments leave the password alone.
  World().calls.clear();
  const Blob blob = {2, const_cast<BYTE*>(key.data())};
  ASSERT_EQ(WriteKeyToDevice(kFakeType, 0, "medium-pw", 6, nullptr, &blob, 0, "bob", ""), 0u);
  EXPECT_TRUE(Called("SelectKey bob"));
  EXPECT_TRUE(Called("Open fake-0 medium-pw 0"));
  // Without the second pair of marks the text is a plain password.
  World().calls.clear();
  // "##alice" has no closing marks, so the whole text is tried as the password and refused with
  // 18, and no key is selected.
  EXPECT_EQ(Write(6, key, "##alice"), 18u);
  EXPECT_FALSE(Called("SelectKey alice"));
  // A device without the extension cannot select one.
  World().bNamedExtension = false;
  World().calls.clear();
  // The form is complete here but the device cannot serve it. The answer is 65534, and the text is
  // not sent to the device as a password.
  EXPECT_EQ(Write(6, key, "##alice##medium-pw"), 65534u);
  EXPECT_FALSE(Called("Open fake-0 ##alice##medium-pw 0"));
  // Taking the extensions flag away as well must give the same answer as a missing named-key
  // extension.
  World().dwFlags &= ~static_cast<DWORD>(KM_INFO_EXTENSIONS);
  EXPECT_EQ(Write(6, key, "##alice##medium-pw"), 65534u);
}

// Destroying by name first needs the key to be readable. The code for a locked key depends on a
// run-time parameter: 18 while it is off, 36 while it is on.
TEST_F(KeyMediaDevices, ANamedKeyThatCannotBeReadIsNotDestroyed) {
  World().bNamedExtension = true;
  ASSERT_EQ(Write(6, {1}, "##carol##medium-pw"), 0u);
  World().named["carol"].bLocked = true;
  EXPECT_EQ(DestroyKeyOnDevice(kFakeType, 0, "medium-pw", 6, nullptr, "carol", "c"), 18u);
  // The run-time parameter reaches the key layer.
  uint32_t bOn = 1;
  ASSERT_EQ(OVSetRuntimeParameter("ReturnNamedKeyError", &bOn, sizeof(bOn)), 0u);
  EXPECT_EQ(DestroyKeyOnDevice(kFakeType, 0, "medium-pw", 6, nullptr, "carol", "c"), 36u);
  bOn = 0;
  ASSERT_EQ(OVSetRuntimeParameter("ReturnNamedKeyError", &bOn, sizeof(bOn)), 0u);
  EXPECT_EQ(GetReturnNamedKeyError(), 0u);
  bOn = 1;
  ASSERT_EQ(OVSetRuntimeParameter("ForceFastHardwarePFX", &bOn, sizeof(bOn)), 0u);
  EXPECT_EQ(GetForceFastHardwarePFX(), 1u);
  // Switches the setting back off, since this test turned it on.
  SetForceFastHardwarePFX(0);
  // Unlocked again, the key must still be there: this shows that neither refused destruction above
  // removed it.
  World().named["carol"].bLocked = false;
  uint32_t bExists = 0;
  ASSERT_EQ(IsKeyOnDevice(kFakeType, 0, "medium-pw", 6, nullptr, &bExists, "carol", "c"), 0u);
  EXPECT_EQ(bExists, 1u);
  // A locked key named by arguments still counts as present.
  World().named["carol"].bLocked = true;
  ASSERT_EQ(IsKeyOnDevice(kFakeType, 0, "medium-pw", 6, nullptr, &bExists, "carol", "c"), 0u);
  EXPECT_EQ(bExists, 1u);
  // Named through the password form, the same locked key counts as absent. Both ways return 0, so
  // only bExists tells them apart.
  ASSERT_EQ(IsKeyOnDevice(kFakeType, 0, "##carol##medium-pw", 6, nullptr, &bExists, nullptr, nullptr), 0u);
  EXPECT_EQ(bExists, 0u);
}

// Cleaning can be asked for together with opening. With 0x88 the request travels inside the
// opening as 1048576 and no separate Clean follows; with 0x80 the device is opened first and
// cleaned by a call of its own.
TEST_F(KeyMediaDevices, CleaningWhileOpeningOrAfter) {
  World().data["fake-0"][6] = {1};
  uint32_t bProtected = 0;
  World().dwFlags = 0x88;
  ASSERT_EQ(OpenKeyMediaDevice(6, kFakeType, 0, "medium-pw", &bProtected, FALSE, nullptr, nullptr, TRUE, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
            0u);
  EXPECT_TRUE(Called("Open fake-0 medium-pw 1048576"));
  EXPECT_FALSE(Called("Clean fake-0"));
  EXPECT_TRUE(World().data["fake-0"].empty());
  // The first pass emptied the medium, so it is filled again to make the second check meaningful.
  World().data["fake-0"][6] = {1};
  World().dwFlags = 0x80;
  ASSERT_EQ(OpenKeyMediaDevice(6, kFakeType, 0, "medium-pw", &bProtected, FALSE, nullptr, nullptr, TRUE, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
            0u);
  // The log was not cleared in between, but the first pass was shown to have no Clean, so this
  // entry belongs to the second.
  EXPECT_TRUE(Called("Clean fake-0"));
  EXPECT_TRUE(World().data["fake-0"].empty());
}

// A password change must fail before anything is altered, whether the medium refuses the old
// password (18) or the stored container cannot be opened (33).
TEST_F(KeyMediaDevices, AWrongOldPasswordChangesNothing) {
  // A DER SEQUENCE with no content: present on the medium, but not a container that opens.
  World().data["fake-0"][6] = {0x30, 0x00};
  World().dwFlags = 0x81;
  // The medium refuses the old password.
  EXPECT_EQ(ChangeKeyContainerPasswordOnDevice(kFakeType, 0, "wrong", 6, "new-pw", nullptr, nullptr, nullptr,
                                               nullptr),
            18u);
  EXPECT_EQ(World().password, "medium-pw");
  // The container does not open: nothing is written, no password changes.
  World().calls.clear();
  EXPECT_EQ(ChangeKeyContainerPasswordOnDevice(kFakeType, 0, "medium-pw", 6, "new-pw", nullptr, nullptr, nullptr,
                                               nullptr),
            33u);
  EXPECT_EQ(World().password, "medium-pw");
  // The second attempt got past the medium's password, so the absent write shows that the
  // container is opened before anything is stored.
  EXPECT_FALSE(Called("WriteData 6 mode 0"));
  EXPECT_EQ(ChangePrivateKeyPasswordOnMedia(kFakeType, 0, nullptr, "new", 6, nullptr, nullptr), 2u);
  EXPECT_EQ(ChangePrivateKeyPasswordOnMedia(KM_FILE_SYSTEM_TYPE_INDEX, 999, "old", "new", 6, nullptr, nullptr), 2u);
}

// Changing the password of a list of key files must leave them untouched when they cannot be
// opened. Unreadable contents give 33, a file that does not exist gives 18.
TEST_F(KeyMediaDevices, KeyFilesThatDoNotOpenAreLeftAlone) {
  const std::string folder = ::testing::TempDir();
  // The process id keeps the files of test runs going on at the same time apart.
  const std::string first = folder + "km_key_a_" + std::to_string(GetCurrentProcessId()) + ".dat";
  const std::string second = folder + "km_key_b_" + std::to_string(GetCurrentProcessId()) + ".dat";
  const std::string contents = "not a key container";
  for (const std::string& path : {first, second}) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
  }
  // The list form is path, zero byte, path, zero byte, and one more zero byte as the end. The
  // zeros are added as characters because a string literal would stop at the first one.
  const std::string list = first + '\0' + second + '\0' + '\0';
  DWORD dwType = 0, dwDevice = 0;
  ASSERT_EQ(RegisterKeyFileList(list.data(), &dwType, &dwDevice), 0u);
  EXPECT_EQ(ChangePrivateKeyPasswordOnMedia(dwType, dwDevice, "old", "new", 6, nullptr, nullptr), 33u);
  for (const std::string& path : {first, second}) {
    // Larger than the 19 bytes written, so bytes added to the file would show up too, not only
    // changed ones.
    char sz[64] = "";
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    const size_t n = fread(sz, 1, sizeof(sz) - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(sz, n), contents);
  }
  const std::string missing = folder + "km_no_such_key.dat" + '\0' + '\0';
  ASSERT_EQ(RegisterKeyFileList(missing.data(), &dwType, &dwDevice), 0u);
  EXPECT_EQ(ChangePrivateKeyPasswordOnMedia(dwType, dwDevice, "old", "new", 6, nullptr, nullptr), 18u);
  remove(first.c_str());
  remove(second.c_str());
}

// The text depends on the attempts left, the attempts allowed, whether keys are present, and the
// version of the device's information. Version 5 reports missing keys, version 4 ignores that and
// still gives the count, and version 3 gives nothing. A full count, 10 of 10, also adds no text.
TEST_F(KeyMediaDevices, PasswordAttemptsAndTheComposedMessage) {
  World().bInfoExtension = true;
  struct Case {
    DWORD left, allowed;
    BOOL present;
    DWORD version;
    const char* text;
  } cases[] = {
      {3, 10, TRUE, 5, "Залишилось cпроб введення паролю до знищення ключів: 3"},
      {0, 10, TRUE, 5, "Ключі знищені через перевищення спроб введення невірного паролю"},
      {10, 10, TRUE, 5, ""},
      {3, 10, FALSE, 5, "Ключі відсутні (або знищені через перевищення спроб введення невірного паролю)"},
      {3, 10, FALSE, 4, "Залишилось cпроб введення паролю до знищення ключів: 3"},
      {3, 10, FALSE, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    World().dwAttemptsLeft = c.left;
    World().dwAttemptsAllowed = c.allowed;
    World().bKeysPresent = c.present;
    World().dwInfoVersion = c.version;
    char sz[1025] = "";
    // The 0 is the position where the text is to begin, here the start of an empty buffer.
    AppendPasswordAttemptsText(kFakeType, 0, sz, 0, sizeof(sz));
    EXPECT_EQ(std::string(sz), ToCodePage1251(c.text));
  }
  // Three of ten attempts are still set from the last case; with version 5 and keys present, the
  // composed message has to end with that count.
  World().dwInfoVersion = 5;
  World().bKeysPresent = TRUE;
  char sz[1025];
  FormatKeyMediaErrorMessage(kFakeType, 0, OV_TEXT("Операція"), 18, sz, sizeof(sz));
  EXPECT_EQ(std::string(sz), ToCodePage1251("Операція.\nОпис помилки: ") +
                                 GetErrorText(18, OV_LANGUAGE_UKRAINIAN) + ".\n" +
                                 ToCodePage1251("Залишилось cпроб введення паролю до знищення ключів: 3"));
  // A small buffer ends in "..." and holds nothing after the cut.
  char small[40];
  const std::string longMessage(100, 'm');
  FormatKeyMediaErrorMessage(kFakeType, 0, longMessage.c_str(), 18, small, sizeof(small));
  // The 40 bytes are used up exactly: 36 characters, three dots and the terminating zero.
  EXPECT_EQ(std::string(small), std::string(36, 'm') + "...");
  // The buffer still holds the long message, so an empty string proves that it was overwritten
  // even with no operation text and error 0.
  FormatKeyMediaErrorMessage(kFakeType, 0, nullptr, 0, sz, sizeof(sz));
  EXPECT_STREQ(sz, "");
}

// Names are fetched one index at a time until 7 marks the end: with two keys, indexes 0 and 1
// succeed and 2 ends the enumeration.
TEST_F(KeyMediaDevices, NamedKeysAreEnumerated) {
  World().bNamedExtension = true;
  // Merely indexing the map creates the entry, so a key without any data is listed too.
  World().named["k1"];
  World().named["k2"];
  char szName[65];
  ASSERT_EQ(EnumNamedPrivateKeys(kFakeType, 0, "medium-pw", 0, nullptr, szName), 0u);
  EXPECT_STREQ(szName, "k1");
  ASSERT_EQ(EnumNamedPrivateKeys(kFakeType, 0, "medium-pw", 1, nullptr, szName), 0u);
  EXPECT_STREQ(szName, "k2");
  EXPECT_EQ(EnumNamedPrivateKeys(kFakeType, 0, "medium-pw", 2, nullptr, szName), 7u);
  EXPECT_EQ(EnumNamedPrivateKeys(kFakeType, 0, "wrong", 0, nullptr, szName), 18u);
  EXPECT_EQ(EnumNamedPrivateKeys(kFakeType, 0, "medium-pw", 0, nullptr, nullptr), 2u);
  // The named-key extension has to report at least version 7 for enumeration; at 6 the call is
  // refused with 65534.
  World().dwNamedVersion = 6;
  EXPECT_EQ(EnumNamedPrivateKeys(kFakeType, 0, "medium-pw", 0, nullptr, szName), 65534u);
  World().dwNamedVersion = 7;
  // A device object can be passed in directly. Then device index 1 works with an empty password,
  // but the open-device index gives 17. The reference obtained here is given back at the end.
  IKMDeviceType* pType = kmtest::MakeFakeDevice("Fake medium");
  EXPECT_EQ(EnumNamedPrivateKeys(kFakeType, 1, "", 1, pType, szName), 0u);
  EXPECT_STREQ(szName, "k2");
  EXPECT_EQ(EnumNamedPrivateKeys(kFakeType, KM_OPEN_DEVICE_INDEX, "", 1, pType, szName), 17u);
  pType->Release();
}

// The password in the medium structure is the administrator's, and the first argument becomes the
// user's new one. A device without the matching extension answers 65534.
TEST_F(KeyMediaDevices, TheUserPasswordIsSetByTheAdministrator) {
  OrvelKeyMedia media = {kFakeType, 1, "so-pw"};
  EXPECT_EQ(OVSetKeyMediaUserPassword("user-2", &media), 65534u);
  World().bSOExtension = true;
  ASSERT_EQ(OVSetKeyMediaUserPassword("user-2", &media), 0u);
  EXPECT_EQ(World().password, "user-2");
  EXPECT_TRUE(Called("SetUserPassword fake-1"));
  strcpy(media.szPassword, "not-so");
  EXPECT_EQ(OVSetKeyMediaUserPassword("user-3", &media), 18u);
  // After the refused attempt the password from the earlier successful call must still be in
  // force.
  EXPECT_EQ(World().password, "user-2");
  EXPECT_EQ(OVSetKeyMediaUserPassword(nullptr, &media), 2u);
}

// Setting the medium's password also erases it: the key stored beforehand must be gone afterwards.
// A wrong password is refused with 18.
TEST_F(KeyMediaDevices, SettingTheMediumPasswordCleansIt) {
  World().data["fake-0"][6] = {1};
  World().dwFlags = 0x80;
  OrvelKeyMedia media = {kFakeType, 0, "medium-pw"};
  ASSERT_EQ(OVSetKeyMediaPassword(&media), 0u);
  EXPECT_TRUE(Called("Clean fake-0"));
  EXPECT_TRUE(World().data["fake-0"].empty());
  strcpy(media.szPassword, "wrong");
  EXPECT_EQ(OVSetKeyMediaPassword(&media), 18u);
}

} // namespace
