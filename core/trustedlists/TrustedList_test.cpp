// The trusted-list model over lists written by the tests in the shape of
// ETSI TS 119 612.

#include "trustedlists/TrustedList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using tsltest::ListSpec;
using tsltest::MakeList;

// Owns the reference XMLParseTSL hands out and gives it back at the end of the scope, also when a
// failed ASSERT leaves the test early. The pointer stays null until a parse succeeds, so the
// destructor tests it.
struct ListHolder {
  IXMLTSL* p = nullptr;
  ~ListHolder() {
    if (p) p->Release();
  }
};

// Returns the parser's code unchanged, 0 being success. The formats library may be left out by
// tests that do not look at certificates.
DWORD Parse(const std::string& xml, ListHolder& out, ISPKIFormats* pFormats = nullptr) {
  return XMLParseTSL(reinterpret_cast<const BYTE*>(xml.data()), (DWORD)xml.size(), &out.p, pFormats);
}

// Milliseconds and the day of the week stay zero, from the value initialisation; a test that needs
// milliseconds sets them on the result.
SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  return t;
}

// Compares field by field so that a failure names the part that differs. The day of the week is
// left unchecked.
void ExpectTime(const SYSTEMTIME& t, WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms = 0) {
  EXPECT_EQ(t.wYear, y);
  EXPECT_EQ(t.wMonth, mo);
  EXPECT_EQ(t.wDay, d);
  EXPECT_EQ(t.wHour, h);
  EXPECT_EQ(t.wMinute, mi);
  EXPECT_EQ(t.wSecond, s);
  EXPECT_EQ(t.wMilliseconds, ms);
}

