// The server certificates a trusted list names for one authority.

#include "trustedlists/TrustedListServerCertificates.h"

#include <gtest/gtest.h>

#include <string>

#include "RefHolder.h"
#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using namespace spkitest;

class TrustedListServerCertificates : public FormatsFixture {};

// A server certificate issued under the authority key identifier mark, of
// the extended key usage (time stamping, OCSP signing or none).
Bytes Server(uint8_t authorityMark, const char* eku, int serial) {
  std::vector<Bytes> extensions = {Ext("2.5.29.35", Seq({Tlv(0x80, Bytes(20, authorityMark))})),
                                   KeyUsageExt(0x01)};
  if (eku != nullptr)
    extensions.push_back(ExtKeyUsageExt({eku}));
  return Certificate(kECDSA, extensions, DefaultSubject(), Int(serial));
}

// One list is searched four times with different issuers and type pairs, and the serial numbers in
// the bag tell which certificates were taken.
TEST_F(TrustedListServerCertificates, TakesTheAuthoritysOtherServersOnly) {
  const char* kTimeStamping = "1.3.6.1.5.5.7.3.8";
  const char* kOCSPSigning = "1.3.6.1.5.5.7.3.9";
  auto service = [](const char* type, const Bytes& der) {
    tsltest::ServiceSpec s;
    s.type = std::string("http://uri.etsi.org/TrstSvc/Svctype/") + type;
    s.certificateBase64 = tsltest::Base64(der);
    return s;
  };
  const Bytes tsa = Server(0xA1, kTimeStamping, 0x31);
  const Bytes ocsp = Server(0xA1, kOCSPSigning, 0x32);
  const Bytes otherAuthority = Server(0xB2, kOCSPSigning, 0x33);
  tsltest::ListSpec spec;
  // Only the first two services can ever be taken here. The third has another authority key
  // identifier, the fourth is not of a server type, and the fifth is unspecified although its
  // certificate carries the OCSP usage.
  spec.services = {service("TSA/QTST", tsa), service("Certstatus/OCSP/QC", ocsp),
                   service("Certstatus/OCSP", otherAuthority), service("CA/QC", Server(0xA1, nullptr, 0x34)),
                   service("unspecified", Server(0xA1, kOCSPSigning, 0x35))};
  const std::string xml = tsltest::MakeList(spec);
  IXMLTSL* pList = nullptr;
  ASSERT_EQ(XMLParseTSL(reinterpret_cast<const BYTE*>(xml.data()), DWORD(xml.size()), &pList, m_pFormats), 0u);
  ov::RefHolder<IXMLTSL> list(pList);

  char issuer[1024] = {};
  BYTE serial[20] = {};
  BYTE authority[32] = {};
  // The wanted issuer and key identifier are read from a listed certificate, so they have the same
  // text form and padding as the values the search compares them with.
  ASSERT_TRUE(m_pFormats->GetCertificateIssuerAndSerial(Decode(tsa), issuer, serial, authority));
  struct Case {
    const char* what;
    const char* issuer;
    ULONGLONG type, subtype;
    std::vector<int> serials;  // of the certificates taken, in list order
  };
  // The pair 4, 0 matches neither server, so both are taken. The pair 2, 2 is the time-stamp
  // server's own and leaves 0x32; 2, 3 is the OCSP server's own and leaves 0x31.
  const Case cases[] = {
      {"for a subscriber: both servers", issuer, 4, 0, {0x31, 0x32}},
      {"for the time-stamp server: the OCSP server", issuer, 2, 2, {0x32}},
      {"for the OCSP server: the time-stamp server", issuer, 2, 3, {0x31}},
      {"another issuer: none", "C=UA, CN=Somebody Else", 4, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IPKISignedData* pBag = nullptr;
    // Each case gets a fresh bag, so the count below covers this case alone.
    ASSERT_TRUE(m_pFormats->CreateEmptySignedData(&pBag));
    ov::RefHolder<IPKISignedData> bag(pBag);
    EXPECT_EQ(XMLTSPFindServiceByCertificate(m_pFormats, c.issuer, authority, c.type, c.subtype, pList, pBag, nullptr), 0u);
    DWORD count = 0;
    ASSERT_EQ(pBag->GetCertificateCount(&count), 0u);
    // This has to stop the test on a mismatch, because the loop indexes the expected serials by
    // the bag's count.
    ASSERT_EQ(count, c.serials.size());
    for (DWORD i = 0; i < count; ++i) {
      IPKICertificate* pTaken = nullptr;
      ASSERT_TRUE(m_pFormats->GetSignedDataCertificate(pBag, i, &pTaken));
      ov::RefHolder<IPKICertificate> taken(pTaken);
      BYTE takenSerial[20] = {};
      char takenIssuer[1024] = {};
      ASSERT_TRUE(m_pFormats->GetCertificateIssuerAndSerial(pTaken, takenIssuer, takenSerial, nullptr));
      // The serial sits at the right end of the 20-byte buffer, so a one-byte serial such as 0x31
      // is found at index 19.
      EXPECT_EQ(takenSerial[19], c.serials[i]);
    }
  }
  EXPECT_EQ(XMLTSPFindServiceByCertificate(m_pFormats, issuer, authority, 4, 0, pList, nullptr, nullptr), 2u);
}

}  // namespace
