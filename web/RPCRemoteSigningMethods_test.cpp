// The remote signing methods over a recording core table: only a server of
// the policy's allow-list is reached, signing and key generation ask the
// user naming the page, and each method maps the library's output.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "RPCRecordingService.h"
#include "RPCTestObjects.h"
#include "TempFolder.h"

namespace remsigmethods {

using rpctest::Recorder;
using rpctest::RecordingService;

char g_szOperation[] = "op-7";
char g_szSignature[] = "U0lH";
bool g_bFinished = false;
char g_szHash1[] = "h1", g_szHash2[] = "h2", g_szSig1[] = "s1", g_szStatus2[] = "no key";
OrvelRemsigSignHashResult g_Result1 = {1, 0, g_szHash1, g_szSig1, 0, nullptr};
OrvelRemsigSignHashResult g_Result2 = {1, OV_ERROR_CRYPTO, g_szHash2, nullptr, 17, g_szStatus2};
OrvelRemsigSignHashResult* g_Results[] = {&g_Result1, &g_Result2};
BYTE g_Request1[] = {0x30, 0x01}, g_Request3[] = {0x30, 0x03};
OrvelRequestInfo g_RequestInfo = {};
std::string g_Descriptions, g_Hashes;

std::string MultiString(const char* p) {
  std::string s;
  for (; p != nullptr && *p != '\0'; p += strlen(p) + 1)
    s += std::string(p) + "|";
  return s;
}

OV_INTERFACE Table() {
  OV_INTERFACE t = rpctest::StartupTable();
  t.OVRemsigClientSignHashAsync = [](const char*, const char*, const char*, const char*, const char*,
                                     const char* pszHash, const BYTE* pHash, DWORD, const char*, char** ppszID) {
    Recorder()->Call("OVRemsigClientSignHashAsync", strlen(pszHash), pHash);
    *ppszID = g_szOperation;
    return OVErrorCode(0);
  };
  t.OVRemsigClientCheckSignHashStatus = [](const char*, const char*, const char*, const char*, char** ppszSignature,
                                           BYTE**, DWORD*) {
    Recorder()->Call("OVRemsigClientCheckSignHashStatus");
    *ppszSignature = g_bFinished ? g_szSignature : nullptr;
    return OVErrorCode(0);
  };
  t.OVRemsigClientSignHashesAsync = [](const char*, const char*, const char*, const char*, const char*,
                                       const char* pszDescriptions, const char* pszHashes, DWORD dwCount,
                                       const BYTE* const*, const DWORD*, const char*, char** ppszID) {
    Recorder()->Call("OVRemsigClientSignHashesAsync", dwCount);
    g_Descriptions = MultiString(pszDescriptions);
    g_Hashes = MultiString(pszHashes);
    *ppszID = g_szOperation;
    return OVErrorCode(0);
  };
  t.OVRemsigClientCheckSignHashesStatus = [](const char*, const char*, const char*, const char*,
                                             OrvelRemsigSignHashResult*** ppp, DWORD* pdw) {
    Recorder()->Call("OVRemsigClientCheckSignHashesStatus");
    *ppp = g_bFinished ? g_Results : nullptr;
    *pdw = g_bFinished ? 2 : 0;
    return OVErrorCode(0);
  };
  t.OVRemsigClientFreeSignHashesResults = [](OrvelRemsigSignHashResult** pp, DWORD dw) {
    Recorder()->Call("OVRemsigClientFreeSignHashesResults", pp, dw);
  };
  t.OVRemsigClientGeneratePrivateKeyAsync = [](const char*, const char*, const char*, const char*, const char*,
                                               const char* pszUA, DWORD dwDS, BOOL bKEP, DWORD dwKEP,
                                               const char* pszInt, DWORD dwInt, char** ppszID) {
    Recorder()->Call("OVRemsigClientGeneratePrivateKeyAsync", pszUA == nullptr, dwDS, bKEP, dwKEP, pszInt == nullptr,
                     dwInt);
    *ppszID = g_szOperation;
    return OVErrorCode(0);
  };
  t.OVRemsigClientCheckGeneratePrivateKeyStatus =
      [](const char*, const char*, const char*, const char*, BYTE** ppUA, DWORD* pcbUA, char* pszUAName, BYTE**,
         DWORD*, char*, BYTE** ppInt, DWORD* pcbInt, char* pszIntName) {
        Recorder()->Call("OVRemsigClientCheckGeneratePrivateKeyStatus");
        if (g_bFinished) {
          *ppUA = g_Request1;
          *pcbUA = sizeof g_Request1;
          strcpy(pszUAName, "ua.p10");
          *ppInt = g_Request3;
          *pcbInt = sizeof g_Request3;
          strcpy(pszIntName, "int.p10");
        }
        return OVErrorCode(0);
      };
  t.OVGetCRInfo = [](const BYTE* pb, DWORD, OrvelRequestInfo** pp) {
    Recorder()->Call("OVGetCRInfo", pb);
    *pp = &g_RequestInfo;
    return OVErrorCode(0);
  };
  t.OVFreeCRInfo = [](OrvelRequestInfo* p) { Recorder()->Call("OVFreeCRInfo", p); };
  return t;
}

const char kAllowed[] = "\"http://127.0.0.1:5000/remsig\",\"\",\"client\"";

class RemoteSigningMethods : public RecordingService {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "the allow-list comes from a policy file owned by root";
    m_Table = Table();
    g_bFinished = false;
    g_RequestInfo = OrvelRequestInfo{};
    g_RequestInfo.isFilled = 1;
    g_RequestInfo.version = 4;
    const std::string policy = m_dir.Path("signweb.policy");
    ASSERT_TRUE(rpctest::WritePolicyFile(policy, "RemsigServers=http://127.0.0.1:5000 https://sign.example\n"));
    m_Service.SetPolicyFile(policy.c_str());
    RecordingService::SetUp();
  }

