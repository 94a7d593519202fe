// Certificate and private-key validity over a certificate and its
// companions, at a fixed moment: edges of the day limit, the inclusive
// notAfter, the private-key usage period and the earlier companion.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificates/CertificateValidity.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using namespace spkitest;

// The moment of every check: 2030-06-15 12:00:00 UTC.
const SYSTEMTIME kNow = {2030, 6, 6, 15, 12, 0, 0, 0};

// The notBefore is fixed at 2030-01-01 00:00:00 UTC, so every certificate has already begun at
// kNow. Both ends are UTCTime (tag 0x17) with a two-digit year: "300624120000Z" is 2030-06-24
// 12:00:00.
Bytes Validity(const char* notAfter) {
  return Seq({Tlv(0x17, Str("300101000000Z")), Tlv(0x17, Str(notAfter))});
}

// The private-key usage period, both ends given (GeneralizedTime).
Bytes KeyPeriod(const char* from, const char* to) {
  // The tags 0x80 and 0x81 stand in place of the usual GeneralizedTime tag, so the strings are
  // bare content and need a four-digit year, unlike those of Validity.
  return Ext("2.5.29.16", Seq({Tlv(0x80, Str(from)), Tlv(0x81, Str(to))}));
}

// Starts the file store on top of the base fixture and owns every certificate the tests build, so
// the tables can hold plain pointers.
class CertificateValidity : public cryptotest::CryptoLibraryTest {
 protected:
  void SetUp() override {
    CryptoLibraryTest::SetUp();
    // A skip in the base SetUp only leaves that function, so it has to be asked for here before
    // the store is started.
    if (IsSkipped())
      return;
    ASSERT_EQ(FileStoreInitialize(0), 0u);
    // Reached only when the assertion above held, so TearDown never finalises a store that did not
    // start.
    m_bStarted = true;
  }
  void TearDown() override {
    // The certificates go first, while the store and the base library are still up.
    m_held.clear();
    if (m_bStarted)
      FileStoreFinalize();
    CryptoLibraryTest::TearDown();
  }
  // A national-key certificate ending at notAfter, with the key period when
  // given.
  IPKICertificate* Make(const char* notAfter, const char* keyFrom = nullptr, const char* keyTo = nullptr) {
    std::vector<Bytes> extensions;
    // The two ends go together: a keyFrom without a keyTo would hand a null string to KeyPeriod.
    if (keyFrom != nullptr)
      extensions.push_back(KeyPeriod(keyFrom, keyTo));
    // The number grows with each certificate held, 1 for the first, so that certificates of one
    // test differ even with equal dates.
    const Bytes der = Certificate(kNational, extensions, DefaultSubject(), Int(m_held.size() + 1), Validity(notAfter));
    // The blob only points into der, which must outlive the decoding call.
    Blob blob = {der.size(), const_cast<BYTE*>(der.data())};
    PKIRef<IPKICertificate> certificate;
    EXPECT_TRUE(ThePKIFormats()->DecodeCertificate(&blob, certificate.out()));
    m_held.push_back(std::move(certificate));
    // The caller gets a borrowed pointer, good until TearDown clears m_held; later calls may move
    // the references but not the certificates.
    return m_held.back().get();
  }
  // Hands back the first certificate, so that a pair can be built inside a table row.
  IPKICertificate* WithCompanion(IPKICertificate* pCertificate, IPKICertificate* pCompanion) {
    EXPECT_EQ(pCertificate->SetLinkedCertificate(PKI_KEY_NATIONAL, pCompanion), 0u);
    return pCertificate;
  }

  std::vector<PKIRef<IPKICertificate>> m_held;
  bool m_bStarted = false;
};

// With 10 days asked at kNow the limit is 2030-06-25 12:00:00. An end at 11:59:59 that day sets
// the flag, an end at 12:00:00 does not: the comparison is strict. The certificate and its key
// period have separate flags, and a companion can raise either.
TEST_F(CertificateValidity, EndsWithinDaysAtTheEdges) {
  struct Case {
    const char* what;
    IPKICertificate* certificate;
    DWORD days;
    UINT certificateEnds;
    UINT keyEnds;
  } const cases[] = {
      {"ends in 9 days, 10 asked", Make("300624120000Z"), 10, 1, 0},
      {"ends in 11 days, 10 asked", Make("300626120000Z"), 10, 0, 0},
      {"ends exactly at the limit", Make("300625120000Z"), 10, 0, 0},
      {"ends one second after the limit", Make("300625120001Z"), 10, 0, 0},
      {"ends one second before the limit", Make("300625115959Z"), 10, 1, 0},
      {"key period ends first", Make("301231000000Z", "20300101000000Z", "20300620000000Z"), 10, 0, 1},
      {"key period at the limit", Make("301231000000Z", "20300101000000Z", "20300625120000Z"), 10, 0, 0},
      {"zero days, ends now", Make("300615120000Z"), 0, 0, 0},
      {"companion ends first",
       WithCompanion(Make("301231000000Z"), Make("300618000000Z", "20300101000000Z", "20300617000000Z")), 10, 1, 1},
  };
  for (const Case& c : cases) {
    // Starting from 7, neither 0 nor 1, shows that both flags are written even when the answer is
    // 0.
    UINT certificateEnds = 7, keyEnds = 7;
    EXPECT_EQ(CheckExpiresWithinDaysAt(c.certificate, c.days, kNow, &certificateEnds, &keyEnds), 0u) << c.what;
    EXPECT_EQ(certificateEnds, c.certificateEnds) << c.what;
    EXPECT_EQ(keyEnds, c.keyEnds) << c.what;
  }
  UINT a = 0, b = 0;
  EXPECT_EQ(CheckExpiresWithinDaysAt(nullptr, 10, kNow, &a, &b), 50u);
  // A limit beyond what the time record holds.
  EXPECT_EQ(CheckExpiresWithinDaysAt(Make("300624120000Z"), 0xFFFFFFFFu, kNow, &a, &b), 65535u);
  // Now: every test certificate here ended before 2031 at the latest.
  EXPECT_EQ(CheckExpiresWithinDays(Make("300624120000Z"), 0, &a, &b), 0u);
}

