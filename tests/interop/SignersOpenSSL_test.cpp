// The RSA and ECDSA signing exports, signatures assembled from signers and
// the inspection of signed data, in a started library over the shared
// signing fixtures, checked with the openssl command line: openssl verifies
// what is signed here, and the inspection exports read what openssl signs
// with several signers as well as national signatures made here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

// The library hands out buffers the caller must release through OVFreeMemory. This copies the
// bytes first and releases the buffer at once, so a pointer may go through here once, and only
// after the call that filled it returned 0. The tests then reuse the same p and n for the next
// call.
Bytes Take(BYTE* p, DWORD n) {
  Bytes out(p, p + n);
  OVFreeMemory(p);
  return out;
}

// Building a std::string from a null pointer is undefined, so a null text field reads as empty
// here.
std::string Text(const char* p) { return p ? p : ""; }

// Takes its argument by value, so the caller's order survives. Comparing two sorted lists checks
// the same certificates with the same multiplicity, whatever order they were encoded in.
std::vector<Bytes> Sorted(std::vector<Bytes> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each test gets its own folder, settings file and started library. The helpers fall into two
// groups, those that ask openssl and those that ask the library, and both work on the same bytes:
// m_data in memory and data.bin on disk are equal, so a signature from one side can be judged by
// the other.
class SignersOpenSSL : public ::testing::Test {
 protected:
  // The order matters: the store is copied before the settings name it, and the settings are
  // written before OVInitialize starts the library with them. A failed ASSERT here makes gtest
  // skip the test body, while TearDown still runs.
  void SetUp() override {
    std::string why;
    m_fixtures = SigningFixtures::Get(&why);
    ASSERT_NE(m_fixtures, nullptr) << why;
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + m_fixtures->StoreDir() + "/* store/"));
    ASSERT_TRUE(filestoretest::UseRealFileStore());
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 1, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    m_dir.Write("data.bin", m_data);
    // Both openssl authorities, for signatures of several signers.
    ASSERT_TRUE(m_dir.Run("cat '" + m_fixtures->AuthorityPem(FixtureUser::RSA) + "' '" +
                          m_fixtures->AuthorityPem(FixtureUser::ECDSA) + "' > cas.pem"));
  }
  // The key belongs to the library, not to the test object. It is dropped here because a test may
  // stop at an ASSERT with a key still loaded.
  void TearDown() override {
    OVResetPrivateKey();
    filestoretest::StopLibrary();
  }

  // Returns the library's code, 0 on success. The key read becomes the current one and replaces
  // the one before; the signing exports take no key argument and use whatever was read last.
  DWORD ReadKey(FixtureUser user) {
    return OVReadPrivateKeyFile(m_fixtures->Container(user, FixtureContainer::Own).c_str(),
                                SigningFixtures::Password(), nullptr);
  }
  // openssl's verdict on a DER signature, detached over data.bin or not.
  ::testing::AssertionResult OpenSSLVerifies(const Bytes& sign, bool detached, const std::string& extra = "") {
    // check.der and verified.bin are overwritten by each call, so the verdict concerns the latest
    // signature only.
    m_dir.Write("check.der", sign);
    // The command changes into the folder first, which is why the file names can be relative. Its
    // stderr is joined to the output so that a failed assertion shows openssl's own reason.
    ovtest::ShellResult r = ovtest::RunShell("cd " + m_dir.Dir() + " && openssl cms -verify -binary -inform DER -in check.der " +
                                             std::string(detached ? "-content data.bin " : "") + "-CAfile cas.pem " +
                                             extra + " -out verified.bin 2>&1");
    // Exit status 0 alone is not enough: the content openssl writes out must equal m_data. An
    // attached signature that is valid over other content therefore fails here.
    if (r.status != 0 || m_dir.Read("verified.bin") != m_data)
      return ::testing::AssertionFailure() << "openssl: " << r.status << " " << r.output;
    return ::testing::AssertionSuccess();
  }
  // The encoded bytes, to be compared one for one with certificates the library takes out of
  // signatures.
  Bytes CertificateDer(FixtureUser user) { return SigningFixtures::Read(m_fixtures->Certificate(user)); }
  // openssl signs data.bin with the RSA and the ECDSA user.
  Bytes OpenSSLTwoSigners(bool detached) {
    const std::string rsa = "-signer '" + m_fixtures->CertificatePem(FixtureUser::RSA) + "' -inkey '" +
                            m_fixtures->PrivateKeyPem(FixtureUser::RSA) + "'";
    const std::string ec = "-signer '" + m_fixtures->CertificatePem(FixtureUser::ECDSA) + "' -inkey '" +
                           m_fixtures->PrivateKeyPem(FixtureUser::ECDSA) + "'";
    // openssl leaves the content out unless told -nodetach. With -binary it does not convert line
    // endings, which would otherwise change the final newline of the data and with it the digest.
    // A failed run gives an empty result, which the tests assert against before going on.
    if (!m_dir.Run("openssl cms -sign -binary -md sha256 " + std::string(detached ? "" : "-nodetach ") +
                   "-in data.bin " + rsa + " " + ec + " -outform DER -out two.der"))
      return Bytes();
    return m_dir.Read("two.der");
  }
  // 99 stands for a failed call. It cannot pass for the 0, 1 or 2 signers the tests expect, and it
  // also shows up if the call returns 0 without writing the count.
  DWORD SignsCount(const Bytes& sign) {
    DWORD n = 99;
    return OVGetSignsCount(nullptr, sign.data(), sign.size(), &n) == 0 ? n : 99;
  }
  // The certificates a signature carries, enumerated until 7.
  std::vector<Bytes> Certificates(const Bytes& sign) {
    std::vector<Bytes> out;
    // There is no count to ask for, so the index runs until the call fails. With two certificates,
    // 0 and 1 succeed and 2 must give 7; with none, index 0 already gives 7 and the list is empty.
    // Another code fails the test but still ends the loop.
    for (DWORD i = 0;; ++i) {
      BYTE* p = nullptr;
      DWORD n = 0;
      DWORD r = OVGetCertificateFromSignedData(i, nullptr, sign.data(), sign.size(), nullptr, &p, &n);
      if (r != 0) {
        EXPECT_EQ(r, 7u);
        return out;
      }
      out.push_back(Take(p, n));
    }
  }
  // The digest of the data as the signer at this zero-based index records it. A failure gives an
  // empty result, so a caller that cares about the code passes pResult.
  Bytes SignerHash(const Bytes& sign, DWORD index, DWORD* pResult = nullptr) {
    BYTE* p = nullptr;
    DWORD n = 0;
    DWORD r = OVGetDataHashFromSignedData(index, nullptr, sign.data(), sign.size(), nullptr, &p, &n);
    if (pResult) *pResult = r;
    return r == 0 ? Take(p, n) : Bytes();
  }
  // The digest as openssl computes it from data.bin, independent of the library. It serves both as
  // the expected value and as the input of the hash signing exports. The name is an openssl option
  // without its dash, such as sha256.
  Bytes Dgst(const std::string& name) {
    m_dir.Run("openssl dgst -" + name + " -binary data.bin > dgst.bin");
    return m_dir.Read("dgst.bin");
  }

  const SigningFixtures* m_fixtures = nullptr;
  // The folder and the settings file are members, so they exist before SetUp runs and go away only
  // after TearDown has stopped the library that uses them.
  ovtest::TempFolder m_dir{"signers_"};
  settingstest::TempSettingsFile m_settings{"signers"};
  // The zero byte would cut the data short if it were handled as a C string, and the newline would
  // change under a text-mode conversion. Every check on content relies on all 18 bytes coming
  // back.
  const Bytes m_data = {'p', 'a', 'r', 't', 's', ' ', 'o', 'f', ' ', 'a', ' ', 's', 'i', 'g', 'n', 0, 0xFF, '\n'};
};