  ovtest::TempFolder m_dir;
};

TEST_F(RemoteSigningMethods, SigningAHashReachesOnlyAnAllowedServerAndOnlyAfterAYes) {
  const std::wstring question =
      L"Web-сайт https://a.example запитує дозвіл на використання ос. ключа для підпису. Дозволити?";
  const std::string rest = ",\"originator\",\"operation\",\"AAAA\",\"GOST\"]";
  const struct {
    const char* what;
    std::string target;
    int answer;  // 0: no question is to be asked
    DWORD code;
    const char* result;
  } rows[] = {
      {"Yes", kAllowed, IDYES, 0, "\"op-7\""},
      {"No", kAllowed, IDNO, 12, "null"},
      {"a server off the list", "\"http://127.0.0.1:5001/remsig\",\"\",\"client\"", 0, 2, "null"},
      {"a port text off the list", "\"http://127.0.0.1:5000\",\"5001\",\"client\"", 0, 2, "null"},
      {"a user part before the host", "\"http://127.0.0.1:5000@evil.example\",\"\",\"client\"", 0, 2, "null"},
      {"another scheme", "\"https://127.0.0.1:5000\",\"\",\"client\"", 0, 2, "null"},
      {"an address of 257 bytes", "\"https://sign.example/" + std::string(236, 'p') + "\",\"\",\"client\"", 0, 2,
       "null"},
      {"a port text of 6 bytes", "\"https://sign.example\",\"000443\",\"client\"", 0, 2, "null"},
      {"a client id of 33 bytes", "\"https://sign.example\",\"\",\"" + std::string(33, 'c') + "\"", 0, 2, "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    m_Calls.Reset();
    m_Boxes.texts.clear();
    m_Boxes.answers = {row.answer};
    const auto outcome = Run(m_SessionA.get(), "[" + row.target + rest, &OVSignRPC::OnRemsigClientSignHashAsync);
    EXPECT_EQ(outcome.dwCode, row.code);
    EXPECT_EQ(outcome.result, row.result);
    if (row.answer != 0) {
      ASSERT_EQ(m_Boxes.texts.size(), 1u);
      EXPECT_EQ(m_Boxes.texts[0], question);
    } else {
      EXPECT_TRUE(m_Boxes.texts.empty());
    }
    EXPECT_EQ(m_Calls.Calls("OVRemsigClientSignHashAsync"), row.code == 0 ? 1 : 0);
    if (row.code == 0) {
      // The hash went as its text, never as bytes, and the id was given back.
      EXPECT_EQ(m_Calls.Arg("OVRemsigClientSignHashAsync", 0), 4u);
      EXPECT_EQ(m_Calls.Arg("OVRemsigClientSignHashAsync", 1), 0u);
      EXPECT_EQ(m_Calls.Arg("OVFreeMemory", 0), reinterpret_cast<uintptr_t>(g_szOperation));
    }
  }
}

TEST_F(RemoteSigningMethods, EveryStartAsksAndTheIdIsFreed) {
  m_Boxes.answers = {IDYES, IDYES, IDYES, IDYES};
  const std::string sign = std::string("[") + kAllowed + ",\"o\",\"p\",\"AAAA\",\"GOST\"]";
  EXPECT_EQ(Run(m_SessionA.get(), sign, &OVSignRPC::OnRemsigClientSignHashAsync).dwCode, 0u);
  EXPECT_EQ(Run(m_SessionA.get(), sign, &OVSignRPC::OnRemsigClientSignHashAsync).dwCode, 0u);
  EXPECT_EQ(m_Boxes.texts.size(), 2u) << "a page-chosen hash is asked for at every call";
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), 2);
  EXPECT_EQ(m_Calls.Arg("OVFreeMemory", 0), reinterpret_cast<uintptr_t>(g_szOperation));

  const auto hashes = Run(m_SessionA.get(),
                          std::string("[") + kAllowed + ",\"o\",\"p\",[\"first\",\"second\"],[\"AAAA\",\"BBBB\"],\"GOST\"]",
                          &OVSignRPC::OnRemsigClientSignHashesAsync);
  EXPECT_EQ(hashes.dwCode, 0u);
  EXPECT_EQ(hashes.result, "\"op-7\"");
  EXPECT_EQ(g_Descriptions, "first|second|");
  EXPECT_EQ(g_Hashes, "AAAA|BBBB|");
  EXPECT_EQ(m_Calls.Arg("OVRemsigClientSignHashesAsync", 0), 0u) << "no byte hashes";

  const auto key = Run(m_SessionA.get(), std::string("[") + kAllowed + ",\"o\",\"p\",null,256,true,512,null,2048]",
                       &OVSignRPC::OnRemsigClientGeneratePrivateKeyAsync);
  EXPECT_EQ(key.dwCode, 0u);
  EXPECT_EQ(key.result, "\"op-7\"");
  ASSERT_EQ(m_Boxes.texts.size(), 4u);
  EXPECT_NE(m_Boxes.texts[3].find(L"https://a.example"), std::wstring::npos);
  const uintptr_t expected[] = {1, 256, 1, 512, 1, 2048};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(m_Calls.Arg("OVRemsigClientGeneratePrivateKeyAsync", i), expected[i]) << i;
  // A length past 32 bits fails rather than reaching the library cut.
  m_Boxes.answers = {IDYES};
  EXPECT_EQ(Run(m_SessionA.get(), std::string("[") + kAllowed + ",\"o\",\"p\",null,4294967552,true,512,null,2048]",
                &OVSignRPC::OnRemsigClientGeneratePrivateKeyAsync)
                .dwCode,
            2u);
  EXPECT_EQ(m_Calls.Calls("OVRemsigClientGeneratePrivateKeyAsync"), 1);
}

