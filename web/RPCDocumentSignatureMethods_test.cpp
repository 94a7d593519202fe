// The ASiC and XAdES methods over a recording core table: the names and
// the items agree in count before the library is reached, signing asks the
// key question, context tokens are read for their own class, item names
// cross in the service's code page, and what the library made is given
// back to it, through the context where it was made on one.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RPCContextClasses.h"
#include "RPCRecordingService.h"

namespace docsigmethods {

using rpctest::Args;
using rpctest::Handler;
using rpctest::Record;
using rpctest::Recorder;
using rpctest::RecordingService;
using rpctest::Text;

// Stands for whatever the library makes or a page sends. In Base64 it is UEsDBA==, the text the
// tests expect in answers.
BYTE g_Document[] = {'P', 'K', 3, 4};
// Appears in answers as MAMCAQU= in Base64.
BYTE g_Certificate[] = {0x30, 0x03, 0x02, 0x01, 0x05};
// The literal's own closing zero follows the written one and makes the empty text that ends the
// list. The names are out of alphabetical order so that a sorted answer would fail. A name
// starting with a digit from 0 to 7 would be drawn into the \0 escape before it.
char g_szReferences[] = "b.txt\0a.txt\0";
OrvelCertificateInfoEx g_SignerInfo = {};
OrvelTimeInfo g_TimeInfo = {};
// The code that the signer and time fakes return. With a value other than 0 they leave their
// outputs untouched.
DWORD g_dwSignerCode = 0;
// Only the addresses matter: each byte stands for one context handle, and the fakes tell contexts
// apart by comparing pointers.
BYTE g_KeyContext = 0, g_OtherKeyContext = 0, g_LibraryContext = 0;

// Makes a multi-string comparable: "a\0b\0\0" becomes "a|b|". A null list gives "<null>" and an
// empty one an empty text, so the two cannot be confused.
std::string Names(const char* p) {
  if (p == nullptr)
    return "<null>";
  std::string s;
  for (; *p != '\0'; p += strlen(p) + 1)
    s += std::string(p) + "|";
  return s;
}

// Walks the items by the number of names, as the library does. With the names a and b and the
// lengths 2 and 3 it gives "ab|cde|".
std::string Items(const char* pszNames, const BYTE* const* ppData, const ULONGLONG* pqwLengths) {
  // Both arrays have to be null together; "<half>" makes a test fail if one of them is missing.
  if (ppData == nullptr || pqwLengths == nullptr)
    return ppData == nullptr && pqwLengths == nullptr ? "<null>" : "<half>";
  std::string s;
  // Takes the bytes by their given length and not up to a zero, so a wrong length shows in the
  // text.
  for (const char* p = pszNames; p != nullptr && *p != '\0'; p += strlen(p) + 1, ++ppData, ++pqwLengths)
    s += std::string(reinterpret_cast<const char*>(*ppData), static_cast<size_t>(*pqwLengths)) + "|";
  return s;
}

// Hands out a static buffer, so a test can check by its address that this very buffer was given
// back.
OVErrorCode Made(BYTE** ppOut, DWORD* pcbOut) {
  *ppOut = g_Document;
  *pcbOut = sizeof g_Document;
  return 0;
}

OVErrorCode Signer(OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate, DWORD* pcbCertificate) {
  // Fails before setting an output, so a test can check that nothing is freed after an error.
  if (g_dwSignerCode != 0)
    return g_dwSignerCode;
  *ppInfo = &g_SignerInfo;
  *ppCertificate = g_Certificate;
  *pcbCertificate = sizeof g_Certificate;
  return 0;
}

// Builds on the startup table and replaces the exports under test. The lambdas capture nothing, as
// they must to become plain function pointers, which is why the state they share is global.
OV_INTERFACE Table() {
  OV_INTERFACE t = rpctest::StartupTable();
  t.OVASiCSignData = [](DWORD dwType, DWORD dwSignType, DWORD dwLevel, const char* pszNames, const BYTE* const* ppData,
                        const ULONGLONG* pqwLengths, BYTE** ppOut, DWORD* pcbOut) {
    // Joins the three numbers in the order received, so swapped parameters would show.
    Record("OVASiCSignData", {std::to_string(dwType) + "," + std::to_string(dwSignType) + "," + std::to_string(dwLevel),
                              Names(pszNames), Items(pszNames, ppData, pqwLengths)});
    return Made(ppOut, pcbOut);
  };
  t.OVXAdESSignData = [](DWORD, DWORD, const char* pszNames, const BYTE* const* ppData, const ULONGLONG* pqwLengths,
                         BYTE** ppOut, DWORD* pcbOut) {
    Record("OVXAdESSignData", {Names(pszNames), Items(pszNames, ppData, pqwLengths)});
    return Made(ppOut, pcbOut);
  };
  t.OVCtxASiCSignData = [](void* h, ULONGLONG qwAlgorithm, DWORD, DWORD, DWORD, const char* pszNames,
                           const BYTE* const* ppData, const ULONGLONG* pqwLengths, BYTE** ppOut, DWORD* pcbOut) {
    // Records which context arrived as a word, since an address would differ from run to run.
    Record("OVCtxASiCSignData", {h == &g_KeyContext ? "key" : "other", std::to_string(qwAlgorithm), Names(pszNames),
                                 Items(pszNames, ppData, pqwLengths)});
    return Made(ppOut, pcbOut);
  };
  t.OVCtxXAdESSignData = [](void* h, ULONGLONG, DWORD, DWORD, const char* pszNames, const BYTE* const* ppData,
                            const ULONGLONG* pqwLengths, BYTE** ppOut, DWORD* pcbOut) {
    Record("OVCtxXAdESSignData",
           {h == &g_KeyContext ? "key" : "other", Names(pszNames), Items(pszNames, ppData, pqwLengths)});
    return Made(ppOut, pcbOut);
  };
  t.OVASiCAppendSign = [](DWORD, const char* pszNames, const BYTE*, DWORD, BYTE** ppOut, DWORD* pcbOut) {
    Record("OVASiCAppendSign", {Names(pszNames)});
    return Made(ppOut, pcbOut);
  };
  t.OVXAdESVerifyData = [](const char* pszNames, const BYTE* const* ppData, const ULONGLONG* pqwLengths, DWORD,
                           const BYTE*, DWORD, OrvelSignInfo* pInfo) {
    Record("OVXAdESVerifyData", {Names(pszNames), Items(pszNames, ppData, pqwLengths)});
    // Marks the information as filled, so that there is a signature to report.
    pInfo->isFilled = 1;
    // The return type of the lambda is deduced, and a bare 0 would make it int. The cast gives the
    // type that the slot has.
    return OVErrorCode(0);
  };
  t.OVASiCGetSignerInfo = [](DWORD, const BYTE*, DWORD, OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                             DWORD* pcbCertificate) {
    Record("OVASiCGetSignerInfo", {});
    return Signer(ppInfo, ppCertificate, pcbCertificate);
  };
  t.OVCtxXAdESGetSignerInfo = [](void* h, DWORD, const BYTE*, DWORD, OrvelCertificateInfoEx** ppInfo,
                                 BYTE** ppCertificate, DWORD* pcbCertificate) {
    // Expects the library context here, where the signing fakes expect the key context.
    Record("OVCtxXAdESGetSignerInfo", {h == &g_LibraryContext ? "library" : "other"});
    return Signer(ppInfo, ppCertificate, pcbCertificate);
  };
  t.OVASiCGetSignTimeInfo = [](DWORD, const BYTE*, DWORD, OrvelTimeInfo** ppInfo) {
    Record("OVASiCGetSignTimeInfo", {});
    // Unlike Signer, this fake has no helper, so it tests the shared code itself.
    if (g_dwSignerCode != 0)
      return OVErrorCode(g_dwSignerCode);
    *ppInfo = &g_TimeInfo;
    return OVErrorCode(0);
  };
  t.OVXAdESGetSignReferences = [](DWORD, const BYTE*, DWORD, char** ppszNames) {
    Record("OVXAdESGetSignReferences", {});
    *ppszNames = g_szReferences;
    return OVErrorCode(0);
  };
  t.OVASiCGetReference = [](const BYTE*, DWORD, const char* pszReference, BYTE** ppData, DWORD* pcbData) {
    // Keeps the name as raw bytes, which lets a test see the code page it crossed in.
    Record("OVASiCGetReference", {Text(pszReference)});
    return Made(ppData, pcbData);
  };
  // Records the pointer's identity only. The structure is a global variable, so nothing may really
  // be freed.
  t.OVFreeCertificateInfoEx = [](OrvelCertificateInfoEx* p) {
    Record("OVFreeCertificateInfoEx", {Text(p == &g_SignerInfo ? "signer" : "other")});
  };
  t.OVCtxFreeCertificateInfoEx = [](void* h, OrvelCertificateInfoEx* p) {
    Record("OVCtxFreeCertificateInfoEx",
           {h == &g_LibraryContext ? "library" : "other", p == &g_SignerInfo ? "signer" : "other"});
  };
  t.OVCtxFreeMemory = [](void* h, void* p) {
    // Recorded twice: the raw pointers for comparing addresses, and a word for the context. Record
    // keeps the last call's arguments, while push_back collects one word per call until a test
    // clears the list.
    Recorder()->Call("OVCtxFreeMemory", h, p);
    Args()["OVCtxFreeMemory"].push_back(h == &g_KeyContext ? "key" : h == &g_LibraryContext ? "library" : "other");
  };
  t.OVFreeTimeInfo = [](OrvelTimeInfo* p) { Recorder()->Call("OVFreeTimeInfo", p); };
  t.OVFreeSignInfo = [](OrvelSignInfo*) { Recorder()->Call("OVFreeSignInfo"); };
  t.OVShowSignInfo = [](OrvelSignInfo*) { Recorder()->Call("OVShowSignInfo"); };
  return t;
}

// Contains the site of session A, so comparing the whole text also checks that the right page is
// named.
const std::wstring kSigningQuestion =
    L"Web-сайт https://a.example запитує дозвіл на використання ос. ключа для підпису. Дозволити?";

// Builds the JSON form in which a byte array travels. The Base64 text goes in unescaped, which its
// alphabet allows.
std::string Bytes(const char* pszBase64) {
  return std::string("{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"") + pszBase64 +
         "\"}}";
}
// "ab" and "cde".
const std::string kTwoItems = "[" + Bytes("YWI=") + "," + Bytes("Y2Rl") + "]";
// The same four bytes as g_Document.
const std::string kDocument = Bytes("UEsDBA==");

class DocumentSignatureMethods : public RecordingService {
 protected:
  // The globals outlive a test, so they are set anew here; a code or a recorded argument left by
  // one test would otherwise reach the next.
  void SetUp() override {
    m_Table = Table();
    g_dwSignerCode = 0;
    // Replaced as a whole first, so that the fields not named below are zero again.
    g_SignerInfo = OrvelCertificateInfoEx{};
    g_SignerInfo.isFilled = 1;
    g_SignerInfo.version = 9;
    g_TimeInfo = OrvelTimeInfo{};
    Args().clear();
    RecordingService::SetUp();
  }

  // Token: the class object a page got for the handle, in the session.
  std::string Token(OVRPCSession* pSession, RPCHandleClass dwClass, void* h) {
    // Runs a small handler through Run as a page's request would. Its steps have a Write and no
    // Call, so it reaches no signing or query export. The answer's JSON is then pasted into later
    // requests as a parameter.
    return Run(pSession, "[]",
               [dwClass, h](OVSignRPC* p, JSONRPCMessage* m, IRPCArray* a, IRPCItem* r) {
                 RPCMethodSteps steps;
                 // Registers the handle under the same lock setting that the context methods of
                 // this program use for writing.
                 steps.bWriteUnderLock = TRUE;
                 steps.Write = [&]() -> BOOL {
                   // Knows two classes: whatever is not RPC_HANDLE_CONTEXT is written as a private
                   // key context.
                   if (dwClass == RPC_HANDLE_CONTEXT)
                     return WriteContext(m, h, r);
                   // A key context is written together with its owner; an empty one will do, as
                   // these tests do not look at it.
                   OrvelOwnerInfo owner = {};
                   return WritePrivateKeyContext(m, h, &owner, r);
                 };
                 return p->RunMethod(m, a, r, steps);
               })
        .result;
  }
};

TEST_F(DocumentSignatureMethods, NamesAndItemsOfAnotherCountAreRefusedBeforeAnyQuestionOrCall) {
  const std::string threeNames = "[\"a\",\"b\",\"c\"]", oneName = "[\"a\"]";
  // A valid token is needed, because a bad one would be refused with the same code 2 and hide
  // whether the counts were compared.
  const std::string key = Token(m_SessionA.get(), RPC_HANDLE_PRIVATE_KEY_CONTEXT, &g_KeyContext);
  // Each row names the export that must stay uncalled. The rows have more names than items, fewer,
  // and none, across the methods that take both lists.
  const struct {
    const char* what;
    Handler handler;
    std::string params;
    const char* pszExport;
  } rows[] = {
      {"XAdESSign with 3 names and 2 items", &OVSignRPC::OnXAdESSign, "[1,1," + threeNames + "," + kTwoItems + "]",
       "OVXAdESSignData"},
      {"ASiCSign with 1 name and 2 items", &OVSignRPC::OnASiCSign, "[2,2,1," + oneName + "," + kTwoItems + "]",
       "OVASiCSignData"},
      {"CtxASiCSign with 3 names", &OVSignRPC::OnCtxASiCSign,
       "[" + key + ",2,2,2,1," + threeNames + "," + kTwoItems + "]", "OVCtxASiCSignData"},
      {"CtxXAdESSign with 1 name", &OVSignRPC::OnCtxXAdESSign, "[" + key + ",2,1,1," + oneName + "," + kTwoItems + "]",
       "OVCtxXAdESSignData"},
      {"XAdESVerify with 3 names", &OVSignRPC::OnXAdESVerify,
       "[" + threeNames + "," + kTwoItems + ",0," + kDocument + ",null]", "OVXAdESVerifyData"},
      {"XAdESVerify with no names for 2 items", &OVSignRPC::OnXAdESVerify,
       "[[]," + kTwoItems + ",0," + kDocument + ",null]", "OVXAdESVerifyData"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Calls and questions are cleared for each row, so a failure points to the row that caused it.
    m_Calls.Reset();
    m_Boxes.texts.clear();
    // A yes is ready although no question is expected: if one were asked, the call would go
    // through and the checks below would fail.
    m_Boxes.answers = {IDYES};
    const auto outcome = Run(m_SessionA.get(), row.params, row.handler);
    // Code 2 is the refusal of the parameters. A refusal by the user would be 12.
    EXPECT_EQ(outcome.dwCode, 2u);
    EXPECT_EQ(outcome.result, "null");
    EXPECT_EQ(m_Calls.Calls(row.pszExport), 0);
    EXPECT_TRUE(m_Boxes.texts.empty()) << "nothing is asked for a request that does not fit";
  }
}

// Follows one allowance through its life: session A is asked once and then signs in both formats,
// while session B has to be asked for itself.
TEST_F(DocumentSignatureMethods, SigningWithTheCurrentKeyAsksOnceAndTheItemsReachTheLibraryWhole) {
  m_Boxes.answers = {IDYES};
  const auto signed1 = Run(m_SessionA.get(), "[2,2,1,[\"a.txt\",\"b.txt\"]," + kTwoItems + "]", &OVSignRPC::OnASiCSign);
  EXPECT_EQ(signed1.dwCode, 0u);
  EXPECT_EQ(signed1.result, "\"UEsDBA==\"");
  // The items arrive with the lengths 2 and 3, paired with the names in the order of the request.
  EXPECT_EQ(Args()["OVASiCSignData"], (std::vector<std::string>{"2,2,1", "a.txt|b.txt|", "ab|cde|"}));
  // The buffer went back to the library after its bytes were copied into the answer.
  EXPECT_EQ(m_Calls.Arg("OVFreeMemory", 0), reinterpret_cast<uintptr_t>(g_Document));
  ASSERT_EQ(m_Boxes.texts.size(), 1u);
  EXPECT_EQ(m_Boxes.texts[0], kSigningQuestion);

  // The allowance holds for the session's next signing, of either format.
  EXPECT_EQ(Run(m_SessionA.get(), "[1,1,[\"a\",\"b\"]," + kTwoItems + "]", &OVSignRPC::OnXAdESSign).dwCode, 0u);
  EXPECT_EQ(Args()["OVXAdESSignData"], (std::vector<std::string>{"a|b|", "ab|cde|"}));
  EXPECT_EQ(Run(m_SessionA.get(), "[1,null," + kDocument + "]", &OVSignRPC::OnASiCAppendSign).dwCode, 0u);
  EXPECT_EQ(Args()["OVASiCAppendSign"], (std::vector<std::string>{"<null>"})) << "a null name list passes null";
  // Still the one question from the first signing, after two more signings in the same session.
  EXPECT_EQ(m_Boxes.texts.size(), 1u);

  // Another page is asked for itself, and a No reaches nothing.
  m_Calls.Reset();
  // The reset clears the recorded calls and not the questions, which keep adding up from the first
  // part.
  m_Boxes.answers = {IDNO};
  EXPECT_EQ(Run(m_SessionB.get(), "[1,1,[\"a\",\"b\"]," + kTwoItems + "]", &OVSignRPC::OnXAdESSign).dwCode, 12u);
  EXPECT_EQ(Run(m_SessionB.get(), "[1,[\"a\"]," + kDocument + "]", &OVSignRPC::OnASiCAppendSign).dwCode, 12u);
  EXPECT_EQ(m_Calls.Calls("OVXAdESSignData"), 0);
  EXPECT_EQ(m_Calls.Calls("OVASiCAppendSign"), 0);
  // One question for session A and two for session B: a no is not remembered, so the second
  // request asks again.
  ASSERT_EQ(m_Boxes.texts.size(), 3u);
  EXPECT_NE(m_Boxes.texts[1].find(L"https://b.example"), std::wstring::npos);
}

TEST_F(DocumentSignatureMethods, ContextVariantsTakeTheirOwnClassAndGiveBackThroughTheContext) {
  const std::string key = Token(m_SessionA.get(), RPC_HANDLE_PRIVATE_KEY_CONTEXT, &g_KeyContext);
  const std::string library = Token(m_SessionA.get(), RPC_HANDLE_CONTEXT, &g_LibraryContext);
  // The rest of a request after its token: algorithm 2, type 2, sign type 2, level 1, then the
  // lists. The token goes in front, so the same tail serves several contexts.
  const std::string sign = ",2,2,2,1,[\"a\",\"b\"]," + kTwoItems + "]";

  // A library context where a key context belongs, or another page's
  // token, fails before any question or call.
  EXPECT_EQ(Run(m_SessionA.get(), "[" + library + sign, &OVSignRPC::OnCtxASiCSign).dwCode, 2u);
  // The opposite mix-up: a key context where a library context belongs.
  EXPECT_EQ(Run(m_SessionA.get(), "[" + key + ",2,0," + kDocument + "]", &OVSignRPC::OnCtxXAdESGetSignerInfo).dwCode,
            2u);
  // The token is good, but it was given to session A, so session B cannot use it.
  EXPECT_EQ(Run(m_SessionB.get(), "[" + key + sign, &OVSignRPC::OnCtxASiCSign).dwCode, 2u);
  EXPECT_EQ(m_Calls.Calls("OVCtxASiCSignData"), 0);
  EXPECT_EQ(m_Calls.Calls("OVCtxXAdESGetSignerInfo"), 0);
  // All three requests failed while being read, ahead of the key question.
  EXPECT_TRUE(m_Boxes.texts.empty());

  // The yes is for the first key context and the no for the other one, further down.
  m_Boxes.answers = {IDYES, IDNO};
  const auto signed1 = Run(m_SessionA.get(), "[" + key + sign, &OVSignRPC::OnCtxASiCSign);
  EXPECT_EQ(signed1.dwCode, 0u);
  EXPECT_EQ(signed1.result, "\"UEsDBA==\"");
  EXPECT_EQ(Args()["OVCtxASiCSignData"], (std::vector<std::string>{"key", "2", "a|b|", "ab|cde|"}));
  // Argument 0 is the context and argument 1 the memory, so the made buffer is looked for at 1.
  EXPECT_EQ(m_Calls.Arg("OVCtxFreeMemory", 1), reinterpret_cast<uintptr_t>(g_Document));
  EXPECT_EQ(Args()["OVCtxFreeMemory"], (std::vector<std::string>{"key"}));
  // Memory made on a context must not go back through the plain export.
  EXPECT_EQ(m_Calls.Calls("OVFreeMemory"), 0);
  // The allowance is the context's: its next signing asks nothing, another
  // context's asks again.
  EXPECT_EQ(
      Run(m_SessionA.get(), "[" + key + ",2,1,1,[\"a\",\"b\"]," + kTwoItems + "]", &OVSignRPC::OnCtxXAdESSign).dwCode,
      0u);
  EXPECT_EQ(m_Boxes.texts.size(), 1u);
  // A second context in the same session gets a token of its own, and so its own question.
  const std::string otherKey = Token(m_SessionA.get(), RPC_HANDLE_PRIVATE_KEY_CONTEXT, &g_OtherKeyContext);
  EXPECT_EQ(Run(m_SessionA.get(), "[" + otherKey + sign, &OVSignRPC::OnCtxASiCSign).dwCode, 12u);
  EXPECT_EQ(m_Boxes.texts.size(), 2u);
  // Just the first signing reached this export: the refused requests, the one answered no, and the
  // XAdES signing do not count here.
  EXPECT_EQ(m_Calls.Calls("OVCtxASiCSignData"), 1);

  // The signings above have left their words in the list, so it is emptied before the signer's
  // frees are counted.
  Args()["OVCtxFreeMemory"].clear();
  const auto signer =
      Run(m_SessionA.get(), "[" + library + ",0," + kDocument + "]", &OVSignRPC::OnCtxXAdESGetSignerInfo);
  EXPECT_EQ(signer.dwCode, 0u);
  EXPECT_NE(signer.result.find("\"className\":\"OrvelCertificate\""), std::string::npos) << signer.result;
  EXPECT_NE(signer.result.find("\"data\":\"MAMCAQU=\""), std::string::npos) << signer.result;
  EXPECT_EQ(Args()["OVCtxXAdESGetSignerInfo"], (std::vector<std::string>{"library"}));
  // Both the signer's structure and, in the next check, the certificate's memory go back on the
  // library context the query ran on.
  EXPECT_EQ(Args()["OVCtxFreeCertificateInfoEx"], (std::vector<std::string>{"library", "signer"}));
  EXPECT_EQ(Args()["OVCtxFreeMemory"], (std::vector<std::string>{"library"}));
  EXPECT_EQ(m_Calls.Calls("OVFreeCertificateInfoEx"), 0);
}

// The signer query treats the end of the signers as an ordinary answer, while the time query
// reports the same code as an error.
TEST_F(DocumentSignatureMethods, PastTheLastSignerIsNoResultWhileOtherQueriesPassTheCodeOn) {
  const std::string params = "[3," + kDocument + "]";
  g_dwSignerCode = OV_ERROR_END_OF_ENUM;
  const auto signer = Run(m_SessionA.get(), params, &OVSignRPC::OnASiCGetSignerInfo);
  EXPECT_EQ(signer.dwCode, 0u);
  EXPECT_EQ(signer.result, "null");
  // The fake's end code comes back unchanged.
  EXPECT_EQ(Run(m_SessionA.get(), params, &OVSignRPC::OnASiCGetSignTimeInfo).dwCode, 7u);
  // The fakes set no output along with the code, so there is nothing to give back.
  EXPECT_EQ(m_Calls.Calls("OVFreeCertificateInfoEx"), 0);
  EXPECT_EQ(m_Calls.Calls("OVFreeTimeInfo"), 0);

  // The same request now finds a signer, which shows that the null above came from the code and
  // not from the parameters.
  g_dwSignerCode = 0;
  const auto found = Run(m_SessionA.get(), params, &OVSignRPC::OnASiCGetSignerInfo);
  EXPECT_EQ(found.dwCode, 0u);
  EXPECT_NE(found.result.find("\"data\":\"MAMCAQU=\""), std::string::npos) << found.result;
  EXPECT_EQ(Args()["OVFreeCertificateInfoEx"], (std::vector<std::string>{"signer"}));
  // The certificate is a separate buffer beside the structure, so it is freed by a call of its
  // own.
  EXPECT_EQ(m_Calls.Arg("OVFreeMemory", 0), reinterpret_cast<uintptr_t>(g_Certificate));
  const auto time = Run(m_SessionA.get(), params, &OVSignRPC::OnASiCGetSignTimeInfo);
  EXPECT_EQ(time.dwCode, 0u);
  EXPECT_NE(time.result.find("\"className\":\"OrvelTimeInfo\""), std::string::npos) << time.result;
  EXPECT_EQ(m_Calls.Arg("OVFreeTimeInfo", 0), reinterpret_cast<uintptr_t>(&g_TimeInfo));
}

TEST_F(DocumentSignatureMethods, ADetachedVerificationMayLeaveOutTheDataAndShowNullGivesTheClass) {
  // Names, items and show are null, and the index is 0. Both lists must arrive as null, not as
  // empty arrays.
  const auto inside = Run(m_SessionA.get(), "[null,null,0," + kDocument + ",null]", &OVSignRPC::OnXAdESVerify);
  EXPECT_EQ(inside.dwCode, 0u);
  EXPECT_EQ(Args()["OVXAdESVerifyData"], (std::vector<std::string>{"<null>", "<null>"}));
  EXPECT_NE(inside.result.find("\"className\":\"OrvelSignInfo\""), std::string::npos) << inside.result;
  EXPECT_NE(inside.result.find("\"data\":null"), std::string::npos) << inside.result;
  // The information is freed although it was returned as a class and not shown.
  EXPECT_EQ(m_Calls.Calls("OVFreeSignInfo"), 1);
  EXPECT_EQ(m_Calls.Calls("OVShowSignInfo"), 0);
  EXPECT_TRUE(m_Boxes.texts.empty()) << "verifying asks nothing";

  // With show set to true the library's window is called for; the count of 1 below also confirms
  // that the first request did not open it.
  EXPECT_EQ(
      Run(m_SessionA.get(), "[[\"a\",\"b\"]," + kTwoItems + ",0," + kDocument + ",true]", &OVSignRPC::OnXAdESVerify)
          .dwCode,
      0u);
  EXPECT_EQ(Args()["OVXAdESVerifyData"], (std::vector<std::string>{"a|b|", "ab|cde|"}));
  EXPECT_EQ(m_Calls.Calls("OVShowSignInfo"), 1);
}

TEST_F(DocumentSignatureMethods, ItemNamesCrossInTheServicesStringCodePage) {
  const std::string name = "\"Підпис.txt\"";
  // The Ukrainian name in code page 1251, one byte per letter. The last escape ends at the dot,
  // which is not a hexadecimal digit.
  const std::string windows1251 = "\xCF\xB3\xE4\xEF\xE8\xF1.txt";
  m_Boxes.answers = {IDYES};
  ASSERT_EQ(Run(m_SessionA.get(), "[2,2,1,[" + name + ",\"b\"]," + kTwoItems + "]", &OVSignRPC::OnASiCSign).dwCode, 0u);
  // Element 1 of the record is the name list; element 0 holds the numbers.
  EXPECT_EQ(Args()["OVASiCSignData"][1], windows1251 + "|b|");
  ASSERT_EQ(Run(m_SessionA.get(), "[" + kDocument + "," + name + "]", &OVSignRPC::OnASiCGetReference).dwCode, 0u);
  EXPECT_EQ(Args()["OVASiCGetReference"][0], windows1251);

  // 65001 is the code page number of UTF-8. The same name must now arrive as different bytes, both
  // in a list and as a single text.
  ASSERT_EQ(Run(m_SessionA.get(), "[\"StringEncoding\",65001]", &OVSignRPC::OnSetRuntimeParameter).dwCode, 0u);
  // The yes given before still holds for the session, so no further answer is prepared.
  ASSERT_EQ(Run(m_SessionA.get(), "[2,2,1,[" + name + ",\"b\"]," + kTwoItems + "]", &OVSignRPC::OnASiCSign).dwCode, 0u);
  EXPECT_EQ(Args()["OVASiCSignData"][1], "Підпис.txt|b|");
  const auto got = Run(m_SessionA.get(), "[" + kDocument + "," + name + "]", &OVSignRPC::OnASiCGetReference);
  EXPECT_EQ(Args()["OVASiCGetReference"][0], "Підпис.txt");
  EXPECT_NE(got.result.find("\"data\":\"UEsDBA==\""), std::string::npos) << got.result;
  // The encoding is read through a static method and so does not belong to one test's service.
  // Setting 1251 again keeps the change from reaching later tests.
  ASSERT_EQ(Run(m_SessionA.get(), "[\"StringEncoding\",1251]", &OVSignRPC::OnSetRuntimeParameter).dwCode, 0u);
}

TEST_F(DocumentSignatureMethods, ReferencesComeInTheLibrarysOrderAndAreFreed) {
  const auto refs = Run(m_SessionA.get(), "[0," + kDocument + "]", &OVSignRPC::OnXAdESGetSignReferences);
  EXPECT_EQ(refs.dwCode, 0u);
  // The order of g_szReferences, which sorting would have turned round.
  EXPECT_EQ(refs.result, "[\"b.txt\",\"a.txt\"]");
  // The list is freed by the address the library gave, not by that of a name inside it.
  EXPECT_EQ(m_Calls.Arg("OVFreeMemory", 0), reinterpret_cast<uintptr_t>(g_szReferences));
}

}  // namespace docsigmethods