TEST_F(CertificateValidity, TimeUntilTheEarliestEnd) {
  struct Case {
    const char* what;
    IPKICertificate* certificate;
    // The third field, the day of the week, stays 0 in every row and says nothing of the real
    // weekday.
    SYSTEMTIME end;
    DWORD days;
    // The whole remaining time, not what is left over after the days: 2 days and 3 hours give days
    // 2 and seconds 183600.
    DWORD seconds;
  } const cases[] = {
      {"notAfter without key period", Make("300617150000Z"), {2030, 6, 0, 17, 15, 0, 0, 0}, 2, 2 * 86400 + 3 * 3600},
      {"the key period's end", Make("301231000000Z", "20300101000000Z", "20300615120059Z"),
       {2030, 6, 0, 15, 12, 0, 59, 0}, 0, 59},
      {"ended: nothing left", Make("300614120000Z"), {2030, 6, 0, 14, 12, 0, 0, 0}, 0, 0},
      {"ends now: nothing left", Make("300615120000Z"), {2030, 6, 0, 15, 12, 0, 0, 0}, 0, 0},
      {"the earlier companion decides",
       WithCompanion(Make("301231000000Z"), Make("300616120000Z")), {2030, 6, 0, 16, 12, 0, 0, 0}, 1, 86400},
      {"a later companion does not",
       WithCompanion(Make("300616120000Z"), Make("301231000000Z")), {2030, 6, 0, 16, 12, 0, 0, 0}, 1, 86400},
  };
  for (const Case& c : cases) {
    SYSTEMTIME end = {};
    DWORD days = 7, seconds = 7;
    EXPECT_EQ(GetTimeUntilExpiryAt(c.certificate, kNow, &end, &days, &seconds), 0u) << c.what;
    // SYSTEMTIME has no equality operator, so the formats adapter compares the two moments.
    EXPECT_EQ(ThePKIFormats()->CompareSystemTimes(&end, &c.end), 0) << c.what;
    EXPECT_EQ(days, c.days) << c.what;
    EXPECT_EQ(seconds, c.seconds) << c.what;
  }
}

// Both ends of the period count as inside: a start or an end at exactly 12:00:00 gives 0, one
// second outside gives 52. The certificate's own notAfter is still ahead in each row, so 52 can
// come only from a key period.
TEST_F(CertificateValidity, PrivateKeyUsagePeriodCoversNow) {
  struct Case {
    const char* what;
    IPKICertificate* certificate;
    DWORD result;
  } const cases[] = {
      {"no key period", Make("301231000000Z"), 0},
      {"inside", Make("301231000000Z", "20300101000000Z", "20300701000000Z"), 0},
      {"ended yesterday, certificate valid", Make("301231000000Z", "20300101000000Z", "20300614120000Z"), 52},
      {"ends this second", Make("301231000000Z", "20300101000000Z", "20300615120000Z"), 0},
      {"ended a second ago", Make("301231000000Z", "20300101000000Z", "20300615115959Z"), 52},
      {"starts this second", Make("301231000000Z", "20300615120000Z", "20300701000000Z"), 0},
      {"starts in a second", Make("301231000000Z", "20300615120001Z", "20300701000000Z"), 52},
      {"the companion's period ended",
       WithCompanion(Make("301231000000Z"), Make("301231000000Z", "20300101000000Z", "20300601000000Z")), 52},
      {"no certificate", nullptr, 50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckPrivateKeyUsagePeriodAt(c.certificate, kNow), c.result) << c.what;
}

TEST_F(CertificateValidity, NotInitialisedWithoutTheStores) {
  IPKICertificate* pCertificate = Make("300624120000Z");
  FileStoreFinalize();
  // The store is already finalised here, so TearDown must not do it again.
  m_bStarted = false;
  UINT a = 0, b = 0;
  SYSTEMTIME end;
  DWORD days = 0, seconds = 0;
  // The certificate is a real one, so that the 1 comes from the stopped store and not from a
  // missing argument, which gives 50.
  EXPECT_EQ(CheckExpiresWithinDays(pCertificate, 10, &a, &b), 1u);
  EXPECT_EQ(GetTimeUntilExpiry(pCertificate, &end, &days, &seconds), 1u);
  EXPECT_EQ(CheckPrivateKeyUsagePeriod(pCertificate), 1u);
}

}  // namespace
