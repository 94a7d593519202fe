// Device contexts through the service's own entry over the real core
// library and its key-media library's personalizable devices (folders of
// the test's own): the page walks the types by its cursor token and closes
// it, opens a device with its password, and a password change is refused
// with the device's password as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RPCServicePage.h"
#include "TempFolder.h"
#include "TestMedia.h"
#include "tokenio/KeyMediaInterface.h"

namespace deviceservice {

using rpctest::After;
using rpctest::MethodCode;
using rpctest::MethodResult;

const char kOrigin[] = "https://a.example";
const char kPassword[] = "device-Pass-1";

std::string Json(std::string text) {
  for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 2))
    text.insert(at, 1, '\\');
  return "\"" + text + "\"";
}
std::string Device(const std::string& handle) {
  return "{\"className\":\"OrvelDeviceContext\",\"classVersion\":1,\"classFields\":{\"handle\":" + handle + "}}";
}

class DeviceService : public rpctest::ServicePage {
 protected:
  DeviceService() : ServicePage(kOrigin) {}
  void SetUp() override {
    m_device = m_dir.Path("device");
    ASSERT_EQ(mkdir(m_device.c_str(), 0700), 0);
    m_blank = m_dir.Path("blank");
    ASSERT_EQ(mkdir(m_blank.c_str(), 0700), 0);
    m_settings.SetList(KM_SETTINGS_PERSONALIZABLE, "Folders", {m_device, m_blank});
    StartService();
    // The device's password, set through the library itself.
    void* h = nullptr;
    ASSERT_EQ(m_pLibrary->OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_device.c_str(), "", &h), 0u);
    ASSERT_EQ(m_pLibrary->OVDevCtxChangePassword(h, kPassword), 0u);
    m_pLibrary->OVDevCtxClose(h);
  }

  // The code of opening the device with the password (JSON text).
  std::string OpenCode(const std::string& password, std::string* pToken = nullptr) {
    const std::string opened =
        InSession("DevCtxOpen", "[\"" KM_TYPE_PERSONALIZABLE "\"," + Json(m_device) + "," + password + "]");
    const std::string token = After(opened, "\"handle\":\"", "\"");
    if (pToken != nullptr) {
      *pToken = token;
    } else if (!token.empty()) {
      EXPECT_EQ(MethodCode(InSession("DevCtxClose", "[" + Device("\"" + token + "\"") + "]")), "0");
    }
    return MethodCode(opened);
  }

  tokeniotest::TestSettings m_settings;
  ovtest::TempFolder m_dir{"ovrpcdevice_"};
  std::string m_device;
  std::string m_blank;
};

TEST_F(DeviceService, TheCursorFindsThePersonalizableTypeAndItsBlankDevicesAndIsClosed) {
  std::vector<std::string> types;
  std::string cursor = Device("null");
  std::string answer;
  std::vector<std::string> devices;
  while (MethodCode(answer = InSession("DevCtxEnumVirtual", "[" + cursor + "]")) == "0") {
    const std::string result = MethodResult(answer);
    types.push_back(After(result, "[\"", "\""));
    cursor = Device("\"" + After(result, "\"handle\":\"", "\"") + "\"");
    ASSERT_LT(types.size(), 16u) << answer;
    // Of its devices only the one without a password is listed.
    std::string device;
    while (types.back() == KM_TYPE_PERSONALIZABLE &&
           MethodCode(device = InSession("DevCtxEnum", "[" + cursor + "]")) == "0" && devices.size() < 4)
      devices.push_back(MethodResult(device));
  }
  EXPECT_EQ(MethodCode(answer), "7") << answer;
  EXPECT_NE(std::find(types.begin(), types.end(), KM_TYPE_PERSONALIZABLE), types.end());
  EXPECT_EQ(devices, std::vector<std::string>{Json(m_blank)});
  // After the last type the cursor is still the page's, until it closes it.
  EXPECT_EQ(MethodCode(InSession("DevCtxClose", "[" + cursor + "]")), "0");
  EXPECT_EQ(MethodCode(InSession("DevCtxEnum", "[" + cursor + "]")), "2");
}

TEST_F(DeviceService, APasswordChangeIsRefusedAndThePasswordStaysAsItWas) {
  std::string token;
  ASSERT_EQ(OpenCode("\"" + std::string(kPassword) + "\"", &token), "0");
  ASSERT_EQ(token.size(), 16u);
  EXPECT_EQ(MethodCode(InSession("DevCtxChangePassword", "[" + Device("\"" + token + "\"") + "]")), "2");
  EXPECT_TRUE(m_questions.texts.empty());
  EXPECT_EQ(MethodCode(InSession("DevCtxClose", "[" + Device("\"" + token + "\"") + "]")), "0");
  // Neither the empty password nor none opens it; its own still does.
  EXPECT_NE(OpenCode("null"), "0");
  EXPECT_NE(OpenCode("\"\""), "0");
  EXPECT_EQ(OpenCode("\"" + std::string(kPassword) + "\""), "0");
}

}  // namespace deviceservice
