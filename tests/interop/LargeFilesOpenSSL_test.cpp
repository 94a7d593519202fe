// Files over the in-memory size, signed and verified in pieces through the
// file exports with the RSA and ECDSA fixture users, checked with the
// openssl command line both ways: openssl verifies what is signed here,
// and what openssl signs is verified and taken apart here. The files are
// made sparse in the test's folder, with random blocks at a few places.
// National envelopes, which openssl cannot open, are developed here by the
// fixtures' recipient.

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "formats/AdapterBlob.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/streaming/LargeFileEnveloping.h"
#include "cms/streaming/LargeFileSigning.h"
#include "cms/streaming/LargeFiles.h"
#include "cms/signing/SigningExportFrame.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

// Not a multiple of the piece size, over 4 bytes of the length's limit of
// a short form, and over the in-memory size.
constexpr unsigned long long kBigSize = 60000003ULL;

// What one test here holds on the disk at most is near 200 MB; the margin
// keeps the tests running beside it from finding the disk full.
constexpr unsigned long long kDiskNeeded = 1ULL << 30;

unsigned long long FreeBytes(const std::string& dir) {
  struct statvfs fs = {};
  return statvfs(dir.c_str(), &fs) == 0 ? (unsigned long long)fs.f_bavail * fs.f_frsize : 0;
}

std::string Text(const char* p) { return p ? p : ""; }

class LargeFilesOpenSSL : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    m_fixtures = SigningFixtures::Get(&why);
    ASSERT_NE(m_fixtures, nullptr) << why;
    const unsigned long long free = FreeBytes(m_dir.Dir());
    if (free < kDiskNeeded)
      GTEST_SKIP() << "needs " << (kDiskNeeded >> 20) << " MB free in " << m_dir.Dir() << ", has " << (free >> 20);
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + m_fixtures->StoreDir() + "/* " + m_fixtures->EnvelopingStoreDir() +
                          "/* store/"));
    ASSERT_TRUE(filestoretest::UseRealFileStore());
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 1, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_TRUE(m_dir.Run("cat '" + m_fixtures->AuthorityPem(FixtureUser::RSA) + "' '" +
                          m_fixtures->AuthorityPem(FixtureUser::ECDSA) + "' > cas.pem"));
  }
  void TearDown() override {
    OVResetPrivateKey();
    filestoretest::StopLibrary();
  }

  DWORD ReadKey(FixtureUser user) {
    return OVReadPrivateKeyFile(m_fixtures->Container(user, FixtureContainer::Own).c_str(),
                                SigningFixtures::Password(), nullptr);
  }
  // A sparse file of `size` bytes with random MiB blocks at its start, in
  // its middle and at its end.
  void MakeFile(const std::string& name, unsigned long long size) {
    ASSERT_TRUE(m_dir.Run("truncate -s " + std::to_string(size) + " " + name));
    for (unsigned long long mib : {0ULL, 1ULL, size / 2 / 1048576, size / 1048576 - 1})
      ASSERT_TRUE(m_dir.Run("head -c 1048576 /dev/urandom | dd of=" + name + " bs=1048576 seek=" +
                            std::to_string(mib) + " conv=notrunc status=none"));
    ASSERT_TRUE(m_dir.Run("printf 'the end' | dd of=" + name + " bs=1 seek=" + std::to_string(size - 7) +
                          " conv=notrunc status=none"));
  }
  bool Same(const std::string& a, const std::string& b) { return m_dir.Run("cmp -s " + a + " " + b); }
  bool Exists(const std::string& name) { return m_dir.Run("test -e " + name); }
  ::testing::AssertionResult OpenSSLVerifies(const std::string& signature, const std::string& content,
                                             const std::string& data, const std::string& extra = "") {
    ovtest::ShellResult r = ovtest::RunShell(
        "cd " + m_dir.Dir() + " && openssl cms -verify -binary -inform DER -in " + signature +
        (content.empty() ? "" : " -content " + content) + " -CAfile cas.pem " + extra + " -out verified.bin 2>&1");
    const bool bSame = Same("verified.bin", data);
    m_dir.Run("rm -f verified.bin");
    if (r.status != 0 || !bSame)
      return ::testing::AssertionFailure() << "openssl: " << r.status << " " << r.output;
    return ::testing::AssertionSuccess();
  }
  std::string Signer(FixtureUser user) {
    return "-signer '" + m_fixtures->CertificatePem(user) + "' -inkey '" + m_fixtures->PrivateKeyPem(user) + "'";
  }

  const SigningFixtures* m_fixtures = nullptr;
  ovtest::TempFolder m_dir{"largefiles_"};
  settingstest::TempSettingsFile m_settings{"largefiles"};
};

TEST_F(LargeFilesOpenSSL, TheStreamingWayStartsAtTheThreshold) {
  ASSERT_TRUE(m_dir.Run("truncate -s 52428799 below && truncate -s 52428800 at"));
  EXPECT_FALSE(IsLargeFile(m_dir.Path("below").c_str()));
  EXPECT_TRUE(IsLargeFile(m_dir.Path("at").c_str()));
  EXPECT_FALSE(IsLargeFile(m_dir.Path("missing").c_str()));
  EXPECT_FALSE(IsLargeFile(nullptr));
  ULONGLONG size = 0;
  ASSERT_TRUE(GetFileSizeByName(m_dir.Path("at").c_str(), &size));
  EXPECT_EQ(size, 52428800u);
  // Above 4 GiB the size is whole.
  ASSERT_TRUE(m_dir.Run("truncate -s 4294967396 huge"));
  ASSERT_TRUE(GetFileSizeByName(m_dir.Path("huge").c_str(), &size));
  EXPECT_EQ(size, 4294967396ULL);
  // A file of exactly the threshold signs in pieces and passes openssl.
  ASSERT_EQ(ReadKey(FixtureUser::RSA), 0u);
  ASSERT_EQ(OVSignFileRSA(m_dir.Path("at").c_str(), m_dir.Path("at.p7s").c_str(), 1), 0u);
  EXPECT_TRUE(OpenSSLVerifies("at.p7s", "at", "at"));
}

