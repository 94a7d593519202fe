// The key generation and CA methods over a recording core table: which
// outputs each method asks its export for, how the results are shaped, and
// that a private key reaches a page, or the CA changes what it keeps, only
// after the user's Yes to a question naming the page's Origin.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "RPCRecordingService.h"
#include "RPCTestObjects.h"
#include "TempFolder.h"

namespace rpckeygentest {
namespace {

using rpctest::Args;
using rpctest::Asked;
using rpctest::Record;
using rpctest::RecordingService;
using rpctest::Text;


// The results the table below hands out. They are static arrays, so its OVFreeMemory has nothing
// to release and only counts its calls. A page gets such bytes as Base64, and the tests compare
// that text: the three bytes of "cmp" become Y21w and those of "ce1" become Y2Ux.
BYTE g_abKey[] = {'k', 'e', 'y'};
BYTE g_abInfo[] = {'i', 'n', 'f'};
BYTE g_abRequests[3][3] = {{'r', 'q', '1'}, {'r', 'q', '2'}, {'r', 'q', '3'}};
BYTE g_abCertificates[4][3] = {{'c', 'e', '1'}, {'c', 'e', '2'}, {'c', 'e', '3'}, {'c', 'e', '4'}};
BYTE g_abCMPRequest[] = {'c', 'm', 'p'};
// OVGetCRInfo gives this one zeroed record for whichever request it is asked about, so the
// differing requestType values in a result cannot come from here.
OrvelRequestInfo g_RequestInfo = {};
OrvelParams g_Own = {};
// The CMP server the library holds, and whether it is used.
BOOL g_bUseCMP = FALSE;
char g_szCMPAddress[64] = "";

// Fills an output the way the exports below do. A caller that does not want an output passes null
// for it, and then nothing is written; with only one pointer of the pair set, neither is touched.
void Give(BYTE** ppb, DWORD* pcb, BYTE* pbData, DWORD cbData) {
  if (ppb != nullptr && pcb != nullptr) {
    *ppb = pbData;
    *pcb = cbData;
  }
}

// Builds the table each test starts from. The lambdas capture nothing, so whatever they share with
// a test goes through the globals above or the recorder. Record keeps the arguments as text, to be
// read back by index from Args(), while a call made through Recorder()->Call keeps only its count
// and can be told to fail.
OV_INTERFACE KeyGenerationTable() {
  OV_INTERFACE t = rpctest::StartupTable();
  t.OVFreeMemory = [](void*) { rpctest::Recorder()->Call("OVFreeMemory"); };
  t.OVGeneratePrivateKeyEx = [](OrvelKeyMedia* pMedia, BOOL bFormat, DWORD dwDSTU, DWORD, DWORD, const char* pszPath,
                                DWORD dwInternational, DWORD, const char* pszIntlPath, const OrvelInfo* pInfo,
                                const char* pszUsages, BYTE** ppKey, DWORD* pcbKey, BYTE** ppInfo, DWORD* pcbInfo,
                                BYTE** pp1, DWORD* pcb1, char* psz1, BYTE** pp2, DWORD* pcb2, char* psz2, BYTE** pp3,
                                DWORD* pcb3, char* psz3) {
    // Tests read these nine values by index: 0 is the medium as type/password, 6 the owner's
    // common name, 7 the usages, and 8 one digit for each output in the order key, key
    // information, first, second and third request. A digit is 1 when the output was asked for, so
    // "00110" means the first two requests and nothing else. A new value belongs at the end, or
    // the indexes in the tests shift.
    Record("OVGeneratePrivateKeyEx",
           {pMedia != nullptr ? std::to_string(pMedia->dwTypeIndex) + "/" + pMedia->szPassword : "<null>",
            std::to_string(bFormat), std::to_string(dwDSTU), Text(pszPath), std::to_string(dwInternational),
            Text(pszIntlPath), pInfo != nullptr ? pInfo->commonName : "<null>", Text(pszUsages),
            std::string(Asked(ppKey)) + Asked(ppInfo) + Asked(pp1) + Asked(pp2) + Asked(pp3)});
    Give(ppKey, pcbKey, g_abKey, sizeof g_abKey);
    Give(ppInfo, pcbInfo, g_abInfo, sizeof g_abInfo);
    BYTE** appb[] = {pp1, pp2, pp3};
    DWORD* apcb[] = {pcb1, pcb2, pcb3};
    char* apsz[] = {psz1, psz2, psz3};
    // The name of a request is written whenever its buffer is given, even if the request's bytes
    // were not asked for. "request1.p10" takes 13 bytes with its terminator, within the 16 allowed
    // here.
    for (int i = 0; i < 3; ++i) {
      Give(appb[i], apcb[i], g_abRequests[i], 3);
      if (apsz[i] != nullptr)
        snprintf(apsz[i], 16, "request%d.p10", i + 1);
    }
    return OVErrorCode(0);
  };
  t.OVGetCRInfo = [](const BYTE*, DWORD, OrvelRequestInfo** ppInfo) {
    // Call answers true when a rule set by the test fails this call. The output is then left
    // untouched, so the caller has no description to give back for it.
    if (rpctest::Recorder()->Call("OVGetCRInfo"))
      return OVErrorCode(OV_ERROR_DATA_FORMAT);
    *ppInfo = &g_RequestInfo;
    return OVErrorCode(0);
  };
  t.OVFreeCRInfo = [](OrvelRequestInfo*) { rpctest::Recorder()->Call("OVFreeCRInfo"); };
  t.OVMakeNewCertificate = [](const OrvelKeyMedia* pMedia, const BYTE*, DWORD, const char* pszPassword, DWORD, DWORD,
                              BOOL, DWORD, const char*, DWORD, DWORD, const char*, const OrvelKeyMedia* pNewMedia,
                              const char* pszNewPassword, BYTE** ppKey, DWORD* pcbKey) {
    // Media are recorded only as present or null, and the last value tells whether the new private
    // key was asked for as an output.
    Record("OVMakeNewCertificate", {pMedia != nullptr ? "media" : "<null>", Text(pszPassword),
                                    pNewMedia != nullptr ? "media" : "<null>", Text(pszNewPassword), Asked(ppKey)});
    Give(ppKey, pcbKey, g_abKey, sizeof g_abKey);
    return OVErrorCode(0);
  };
  t.OVMakeNewCertificateEx = [](const OrvelKeyMedia*, const BYTE*, DWORD, const char*, DWORD dwSignKeyType, DWORD,
                                BOOL bNoSeparate, DWORD, const char*, DWORD dwInternational, DWORD, const char*,
                                DWORD dwOption, const char* pszExtraPath, const OrvelKeyMedia*,
                                const char* pszNewPassword, BYTE** ppKey, DWORD* pcbKey, BYTE** pp1, DWORD* pcb1,
                                BYTE** pp2, DWORD* pcb2, BYTE** pp3, DWORD* pcb3, BYTE** pp4, DWORD* pcb4,
                                BYTE** ppRequest, DWORD* pcbRequest) {
    // Index 4 is the value the tests compare: six digits for the key, the four certificates and
    // the CMP request, in the order of the output parameters.
    Record("OVMakeNewCertificateEx",
           {std::to_string(dwSignKeyType) + "/" + std::to_string(bNoSeparate) + "/" + std::to_string(dwInternational),
            std::to_string(dwOption), Text(pszExtraPath), Text(pszNewPassword),
            std::string(Asked(ppKey)) + Asked(pp1) + Asked(pp2) + Asked(pp3) + Asked(pp4) + Asked(ppRequest)});
    Give(ppKey, pcbKey, g_abKey, sizeof g_abKey);
    BYTE** appb[] = {pp1, pp2, pp3, pp4};
    DWORD* apcb[] = {pcb1, pcb2, pcb3, pcb4};
    // The certificates keep their slots: the fourth output yields "ce4" even when the three before
    // it were not asked for. That lets a test see which slots a result was collected from.
    for (int i = 0; i < 4; ++i)
      Give(appb[i], apcb[i], g_abCertificates[i], 3);
    Give(ppRequest, pcbRequest, g_abCMPRequest, sizeof g_abCMPRequest);
    return OVErrorCode(0);
  };
  t.OVMakeNewOwnCertificate = [](DWORD dwSignKeyType, DWORD, BOOL, DWORD, const char* pszPath, DWORD, DWORD,
                                 const char* pszIntlPath) {
    Record("OVMakeNewOwnCertificate", {std::to_string(dwSignKeyType), Text(pszPath), Text(pszIntlPath)});
    return OVErrorCode(0);
  };
  t.OVChangeOwnCertificatesStatus = [](DWORD dwKind, DWORD dwReason) {
    Record("OVChangeOwnCertificatesStatus", {std::to_string(dwKind), std::to_string(dwReason)});
    return OVErrorCode(0);
  };
  // The caller gets the address of g_Own itself, not a copy, so a test changes the answer by
  // writing to the global. OVFreeOrvelParams below accordingly releases nothing and only counts.
  t.OVGetOwnOrvelParams = [](OrvelParams** ppParams) {
    Record("OVGetOwnOrvelParams", {});
    *ppParams = &g_Own;
    return OVErrorCode(0);
  };
  t.OVFreeOrvelParams = [](OrvelParams*) { rpctest::Recorder()->Call("OVFreeOrvelParams"); };
  t.OVModifyOwnOrvelParams = [](const char* pszPhone, const char* pszEMail) {
    Record("OVModifyOwnOrvelParams", {Text(pszPhone), Text(pszEMail)});
    return OVErrorCode(0);
  };
  // The globals are read at the time of the call, so a test may switch the server between two runs
  // without building the table again.
  t.OVGetCMPSettings = [](BOOL* pbUse, char* pszAddress, char* pszPort, char* pszCommonName) {
    return rpctest::GiveCMPSettings(g_bUseCMP, g_szCMPAddress, pbUse, pszAddress, pszPort, pszCommonName);
  };
  return t;
}

// A medium as a page sends it. OVGeneratePrivateKeyEx records its type and password as "0/media
// pw".
const char kMedia[] =
    "{\"className\":\"OrvelKeyMedia\",\"classVersion\":1,\"classFields\":"
    "{\"typeIndex\":0,\"devIndex\":0,\"password\":\"media pw\"}}";
// The eight values that describe the keys: signKeyType, signKeyParams,
// noSeparateAgreementKey, agreementKeyParams, paramsPath, extraKeyTypes,
// extraKeyParams, extraParamsPath.
std::string Keys(int nSign, bool bNoSeparate, int nExtra) {
  // The result has no brackets, so callers can splice it into a longer parameter list. Keys(1,
  // false, 0) gives 1,1,false,1,null,0,2,null: only the two key types and the flag vary, and both
  // paths stay null so that no file question arises.
  return std::to_string(nSign) + ",1," + (bNoSeparate ? "true" : "false") + ",1,null," + std::to_string(nExtra) +
         ",2,null";
}
// Builds the full parameter list of GeneratePrivateKeyEx. The last two flags ask for the key
// information and for the private key itself; only the second of them makes the method put a
// question to the user.
std::string Generate(int nSign, bool bNoSeparate, int nExtra, bool bKeyInfo, bool bKey) {
  return std::string("[false,") + kMedia + ",false," + Keys(nSign, bNoSeparate, nExtra) + "," +
         rpctest::OrvelInfoObject("Owner Name", "", "") +
         ",\"1.2.3\"," + (bKeyInfo ? "true" : "false") + "," + (bKey ? "true" : "false") + "]";
}
// The requestType values of a GeneratePrivateKeyEx result, in order.
std::string RequestTypes(const std::string& result) {
  // The searched text is 14 characters long, so the value starts at at + 14, and one character is
  // taken because the types in use are single digits. A result holding types 1 and 2 yields "12",
  // and one without requests yields an empty string.
  std::string types;
  for (size_t at = result.find("\"requestType\":"); at != std::string::npos;
       at = result.find("\"requestType\":", at + 1))
    types += result.substr(at + 14, 1);
  return types;
}

class KeyGenerationMethods : public RecordingService {
 protected:
  // The globals outlive a test, so they are put back here; otherwise a server or recorded
  // arguments left by one test would show up in the next. The pass phrase is set to a text that
  // can be searched for in a result.
  void SetUp() override {
    m_Table = KeyGenerationTable();
    Args().clear();
    g_Own = {};
    strcpy(g_Own.passPhrase, "kept pass phrase");
    strcpy(g_Own.phone, "+380441234567");
    g_bUseCMP = FALSE;
    g_szCMPAddress[0] = '\0';
    RecordingService::SetUp();
  }
};

// Each row ties the key types a page names to the outputs the export is asked for and to the shape
// of the result. A signing key brings the first request, a separate agreement key the second and a
// further key the third. With no key type at all the export is still called, and the result holds
// an empty list of requests.
TEST_F(KeyGenerationMethods, GeneratePrivateKeyExAsksForTheRequestsAndTheKeyItsParametersName) {
  const struct {
    const char* pszWhat;
    std::string params;
    std::string asked;     // key, key information, the three requests
    std::string types;     // the requestType of each request returned
    bool bKeyElement;      // the result has its second element
  } rows[] = {
      {"no key at all: [[]]", Generate(0, false, 0, false, false), "00000", "", false},
      {"a signing key that also agrees keys", Generate(1, true, 0, false, false), "00100", "1", false},
      {"separate signing and agreement keys", Generate(1, false, 0, false, false), "00110", "12", false},
      {"a further key alone", Generate(0, false, 2, true, false), "01001", "3", true},
      {"all three with the key", Generate(8, false, 2, true, true), "11111", "123", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    Args().clear();
    m_Calls.Reset();
    // Only the last row hands the key to the page and needs this Yes. The recorder, arguments and
    // texts are cleared for each row because the counts below are per run.
    m_Boxes.answers = {IDYES};
    m_Boxes.texts.clear();
    const auto outcome = Run(m_SessionA.get(), row.params, &OVSignRPC::OnGeneratePrivateKeyEx);
    ASSERT_EQ(outcome.dwCode, 0u) << outcome.result;
    const std::vector<std::string>& args = Args()["OVGeneratePrivateKeyEx"];
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[0], "0/media pw");
    EXPECT_EQ(args[6], "Owner Name");
    EXPECT_EQ(args[7], "1.2.3");
    EXPECT_EQ(args[8], row.asked);
    EXPECT_EQ(RequestTypes(outcome.result), row.types) << outcome.result;
    EXPECT_EQ(outcome.result.find("OrvelPrivateKeyInfo") != std::string::npos, row.bKeyElement) << outcome.result;
    // rfind with position 0 matches only at the very start, so this checks a prefix: the list of
    // requests comes first and is either empty or opens with an object.
    EXPECT_EQ(outcome.result.rfind(row.types.empty() ? "[[]" : "[[{", 0), 0u) << outcome.result;
    // Every request's description is given back, and every buffer.
    EXPECT_EQ(m_Calls.Calls("OVFreeCRInfo"), m_Calls.Calls("OVGetCRInfo"));
    // Each output that was asked for is one buffer to give back, so the digits predict the count:
    // "01001" means two calls and "11111" means five.
    EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), static_cast<int>(std::count(row.asked.begin(), row.asked.end(), '1')));
  }
}