TEST_F(RemoteSigningMethods, StatusMethodsGiveNothingUntilTheServerHasFinished) {
  const std::string status = std::string("[") + kAllowed + ",\"op-7\"]";
  EXPECT_EQ(Run(m_SessionA.get(), status, &OVSignRPC::OnRemsigClientCheckSignHashStatus).result, "null");
  EXPECT_EQ(Run(m_SessionA.get(), status, &OVSignRPC::OnRemsigClientCheckSignHashesStatus).result, "[]");
  EXPECT_EQ(Run(m_SessionA.get(), status, &OVSignRPC::OnRemsigClientCheckGeneratePrivateKeyStatus).result, "[]");
  EXPECT_EQ(m_Calls.Calls("OVRemsigClientFreeSignHashesResults"), 0);
  EXPECT_TRUE(m_Boxes.texts.empty()) << "reading a status asks nothing";

  g_bFinished = true;
  EXPECT_EQ(Run(m_SessionA.get(), status, &OVSignRPC::OnRemsigClientCheckSignHashStatus).result, "\"U0lH\"");
  EXPECT_EQ(m_Calls.Arg("OVFreeMemory", 0), reinterpret_cast<uintptr_t>(g_szSignature));

  const auto results = Run(m_SessionA.get(), status, &OVSignRPC::OnRemsigClientCheckSignHashesStatus);
  EXPECT_EQ(results.dwCode, 0u);
  EXPECT_NE(results.result.find("{\"error\":0,\"hash\":\"h1\",\"signature\":\"s1\",\"status\":\"\",\"statusCode\":0,\"version\":1}"),
            std::string::npos)
      << results.result;
  EXPECT_NE(results.result.find("{\"error\":34,\"hash\":\"h2\",\"signature\":\"\",\"status\":\"no key\",\"statusCode\":17,\"version\":1}"),
            std::string::npos)
      << results.result;
  EXPECT_EQ(m_Calls.Calls("OVRemsigClientFreeSignHashesResults"), 1);
  EXPECT_EQ(m_Calls.Arg("OVRemsigClientFreeSignHashesResults", 1), 2u);

  // Two requests, packed in the order of their types 1 and 3.
  const auto requests = Run(m_SessionA.get(), status, &OVSignRPC::OnRemsigClientCheckGeneratePrivateKeyStatus);
  EXPECT_EQ(requests.dwCode, 0u);
  const size_t first = requests.result.find("\"requestType\":1");
  const size_t third = requests.result.find("\"requestType\":3");
  EXPECT_NE(first, std::string::npos) << requests.result;
  EXPECT_NE(third, std::string::npos) << requests.result;
  EXPECT_LT(first, third);
  EXPECT_EQ(requests.result.find("\"requestType\":2"), std::string::npos);
  EXPECT_NE(requests.result.find("int.p10"), std::string::npos);
  EXPECT_EQ(m_Calls.Calls("OVGetCRInfo"), 2);
  EXPECT_EQ(m_Calls.Calls("OVFreeCRInfo"), 2);
  EXPECT_EQ(m_Calls.Arg("OVFreeMemory", 0), reinterpret_cast<uintptr_t>(g_Request3));

  // A status of a server off the list is not read either.
  m_Calls.Reset();
  EXPECT_EQ(Run(m_SessionA.get(), "[\"https://evil.example\",\"\",\"client\",\"op-7\"]",
                &OVSignRPC::OnRemsigClientCheckSignHashStatus)
                .dwCode,
            2u);
  EXPECT_EQ(m_Calls.Calls("OVRemsigClientCheckSignHashStatus"), 0);
}

