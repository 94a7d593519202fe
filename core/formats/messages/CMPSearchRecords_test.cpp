// The search records of the CMP requests: the key forms by identifier count
// and the certificate forms by the certificate and its companions, field by
// field.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/RecordTestSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

using namespace spkitest;

namespace {

using recordtest::U32;

// Builds CMP search records through the formats object and compares them byte by byte at fixed
// offsets. The fixture starts the signing environment, keeps the decoded certificates until
// TearDown, and turns each record into a byte vector. Expected hashes and serials are read back
// from the same certificates, so the tests pin where fields lie and in what order, not the hash
// values themselves. The offsets are written out as numbers and must change together with the
// record layout.
bool Zero(const Bytes& r, size_t at, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (r[at + i]) return false;
  return true;
}

// The issuer-name hashes need the providers.
class CMPSearchRecords : public ::testing::Test {
 protected:
  // The formats and library pointers are taken from m_env and not released here. The fatal
  // assertion keeps a test from running when the environment does not start.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_pFormats = m_env.Formats();
    m_pLibrary = m_env.Library();
  }
  // Runs before the fixture's members are destroyed, so the certificates are released while m_env
  // still exists.
  void TearDown() override {
    for (auto* c : m_certs) c->Release();
  }
  // A failed decode returns null and is not kept, so tests must check the pointer before using it.
  IPKICertificate* Decode(const Bytes& der) {
    IPKICertificate* c = m_env.Certificate(der);
    if (c) m_certs.push_back(c);
    return c;
  }
  spkisigning::SigningEnvironment m_env;
  SPKIFormats* m_pFormats = nullptr;
  IPKIFormatsLibrary* m_pLibrary = nullptr;
  std::vector<IPKICertificate*> m_certs;

  // An empty result stands for a refusal, which is why the tests assert the size before reading
  // fields. The values 1, 7 and 9 differ so that a swapped pair would show.
  Bytes Record(IPKICertificate* cert, int32_t count, const BYTE* const* ids) {
    Blob b = {0, nullptr};
    if (!m_pFormats->BuildCMPRequestMessage(cert, nullptr, count, ids, 1, 7, 9, &b)) return {};
    Bytes r(b.data, b.data + b.length);
    m_pFormats->FreeBlob(&b);
    return r;
  }
  // The record's hash of a certificate's issuer, by the family of its key.
  Bytes IssuerHash(IPKICertificate* cert, bool national) {
    // Non-fatal checks are used because a function that returns a value cannot use ASSERT macros.
    PKIRef<IPKIName> issuer;
    EXPECT_EQ(cert->GetIssuerNameObject(issuer.out()), 0u);
    Bytes h(national ? 32 : 20);
    EXPECT_EQ(national ? m_pLibrary->HashNameObjectGOST(issuer.get(), h.data())
                       : m_pLibrary->HashNameObjectSHA(issuer.get(), 160, h.data()),
              0u);
    return h;
  }
  Bytes Serial(IPKICertificate* cert) {
    Bytes s(20);
    EXPECT_EQ(cert->GetSerialNumber(s.data()), 0u);
    return s;
  }
  IPKICertificate* Make(KeyKind kind, int serial) {
    return Decode(Certificate(kind, {}, DefaultSubject(), Int(serial)));
  }
};

TEST_F(CMPSearchRecords, KeyFormsByIdentifierCount) {
  BYTE ids[4][32];
  for (int i = 0; i < 4; ++i) memset(ids[i], 0x11 * (i + 1), 32);
  const BYTE* list[4] = {ids[0], ids[1], ids[2], ids[3]};
  struct Row {
    int32_t count;
    // The values follow the slots: 4 + 3 * 32 = 100 in the short form and 4 + 4 * 32 = 132 in the
    // long one. Three 4-byte values then end the record at 112 or 144.
    size_t size, valuesAt;
  } rows[] = {{1, 112, 100}, {3, 112, 100}, {4, 144, 132}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    Bytes r = Record(nullptr, row.count, list);
    ASSERT_EQ(r.size(), row.size);
    EXPECT_EQ(U32(r, 0), (uint32_t)row.count);
    for (int32_t i = 0; i < row.count; ++i) EXPECT_EQ(Bytes(r.begin() + 4 + 32 * i, r.begin() + 36 + 32 * i),
                                                      Bytes(ids[i], ids[i] + 32));
    // Unused identifier slots must be zero: with one identifier, the 64 bytes from 36 to 100.
    EXPECT_TRUE(Zero(r, 4 + 32 * row.count, row.valuesAt - 4 - 32 * row.count));
    EXPECT_EQ(U32(r, row.valuesAt), 1u);
    EXPECT_EQ(U32(r, row.valuesAt + 4), 7u);
    EXPECT_EQ(U32(r, row.valuesAt + 8), 9u);
  }
  // Outside 1 to 4, or no list: refused, the blob untouched.
  for (int32_t count : {0, 5, -1}) {
    Blob b = {0, nullptr};
    EXPECT_FALSE(m_pFormats->BuildCMPRequestMessage(nullptr, nullptr, count, list, 1, 1, 0, &b));
    EXPECT_EQ(b.data, nullptr);
  }
  Blob b = {0, nullptr};
  EXPECT_FALSE(m_pFormats->BuildCMPRequestMessage(nullptr, nullptr, 2, nullptr, 1, 1, 0, &b));
  // The one-identifier form.
  ASSERT_TRUE(m_pFormats->BuildCMPCertificateRequest(nullptr, nullptr, ids[2], 2, 3, 0, &b));
  ASSERT_EQ(b.length, 112u);
  EXPECT_EQ(b.data[0], 1);
  EXPECT_EQ(memcmp(b.data + 4, ids[2], 32), 0);
  m_pFormats->FreeBlob(&b);
  // A null identifier becomes a count of 0 with no list, which is refused.
  EXPECT_FALSE(m_pFormats->BuildCMPCertificateRequest(nullptr, nullptr, nullptr, 2, 3, 0, &b));
}