// The parameters ask for the key information and all three requests, which makes four buffers.
// OVFreeCRInfo is expected once because one description was obtained before the failing one. The
// buffers must go back although no result is built from them.
TEST_F(KeyGenerationMethods, ARequestThatCannotBeDescribedAnswersItsCodeAndEveryBufferGoesBack) {
  m_Calls.SetRule("OVGetCRInfo", {1, 1, false});
  const auto outcome = Run(m_SessionA.get(), Generate(1, false, 2, true, false), &OVSignRPC::OnGeneratePrivateKeyEx);
  EXPECT_EQ(outcome.dwCode, static_cast<DWORD>(OV_ERROR_DATA_FORMAT));
  EXPECT_EQ(outcome.result, "null");
  EXPECT_EQ(m_Calls.Calls("OVFreeCRInfo"), 1);
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), 4);
}

// The further key types act as bits: 2 brings the third certificate, 4 the fourth and 6 both. A
// signing key brings the first, and the second is added only when the agreement key is separate.
// The CMP request is asked for in each row, and the key in none, since no medium is named.
TEST_F(KeyGenerationMethods, MakeNewCertificateExGivesTheCertificatesOfTheKindsAskedFor) {
  const struct {
    std::string keys;
    std::string asked;  // key, the four certificates, the CMP request
    int nCertificates;
  } rows[] = {
      {Keys(0, false, 6), "000111", 2},
      {Keys(0, false, 2), "000101", 1},
      {Keys(1, false, 0), "011001", 2},
      {Keys(1, true, 4), "010011", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keys);
    Args().clear();
    const auto outcome = Run(m_SessionA.get(), "[null,null,null," + row.keys + ",7,null,null,null]",
                             &OVSignRPC::OnMakeNewCertificateEx);
    ASSERT_EQ(outcome.dwCode, 0u) << outcome.result;
    EXPECT_EQ(Args()["OVMakeNewCertificateEx"][4], row.asked);
    // The certificates of the kinds asked for land one after another.
    std::string expected = "\"certificates\":[";
    const char* const kData[] = {"Y2Ux", "Y2Uy", "Y2Uz", "Y2U0"};
    // i walks the four output slots and n counts the certificates already written, so that a comma
    // comes before each one but the first. For "010011" the list is Y2Ux, Y2U0, with no gap left
    // for the two slots that were not asked for.
    for (int i = 0, n = 0; i < 4; ++i)
      if (row.asked[1 + i] == '1')
        expected += std::string(n++ != 0 ? "," : "") + "{\"classFields\":{\"data\":\"" + kData[i] +
                    "\"},\"className\":\"OrvelByteArray\",\"classVersion\":1}";
    EXPECT_NE(outcome.result.find(expected + "]"), std::string::npos) << outcome.result;
    // The first digit is the key and the last the CMP request, so both are cut off before the
    // certificates are counted.
    EXPECT_EQ(std::count(row.asked.begin() + 1, row.asked.end() - 1, '1'), row.nCertificates);
    EXPECT_NE(outcome.result.find("\"privateKey\":null"), std::string::npos) << outcome.result;
    EXPECT_NE(outcome.result.find("\"cmpRequest\":\"Y21w\""), std::string::npos) << outcome.result;
  }
}