// Signed here with the content inside, by RSA (the export) and ECDSA: openssl
// verifies, and the content comes back whole by both exports.
TEST_F(LargeFilesOpenSSL, AttachedSignaturesPassOpenSSLAndGiveTheFileBack) {
  MakeFile("data.bin", kBigSize);
  struct Row {
    FixtureUser user;
    DWORD dwKind;
  };
  for (const Row& row : {Row{FixtureUser::RSA, PKI_KEY_RSA}, Row{FixtureUser::ECDSA, PKI_KEY_ECDSA}}) {
    SCOPED_TRACE(SigningFixtures::Name(row.user));
    ASSERT_EQ(ReadKey(row.user), 0u);
    const std::string signedFile = m_dir.Path("signed.p7m");
    if (row.dwKind == PKI_KEY_RSA)
      ASSERT_EQ(OVSignFileRSA(m_dir.Path("data.bin").c_str(), signedFile.c_str(), 0), 0u);
    else
      ASSERT_EQ(SignLargeFileExport(row.dwKind, m_dir.Path("data.bin").c_str(), signedFile.c_str(), nullptr, FALSE,
                                    FALSE),
                0u);
    EXPECT_TRUE(OpenSSLVerifies("signed.p7m", "", "data.bin"));
    ASSERT_EQ(OVGetDataFromSignedFile(signedFile.c_str(), m_dir.Path("back.bin").c_str()), 0u);
    EXPECT_TRUE(Same("back.bin", "data.bin"));
    OrvelSignInfo info = {};
    ASSERT_EQ(OVVerifyFile(signedFile.c_str(), nullptr, &info), 0u);
    EXPECT_EQ(info.isFilled, 1u);
    OVFreeSignInfo(&info);
    // The content written out on verification, and an existing equal copy
    // left as it is.
    ASSERT_EQ(OVVerifyFile(signedFile.c_str(), m_dir.Path("written.bin").c_str(), nullptr), 0u);
    EXPECT_TRUE(Same("written.bin", "data.bin"));
    EXPECT_EQ(OVVerifyFile(signedFile.c_str(), m_dir.Path("written.bin").c_str(), nullptr), 0u);
    BOOL bInside = 0;
    ASSERT_EQ(OVIsDataInSignedFileAvailable(signedFile.c_str(), &bInside), 0u);
    EXPECT_EQ(bInside, 1);
    DWORD count = 0;
    ASSERT_EQ(OVGetFileSignsCount(signedFile.c_str(), &count), 0u);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(OVCheckFileStruct(signedFile.c_str()), 0u);
    m_dir.Run("rm -f signed.p7m back.bin written.bin");
  }
}