TEST_F(SignersOpenSSL, RSAAndECDSADataSignaturesPassOpenSSL) {
  // Both exports share one parameter list, so a single pointer type holds either. Two keys,
  // detached or attached, with or without certificate, make eight signatures.
  struct Row {
    FixtureUser user;
    decltype(&OVSignDataRSA) sign;
  };
  for (const Row& row : {Row{FixtureUser::RSA, &OVSignDataRSA}, Row{FixtureUser::ECDSA, &OVSignDataECDSA}}) {
    ASSERT_EQ(ReadKey(row.user), 0u);
    for (BOOL external : {1, 0})
      for (BOOL addCertificate : {1, 0}) {
        SCOPED_TRACE(std::string(SigningFixtures::Name(row.user)) + (external ? " detached" : " attached") +
                     (addCertificate ? " with" : " without") + " certificate");
        BYTE* p = nullptr;
        DWORD n = 0;
        ASSERT_EQ(row.sign(m_data.data(), m_data.size(), addCertificate, external, nullptr, &p, &n), 0u);
        const Bytes sign = Take(p, n);
        EXPECT_EQ(Certificates(sign).size(), addCertificate ? 1u : 0u);
        // openssl needs the signer's certificate to check the value. When the signature does not
        // carry it, it is supplied from outside; the chain is still checked against cas.pem.
        const std::string certfile = addCertificate ? "" : "-certfile '" + m_fixtures->CertificatePem(row.user) + "'";
        EXPECT_TRUE(OpenSSLVerifies(sign, external, certfile));
        // OVVerifyData receives the data apart from the signature, so the library's own verdict is
        // asked for the detached form that carries its certificate.
        if (external && addCertificate) {
          EXPECT_EQ(OVVerifyData(m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(), nullptr), 0u);
        }
      }
  }
  // A national key has no RSA certificate to sign with.
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  // The two refusals differ: 33 with a key loaded that has no RSA certificate, 50 with no key
  // loaded at all. Neither call returns a buffer to free.
  EXPECT_EQ(OVSignDataRSA(m_data.data(), m_data.size(), 1, 1, nullptr, &p, &n), 33u);
  // Without a key there is nothing to sign with.
  OVResetPrivateKey();
  EXPECT_EQ(OVSignDataECDSA(m_data.data(), m_data.size(), 1, 1, nullptr, &p, &n), 50u);
}

