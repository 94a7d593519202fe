// The verification exports over signatures made by `openssl cms -sign`
// (RSA-2048 and ECDSA P-256, detached and attached), with the file store,
// the CRL served on 127.0.0.1 and the status checks of a started library:
// good signatures verify and fill the sign info, one changed byte is a wrong
// signature, a revoked or unconfirmable certificate is never a success, and
// the content of an attached signature goes only where the caller says.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "certificates/CertificateCheck.h"
#include "cms/verification/SignatureVerification.h"
#include "cms/signing/SigningExportFrame.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "cms/testing/VerificationPKITestSupport.h"
#include "frame/FrameText.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"

namespace {

using verifytest::Bytes;

// 54 bytes of text followed by all 256 byte values, 310 in all. The zero, CR and LF bytes among
// them would expose code that treats content as text, and they are why openssl is run with
// -binary, which stops it from converting line ends.
const Bytes kContent = [] {
  std::string text = "Verification test content: the bytes a signer signed.\n";
  Bytes b(text.begin(), text.end());
  for (int i = 0; i < 256; ++i) b.push_back((uint8_t)i);
  return b;
}();

// Gives the tests ready signatures by name and short calls for the two basic forms of
// verification. The signatures are made once per suite and read from the PKI folder on demand, so
// a test may alter its own copy freely.
class VerifyExports : public verifytest::VerifyLibraryTest {
 protected:
  // Makes 32 signatures: four keys, four digests, detached and attached. VerifyOnTime inherits
  // this function, so gtest runs it for that suite too.
  static void SetUpTestSuite() {
    VerifyLibraryTest::SetUpTestSuite();
    // Without a PKI there is nothing to sign. s_bSigned then stays true, so the assertion in SetUp
    // does not blame openssl for it.
    if (s_pki == nullptr) return;
    s_pki->Folder().Write("content.bin", kContent);
    for (const char* key : {"rsa", "ec", "revoked", "nocrl"})
      for (const char* md : {"sha1", "sha256", "sha384", "sha512"})
        for (bool attached : {false, true}) {
          const std::string name = Name(key, md, attached);
          // The && keeps the first failure: once one command has failed the rest are not run, and
          // every test then stops in SetUp.
          s_bSigned = s_bSigned && s_pki->Run(std::string("openssl cms -sign -binary -outform DER -md ") + md +
                                              (attached ? " -nodetach" : "") + " -in content.bin -signer " + key +
                                              ".pem -inkey " + key + ".key -out " + name);
        }
  }
  void SetUp() override {
    // Checked before the base class does its own set-up, so a signing failure shows up as such and
    // not as a row of failed verifications.
    ASSERT_TRUE(s_bSigned) << "openssl could not sign";
    VerifyLibraryTest::SetUp();
  }
  static std::string Name(const std::string& key, const std::string& md, bool attached) {
    return key + "_" + md + (attached ? "_att.der" : "_det.der");
  }
  static Bytes Signature(const std::string& key, bool attached, const std::string& md = "sha256") {
    return s_pki->Read(Name(key, md, attached));
  }
  // The digest comes from openssl and not from the library, so the hash tests compare two
  // independent computations.
  static Bytes Digest(const std::string& md) {
    s_pki->Run("openssl dgst -" + md + " -binary content.bin > digest.bin");
    return s_pki->Read("digest.bin");
  }
  DWORD VerifyDetached(const Bytes& sign, const Bytes& data, OrvelSignInfo* pInfo = nullptr) {
    return OVVerifyData(data.data(), data.size(), nullptr, sign.data(), sign.size(), pInfo);
  }
  // p starts as null and the content is copied only on success, so pContent keeps its old value
  // after a failure. The memory handed out goes back through OVFreeMemory.
  DWORD VerifyInternal(const Bytes& sign, Bytes* pContent, OrvelSignInfo* pInfo = nullptr) {
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVVerifyDataInternal(nullptr, sign.data(), sign.size(), &p, &n, pInfo);
    if (r == 0 && pContent) pContent->assign(p, p + n);
    OVFreeMemory(p);
    return r;
  }
  // Takes the bytes by value, so the caller's original stays good for the next check. Changing one
  // bit keeps the length, and with it the DER structure around the byte.
  static Bytes Flipped(Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
  }
  // Where the content sits inside an attached signature.
  static size_t ContentAt(const Bytes& sign) {
    // Finds the content by its bytes, which works because it lies in the encoding as one unbroken
    // run. Offsets added to the result then fall inside the content and not in the structure
    // around it.
    auto at = std::search(sign.begin(), sign.end(), kContent.begin(), kContent.end());
    EXPECT_NE(at, sign.end());
    return at - sign.begin();
  }
  static bool s_bSigned;
};
bool VerifyExports::s_bSigned = true;

TEST_F(VerifyExports, OpenSSLSignaturesVerifyAndOneChangedByteIsRefused) {
  for (const char* key : {"rsa", "ec"}) {
    SCOPED_TRACE(key);
    const Bytes detached = Signature(key, false), attached = Signature(key, true);

    OrvelSignInfo info;
    // The record starts as garbage to show that callers need not clear it before the call.
    memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(VerifyDetached(detached, kContent, &info), 0u);
    EXPECT_EQ(info.isFilled, 1u);
    EXPECT_EQ(info.isTimeAvail, 1);
    EXPECT_EQ(info.isTimeStamp, 0);
    const char* cn = info.subjCN;  // the record is packed: no reference to its fields
    ASSERT_NE(cn, nullptr);
    EXPECT_EQ(std::string(cn), std::string("Verify ") + key);
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The record is compared with local time here, whereas the core test further down compares the
    // core's own time with UTC.
    EXPECT_EQ(info.time.wYear, now.wYear);
    OVFreeSignInfo(&info);
    EXPECT_EQ(info.isFilled, 0u);

    Bytes content;
    EXPECT_EQ(VerifyInternal(attached, &content, &info), 0u);
    EXPECT_EQ(content, kContent);
    EXPECT_EQ(info.isFilled, 1u);
    OVFreeSignInfo(&info);

    // One byte of the data, of the content inside, of the signature value.
    EXPECT_EQ(VerifyDetached(detached, Flipped(kContent, 7), &info), 35u);
    EXPECT_EQ(info.isFilled, 0u);
    EXPECT_EQ(VerifyInternal(Flipped(attached, ContentAt(attached) + 3), nullptr), 35u);
    // The signature value is the last thing in the encoding, so the last byte but one lies inside
    // it and no length or tag is hit.
    EXPECT_EQ(VerifyDetached(Flipped(detached, detached.size() - 2), kContent), 35u);

    // Data given beside a signature that carries its own; a detached one
    // checked as if it carried its data.
    EXPECT_EQ(VerifyDetached(attached, kContent), 33u);
    // The two mix-ups answer differently. Data beside an attached signature is refused as a format
    // error, while a detached signature checked without data is a wrong signature.
    EXPECT_EQ(VerifyInternal(detached, nullptr), 35u);
    // The signature as Base64 text.
    char* text = nullptr;
    ASSERT_EQ(OVBASE64Encode(detached.data(), detached.size(), &text), 0u);
    // The byte pointer is null and its length 0, so a success can only have come from the decoded
    // text.
    EXPECT_EQ(OVVerifyData(kContent.data(), kContent.size(), text, nullptr, 0, nullptr), 0u);
    OVFreeMemory(text);
  }
}

TEST_F(VerifyExports, HashesOfEveryDigestLength) {
  struct Row {
    const char* key;
    const char* md;
    // The length openssl's digest must have. It is asserted first, so a failed digest command is
    // not mistaken for a verification error.
    size_t length;
  } const rows[] = {{"rsa", "sha1", 20}, {"rsa", "sha256", 32}, {"ec", "sha256", 32},
                    {"ec", "sha384", 48},  {"rsa", "sha512", 64}, {"ec", "sha512", 64}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " " + row.md);
    const Bytes sign = Signature(row.key, false, row.md), hash = Digest(row.md);
    ASSERT_EQ(hash.size(), row.length);
    OrvelSignInfo info = {};
    EXPECT_EQ(OVVerifyHash(nullptr, hash.data(), hash.size(), nullptr, sign.data(), sign.size(), &info), 0u);
    EXPECT_EQ(info.isFilled, 1u);
    OVFreeSignInfo(&info);
    EXPECT_EQ(OVVerifyHash(nullptr, Flipped(hash, 0).data(), hash.size(), nullptr, sign.data(), sign.size(), nullptr),
              35u);
    EXPECT_EQ(OVVerifyHash(nullptr, Flipped(sign, sign.size() - 2).data(), hash.size(), nullptr, sign.data(),
                           sign.size(), nullptr),
              35u);
    // A length no digest has, before any check.
    Bytes odd(24, 1);
    EXPECT_EQ(OVVerifyHash(nullptr, odd.data(), odd.size(), nullptr, sign.data(), sign.size(), nullptr), 2u);
  }
  // A signature that carries its data is no hash signature.
  const Bytes attached = Signature("rsa", true), hash = Digest("sha256");
  // The 32-byte hash fits the SHA-256 signer, so it passes the length checks of VerifyHashBody.
  // The refusal comes from the wrapper behind them, which does not accept signed data that carries
  // content.
  EXPECT_EQ(OVVerifyHash(nullptr, hash.data(), hash.size(), nullptr, attached.data(), attached.size(), nullptr), 33u);
}

