// Signing on contexts over the shared fixtures in a started library with the
// real file store: RSA and ECDSA key contexts sign what the openssl command
// line verifies, national ones what the global verification accepts; two
// key contexts add their signers to one SignedData; ready hashes go by the
// lengths of their algorithm; signers made apart are inserted later; and
// files from the large-file size on are signed in pieces.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "cms/verification/SignatureVerification.h"
#include "cms/verification/SignedDataInspection.h"
#include "formats/SPKIFormats.h"
#include "frame/testing/FrameTestSupport.h"
#include "contexts/testing/FixtureContextTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

Bytes TakeCtx(void* hOwner, BYTE* p, ULONGLONG n) {
  Bytes b(p, p + n);
  OVCtxFreeMemory(hOwner, p);
  return b;
}

Bytes Flipped(Bytes b, size_t at) {
  b[at] ^= 1;
  return b;
}

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = uint8_t(i * 31 + 7);
  return b;
}

class SigningContextTest : public contexttest::FixtureContextTest {
 protected:
  void SetUp() override {
    FixtureContextTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_TRUE(m_dir.Run("cat '" + Fixtures().AuthorityPem(FixtureUser::RSA) + "' '" +
                          Fixtures().AuthorityPem(FixtureUser::ECDSA) + "' > cas.pem"));
    m_data = Pattern(1500);
    m_dir.Write("data.bin", m_data);
  }
  std::string Path(const std::string& name) const { return m_dir.Path(name); }

  DWORD SignData(void* hKey, ULONGLONG qwAlgorithm, const Bytes& data, uint32_t bExternal, Bytes* pOut,
                 uint32_t bAddCertificate = 1) {
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    const DWORD r = OVCtxSignData(hKey, qwAlgorithm, data.data(), data.size(), bExternal, bAddCertificate, &p, &n);
    if (r == 0)
      *pOut = TakeCtx(hKey, p, n);
    return r;
  }
  // The hash of the data on a one-shot hash of h (kinds of OVCtxHashData).
  Bytes Hash(DWORD dwKind, const Bytes& data) {
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVCtxHashData(h, dwKind, nullptr, 0, data.data(), data.size(), &p, &n), 0u);
    return p != nullptr ? TakeCtx(h, p, n) : Bytes();
  }

  // openssl verifies every signer of the signature against the two
  // authorities, over the content inside or the data file given; the
  // verified content must be the data.
  ::testing::AssertionResult OpenSSLVerifies(const Bytes& signature, const std::string& content = "",
                                             const std::string& extra = "") {
    m_dir.Write("verify.p7s", signature);
    return OpenSSLVerifiesFile("verify.p7s", content, extra);
  }
  ::testing::AssertionResult OpenSSLVerifiesFile(const std::string& signature, const std::string& content = "",
                                                 const std::string& extra = "") {
    m_dir.Run("rm -f verified.bin");
    const ovtest::ShellResult r = ovtest::RunShell(
        "cd " + m_dir.Dir() + " && openssl cms -verify -binary -inform DER -in " + signature +
        (content.empty() ? "" : " -content " + content) + " -CAfile cas.pem " + extra + " -out verified.bin 2>&1");
    if (r.status != 0)
      return ::testing::AssertionFailure() << "openssl: " << r.status << " " << r.output;
    if (m_dir.Read("verified.bin") != m_data)
      return ::testing::AssertionFailure() << "openssl verified other content";
    return ::testing::AssertionSuccess();
  }
  // The signers' certificates openssl finds: as many as it verified.
  size_t OpenSSLSigners(const Bytes& signature, const std::string& content = "") {
    m_dir.Write("signers.p7s", signature);
    const std::string count = ovtest::Shell(
        "cd " + m_dir.Dir() + " && openssl cms -verify -binary -inform DER -in signers.p7s" +
        (content.empty() ? "" : " -content " + content) +
        " -CAfile cas.pem -signer signers.pem -out /dev/null 2>/dev/null && grep -c 'BEGIN CERTIFICATE' signers.pem");
    return count.empty() ? 0 : std::stoul(count);
  }

  ovtest::TempFolder m_dir{"ctxsign_"};
  Bytes m_data;
};