TEST_F(RemoteSigningMethods, ARequestThatCannotBeReadFailsWith6AndIsStillFreed) {
  g_bFinished = true;
  m_Table.OVGetCRInfo = [](const BYTE*, DWORD, OrvelRequestInfo**) {
    Recorder()->Call("OVGetCRInfo");
    return OVErrorCode(OV_ERROR_DATA_FORMAT);
  };
  EXPECT_EQ(Run(m_SessionA.get(), std::string("[") + kAllowed + ",\"op-7\"]",
                &OVSignRPC::OnRemsigClientCheckGeneratePrivateKeyStatus)
                .dwCode,
            6u);
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), 2);
}

TEST_F(RemoteSigningMethods, TheDescriptionsComeInTheServicesStringCodePage) {
  m_Boxes.answers = {IDYES, IDYES};
  const std::string request = std::string("[") + kAllowed + ",\"o\",\"p\",[\"Підпис\"],[\"AAAA\"],\"GOST\"]";
  ASSERT_EQ(Run(m_SessionA.get(), request, &OVSignRPC::OnRemsigClientSignHashesAsync).dwCode, 0u);
  EXPECT_EQ(g_Descriptions, "\xCF\xB3\xE4\xEF\xE8\xF1|");
  ASSERT_EQ(Run(m_SessionA.get(), "[\"StringEncoding\",65001]", &OVSignRPC::OnSetRuntimeParameter).dwCode, 0u);
  ASSERT_EQ(Run(m_SessionA.get(), request, &OVSignRPC::OnRemsigClientSignHashesAsync).dwCode, 0u);
  EXPECT_EQ(g_Descriptions, "Підпис|");
}

}  // namespace remsigmethods
