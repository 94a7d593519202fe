// What every device type answers the same way, run on one medium of each.

#include <cstring>
#include <functional>

#include "TestMedia.h"

namespace tokeniotest {
namespace {

// One row of the suite. The factory is a function, not a finished medium, because parameters are
// created when the suite is set up, while the medium should come into being only inside the test
// that uses it.
struct MediumCase {
  const char* name;
  std::function<std::unique_ptr<Medium>()> make;
  DWORD flags;
};

// GoogleTest finds this function by argument-dependent lookup and prints the name in failure
// messages; without it the parameter would appear as raw bytes.
void PrintTo(const MediumCase& c, std::ostream* os) { *os << c.name; }

class DeviceTypes : public ::testing::TestWithParam<MediumCase> {
 protected:
  // The order matters: a medium is made only once the library's entry is known to be there, and
  // its device name is checked only after Missing() has come back empty. Each test gets its own
  // medium, so data written by one test is not expected by another.
  void SetUp() override {
    ASSERT_NE(Tokenio().getInterface, nullptr) << "tokenio did not load";
    m_medium = GetParam().make();
    TOKENIO_REQUIRE(m_medium->Missing().empty(), m_medium->Missing());
    ASSERT_FALSE(m_medium->Device().empty());
  }

  bool HasOwnPassword() const { return !(GetParam().flags & KM_INFO_NO_PASSWORD); }
  // The name is kept in a member so that the returned pointer outlives the call. The member is
  // mutable because this const method refreshes it each time.
  const char* Device() const {
    m_device = m_medium->Device();
    return m_device.c_str();
  }
  std::string Password() const { return m_medium->Password(); }
  // An object of the type with the medium opened with the right password.
  TypeObject Opened(DWORD flags = 0) {
    TypeObject type = MakeType(m_medium->Type());
    EXPECT_TRUE(type);
    // Fatal ASSERT macros need a function returning void, so this helper uses EXPECT and guards
    // the call itself. After a failed opening the caller still gets the object.
    if (type) {
      EXPECT_EQ(type->Open(Device(), Password().c_str(), flags), KM_OK);
    }
    return type;
  }