TEST(TrustedList, SchemeInformationServicesAndRawBytes) {
  ListSpec spec;
  spec.sequence = "42";
  // A fraction and an offset together: 10:20:30.25 at +02:00 has to come out as 08:20:30 with 250
  // milliseconds in UTC.
  spec.issued = "2024-03-05T10:20:30.25+02:00";
  spec.nextUpdate = "2024-09-01T00:00:00Z";
  spec.points = {"http://tsl.test/a.xml", "http://tsl.test/b.xml"};
  spec.pointers = {{"https://ec.test/eu-lotl.xml", "EU", ""}, {"https://de.test/tl.xml", "DE", ""}};
  tsltest::ServiceSpec service;
  service.skiBase64 = tsltest::Base64({1, 2, 3, 4});
  // Written newest first, the order in which the status lookup expects to meet the instances.
  service.history = {{"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/withdrawn", "2019-01-01T00:00:00Z"},
                     {"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accredited", "2018-01-01T00:00:00Z"}};
  spec.services = {service};
  const std::string xml = MakeList(spec);
  ListHolder list;
  ASSERT_EQ(Parse(xml, list), 0u);
  ASSERT_NE(list.p, nullptr);

  ASSERT_EQ(list.p->GetDataLength(), xml.size());
  // The list keeps the bytes it was parsed from, not a text written anew from the model, so they
  // must agree to the last byte.
  EXPECT_EQ(memcmp(list.p->GetData(), xml.data(), xml.size()), 0);
  EXPECT_EQ(list.p->GetSequenceNumber(), 42u);
  ASSERT_NE(list.p->GetSchemeTerritory(), nullptr);
  EXPECT_STREQ(list.p->GetSchemeTerritory(), L"UA");
  SYSTEMTIME t{};
  ASSERT_EQ(list.p->GetListIssueDateTime(&t), 0u);
  ExpectTime(t, 2024, 3, 5, 8, 20, 30, 250);  // the offset taken off
  EXPECT_TRUE(list.p->HasNextUpdate());
  ASSERT_EQ(list.p->GetNextUpdate(&t), 0u);
  ExpectTime(t, 2024, 9, 1, 0, 0, 0);
  ASSERT_EQ(list.p->GetDistributionPointsCount(), 2u);
  EXPECT_STREQ(list.p->GetDistributionPoint(1), L"http://tsl.test/b.xml");
  // With two points the valid indexes are 0 and 1; one past the end gives null and not an error
  // code, as the method returns the string itself.
  EXPECT_EQ(list.p->GetDistributionPoint(2), nullptr);

  ASSERT_EQ(list.p->GetOtherTSLPointersCount(), 2u);
  IXMLOtherTSLPointer* pointer = nullptr;
  ASSERT_EQ(XMLTSLFindOtherTSLPointer(list.p, L"DE", &pointer), 0u);
  ASSERT_NE(pointer, nullptr);
  EXPECT_STREQ(pointer->GetTSLLocation(), L"https://de.test/tl.xml");
  pointer->Release();
  // A territory with no pointer gives 7 and sets the output to null. The variable still holds the
  // address released just above, so the null check proves that the call wrote to it.
  EXPECT_EQ(XMLTSLFindOtherTSLPointer(list.p, L"FR", &pointer), 7u);
  EXPECT_EQ(pointer, nullptr);
  // The output may be null when only the presence of a pointer matters.
  EXPECT_EQ(XMLTSLFindOtherTSLPointer(list.p, L"EU", nullptr), 0u);

  // What the model holds of the scheme besides (the provider's name and a
  // bare X509SKI identity have no place in it).
  EXPECT_EQ(list.p->GetVersionIdentifier(), 5u);
  EXPECT_STREQ(list.p->GetTSLType(), L"http://uri.etsi.org/TrstSvc/TrustedList/TSLType/EUgeneric");
  ASSERT_EQ(list.p->GetTrustServiceProvidersCount(), 1u);
  IXMLTSPService* s = nullptr;
  ASSERT_EQ(XMLTSLGetService(list.p, 0, 0, &s), 0u);
  // Index 1 is past the single service of the first provider, and the next call names a provider
  // past the only one; both give 32, even with a null output.
  EXPECT_EQ(XMLTSLGetService(list.p, 0, 1, nullptr), 32u);
  EXPECT_EQ(XMLTSLGetService(list.p, 1, 0, nullptr), 32u);
  EXPECT_STREQ(s->GetServiceTypeIdentifier(), L"http://uri.etsi.org/TrstSvc/Svctype/CA/QC");
  EXPECT_STREQ(s->GetServiceStatus(), L"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted");
  EXPECT_STREQ(s->GetServiceName(), L"Service");
  IXMLCertificate* none = nullptr;
  EXPECT_EQ(s->GetServiceDigitalIdentity(&none), 6u) << "an X509SKI alone is no certificate";
  ASSERT_EQ(s->GetServiceHistoryInstancesCount(), 2u);
  IXMLTSPService* h = nullptr;
  // History indexes follow document order without the current status, so 1 is the older,
  // accredited instance and 2 is already out of range.
  ASSERT_EQ(s->GetServiceHistoryInstance(1, &h), 0u);
  EXPECT_STREQ(h->GetServiceStatus(), L"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accredited");
  h->Release();
  EXPECT_EQ(s->GetServiceHistoryInstance(2, &h), 32u);
  s->Release();
  // The list is released last: the service handed out kept itself alive.
}

