// The personalizable device through the contract: its password kept in its
// folder, the personalization steps in order, and the rules an update must
// pass before it is written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TokenioTestSupport.h"

namespace tokeniotest {
namespace {

template <class T>
T* Extension(const TypeObject& type, const char* name) {
  KMDeviceInfo info = {};
  void* p = nullptr;
  EXPECT_EQ(type->GetInfo(name, &info, &p), KM_OK) << name;
  return static_cast<T*>(p);
}

class PersonalizableDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = m_settings.Folder().Path("device");
    mkdir(m_folder.c_str(), 0700);
    m_settings.SetList(KM_SETTINGS_PERSONALIZABLE, "Folders", {m_folder});
  }
  TypeObject Opened(const char* pszPassword) {
    TypeObject type = MakeType(KM_TYPE_PERSONALIZABLE);
    EXPECT_EQ(type->Open(m_folder.c_str(), pszPassword, 0), KM_OK);
    return type;
  }

  TestSettings m_settings;
  std::string m_folder;
};

TEST_F(PersonalizableDeviceTest, ThePasswordStaysWithTheDevice) {
  TypeObject type = Opened("");
  EXPECT_EQ(type->ChangePassword(m_folder.c_str(), "device-pw"), KM_OK);
  type->Close(nullptr, 0);
  TypeObject other = MakeType(KM_TYPE_PERSONALIZABLE);
  EXPECT_EQ(other->Open(m_folder.c_str(), "", 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  EXPECT_EQ(other->Open(m_folder.c_str(), "device-pw", 0), KM_OK);
  EXPECT_EQ(other->Open("/tmp", "", 0), static_cast<DWORD>(KM_E_NO_DEVICE));
}

// Each update is refused unless the device is personalised, its counter is
// newer, its key version fits the tag and a signature block is there.
TEST_F(PersonalizableDeviceTest, AnUpdatePassesItsRulesBeforeItIsWritten) {
  TypeObject type = Opened("");
  auto* device = Extension<IPFUDeviceExtension>(type, kKMPFUDeviceExtension);
  ASSERT_NE(device, nullptr);
  const std::vector<BYTE> key(33, 0x5a), data = {1, 2, 3};
  std::vector<BYTE> signature(152, 0x11);
  EXPECT_FALSE(device->UpdateData(1, 11, 0x21, data.data(), 3, signature.data(), 152));
  EXPECT_FALSE(device->ContinuePersonalization(1, 10, 0));  // not begun
  ASSERT_TRUE(device->BeginPersonalization(7, 8, key.data(), DWORD(key.size())));
  EXPECT_FALSE(device->BeginPersonalization(7, 8, key.data(), DWORD(key.size())));
  ASSERT_TRUE(device->ContinuePersonalization(1, 10, 0));
  ASSERT_TRUE(device->EndPersonalization());
  const std::vector<BYTE> zeros(152, 0);
  struct Case {
    BYTE version;
    WORD counter;
    BYTE tag;
    const std::vector<BYTE>* signature;
    DWORD length;
    bool accepted;
  } cases[] = {
      {1, 10, 0x21, &signature, 152, false},  // the counter is not newer
      {2, 11, 0x21, &signature, 152, false},  // another key version
      {1, 11, 0xD6, &signature, 152, false},  // the counter is no data object
      {1, 11, 0x21, &signature, 151, false},
      {1, 11, 0x21, &zeros, 152, false},
      {1, 11, 0xD4, &signature, 152, false},  // a new system key needs a newer version
      {1, 11, 0x21, &signature, 152, true},
      {1, 11, 0x21, &signature, 152, false},  // replayed
      {2, 12, 0xD4, &signature, 152, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(device->UpdateData(c.version, c.counter, c.tag, data.data(), 3, c.signature->data(), c.length) != 0,
              c.accepted)
        << int(c.version) << " " << c.counter << " " << int(c.tag);
  type->Close(nullptr, 0);
  // What was written is there for the next object.
  TypeObject again = Opened("");
  device = Extension<IPFUDeviceExtension>(again, kKMPFUDeviceExtension);
  BYTE buffer[8] = {};
  DWORD length = 1;
  EXPECT_FALSE(device->GetData(0x21, buffer, &length));
  EXPECT_EQ(length, 3u);
  length = sizeof buffer;
  ASSERT_TRUE(device->GetData(0x21, buffer, &length));
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + length), data);
  length = sizeof buffer;
  ASSERT_TRUE(device->GetData(0xD4, buffer, &length));
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + length), (std::vector<BYTE>{2, 2}));
  length = sizeof buffer;
  ASSERT_TRUE(device->GetData(0xD6, buffer, &length));
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + length), (std::vector<BYTE>{12, 0}));
}

}  // namespace
}  // namespace tokeniotest