  std::unique_ptr<Medium> m_medium;
  mutable std::string m_device;
};

TEST_P(DeviceTypes, InfoCarriesTheTypesFlags) {
  TypeObject type = MakeType(m_medium->Type());
  KMDeviceInfo info = {};
  ASSERT_EQ(type->GetInfo(nullptr, &info, nullptr), KM_OK);
  // Compared for equality, so a flag too many fails the test just as a lacking one does.
  EXPECT_EQ(info.dwFlags, GetParam().flags);
  EXPECT_EQ(info.dwVersion, static_cast<DWORD>(KM_INFO_VERSION));
  // Only a protected medium hands out its key device and random source.
  EXPECT_EQ(info.pKeyDevice != nullptr, (info.dwFlags & KM_INFO_PROTECTED) != 0);
  EXPECT_EQ(info.pRandomSource != nullptr, (info.dwFlags & KM_INFO_PROTECTED) != 0);
}

TEST_P(DeviceTypes, EnumeratesTheDevice) {
  TypeObject type = MakeType(m_medium->Type());
  char name[257];
  bool found = false;
  DWORD i = 0;
  // The index lives outside the loop so that the check below can repeat the first refused
  // position. With one device, 0 succeeds, 1 ends the loop, and 1 is asked again to show that the
  // answer is stable.
  for (; type->EnumDevices(i, name, 0) == KM_OK; ++i) found = found || m_medium->Device() == name;
  EXPECT_TRUE(found);
  EXPECT_EQ(type->EnumDevices(i, name, 0), static_cast<DWORD>(KM_E_NO_MORE));
}

TEST_P(DeviceTypes, OpensWithTheRightPasswordOnly) {
  TypeObject type = Opened();
  EXPECT_EQ(type->Close(Device(), 0), KM_OK);
  // A medium without a password of its own has no wrong one to refuse; the file medium ignores the
  // argument altogether.
  if (!HasOwnPassword()) return;
  TypeObject other = MakeType(m_medium->Type());
  EXPECT_EQ(other->Open(Device(), "not-the-password", 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  EXPECT_EQ(other->Open(Device(), "", 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  // A failed opening leaves nothing open.
  DWORD size = 0;
  // The user key is asked for because key information may be read from a closed device and would
  // prove nothing here.
  EXPECT_EQ(other->ReadData(Device(), KM_KIND_USER_KEY, nullptr, &size, 1), static_cast<DWORD>(KM_E_NOT_OPEN));
}

TEST_P(DeviceTypes, KindsAreWrittenReadAndDeleted) {
  for (DWORD kind : {static_cast<DWORD>(KM_KIND_USER_KEY), static_cast<DWORD>(KM_KIND_KEY_INFO)}) {
    SCOPED_TRACE(kind);
    const std::vector<BYTE> data = Bytes("container of kind " + std::to_string(kind));
    std::vector<BYTE> read;
    {
      // This object lives only in the inner block, so the reads after it go through a second
      // object and cannot be served from the first one's memory.
      TypeObject type = Opened();
      EXPECT_EQ(ReadKind(type.get(), Device(), kind, read), static_cast<DWORD>(KM_E_NO_DATA));
      ASSERT_EQ(WriteKind(type.get(), Device(), kind, data), KM_OK);
      EXPECT_EQ(ReadKind(type.get(), Device(), kind, read), KM_OK);
      EXPECT_EQ(read, data);
    }
    // It is on the medium, not in the object.
    TypeObject type = Opened();
    EXPECT_EQ(ReadKind(type.get(), Device(), kind, read), KM_OK);
    EXPECT_EQ(read, data);
    // If writing appended instead of replacing, the first text would still stand in front and the
    // comparison below would fail.
    const std::vector<BYTE> next = Bytes("a longer container that replaces the first one whole");
    ASSERT_EQ(WriteKind(type.get(), Device(), kind, next), KM_OK);
    EXPECT_EQ(ReadKind(type.get(), Device(), kind, read), KM_OK);
    EXPECT_EQ(read, next);
    EXPECT_EQ(type->DeleteData(Device(), kind, 1), KM_OK);
    EXPECT_EQ(ReadKind(type.get(), Device(), kind, read), static_cast<DWORD>(KM_E_NO_DATA));
    // Deleting twice must report that nothing was there, not succeed quietly.
    EXPECT_EQ(type->DeleteData(Device(), kind, 1), static_cast<DWORD>(KM_E_NO_DATA));
  }
}

TEST_P(DeviceTypes, KeyInformationIsReadWithoutOpening) {
  const std::vector<BYTE> info = Bytes("key information"), key = Bytes("key container");
  {
    TypeObject type = Opened();
    ASSERT_EQ(WriteKind(type.get(), Device(), KM_KIND_KEY_INFO, info), KM_OK);
    ASSERT_EQ(WriteKind(type.get(), Device(), KM_KIND_USER_KEY, key), KM_OK);
  }
  // This object is never opened. Reading key information works on it, while reading the user key
  // and writing even the key information are refused, so the exception covers one kind and one
  // direction.
  TypeObject type = MakeType(m_medium->Type());
  std::vector<BYTE> read;
  EXPECT_EQ(ReadKind(type.get(), Device(), KM_KIND_KEY_INFO, read), KM_OK);
  EXPECT_EQ(read, info);
  EXPECT_EQ(ReadKind(type.get(), Device(), KM_KIND_USER_KEY, read), static_cast<DWORD>(KM_E_NOT_OPEN));
  EXPECT_EQ(type->WriteData(Device(), KM_KIND_KEY_INFO, info.data(), info.size(), 0),
            static_cast<DWORD>(KM_E_NOT_OPEN));
}

TEST_P(DeviceTypes, CleaningErasesEveryKind) {
  const std::vector<BYTE> data = Bytes("data");
  // The lambda returns nothing because ASSERT needs that. A failure inside leaves only the lambda,
  // and the test body goes on.
  auto fill = [&](IKMDeviceType* type) {
    ASSERT_EQ(WriteKind(type, Device(), KM_KIND_USER_KEY, data), KM_OK);
    ASSERT_EQ(WriteKind(type, Device(), KM_KIND_KEY_INFO, data), KM_OK);
    ASSERT_EQ(WriteKind(type, Device(), 1, data), KM_OK);
  };
  auto empty = [&](IKMDeviceType* type) {
    std::vector<BYTE> read;
    for (DWORD kind : {static_cast<DWORD>(KM_KIND_USER_KEY), static_cast<DWORD>(KM_KIND_KEY_INFO), DWORD(1)})
      EXPECT_EQ(ReadKind(type, Device(), kind, read), static_cast<DWORD>(KM_E_NO_DATA)) << kind;
  };
  {
    TypeObject type = Opened();
    fill(type.get());
    EXPECT_EQ(type->Clean(Device(), 0), KM_OK);
    empty(type.get());
    // The medium is filled again so that the opening with KM_OPEN_CLEAN has something to erase;
    // otherwise the check after it would pass on an already empty medium.
    fill(type.get());
  }
  // The open flag cleans too.
  TypeObject type = Opened(KM_OPEN_CLEAN);
  empty(type.get());
  // And the medium still opens with its password afterwards.
  EXPECT_EQ(type->Close(nullptr, 0), KM_OK);
  // The password is the one the medium was made with, so cleaning must not have reset or removed
  // it.
  EXPECT_TRUE(Opened());
}

TEST_P(DeviceTypes, ChangedPasswordOpensAndTheOldOneDoesNot) {
  TypeObject type = Opened();
  if (!HasOwnPassword()) {
    // Any failure will do here; the test does not fix which code a medium without a password
    // gives.
    EXPECT_NE(type->ChangePassword(Device(), "new"), KM_OK);
    return;
  }
  // Stored before the change and read back after it, to show that a new password keeps the data on
  // the medium readable.
  const std::vector<BYTE> data = Bytes("kept across the change");
  ASSERT_EQ(WriteKind(type.get(), Device(), KM_KIND_USER_KEY, data), KM_OK);
  const std::string changed = "Changed-9753";
  ASSERT_EQ(type->ChangePassword(Device(), changed.c_str()), KM_OK);
  ASSERT_EQ(type->Close(Device(), 0), KM_OK);
  EXPECT_EQ(type->ChangePassword(Device(), "again"), static_cast<DWORD>(KM_E_NOT_OPEN));

  // The old password is tried before the new one, on an object that is closed, so the refusal
  // cannot be confused with a device that was already open.
  EXPECT_EQ(type->Open(Device(), Password().c_str(), 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  ASSERT_EQ(type->Open(Device(), changed.c_str(), 0), KM_OK);
  std::vector<BYTE> read;
  EXPECT_EQ(ReadKind(type.get(), Device(), KM_KIND_USER_KEY, read), KM_OK);
  EXPECT_EQ(read, data);
  ASSERT_EQ(type->Close(Device(), 0), KM_OK);
  // A wrong password opens nothing, so it changes nothing either.
  EXPECT_EQ(type->Open(Device(), "wrong-old", 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  EXPECT_EQ(type->ChangePassword(Device(), "never"), static_cast<DWORD>(KM_E_NOT_OPEN));
  // Opening with the changed password once more shows that the refused change to "never" left the
  // password as it was.
  EXPECT_EQ(type->Open(Device(), changed.c_str(), 0), KM_OK);
}

TEST_P(DeviceTypes, BadInputGivesResultCodes) {
  TypeObject type = Opened();
  char name[257];
  DWORD size = 0;
  BYTE small[2];
  const std::vector<BYTE> data = Bytes("twelve bytes");
  // Twelve bytes are stored so that the two-byte buffer in the table is certainly too small.
  ASSERT_EQ(WriteKind(type.get(), Device(), KM_KIND_USER_KEY, data), KM_OK);
  // Any non-null address serves here. It lets the last check prove that asking for an unknown
  // extension sets the pointer to null, rather than finding it null from the start.
  void* extension = &size;
  struct Case {
    const char* what;
    std::function<DWORD()> call;
    DWORD expected;
  } cases[] = {
      {"enumeration without a buffer", [&] { return type->EnumDevices(0, nullptr, 0); }, KM_E_BAD_PARAMETER},
      {"enumeration far past the end", [&] { return type->EnumDevices(~0UL, name, 0); }, KM_E_NO_MORE},
      {"info without a record", [&] { return type->GetInfo(nullptr, nullptr, nullptr); }, KM_E_BAD_PARAMETER},
      {"an unknown extension", [&] { return type->GetInfo("NoSuchExtension", nullptr, &extension); },
       KM_E_NOT_SUPPORTED},
      {"an extension without its out", [&] { return type->GetInfo(kKMDeviceInfoExtension, nullptr, nullptr); },
       KM_E_BAD_PARAMETER},
      {"kind 0", [&] { return type->ReadData(Device(), 0, nullptr, &size, 1); }, KM_E_BAD_PARAMETER},
      {"a kind past the last", [&] { return type->ReadData(Device(), KM_KIND_MAX + 1, nullptr, &size, 1); },
       KM_E_BAD_PARAMETER},
      {"no size", [&] { return type->ReadData(Device(), KM_KIND_USER_KEY, small, nullptr, 1); }, KM_E_BAD_PARAMETER},
      {"a buffer too small",
       [&] {
         // The size is both input and output and is shared by several rows, so it is set right
         // before the call instead of relying on what an earlier row left in it.
         size = sizeof(small);
         return type->ReadData(Device(), KM_KIND_USER_KEY, small, &size, 1);
       },
       KM_E_BUFFER_TOO_SMALL},
      {"writing no data", [&] { return type->WriteData(Device(), KM_KIND_USER_KEY, nullptr, 5, 0); },
       KM_E_BAD_PARAMETER},
      {"another device than the open one", [&] { return type->ReadData("/elsewhere", 6, nullptr, &size, 1); },
       KM_E_NOT_OPEN},
      {"opening an unknown device", [&] { return type->Open("/no/such/device", Password().c_str(), 0); },
       KM_E_NO_DEVICE},
      {"opening no device", [&] { return type->Open(nullptr, Password().c_str(), 0); }, KM_E_NO_DEVICE},
  };
  // The rows run in order on one opened object and share its state and the locals captured by
  // reference. The trace names the failing row, since the line number is the same for all of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.expected);
  }
  // Only the unknown-extension row passes this variable; the other extension row passes null in
  // its place.
  EXPECT_EQ(extension, nullptr);
}

TEST_P(DeviceTypes, ExtensionsOnlyWhereTheTypeHasThem) {
  TypeObject type = MakeType(m_medium->Type());
  // The same test runs for each medium, so the expectation is computed from the type's name: the
  // comparison must hold both ways, and an extension offered by the wrong type fails as well.
  bool named = std::string(m_medium->Type()) == KM_TYPE_FILE_MEDIA;
  EXPECT_EQ(GetExtension<INamedKeyExtension>(type.get(), kKMNamedKeyExtension) != nullptr, named);
  EXPECT_NE(GetExtension<IDeviceInfoExtension>(type.get(), kKMDeviceInfoExtension), nullptr);
  EXPECT_EQ(GetExtension<ISOExtension>(type.get(), kKMSOExtension) != nullptr,
            std::string(m_medium->Type()) == KM_TYPE_PKCS11);
  // Clients and labeled data where the device keeps data of its own.
  EXPECT_EQ(GetExtension<IClientsExtension>(type.get(), kKMClientsExtension) != nullptr,
            std::string(m_medium->Type()) != KM_TYPE_PROTECTED);
  // Only the token works international keys itself.
  EXPECT_EQ(GetExtension<IInterfaceExtension>(type.get(), kKMInterfaceExtension) != nullptr,
            std::string(m_medium->Type()) == KM_TYPE_PKCS11);
}

// The last lambda turns the row's name into the test's suffix, which must be unique and made of
// letters, digits or underscores. The flags listed here also steer the tests: KM_INFO_NO_PASSWORD
// makes the password tests take their short path, and KM_INFO_PROTECTED decides whether a key
// device and random source are expected.
INSTANTIATE_TEST_SUITE_P(
    Media, DeviceTypes,
    ::testing::Values(
        MediumCase{"File", [] { return std::unique_ptr<Medium>(new FileMedium()); },
                   KM_INFO_CAN_DELETE | KM_INFO_NO_PASSWORD | KM_INFO_CLEAN_WHILE_OPEN | KM_INFO_EXTENSIONS},
        MediumCase{"PKCS11", [] { return std::unique_ptr<Medium>(new TokenMedium()); },
                   KM_INFO_CAN_DELETE | KM_INFO_CLEAN_WHILE_OPEN | KM_INFO_WRONG_PASSWORD_RESULT | KM_INFO_EXTENSIONS},
        MediumCase{"Protected", [] { return std::unique_ptr<Medium>(new ProtectedMedium()); },
                   KM_INFO_CAN_DELETE | KM_INFO_CLEAN_WHILE_OPEN | KM_INFO_WRONG_PASSWORD_RESULT | KM_INFO_PROTECTED |
                       KM_INFO_EXTENSIONS}),
    [](const ::testing::TestParamInfo<MediumCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tokeniotest