// Which status is in force at a time: the current one from its start on,
// else the first history instance that had started.
TEST(TrustedList, GrantedAtFollowsTheStatusHistory) {
  // The current status is withdrawn, so a granted answer can come only from the history, whose
  // instances begin in June 2019 and January 2015.
  ListSpec spec;
  tsltest::ServiceSpec service;
  service.status = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/withdrawn";
  service.start = "2022-01-01T00:00:00Z";
  service.history = {{"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted", "2019-06-01T00:00:00Z"},
                     {"http://uri.etsi.org/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/accredited",
                      "2015-01-01T00:00:00Z"}};
  spec.services = {service};
  ListHolder list;
  ASSERT_EQ(Parse(MakeList(spec), list), 0u);
  IXMLTSPService* s = nullptr;
  ASSERT_EQ(XMLTSLGetService(list.p, 0, 0, &s), 0u);
  // Late on 31 December 2021 the withdrawn status has not begun, so the instance of 2019 decides
  // and grants. In 2016 only the accredited one of 2015 has started, named in the earlier form,
  // and it counts too. At the end of 2014 nothing has started, so the answer is FALSE.
  struct Case {
    SYSTEMTIME at;
    BOOL granted;
  } cases[] = {{Time(2023, 1, 1), FALSE}, {Time(2021, 12, 31, 23, 59, 59), TRUE}, {Time(2019, 6, 1), TRUE},
               {Time(2016, 1, 1), TRUE},  {Time(2014, 12, 31), FALSE}};
  for (const Case& c : cases) {
    // 7 is neither TRUE nor FALSE, so a call that returned 0 without writing the flag would fail
    // the comparison below.
    BOOL granted = 7;
    ASSERT_EQ(XMLTSPServiceIsGrantedAt(s, &c.at, &granted, nullptr), 0u);
    EXPECT_EQ(granted, c.granted) << c.at.wYear << "-" << c.at.wMonth << "-" << c.at.wDay;
  }
  // A null service is refused with 2 before the outputs matter.
  EXPECT_EQ(XMLTSPServiceIsGrantedAt(nullptr, &cases[0].at, nullptr, nullptr), 2u);
  s->Release();
}

TEST(TrustedList, ExpiryByNextUpdate) {
  // The call takes no time to compare with, so the dates lie far in the past and far in the future
  // to keep the answers stable. A list with an empty next update does not count as expired.
  struct Case {
    const char* next;
    BOOL expired;
  } cases[] = {{"2001-01-01T00:00:00Z", TRUE}, {"2999-01-01T00:00:00Z", FALSE}, {"", FALSE}};
  for (const Case& c : cases) {
    ListSpec spec;
    spec.nextUpdate = c.next;
    ListHolder list;
    ASSERT_EQ(Parse(MakeList(spec), list), 0u) << c.next;
    BOOL expired = 7;
    ASSERT_EQ(XMLTSLIsExpired(list.p, &expired), 0u);
    EXPECT_EQ(expired, c.expired) << c.next;
  }
}

// What is not a trusted list is refused, and nothing is handed out.
TEST(TrustedList, RefusesWhatIsNotATrustedList) {
  ListSpec good;
  const std::string base = MakeList(good);
  // Makes one defect in an otherwise good list by changing the first occurrence of the text. If
  // the text is absent the expectation fails, so a change in what MakeList writes cannot leave a
  // case testing an undamaged list unnoticed.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  // The cases run from broken XML (empty, no markup, cut in half) to well-formed documents with
  // wrong content: another namespace, a missing or non-numeric sequence number, a month 13 and a
  // date that is no date.
  const std::string cases[] = {
      "",
      "not xml at all",
      base.substr(0, base.size() / 2),
      replaced("http://uri.etsi.org/02231/v2#", "urn:other"),
      replaced("<TSLSequenceNumber>1</TSLSequenceNumber>", ""),
      replaced("<TSLSequenceNumber>1<", "<TSLSequenceNumber>x1<"),
      replaced("2024-01-01T00:00:00Z", "2024-13-01T00:00:00Z"),
      replaced("2024-01-01T00:00:00Z", "yesterday"),
      // Entities and document types never reach the model.
      "<?xml version=\"1.0\"?><!DOCTYPE TrustServiceStatusList [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
          base.substr(base.find("<TrustServiceStatusList")),
  };
  for (const std::string& xml : cases) {
    // Starts from a non-null marker, so the null check below shows that a failed parse clears the
    // output. The marker is never dereferenced or released.
    IXMLTSL* list = reinterpret_cast<IXMLTSL*>(1);
    DWORD rc = XMLParseTSL(reinterpret_cast<const BYTE*>(xml.data()), (DWORD)xml.size(), &list);
    // Only failure is required here, not a particular code, as the cases fail for different
    // reasons.
    EXPECT_NE(rc, 0u) << xml.substr(0, 80);
    EXPECT_EQ(list, nullptr);
  }
  EXPECT_EQ(XMLParseTSL(nullptr, 0, nullptr), 2u);
}

