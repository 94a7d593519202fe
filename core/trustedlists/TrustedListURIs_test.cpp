// The identifier URIs of trusted lists: service types and statuses under
// ETSI's base and under the national scheme's base the settings name, and
// the issuer search finding a service typed under the national base only
// when that base is given.

#include "trustedlists/TrustedListURIs.h"

#include <gtest/gtest.h>

#include <string>

#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "trustedlists/TrustedList.h"

namespace {

// Passed as the national base below; the code under test has no such base built in and learns it
// from the argument alone.
const wchar_t kNational[] = L"http://national.test";

TEST(TrustedListURIs, TypesAndStatusesUnderBothBases) {
  const std::wstring etsi = L"http://uri.etsi.org", national = kNational, other = L"http://other.test";
  // Each URI is classified with kNational as the national base. For example, the national base
  // followed by /TrstSvc/Svctype/MR-CA/QC leaves a path found only in the national table, giving
  // CA, while a base with nothing after it leaves an empty path, which equals no entry and gives
  // Other.
  struct Case {
    std::wstring uri;
    TSLServiceType type;
  } types[] = {
      {etsi + L"/TrstSvc/Svctype/CA/QC", TSLServiceType::CA},
      {etsi + L"/TrstSvc/Svctype/CA/PKC", TSLServiceType::CA},
      {etsi + L"/TrstSvc/Svctype/NationalRootCA-QC", TSLServiceType::CA},
      {national + L"/TrstSvc/Svctype/CA/QC", TSLServiceType::CA},
      {national + L"/TrstSvc/Svctype/MR-CA/QC", TSLServiceType::CA},
      {national + L"/TrstSvc/Svctype/National-CA/QC", TSLServiceType::CA},
      // The national scheme's own paths exist under its base only.
      {etsi + L"/TrstSvc/Svctype/National-CA/QC", TSLServiceType::Other},
      {etsi + L"/TrstSvc/Svctype/TSA/TSS-AdESQCandQES", TSLServiceType::TSA},
      {national + L"/TrstSvc/Svctype/TSA/QTST", TSLServiceType::TSA},
      {national + L"/TrstSvc/Svctype/MR-TSA/QTST", TSLServiceType::TSA},
      {national + L"/TrstSvc/Svctype/National-TSA/QTST", TSLServiceType::TSA},
      {etsi + L"/TrstSvc/Svctype/Certstatus/OCSP", TSLServiceType::OCSP},
      {national + L"/TrstSvc/Svctype/Certstatus/OCSP/QC", TSLServiceType::OCSP},
      {national + L"/TrstSvc/Svctype/National-Certstatus/OCSP", TSLServiceType::OCSP},
      // Compared whole: no prefix, no other base, no case folding.
      {etsi + L"/TrstSvc/Svctype/CA/QC/extra", TSLServiceType::Other},
      {etsi + L"/TrstSvc/Svctype/TSA/QTST2", TSLServiceType::Other},
      {other + L"/TrstSvc/Svctype/CA/QC", TSLServiceType::Other},
      {etsi + L"/TrstSvc/Svctype/ca/qc", TSLServiceType::Other},
      {L"/TrstSvc/Svctype/CA/QC", TSLServiceType::Other},
      {national, TSLServiceType::Other},
  };
  for (const Case& c : types) {
    // The element-by-element narrowing loses nothing, since the URIs here are plain ASCII; the
    // trace names the failing row.
    SCOPED_TRACE(std::string(c.uri.begin(), c.uri.end()));
    EXPECT_EQ(TSLServiceTypeOf(c.uri.c_str(), kNational), c.type);
  }
  // Without a national base only ETSI's counts.
  EXPECT_EQ(TSLServiceTypeOf((national + L"/TrstSvc/Svctype/CA/QC").c_str(), nullptr), TSLServiceType::Other);
  // An empty base has to act like a null one: PathAfter returns null for it, so the national
  // tables are never consulted.
  EXPECT_EQ(TSLServiceTypeOf((national + L"/TrstSvc/Svctype/CA/QC").c_str(), L""), TSLServiceType::Other);
  EXPECT_EQ(TSLServiceTypeOf(nullptr, kNational), TSLServiceType::Other);

  // The row with the base and a single slash leaves the path "/", which checks that a non-empty
  // remainder is still compared whole and not taken as a match by its start.
  struct Status {
    std::wstring uri;
    BOOL granted;
  } statuses[] = {
      {etsi + L"/TrstSvc/TrustedList/Svcstatus/granted", TRUE},
      {national + L"/TrstSvc/TrustedList/Svcstatus/granted", TRUE},
      {national + L"/TrstSvc/TrustedList/Svcstatus/recognisedatnationallevel", TRUE},
      {national + L"/TrstSvc/TrustedList/Svcstatus/withdrawn", FALSE},
      {other + L"/TrstSvc/TrustedList/Svcstatus/granted", FALSE},
      {national, FALSE},
      {national + L"/", FALSE},
      // The earlier list form's statuses count under ETSI's base only.
      {etsi + L"/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/accredited", TRUE},
      {national + L"/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/accredited", FALSE},
  };
  for (const Status& c : statuses) {
    SCOPED_TRACE(std::string(c.uri.begin(), c.uri.end()));
    EXPECT_EQ(TSLIsGrantedStatus(c.uri.c_str(), kNational), c.granted);
  }
  EXPECT_FALSE(TSLIsGrantedStatus(nullptr, kNational));

  // The first form has no base at all. This function accepts it, whereas TSLServiceTypeOf gives
  // Other for a path without a base.
  for (const std::wstring& unspecified :
       {std::wstring(L"/TrstSvc/Svctype/unspecified"), etsi + L"/TrstSvc/Svctype/unspecified",
        national + L"/TrstSvc/Svctype/unspecified"})
    EXPECT_TRUE(TSLIsUnspecifiedServiceType(unspecified.c_str(), kNational));
  EXPECT_FALSE(TSLIsUnspecifiedServiceType((other + L"/TrstSvc/Svctype/unspecified").c_str(), kNational));
}

TEST(TrustedListURIs, StringInList) {
  const LPCWSTR list[] = {L"a", L"bc"};
  EXPECT_TRUE(XMLStringInList(L"bc", list, 2));
  EXPECT_FALSE(XMLStringInList(L"b", list, 2));
  // The entry exists in the array but lies beyond the count passed, so the search has to stop at
  // index 0 and not reach it.
  EXPECT_FALSE(XMLStringInList(L"bc", list, 1));
  EXPECT_FALSE(XMLStringInList(nullptr, list, 2));
  EXPECT_FALSE(XMLStringInList(L"a", list, 0));
}

class TrustedListNationalServices : public spkitest::FormatsFixture {};

// A list of a national scheme types and grants its services under its own
// base: the search finds them with that base and passes over them without.
TEST_F(TrustedListNationalServices, TheIssuerSearchReadsTheNationalBase) {
  using namespace spkitest;
  // The same certificate serves as the service's identity in the list, so all three searches below
  // run against one service and differ only in the base.
  const Bytes ca = Certificate(kRSA, {BasicConstraintsExt(true), KeyUsageExt(0x20 | 0x40)}, DefaultSubject(), Int(0x11));
  tsltest::ServiceSpec service;
  // Both the type and the status stand under the national base. Without that base neither is
  // recognised, so the service is neither an authority nor granted.
  service.type = "http://national.test/TrstSvc/Svctype/National-CA/QC";
  service.status = "http://national.test/TrstSvc/TrustedList/Svcstatus/granted";
  service.certificateBase64 = tsltest::Base64(ca);
  tsltest::ListSpec spec;
  spec.services = {service};
  const std::string xml = tsltest::MakeList(spec);
  IXMLTSL* pList = nullptr;
  ASSERT_EQ(XMLParseTSL(reinterpret_cast<const BYTE*>(xml.data()), (DWORD)xml.size(), &pList, m_pFormats), 0u);
  // SYSTEMTIME holds the day of the week between month and day, so this reads as 1 January 2021,
  // with the weekday left at 0.
  const SYSTEMTIME at = {2021, 1, 0, 1, 0, 0, 0, 0};
  struct Case {
    const wchar_t* base;
    bool found;
  } cases[] = {{kNational, true}, {nullptr, false}, {L"http://other.test", false}};
  // The list is parsed once and searched three times, which shows that the base is an input of the
  // search and not something fixed when parsing.
  for (const Case& c : cases) {
    IXMLTSPService* pFound = nullptr;
    // The type filter is 1, for an authority, and a time is given, so the status has to be granted
    // then too. The call returns 0 even when nothing matches; only pFound tells the outcomes
    // apart.
    EXPECT_EQ(XMLTSLFindIssuerService(m_pFormats, nullptr, nullptr, nullptr, nullptr, 0, 0, 1, 0, &at, pList,
                                      &pFound, c.base),
              0u);
    EXPECT_EQ(pFound != nullptr, c.found) << (c.base ? "a base" : "no base");
    // A service that was found carries a reference of its own, to be given back before the next
    // round.
    if (pFound != nullptr) pFound->Release();
  }
  pList->Release();
}

}  // namespace