TEST_F(SignersOpenSSL, RSAHashSignaturesTakeTheDigestOfTheHashLength) {
  ASSERT_EQ(ReadKey(FixtureUser::RSA), 0u);
  // The export is given no digest name, only the bytes, so 20, 28, 32, 48 and 64 of them must lead
  // it to the right algorithm.
  for (const char* digest : {"sha1", "sha224", "sha256", "sha384", "sha512"}) {
    SCOPED_TRACE(digest);
    const Bytes hash = Dgst(digest);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVSignHashRSA(nullptr, hash.data(), hash.size(), nullptr, &p, &n), 0u);
    const Bytes sign = Take(p, n);
    // openssl hashes data.bin again with the algorithm the signature names. If a 28-byte hash were
    // recorded under anything but SHA-224, the digests would not match and this would fail.
    EXPECT_TRUE(OpenSSLVerifies(sign, true));
    EXPECT_EQ(SignerHash(sign, 0), hash);
  }
  // The Base64 form, and a length that names no SHA digest.
  char* pszSign = nullptr;
  // Eight Base64 characters with two of padding make four bytes, which is no SHA length. The text
  // is accepted as input and refused for its length.
  ASSERT_EQ(OVSignHashRSA("3q2+7w==", nullptr, 0, &pszSign, nullptr, nullptr), 33u);
  // 24 bytes fall between SHA-1's 20 and SHA-224's 28, so a hash of this size must be refused, not
  // padded or cut to a neighbour.
  const Bytes odd(24, 0x5A);
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVSignHashRSA(nullptr, odd.data(), odd.size(), nullptr, &p, &n), 33u);
}

TEST_F(SignersOpenSSL, RSAFileSignaturesCarryTheCertificate) {
  ASSERT_EQ(ReadKey(FixtureUser::RSA), 0u);
  // Both rounds write to the same file.p7s, so the second also shows that an existing target is
  // overwritten.
  for (BOOL external : {1, 0}) {
    SCOPED_TRACE(external ? "detached" : "attached");
    const std::string out = m_dir.Path("file.p7s");
    ASSERT_EQ(OVSignFileRSA(m_dir.Path("data.bin").c_str(), out.c_str(), external), 0u);
    const Bytes sign = m_dir.Read("file.p7s");
    EXPECT_TRUE(OpenSSLVerifies(sign, external));
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVGetCertificateFromSignedFile(0, out.c_str(), nullptr, &p, &n), 0u);
    EXPECT_EQ(Take(p, n), CertificateDer(FixtureUser::RSA));
    // 2 is neither FALSE nor TRUE, so a call that reports success without setting the flag is
    // noticed. The other tests start their flags the same way.
    BOOL inside = 2;
    ASSERT_EQ(OVIsDataInSignedFileAvailable(out.c_str(), &inside), 0u);
    EXPECT_EQ(inside, external ? 0 : 1);
  }
  // A source that does not exist and a target in a folder that does not exist give the same code,
  // 2. The export does not create the missing folders.
  EXPECT_EQ(OVSignFileRSA(m_dir.Path("missing.bin").c_str(), m_dir.Path("x.p7s").c_str(), 1), 2u);
  EXPECT_EQ(OVSignFileRSA(m_dir.Path("data.bin").c_str(), m_dir.Path("no/such/x.p7s").c_str(), 1), 2u);
}