class TrustedListCertificates : public spkitest::FormatsFixture {};

// Service and pointer identities reach the formats library as certificates.
TEST_F(TrustedListCertificates, IdentitiesAreCertificates) {
  // Two different certificates: the first is the identity of both the service and the pointer, the
  // second appears nowhere in the list and serves as the counterexample.
  const spkitest::Bytes der = spkitest::Certificate(spkitest::kRSA, {spkitest::BasicConstraintsExt(true)});
  const spkitest::Bytes otherDer = spkitest::Certificate(spkitest::kECDSA, {});
  ListSpec spec;
  tsltest::ServiceSpec service;
  service.certificateBase64 = tsltest::Base64(der);
  spec.services = {service};
  spec.pointers = {{"https://eu.test/lotl.xml", "EU", tsltest::Base64(der)}};
  ListHolder list;
  // The formats library goes in at parsing here, unlike in the tests that leave it out.
  ASSERT_EQ(Parse(MakeList(spec), list, m_pFormats), 0u);
  IXMLTSPService* s = nullptr;
  ASSERT_EQ(XMLTSLGetService(list.p, 0, 0, &s), 0u);
  IPKICertificate* certificate = nullptr;
  ASSERT_EQ(XMLTSPServiceGetCertificate(m_pFormats, s, &certificate), 0u);
  ASSERT_NE(certificate, nullptr);
  // The certificate is still used after its service is released, as it holds a reference of its
  // own.
  s->Release();

  IXMLOtherTSLPointer* pointer = nullptr;
  ASSERT_EQ(XMLTSLFindOtherTSLPointer(list.p, L"EU", &pointer), 0u);
  BOOL has = FALSE;
  // The answer is in the flag; the return value is 0 whether or not the identity matches.
  EXPECT_EQ(XMLOtherTSLPointerHasIdentity(m_pFormats, pointer, certificate, &has), 0u);
  EXPECT_TRUE(has);
  IPKICertificate* other = Decode(otherDer);
  // The flag is still TRUE from the call before, so reading FALSE afterwards shows that it was
  // written again.
  EXPECT_EQ(XMLOtherTSLPointerHasIdentity(m_pFormats, pointer, other, &has), 0u);
  EXPECT_FALSE(has);
  pointer->Release();
  certificate->Release();
}

}  // namespace

