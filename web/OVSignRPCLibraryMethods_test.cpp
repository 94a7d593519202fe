// The library methods over a recording core table, for what the real
// library beside the service tests cannot show: the string code page the
// library accepted, and a library the service started that a page ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "RPCRecordingService.h"
#include "RPCTestObjects.h"
#include "TempFolder.h"

namespace librarymethods {

using rpctest::Recorder;
using rpctest::RecordingService;

OV_INTERFACE Table() {
  OV_INTERFACE t = rpctest::StartupTable();
  // The library's code pages: its default (0), Windows-1251 and UTF-8.
  t.OVSetRuntimeParameter = [](const char* pszName, const void* pValue, DWORD dwSize) {
    uint32_t dwValue = 0;
    memcpy(&dwValue, pValue, sizeof dwValue);
    if (Recorder() != nullptr)
      Recorder()->Call("OVSetRuntimeParameter", dwSize, dwValue);
    return strcmp(pszName, "StringEncoding") != 0 || dwValue == 0 || dwValue == 1251 || dwValue == 65001
               ? OVErrorCode(0)
               : OVErrorCode(OV_ERROR_BAD_PARAMETER);
  };
  t.OVFinalize = [] {
    if (Recorder() != nullptr)
      Recorder()->Call("OVFinalize");
  };
  t.OVResetOperation = [] { Recorder()->Call("OVResetOperation"); };
  t.OVVerifyDataBegin = [](const char*, const BYTE*, DWORD) { return OVErrorCode(0); };
  t.OVVerifyDataContinue = [](const BYTE*, DWORD) {
    Recorder()->Call("OVVerifyDataContinue");
    return OVErrorCode(0);
  };
  return t;
}

class LibraryMethods : public RecordingService {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "what pages may change comes from a policy file owned by root";
    m_Table = Table();
    const std::string policy = m_dir.Path("signweb.policy");
    ASSERT_TRUE(rpctest::WritePolicyFile(policy, "ForbiddenSettings=0\n"));
    m_Service.SetPolicyFile(policy.c_str());
    RecordingService::SetUp();
  }

  ovtest::TempFolder m_dir;
};

TEST_F(LibraryMethods, TheStringCodePageIsWhatTheLibraryAccepted) {
  struct Row {
    const char* pszParams;
    DWORD dwCode;
    UINT dwCodePage;  // the service's afterwards
  };
  const Row rows[] = {
      {"[\"StringEncoding\",65001]", 0, 65001},
      {"[\"StringEncoding\",866]", OV_ERROR_BAD_PARAMETER, 65001},
      {"[\"LogEncoding\",1251]", 0, 65001},
      {"[\"StringEncoding\",0]", 0, 1251},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Run(m_SessionA.get(), row.pszParams, &OVSignRPC::OnSetRuntimeParameter).dwCode, row.dwCode)
        << row.pszParams;
    EXPECT_EQ(OVSignRPC::GetStringEncoding(), row.dwCodePage) << row.pszParams;
  }
  // Four bytes each time, whatever the width of the service's numbers.
  EXPECT_EQ(m_Calls.Arg("OVSetRuntimeParameter", 0), 4u);
  EXPECT_EQ(m_Calls.Arg("OVSetRuntimeParameter", 1), 0u);
}

TEST_F(LibraryMethods, APageEndsOnlyTheLibraryTheServiceStartedAndTheStreamsWithIt) {
  const std::string data = "[{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"YWJj\"}}]";
  ASSERT_EQ(Run(m_SessionB.get(), "[\"sig\"]", &OVSignRPC::OnBeginVerify).dwCode, 0u);
  // The table says the library was down: the service started it.
  EXPECT_EQ(Run(m_SessionA.get(), "[]", &OVSignRPC::OnFinalize).dwCode, 0u);
  EXPECT_EQ(m_Calls.Calls("OVFinalize"), 1);
  EXPECT_EQ(Run(m_SessionB.get(), data, &OVSignRPC::OnContinueVerify).dwCode, 65534u);
  EXPECT_EQ(m_Calls.Calls("OVVerifyDataContinue"), 0);
}

}  // namespace librarymethods
