// Registration parameters read from requests made by `openssl req`, and the
// comparison of two parameter records of the same or different versions.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpenSSLFolder.h"
#include "VectorFile.h"
#include "formats/messages/OrvelParamsLayout.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkitest::Bytes;
using namespace ovparams;

// Builds real certificate requests with the openssl tool, reads them through the adapter, and
// checks each field of the resulting parameter record. A second test needs no tool: it sets up
// pairs of records in memory and compares them, strictly or relaxed, in both orders. The fixture
// makes a fresh key for each test, and the requests are signed with it, so SetUp must succeed
// before a request can be built.
std::string At(const Bytes& r, Field f) { return Text(r.data(), f); }

class RegistrationFromRequests : public spkitest::FormatsFixture {
 protected:
  // The base fixture is set up first. A failed key generation ends the test here, since each
  // request needs key.pem.
  void SetUp() override {
    spkitest::FormatsFixture::SetUp();
    ASSERT_TRUE(m_dir.Run("openssl ecparam -genkey -name prime256v1 -noout -out key.pem"));
  }
  // Returns empty bytes when openssl fails, which the test checks before using the result. The
  // subject stands between single quotes in a shell command, so it must not contain one itself.
  Bytes Request(const std::string& subject, const std::string& addext) {
    if (!m_dir.Run("openssl req -new -utf8 -key key.pem -outform DER -out r.der -subj '" + subject + "' " + addext))
      return {};
    return m_dir.Read("r.der");
  }
  ovtest::OpenSSLFolder m_dir;
};

TEST_F(RegistrationFromRequests, SubjectAlternativeNamesAndCodes) {
  using namespace spkitest;
  // Each attribute is a sequence of an OID and a set (tag 0x31) holding the value. Only two of the
  // eight codes are given, so the others have to come out empty.
  Bytes codes = Seq({Seq({Oid("1.2.804.2.1.1.1.11.1.4.2.1"), Tlv(0x31, Printable("12345678"))}),
                     Seq({Oid("1.2.804.2.1.1.1.11.1.4.11.1"), Tlv(0x31, Printable("19800101-00011"))})});
  Bytes der = Request("/C=UA/ST=Kyiv/L=Kyiv/O=Org/OU=Unit/CN=Person/SN=Surname/GN=Given/title=Boss",
                      "-addext 'subjectAltName=DNS:a.example,email:p@example.test,otherName:"
                      "1.3.6.1.4.1.311.20.2.3;UTF8:p@upn.example' -addext '2.5.29.9=DER:" +
                          ovtest::ToHex(codes) + "'");
  ASSERT_FALSE(der.empty());
  Blob blob = {der.size(), der.data()};
  // The record starts full of 0xEE and the flag at 7, so a byte or a flag the reader failed to
  // write would show.
  Bytes r(kRecordBytes, 0xEE);
  uint32_t present = 7;
  ASSERT_TRUE(m_pFormats->ReadOrvelParamsFromRequest(&blob, &present, r.data()));
  EXPECT_EQ(present, 1u);
  EXPECT_EQ(At(r, kCountry), "UA");
  EXPECT_EQ(At(r, kState), "Kyiv");
  EXPECT_EQ(At(r, kOrganization), "Org");
  EXPECT_EQ(At(r, kOrgUnit), "Unit");
  EXPECT_EQ(At(r, kCommonName), "Person");
  EXPECT_EQ(At(r, kSurname), "Surname");
  EXPECT_EQ(At(r, kGivenName), "Given");
  EXPECT_EQ(At(r, kTitle), "Boss");
  EXPECT_EQ(At(r, kDNS), "a.example");
  EXPECT_EQ(At(r, kEMail), "p@example.test");
  EXPECT_EQ(At(r, kUPN), "p@upn.example");
  EXPECT_EQ(At(r, kEDRPOU), "12345678");
  EXPECT_EQ(At(r, kUNZR), "19800101-00011");
  // A code the request does not carry is an empty text, not an error.
  EXPECT_EQ(At(r, kDRFO), "");
  // Version and mask stay zero; nothing of the old contents is left.
  EXPECT_EQ(Word(r.data(), kVersion), 0u);
  EXPECT_EQ(Word(r.data(), kLeaveOutMask), 0u);
  EXPECT_EQ(r[kInformation.offset], 0);

  // What is not a request leaves an all-zero record.
  Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  Blob bad = {junk.size(), junk.data()};
  // The junk is well-formed DER, a sequence holding the integer 1, so it is refused for not being
  // a request rather than for broken encoding. The record is filled again to show that failure
  // clears it.
  std::fill(r.begin(), r.end(), 0xEE);
  EXPECT_FALSE(m_pFormats->ReadOrvelParamsFromRequest(&bad, &present, r.data()));
  EXPECT_EQ(present, 0u);
  EXPECT_EQ(r, Bytes(kRecordBytes, 0));
}