TEST_F(VerifyExports, RevokedAndUnconfirmableCertificatesAreNoSuccess) {
  OrvelSignInfo info = {};
  // The signature itself is mathematically good; only the certificate's status makes the call
  // fail, and the record must stay unfilled even so.
  EXPECT_EQ(VerifyDetached(Signature("revoked", false), kContent, &info), 53u);
  EXPECT_EQ(info.isFilled, 0u);
  Bytes content;
  EXPECT_EQ(VerifyInternal(Signature("revoked", true), &content), 53u);
  // VerifyInternal copies only on success, so this checks that a revoked signer's content does not
  // come back with a result of 0.
  EXPECT_TRUE(content.empty());
  // Its CRL cannot be had: the status is unknown, which is no success.
  const DWORD r = VerifyDetached(Signature("nocrl", false), kContent, &info);
  EXPECT_NE(r, 0u);
  // The exact code is left open, but it must not be 35: the signature fits the data, and calling
  // it wrong would hide that the status could not be found out.
  EXPECT_NE(r, 35u);
  EXPECT_EQ(info.isFilled, 0u);
}

TEST_F(VerifyExports, CallersCertificate) {
  const Bytes sign = Signature("rsa", false), rsa = s_pki->Read("rsa.der"), ec = s_pki->Read("ec.der");
  OrvelSignInfo info = {};
  // The certificate given is the signer's own, and the skip flag is FALSE, so its status is
  // checked as well.
  EXPECT_EQ(OVVerifyDataWithParams(kContent.data(), kContent.size(), 0, nullptr, sign.data(), sign.size(), nullptr,
                                   FALSE, FALSE, rsa.data(), rsa.size(), FALSE, &info),
            0u);
  // The record is filled on the road with a caller's certificate too, where it travels through
  // VerificationResults.
  EXPECT_EQ(info.isFilled, 1u);
  OVFreeSignInfo(&info);
  // Another signer's certificate; bytes that are no certificate.
  EXPECT_EQ(OVVerifyDataWithParams(kContent.data(), kContent.size(), 0, nullptr, sign.data(), sign.size(), nullptr,
                                   FALSE, FALSE, ec.data(), ec.size(), TRUE, nullptr),
            33u);
  // These bytes fail in DecodeCertificate, before the core is called, whereas the EC certificate
  // above decodes well and is refused because it is not the signer's.
  EXPECT_EQ(OVVerifyDataWithParams(kContent.data(), kContent.size(), 0, nullptr, sign.data(), sign.size(), nullptr,
                                   FALSE, FALSE, kContent.data(), kContent.size(), TRUE, nullptr),
            33u);
  // The revoked signer's own certificate passes only when its check is skipped.
  const Bytes revokedSign = Signature("revoked", false), revoked = s_pki->Read("revoked.der");
  // The same inputs are run twice and only the skip flag differs, so the change from 53 to 0 is
  // due to the certificate check alone.
  EXPECT_EQ(OVVerifyDataWithParams(kContent.data(), kContent.size(), 0, nullptr, revokedSign.data(),
                                   revokedSign.size(), nullptr, FALSE, FALSE, revoked.data(), revoked.size(), FALSE,
                                   nullptr),
            53u);
  EXPECT_EQ(OVVerifyDataWithParams(kContent.data(), kContent.size(), 0, nullptr, revokedSign.data(),
                                   revokedSign.size(), nullptr, FALSE, FALSE, revoked.data(), revoked.size(), TRUE,
                                   nullptr),
            0u);
  // A signer index past the last.
  EXPECT_EQ(OVVerifyDataSpecific(kContent.data(), kContent.size(), 1, nullptr, sign.data(), sign.size(), nullptr),
            33u);
}

