// The certificate methods over a recording core table: what reaches the
// library for absent parameters, how a list is given back when the store
// changes under it, and the end of an enumeration.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "RPCRecordingService.h"
#include "TempFolder.h"

namespace certificatemethods {

using rpctest::Recorder;
using rpctest::RecordingService;

// Zeroed record that both the enumeration and the lookup entries hand out by address. It has
// static storage, so the matching free entry records the call and releases nothing.
OrvelCertificateInfoEx g_Record = {};
// Certificate bytes handed out with the record. The enumeration test compares this address with
// the argument of OVFreeMemory, so the array has to be the same object in both places.
BYTE g_Data[] = {0x30, 0x00};
// No certificates and a null array: a list that succeeds and is empty, which the methods must
// answer as "[]" and still give back.
CertificateInfoList g_EmptyList = {0, nullptr};

// Takes the startup table and replaces the entries these tests reach. The lambdas capture nothing,
// because they have to convert to plain function pointers; whatever they share therefore lives in
// the globals above or in Recorder().
OV_INTERFACE Table() {
  OV_INTERFACE t = rpctest::StartupTable();
  t.OVGetCertificatesByEDRPOUAndDRFOCode = [](const char* pszEDRPOU, const char* pszDRFO, BOOL, DWORD, DWORD,
                                              const SYSTEMTIME*, CertificateInfoList** ppList) {
    // The two codes are recorded as pointers, so a test can tell an absent parameter (0) from text
    // that was passed on.
    Recorder()->Call("OVGetCertificatesByEDRPOUAndDRFOCode", pszEDRPOU, pszDRFO);
    *ppList = &g_EmptyList;
    return OVErrorCode(0);
  };
  t.OVFreeCertificates = [](CertificateInfoList* p) { Recorder()->Call("OVFreeCertificates", p); };
  t.OVGetReceiversCertificates = [](CertificateInfoList** ppList) {
    *ppList = &g_EmptyList;
    return OVErrorCode(0);
  };
  t.OVFreeReceiversCertificates = [](CertificateInfoList* p) { Recorder()->Call("OVFreeReceiversCertificates", p); };
  // Pointer and length are recorded separately: arguments 2 and 3 are the second bundle's, and an
  // absent bundle must give 0 for both.
  t.OVSaveCertificatesEx = [](const BYTE* pb, ULONGLONG cb, const BYTE* pbMore, ULONGLONG cbMore) {
    Recorder()->Call("OVSaveCertificatesEx", pb, cb, pbMore, cbMore);
    return OVErrorCode(0);
  };
  t.OVCheckOCSPResponse = [](const BYTE* pb, ULONGLONG cb, const SYSTEMTIME* pTime) {
    Recorder()->Call("OVCheckOCSPResponse", pb, cb, pTime);
    // A null time is accepted. A time that is given must carry the year 2025, otherwise the call
    // fails with 99, so the "a time" row passes only if its text was really parsed.
    return OVErrorCode(pTime != nullptr && pTime->wYear != 2025 ? 99 : 0);
  };
  // Two certificates when counted, one left when walked.
  t.OVGetCertificatesCount = [](DWORD, DWORD, DWORD* pdwCount) {
    *pdwCount = 2;
    return OVErrorCode(0);
  };
  t.OVEnumCertificatesEx = [](DWORD, DWORD, DWORD, DWORD, DWORD dwIndex, OrvelCertificateInfoEx** ppInfo,
                              BYTE** ppData, DWORD* pdwLength) {
    Recorder()->Call("OVEnumCertificatesEx", dwIndex);
    // Index 0 fills all three outputs; a later index leaves them untouched and reports the end.
    // With a count of 2 the walk gets one record and then fails at index 1.
    if (dwIndex > 0)
      return OVErrorCode(OV_ERROR_END_OF_ENUM);
    *ppInfo = &g_Record;
    *ppData = g_Data;
    *pdwLength = sizeof g_Data;
    return OVErrorCode(0);
  };
  t.OVFreeCertificateInfoEx = [](OrvelCertificateInfoEx* p) { Recorder()->Call("OVFreeCertificateInfoEx", p); };
  // Reports the end for whatever index is asked and fills nothing, so a following OVFreeCRLInfo
  // would be a release of something never given.
  t.OVEnumCRLs = [](DWORD dwIndex, OrvelCRLInfo*) {
    Recorder()->Call("OVEnumCRLs", dwIndex);
    return OVErrorCode(OV_ERROR_END_OF_ENUM);
  };
  t.OVFreeCRLInfo = [](OrvelCRLInfo* p) { Recorder()->Call("OVFreeCRLInfo", p); };
  // Writes 1024 bytes for the issuer and 41 for the serial, terminators included, so the caller's
  // buffers must have at least that room.
  t.OVGetCertificateByEMail = [](const char* pszEMail, DWORD dwKind, DWORD dwUsage, const SYSTEMTIME* pTime,
                                 char* pszIssuer, char* pszSerial) {
    Recorder()->Call("OVGetCertificateByEMail", pszEMail, dwKind, dwUsage, pTime);
    // The longest issuer and serial the library gives.
    memset(pszIssuer, 'I', 1023);
    pszIssuer[1023] = '\0';
    memset(pszSerial, '5', 40);
    pszSerial[40] = '\0';
    return OVErrorCode(0);
  };
  t.OVGetCertificateInfoEx = [](const char* pszIssuer, const char* pszSerial, OrvelCertificateInfoEx** ppInfo) {
    // Lengths are recorded instead of pointers, because the texts sit in the caller's buffers and
    // may be gone when the test looks. A truncated issuer would show up as fewer than 1023.
    Recorder()->Call("OVGetCertificateInfoEx", strlen(pszIssuer), strlen(pszSerial));
    *ppInfo = &g_Record;
    return OVErrorCode(0);
  };
  return t;
}

// Runs the handlers over Table() with a policy that forbids no settings group. The table and the
// policy path are set before the base SetUp is called, so that it starts with both in place.
class CertificateMethods : public RecordingService {
 protected:
  void SetUp() override {
    // The policy file written below belongs to the user running the test, so ownership by root
    // needs an effective user id of 0.
    if (geteuid() != 0)
      GTEST_SKIP() << "pages may change the file store only under a policy file owned by root";
    m_Table = Table();
    const std::string policy = m_dir.Path("signweb.policy");
    const std::string text = "ForbiddenSettings=0\n";
    ovtest::WriteFile(policy, std::vector<uint8_t>(text.begin(), text.end()));
    // The mode is set explicitly, so the umask of the shell running the tests has no say in it.
    ASSERT_EQ(chmod(policy.c_str(), 0644), 0);
    m_Service.SetPolicyFile(policy.c_str());
    RecordingService::SetUp();
  }