// Signatures openssl makes with two signers, attached and detached, read
// without verifying: counts, certificates, content, digests, times, type,
// signers taken out and one removed.
TEST_F(SignersOpenSSL, InspectionReadsOpenSSLSignaturesOfTwoSigners) {
  // openssl signs with -md sha256 for both signers, so this one digest is expected at either
  // index.
  const Bytes sha256 = Dgst("sha256");
  const Bytes rsaCertificate = CertificateDer(FixtureUser::RSA), ecCertificate = CertificateDer(FixtureUser::ECDSA);
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    const Bytes sign = OpenSSLTwoSigners(detached);
    ASSERT_FALSE(sign.empty());
    EXPECT_TRUE(OVIsSignedData(sign.data(), sign.size()));
    EXPECT_EQ(SignsCount(sign), 2u);
    // Both sets are DER SETs: their order is the encoding's, not the signing's.
    EXPECT_EQ(Sorted(Certificates(sign)), Sorted({rsaCertificate, ecCertificate}));
    BOOL inside = 2;
    ASSERT_EQ(OVIsDataInSignedDataAvailable(nullptr, sign.data(), sign.size(), &inside), 0u);
    EXPECT_EQ(inside, detached ? 0 : 1);
    BYTE* p = nullptr;
    DWORD n = 0;
    DWORD r = OVGetDataFromSignedData(nullptr, sign.data(), sign.size(), &p, &n);
    if (detached) {
      // Asking a detached signature for its content is an error, not an empty success, and leaves
      // nothing to free.
      EXPECT_EQ(r, 33u);
    } else {
      ASSERT_EQ(r, 0u);
      EXPECT_EQ(Take(p, n), m_data);
    }

    std::vector<Bytes> signerCertificates;
    for (DWORD i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(SignerHash(sign, i), sha256);
      // openssl puts a signing time in and no time stamps.
      OrvelTimeInfo* pTime = nullptr;
      ASSERT_EQ(OVGetSignTimeInfo(i, nullptr, sign.data(), sign.size(), &pTime), 0u);
      ASSERT_NE(pTime, nullptr);
      EXPECT_EQ(pTime->version, 2u);
      EXPECT_EQ(pTime->isTimeAvail, 1);
      EXPECT_EQ(pTime->isTimeStamp, 0);
      EXPECT_EQ(pTime->isSignTimeStampAvail, 0);
      // The signing time comes from the clock of the run, so only a lower bound is checked. The
      // time stamp's year must be 0, which shows that the field for a missing stamp is cleared.
      EXPECT_GE(pTime->time.wYear, 2024);
      EXPECT_EQ(pTime->signTimeStamp.wYear, 0);
      OVFreeTimeInfo(pTime);
      DWORD type = 0;
      ASSERT_EQ(OVGetSignType(i, nullptr, sign.data(), sign.size(), &type), 0u);
      EXPECT_EQ(type, 1u);
      OrvelCertificateInfoEx* pInfo = nullptr;
      ASSERT_EQ(OVGetSignerInfo(i, nullptr, sign.data(), sign.size(), &pInfo, &p, &n), 0u);
      signerCertificates.push_back(Take(p, n));
      // The signer order is not known in advance, so the certificate decides whose name to expect.
      // One that is neither user's would be taken for the ECDSA user here and is caught by the
      // comparison after the loop.
      const FixtureUser user = signerCertificates.back() == rsaCertificate ? FixtureUser::RSA : FixtureUser::ECDSA;
      EXPECT_EQ(Text(pInfo->subjCN), SigningFixtures::CommonName(user));
      OVFreeCertificateInfoEx(pInfo);
      // The record alone, and no encoding with one certificate output only.
      ASSERT_EQ(OVGetSignerInfo(i, nullptr, sign.data(), sign.size(), &pInfo, nullptr, &n), 0u);
      OVFreeCertificateInfoEx(pInfo);
    }
    // This must stop the test on failure: the indexes below are right only if each user signed
    // exactly once.
    ASSERT_EQ(Sorted(signerCertificates), Sorted({rsaCertificate, ecCertificate}));
    // With two signers, 1 - ecSigner is the RSA one: 0 gives 1 and 1 gives 0.
    const DWORD ecSigner = signerCertificates[0] == ecCertificate ? 0 : 1;
    DWORD r2 = 0;
    // Valid indexes are 0 and 1, so 2 is the first one past the end. For signers that is 33,
    // unlike the 7 that ends the certificate enumeration.
    SignerHash(sign, 2, &r2);
    EXPECT_EQ(r2, 33u);

    // The ECDSA signer taken out and appended to an empty signature on its
    // own: openssl accepts it as it stands.
    ASSERT_EQ(OVGetSigner(ecSigner, nullptr, sign.data(), sign.size(), nullptr, &p, &n), 0u);
    const Bytes signer = Take(p, n);
    ASSERT_EQ(OVCreateEmptySign(nullptr, 0, nullptr, &p, &n), 0u);
    const Bytes empty = Take(p, n);
    ASSERT_EQ(OVAppendSigner(nullptr, signer.data(), signer.size(), ecCertificate.data(), ecCertificate.size(),
                             nullptr, empty.data(), empty.size(), nullptr, &p, &n),
              0u);
    // The signature assembled here never holds content, so it is checked as detached in both
    // rounds of the loop.
    EXPECT_TRUE(OpenSSLVerifies(Take(p, n), true));

    // The RSA signer removed: its certificate goes with it, the rest verifies.
    ASSERT_EQ(OVRemoveSign(1 - ecSigner, nullptr, sign.data(), sign.size(), nullptr, &p, &n), 0u);
    const Bytes rest = Take(p, n);
    EXPECT_EQ(SignsCount(rest), 1u);
    EXPECT_EQ(Certificates(rest), std::vector<Bytes>{ecCertificate});
    // Removing a signer must keep the content as it was, present or absent, so the check follows
    // the form of the original.
    EXPECT_TRUE(OpenSSLVerifies(rest, detached));
    EXPECT_EQ(OVRemoveSign(5, nullptr, sign.data(), sign.size(), nullptr, &p, &n), 33u);

    // One structure exactly.
    EXPECT_EQ(OVCheckDataStruct(sign.data(), sign.size()), 0u);
    // One byte too many and one too few are both refused, so the check covers the whole buffer and
    // not just a valid beginning.
    Bytes longer = sign;
    longer.push_back(0);
    EXPECT_EQ(OVCheckDataStruct(longer.data(), longer.size()), 33u);
    EXPECT_EQ(OVCheckDataStruct(sign.data(), sign.size() - 1), 33u);
    // Starting one byte in drops the outer tag while the length stays that of the original
    // signature, so the refusal comes from the content and not from the size.
    EXPECT_FALSE(OVIsSignedData(longer.data() + 1, longer.size() - 1));
  }
}