namespace {

// The first matching service by type, certificate filters and time.
TEST_F(TrustedListCertificates, FindsTheIssuerServiceByTypeAndCertificate) {
  using namespace spkitest;
  // The two certificates share the default subject but differ in key kind, key usage and serial
  // number, so each filter below can tell them apart.
  const Bytes ca = Certificate(kRSA, {BasicConstraintsExt(true), KeyUsageExt(0x20 | 0x40)}, DefaultSubject(), Int(0x11));
  const Bytes tsa = Certificate(kECDSA, {KeyUsageExt(0x01), ExtKeyUsageExt({"1.3.6.1.5.5.7.3.8"})}, DefaultSubject(),
                                Int(0x22));
  // Builds a service from the last part of its type and status; both are placed under ETSI's base,
  // so the search needs no national base.
  auto service = [](const char* type, const Bytes& der, const char* status) {
    tsltest::ServiceSpec s;
    s.type = std::string("http://uri.etsi.org/TrstSvc/Svctype/") + type;
    s.status = std::string("http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/") + status;
    s.certificateBase64 = tsltest::Base64(der);
    return s;
  };
  ListSpec spec;
  // The order matters, as the first match wins. The unspecified service comes first with the
  // authority's own certificate, so a search that failed to skip it would return it in place of
  // CA/QC. The withdrawn OCSP service shares the time-stamping certificate and comes after it.
  spec.services = {service("unspecified", ca, "granted"), service("CA/QC", ca, "granted"),
                   service("TSA/QTST", tsa, "granted"), service("Certstatus/OCSP/QC", tsa, "withdrawn")};
  ListHolder list;
  ASSERT_EQ(Parse(MakeList(spec), list, m_pFormats), 0u);

  char issuer[1024] = {};
  BYTE serial[20] = {};
  // Takes the issuer and serial from the certificate itself, in the form the library produces, so
  // the search compares like with like.
  ASSERT_TRUE(m_pFormats->GetCertificateIssuerAndSerial(Decode(ca), issuer, serial, nullptr));
  const SYSTEMTIME before = Time(2019, 1, 1), after = Time(2021, 1, 1);
  // Zeros and nulls switch a filter off. Type 1 asks for an authority, while type 2 is narrowed by
  // the subtype: 2 for time stamping, 3 for OCSP. With a null time the status is not looked at, so
  // the withdrawn OCSP service is found; with a time given it is passed over. An ECDSA key with no
  // type gives TSA/QTST, the earlier of the two services with that certificate.
  struct Case {
    const char* what;
    DWORD type, subtype, keyKind;
    ULONGLONG usage;
    const char* issuer;
    const BYTE* serial;
    const SYSTEMTIME* at;
    const wchar_t* found;  // the service type's last part, or null for none
  } cases[] = {
      {"authority", 1, 0, 0, 0, nullptr, nullptr, nullptr, L"CA/QC"},
      {"time stamping", 2, 2, 0, 0, nullptr, nullptr, nullptr, L"TSA/QTST"},
      {"OCSP", 2, 3, 0, 0, nullptr, nullptr, nullptr, L"Certstatus/OCSP/QC"},
      {"OCSP granted now", 2, 3, 0, 0, nullptr, nullptr, &after, nullptr},
      {"authority with an ECDSA key", 1, 0, 4, 0, nullptr, nullptr, nullptr, nullptr},
      {"any type with an ECDSA key", 0, 0, 4, 0, nullptr, nullptr, nullptr, L"TSA/QTST"},
      {"authority for signatures", 1, 0, 0, 0x01, nullptr, nullptr, nullptr, nullptr},
      {"authority for certificates", 1, 0, 0, 0x20, nullptr, nullptr, nullptr, L"CA/QC"},
      {"issuer and serial", 0, 0, 0, 0, issuer, serial, &after, L"CA/QC"},
      {"another issuer", 0, 0, 0, 0, "CN=Other", nullptr, nullptr, nullptr},
      {"before it was granted", 1, 0, 0, 0, nullptr, nullptr, &before, nullptr},
  };
  for (const Case& c : cases) {
    // Another non-null marker: a search without a match has to set the output to null itself.
    IXMLTSPService* found = reinterpret_cast<IXMLTSPService*>(1);
    // Finding nothing is not an error, so 0 is expected for every row and the output alone carries
    // the result.
    ASSERT_EQ(XMLTSLFindIssuerService(m_pFormats, c.issuer, c.serial, nullptr, nullptr, c.keyKind, c.usage, c.type,
                                      c.subtype, c.at, list.p, &found, nullptr),
              0u)
        << c.what;
    if (!c.found) {
      EXPECT_EQ(found, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.what;
    // Compares the whole type URI, since TSA/QTST and Certstatus/OCSP/QC share one certificate and
    // only the type shows which service was returned.
    EXPECT_EQ(std::wstring(found->GetServiceTypeIdentifier()), std::wstring(L"http://uri.etsi.org/TrstSvc/Svctype/") + c.found)
        << c.what;
    found->Release();
  }
  // Without a list and an output the call is refused with 2, unlike a search that merely finds
  // nothing.
  EXPECT_EQ(XMLTSLFindIssuerService(m_pFormats, nullptr, nullptr, nullptr, nullptr, 0, 0, 1, 0, nullptr, nullptr,
                                    nullptr, nullptr),
            2u);
}

}  // namespace

namespace {

// The edges of the status in force: a start time itself belongs to its
// status, one millisecond earlier to the one before; every granted status of
// both list generations counts, no other does.
TEST(TrustedList, GrantedAtEdgesAndStatusNames) {
  const std::string base = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/";
  const std::string older = "http://uri.etsi.org/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/";
  // The flag for a service of the status from 2022 on, withdrawn from 2021
  // and granted from 2020 before.
  auto grantedAt = [&](const std::string& status, const char* start, const SYSTEMTIME& at) {
    ListSpec spec;
    tsltest::ServiceSpec service;
    service.status = status;
    service.start = start;
    service.history = {{base + "withdrawn", "2021-01-01T00:00:00Z"}, {base + "granted", "2020-01-01T00:00:00Z"}};
    spec.services = {service};
    ListHolder list;
    BOOL granted = 7;
    IXMLTSPService* s = nullptr;
    // On failure the 7 is returned as it stands. It equals neither expected flag, so a list that
    // did not parse cannot pass as a FALSE case.
    if (Parse(MakeList(spec), list) != 0 || XMLTSLGetService(list.p, 0, 0, &s) != 0) return granted;
    EXPECT_EQ(XMLTSPServiceIsGrantedAt(s, &at, &granted, nullptr), 0u);
    s->Release();
    return granted;
  };
  // The last millisecond before 2022, which Time cannot express by itself.
  SYSTEMTIME justBefore = Time(2021, 12, 31, 23, 59, 59);
  justBefore.wMilliseconds = 999;
  // The first rows keep the current status granted from 2022 and move the time back: at the start
  // itself it applies, a millisecond earlier the withdrawn instance of 2021 does, at the end of
  // 2020 the granted one of 2020, and at the end of 2019 none. The later rows fix the time in
  // 2023, so only the status name decides; "Granted" fails because case counts.
  struct Case {
    std::string status;
    const char* start;
    SYSTEMTIME at;
    BOOL granted;
  } cases[] = {
      {base + "granted", "2022-01-01T00:00:00Z", Time(2022, 1, 1), TRUE},
      {base + "granted", "2022-01-01T00:00:00.000Z", justBefore, FALSE},  // the withdrawn instance
      {base + "granted", "2022-01-01T00:00:00Z", Time(2021, 6, 1), FALSE},
      {base + "granted", "2022-01-01T00:00:00Z", Time(2020, 12, 31, 23, 59, 59), TRUE},  // the granted instance
      {base + "granted", "2022-01-01T00:00:00Z", Time(2019, 12, 31, 23, 59, 59), FALSE},  // nothing in force yet
      {base + "undersupervision", "2022-01-01T00:00:00Z", Time(2023, 1, 1), TRUE},
      {base + "supervisionincessation", "2022-01-01T00:00:00Z", Time(2023, 1, 1), TRUE},
      {base + "accredited", "2022-01-01T00:00:00Z", Time(2023, 1, 1), TRUE},
      {base + "setbynationallaw", "2022-01-01T00:00:00Z", Time(2023, 1, 1), TRUE},
      {base + "recognisedatnationallevel", "2022-01-01T00:00:00Z", Time(2023, 1, 1), TRUE},
      {older + "undersupervision", "2022-01-01T00:00:00Z", Time(2023, 1, 1), TRUE},
      {base + "withdrawn", "2022-01-01T00:00:00Z", Time(2023, 1, 1), FALSE},
      {base + "deprecatedatnationallevel", "2022-01-01T00:00:00Z", Time(2023, 1, 1), FALSE},
      {base + "supervisionrevoked", "2022-01-01T00:00:00Z", Time(2023, 1, 1), FALSE},
      {base + "Granted", "2022-01-01T00:00:00Z", Time(2023, 1, 1), FALSE},
      {"urn:other/granted", "2022-01-01T00:00:00Z", Time(2023, 1, 1), FALSE},
  };
  // The full time goes into the message, milliseconds included, because many rows share a status
  // and two neighbouring ones differ by a single millisecond.
  for (const Case& c : cases)
    EXPECT_EQ(grantedAt(c.status, c.start, c.at), c.granted)
        << c.status << " at " << c.at.wYear << "-" << c.at.wMonth << "-" << c.at.wDay << " " << c.at.wHour << ":"
        << c.at.wMinute << ":" << c.at.wSecond << "." << c.at.wMilliseconds;
}

}  // namespace
