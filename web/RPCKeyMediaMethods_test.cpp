// The key-media handlers over a recording core table: what a page cannot
// take back waits for the user's Yes, a refusal reaches no export, the
// page's CMP servers are reached only when configured, and the library's
// end-of-list codes take the forms the methods give them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RPCRecordingService.h"
#include "TempFolder.h"

namespace {

using rpctest::RecordingService;

// The handlers under test take these objects as parameters. The medium carries its own password,
// and AQID is Base64 for the bytes 1, 2, 3.
const char kKeyMedia[] =
    R"({"className":"OrvelKeyMedia","classVersion":1,"classFields":{"typeIndex":0,"devIndex":1,"password":"pw"}})";
const char kBytes[] = R"({"className":"OrvelByteArray","classVersion":1,"classFields":{"data":"AQID"}})";

// Each fake export counts its call, where a test needs the count, and answers a fixed code. Tests
// replace single entries of m_Table for their own case.
class KeyMediaMethods : public RecordingService {
 protected:
  void SetUp() override {
    m_Table.OVDestroyPrivateKey = [](const OrvelKeyMedia*) {
      // Call answers 0 unless a test sets a rule, so this and the similar entries below succeed by
      // default.
      return OVErrorCode(rpctest::Recorder()->Call("OVDestroyPrivateKey"));
    };
    m_Table.OVChangePrivateKeyPassword = [](const OrvelKeyMedia*, const char*) {
      return OVErrorCode(rpctest::Recorder()->Call("OVChangePrivateKeyPassword"));
    };
    m_Table.OVChangeSoftwarePrivateKeyPassword = [](const BYTE*, DWORD, const char*, const char*, BYTE**, DWORD*) {
      return OVErrorCode(rpctest::Recorder()->Call("OVChangeSoftwarePrivateKeyPassword"));
    };
    m_Table.OVBackupPrivateKey = [](const OrvelKeyMedia*, const OrvelKeyMedia*) {
      return OVErrorCode(rpctest::Recorder()->Call("OVBackupPrivateKey"));
    };
    m_Table.OVSetKeyMediaPassword = [](OrvelKeyMedia*) {
      return OVErrorCode(rpctest::Recorder()->Call("OVSetKeyMediaPassword"));
    };
    m_Table.OVSetKeyMediaUserPassword = [](const char*, OrvelKeyMedia*) {
      rpctest::Recorder()->Call("OVSetKeyMediaUserPassword");
      // The library's end-of-list code: the page's parameters do not fit.
      return OVErrorCode(OV_ERROR_END_OF_ENUM);
    };
    m_Table.OVGetJKSPrivateKey = [](const BYTE*, DWORD, const char*, BYTE**, DWORD*, DWORD*, BYTE***, DWORD**) {
      // Success leaves the outputs as the caller set them. The tests using this entry look only at
      // whether it was reached.
      return OVErrorCode(rpctest::Recorder()->Call("OVGetJKSPrivateKey") ? OV_ERROR_DATA_FORMAT : 0);
    };
    m_Table.OVGetJKSPrivateKeyFile = [](const char*, const char*, BYTE**, DWORD*, DWORD*, BYTE***, DWORD**) {
      return OVErrorCode(rpctest::Recorder()->Call("OVGetJKSPrivateKeyFile") ? OV_ERROR_DATA_FORMAT : 0);
    };
    m_Table.OVFreeCertificatesArray = [](DWORD, BYTE**, DWORD*) {};
    m_Table.OVGetPrivateKeyMediaSettings = [](DWORD* pdwSource, BOOL*, DWORD*, DWORD*, char*) {
      *pdwSource = 2;
      return OVErrorCode(0);
    };
    m_Table.OVReadPrivateKey = [](const OrvelKeyMedia*, OrvelOwnerInfo*) {
      // The condition is the other way round here: without a rule the export fails with
      // OV_ERROR_KEY_MEDIA. A test that sees this code knows the handler got as far as the
      // library. OVGetCertificatesByKeyInfo below does the same with OV_ERROR_NOT_SUPPORTED.
      return OVErrorCode(rpctest::Recorder()->Call("OVReadPrivateKey") ? 0 : OV_ERROR_KEY_MEDIA);
    };
    // The configured server is cmp.example on port 8080; the tests of allowed servers vary the
    // address and the port against this pair.
    m_Table.OVGetCMPSettings = [](BOOL* pbUse, char* pszAddress, char* pszPort, char*) {
      *pbUse = TRUE;
      strcpy(pszAddress, "cmp.example");
      strcpy(pszPort, "8080");
      return OVErrorCode(0);
    };
    m_Table.OVGetCertificatesByKeyInfo = [](const BYTE*, DWORD, const char*, const char*, BYTE**, DWORD*) {
      return OVErrorCode(rpctest::Recorder()->Call("OVGetCertificatesByKeyInfo") ? 0 : OV_ERROR_NOT_SUPPORTED);
    };
    // Two types exist, at indexes 0 and 1. From index 2 on the answer is the end-of-list code.
    m_Table.OVEnumKeyMediaTypes = [](DWORD dwIndex, char* pszName) {
      if (dwIndex > 1)
        return OVErrorCode(OV_ERROR_END_OF_ENUM);
      strcpy(pszName, dwIndex == 0 ? "File key medium" : "PKCS #11 token");
      return OVErrorCode(0);
    };
    // Type n has n + 1 devices: type 0 has "device 0.0" only, and type 1 has "device 1.0" and
    // "device 1.1". The differing lengths show whether a list was built for the right type.
    m_Table.OVEnumKeyMediaDevices = [](DWORD dwType, DWORD dwIndex, char* pszName) {
      if (dwIndex >= dwType + 1)
        return OVErrorCode(OV_ERROR_END_OF_ENUM);
      snprintf(pszName, 257, "device %u.%u", unsigned(dwType), unsigned(dwIndex));
      return OVErrorCode(0);
    };
    // The policy allows one more server.
    const std::string policy = m_Folder.Path("signweb.policy");
    const std::string text = "AllowedServers=http://ca.example:9090\n";
    m_Folder.Write("signweb.policy", std::vector<uint8_t>(text.begin(), text.end()));
    // chmod sets the mode outright, so it does not depend on the umask the tests run under.
    ASSERT_EQ(chmod(policy.c_str(), 0644), 0);
    m_Service.SetPolicyFile(policy.c_str());
    RecordingService::SetUp();
    m_Folder.Write("store.jks", {1, 2, 3});
  }