// Covers handing a key to the page and changing what the CA keeps. The words looked for are
// Ukrainian and must match the inflected form in the question: "key", "status", "certificates" and
// "registration". kMake is an unfinished parameter list; each row that uses it adds the values its
// method still needs and the closing bracket.
TEST_F(KeyGenerationMethods, NoToAConfirmedActionAnswers12AndReachesNoExport) {
  const std::string kMake = "[" + std::string(kMedia) + ",null,\"pw\"," + Keys(1, false, 0) + ",";
  const struct {
    const char* pszWhat;
    rpctest::Handler handler;
    std::string params;
    const char* pszExport;
    const wchar_t* pwszAction;  // a word of the question
  } rows[] = {
      {"a new key handed to the page", &OVSignRPC::OnGeneratePrivateKeyEx, Generate(1, false, 0, false, true),
       "OVGeneratePrivateKeyEx", L"ключ"},
      {"a renewed key handed to the page", &OVSignRPC::OnMakeNewCertificate,
       kMake + std::string(kMedia) + ",\"new pw\"]", "OVMakeNewCertificate", L"ключ"},
      {"a renewed key handed to the page, Ex", &OVSignRPC::OnMakeNewCertificateEx,
       kMake + "0,null," + std::string(kMedia) + ",\"new pw\"]", "OVMakeNewCertificateEx", L"ключ"},
      {"revocation of the own certificates", &OVSignRPC::OnChangeOwnCertificatesStatus, "[1,0]",
       "OVChangeOwnCertificatesStatus", L"статус"},
      {"new own certificates", &OVSignRPC::OnMakeNewOwnCertificate, "[" + Keys(1, false, 0) + "]",
       "OVMakeNewOwnCertificate", L"сертифікатів"},
      {"changed registration data", &OVSignRPC::OnModifyOwnOrvelParams, "[\"+380440000000\",null]",
       "OVModifyOwnOrvelParams", L"реєстраційних"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszWhat);
    ExpectConfirmed(row.params, row.handler, row.pszExport, row.pwszAction);
  }
}