// Records set field by field on a blank of the newest size.
struct Record {
  Bytes r = Bytes(kRecordBytes, 0);
  Record(uint32_t version) { SetWord(kVersion, version); }
  // Copies the terminating zero too and does not check the width, so the text must be shorter than
  // its field.
  Record& Set(Field f, const char* text) {
    memcpy(&r[f.offset], text, strlen(text) + 1);
    return *this;
  }
  // Stores the word low byte first: 4 becomes 04 00 00 00.
  Record& SetWord(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = (uint8_t)(v >> (8 * i));
    return *this;
  }
};

TEST(CompareOrvelParams, VersionsAndTheRelaxedForm) {
  // The comparison works on its arguments alone, so an object built from null pointers is enough.
  SPKIFormats f(nullptr, nullptr, nullptr);
  struct Row {
    const char* what;
    Record a, b;
    uint32_t relaxed;
    bool same;
  };
  // The rows pair a strict case with its relaxed twin where the relaxed form ignores a field:
  // publishing, the version-2 flag, the version-6 texts and the mask. The mixed-version rows show
  // that a field only the newer record has must be empty for the two to match.
  Row rows[] = {
      {"equal names", Record(7).Set(kCommonName, "X"), Record(7).Set(kCommonName, "X"), 0, true},
      {"a name differs", Record(7).Set(kCommonName, "X"), Record(7).Set(kCommonName, "Y"), 0, false},
      {"version 1 and 2 with empty codes", Record(1), Record(2), 0, true},
      {"version 2 has a code version 1 lacks", Record(1), Record(2).Set(kOCode, "1"), 0, false},
      {"codes of both version-2 records", Record(2).Set(kOCode, "1"), Record(3).Set(kOCode, "1"), 0, true},
      {"a UPN only the newer version has", Record(2), Record(3).Set(kUPN, "u@x"), 0, false},
      {"country held by both", Record(4).Set(kCountry, "UA"), Record(5).Set(kCountry, "PL"), 0, false},
      {"publishing differs", Record(7).SetWord(kPublishCertificate, 1), Record(7), 0, false},
      {"publishing differs, relaxed", Record(7).SetWord(kPublishCertificate, 1), Record(7), 1, true},
      {"version-2 flag, relaxed", Record(7).SetWord(kVersion2Flag, 1), Record(7), 1, true},
      {"version-2 flag", Record(7).SetWord(kVersion2Flag, 1), Record(7), 0, false},
      {"version-6 text", Record(6).Set(kText6B, "t"), Record(6), 0, false},
      {"version-6 text, relaxed", Record(6).Set(kText6B, "t"), Record(6), 1, true},
      {"version-6 text the older lacks", Record(5), Record(6).Set(kText6A, "t"), 0, false},
      {"mask", Record(7).SetWord(kLeaveOutMask, 4), Record(7), 0, false},
      {"mask, relaxed", Record(7).SetWord(kLeaveOutMask, 4), Record(7), 1, true},
      {"mask only the newer has", Record(6), Record(7).SetWord(kLeaveOutMask, 4), 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(f.CompareOrvelParams(row.a.r.data(), row.b.r.data(), row.relaxed) != FALSE, row.same);
    // The order of the two records never matters.
    EXPECT_EQ(f.CompareOrvelParams(row.b.r.data(), row.a.r.data(), row.relaxed) != FALSE, row.same);
  }
  // A null record is never equal to anything.
  EXPECT_FALSE(f.CompareOrvelParams(nullptr, rows[0].a.r.data(), 0));
}

}  // namespace