// The file forms answer as the data forms do; removing a signer replaces
// the file whole or leaves it alone.
TEST_F(SignersOpenSSL, FileFormsAnswerAsTheDataFormsAndReplaceWhole) {
  const Bytes sign = OpenSSLTwoSigners(false);
  ASSERT_FALSE(sign.empty());
  m_dir.Write("two.p7s", sign);
  const std::string file = m_dir.Path("two.p7s");
  EXPECT_TRUE(OVIsSignedFile(file.c_str()));
  EXPECT_FALSE(OVIsSignedFile(m_dir.Path("data.bin").c_str()));
  DWORD count = 0;
  ASSERT_EQ(OVGetFileSignsCount(file.c_str(), &count), 0u);
  EXPECT_EQ(count, 2u);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVGetDataHashFromSignedFile(1, file.c_str(), nullptr, &p, &n), 0u);
  // Both signers used SHA-256, so the expected value does not depend on which of them the encoding
  // put at index 1.
  EXPECT_EQ(Take(p, n), Dgst("sha256"));
  ASSERT_EQ(OVGetFileSigner(0, file.c_str(), nullptr, &p, &n), 0u);
  const Bytes fileSigner = Take(p, n);
  ASSERT_EQ(OVGetSigner(0, nullptr, sign.data(), sign.size(), nullptr, &p, &n), 0u);
  // Taking a signer out must give identical bytes from the file and from memory, not merely an
  // equivalent signer.
  EXPECT_EQ(Take(p, n), fileSigner);
  OrvelTimeInfo* pTime = nullptr;
  ASSERT_EQ(OVGetFileSignTimeInfo(0, file.c_str(), &pTime), 0u);
  EXPECT_EQ(pTime->isTimeAvail, 1);
  OVFreeTimeInfo(pTime);
  DWORD type = 0;
  ASSERT_EQ(OVGetFileSignType(1, file.c_str(), &type), 0u);
  EXPECT_EQ(type, 1u);
  BOOL old = 2;
  ASSERT_EQ(OVIsOldFormatSignFile(file.c_str(), &old), 0u);
  EXPECT_EQ(old, 0);
  ASSERT_EQ(OVGetDataFromSignedFile(file.c_str(), m_dir.Path("content.bin").c_str()), 0u);
  EXPECT_EQ(m_dir.Read("content.bin"), m_data);
  EXPECT_EQ(OVCheckFileStruct(file.c_str()), 0u);
  m_dir.Write("longer.p7s", [&] { Bytes b = sign; b.push_back(0); return b; }());
  EXPECT_EQ(OVCheckFileStruct(m_dir.Path("longer.p7s").c_str()), 33u);
  EXPECT_EQ(OVGetFileSignsCount(m_dir.Path("missing.p7s").c_str(), &count), 2u);

  // Over itself: the file is replaced by the signature without signer 1.
  ASSERT_EQ(OVRemoveSignFile(1, file.c_str(), file.c_str()), 0u);
  ASSERT_EQ(OVGetFileSignsCount(file.c_str(), &count), 0u);
  EXPECT_EQ(count, 1u);
  // Either signer may be the one left. cas.pem holds both authorities, so the check passes
  // whichever it is, and it also shows that the attached content survived.
  EXPECT_TRUE(OpenSSLVerifies(m_dir.Read("two.p7s"), false));
  // A target that cannot be written leaves it, and nothing beside it.
  ASSERT_TRUE(m_dir.Run("mkdir target"));
  // One signer is left, so index 0 is valid and the failure can come only from the target, which
  // is a folder.
  EXPECT_EQ(OVRemoveSignFile(0, file.c_str(), m_dir.Path("target").c_str()), 2u);
  // After the failure the folder must still be there and empty, and no file with "part" in its
  // name may remain beside it.
  EXPECT_TRUE(m_dir.Run("test -d target && test -z \"$(ls -A target)\" && test -z \"$(ls | grep part)\""));
  ASSERT_EQ(OVGetFileSignsCount(file.c_str(), &count), 0u);
  EXPECT_EQ(count, 1u);
}

