// The extension builders' values inside a certificate, as the openssl
// command line reads them: policies, basic constraints, alternative names,
// qualified statements and directory attributes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

using namespace spkitest;

namespace {

class ExtensionBuilders : public FormatsFixture {
 protected:
  // The value as a Bytes copy; the blob is freed.
  Bytes Take(Blob& b) {
    // Copying before FreeBlob lets a test reuse the same Blob variable for its next value.
    Bytes v(b.data, b.data + b.length);
    m_pFormats->FreeBlob(&b);
    return v;
  }
  // openssl's reading of a certificate that carries the value under `oid`.
  std::string Text(const std::string& oid, const Bytes& value) {
    m_dir.Write("c.der", Certificate(kRSA, {Ext(oid, value)}));
    // Standard error is merged into the text, so when openssl rejects the certificate its
    // complaint shows up in the failed expectation.
    return ovtest::Shell("cd " + m_dir.Dir() + " && openssl x509 -noout -text -inform DER -in c.der 2>&1");
  }
  // openssl's structure listing of a value.
  std::string Parse(const Bytes& value) {
    m_dir.Write("v.der", value);
    return ovtest::Shell("cd " + m_dir.Dir() + " && openssl asn1parse -inform DER -in v.der 2>&1");
  }
  ovtest::TempFolder m_dir;
};

TEST_F(ExtensionBuilders, PoliciesAndConstraintsAsOpensslReadsThem) {
  Blob b = {0, nullptr};
  ASSERT_TRUE(m_pFormats->MakeCertificatePolicies("1.2.804.2.1.1.1.2.2", nullptr, &b));
  std::string t = Text("2.5.29.32", Take(b));
  EXPECT_NE(t.find("Policy: 1.2.804.2.1.1.1.2.2"), std::string::npos) << t;
  ASSERT_TRUE(m_pFormats->MakeCertificatePolicies("1.2.804.2.1.1.1.2.2", "https://ca.example/cps", &b));
  t = Text("2.5.29.32", Take(b));
  EXPECT_NE(t.find("CPS: https://ca.example/cps"), std::string::npos) << t;
  // No policy: nothing to add, and no empty list written.
  ASSERT_TRUE(m_pFormats->MakeCertificatePolicies(nullptr, nullptr, &b));
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(b.data, nullptr);

  // A path length of 0 has a meaning of its own (no further CA below this one), so it has to be
  // written out and not taken for "no limit".
  ASSERT_TRUE(m_pFormats->MakeBasicConstraints(1, 0, &b));
  t = Text("2.5.29.19", Take(b));
  EXPECT_NE(t.find("CA:TRUE, pathlen:0"), std::string::npos) << t;
  // A subscriber's constraints carry no path length, whatever was passed.
  ASSERT_TRUE(m_pFormats->MakeBasicConstraints(0, 5, &b));
  // DER leaves out a cA flag that equals its default, FALSE, so a subscriber's value is an empty
  // SEQUENCE. The 5 passed in must leave no trace.
  EXPECT_EQ(Take(b), Seq({}));
}

TEST_F(ExtensionBuilders, AlternativeNamesSplitTheirLists) {
  Blob b = {0, nullptr};
  ASSERT_TRUE(m_pFormats->MakeSubjectAltNames(nullptr, "+380441234567", "a.example;b.example;",
                                              "one@example.test;two@example.test", nullptr, &b));
  std::string t = Text("2.5.29.17", Take(b));
  // One search string checks three things at once: both lists are split, the entries keep their
  // order, and DNS names come before e-mail addresses.
  EXPECT_NE(t.find("DNS:a.example, DNS:b.example, email:one@example.test, email:two@example.test"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.find("DNS:,"), std::string::npos) << t;  // the trailing ";" adds no entry
  // Nothing given: nothing to add.
  ASSERT_TRUE(m_pFormats->MakeSubjectAltNames(nullptr, nullptr, nullptr, nullptr, nullptr, &b));
  EXPECT_EQ(b.length, 0u);
  // An entry longer than its room is refused, not cut to another name.
  std::string longName(257, 'a');
  // 257 characters are one more than the DNS limit of 256. The builder empties the blob before it
  // looks at the lists, so the refusal leaves a null pointer.
  EXPECT_FALSE(m_pFormats->MakeSubjectAltNames(nullptr, nullptr, longName.c_str(), nullptr, nullptr, &b));
  EXPECT_EQ(b.data, nullptr);
  // Dropping one character gives exactly 256, which must still pass: the limit itself is allowed.
  ASSERT_TRUE(m_pFormats->MakeSubjectAltNames(nullptr, nullptr, longName.substr(1).c_str(), nullptr, nullptr, &b));
  m_pFormats->FreeBlob(&b);
}

TEST_F(ExtensionBuilders, QualifiedStatementsByTheirFlags) {
  // One call and its outcome. `present` and `absent` are searched for as plain text in the
  // structure listing, so an OID that is the beginning of another one would match that one too.
  struct Row {
    const char* what;
    uint32_t national, compliance;
    const char* disclosure;
    const char* qcType;
    uint32_t natural, legal, device;
    const char* authority;  // all four PSD2 texts when set
    bool ok;
    std::vector<std::string> present, absent;
  };
  // Each row turns on few inputs, so a failure points at one rule. With both person flags set, for
  // instance, the natural person's semantics OID must appear and the legal person's must not.
  const Row rows[] = {
      {"national alone", 1, 0, nullptr, nullptr, 0, 0, 0, nullptr, true, {"1.2.804.2.1.1.1.2.1"}, {"0.4.0.1862.1.5"}},
      {"compliance with disclosure", 0, 1, "https://ca.example/pds", nullptr, 0, 0, 0, nullptr, true,
       {"0.4.0.1862.1.1", "0.4.0.1862.1.5"}, {"1.2.804.2.1.1.1.2.1"}},
      {"no disclosure without compliance or national", 0, 0, "https://ca.example/pds", nullptr, 0, 0, 1, nullptr,
       true, {"0.4.0.1862.1.4"}, {"0.4.0.1862.1.5"}},
      {"both person flags: natural", 0, 1, nullptr, "0.4.0.1862.1.6.1", 1, 1, 0, nullptr, true,
       {"0.4.0.194121.1.1", "0.4.0.1862.1.6.1"}, {"0.4.0.194121.1.2"}},
      {"legal person", 0, 1, nullptr, nullptr, 0, 1, 0, nullptr, true, {"0.4.0.194121.1.2"}, {}},
      {"PSD2 with every text", 0, 1, nullptr, nullptr, 0, 0, 0, "Bank authority", true, {"0.4.0.19495.2"}, {}},
      {"unknown QC type", 0, 1, nullptr, "1.2.3.4", 0, 0, 0, nullptr, false, {}, {}},
  };
  // A list of strings closed by an empty one: the written \0 at the end and the literal's own
  // terminator form that close. In the middle, an octal escape takes at most three digits, so \000
  // is the separator and the next 0 already belongs to the second OID.
  const char roleOIDs[] = "0.4.0.19495.1.1\0000.4.0.19495.1.2\0";
  const char roleNames[] = "PSP_AS\0";  // one name: one role
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Blob b = {0, nullptr};
    // The authority text decides for all four PSD2 arguments, so a row passes either the full set
    // or none of it.
    BOOL ok = m_pFormats->MakeQCStatements(r.national, r.compliance, r.disclosure, r.qcType, r.natural, r.legal,
                                           r.device, nullptr, nullptr, r.authority, r.authority ? "UA-NBU" : nullptr,
                                           r.authority ? roleOIDs : nullptr, r.authority ? roleNames : nullptr, 0, 0,
                                           nullptr, &b);
    ASSERT_EQ(ok != FALSE, r.ok);
    if (!ok) {
      EXPECT_EQ(b.data, nullptr);
      continue;
    }
    std::string t = Parse(Take(b));
    for (const auto& p : r.present) EXPECT_NE(t.find(p), std::string::npos) << p << "\n" << t;
    for (const auto& a : r.absent) EXPECT_EQ(t.find(a), std::string::npos) << a << "\n" << t;
  }
}

TEST_F(ExtensionBuilders, DirectoryAttributesOfTheGivenValuesOnly) {
  const LPCSTR oids[8] = {"1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.3.1",
                          "1.2.804.2.1.1.1.11.1.4.4.1", "1.2.804.2.1.1.1.11.1.4.5.1", "1.2.804.2.1.1.1.11.1.4.6.1",
                          "1.2.804.2.1.1.1.11.1.4.7.1", "1.2.804.2.1.1.1.11.1.4.11.1"};
  LPCSTR values[8] = {"12345678", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  Blob b = {0, nullptr};
  ASSERT_TRUE(m_pFormats->MakeSubjectDirectoryAttributes(8, oids, values, &b));
  Bytes v = Take(b);
  // One attribute is expected out of eight OIDs: its OID, then a SET (tag 0x31) with the printable
  // text. The seven null values must not leave empty attributes behind.
  EXPECT_EQ(v, Seq({Seq({Oid(oids[0]), Tlv(0x31, Printable("12345678"))})}));
  // No value at all, or no count: nothing to add.
  values[0] = nullptr;
  ASSERT_TRUE(m_pFormats->MakeSubjectDirectoryAttributes(8, oids, values, &b));
  EXPECT_EQ(b.data, nullptr);
  // A zero count is answered before the arrays are looked at, so null arrays are fine here.
  ASSERT_TRUE(m_pFormats->MakeSubjectDirectoryAttributes(0, nullptr, nullptr, &b));
  EXPECT_EQ(b.data, nullptr);
}

}  // namespace