// RSA and ECDSA key contexts, data and files, attached and detached: openssl
// verifies each against its authority and gets the data back.
TEST_F(SigningContextTest, RSAAndECDSASignaturesPassOpenSSL) {
  const struct {
    FixtureUser user;
    ULONGLONG qwAlgorithm;
  } rows[] = {{FixtureUser::RSA, 2}, {FixtureUser::ECDSA, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(SigningFixtures::Name(row.user));
    void* hKey = Key(row.user);
    ASSERT_NE(hKey, nullptr);
    Bytes attached, detached;
    ASSERT_EQ(SignData(hKey, row.qwAlgorithm, m_data, 0, &attached), 0u);
    ASSERT_EQ(SignData(hKey, row.qwAlgorithm, m_data, 1, &detached), 0u);
    EXPECT_TRUE(OpenSSLVerifies(attached));
    EXPECT_TRUE(OpenSSLVerifies(detached, "data.bin"));
    EXPECT_FALSE(OpenSSLVerifies(Flipped(attached, attached.size() - 20)));
    ASSERT_EQ(OVCtxSignFile(hKey, row.qwAlgorithm, Path("data.bin").c_str(), 0, 1, Path("att.p7s").c_str()), 0u);
    ASSERT_EQ(OVCtxSignFile(hKey, row.qwAlgorithm, Path("data.bin").c_str(), 1, 1, Path("det.p7s").c_str()), 0u);
    EXPECT_TRUE(OpenSSLVerifiesFile("att.p7s"));
    EXPECT_TRUE(OpenSSLVerifiesFile("det.p7s", "data.bin"));
  }
}

// National key contexts under both national codes: the global verification
// accepts the signature over the data and refuses it over other data.
TEST_F(SigningContextTest, NationalSignaturesVerifyWithTheGlobalExport) {
  const struct {
    FixtureUser user;
    ULONGLONG qwAlgorithm;
  } rows[] = {{FixtureUser::NationalM257, 1},
              {FixtureUser::NationalM257, 4},
              {FixtureUser::NationalM431, 1},
              {FixtureUser::NationalM431, 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(SigningFixtures::Name(row.user)) + " code " + std::to_string(row.qwAlgorithm));
    void* hKey = Key(row.user);
    ASSERT_NE(hKey, nullptr);
    Bytes detached;
    ASSERT_EQ(SignData(hKey, row.qwAlgorithm, m_data, 1, &detached), 0u);
    EXPECT_EQ(OVVerifyData(m_data.data(), m_data.size(), nullptr, detached.data(), detached.size(), nullptr), 0u);
    EXPECT_EQ(OVVerifyData(m_data.data(), m_data.size() - 1, nullptr, detached.data(), detached.size(), nullptr),
              35u);
    // A signed file carries the data, which the global verification gives back.
    ASSERT_EQ(OVCtxSignFile(hKey, row.qwAlgorithm, Path("data.bin").c_str(), 0, 1, Path("att.p7s").c_str()), 0u);
    const Bytes attached = m_dir.Read("att.p7s");
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVVerifyDataInternal(nullptr, attached.data(), attached.size(), &p, &n, nullptr), 0u);
    EXPECT_EQ(Bytes(p, p + n), m_data);
    OVFreeMemory(p);
  }
}

// An RSA key context signs, an ECDSA one adds its signer over the content
// inside (no data given), then over a file: openssl verifies both signers.
TEST_F(SigningContextTest, TwoKeyContextsSignOneSignedData) {
  void* hRSA = Key(FixtureUser::RSA);
  void* hECDSA = Key(FixtureUser::ECDSA);
  ASSERT_TRUE(hRSA != nullptr && hECDSA != nullptr);
  Bytes first;
  ASSERT_EQ(SignData(hRSA, 2, m_data, 0, &first), 0u);
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  ASSERT_EQ(OVCtxAppendSign(hECDSA, 3, nullptr, 0, first.data(), first.size(), 1, &p, &n), 0u);
  const Bytes both = TakeCtx(hECDSA, p, n);
  EXPECT_TRUE(OpenSSLVerifies(both));
  EXPECT_EQ(OpenSSLSigners(both), 2u);

  uint32_t bSigned = 7;
  EXPECT_EQ(OVCtxIsAlreadySigned(hECDSA, 3, first.data(), first.size(), &bSigned), 0u);
  EXPECT_EQ(bSigned, 0u);
  EXPECT_EQ(OVCtxIsAlreadySigned(hECDSA, 3, both.data(), both.size(), &bSigned), 0u);
  EXPECT_EQ(bSigned, 1u);
  // A key signs a SignedData once.
  EXPECT_NE(OVCtxAppendSign(hRSA, 2, nullptr, 0, both.data(), both.size(), 1, &p, &n), 0u);

  // The same with files: detached, the data file named.
  ASSERT_EQ(OVCtxSignFile(hRSA, 2, Path("data.bin").c_str(), 1, 1, Path("one.p7s").c_str()), 0u);
  ASSERT_EQ(OVCtxAppendSignFile(hECDSA, 3, Path("data.bin").c_str(), Path("one.p7s").c_str(), 1,
                                Path("two.p7s").c_str()),
            0u);
  EXPECT_TRUE(OpenSSLVerifiesFile("two.p7s", "data.bin"));
  EXPECT_EQ(OpenSSLSigners(m_dir.Read("two.p7s"), "data.bin"), 2u);
  EXPECT_EQ(OVCtxIsFileAlreadySigned(hECDSA, 3, Path("one.p7s").c_str(), &bSigned), 0u);
  EXPECT_EQ(bSigned, 0u);
  EXPECT_EQ(OVCtxIsFileAlreadySigned(hECDSA, 3, Path("two.p7s").c_str(), &bSigned), 0u);
  EXPECT_EQ(bSigned, 1u);
}