TEST_F(VerifyExports, ContentGoesOnlyToANewFileTheCallerNames) {
  ovtest::TempFolder files("verifyfiles_");
  files.Write("att.p7s", Signature("ec", true));
  files.Write("det.p7s", Signature("ec", false));
  files.Write("data.bin", kContent);
  const std::string att = files.Path("att.p7s"), out = files.Path("out.bin");
  OrvelSignInfo info = {};
  // For a detached signature the second name is the input. In the attached calls below the same
  // parameter names the output.
  EXPECT_EQ(OVVerifyFile(files.Path("det.p7s").c_str(), files.Path("data.bin").c_str(), &info), 0u);
  EXPECT_EQ(info.isFilled, 1u);
  OVFreeSignInfo(&info);
  // No output named: verified, nothing written.
  EXPECT_EQ(OVVerifyFile(att.c_str(), nullptr, nullptr), 0u);
  EXPECT_EQ(OVVerifyFile(att.c_str(), out.c_str(), &info), 0u);
  EXPECT_EQ(files.Read("out.bin"), kContent);
  OVFreeSignInfo(&info);
  // The same bytes already there: left as they are.
  EXPECT_EQ(OVVerifyFile(att.c_str(), out.c_str(), nullptr), 0u);
  // Other bytes there: never replaced.
  const Bytes other = {'k', 'e', 'e', 'p'};
  files.Write("other.bin", other);
  // The signature is good and the record was filled on the way, yet the refused write makes the
  // whole call fail with 2 and the record is released again.
  EXPECT_EQ(OVVerifyFile(att.c_str(), files.Path("other.bin").c_str(), &info), 2u);
  EXPECT_EQ(info.isFilled, 0u);
  EXPECT_EQ(files.Read("other.bin"), other);
  // Missing files.
  EXPECT_EQ(OVVerifyFile(files.Path("none.p7s").c_str(), out.c_str(), nullptr), 2u);
  EXPECT_EQ(OVVerifyFile(files.Path("det.p7s").c_str(), files.Path("none.bin").c_str(), nullptr), 2u);
  // A changed data file.
  files.Write("data.bin", Flipped(kContent, 1));
  EXPECT_EQ(OVVerifyFile(files.Path("det.p7s").c_str(), files.Path("data.bin").c_str(), nullptr), 35u);
  // Files at the large-file threshold are read in pieces, to the same verdict.
  ASSERT_EQ(truncate(files.Path("data.bin").c_str(), 52428800), 0);
  // truncate lengthens the file with zero bytes to 50 MiB, which sends it down the streaming road.
  // The data no longer matches, so the same 35 is expected as from a file read whole.
  EXPECT_EQ(OVVerifyFile(files.Path("det.p7s").c_str(), files.Path("data.bin").c_str(), nullptr), 35u);
  // One byte less puts the file just under the threshold and back on the road that reads it whole,
  // so both sides of the limit are tried.
  ASSERT_EQ(truncate(files.Path("data.bin").c_str(), 52428799), 0);
  EXPECT_EQ(OVVerifyFile(files.Path("det.p7s").c_str(), files.Path("data.bin").c_str(), nullptr), 35u);
}