// Key information alone is no reason to ask, even though a key is generated. With null media,
// OVMakeNewCertificate gets a null key output, which is the "0" at the end of its recorded
// arguments.
TEST_F(KeyGenerationMethods, NothingIsAskedWhenNoKeyGoesToThePage) {
  EXPECT_EQ(Run(m_SessionA.get(), Generate(1, false, 0, true, false), &OVSignRPC::OnGeneratePrivateKeyEx).dwCode, 0u);
  const std::string keys = Keys(1, false, 0);
  EXPECT_EQ(Run(m_SessionA.get(), "[null,null,null," + keys + ",null,null]", &OVSignRPC::OnMakeNewCertificate).dwCode,
            0u);
  EXPECT_EQ(Args()["OVMakeNewCertificate"], (std::vector<std::string>{"<null>", "<null>", "<null>", "<null>", "0"}));
  EXPECT_TRUE(m_Boxes.texts.empty());
}

// Pages may change the CMP settings under this policy: the CA methods reach
// a server only when the policy allows it.
class KeyGenerationPolicy : public KeyGenerationMethods {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "the policy comes from a file owned by root";
    rpctest::WritePolicy(&m_Service, m_dir,
                         "ForbiddenSettings=0xFFBF\nAllowedServers=cmp.example:80 http://cmp.example:80\n");
    if (HasFatalFailure())
      return;
    KeyGenerationMethods::SetUp();
  }

  ovtest::TempFolder m_dir;
};