  ovtest::TempFolder m_dir;
};

// Each row runs one handler, compares code and JSON result, then looks at one recorded argument.
// The base64 "MAA=" is the two bytes 30 00. A row without a call name expects the parameter to be
// refused and stops after code and result.
TEST_F(CertificateMethods, AbsentParametersReachTheLibraryAsNull) {
  const std::string bytes = "{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"MAA=\"}}";
  const struct {
    const char* what;
    std::string params;
    rpctest::Handler handler;
    DWORD dwCode;
    const char* result;
    const char* call;
    int nArg;
    bool bNull;  // the argument is a null pointer (or 0)
  } rows[] = {
      {"no EDRPOU code", "[null,null]", &OVSignRPC::OnGetCertificatesByEDRPOUAndDRFOCode, 0, "[]",
       "OVGetCertificatesByEDRPOUAndDRFOCode", 0, true},
      {"no DRFO code", "[\"12345678\",null]", &OVSignRPC::OnGetCertificatesByEDRPOUAndDRFOCode, 0, "[]",
       "OVGetCertificatesByEDRPOUAndDRFOCode", 1, true},
      {"an EDRPOU code", "[\"12345678\",null]", &OVSignRPC::OnGetCertificatesByEDRPOUAndDRFOCode, 0, "[]",
       "OVGetCertificatesByEDRPOUAndDRFOCode", 0, false},
      {"no second bundle", "[" + bytes + ",null]", &OVSignRPC::OnSaveCertificatesEx, 0, "null",
       "OVSaveCertificatesEx", 2, true},
      {"no second bundle's length", "[" + bytes + ",null]", &OVSignRPC::OnSaveCertificatesEx, 0, "null",
       "OVSaveCertificatesEx", 3, true},
      {"a second bundle", "[" + bytes + "," + bytes + "]", &OVSignRPC::OnSaveCertificatesEx, 0, "null",
       "OVSaveCertificatesEx", 2, false},
      {"no time", "[" + bytes + ",null]", &OVSignRPC::OnCheckOCSPResponse, 0, "null", "OVCheckOCSPResponse", 2,
       true},
      {"a time", "[" + bytes + ",\"01.02.2025 10:11:12\"]", &OVSignRPC::OnCheckOCSPResponse, 0, "null",
       "OVCheckOCSPResponse", 2, false},
      {"a text that is no time", "[" + bytes + ",\"yesterday\"]", &OVSignRPC::OnCheckOCSPResponse, 2, "null",
       nullptr, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Without the reset, calls of earlier rows would add up and the count of exactly one would
    // fail.
    m_Calls.Reset();
    const auto outcome = Run(m_SessionA.get(), row.params, row.handler);
    EXPECT_EQ(outcome.dwCode, row.dwCode);
    EXPECT_EQ(outcome.result, row.result);
    if (row.call == nullptr)
      continue;
    ASSERT_EQ(m_Calls.Calls(row.call), 1);
    // Arguments are compared as integers, so the same test serves for a null pointer and for a
    // zero length.
    EXPECT_EQ(m_Calls.Arg(row.call, row.nArg) == 0, row.bNull);
  }
}

TEST_F(CertificateMethods, ListsAndEnumerationsEndAsTheLibrarySays) {
  // The store lost a certificate between the count and the walk: the
  // library's code, and the record already taken is given back.
  auto outcome = Run(m_SessionA.get(), "[0,0]", &OVSignRPC::OnGetCertificates);
  EXPECT_EQ(outcome.dwCode, DWORD(OV_ERROR_END_OF_ENUM));
  EXPECT_EQ(outcome.result, "null");
  // Index 0 gave the record, index 1 reported the end.
  EXPECT_EQ(m_Calls.Calls("OVEnumCertificatesEx"), 2);
  EXPECT_EQ(m_Calls.Calls("OVFreeCertificateInfoEx"), 1);
  // The data buffer is released by OVFreeMemory, separately from the record, so both releases are
  // checked.
  EXPECT_EQ(m_Calls.Arg("OVFreeMemory", 0), reinterpret_cast<uintptr_t>(g_Data));

  m_Calls.Reset();
  outcome = Run(m_SessionA.get(), "[]", &OVSignRPC::OnGetReceiversCertificates);
  EXPECT_EQ(outcome.dwCode, 0u);
  EXPECT_EQ(outcome.result, "[]");
  // An empty list is still the library's to free, once.
  EXPECT_EQ(m_Calls.Calls("OVFreeReceiversCertificates"), 1);

  m_Calls.Reset();
  // Here the end of the enumeration is a success with a null result, while GetCertificates above
  // passes the same code on as an error.
  outcome = Run(m_SessionA.get(), "[3]", &OVSignRPC::OnEnumCRLs);
  EXPECT_EQ(outcome.dwCode, 0u);
  EXPECT_EQ(outcome.result, "null");
  EXPECT_EQ(m_Calls.Calls("OVFreeCRLInfo"), 0) << "nothing was filled";
}

// The lookup takes two library calls: the address gives an issuer and a serial, and these two give
// the record that is returned and then freed.
TEST_F(CertificateMethods, ALookupDescribesTheCertificateItFound) {
  const auto outcome = Run(m_SessionA.get(), "[\"a@b.example\",1,16,\"01.02.2025 10:11:12\"]",
                           &OVSignRPC::OnGetCertificateByEmail);
  EXPECT_EQ(outcome.dwCode, 0u);
  EXPECT_NE(outcome.result.find("\"className\":\"OrvelCertificateInfoEx\""), std::string::npos) << outcome.result;
  // The key kind and usage are the page's numbers, the time its own.
  EXPECT_EQ(m_Calls.Arg("OVGetCertificateByEMail", 1), 1u);
  EXPECT_EQ(m_Calls.Arg("OVGetCertificateByEMail", 2), 16u);
  EXPECT_NE(m_Calls.Arg("OVGetCertificateByEMail", 3), 0u);
  // The issuer and serial found, whole, name the record asked for.
  EXPECT_EQ(m_Calls.Arg("OVGetCertificateInfoEx", 0), 1023u);
  EXPECT_EQ(m_Calls.Arg("OVGetCertificateInfoEx", 1), 40u);
  EXPECT_EQ(m_Calls.Calls("OVFreeCertificateInfoEx"), 1);
}

}  // namespace certificatemethods
