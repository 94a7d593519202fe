// The national signed-data builder in a started library: what openssl sees
// of its signatures, the builder's refusals, appending, the events log, the
// hash a certificate signs with, and the key-held cores' frame.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TempFolder.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "cms/testing/SigningTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"

namespace {

using cmstest::AsBlob;
using cmstest::Bytes;
using cmstest::Take;

// The digests are matched as dotted text in openssl's printout. A DSTU 7564 identifier such as
// 1.2.804.2.1.1.1.1.2.2.1 parts from this one at the tenth arc, so a search for one cannot find
// the other.
const char kGOST34311Oid[] = "1.2.804.2.1.1.1.1.2.1";

// Kept at file level because the log writer is a plain function with no context argument; a test
// sets it to zero before each call it counts.
int s_nLogEntries = 0;
void CountEntry(const char*, int, const char*) {
  ++s_nLogEntries;
}

// The fixture signs with Make, has openssl decode the structure through OpenSSLPrint, and checks
// the signature itself with the library's own formats object through Verifies.
class SignedDataBuilder : public cmstest::NationalSigningTest {
 protected:
  // Signs with the signer's key object and no binding. Level 1 is the default so that the run-time
  // "SignType" has no say. Passing pExisting does not add SIGNED_DATA_APPEND: the caller sets that
  // flag itself.
  DWORD Make(ULONGLONG qwFlags, ULONGLONG qwHashKind, DWORD dwHashSize, const Blob* pData, const BYTE* pHash,
             const Bytes* pExisting, Bytes* pOut, ULONGLONG qwLevel = 1) {
    Blob existing = pExisting ? AsBlob(*pExisting) : Blob{0, nullptr};
    Blob out = {0, nullptr};
    cmstest::Party& s = m_pki.Signer();
    DWORD r = MakeSignedData(s.key.get(), nullptr, s.cert.get(), qwLevel, qwFlags, qwHashKind, dwHashSize, pData,
                             pHash, pExisting ? &existing : nullptr, &out);
    Bytes taken = Take(out);
    // pOut may be null when a test wants only the code, and it is written only on 0.
    if (r == 0 && pOut)
      *pOut = taken;
    EXPECT_TRUE(r == 0 || out.length == 0);
    return r;
  }
  std::string OpenSSLPrint(const Bytes& der) {
    m_dir.Write("sd.der", der);
    // This command decodes and prints but verifies nothing, and it needs openssl on the path. A
    // non-zero status means that openssl could not read the structure.
    ovtest::ShellResult r = ovtest::RunShell("openssl cms -cmsout -print -inform DER -in " + m_dir.Path("sd.der"));
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
  // Verifies signer `index` over the data (null: the content inside).
  bool Verifies(const Bytes& der, DWORD index, IPKICertificate* pCertificate, const Bytes* pData) {
    // False stands for an undecodable blob as well as for a bad signature, so the tests use this
    // only to expect true. Signers count from 0.
    Blob b = AsBlob(der);
    ov::RefHolder<IPKISignedData> sd;
    if (!ThePKIFormats()->DecodeSignedDataAny(0, &b, sd.out(), nullptr, nullptr))
      return false;
    Blob data = pData ? AsBlob(*pData) : Blob{0, nullptr};
    return ThePKIFormats()->VerifySignerWithData(sd.get(), index, pData ? &data : nullptr, pCertificate, nullptr);
  }

  // Seven bytes, with no terminating zero.
  Bytes m_data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
};

// Signs the same data twice: the detached form needs the data handed to Verifies, while the
// attached one is verified over the content it carries.
TEST_F(SignedDataBuilder, LevelOneSignatureOfDataAsOpenSSLSeesIt) {
  Blob data = AsBlob(m_data);
  Bytes detached, attached;
  // The flags add up to 1 + 4 + 16 + 8 = 29. The hash size is 0 because GOST 34.311 has just one
  // size, 32 bytes.
  ASSERT_EQ(Make(SIGNED_DATA_DATA_MODE | SIGNED_DATA_DETACHED | SIGNED_DATA_ADD_CERTIFICATE |
                     SIGNED_DATA_NO_CONTENT_TIME_STAMP,
                 HASH_KIND_GOST34311, 0, &data, nullptr, nullptr, &detached),
            0u);
  std::string printed = OpenSSLPrint(detached);
  EXPECT_NE(printed.find("contentType: pkcs7-signedData"), std::string::npos) << printed;
  EXPECT_NE(printed.find(kGOST34311Oid), std::string::npos) << printed;
  EXPECT_NE(printed.find("Test Signer"), std::string::npos) << printed;
  EXPECT_NE(printed.find("eContent: <ABSENT>"), std::string::npos) << printed;
  EXPECT_TRUE(Verifies(detached, 0, m_pki.Signer().cert.get(), &m_data));

  ASSERT_EQ(Make(SIGNED_DATA_DATA_MODE, HASH_KIND_GOST34311, 0, &data, nullptr, nullptr, &attached), 0u);
  printed = OpenSSLPrint(attached);
  EXPECT_EQ(printed.find("eContent: <ABSENT>"), std::string::npos) << printed;
  // Without the certificates flag the set stays empty.
  EXPECT_EQ(printed.find("Test Signer"), std::string::npos) << printed;
  EXPECT_TRUE(Verifies(attached, 0, m_pki.Signer().cert.get(), nullptr));
}

TEST_F(SignedDataBuilder, DSTU7564SignatureNamesItsDigest) {
  Blob data = AsBlob(m_data);
  Bytes out;
  // The kind argument decides the digest, not the certificate: this signer's own hash is GOST
  // 34.311, as TheHashACertificateSignsWith shows. Size 32 gives the identifier ending in 2.2.1.
  ASSERT_EQ(Make(SIGNED_DATA_DATA_MODE, HASH_KIND_DSTU7564, 32, &data, nullptr, nullptr, &out), 0u);
  std::string printed = OpenSSLPrint(out);
  EXPECT_NE(printed.find("1.2.804.2.1.1.1.1.2.2.1"), std::string::npos) << printed;
}

TEST_F(SignedDataBuilder, AHashIsSignedDetachedWhateverTheFlags) {
  BYTE hash[32];
  memset(hash, 0x3C, sizeof hash);
  // The values are 0, 2 and 6. Only the last asks for a detached result, yet each must print
  // without content, because a hash leaves the builder no data to embed.
  for (ULONGLONG flags : {ULONGLONG(0), SIGNED_DATA_BARE, SIGNED_DATA_BARE | SIGNED_DATA_DETACHED}) {
    SCOPED_TRACE(flags);
    Bytes out;
    ASSERT_EQ(Make(flags, HASH_KIND_GOST34311, 0, nullptr, hash, nullptr, &out), 0u);
    std::string printed = OpenSSLPrint(out);
    EXPECT_NE(printed.find("eContent: <ABSENT>"), std::string::npos) << printed;
    EXPECT_NE(printed.find(kGOST34311Oid), std::string::npos) << printed;
  }
}

TEST_F(SignedDataBuilder, RefusalsAndTheirCodes) {
  Blob data = AsBlob(m_data);
  // Room for the longest hash, 64 bytes, though the rows pass a size of 32.
  BYTE hash[64] = {};
  // The dataMode column decides whether a row hands over the data or the hash, so it must agree
  // with SIGNED_DATA_DATA_MODE in the flags. Otherwise the 2 could come from a missing argument
  // instead of the fault the row is about.
  const struct {
    ULONGLONG flags, kind;
    bool dataMode;
    DWORD code;
  } rows[] = {
      {SIGNED_DATA_DATA_MODE | SIGNED_DATA_BARE | SIGNED_DATA_DETACHED, HASH_KIND_GOST34311, true, 2},
      {SIGNED_DATA_DATA_MODE, HASH_KIND_SHA, true, 2},
      {0, HASH_KIND_SHA, false, 2},
      {0, 5, false, 2},
      {SIGNED_DATA_APPEND, HASH_KIND_GOST34311, false, 2},  // nothing to append to
  };
  for (const auto& row : rows) {
    // Kinds stay below 10, so the trace number names its row: flags 7 with kind 1 give 71, and the
    // append row gives 64 * 10 + 1 = 641.
    SCOPED_TRACE(row.flags * 10 + row.kind);
    EXPECT_EQ(Make(row.flags, row.kind, 32, row.dataMode ? &data : nullptr, row.dataMode ? nullptr : hash, nullptr,
                   nullptr),
              row.code);
  }
  Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  // Here there is something to append to, so the arguments pass and the failure comes from
  // decoding it: 33, not 2.
  EXPECT_EQ(Make(SIGNED_DATA_APPEND, HASH_KIND_GOST34311, 0, nullptr, hash, &junk, nullptr), 33u);
}

TEST_F(SignedDataBuilder, AppendingSignsTheContentInsideOnceACertificate) {
  Blob data = AsBlob(m_data);
  Bytes first;
  // The first signature is the time-stamp server's, the second the signer's.
  cmstest::Party& other = m_pki.TimeStampServer();
  // Make is tied to the signer's key and certificate, so the first signature calls the builder
  // directly.
  Blob firstOut = {0, nullptr};
  ASSERT_EQ(MakeSignedData(other.key.get(), nullptr, other.cert.get(), 1, SIGNED_DATA_DATA_MODE,
                           HASH_KIND_GOST34311, 0, &data, nullptr, nullptr, &firstOut),
            0u);
  first = Take(firstOut);
  Bytes both;
  // Null data works only because the first signature was made without SIGNED_DATA_DETACHED and
  // carries its content. The new signer goes after the old one, at index 1.
  ASSERT_EQ(Make(SIGNED_DATA_APPEND | SIGNED_DATA_DATA_MODE, HASH_KIND_GOST34311, 0, nullptr, nullptr, &first, &both),
            0u);
  EXPECT_TRUE(Verifies(both, 0, other.cert.get(), nullptr));
  EXPECT_TRUE(Verifies(both, 1, m_pki.Signer().cert.get(), nullptr));
  // The signer's certificate signed it already: 33, and the caller's
  // signature stays as it was.
  Bytes before = both;
  Bytes again;
  EXPECT_EQ(Make(SIGNED_DATA_APPEND | SIGNED_DATA_DATA_MODE, HASH_KIND_GOST34311, 0, nullptr, nullptr, &both, &again),
            33u);
  EXPECT_EQ(both, before);
  EXPECT_TRUE(again.empty());
}

TEST_F(SignedDataBuilder, OneEventsLogRecordPerCall) {
  {
    // The lock ends with this block, before the builder runs.
    SettingsLock lock;
    TheSettingsCaches().Log.bSystem = 1;
    // Successes have to be recorded too, since the first call below succeeds and must count.
    TheSettingsCaches().Log.bOnlyErrors = 0;
  }
  SetSystemLogWriter(CountEntry);
  Blob data = AsBlob(m_data);
  BYTE hash[32] = {};
  s_nLogEntries = 0;
  EXPECT_EQ(Make(SIGNED_DATA_DATA_MODE, HASH_KIND_GOST34311, 0, &data, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(s_nLogEntries, 1);
  s_nLogEntries = 0;
  // Kind 7 does not exist, so the call is refused with 2, and the refusal still writes its one
  // record.
  EXPECT_EQ(Make(0, 7, 0, nullptr, hash, nullptr, nullptr), 2u);
  EXPECT_EQ(s_nLogEntries, 1);
  // The writer and the log setting outlive the test, so both are put back. The checks above are
  // EXPECT, not ASSERT, so that a mismatch cannot skip this.
  SetSystemLogWriter(nullptr);
  SettingsLock lock;
  TheSettingsCaches().Log.bSystem = 0;
}

TEST_F(SignedDataBuilder, CertificatesAddThemselvesAndTheirCompanions) {
  ov::RefHolder<IPKISignedData> sd;
  ASSERT_TRUE(ThePKIFormats()->CreateEmptySignedData(sd.out()));
  IPKICertificate* signer = m_pki.Signer().cert.get();
  // No companions linked: only the certificate itself goes in.
  EXPECT_EQ(AddSignedDataCertificates(sd.get(), signer, TRUE, TRUE, TRUE, TRUE), 0u);
  DWORD count = 0;
  ASSERT_EQ(sd->GetCertificateCount(&count), 0u);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(signer->SetLinkedCertificate(PKI_KEY_NATIONAL, m_pki.PlainServer().cert.get()), 0u);
  // The same SignedData is used again and only the linked certificate is asked for, so the count
  // goes from 1 to 2.
  EXPECT_EQ(AddSignedDataCertificates(sd.get(), signer, FALSE, TRUE, FALSE, FALSE), 0u);
  ASSERT_EQ(sd->GetCertificateCount(&count), 0u);
  EXPECT_EQ(count, 2u);
  // Unlinks the companion, so that the signer's certificate leaves the test as it came.
  signer->SetLinkedCertificate(PKI_KEY_NATIONAL, nullptr);
}

TEST_F(SignedDataBuilder, TheHashACertificateSignsWith) {
  // Neither 9 is a possible result, so the checks prove that both outputs are written, the size of
  // 0 included.
  ULONGLONG kind = 9;
  DWORD size = 9;
  ASSERT_TRUE(GetSignHashAlgorithm(m_pki.Signer().cert.get(), &kind, &size, FALSE));
  EXPECT_EQ(kind, HASH_KIND_GOST34311);
  EXPECT_EQ(size, 0u);
  // DSTU 7564 certificates: the key's field degree decides the size, not the
  // issuer's hash; forced, GOST 34.311.
  cmstest::NationalPki big;
  ASSERT_TRUE(big.Make("M431_PB"));
  // A failed ASSERT returns from the test at once; the destructor clears the second PKI on that
  // way out too.
  struct Cleared {
    cmstest::NationalPki& pki;
    ~Cleared() { pki.Clear(); }
  } cleared{big};
  // The second PKI's field degree is 431, between 384 and 512, hence 48 bytes under either issuer
  // hash. The first one's is below 384, hence 32.
  const struct {
    cmstest::NationalPki* pki;
    const char* hashOid;
    DWORD size;
  } rows[] = {
      {&m_pki, "1.2.804.2.1.1.1.1.2.2.2", 32},
      {&big, "1.2.804.2.1.1.1.1.2.2.1", 48},
      {&big, "1.2.804.2.1.1.1.1.2.2.2", 48},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hashOid);
    ov::RefHolder<IPKICertificate> cert(cmstest::DecodedCertificate(row.pki->CertificateSignedWith(row.hashOid)));
    ASSERT_TRUE(cert);
    ASSERT_TRUE(GetSignHashAlgorithm(cert.get(), &kind, &size, FALSE));
    EXPECT_EQ(kind, HASH_KIND_DSTU7564);
    EXPECT_EQ(size, row.size);
    // The outputs still hold kind 3 and the row's size, so the forced call must overwrite both.
    ASSERT_TRUE(GetSignHashAlgorithm(cert.get(), &kind, &size, TRUE));
    EXPECT_EQ(kind, HASH_KIND_GOST34311);
    EXPECT_EQ(size, 0u);
  }
  EXPECT_FALSE(GetSignHashAlgorithm(nullptr, &kind, &size, FALSE));
}

TEST_F(SignedDataBuilder, CoresRefuseBeforeTheLayerStartsAndWithoutABinding) {
  BYTE hash[32] = {};
  Blob out = {0, nullptr};
  cmstest::Party& s = m_pki.Signer();
  // Tested while the layer is up: with a count of zero the core would return 1 before it looked at
  // the binding.
  EXPECT_EQ(SignHashWithKeyBinding(nullptr, s.cert.get(), HASH_KIND_GOST34311, 0, hash, &out, TRUE, FALSE, TRUE), 2u);
  FinalizeCryptoOperations();
  Blob data = AsBlob(m_data);
  EXPECT_EQ(SignDataWithKey(s.key.get(), s.cert.get(), &data, TRUE, &out, TRUE, TRUE, HASH_KIND_GOST34311, 0), 1u);
  EXPECT_EQ(SignHashValueWithKey(s.key.get(), s.cert.get(), hash, &out, TRUE), 1u);
  // The null SignedData does no harm here, as the count is tested first.
  EXPECT_EQ(AddSignedDataCertificates(nullptr, s.cert.get(), TRUE, FALSE, FALSE, FALSE), 1u);
  EXPECT_EQ(out.length, 0u);
  // Starts the layer again for whatever runs after this test, the fixture's teardown included.
  InitializeCryptoOperations();
}

} // namespace