// A user's No would answer 12, and Yes is queued for each row, so the 2 of the first row comes
// from the policy. The recorder is not reset between rows: nReached goes 0, 1, 2, and both exports
// must keep pace with it.
TEST_F(KeyGenerationPolicy, ACMPServerAPageMaySetIsReachedOnlyWhenThePolicyAllowsIt) {
  g_bUseCMP = TRUE;
  const struct {
    const char* pszAddress;
    DWORD dwCode;
  } rows[] = {{"cmp.other.example", 2}, {"cmp.example", 0}, {"http://cmp.example", 0}};
  int nReached = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszAddress);
    strcpy(g_szCMPAddress, row.pszAddress);
    m_Boxes.answers = {IDYES, IDYES};
    nReached += row.dwCode == 0 ? 1 : 0;
    EXPECT_EQ(Run(m_SessionA.get(), "[]", &OVSignRPC::OnGetOwnOrvelParams).dwCode, row.dwCode);
    EXPECT_EQ(Run(m_SessionA.get(), "[1,0]", &OVSignRPC::OnChangeOwnCertificatesStatus).dwCode, row.dwCode);
    EXPECT_EQ(m_Calls.Calls("OVGetOwnOrvelParams"), nReached);
    EXPECT_EQ(m_Calls.Calls("OVChangeOwnCertificatesStatus"), nReached);
  }
  // Without a server set the user chooses one in the library's dialog.
  g_bUseCMP = FALSE;
  // The address is the one refused above. With the use flag off it no longer counts, and the call
  // goes through.
  strcpy(g_szCMPAddress, "cmp.other.example");
  EXPECT_EQ(Run(m_SessionA.get(), "[]", &OVSignRPC::OnGetOwnOrvelParams).dwCode, 0u);
}