// The CRL of an RSA authority vouches for the ECDSA certificates it issued.
TEST_F(VerifyExports, CRLsOfAnAuthorityOfAnotherKeyKindCount) {
  // The mixed certificate is not among the four keys signed for the suite, so its signature is
  // made here, under its own assertion.
  ASSERT_TRUE(s_pki->Run("openssl cms -sign -binary -outform DER -md sha256 -in content.bin -signer mixed.pem "
                         "-inkey mixed.key -out mixed_det.der"));
  EXPECT_EQ(VerifyDetached(s_pki->Read("mixed_det.der"), kContent), 0u);
}

// Files at the large-file threshold are inspected by their head: an attached
// signature of one is a signed file, the data itself is not.
TEST_F(VerifyExports, LargeSignedFilesAreRecognisedByTheirHead) {
  ovtest::TempFolder files("verifylargeinspect_");
  // The content is 50 MiB of zeros, and the attached signature file is larger still, so both files
  // reach the threshold. The key and certificate are named by full path because the command runs
  // in another folder than the suite's PKI.
  ASSERT_TRUE(files.Run("truncate -s 52428800 big.bin && openssl cms -sign -binary -nodetach -outform DER -md sha256 "
                        "-in big.bin -signer " + s_pki->Folder().Path("ec.pem") + " -inkey " +
                        s_pki->Folder().Path("ec.key") + " -out big.p7s"));
  EXPECT_EQ(OVIsSignedFile(files.Path("big.p7s").c_str()), TRUE);
  DWORD count = 0;
  EXPECT_EQ(OVGetFileSignsCount(files.Path("big.p7s").c_str(), &count), 0u);
  // The signers stand behind the content in signed data, so a right count shows that the structure
  // after 50 MiB of content was reached as well.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(OVIsSignedFile(files.Path("big.bin").c_str()), FALSE);
  // OVIsSignedFile answers yes or no and has no error code, so a missing file is simply not a
  // signed file.
  EXPECT_EQ(OVIsSignedFile(files.Path("none.p7s").c_str()), FALSE);
}