// A national signature of a large file, with a second signer appended to
// the signed file: both signers over the same content, which comes back
// whole.
TEST_F(LargeFilesOpenSSL, NationalSignedFileTakesASecondSigner) {
  MakeFile("data.bin", kBigSize);
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  const std::string once = m_dir.Path("once.p7m"), twice = m_dir.Path("twice.p7m");
  DWORD count = 0;
  ASSERT_EQ(OVSignFile(m_dir.Path("data.bin").c_str(), once.c_str(), 0), 0u);
  ASSERT_EQ(ReadKey(FixtureUser::NationalM431), 0u);
  ASSERT_EQ(OVAppendSignFile(nullptr, once.c_str(), twice.c_str(), 0), 0u);
  // The output may not be the signed file it adds to; that file stays.
  EXPECT_EQ(OVAppendSignFile(nullptr, once.c_str(), once.c_str(), 0), (DWORD)OV_ERROR_BAD_PARAMETER);
  ASSERT_EQ(OVGetFileSignsCount(once.c_str(), &count), 0u);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(OVGetFileSignsCount(twice.c_str(), &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(OVVerifyFileSpecific(1, twice.c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(OVGetDataFromSignedFile(twice.c_str(), m_dir.Path("back.bin").c_str()), 0u);
  EXPECT_TRUE(Same("back.bin", "data.bin"));
}

// A detached signature of a large file passes openssl and verifies here
// with the sign info of the in-memory way.
TEST_F(LargeFilesOpenSSL, DetachedSignaturesVerifyAsSmallOnes) {
  MakeFile("data.bin", kBigSize);
  m_dir.Write("small.bin", {'s', 'm', 'a', 'l', 'l'});
  ASSERT_EQ(ReadKey(FixtureUser::RSA), 0u);
  ASSERT_EQ(OVSignFileRSA(m_dir.Path("data.bin").c_str(), m_dir.Path("data.p7s").c_str(), 1), 0u);
  ASSERT_EQ(OVSignFileRSA(m_dir.Path("small.bin").c_str(), m_dir.Path("small.p7s").c_str(), 1), 0u);
  EXPECT_TRUE(OpenSSLVerifies("data.p7s", "data.bin", "data.bin"));
  OrvelSignInfo large = {}, small = {};
  ASSERT_EQ(OVVerifyFile(m_dir.Path("data.p7s").c_str(), m_dir.Path("data.bin").c_str(), &large), 0u);
  ASSERT_EQ(OVVerifyFile(m_dir.Path("small.p7s").c_str(), m_dir.Path("small.bin").c_str(), &small), 0u);
  ASSERT_EQ(large.isFilled, 1u);
  ASSERT_EQ(small.isFilled, 1u);
  EXPECT_EQ(Text(large.issuer), Text(small.issuer));
  EXPECT_EQ(Text(large.serial), Text(small.serial));
  EXPECT_EQ(Text(large.subject), Text(small.subject));
  EXPECT_EQ(Text(large.subjCN), Text(small.subjCN));
  OVFreeSignInfo(&large);
  OVFreeSignInfo(&small);
  // One byte changed in the data: a wrong signature.
  ASSERT_TRUE(m_dir.Run("printf 'X' | dd of=data.bin bs=1 seek=31000000 conv=notrunc status=none"));
  EXPECT_EQ(OVVerifyFile(m_dir.Path("data.p7s").c_str(), m_dir.Path("data.bin").c_str(), nullptr),
            (DWORD)OV_ERROR_BAD_SIGNATURE);
  // openssl's own detached signature of the same file verifies here.
  ASSERT_TRUE(m_dir.Run("openssl cms -sign -binary -md sha256 -in data.bin " + Signer(FixtureUser::ECDSA) +
                        " -outform DER -out theirs.p7s"));
  EXPECT_EQ(OVVerifyFile(m_dir.Path("theirs.p7s").c_str(), m_dir.Path("data.bin").c_str(), nullptr), 0u);
}

// openssl's attached signature of a large file is verified and taken apart
// here; a damaged copy gives 33 and leaves no output, and an existing output
// survives.
TEST_F(LargeFilesOpenSSL, OpenSSLSignedFilesAndDamagedOnes) {
  MakeFile("data.bin", kBigSize);
  ASSERT_TRUE(m_dir.Run("openssl cms -sign -binary -nodetach -md sha256 -in data.bin " + Signer(FixtureUser::RSA) +
                        " -outform DER -out theirs.p7m"));
  const std::string theirs = m_dir.Path("theirs.p7m");
  ASSERT_EQ(OVVerifyFile(theirs.c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(OVGetDataFromSignedFile(theirs.c_str(), m_dir.Path("back.bin").c_str()), 0u);
  EXPECT_TRUE(Same("back.bin", "data.bin"));
  // The output may not be the input.
  EXPECT_EQ(OVGetDataFromSignedFile(theirs.c_str(), theirs.c_str()), (DWORD)OV_ERROR_BAD_PARAMETER);
  ASSERT_EQ(OVVerifyFile(theirs.c_str(), nullptr, nullptr), 0u);

  // Ten bytes behind the structure: the structure check fails, reading
  // does not.
  ASSERT_TRUE(m_dir.Run("cp theirs.p7m trailing.p7m && printf '0123456789' >> trailing.p7m"));
  EXPECT_EQ(OVCheckFileStruct(m_dir.Path("trailing.p7m").c_str()), (DWORD)OV_ERROR_DATA_FORMAT);
  ASSERT_EQ(OVGetDataFromSignedFile(m_dir.Path("trailing.p7m").c_str(), m_dir.Path("back2.bin").c_str()), 0u);
  EXPECT_TRUE(Same("back2.bin", "data.bin"));

  // Cut short: 33 everywhere, the existing output kept, no other left.
  ASSERT_TRUE(m_dir.Run("cp theirs.p7m cut.p7m && truncate -s -1000 cut.p7m && printf keep > kept.bin"));
  const std::string cut = m_dir.Path("cut.p7m");
  EXPECT_EQ(OVCheckFileStruct(cut.c_str()), (DWORD)OV_ERROR_DATA_FORMAT);
  EXPECT_EQ(OVVerifyFile(cut.c_str(), m_dir.Path("none.bin").c_str(), nullptr), (DWORD)OV_ERROR_DATA_FORMAT);
  EXPECT_FALSE(Exists("none.bin"));
  EXPECT_EQ(OVGetDataFromSignedFile(cut.c_str(), m_dir.Path("kept.bin").c_str()), (DWORD)OV_ERROR_DATA_FORMAT);
  EXPECT_EQ(m_dir.Read("kept.bin"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(m_dir.Run("test $(ls | grep -c part) -eq 0"));

  // Of another type than signed data: 33.
  ASSERT_TRUE(m_dir.Run("openssl cms -encrypt -binary -aes256 -in data.bin -outform DER -out enveloped.p7m '" +
                        m_fixtures->CertificatePem(FixtureUser::RSA) + "'"));
  EXPECT_EQ(OVGetDataFromSignedFile(m_dir.Path("enveloped.p7m").c_str(), m_dir.Path("x.bin").c_str()),
            (DWORD)OV_ERROR_DATA_FORMAT);
  EXPECT_EQ(OVCheckFileStruct(m_dir.Path("enveloped.p7m").c_str()), 0u);
  EXPECT_FALSE(Exists("x.bin"));
}

}  // namespace

namespace {

// The resident set's peak and its current size, in KiB.
unsigned long long StatusKiB(const char* pszField) {
  const std::string status = ovtest::Shell("cat /proc/" + std::to_string(getpid()) + "/status");
  const size_t at = status.find(pszField);
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + strlen(pszField)));
}

// Past 4 GiB every offset is 64-bit, and memory stays what it was for a
// file of any size.
TEST_F(LargeFilesOpenSSL, FilesOverFourGiBSignAndVerifyInLittleMemory) {
  const unsigned long long size = 5ULL << 30;
  ASSERT_TRUE(m_dir.Run("truncate -s " + std::to_string(size) + " huge.bin"));
  for (unsigned long long mib : {0ULL, 4096ULL + 7, (size >> 20) - 1})
    ASSERT_TRUE(m_dir.Run("head -c 65536 /dev/urandom | dd of=huge.bin bs=1048576 seek=" + std::to_string(mib) +
                          " conv=notrunc status=none"));
  ASSERT_EQ(ReadKey(FixtureUser::RSA), 0u);
  // The peak is counted from here on.
  ovtest::Shell("echo 5 > /proc/" + std::to_string(getpid()) + "/clear_refs");
  const unsigned long long before = StatusKiB("VmRSS:");
  ASSERT_EQ(OVSignFileRSA(m_dir.Path("huge.bin").c_str(), m_dir.Path("huge.p7s").c_str(), 1), 0u);
  ASSERT_EQ(OVVerifyFile(m_dir.Path("huge.p7s").c_str(), m_dir.Path("huge.bin").c_str(), nullptr), 0u);
  const unsigned long long peak = StatusKiB("VmHWM:");
  EXPECT_LT(peak, before + 64 * 1024) << "peak " << peak << " KiB from " << before << " KiB";
  // A byte changed past 4 GiB is found.
  ASSERT_TRUE(m_dir.Run("printf 'Z' | dd of=huge.bin bs=1 seek=" + std::to_string((4ULL << 30) + 12345) +
                        " conv=notrunc status=none"));
  EXPECT_EQ(OVVerifyFile(m_dir.Path("huge.p7s").c_str(), m_dir.Path("huge.bin").c_str(), nullptr),
            (DWORD)OV_ERROR_BAD_SIGNATURE);
}

}  // namespace

namespace {

class LargeEnvelopes : public LargeFilesOpenSSL {
 protected:
  DWORD ReadRecipientKey() {
    OVResetPrivateKey();
    return OVReadPrivateKeyFile(m_fixtures->Container(FixtureUser::RSAEncipherment, FixtureContainer::PFX).c_str(),
                                SigningFixtures::Password(), nullptr);
  }
  std::string Recipient() {
    return "-recip '" + m_fixtures->CertificatePem(FixtureUser::RSAEncipherment) + "' -inkey '" +
           m_fixtures->PrivateKeyPem(FixtureUser::RSAEncipherment) + "'";
  }
};

// RSA envelopes of a large file, plain and signed first, open in openssl and
// develop here to the exact file; a length that is a multiple of the block
// takes a whole block of padding.
TEST_F(LargeEnvelopes, RSAEnvelopesOpenInOpenSSLAndDevelopHere) {
  MakeFile("data.bin", 60000000ULL);
  const Bytes recipient = SigningFixtures::Read(m_fixtures->Certificate(FixtureUser::RSAEncipherment));
  const BYTE* pointer = recipient.data();
  DWORD length = (DWORD)recipient.size();
  for (BOOL bSign : {FALSE, TRUE}) {
    SCOPED_TRACE(bSign ? "signed" : "plain");
    ASSERT_EQ(ReadKey(FixtureUser::RSA), 0u);
    const DWORD algorithm = bSign ? 7 : 5;
    ASSERT_EQ(OVEnvelopFileToRecipientsRSA(algorithm, 1, &pointer, &length, bSign, m_dir.Path("data.bin").c_str(),
                                           m_dir.Path("env.p7e").c_str()),
              0u);
    ASSERT_TRUE(m_dir.Run("openssl cms -decrypt -binary -inform DER -in env.p7e " + Recipient() + " -out opened.bin"));
    if (!bSign) {
      EXPECT_TRUE(Same("opened.bin", "data.bin"));
    } else {
      // A bare SignedData around the file: openssl verifies it as the
      // content of a ContentInfo.
      ASSERT_TRUE(m_dir.Run("size=$(stat -c %s opened.bin) && "
                            "{ printf '\\x30\\x84'; printf \"%08x\" $((size + 17)) | xxd -r -p; "
                            "printf '\\x06\\x09\\x2a\\x86\\x48\\x86\\xf7\\x0d\\x01\\x07\\x02\\xa0\\x84'; "
                            "printf \"%08x\" $size | xxd -r -p; cat opened.bin; } > wrapped.p7m"));
      // The envelope's signature carries no certificate.
      EXPECT_TRUE(OpenSSLVerifies("wrapped.p7m", "", "data.bin",
                                  "-certfile '" + m_fixtures->CertificatePem(FixtureUser::RSA) + "'"));
    }
    ASSERT_EQ(ReadRecipientKey(), 0u);
    OrvelSenderInfo info = {};
    ASSERT_EQ(OVDevelopFile(m_dir.Path("env.p7e").c_str(), m_dir.Path("back.bin").c_str(), &info), 0u);
    EXPECT_TRUE(Same("back.bin", "data.bin"));
    // The signer, or the own certificate standing as the unsigned one's sender.
    ASSERT_EQ(info.isFilled, 1u);
    if (!bSign) {
      EXPECT_EQ(Text(info.subjCN), SigningFixtures::CommonName(FixtureUser::RSAEncipherment));
    }
    OVFreeSignInfo(&info);
    EXPECT_TRUE(OVIsEnvelopedFile(m_dir.Path("env.p7e").c_str()));
    m_dir.Run("rm -f env.p7e opened.bin back.bin wrapped.p7m");
  }
}

// openssl's envelope of a large file develops here; a key that is no
// recipient gets 37 and a damaged envelope 33, neither leaving an output.
TEST_F(LargeEnvelopes, OpenSSLEnvelopesAndFailuresLeaveNoOutput) {
  MakeFile("data.bin", kBigSize);
  ASSERT_TRUE(m_dir.Run("openssl cms -encrypt -binary -aes256 -in data.bin -outform DER -out theirs.p7e '" +
                        m_fixtures->CertificatePem(FixtureUser::RSAEncipherment) + "'"));
  ASSERT_EQ(ReadRecipientKey(), 0u);
  ASSERT_EQ(OVDevelopFile(m_dir.Path("theirs.p7e").c_str(), m_dir.Path("back.bin").c_str(), nullptr), 0u);
  EXPECT_TRUE(Same("back.bin", "data.bin"));
  // Cut short, and a padding out of its range: nothing written.
  ASSERT_TRUE(m_dir.Run("cp theirs.p7e cut.p7e && truncate -s -100 cut.p7e"));
  EXPECT_EQ(OVDevelopFile(m_dir.Path("cut.p7e").c_str(), m_dir.Path("none.bin").c_str(), nullptr),
            (DWORD)OV_ERROR_DATA_FORMAT);
  // The last byte of the block before the last one flips the padding's
  // value out of its range.
  ASSERT_TRUE(m_dir.Run("cp theirs.p7e bad.p7e && at=$(( $(stat -c %s bad.p7e) - 17 )) && "
                        "b=$(xxd -s $at -l 1 -p bad.p7e) && printf '%02x' $(( 0x$b ^ 0xff )) | xxd -r -p | "
                        "dd of=bad.p7e bs=1 seek=$at conv=notrunc status=none"));
  EXPECT_EQ(OVDevelopFile(m_dir.Path("bad.p7e").c_str(), m_dir.Path("none.bin").c_str(), nullptr),
            (DWORD)OV_ERROR_DATA_FORMAT);
  // Another key: not a recipient.
  ASSERT_EQ(ReadKey(FixtureUser::RSA), 0u);
  EXPECT_EQ(OVDevelopFile(m_dir.Path("theirs.p7e").c_str(), m_dir.Path("none.bin").c_str(), nullptr),
            (DWORD)OV_ERROR_NOT_A_RECIPIENT);
  EXPECT_FALSE(Exists("none.bin"));
  EXPECT_TRUE(m_dir.Run("test $(ls | grep -c part) -eq 0"));
}

}  // namespace

namespace {

// National users of one authority: A envelopes for B by key agreement, C of
// the same authority is no recipient. The PFX holds both national keys.
class LargeNationalEnvelopes : public LargeFilesOpenSSL {
 protected:
  DWORD ReadNational(FixtureUser user) {
    OVResetPrivateKey();
    return OVReadPrivateKeyFile(m_fixtures->Container(user, FixtureContainer::PFX).c_str(),
                                SigningFixtures::Password(), nullptr);
  }
  Bytes Agreement(FixtureUser user) { return SigningFixtures::Read(m_fixtures->AgreementCertificate(user)); }
  // The issuer text and hex serial of a certificate as the library names it.
  void IssuerAndSerial(const Bytes& der, std::string* pIssuer, std::string* pSerial) {
    OrvelCertificateInfoEx* pInfo = nullptr;
    ASSERT_EQ(OVParseCertificateEx(der.data(), (DWORD)der.size(), &pInfo), 0u);
    *pIssuer = Text(pInfo->issuer);
    *pSerial = Text(pInfo->serial);
    OVFreeCertificateInfoEx(pInfo);
  }
  // The length of a large envelope's encrypted content, read from its
  // structure alone (0 when it cannot be read).
  ULONGLONG EncryptedLength(const std::string& name) {
    char text[kFileReportTextSize] = {0};
    DWORD kind = 0, code = 0;
    const FileReport report = {text, FALSE, nullptr, &kind, &code, ThePKIFormats()};
    InputFile input;
    ov::RefHolder<IPKIEnvelopedData> envelope;
    LargeFileLayout layout;
    if (!input.Open(m_dir.Path(name).c_str(), report) ||
        !ReadEnvelopedFileHeaderPart(input.h, input.qwSize, envelope.out(), &layout, report))
      return 0;
    return layout.qwContentLength;
  }
  // Develops `envelope` with the current key into `out`; the sender's
  // common name, or the result code as text on failure.
  std::string Develop(const std::string& envelope, const std::string& out) {
    OrvelSenderInfo info;
    memset(&info, 0, sizeof info);
    const DWORD r = OVDevelopFile(m_dir.Path(envelope).c_str(), m_dir.Path(out).c_str(), &info);
    if (r != 0)
      return "code " + std::to_string(r);
    const std::string name = info.isFilled ? Text(info.subjCN) : std::string("(none)");
    if (info.isFilled)
      OVFreeSenderInfo(&info);
    return name;
  }
};

// A large file enveloped in pieces, plain and signed first, on both curves
// (GOST 28147 and DSTU 7624 content) by two of the streamed forms (the
// third is below): the envelope spans its file, a plain one's encrypted
// content is exactly as long as the file, and B develops the exact file,
// naming A when A signed and B itself otherwise. Another user gets 37 and leaves an existing
// output as it was and no other behind.
TEST_F(LargeNationalEnvelopes, StreamedEnvelopesDevelopToTheExactFile) {
  // Over the threshold by a length that is no multiple of any block.
  const unsigned long long size = kLargeFileSize + 3;
  MakeFile("data.bin", size);
  ASSERT_TRUE(m_dir.Run("printf keep > kept.bin"));
  struct Row {
    FixtureUser a, b;
    BOOL bSign;
    bool bByNames;
  } rows[] = {
      {FixtureUser::NationalM257, FixtureUser::NationalM257B, FALSE, false},
      {FixtureUser::NationalM431, FixtureUser::NationalM431B, TRUE, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(SigningFixtures::Name(row.a)) + (row.bSign ? " signed" : " plain"));
    const Bytes b = Agreement(row.b);
    const BYTE* pointer = b.data();
    DWORD length = (DWORD)b.size();
    std::string issuer, serial;
    IssuerAndSerial(b, &issuer, &serial);
    const std::string input = m_dir.Path("data.bin"), output = m_dir.Path("env.p7e");
    ASSERT_EQ(ReadNational(row.a), 0u);
    if (row.bByNames) {
      const std::string issuers = issuer + std::string(2, '\0'), serials = serial + std::string(2, '\0');
      ASSERT_EQ(OVEnvelopFileEx(issuers.data(), serials.data(), row.bSign, input.c_str(), output.c_str()), 0u);
    } else {
      ASSERT_EQ(OVEnvelopFileToRecipients(1, &pointer, &length, row.bSign, input.c_str(), output.c_str()), 0u);
    }
    EXPECT_EQ(OVCheckFileStruct(output.c_str()), 0u);
    EXPECT_TRUE(OVIsEnvelopedFile(output.c_str()));
    const ULONGLONG encrypted = EncryptedLength("env.p7e");
    if (row.bSign)
      EXPECT_GT(encrypted, size);
    else
      EXPECT_EQ(encrypted, size);

    ASSERT_EQ(ReadNational(row.b), 0u);
    EXPECT_EQ(Develop("env.p7e", "back.bin"), SigningFixtures::CommonName(row.bSign ? row.a : row.b));
    EXPECT_TRUE(Same("back.bin", "data.bin"));

    ASSERT_EQ(ReadNational(FixtureUser::NationalM257C), 0u);
    EXPECT_EQ(Develop("env.p7e", "kept.bin"), "code " + std::to_string(OV_ERROR_NOT_A_RECIPIENT));
    EXPECT_EQ(m_dir.Read("kept.bin"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(m_dir.Run("test $(ls | grep -c part) -eq 0"));
    m_dir.Run("rm -f env.p7e back.bin");
  }
}

// A file at the threshold on key contexts: A's key context envelopes it in
// pieces, B's develops it to the exact file (B's own certificate standing
// as the sender of the unsigned content) and a cut
// copy to nothing; C's key
// context and C as the current key develop nothing and leave an existing
// output as it was; the envelope's recipients are read from its structure alone;
// putting data into a large envelope is refused before the key is looked at.
TEST_F(LargeNationalEnvelopes, KeyContextsStreamAtTheThreshold) {
  MakeFile("at.bin", kLargeFileSize);
  ASSERT_TRUE(m_dir.Run("printf keep > kept.bin"));
  void* hContext = nullptr;
  ASSERT_EQ(OVCtxCreate(&hContext), 0u);
  void *hA = nullptr, *hB = nullptr, *hC = nullptr;
  for (auto [user, ph] : {std::pair{FixtureUser::NationalM257, &hA}, std::pair{FixtureUser::NationalM257B, &hB},
                          std::pair{FixtureUser::NationalM257C, &hC}})
    ASSERT_EQ(OVCtxReadPrivateKeyFile(hContext, m_fixtures->Container(user, FixtureContainer::PFX).c_str(),
                                      SigningFixtures::Password(), ph, nullptr),
              0u);
  ASSERT_EQ(ReadNational(FixtureUser::NationalM257C), 0u);
  const Bytes b = Agreement(FixtureUser::NationalM257B);
  const BYTE* pointer = b.data();
  const ULONGLONG length = b.size();
  ASSERT_EQ(OVCtxEnvelopFile(hA, 1, &pointer, &length, 1, FALSE, FALSE, m_dir.Path("at.bin").c_str(),
                             m_dir.Path("env.p7e").c_str()),
            0u);
  EXPECT_EQ(EncryptedLength("env.p7e"), kLargeFileSize);
  ULONGLONG count = 0;
  EXPECT_EQ(OVCtxGetFileRecipientsCount(hContext, m_dir.Path("env.p7e").c_str(), &count), 0u);
  EXPECT_EQ(count, 2u) << "the sender and B";
  OrvelSenderInfo info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(OVCtxDevelopFile(hB, m_dir.Path("env.p7e").c_str(), nullptr, 0, m_dir.Path("back.bin").c_str(), &info),
            0u);
  EXPECT_TRUE(Same("back.bin", "at.bin"));
  ASSERT_EQ(info.isFilled, 1u);
  EXPECT_EQ(Text(info.subjCN), SigningFixtures::CommonName(FixtureUser::NationalM257B));
  OVCtxFreeSenderInfo(hContext, &info);
  // A cut envelope fails at its end, after pieces were decrypted: no output.
  ASSERT_TRUE(m_dir.Run("cp env.p7e cut.p7e && truncate -s -100 cut.p7e"));
  EXPECT_EQ(OVCtxDevelopFile(hB, m_dir.Path("cut.p7e").c_str(), nullptr, 0, m_dir.Path("none.out").c_str(), nullptr),
            OV_ERROR_DATA_FORMAT);
  EXPECT_FALSE(Exists("none.out"));
  m_dir.Run("rm -f cut.p7e");
  EXPECT_EQ(OVCtxDevelopFile(hC, m_dir.Path("env.p7e").c_str(), nullptr, 0, m_dir.Path("kept.bin").c_str(), nullptr),
            OV_ERROR_NOT_A_RECIPIENT);
  EXPECT_EQ(m_dir.Read("kept.bin"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(Develop("env.p7e", "kept.bin"), "code " + std::to_string(OV_ERROR_NOT_A_RECIPIENT));
  EXPECT_EQ(OVCtxEnvelopAppendFile(nullptr, m_dir.Path("kept.bin").c_str(), nullptr, 0,
                                   m_dir.Path("env.p7e").c_str(), m_dir.Path("out.p7e").c_str()),
            2u);
  EXPECT_TRUE(m_dir.Run("test $(ls | grep -c part) -eq 0 && test ! -e out.p7e"));
  for (void* h : {hA, hB, hC})
    OVCtxFreePrivateKey(h);
  OVCtxFree(hContext);
  m_dir.Run("rm -f env.p7e back.bin");
}

// A file at the threshold streamed by the one-recipient form and read whole
// by a form that does not stream: both envelopes develop to the file with
// the same sender info (the own certificate); only the whole one wraps the data. A
// damaged envelope gives 33 and an output that is the input is refused,
// each leaving no file behind.
TEST_F(LargeNationalEnvelopes, BothWaysAgreeAtTheThreshold) {
  MakeFile("at.bin", kLargeFileSize);
  const Bytes b = Agreement(FixtureUser::NationalM257B);
  const BYTE* pointer = b.data();
  DWORD length = (DWORD)b.size();
  std::string issuer, serial;
  IssuerAndSerial(b, &issuer, &serial);
  const std::string at = m_dir.Path("at.bin");
  ASSERT_EQ(ReadNational(FixtureUser::NationalM257), 0u);
  ASSERT_EQ(OVEnvelopFile(issuer.c_str(), serial.c_str(), FALSE, at.c_str(), m_dir.Path("at.p7e").c_str()), 0u);
  ASSERT_EQ(OVEnvelopFileToRecipientsEx(1, &pointer, &length, 4, FALSE, at.c_str(), m_dir.Path("whole.p7e").c_str()),
            0u);
  EXPECT_EQ(EncryptedLength("at.p7e"), kLargeFileSize);
  EXPECT_GT(EncryptedLength("whole.p7e"), kLargeFileSize);
  // The input itself is never the output.
  EXPECT_EQ(OVEnvelopFile(issuer.c_str(), serial.c_str(), FALSE, at.c_str(), at.c_str()),
            (DWORD)OV_ERROR_BAD_PARAMETER);

  ASSERT_EQ(ReadNational(FixtureUser::NationalM257B), 0u);
  const std::string own = SigningFixtures::CommonName(FixtureUser::NationalM257B);
  EXPECT_EQ(Develop("at.p7e", "at.out"), own);
  EXPECT_EQ(Develop("whole.p7e", "whole.out"), own);
  EXPECT_TRUE(Same("at.out", "at.bin"));
  EXPECT_TRUE(Same("whole.out", "at.bin"));

  ASSERT_TRUE(m_dir.Run("cp at.p7e cut.p7e && truncate -s -100 cut.p7e"));
  EXPECT_EQ(Develop("cut.p7e", "none.out"), "code " + std::to_string(OV_ERROR_DATA_FORMAT));
  EXPECT_EQ(Develop("at.p7e", "at.p7e"), "code " + std::to_string(OV_ERROR_BAD_PARAMETER));
  EXPECT_EQ(EncryptedLength("at.p7e"), kLargeFileSize);
  EXPECT_FALSE(Exists("none.out"));
  EXPECT_TRUE(m_dir.Run("test $(ls | grep -c part) -eq 0"));
}

}  // namespace

namespace {

// A file of a few pieces is enough for the bodies themselves (the exports
// choose them only at the threshold).
constexpr unsigned long long kPiecesSize = 3 * 1048576ULL + 5;

std::string RunReport(const std::function<BOOL(const FileReport&)>& operation, DWORD* pdwCode = nullptr) {
  char text[kFileReportTextSize] = {0};
  DWORD kind = 0, code = 0;
  const BOOL bDone = operation({text, FALSE, nullptr, &kind, &code, ThePKIFormats()});
  if (pdwCode != nullptr)
    *pdwCode = bDone ? 0 : code;
  return bDone ? "" : std::to_string(kind) + "/" + std::to_string(code) + " " + text;
}

// The encoded first signer of a signature file.
Bytes FirstSigner(const std::string& path) {
  SPKIFormats* pFormats = ThePKIFormats();
  AdapterBlob file, encoded;
  ov::RefHolder<IPKISignedData> decoded;
  ov::RefHolder<IPKISignerInfo> signer;
  if (!pFormats->ReadFileToBlob(path.c_str(), &file.b) ||
      !pFormats->DecodeSignedDataAny(0, &file.b, decoded.out(), nullptr, nullptr) ||
      decoded->GetSigner(0, signer.out()) != 0 ||
      !pFormats->SignSignerAndEncode(signer.get(), nullptr, nullptr, &encoded.b))
    return {};
  return Bytes(encoded.b.data, encoded.b.data + encoded.b.length);
}

// A signed file without signers is made around the data (and as a detached
// signature without it); a signer made elsewhere for the same data is put
// into it, and openssl verifies the result; the data stored behind such a
// structure moves inside. Bad signers and kinds change nothing.
TEST_F(LargeFilesOpenSSL, EmptySignaturesTakeSignersMadeElsewhere) {
  MakeFile("data.bin", kPiecesSize);
  ASSERT_EQ(ReadKey(FixtureUser::RSA), 0u);
  ASSERT_EQ(OVSignFileRSA(m_dir.Path("data.bin").c_str(), m_dir.Path("data.p7s").c_str(), 1), 0u);
  const Bytes signerBytes = FirstSigner(m_dir.Path("data.p7s"));
  ASSERT_FALSE(signerBytes.empty());
  const Blob signer = {signerBytes.size(), const_cast<BYTE*>(signerBytes.data())};
  const Bytes der = SigningFixtures::Read(m_fixtures->Certificate(FixtureUser::RSA));
  const Blob derBlob = {der.size(), const_cast<BYTE*>(der.data())};
  ov::RefHolder<IPKICertificate> certificate;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&derBlob, certificate.out()));
  const std::string data = m_dir.Path("data.bin");

  ASSERT_EQ(RunReport([&](const FileReport& r) {
              return CreateEmptySignLargeFile(data.c_str(), certificate.get(), m_dir.Path("empty.p7m").c_str(),
                                              kLargeSignRSA, 1, 0, r);
            }),
            "");
  ASSERT_EQ(RunReport([&](const FileReport& r) {
              return CreateEmptySignLargeFile(nullptr, certificate.get(), m_dir.Path("empty.p7s").c_str(),
                                              kLargeSignRSA, 1, 0, r);
            }),
            "");
  DWORD count = 9;
  ASSERT_EQ(OVGetFileSignsCount(m_dir.Path("empty.p7m").c_str(), &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(OVCheckFileStruct(m_dir.Path("empty.p7m").c_str()), 0u);
  ASSERT_EQ(OVGetDataFromSignedFile(m_dir.Path("empty.p7m").c_str(), m_dir.Path("back.bin").c_str()), 0u);
  EXPECT_TRUE(Same("back.bin", "data.bin"));
  // The data behind a signature without content.
  ASSERT_TRUE(m_dir.Run("cat empty.p7s data.bin > behind.p7m"));

  struct Row {
    const char* from;
    const char* to;
    const char* content;  // for a detached result
  } rows[] = {{"empty.p7m", "signed.p7m", ""}, {"behind.p7m", "moved.p7m", ""}, {"empty.p7s", "alone.p7s", "data.bin"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from);
    ASSERT_EQ(RunReport([&](const FileReport& r) {
                return AppendSignerLargeFile(m_dir.Path(row.from).c_str(), &signer, certificate.get(),
                                             m_dir.Path(row.to).c_str(), kLargeSignRSA, r);
              }),
              "");
    EXPECT_TRUE(OpenSSLVerifies(row.to, row.content, "data.bin"));
    ASSERT_EQ(OVGetFileSignsCount(m_dir.Path(row.to).c_str(), &count), 0u);
    EXPECT_EQ(count, 1u);
  }
  EXPECT_EQ(OVCheckFileStruct(m_dir.Path("moved.p7m").c_str()), 0u);

  // A signer that does not decode, an unknown kind, an output that is the
  // input: nothing written.
  const Blob bad = {4, const_cast<BYTE*>(reinterpret_cast<const BYTE*>("\x30\x02\x01\x01"))};
  DWORD code = 0;
  RunReport([&](const FileReport& r) {
    return AppendSignerLargeFile(m_dir.Path("empty.p7m").c_str(), &bad, nullptr, m_dir.Path("none.p7m").c_str(),
                                 kLargeSignRSA, r);
  }, &code);
  EXPECT_EQ(code, (DWORD)OV_ERROR_DATA_FORMAT);
  RunReport([&](const FileReport& r) {
    return AppendSignerLargeFile(m_dir.Path("empty.p7m").c_str(), &signer, nullptr, m_dir.Path("none.p7m").c_str(),
                                 3, r);
  }, &code);
  EXPECT_EQ(code, (DWORD)OV_ERROR_BAD_PARAMETER);
  RunReport([&](const FileReport& r) {
    return CreateEmptySignLargeFile(data.c_str(), nullptr, m_dir.Path("none.p7m").c_str(), kLargeSignNational, 2, 0,
                                    r);
  }, &code);
  EXPECT_EQ(code, (DWORD)OV_ERROR_BAD_PARAMETER);
  EXPECT_NE(RunReport([&](const FileReport& r) {
              return AppendSignerLargeFile(m_dir.Path("empty.p7m").c_str(), &signer, nullptr,
                                           m_dir.Path("empty.p7m").c_str(), kLargeSignRSA, r);
            }),
            "");
  ASSERT_EQ(OVGetFileSignsCount(m_dir.Path("empty.p7m").c_str(), &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(Exists("none.p7m"));
  EXPECT_TRUE(m_dir.Run("test $(ls | grep -c part) -eq 0"));
}

}  // namespace

namespace {

// An envelope of A for B whose content was taken out takes a file of a few
// pieces for the same recipients: B develops it exactly, C is no
// recipient. An
// envelope that still holds content, or an output that is the envelope,
// is refused without a file left.
TEST_F(LargeNationalEnvelopes, AnEnvelopeWithoutContentTakesAFile) {
  MakeFile("data.bin", kPiecesSize);
  m_dir.Write("small.bin", {'s', 'm', 'a', 'l', 'l'});
  const Bytes b = Agreement(FixtureUser::NationalM257B);
  const BYTE* pointer = b.data();
  DWORD length = (DWORD)b.size();
  ASSERT_EQ(ReadNational(FixtureUser::NationalM257), 0u);
  ASSERT_EQ(OVEnvelopFileToRecipients(1, &pointer, &length, FALSE, m_dir.Path("small.bin").c_str(),
                                      m_dir.Path("full.p7e").c_str()),
            0u);
  ASSERT_EQ(ReadNational(FixtureUser::NationalM257B), 0u);
  const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
  ASSERT_TRUE(held.Complete());
  IPKIPrivateKey* pKey = held.Key();
  IPKICertificate* pCertificate = held.Certificate();
  {
    // The envelope's header alone: opened, readied for content, encoded.
    const Bytes full = m_dir.Read("full.p7e");
    Blob in = {full.size(), const_cast<BYTE*>(full.data())};
    ov::RefHolder<IPKIEnvelopedData> opened;
    ASSERT_EQ(OpenEnvelopedData(&in, pKey, pCertificate, nullptr, opened.out(), nullptr, nullptr, 0), 0u);
    ASSERT_TRUE(ThePKIFormats()->PrepareEnvelopedDataForAppend(opened.get()));
    AdapterBlob header;
    ASSERT_EQ(FinishEnvelopedData(opened.get(), &header.b), 0u);
    m_dir.Write("empty.p7e", Bytes(header.b.data, header.b.data + header.b.length));
  }
  const auto append = [&](const char* envelope, const char* output) {
    DWORD code = 0;
    RunReport(
        [&](const FileReport& r) {
          return EnvelopAppendLargeFile(pKey, pCertificate, m_dir.Path("data.bin").c_str(),
                                        m_dir.Path(envelope).c_str(), m_dir.Path(output).c_str(), 0, nullptr, r);
        },
        &code);
    return code;
  };
  ASSERT_EQ(append("empty.p7e", "appended.p7e"), 0u);
  EXPECT_EQ(OVCheckFileStruct(m_dir.Path("appended.p7e").c_str()), 0u);
  // Developed by the streaming body (the export reads a file this small
  // whole).
  EXPECT_EQ(RunReport([&](const FileReport& r) {
              return DevelopLargeFile(pKey, pCertificate, m_dir.Path("appended.p7e").c_str(),
                                      m_dir.Path("back.bin").c_str(), nullptr, LargeDevelopOptions(), r);
            }),
            "");
  EXPECT_TRUE(Same("back.bin", "data.bin"));
  // The streamed envelope read whole: the data form and the file form of a
  // file this small develop it to the same data.
  {
    const Bytes streamed = m_dir.Read("appended.p7e");
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVDevelopData(nullptr, streamed.data(), (DWORD)streamed.size(), &p, &n, nullptr), 0u);
    EXPECT_TRUE(Bytes(p, p + n) == m_dir.Read("data.bin"));
    OVFreeMemory(p);
    EXPECT_EQ(Develop("appended.p7e", "whole.bin"), SigningFixtures::CommonName(FixtureUser::NationalM257B));
    EXPECT_TRUE(Same("whole.bin", "data.bin"));
  }
  EXPECT_EQ(append("full.p7e", "none.p7e"), (DWORD)OV_ERROR_BAD_PARAMETER);
  EXPECT_NE(append("empty.p7e", "empty.p7e"), 0u);
  ASSERT_EQ(ReadNational(FixtureUser::NationalM257C), 0u);
  EXPECT_EQ(Develop("appended.p7e", "none.bin"), "code " + std::to_string(OV_ERROR_NOT_A_RECIPIENT));
  EXPECT_FALSE(Exists("none.p7e"));
  EXPECT_FALSE(Exists("none.bin"));
  EXPECT_TRUE(m_dir.Run("test $(ls | grep -c part) -eq 0"));
}

}  // namespace
