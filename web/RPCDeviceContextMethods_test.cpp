// The device-context methods over a recording core table: a page holds a
// device by a token, never the library's address, the token goes with
// DevCtxClose, and a password change never reaches the library.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RPCRecordingService.h"

namespace rpcdevicetest {
namespace {

using rpctest::After;
using rpctest::Args;
using rpctest::Record;
using rpctest::RecordingService;
using rpctest::Text;

// The devices the stand-in hands out; the cursor walks two types.
unsigned char g_abCursor[8];
unsigned char g_abDevice[8];
BYTE g_abData[] = {'d', 'e', 'v'};
// Counts the types handed out: at 0 and 1 there is a type to give, 2 means the end. A null cursor
// does not set it back, so SetUp has to.
int g_nTypeSteps = 0;

OV_INTERFACE DeviceTable() {
  OV_INTERFACE t = rpctest::StartupTable();
  // The cursor goes in and out through ph: null starts the walk and comes back as g_abCursor, and
  // later steps keep that address. At the end ph is not written, so the caller's cursor survives
  // the error.
  t.OVDevCtxEnumVirtual = [](void** ph, char* pszType) {
    Record("OVDevCtxEnumVirtual", {*ph == nullptr ? "new" : *ph == g_abCursor ? "cursor" : "other"});
    if (*ph != nullptr && *ph != g_abCursor)
      return OVErrorCode(OV_ERROR_BAD_PARAMETER);
    if (g_nTypeSteps == 2)
      return OVErrorCode(OV_ERROR_END_OF_ENUM);
    // The counter is read before it grows: the first call sees 0 and gives "Type one", the second
    // sees 1 and gives "Type two".
    strcpy(pszType, g_nTypeSteps++ == 0 ? "Type one" : "Type two");
    *ph = g_abCursor;
    return OVErrorCode(0);
  };
  t.OVDevCtxEnum = [](void* h, char* pszName) {
    Record("OVDevCtxEnum", {h == g_abCursor ? "cursor" : "other"});
    if (h != g_abCursor)
      return OVErrorCode(OV_ERROR_BAD_PARAMETER);
    strcpy(pszName, "Device one");
    return OVErrorCode(0);
  };
  t.OVDevCtxOpen = [](const char* pszType, const char* pszDevice, const char* pszPassword, void** ph) {
    Record("OVDevCtxOpen", {Text(pszType), Text(pszDevice), Text(pszPassword)});
    *ph = g_abDevice;
    return OVErrorCode(0);
  };
  t.OVDevCtxClose = [](void* h) { rpctest::Recorder()->Call("OVDevCtxClose", h); };
  t.OVDevCtxGetData = [](void* h, BYTE bTag, BYTE** ppData, DWORD* pcb) {
    Record("OVDevCtxGetData", {h == g_abDevice ? "device" : "other", std::to_string(bTag)});
    *ppData = g_abData;
    *pcb = sizeof g_abData;
    return OVErrorCode(0);
  };
  t.OVDevCtxChangePassword = [](void*, const char* pszPassword) {
    Record("OVDevCtxChangePassword", {Text(pszPassword)});
    return OVErrorCode(0);
  };
  return t;
}

// handle goes in as raw JSON, so the caller passes null bare and a token with its quotes.
std::string DeviceObject(const std::string& handle) {
  return "{\"className\":\"OrvelDeviceContext\",\"classVersion\":1,\"classFields\":{\"handle\":" + handle + "}}";
}
// Padded to 16 digits like a token, so that the comparison with a token cannot differ through
// length alone.
std::string Hex(const void* p) {
  char sz[17] = {};
  snprintf(sz, sizeof sz, "%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return sz;
}

class DeviceContextMethods : public RecordingService {
 protected:
  void SetUp() override {
    m_Table = DeviceTable();
    Args().clear();
    // The tests share the counter; left at 2, the next walk would end on its first call.
    g_nTypeSteps = 0;
    RecordingService::SetUp();
  }
  // The token of a device the page opened, quoted.
  std::string Opened() {
    const auto opened = Run(m_SessionA.get(), "[\"Type one\",\"Device one\",null]", &OVSignRPC::OnDevCtxOpen);
    EXPECT_EQ(opened.dwCode, 0u);
    return "\"" + After(opened.result, "\"handle\":\"", "\"") + "\"";
  }
};

// The null handle of the first call makes the cursor, each later step sends the token from the
// first answer, and the close ends it. Code 2 comes both from the session's handle lookup and from
// the library; the call counts tell them apart, since a failed lookup leaves them unchanged.
TEST_F(DeviceContextMethods, TheCursorWalksTheTypesByTokenAndCloseRetiresIt) {
  const auto first = Run(m_SessionA.get(), "[" + DeviceObject("null") + "]", &OVSignRPC::OnDevCtxEnumVirtual);
  ASSERT_EQ(first.dwCode, 0u);
  EXPECT_EQ(Args()["OVDevCtxEnumVirtual"], std::vector<std::string>{"new"});
  EXPECT_EQ(first.result.rfind("[\"Type one\",{", 0), 0u) << first.result;
  const std::string token = After(first.result, "\"handle\":\"", "\"");
  ASSERT_EQ(token.size(), 16u) << first.result;
  EXPECT_NE(token, Hex(g_abCursor)) << "the library's address reached the page";
  const std::string cursor = "[" + DeviceObject("\"" + token + "\"") + "]";
  const auto second = Run(m_SessionA.get(), cursor, &OVSignRPC::OnDevCtxEnumVirtual);
  ASSERT_EQ(second.dwCode, 0u);
  EXPECT_EQ(Args()["OVDevCtxEnumVirtual"], std::vector<std::string>{"cursor"});
  // The library kept the same cursor, so the page gets the token it already has; a new one would
  // leave two names for one handle.
  EXPECT_EQ(After(second.result, "\"handle\":\"", "\""), token);
  EXPECT_EQ(second.result.rfind("[\"Type two\",", 0), 0u) << second.result;
  // Past the last type: 7, and the cursor is still the page's to close.
  EXPECT_EQ(Run(m_SessionA.get(), cursor, &OVSignRPC::OnDevCtxEnumVirtual).dwCode, 7u);
  const auto device = Run(m_SessionA.get(), cursor, &OVSignRPC::OnDevCtxEnum);
  ASSERT_EQ(device.dwCode, 0u);
  EXPECT_EQ(device.result, "\"Device one\"");
  // Another page's request does not reach the cursor.
  EXPECT_EQ(Run(m_SessionB.get(), cursor, &OVSignRPC::OnDevCtxEnum).dwCode, 2u);
  // Still 1 from session A's call: session B's request stopped at the lookup of the token.
  EXPECT_EQ(m_Calls.Calls("OVDevCtxEnum"), 1);
  ASSERT_EQ(Run(m_SessionA.get(), cursor, &OVSignRPC::OnDevCtxClose).dwCode, 0u);
  EXPECT_EQ(m_Calls.Arg("OVDevCtxClose", 0), reinterpret_cast<uintptr_t>(g_abCursor));
  // The closed token names nothing any more.
  EXPECT_EQ(Run(m_SessionA.get(), cursor, &OVSignRPC::OnDevCtxEnum).dwCode, 2u);
  EXPECT_EQ(Run(m_SessionA.get(), cursor, &OVSignRPC::OnDevCtxClose).dwCode, 2u);
  EXPECT_EQ(m_Calls.Calls("OVDevCtxEnum"), 1);
  EXPECT_EQ(m_Calls.Calls("OVDevCtxClose"), 1);
  // A null cursor is the library's business: it refuses it.
  EXPECT_EQ(Run(m_SessionA.get(), "[" + DeviceObject("null") + "]", &OVSignRPC::OnDevCtxEnum).dwCode, 2u);
  // "other" is the null pointer as the lambda saw it, so this call did reach the library, unlike
  // those with the closed token.
  EXPECT_EQ(Args()["OVDevCtxEnum"], std::vector<std::string>{"other"});
}

TEST_F(DeviceContextMethods, AnOpenedDeviceGivesItsDataByTheLowByteOfTheType) {
  const std::string token = Opened();
  // No password is the empty one.
  EXPECT_EQ(Args()["OVDevCtxOpen"], (std::vector<std::string>{"Type one", "Device one", ""}));
  // 257 is 0x101; its low byte is 1, which is the tag the library gets.
  const auto data = Run(m_SessionA.get(), "[" + DeviceObject(token) + ",257]", &OVSignRPC::OnDevCtxGetData);
  ASSERT_EQ(data.dwCode, 0u);
  EXPECT_EQ(Args()["OVDevCtxGetData"], (std::vector<std::string>{"device", "1"}));
  EXPECT_NE(data.result.find("\"data\":\"ZGV2\""), std::string::npos) << data.result;
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), 1);
  // One row for each limit: a type name may have 256 characters, so 257 is one too many, and 65 is
  // more than a password may have. The rows fit otherwise, so only the length is refused.
  const auto rows = {
      "[\"" + std::string(257, 't') + "\",\"Device one\",null]",
      "[\"Type one\",\"Device one\",\"" + std::string(65, 'p') + "\"]",
  };
  for (const std::string& row : rows) {
    EXPECT_EQ(Run(m_SessionA.get(), row, &OVSignRPC::OnDevCtxOpen).dwCode, 2u);
  }
  EXPECT_EQ(m_Calls.Calls("OVDevCtxOpen"), 1);
}

TEST_F(DeviceContextMethods, APasswordChangeIsRefusedBeforeTheLibrary) {
  const std::string token = Opened();
  EXPECT_EQ(Run(m_SessionA.get(), "[" + DeviceObject(token) + "]", &OVSignRPC::OnDevCtxChangePassword).dwCode, 2u);
  EXPECT_EQ(m_Calls.Calls("OVDevCtxChangePassword"), 0);
  // No box either: the method refuses in its Admit step, without asking the user anything.
  EXPECT_TRUE(m_Boxes.texts.empty());
}

}  // namespace
}  // namespace rpcdevicetest