  ovtest::TempFolder m_Folder{"ovrpckeymedia_"};
};

// Each row is run twice, first with No and then with Yes. No must answer 12, leave the export
// uncalled and have shown a question with the page's Origin and the words for the action. The
// words are Ukrainian, for example "destruction", "change of password" and "copying".
TEST_F(KeyMediaMethods, EveryConfirmedActionRefusedReachesNoExport) {
  const std::string jks = m_Folder.Path("store.jks");
  // The file's own question is answered once for the session.
  ASSERT_TRUE(m_SessionA->AddAllowedPath(jks.c_str(), RPC_PATH_FILE));
  const struct {
    rpctest::Handler handler;
    std::string params;
    const char* pszExport;
    const wchar_t* pwszAction;
  } rows[] = {
      {&OVSignRPC::OnDestroyPrivateKey, std::string("[") + kKeyMedia + "]", "OVDestroyPrivateKey", L"знищення"},
      {&OVSignRPC::OnChangePrivateKeyPassword, std::string("[") + kKeyMedia + ",\"new\"]", "OVChangePrivateKeyPassword",
       L"зміну пароля"},
      {&OVSignRPC::OnChangeSoftwarePrivateKeyPassword, std::string("[") + kBytes + ",\"old\",\"new\"]",
       "OVChangeSoftwarePrivateKeyPassword", L"зміну пароля"},
      {&OVSignRPC::OnBackupPrivateKey, std::string("[") + kKeyMedia + ",null]", "OVBackupPrivateKey", L"копіювання"},
      {&OVSignRPC::OnSetKeyMediaPassword, "[null]", "OVSetKeyMediaPassword", L"очищення носія"},
      {&OVSignRPC::OnSetKeyMediaUserPassword, std::string("[\"user\",") + kKeyMedia + "]", "OVSetKeyMediaUserPassword",
       L"пароля користувача"},
      {&OVSignRPC::OnGetJKSPrivateKey, std::string("[") + kBytes + ",\"alias\"]", "OVGetJKSPrivateKey",
       L"передачу ос. ключа"},
      {&OVSignRPC::OnGetJKSPrivateKeyFile, "[\"" + jks + "\",\"alias\"]", "OVGetJKSPrivateKeyFile",
       L"передачу ос. ключа"},
  };
  // The recorder is not reset between rows. The counts of 0 and then 1 hold because no two rows
  // share an export; a row that repeats one would need a reset.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszExport);
    // No to the whole file system for the file of the last row, then No.
    m_Boxes.answers = {IDNO, IDNO};
    m_Boxes.texts.clear();
    EXPECT_EQ(Run(m_SessionA.get(), row.params, row.handler).dwCode, 12u);
    EXPECT_EQ(m_Calls.Calls(row.pszExport), 0);
    ASSERT_FALSE(m_Boxes.texts.empty());
    // The last question is the one about the action. For the row with a file, a question about the
    // file system may come before it.
    EXPECT_NE(m_Boxes.texts.back().find(L"https://a.example"), std::wstring::npos);
    EXPECT_NE(m_Boxes.texts.back().find(row.pwszAction), std::wstring::npos) << m_Boxes.texts.back().c_str();
    // Yes reaches the export.
    m_Boxes.answers = {IDYES};
    // The outcome is ignored on purpose: OVSetKeyMediaUserPassword fails in this table even after
    // a Yes, and what counts is that the export was reached.
    Run(m_SessionA.get(), row.params, row.handler);
    EXPECT_EQ(m_Calls.Calls(row.pszExport), 1);
  }
}