// Kept outside the fixture because CaptureLog is a free function and has no test object to write
// to. A test that uses it clears it first.
std::vector<std::string> s_log;
void CaptureLog(const char*, int, const char* pszText) { s_log.push_back(pszText); }

// The text is looked for both in UTF-8 and in the form OV_TEXT gives, so the count does not depend
// on which of them the log receives. A line matching both still counts once.
size_t VerificationRecords() {
  const std::string a = u8"Перевірка підпису даних", b = OV_TEXT("Перевірка підпису даних");
  size_t n = 0;
  for (const std::string& line : s_log)
    if (line.find(a) != std::string::npos || line.find(b) != std::string::npos) ++n;
  return n;
}

TEST_F(VerifyExports, OneEventsLogRecordPerVerification) {
  // These settings outlive the test, so system logging is switched off again at its end, together
  // with the writer.
  TheSettingsCaches().Log.bSystem = 1;
  TheSettingsCaches().Log.bOnlyErrors = 0;
  s_log.clear();
  SetSystemLogWriter(CaptureLog);
  const Bytes sign = Signature("ec", false);
  EXPECT_EQ(VerifyDetached(sign, kContent), 0u);
  // The log is not cleared between the calls, so the expected count grows by one each time: 1
  // after a success, 2 after a wrong signature, 3 after a revoked signer. A verification that
  // logged twice would break the sequence at once.
  EXPECT_EQ(VerificationRecords(), 1u);
  EXPECT_EQ(VerifyDetached(sign, Flipped(kContent, 0)), 35u);
  EXPECT_EQ(VerificationRecords(), 2u);
  EXPECT_EQ(VerifyDetached(Signature("revoked", false), kContent), 53u);
  EXPECT_EQ(VerificationRecords(), 3u);
  SetSystemLogWriter(nullptr);
  TheSettingsCaches().Log.bSystem = 0;
}