// National signatures made here, two signers: read, checked against the
// current key, one removed while the other still verifies.
TEST_F(SignersOpenSSL, InspectionReadsNationalSignaturesMadeHere) {
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVSignData(m_data.data(), m_data.size(), nullptr, &p, &n), 0u);
  const Bytes first = Take(p, n);
  BOOL signedByMe = 2;
  // The answer depends on the current key, not on the signature alone: the same bytes give 1 under
  // the M257 key and 0 once the M431 key has replaced it.
  ASSERT_EQ(OVIsAlreadySigned(nullptr, first.data(), first.size(), &signedByMe), 0u);
  EXPECT_EQ(signedByMe, 1);
  ASSERT_EQ(ReadKey(FixtureUser::NationalM431), 0u);
  ASSERT_EQ(OVIsAlreadySigned(nullptr, first.data(), first.size(), &signedByMe), 0u);
  EXPECT_EQ(signedByMe, 0);
  // The M431 key is current now, so this adds its signer to the one the M257 key made.
  ASSERT_EQ(OVAppendSign(m_data.data(), m_data.size(), nullptr, first.data(), first.size(), nullptr, &p, &n), 0u);
  const Bytes two = Take(p, n);
  EXPECT_EQ(SignsCount(two), 2u);
  const Bytes m257 = CertificateDer(FixtureUser::NationalM257), m431 = CertificateDer(FixtureUser::NationalM431);
  EXPECT_EQ(Sorted(Certificates(two)), Sorted({m257, m431}));
  // The signer of the current key's certificate.
  BYTE* pCertificate = nullptr;
  DWORD nCertificate = 0;
  // The record is not asked for, only the encoded certificate, the reverse of the record-only call
  // on openssl's signatures.
  ASSERT_EQ(OVGetSignerInfo(0, nullptr, two.data(), two.size(), nullptr, &pCertificate, &nCertificate), 0u);
  // The encoding decides the order, so the M431 signer is looked up: if signer 0 does not carry
  // its certificate, it must be signer 1.
  const DWORD mine = Take(pCertificate, nCertificate) == m431 ? 0 : 1;
  for (DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // A failed read gives an empty hash, whose length 0 is none of the accepted ones, so it fails
    // here as well.
    const size_t length = SignerHash(two, i).size();
    EXPECT_TRUE(length == 32 || length == 48 || length == 64) << length;
    OrvelTimeInfo* pTime = nullptr;
    ASSERT_EQ(OVGetSignTimeInfo(i, nullptr, two.data(), two.size(), &pTime), 0u);
    EXPECT_EQ(pTime->isTimeAvail, 1);
    EXPECT_EQ(pTime->isTimeStamp, 0);
    OVFreeTimeInfo(pTime);
    DWORD type = 0;
    ASSERT_EQ(OVGetSignType(i, nullptr, two.data(), two.size(), &type), 0u);
    EXPECT_EQ(type, 1u);
  }
  // The current key's signer removed: the other still verifies.
  ASSERT_EQ(OVRemoveSign(mine, nullptr, two.data(), two.size(), nullptr, &p, &n), 0u);
  const Bytes rest = Take(p, n);
  EXPECT_EQ(SignsCount(rest), 1u);
  EXPECT_EQ(Certificates(rest), std::vector<Bytes>{m257});
  // The M431 key is still loaded while the M257 signature verifies: verification does not need the
  // signer's own key to be current.
  EXPECT_EQ(OVVerifyData(m_data.data(), m_data.size(), nullptr, rest.data(), rest.size(), nullptr), 0u);
  ASSERT_EQ(OVIsAlreadySigned(nullptr, rest.data(), rest.size(), &signedByMe), 0u);
  EXPECT_EQ(signedByMe, 0);
  OVResetPrivateKey();
  // Without a key the question has no answer, so the call fails with 50 instead of reporting 0.
  EXPECT_EQ(OVIsAlreadySigned(nullptr, rest.data(), rest.size(), &signedByMe), 50u);
}