TEST_F(KeyGenerationMethods, MismatchesAndRefusedPathsStopBeforeTheLibrary) {
  // The first parameter is read and not used, but it must be a bool.
  std::string params = Generate(1, false, 0, false, false);
  // Replaces the five characters of "false" after the bracket with 1, a number where a bool is
  // due. The next run drops "[1" with substr(2) and puts "[true" in front, so the same list passes
  // with the other bool value.
  params.replace(1, 5, "1");
  EXPECT_EQ(Run(m_SessionA.get(), params, &OVSignRPC::OnGeneratePrivateKeyEx).dwCode, 2u);
  EXPECT_EQ(Run(m_SessionA.get(), "[true" + params.substr(2), &OVSignRPC::OnGeneratePrivateKeyEx).dwCode, 0u);
  // A refused paramsPath ends the run before the later paths are asked.
  m_Calls.Reset();
  m_Boxes.texts.clear();
  // The two Yes answers are spare. If the method went on to /tmp/p2 or /tmp/p3 after the refusal
  // they would be used up, and the number of questions would exceed two.
  m_Boxes.answers = {IDNO, IDNO, IDYES, IDYES};
  EXPECT_EQ(Run(m_SessionA.get(), "[null,null,null,1,1,false,1,\"/tmp/p1\",2,2,\"/tmp/p2\",0,\"/tmp/p3\",null,null]",
                &OVSignRPC::OnMakeNewCertificateEx)
                .dwCode,
            2u);
  // The whole file system, then the first path: both refused.
  ASSERT_EQ(m_Boxes.texts.size(), 2u);
  EXPECT_NE(m_Boxes.texts[1].find(L"/tmp/p1"), std::wstring::npos);
  EXPECT_EQ(m_Calls.Calls("OVMakeNewCertificateEx"), 0);
}