// OCSP first, its server asked through a stand-in that counts and does not
// answer; the CRL decides then.
DWORD s_dwOCSPAsked = 0;

// Repeats the fixture with OCSP switched on and its check replaced by a counter, so a test can
// tell from s_dwOCSPAsked whether a server would have been asked, with no network in play.
class VerifyOnTime : public VerifyExports {
 protected:
  OCSPSettings Ocsp() const override { return {1, 1, {"127.0.0.1", "9"}}; }
  void SetUp() override {
    VerifyExports::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_saved = TheCertificateCheckEnvironment();
    // Says that OCSP can be used for every certificate, so an uncalled counter means the
    // verification chose not to ask and not that the certificate offered no server.
    TheCertificateCheckEnvironment().IsOCSPCheckAvailable = [](IPKICertificate*) -> BOOL { return TRUE; };
    TheCertificateCheckEnvironment().CheckOCSPStatus =
        [](IPKICertificate*, LPCSTR, const BYTE*, DWORD, IPKICertificate**, const SYSTEMTIME*, IPKISignerInfo*, BOOL,
           char*, char*, ULONGLONG*, char*, size_t, BOOL) -> DWORD {
      ++s_dwOCSPAsked;
      return OV_ERROR_OCSP;
    };
    // The counter is shared by the whole program, so it starts from zero for each test.
    s_dwOCSPAsked = 0;
  }
  void TearDown() override {
    TheCertificateCheckEnvironment() = m_saved;
    VerifyExports::TearDown();
  }
  CertificateCheckEnvironment m_saved = {};
};

TEST_F(VerifyOnTime, WithATimeNoServerIsAsked) {
  const Bytes sign = Signature("rsa", false), attached = Signature("rsa", true);
  // Noon on 1 January 2030. The third field is the day of the week, left at 0.
  SYSTEMTIME t = {2030, 1, 0, 1, 12, 0, 0, 0};
  EXPECT_EQ(OVVerifyDataOnTime(kContent.data(), kContent.size(), 0, nullptr, sign.data(), sign.size(), &t, nullptr),
            0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVVerifyDataInternalOnTime(0, nullptr, attached.data(), attached.size(), &t, &p, &n, nullptr), 0u);
  OVFreeMemory(p);
  const Bytes hash = Digest("sha256");
  EXPECT_EQ(OVVerifyHashOnTime(nullptr, hash.data(), hash.size(), 0, nullptr, sign.data(), sign.size(), &t, nullptr),
            0u);
  // One check covers the data, internal and hash forms. Each turns a given time into an offline
  // check, and one that forgot to would raise the count.
  EXPECT_EQ(s_dwOCSPAsked, 0u);
}

TEST_F(VerifyOnTime, WithoutATimeTheServerIsAsked) {
  const Bytes sign = Signature("rsa", false);
  EXPECT_EQ(OVVerifyDataOnTime(kContent.data(), kContent.size(), 0, nullptr, sign.data(), sign.size(), nullptr,
                               nullptr),
            0u);
  EXPECT_EQ(s_dwOCSPAsked, 1u);
}