// A national signer made by the current key over a hash and appended to an
// empty signature verifies over the data.
TEST_F(SignersOpenSSL, EmptySignatureAndNationalSignerAssembleASignature) {
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVSignData(m_data.data(), m_data.size(), nullptr, &p, &n), 0u);
  const Bytes made = Take(p, n);
  // Taking the hash from a finished signature gives the digest the library itself chose for this
  // key, so the signer made below fits the same data.
  const Bytes hash = SignerHash(made, 0);
  ASSERT_FALSE(hash.empty());
  char* pszSigner = nullptr;
  // The result is asked for as text, with the binary outputs null. The text is copied before it is
  // freed and later goes to OVAppendSigner in place of binary bytes.
  ASSERT_EQ(OVCreateSigner(nullptr, hash.data(), hash.size(), &pszSigner, nullptr, nullptr), 0u);
  const std::string signer = pszSigner;
  OVFreeMemory(pszSigner);
  // One byte more than the digest just accepted is enough for a refusal.
  const Bytes wrongLength(hash.size() + 1, 1);
  EXPECT_EQ(OVCreateSigner(nullptr, wrongLength.data(), wrongLength.size(), nullptr, &p, &n), 33u);

  ASSERT_EQ(OVCreateEmptySign(nullptr, 0, nullptr, &p, &n), 0u);
  const Bytes empty = Take(p, n);
  // 0 is a real answer here: a structure that could not be read would come back as 99.
  EXPECT_EQ(SignsCount(empty), 0u);
  BOOL inside = 2;
  ASSERT_EQ(OVIsDataInSignedDataAvailable(nullptr, empty.data(), empty.size(), &inside), 0u);
  EXPECT_EQ(inside, 0);
  // An empty signature may still carry content. It has no signers, yet the data can be read back
  // from it.
  ASSERT_EQ(OVCreateEmptySign(m_data.data(), m_data.size(), nullptr, &p, &n), 0u);
  const Bytes withData = Take(p, n);
  EXPECT_EQ(SignsCount(withData), 0u);
  ASSERT_EQ(OVGetDataFromSignedData(nullptr, withData.data(), withData.size(), &p, &n), 0u);
  EXPECT_EQ(Take(p, n), m_data);

  // With the certificate given as a pointer but no length, none goes in.
  const Bytes certificate = CertificateDer(FixtureUser::NationalM257);
  ASSERT_EQ(OVAppendSigner(signer.c_str(), nullptr, 0, certificate.data(), 0, nullptr, empty.data(), empty.size(),
                           nullptr, &p, &n),
            0u);
  EXPECT_TRUE(Certificates(Take(p, n)).empty());
  ASSERT_EQ(OVAppendSigner(signer.c_str(), nullptr, 0, certificate.data(), certificate.size(), nullptr,
                           empty.data(), empty.size(), nullptr, &p, &n),
            0u);
  // Appending writes a new buffer and leaves its input alone, which is why the same empty
  // signature serves each of these calls.
  const Bytes assembled = Take(p, n);
  EXPECT_EQ(SignsCount(assembled), 1u);
  // The library was given only the hash when the signer was made, so this shows that the signer is
  // bound to the data itself; the changed copy below must fail.
  EXPECT_EQ(OVVerifyData(m_data.data(), m_data.size(), nullptr, assembled.data(), assembled.size(), nullptr), 0u);
  Bytes changed = m_data;
  changed[0] ^= 1;
  EXPECT_EQ(OVVerifyData(changed.data(), changed.size(), nullptr, assembled.data(), assembled.size(), nullptr), 35u);
  const Bytes notACertificate = {0x30, 0x03, 0x02, 0x01, 0x05};
  EXPECT_EQ(OVAppendSigner(signer.c_str(), nullptr, 0, notACertificate.data(), notACertificate.size(), nullptr,
                           empty.data(), empty.size(), nullptr, &p, &n),
            50u);
}