// The passPhrase field stays in the result but is empty, so the object keeps its shape for the
// page. The phone number is checked too, to show that the rest of the record does arrive.
TEST_F(KeyGenerationMethods, TheRegistrationPassPhraseNeverReachesThePage) {
  const auto outcome = Run(m_SessionA.get(), "[]", &OVSignRPC::OnGetOwnOrvelParams);
  ASSERT_EQ(outcome.dwCode, 0u);
  EXPECT_NE(outcome.result.find("\"passPhrase\":\"\""), std::string::npos) << outcome.result;
  EXPECT_NE(outcome.result.find("+380441234567"), std::string::npos) << outcome.result;
  EXPECT_EQ(outcome.result.find("kept pass phrase"), std::string::npos);
  EXPECT_EQ(m_Calls.Calls("OVFreeOrvelParams"), 1);
}

// A phone of 33 characters is refused before the question, so the queued Yes is still there for
// the second run. There a null phone reaches the export as null and not as an empty string.
TEST_F(KeyGenerationMethods, LimitsAndNullsOfTheRegistrationData) {
  m_Boxes.answers = {IDYES};
  EXPECT_EQ(Run(m_SessionA.get(), "[\"" + std::string(33, '1') + "\",null]", &OVSignRPC::OnModifyOwnOrvelParams).dwCode,
            2u);
  EXPECT_TRUE(m_Boxes.texts.empty());
  EXPECT_EQ(Run(m_SessionA.get(), "[null,\"me@example.org\"]", &OVSignRPC::OnModifyOwnOrvelParams).dwCode, 0u);
  EXPECT_EQ(Args()["OVModifyOwnOrvelParams"], (std::vector<std::string>{"<null>", "me@example.org"}));
}

}  // namespace
}  // namespace rpckeygentest