// The current key an openssl user's: what OVSignData makes verifies in
// openssl and here.
IPKIPrivateKey* s_pKey = nullptr;
// Both pointers only borrow what the RefHolders of the current loop turn hold. They are set anew
// in each turn before signing and cleared after the loop.
IPKICertificate* s_pCertificate = nullptr;

TEST_F(VerifyExports, SignedWithRSAAndECDSAKeysVerifiesInOpenSSL) {
  // Saved because the signing environment is shared by the whole program; the last line of the
  // test puts it back.
  const SigningKeyEnvironment saved = TheSigningKeyEnvironment();
  TheSigningKeyEnvironment() = {[] { return HeldKey::Referencing(s_pKey, s_pCertificate); },
                                [](const HeldKey&) { return DWORD(0); }, [] { return BOOL(FALSE); }};
  for (const char* key : {"rsa", "ec"}) {
    SCOPED_TRACE(key);
    const Bytes der = s_pki->Read(std::string(key) + ".der"), p8 = s_pki->Read(std::string(key) + ".p8");
    Blob c = {der.size(), const_cast<BYTE*>(der.data())}, k = {p8.size(), const_cast<BYTE*>(p8.data())};
    ov::RefHolder<IPKICertificate> certificate;
    ov::RefHolder<IPKIPrivateKey> privateKey;
    ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&c, certificate.out()));
    ASSERT_EQ(ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                                 privateKey.outVoid()),
              0u);
    ASSERT_EQ(privateKey->LoadPrivateKeyInfo(&k), 0u);
    // The key lambda reads these when OVSignData runs, so they must be set before that call.
    s_pKey = privateKey.get();
    s_pCertificate = certificate.get();
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVSignData(kContent.data(), kContent.size(), nullptr, &p, &n), 0u);
    // Copied out before the memory is given back, since the signature is still needed for both
    // verifiers.
    const Bytes sign(p, p + n);
    OVFreeMemory(p);
    OrvelSignInfo info = {};
    EXPECT_EQ(VerifyDetached(sign, kContent, &info), 0u);
    EXPECT_EQ(info.isFilled, 1u);
    OVFreeSignInfo(&info);
    s_pki->Folder().Write("made.der", sign);
    EXPECT_TRUE(s_pki->Run("openssl cms -verify -binary -inform DER -in made.der -content content.bin "
                           "-CAfile roots.pem -out /dev/null"));
    // The counter-check: the same signature over another file has to fail, which shows that the
    // success just above depended on the content.
    EXPECT_FALSE(s_pki->Run("openssl cms -verify -binary -inform DER -in made.der -content make.sh "
                            "-CAfile roots.pem -out /dev/null"));
  }
  s_pKey = nullptr;
  s_pCertificate = nullptr;
  TheSigningKeyEnvironment() = saved;
}