// A ready hash is signed only at a length its algorithm takes; RSA and ECDSA
// hashes of the data verify with openssl over the data.
TEST_F(SigningContextTest, ReadyHashesGoByTheLengthsOfTheirAlgorithm) {
  void* hKeys[] = {Key(FixtureUser::NationalM257), Key(FixtureUser::RSA), Key(FixtureUser::ECDSA)};
  const Bytes sha224 = Hash(3, m_data), sha512 = Hash(6, m_data), sha1 = Hash(2, m_data);
  const struct {
    int key;
    ULONGLONG qwAlgorithm;
    Bytes hash;
    DWORD dwExpected;
    bool bOpenSSL;
  } rows[] = {
      {0, 1, Bytes(31, 1), 2, false},  {0, 1, Bytes(32, 1), 0, false}, {0, 1, Bytes(33, 1), 2, false},
      {0, 4, Bytes(48, 1), 0, false},  {0, 4, Bytes(28, 1), 2, false}, {1, 2, sha224, 0, true},
      {1, 2, Bytes(33, 1), 2, false},  {2, 3, sha512, 0, true},        {2, 3, sha1, 0, true},
      {2, 3, Bytes(36, 1), 2, false},  {1, 5, sha224, 2, false},       {1, 0, sha224, 2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("key " + std::to_string(row.key) + ", code " + std::to_string(row.qwAlgorithm) + ", " +
                 std::to_string(row.hash.size()) + " bytes");
    void* hKey = hKeys[row.key];
    ASSERT_NE(hKey, nullptr);
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    ASSERT_EQ(OVCtxSignHashValue(hKey, row.qwAlgorithm, row.hash.data(), row.hash.size(), 1, &p, &n), row.dwExpected);
    if (row.dwExpected == 0) {
      const Bytes signature = TakeCtx(hKey, p, n);
      if (row.bOpenSSL) {
        EXPECT_TRUE(OpenSSLVerifies(signature, "data.bin"));
      }
    }
    // The signer made apart takes the same lengths.
    EXPECT_EQ(OVCtxCreateSigner(hKey, row.qwAlgorithm, row.hash.data(), row.hash.size(), &p, &n), row.dwExpected);
    if (row.dwExpected == 0)
      OVCtxFreeMemory(hKey, p);
  }
}

// The hash of a hash context is signed and appended to; a hash context
// ended without a value gives 2 to the signing form and its own code to the
// appending one.
TEST_F(SigningContextTest, HashContextsAreSignedAndTheirFailuresPassedOn) {
  void* hRSA = Key(FixtureUser::RSA);
  void* hECDSA = Key(FixtureUser::ECDSA);
  ASSERT_TRUE(hRSA != nullptr && hECDSA != nullptr);
  void* hHash = nullptr;
  ASSERT_EQ(OVCtxHashDataBegin(h, 4, nullptr, 0, &hHash), 0u);
  ASSERT_EQ(OVCtxHashDataContinue(hHash, m_data.data(), m_data.size()), 0u);
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  ASSERT_EQ(OVCtxSignHash(hRSA, 2, hHash, 1, &p, &n), 0u);
  const Bytes first = TakeCtx(hRSA, p, n);
  ASSERT_EQ(OVCtxAppendSignHash(hECDSA, 3, hHash, first.data(), first.size(), 1, &p, &n), 0u);
  const Bytes both = TakeCtx(hECDSA, p, n);
  OVCtxFreeHash(hHash);
  EXPECT_TRUE(OpenSSLVerifies(both, "data.bin"));
  EXPECT_EQ(OpenSSLSigners(both, "data.bin"), 2u);

  ASSERT_EQ(OVCtxHashDataBegin(h, 4, nullptr, 0, &hHash), 0u);
  EXPECT_NE(OVCtxHashDataContinue(hHash, nullptr, 0), 0u);
  BYTE* pHash = nullptr;
  DWORD dwHash = 0;
  const DWORD dwHashCode = OVCtxHashDataEnd(hHash, &pHash, &dwHash);
  ASSERT_NE(dwHashCode, 0u);
  EXPECT_EQ(OVCtxSignHash(hRSA, 2, hHash, 1, &p, &n), 2u);
  EXPECT_EQ(OVCtxAppendSignHash(hECDSA, 3, hHash, first.data(), first.size(), 1, &p, &n), dwHashCode);
  OVCtxFreeHash(hHash);
  // A handle that is no hash context.
  EXPECT_EQ(OVCtxSignHash(hRSA, 2, hRSA, 1, &p, &n), 2u);
}

// The reports name the unknown key handle, and the call's 64-bit values
// whole.
TEST_F(SigningContextTest, TheDataReportsNameTheHandleAndWholeValues) {
  void* hRSA = Key(FixtureUser::RSA);
  ASSERT_NE(hRSA, nullptr);
  OVSetUIMode(TRUE);
  frametest::BoxCapture boxes;
  void* const hUnknown = reinterpret_cast<void*>(uintptr_t(0x5a5a1234));
  Bytes out;
  EXPECT_EQ(SignData(hUnknown, 2, m_data, 0, &out), 2u);
  const ULONGLONG qwWide = 0x100000002ULL;
  EXPECT_EQ(SignData(hRSA, qwWide, m_data, 1, &out, 0), 2u);
  OVSetUIMode(FALSE);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_NE(boxes.boxes[0].text.find("(контекст ос. ключа 0x5a5a1234 не знайдено)"), std::string::npos)
      << boxes.boxes[0].text;
  char szHandle[32];
  snprintf(szHandle, sizeof szHandle, "%p", hRSA);
  const std::string expected = std::string("Параметри виклику функції: контекст ос. ключа - ") + szHandle +
                               ", алгоритм підпису - 4294967298, розмір даних для підпису - 1500, тип підпису "
                               "(зовнішній) - 1, додавати сертифікат - 0";
  EXPECT_NE(boxes.boxes[1].text.find(expected), std::string::npos) << boxes.boxes[1].text;
}

// An empty or missing data file is a read failure; nothing is written.
TEST_F(SigningContextTest, AnEmptyDataFileIsAReadFailure) {
  void* hRSA = Key(FixtureUser::RSA);
  ASSERT_NE(hRSA, nullptr);
  m_dir.Write("empty.bin", Bytes());
  OVSetUIMode(TRUE);
  frametest::BoxCapture boxes;
  EXPECT_EQ(OVCtxSignFile(hRSA, 2, Path("empty.bin").c_str(), 1, 1, Path("out.p7s").c_str()), 2u);
  EXPECT_EQ(OVCtxSignFile(hRSA, 2, Path("missing.bin").c_str(), 1, 1, Path("out.p7s").c_str()), 2u);
  OVSetUIMode(FALSE);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  for (const frametest::Box& box : boxes.boxes)
    EXPECT_EQ(box.text, "Виникла помилка при зчитуванні файла з даними");
  EXPECT_FALSE(m_dir.Run("test -e out.p7s"));
}

// A signer made by a key context over the data's hash goes into a SignedData
// without signers: with its certificate openssl verifies it alone, without
// one only with the certificate given beside; an undecodable certificate is
// refused.
TEST_F(SigningContextTest, SignersMadeApartAreInsertedWithOrWithoutTheirCertificate) {
  void* hRSA = Key(FixtureUser::RSA);
  ASSERT_NE(hRSA, nullptr);
  const Bytes certificate = Certificate(FixtureUser::RSA);
  const Bytes hash = Hash(4, m_data);
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  ASSERT_EQ(OVCtxCreateSigner(hRSA, 2, hash.data(), hash.size(), &p, &n), 0u);
  const Bytes signer = TakeCtx(hRSA, p, n);
  ASSERT_EQ(OVCtxCreateEmptySign(h, 2, m_data.data(), m_data.size(), certificate.data(), certificate.size(), &p, &n),
            0u);
  const Bytes empty = TakeCtx(h, p, n);

  const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(OVCtxAppendSigner(h, 2, signer.data(), signer.size(), garbage.data(), garbage.size(), empty.data(),
                              empty.size(), &p, &n),
            50u);
  ASSERT_EQ(OVCtxAppendSigner(h, 2, signer.data(), signer.size(), certificate.data(), certificate.size(),
                              empty.data(), empty.size(), &p, &n),
            0u);
  EXPECT_TRUE(OpenSSLVerifies(TakeCtx(h, p, n)));
  ASSERT_EQ(OVCtxAppendSigner(h, 2, signer.data(), signer.size(), nullptr, 0, empty.data(), empty.size(), &p, &n),
            0u);
  const Bytes bare = TakeCtx(h, p, n);
  EXPECT_FALSE(OpenSSLVerifies(bare));
  EXPECT_TRUE(OpenSSLVerifies(bare, "", "-certfile '" + Fixtures().CertificatePem(FixtureUser::RSA) + "'"));

  // The file forms: an empty signature of the data file, the signer added.
  ASSERT_EQ(OVCtxCreateEmptySignFile(h, 2, Path("data.bin").c_str(), certificate.data(), certificate.size(),
                                     Path("empty.p7s").c_str()),
            0u);
  ASSERT_EQ(OVCtxAppendSignerFile(h, 2, signer.data(), signer.size(), certificate.data(), certificate.size(),
                                  Path("empty.p7s").c_str(), Path("signed.p7s").c_str()),
            0u);
  EXPECT_TRUE(OpenSSLVerifiesFile("signed.p7s"));
  EXPECT_EQ(OVCtxAppendSignerFile(h, 2, signer.data(), signer.size(), nullptr, 0, Path("missing.p7s").c_str(),
                                  Path("out.p7s").c_str()),
            2u);
}

// A SignedData without signers carries the data when it is given, and no
// content for data of length 0.
TEST_F(SigningContextTest, AnEmptySignatureCarriesTheDataGivenOnly) {
  const struct {
    ULONGLONG qwAlgorithm;
    FixtureUser user;
  } rows[] = {{1, FixtureUser::NationalM257}, {2, FixtureUser::RSA}, {3, FixtureUser::ECDSA},
              {4, FixtureUser::NationalM431}};
  for (const auto& row : rows) {
    SCOPED_TRACE("code " + std::to_string(row.qwAlgorithm));
    const Bytes certificate = Certificate(row.user);
    for (ULONGLONG qwLength : {ULONGLONG(m_data.size()), ULONGLONG(0)}) {
      BYTE* p = nullptr;
      ULONGLONG n = 0;
      ASSERT_EQ(OVCtxCreateEmptySign(h, row.qwAlgorithm, m_data.data(), qwLength, certificate.data(),
                                     certificate.size(), &p, &n),
                0u);
      const Bytes empty = TakeCtx(h, p, n);
      const Blob blob = {empty.size(), const_cast<BYTE*>(empty.data())};
      BOOL bDetached = 2;
      ASSERT_EQ(IsSignedDataDetached(&blob, &bDetached), 0u);
      EXPECT_EQ(bDetached, qwLength == 0 ? TRUE : FALSE);
      DWORD dwCount = 9;
      ASSERT_EQ(GetSignedDataSignsCount(&blob, &dwCount, nullptr), 0u);
      EXPECT_EQ(dwCount, 0u);
    }
  }
  const Bytes certificate = Certificate(FixtureUser::RSA);
  const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  EXPECT_EQ(OVCtxCreateEmptySign(h, 5, m_data.data(), m_data.size(), certificate.data(), certificate.size(), &p, &n),
            2u);
  EXPECT_EQ(OVCtxCreateEmptySign(h, 2, m_data.data(), m_data.size(), nullptr, 0, &p, &n), 2u);
  EXPECT_EQ(OVCtxCreateEmptySign(h, 2, m_data.data(), m_data.size(), garbage.data(), garbage.size(), &p, &n), 33u);
}

// The files here are sparse and nothing of their size is written, but
// reading them is skipped on a nearly full disk, as the other large-file
// tests are.
constexpr unsigned long long kDiskNeeded = 1ULL << 30;

long PeakResidentKiB() {
  struct rusage u = {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A suite of its own, so that the peak resident size is this test's.
class SigningContextLargeFiles : public SigningContextTest {};

// A file one byte under the large-file size is read whole, one of that size
// is signed in pieces (the peak resident size grows by a few MiB, not by the
// file); openssl verifies both signatures over their files.
TEST_F(SigningContextLargeFiles, FilesFromTheThresholdOnAreSignedInPieces) {
  struct statvfs fs = {};
  const unsigned long long free =
      statvfs(m_dir.Dir().c_str(), &fs) == 0 ? (unsigned long long)fs.f_bavail * fs.f_frsize : 0;
  if (free < kDiskNeeded)
    GTEST_SKIP() << "needs " << (kDiskNeeded >> 20) << " MB free in " << m_dir.Dir() << ", has " << (free >> 20);
  void* hRSA = Key(FixtureUser::RSA);
  ASSERT_NE(hRSA, nullptr);
  // Sparse, with bytes of their own at the start and the end.
  for (const char* name : {"at.bin", "below.bin"})
    ASSERT_TRUE(m_dir.Run(std::string("head -c 1500 data.bin > ") + name + " && truncate -s " +
                          (strcmp(name, "at.bin") == 0 ? "52428800 " : "52428799 ") + name +
                          " && printf 'the end' | dd of=" + name + " bs=1 seek=" +
                          (strcmp(name, "at.bin") == 0 ? "52428793" : "52428792") +
                          " conv=notrunc status=none"));
  const long before = PeakResidentKiB();
  ASSERT_EQ(OVCtxSignFile(hRSA, 2, Path("at.bin").c_str(), 1, 1, Path("at.p7s").c_str()), 0u);
  const long grown = PeakResidentKiB() - before;
  EXPECT_LT(grown, 16 * 1024) << "signing the file at the large-file size raised the peak by " << grown << " KiB";
  ASSERT_EQ(OVCtxSignFile(hRSA, 2, Path("below.bin").c_str(), 1, 1, Path("below.p7s").c_str()), 0u);
  EXPECT_GE(PeakResidentKiB() - before, 50 * 1024) << "the file under the large-file size was not read whole";
  // An ECDSA key context adds its signer to the streamed signature, the
  // data file read in pieces again.
  void* hECDSA = Key(FixtureUser::ECDSA);
  ASSERT_NE(hECDSA, nullptr);
  ASSERT_EQ(OVCtxAppendSignFile(hECDSA, 3, Path("at.bin").c_str(), Path("at.p7s").c_str(), 1, Path("two.p7s").c_str()),
            0u);
  // The content openssl verifies is the file named: nothing is written.
  for (const std::string name : {"at", "below", "two"}) {
    const ovtest::ShellResult r =
        ovtest::RunShell("cd " + m_dir.Dir() + " && openssl cms -verify -binary -inform DER -in " + name +
                         ".p7s -content " + (name == "two" ? "at" : name) +
                         ".bin -CAfile cas.pem -signer " + name + ".pem -out /dev/null 2>&1");
    EXPECT_EQ(r.status, 0) << name << ": " << r.output;
  }
  EXPECT_EQ(ovtest::Shell("cd " + m_dir.Dir() + " && grep -c 'BEGIN CERTIFICATE' two.pem"), "2\n");
}

}  // namespace

namespace {

// Key contexts of one library context sign on threads at once, each with
// its own key: every signature is whole and its key's.
class SigningContextThreads : public SigningContextTest {};

TEST_F(SigningContextThreads, KeyContextsSignSideBySide) {
  constexpr int kThreads = 4, kRounds = 3;
  const FixtureUser users[kThreads] = {FixtureUser::ECDSA, FixtureUser::RSA, FixtureUser::ECDSA,
                                       FixtureUser::NationalM257};
  const ULONGLONG codes[kThreads] = {3, 2, 3, 1};
  void* hKeys[kThreads] = {};
  for (int t = 0; t < kThreads; ++t)
    ASSERT_NE(hKeys[t] = Key(users[t]), nullptr);
  std::vector<Bytes> signatures[kThreads];
  DWORD results[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds && results[t] == 0; ++i) {
        Bytes out;
        results[t] = SignData(hKeys[t], codes[t], m_data, 1, &out);
        signatures[t].push_back(out);
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[t], 0u) << t;
    for (const Bytes& signature : signatures[t]) {
      uint32_t bSigned = 0;
      EXPECT_EQ(OVCtxIsAlreadySigned(hKeys[t], codes[t], signature.data(), signature.size(), &bSigned), 0u);
      EXPECT_EQ(bSigned, 1u) << t;
    }
  }
  EXPECT_TRUE(OpenSSLVerifies(signatures[0].back(), "data.bin"));
}

}  // namespace