// An ECDSA signer made in two halves, its key outside the library (openssl
// pkeyutl signs the attributes hash): openssl accepts the signature
// assembled from it; a value that is not the key's signature is refused.
TEST_F(SignersOpenSSL, TwoHalfECDSASignerSignedByOpenSSL) {
  const Bytes sha256 = Dgst("sha256");
  const Bytes certificate = CertificateDer(FixtureUser::ECDSA);
  BYTE *pSigner = nullptr, *pAttributes = nullptr;
  DWORD nSigner = 0, nAttributes = 0;
  // The first half returns two buffers: the signer still without its value, and the hash of its
  // signed attributes. Only the hash has to reach the holder of the private key.
  ASSERT_EQ(OVCreateSignerBegin(certificate.data(), certificate.size(), sha256.data(), sha256.size(), &pSigner,
                                &nSigner, &pAttributes, &nAttributes),
            0u);
  const Bytes unsignedSigner = Take(pSigner, nSigner), attributesHash = Take(pAttributes, nAttributes);
  // pkeyutl signs its input as a ready digest and does not hash it again, so the length must
  // already be that of a SHA-256 digest.
  ASSERT_EQ(attributesHash.size(), 32u);
  m_dir.Write("attributes.bin", attributesHash);
  ASSERT_TRUE(m_dir.Run("openssl pkeyutl -sign -inkey '" + m_fixtures->PrivateKeyPem(FixtureUser::ECDSA) +
                        "' -in attributes.bin -out value.der"));
  const Bytes value = m_dir.Read("value.der");

  BYTE* p = nullptr;
  DWORD n = 0;
  Bytes wrong = value;
  // An ECDSA value is a SEQUENCE of two integers. The third byte from the end lies within the
  // second, so the encoding stays well formed and only the number changes, which gives 35, a wrong
  // signature.
  wrong[wrong.size() - 3] ^= 0x40;
  EXPECT_EQ(OVCreateSignerEnd(unsignedSigner.data(), unsignedSigner.size(), wrong.data(), wrong.size(), &p, &n),
            35u);
  // The refused attempt did not use up the unfinished signer; the same bytes are completed here
  // with the right value.
  ASSERT_EQ(OVCreateSignerEnd(unsignedSigner.data(), unsignedSigner.size(), value.data(), value.size(), &p, &n), 0u);
  const Bytes signer = Take(p, n);

  // An unsigned attribute of the caller's does not touch the signature.
  const Bytes integer = {0x02, 0x01, 0x05};
  ASSERT_EQ(OVAppendSignerUnsignedAttribute(nullptr, signer.data(), signer.size(), "1.2.804.2.1.1.1.99",
                                            integer.data(), integer.size(), nullptr, &p, &n),
            0u);
  const Bytes withAttribute = Take(p, n);
  EXPECT_GT(withAttribute.size(), signer.size());
  // The length byte promises five bytes and one follows, so the attribute value is not valid DER
  // and is refused.
  const Bytes notDer = {0x02, 0x05, 0x01};
  EXPECT_EQ(OVAppendSignerUnsignedAttribute(nullptr, signer.data(), signer.size(), "1.2.804.2.1.1.1.99",
                                            notDer.data(), notDer.size(), nullptr, &p, &n),
            33u);

  ASSERT_EQ(OVCreateEmptySign(nullptr, 0, nullptr, &p, &n), 0u);
  const Bytes empty = Take(p, n);
  // Both variants must pass: unsigned attributes lie outside what the value covers, so adding one
  // after signing changes nothing for either verifier.
  for (const Bytes* s : {&signer, &withAttribute}) {
    ASSERT_EQ(OVAppendSigner(nullptr, s->data(), s->size(), certificate.data(), certificate.size(), nullptr,
                             empty.data(), empty.size(), nullptr, &p, &n),
              0u);
    const Bytes assembled = Take(p, n);
    EXPECT_TRUE(OpenSSLVerifies(assembled, true));
    EXPECT_EQ(OVVerifyData(m_data.data(), m_data.size(), nullptr, assembled.data(), assembled.size(), nullptr), 0u);
    OrvelTimeInfo* pTime = nullptr;
    ASSERT_EQ(OVGetSignTimeInfo(0, nullptr, assembled.data(), assembled.size(), &pTime), 0u);
    EXPECT_EQ(pTime->isTimeAvail, 1);
    OVFreeTimeInfo(pTime);
  }

  // Without the signing time: another attributes hash, no time in the signer.
  ASSERT_EQ(OVCreateSignerBeginEx(certificate.data(), certificate.size(), sha256.data(), sha256.size(), 1, 0,
                                  &pSigner, &nSigner, &pAttributes, &nAttributes),
            0u);
  const Bytes timeless = Take(pSigner, nSigner);
  // The hash covers the signed attributes, so leaving the time out must change it. A value made
  // for the first hash would not fit this signer.
  EXPECT_NE(Take(pAttributes, nAttributes), attributesHash);
  EXPECT_LT(timeless.size(), unsignedSigner.size());

  // Hashes and certificates the begin step cannot take.
  const Bytes national = CertificateDer(FixtureUser::NationalM257), rsa = CertificateDer(FixtureUser::RSA);
  const Bytes hash40(40, 7), hash24(24, 7);
  // The first two calls fail for the length of the hash, 40 bytes with a national certificate and
  // 24 with the ECDSA one. The third has a proper SHA-256 hash, so its different code is due to
  // the RSA certificate.
  EXPECT_EQ(OVCreateSignerBegin(national.data(), national.size(), hash40.data(), hash40.size(), &pSigner, &nSigner,
                                &pAttributes, &nAttributes),
            2u);
  EXPECT_EQ(OVCreateSignerBegin(certificate.data(), certificate.size(), hash24.data(), hash24.size(), &pSigner,
                                &nSigner, &pAttributes, &nAttributes),
            2u);
  EXPECT_EQ(OVCreateSignerBegin(rsa.data(), rsa.size(), sha256.data(), sha256.size(), &pSigner, &nSigner,
                                &pAttributes, &nAttributes),
            65534u);
}

}  // namespace