// The core and its helpers below the exports.
TEST_F(VerifyExports, CoreChoosesTheSignerAndTellsTheTimes) {
  const Bytes detached = Signature("rsa", false), attached = Signature("rsa", true), rsa = s_pki->Read("rsa.der");
  Blob d = {detached.size(), const_cast<BYTE*>(detached.data())};
  Blob a = {attached.size(), const_cast<BYTE*>(attached.data())};
  Blob c = {rsa.size(), const_cast<BYTE*>(rsa.data())};
  Blob content = {kContent.size(), const_cast<BYTE*>(kContent.data())};
  ov::RefHolder<IPKICertificate> certificate;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&c, certificate.out()));

  // The signer of a certificate: none given is a bad parameter.
  IPKICertificate* pNone = nullptr;
  // pNone is both input and output. This mode takes the certificate from it to find the signer, so
  // a null there is a caller's mistake (2), not a signer that was not found.
  EXPECT_EQ(VerifySignedDataCore(&d, nullptr, kSignerOfCertificate, kVerifyData, &content, nullptr, 0, &pNone,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
            2u);
  IPKICertificate* pGiven = certificate.get();
  // The 7 is a value the call would not write, so the 0 expected afterwards must have come from
  // the core.
  uint32_t dwIsTimeStamp = 7;
  SYSTEMTIME time = {};
  EXPECT_EQ(VerifySignedDataCore(&d, nullptr, kSignerOfCertificate, kVerifyData | kVerifyCheckCertificate, &content,
                                 nullptr, 0, &pGiven, &dwIsTimeStamp, &time, nullptr, nullptr, nullptr),
            0u);
  // The caller's pointer has to come back unchanged: in this mode the certificate is an input and
  // is not replaced by the one inside the signed data.
  EXPECT_EQ(pGiven, certificate.get());
  EXPECT_EQ(dwIsTimeStamp, 0u);
  SYSTEMTIME now;
  // The core gives its times in UTC, hence GetSystemTime here.
  GetSystemTime(&now);
  EXPECT_EQ(time.wYear, now.wYear);
  // Hash mode over a signature that carries its data.
  BYTE hash[64] = {};
  // The all-zero hash is wrong as well, but 33 instead of 35 shows that the signed data is refused
  // for carrying content, before any hash is compared.
  EXPECT_EQ(VerifySignedDataHashRSA(&a, hash, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, FALSE, FALSE),
            33u);

  EXPECT_EQ(IsSignedDataBlob(&d), 0u);
  EXPECT_EQ(IsSignedDataBlob(&content), 33u);
  BOOL bDetached = FALSE;
  EXPECT_EQ(IsSignedDataDetached(&d, &bDetached), 0u);
  EXPECT_TRUE(bDetached);
  EXPECT_EQ(IsSignedDataDetached(&a, &bDetached), 0u);
  EXPECT_FALSE(bDetached);
  EXPECT_EQ(IsSignedDataDetached(&content, &bDetached), 33u);

  // The signing time, read without a time stamp: available, not a time stamp's.
  uint32_t dwAvailable = 0, dwVerified = 7;
  dwIsTimeStamp = 7;
  // The signing time is available although there is no time stamp. The two flags preset to 7 must
  // both be written to 0, so that a time the signer merely claims is not taken for a stamped one.
  EXPECT_EQ(GetSignerTime(&a, &dwIsTimeStamp, &time, 0, &dwAvailable, nullptr, &dwVerified), 0u);
  EXPECT_EQ(dwAvailable, 1u);
  EXPECT_EQ(dwIsTimeStamp, 0u);
  EXPECT_EQ(dwVerified, 0u);
  EXPECT_EQ(GetSignerSignatureTimeStamp(&a, 0, nullptr, &dwAvailable, &time, nullptr, &dwVerified), 0u);
  // The same signer has no signature time stamp. Its absence is told through the flag, while the
  // call itself succeeds with 0.
  EXPECT_EQ(dwAvailable, 0u);
  EXPECT_EQ(GetSignerTime(&content, &dwIsTimeStamp, &time, 0, &dwAvailable, nullptr, nullptr), 33u);

  ov::RefHolder<IPKICertificate> found;
  ASSERT_EQ(GetSignedDataSignerCertificate(&a, found.out(), 0, nullptr), 0u);
  OrvelSignInfo info = {};
  // Fills a record straight from a certificate and a time, without a verification, and releases it
  // with the same function the export uses.
  ASSERT_TRUE(FillSignInfoRecord(&info, found.get(), TRUE, FALSE, &time));
  const char* cn = info.subjCN;
  EXPECT_STREQ(cn, "Verify rsa");
  FreeSignInfoRecord(&info);
  EXPECT_EQ(GetSignedDataSignerCertificate(&a, found.out(), 1, nullptr), 33u);
}

}  // namespace