TEST_F(CMPSearchRecords, ANationalCertificateAlone) {
  IPKICertificate* cert = Make(kNational, 0x4242);
  ASSERT_NE(cert, nullptr);
  // Short layout: count at 0, three kinds at 4, two national hashes at 16, one 64-byte
  // international slot at 80, three serials at 144, values at 204.
  Bytes r = Record(cert, 0, nullptr);
  ASSERT_EQ(r.size(), 216u);
  EXPECT_EQ(U32(r, 0), 1u);
  EXPECT_EQ(U32(r, 4), 1u);
  EXPECT_TRUE(Zero(r, 8, 8));
  EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 48), IssuerHash(cert, true));
  // Covers the second national hash and the whole international slot, 32 + 64 bytes.
  EXPECT_TRUE(Zero(r, 48, 96));
  EXPECT_EQ(Bytes(r.begin() + 144, r.begin() + 164), Serial(cert));
  EXPECT_EQ(U32(r, 204), 1u);
  EXPECT_EQ(U32(r, 208), 7u);
  EXPECT_EQ(U32(r, 212), 9u);
}

TEST_F(CMPSearchRecords, CompanionsInTheirOrderAndForm) {
  IPKICertificate* signing = Make(kNational, 0x10);
  IPKICertificate* agreement = Make(kNational, 0x11);
  IPKICertificate* rsa = Decode(Certificate(kRSA, {}, DefaultSubject(), Int(0x12)));
  ASSERT_TRUE(signing && agreement && rsa);
  ASSERT_EQ(signing->SetLinkedCertificate(PKI_KEY_RSA, rsa), 0u);
  Bytes r = Record(signing, 0, nullptr);
  ASSERT_EQ(r.size(), 216u);
  EXPECT_EQ(U32(r, 0), 2u);
  EXPECT_EQ(U32(r, 4), 1u);
  EXPECT_EQ(U32(r, 8), 2u);
  EXPECT_EQ(Bytes(r.begin() + 80, r.begin() + 100), IssuerHash(rsa, false));
  // A SHA-1 hash fills 20 bytes of the 64-byte slot; the other 44 stay zero.
  EXPECT_TRUE(Zero(r, 100, 44));
  EXPECT_EQ(Bytes(r.begin() + 164, r.begin() + 184), Serial(rsa));

  // Two national entries and one international still fit the short form,
  // and every one of them is kept.
  ASSERT_EQ(signing->SetLinkedCertificate(PKI_KEY_NATIONAL, agreement), 0u);
  // The agreement certificate was linked last but comes before RSA, so the order does not depend
  // on linking. The RSA serial moves from 164 to 184, while its hash stays at 80 in the
  // international slot.
  r = Record(signing, 0, nullptr);
  ASSERT_EQ(r.size(), 216u);
  EXPECT_EQ(U32(r, 0), 3u);
  EXPECT_EQ(U32(r, 4), 1u);
  EXPECT_EQ(U32(r, 8), 1u);
  EXPECT_EQ(U32(r, 12), 2u);
  EXPECT_EQ(Bytes(r.begin() + 48, r.begin() + 80), IssuerHash(agreement, true));
  EXPECT_EQ(Bytes(r.begin() + 80, r.begin() + 100), IssuerHash(rsa, false));
  EXPECT_EQ(Bytes(r.begin() + 164, r.begin() + 184), Serial(agreement));
  EXPECT_EQ(Bytes(r.begin() + 184, r.begin() + 204), Serial(rsa));
}

TEST_F(CMPSearchRecords, TwoInternationalCompanionsTakeTheLongForm) {
  IPKICertificate* signing = Make(kNational, 0x20);
  IPKICertificate* rsa = Decode(Certificate(kRSA, {}, DefaultSubject(), Int(0x21)));
  IPKICertificate* ecdsa = Decode(Certificate(kECDSA, {}, DefaultSubject(), Int(0x22)));
  ASSERT_TRUE(signing && rsa && ecdsa);
  ASSERT_EQ(signing->SetLinkedCertificate(PKI_KEY_RSA, rsa), 0u);
  ASSERT_EQ(signing->SetLinkedCertificate(PKI_KEY_ECDSA, ecdsa), 0u);
  // Three entries would fit the short form by count; the second international one forces the long
  // form. Its four kinds put the national hashes at 20, the international slots at 84 and 148, the
  // serials at 212 and the values at 292.
  Bytes r = Record(signing, 0, nullptr);
  ASSERT_EQ(r.size(), 304u);
  EXPECT_EQ(U32(r, 0), 3u);
  EXPECT_EQ(U32(r, 4), 1u);
  EXPECT_EQ(U32(r, 8), 2u);
  EXPECT_EQ(U32(r, 12), 2u);
  EXPECT_EQ(Bytes(r.begin() + 20, r.begin() + 52), IssuerHash(signing, true));
  EXPECT_EQ(Bytes(r.begin() + 84, r.begin() + 104), IssuerHash(rsa, false));
  EXPECT_EQ(Bytes(r.begin() + 148, r.begin() + 168), IssuerHash(ecdsa, false));
  EXPECT_EQ(Bytes(r.begin() + 212, r.begin() + 232), Serial(signing));
  // Serials follow entry order across both families, so the third one lies at 212 + 2 * 20 = 252.
  EXPECT_EQ(Bytes(r.begin() + 252, r.begin() + 272), Serial(ecdsa));
  EXPECT_EQ(U32(r, 292), 1u);
}

}  // namespace