// The source given by OVGetPrivateKeyMediaSettings decides who asks. With 2 the handler asks, and
// a No ends the run with 12. With 1 it goes straight to the export, whose own error code comes
// back while the number of questions stays at one.
TEST_F(KeyMediaMethods, AReadFromFixedMediaAsksTheKeyQuestionFirst) {
  m_Boxes.answers = {IDNO};
  EXPECT_EQ(Run(m_SessionA.get(), "[]", &OVSignRPC::OnReadPrivateKey).dwCode, 12u);
  EXPECT_EQ(m_Calls.Calls("OVReadPrivateKey"), 0);
  ASSERT_EQ(m_Boxes.texts.size(), 1u);
  EXPECT_NE(m_Boxes.texts[0].find(L"https://a.example"), std::wstring::npos);
  // Media chosen in the library's dialog ask there, not here.
  m_Table.OVGetPrivateKeyMediaSettings = [](DWORD* pdwSource, BOOL*, DWORD*, DWORD*, char*) {
    *pdwSource = 1;
    return OVErrorCode(0);
  };
  EXPECT_EQ(Run(m_SessionA.get(), "[]", &OVSignRPC::OnReadPrivateKey).dwCode, DWORD(OV_ERROR_KEY_MEDIA));
  EXPECT_EQ(m_Calls.Calls("OVReadPrivateKey"), 1);
  EXPECT_EQ(m_Boxes.texts.size(), 1u);
}

// OV_ERROR_NOT_SUPPORTED is the fake export's answer and so means the servers were accepted, while
// 2 means the handler refused them first. Address and port count as a pair, one unlisted server
// refuses the whole list, and the two lists must be equally long.
TEST_F(KeyMediaMethods, PagesReachOnlyConfiguredOrAllowedCMPServers) {
  const std::string keyInfo = std::string("[") + kBytes + ",";
  const struct {
    const char* pszWhat;
    std::string params;
    DWORD dwCode;
  } rows[] = {
      {"the library's own servers", keyInfo + "null,null]", OV_ERROR_NOT_SUPPORTED},
      {"the configured server", keyInfo + R"(["cmp.example"],["8080"]])", OV_ERROR_NOT_SUPPORTED},
      {"the configured and an allowed server", keyInfo + R"(["cmp.example","http://ca.example"],["8080","9090"]])",
       OV_ERROR_NOT_SUPPORTED},
      {"another server", keyInfo + R"(["cmp.example","evil.example"],["8080","80"]])", 2},
      {"the configured server on another port", keyInfo + R"(["cmp.example"],["8081"]])", 2},
      {"a server without its port", keyInfo + R"(["cmp.example","cmp.example"],["8080"]])", 2},
  };
  int nCalls = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    EXPECT_EQ(Run(m_SessionA.get(), row.params, &OVSignRPC::OnGetCertificatesByKeyInfo).dwCode, row.dwCode);
    // Rows refused with 2 add nothing, so the expected count rises to 3 over the first three rows
    // and stays there for the other three.
    nCalls += row.dwCode == 2 ? 0 : 1;
    EXPECT_EQ(m_Calls.Calls("OVGetCertificatesByKeyInfo"), nCalls);
  }
}

// The methods that fetch one name turn the end of the list into an empty string with code 0, and
// those that build a list just stop there. For OnGetKeyMediaDevices null means every type, with
// one inner list for each. The byte array picks types by index, so AQ==, the single byte 1, gives
// the devices of type 1 alone, and an empty array gives an empty list.
TEST_F(KeyMediaMethods, NameListsEndAsTheirMethodsSay) {
  const struct {
    rpctest::Handler handler;
    std::string params;
    DWORD dwCode;
    const char* pszResult;
  } rows[] = {
      {&OVSignRPC::OnEnumKeyMediaTypes, "[1]", 0, R"("PKCS #11 token")"},
      {&OVSignRPC::OnEnumKeyMediaTypes, "[2]", 0, R"("")"},
      {&OVSignRPC::OnEnumKeyMediaDevices, "[1,1]", 0, R"("device 1.1")"},
      {&OVSignRPC::OnEnumKeyMediaDevices, "[1,2]", 0, R"("")"},
      {&OVSignRPC::OnGetKeyMediaTypes, "[]", 0, R"(["File key medium","PKCS #11 token"])"},
      {&OVSignRPC::OnGetKeyMediaDevices, "[null]", 0, R"([["device 0.0"],["device 1.0","device 1.1"]])"},
      {&OVSignRPC::OnGetKeyMediaDevices,
       R"([{"className":"OrvelByteArray","classVersion":1,"classFields":{"data":"AQ=="}}])", 0,
       R"([["device 1.0","device 1.1"]])"},
      {&OVSignRPC::OnGetKeyMediaDevices,
       R"([{"className":"OrvelByteArray","classVersion":1,"classFields":{"data":""}}])", 0, "[]"},
      // The user password the medium cannot take is the page's fault.
      {&OVSignRPC::OnSetKeyMediaUserPassword, std::string("[\"") + std::string(65, 'p') + "\",null]", 2, "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.params);
    const auto outcome = Run(m_SessionA.get(), row.params, row.handler);
    EXPECT_EQ(outcome.dwCode, row.dwCode);
    EXPECT_EQ(outcome.result, row.pszResult);
  }
  // No question for a password over 64 bytes; the library's 7 is 2.
  EXPECT_TRUE(m_Boxes.texts.empty());
  EXPECT_EQ(m_Calls.Calls("OVSetKeyMediaUserPassword"), 0);
  // The same library code that ends a list above is an error here. After the Yes the export is
  // reached, answers end of list, and the page gets 2.
  m_Boxes.answers = {IDYES};
  EXPECT_EQ(Run(m_SessionA.get(), std::string("[\"user\",") + kKeyMedia + "]", &OVSignRPC::OnSetKeyMediaUserPassword)
                .dwCode,
            2u);
  EXPECT_EQ(m_Calls.Calls("OVSetKeyMediaUserPassword"), 1);
}

// The own certificates: a national signing one, then an RSA one for
// key encipherment.
OrvelCertificateInfoEx* OwnCertificate(DWORD dwIndex) {
  // The records are static and handed out by address, so they stay valid between calls and giving
  // one back needs only to be counted. Both entries are filled in on each call, but issuer and
  // serial only for the index asked for.
  static OrvelCertificateInfoEx s_aInfo[2] = {};
  static char s_aszIssuer[2][8] = {"CA one", "CA two"};
  static char s_aszSerial[2][8] = {"01", "02"};
  s_aInfo[0].publicKeyType = 1;
  s_aInfo[0].keyUsageType = 0x3;
  s_aInfo[1].publicKeyType = 2;
  s_aInfo[1].keyUsageType = 0x14;
  s_aInfo[dwIndex].issuer = s_aszIssuer[dwIndex];
  s_aInfo[dwIndex].serial = s_aszSerial[dwIndex];
  return &s_aInfo[dwIndex];
}

// The search walks the own certificates by index until the key type and usage fit, then fetches
// the match by its issuer and serial. With a null usage there is no search, and
// OVGetOwnCertificate is called instead.
TEST_F(KeyMediaMethods, TheOwnCertificateOfAKeyKindAndUsageIsSearchedFor) {
  // An empty DER sequence, which is MAA= in Base64. It is static so that the lambdas below can use
  // it without a capture.
  static BYTE s_abDER[2] = {0x30, 0x00};
  m_Table.OVEnumOwnCertificates = [](DWORD dwIndex, OrvelCertificateInfoEx** ppInfo) {
    if (dwIndex > 1)
      return OVErrorCode(OV_ERROR_END_OF_ENUM);
    *ppInfo = OwnCertificate(dwIndex);
    return OVErrorCode(0);
  };
  m_Table.OVFreeCertificateInfoEx = [](OrvelCertificateInfoEx*) {
    rpctest::Recorder()->Call("OVFreeCertificateInfoEx");
  };
  m_Table.OVGetCertificate = [](const char* pszIssuer, const char*, char**, BYTE** ppData, DWORD* pdwLength) {
    // The issuer serves as the name of the recorded call, so a row can tell from "CA one" or "CA
    // two" which certificate was fetched.
    rpctest::Recorder()->Call(pszIssuer);
    *ppData = s_abDER;
    *pdwLength = sizeof s_abDER;
    return OVErrorCode(0);
  };
  m_Table.OVGetOwnCertificate = [](char**, BYTE** ppData, DWORD* pdwLength) {
    rpctest::Recorder()->Call("OVGetOwnCertificate");
    *ppData = s_abDER;
    *pdwLength = sizeof s_abDER;
    return OVErrorCode(0);
  };
  const struct {
    const char* pszParams;
    DWORD dwCode;
    const char* pszCalled;
    int nFreed;  // records given back
  } rows[] = {
      {"[1,1]", 0, "CA one", 1},
      {"[2,20]", 0, "CA two", 2},
      {"[2,1]", 51, nullptr, 2},
      {"[4,0]", 51, nullptr, 2},
      {"[4,null]", 0, "OVGetOwnCertificate", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszParams);
    // A recorder for each row lets the counts start from zero. It is a local object, so the
    // fixture's recorder must be put back before the row ends. Keep to EXPECT in between: a failed
    // ASSERT would return with Recorder() still pointing at the destroyed local.
    ovtest::FakeRecorder calls;
    rpctest::Recorder() = &calls;
    const auto outcome = Run(m_SessionA.get(), row.pszParams, &OVSignRPC::OnGetOwnCertificate);
    EXPECT_EQ(outcome.dwCode, row.dwCode);
    if (row.pszCalled != nullptr) {
      EXPECT_EQ(calls.Calls(row.pszCalled), 1);
      EXPECT_NE(outcome.result.find("\"data\":\"MAA=\""), std::string::npos) << outcome.result;
    }
    EXPECT_EQ(calls.Calls("OVFreeCertificateInfoEx"), row.nFreed);
    rpctest::Recorder() = &m_Calls;
  }
}

// The password the user types in the library's medium dialog stays with
// the service: the page gets the medium without it, and names it back with
// an empty password in its own session only.
TEST_F(KeyMediaMethods, TheDialogsPasswordStaysInThePagesSession) {
  // Stands for the library's dialog: the user chose type 1, device 2 and typed a password there.
  m_Table.OVGetPrivateKeyMedia = [](OrvelKeyMedia* pMedia) {
    *pMedia = {1, 2, "typed secret"};
    return OVErrorCode(0);
  };
  // Records the password the library would get, then fails. The tests below look at the recorded
  // password and not at the outcome.
  m_Table.OVReadPrivateKey = [](const OrvelKeyMedia* pMedia, OrvelOwnerInfo*) {
    rpctest::Record("OVReadPrivateKey", {pMedia->szPassword});
    return OVErrorCode(OV_ERROR_KEY_MEDIA);
  };
  const Outcome chosen = Run(m_SessionA.get(), "[null]", &OVSignRPC::OnGetPrivateKeyMedia);
  ASSERT_EQ(chosen.dwCode, 0u);
  EXPECT_EQ(chosen.result.find("typed"), std::string::npos) << chosen.result;
  EXPECT_NE(chosen.result.find("\"password\":\"\""), std::string::npos) << chosen.result;
  // Builds the parameter list for a medium of type 1, the type chosen in the dialog, so that only
  // the device and the password vary.
  const auto media = [](int device, const char* pszPassword) {
    return std::string(R"([{"className":"OrvelKeyMedia","classVersion":1,"classFields":{"typeIndex":1,"devIndex":)") +
           std::to_string(device) + ",\"password\":\"" + pszPassword + "\"}}]";
  };
  const struct {
    OVRPCSession* pSession;
    std::string params;
    const char* pszReached;
  } rows[] = {
      {m_SessionA.get(), media(2, ""), "typed secret"},
      {m_SessionB.get(), media(2, ""), ""},
      {m_SessionA.get(), media(3, ""), ""},
      {m_SessionA.get(), media(2, "own"), "own"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.params);
    rpctest::Args().clear();
    Run(row.pSession, row.params, &OVSignRPC::OnReadPrivateKeySilently);
    // The arguments are cleared before each run, so a size of 1 proves that this run reached the
    // export. It also guards the index on the next line, hence an ASSERT.
    ASSERT_EQ(rpctest::Args()["OVReadPrivateKey"].size(), 1u);
    EXPECT_EQ(rpctest::Args()["OVReadPrivateKey"][0], row.pszReached);
  }
}

}  // namespace
