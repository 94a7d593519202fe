// The verification exports of the context API over signatures made by
// `openssl cms -sign` (RSA-2048 and ECDSA P-256; detached, attached and
// without signed attributes), in a started library whose file store trusts
// the openssl roots and fetches their CRLs from 127.0.0.1: good signatures
// verify in every form, a changed byte is refused, a certificate whose
// status cannot be had is no success, two signers are counted and named,
// the hash context's value is freed on every road, and files at the
// large-file size are streamed.

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "cms/testing/VerificationPKITestSupport.h"
#include "ovsign.h"

namespace ctxverify {

using verifytest::Bytes;

const Bytes kContent = [] {
  std::string text = "Context verification content.\n";
  Bytes b(text.begin(), text.end());
  for (int i = 0; i < 300; ++i)
    b.push_back((uint8_t)(i * 7));
  return b;
}();

// The forms openssl signs in.
struct Form {
  const char* name;
  const char* options;
  bool attached;
  bool attributes;
};
const Form kForms[] = {{"det", "", false, true},
                       {"att", "-nodetach", true, true},
                       {"det_noattr", "-noattr", false, false},
                       {"att_noattr", "-nodetach -noattr", true, false}};

class CtxVerification : public verifytest::VerifyLibraryTest {
 protected:
  static void SetUpTestSuite() {
    VerifyLibraryTest::SetUpTestSuite();
    if (s_pki == nullptr)
      return;
    s_pki->Folder().Write("content.bin", kContent);
    const std::string sign = "openssl cms -sign -binary -outform DER -md sha256 -in content.bin ";
    for (const char* key : {"rsa", "ec"})
      for (const Form& form : kForms)
        s_bSigned = s_bSigned && s_pki->Run(sign + form.options + " -signer " + key + ".pem -inkey " + key +
                                            ".key -out " + Name(key, form.name));
    for (const char* key : {"revoked", "nocrl"})
      s_bSigned = s_bSigned && s_pki->Run(sign + "-signer " + key + ".pem -inkey " + key + ".key -out " +
                                          Name(key, "det"));
    s_bSigned = s_bSigned && s_pki->Run(sign + "-nodetach -signer rsa.pem -inkey rsa.key -signer ec.pem -inkey ec.key "
                                               "-out two.der") &&
                s_pki->Run("openssl dgst -sha256 -binary content.bin > digest.bin");
  }
  void SetUp() override {
    ASSERT_TRUE(s_bSigned) << "openssl could not sign";
    VerifyLibraryTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(OVCtxCreate(&h), 0u);
  }
  void TearDown() override {
    OVCtxFree(h);
    VerifyLibraryTest::TearDown();
  }
  static std::string Name(const std::string& key, const std::string& form) { return key + "_" + form + ".der"; }
  static Bytes Signature(const std::string& key, const std::string& form = "det") {
    return s_pki->Read(Name(key, form));
  }
  static Bytes Flipped(Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
  }
  static size_t Find(const Bytes& in, const Bytes& what) {
    auto at = std::search(in.begin(), in.end(), what.begin(), what.end());
    EXPECT_NE(at, in.end());
    return at == in.end() ? 0 : size_t(at - in.begin());
  }
  // The signing time inside the signed attributes, one second later. Later,
  // not changed either way: the signer's certificate can begin in the very
  // second of the signature, and a time before it is an expired certificate.
  static Bytes SigningTimeLater(Bytes sign) {
    const Bytes oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
    // OID, SET header, UTCTime header, then "YYMMDDHHMMSSZ".
    const size_t at = Find(sign, oid) + oid.size() + 2 + 2;
    EXPECT_LE(at + 12, sign.size());
    if (at + 12 > sign.size())
      return sign;
    struct tm t = {};
    const std::string text(sign.begin() + at, sign.begin() + at + 12);
    EXPECT_EQ(sscanf(text.c_str(), "%2d%2d%2d%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                     &t.tm_sec),
              6);
    t.tm_year += t.tm_year < 50 ? 100 : 0;
    t.tm_mon -= 1;
    const time_t later = timegm(&t) + 1;
    gmtime_r(&later, &t);
    char out[64];
    snprintf(out, sizeof out, "%02d%02d%02d%02d%02d%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
             t.tm_sec);
    std::copy(out, out + 12, sign.begin() + at);
    return sign;
  }
  DWORD VerifyData(const Bytes& sign, const Bytes& data, OrvelSignInfo* pInfo = nullptr, DWORD dwIndex = 0) {
    return OVCtxVerifyData(h, data.empty() ? nullptr : data.data(), data.size(), dwIndex, sign.data(), sign.size(),
                           pInfo);
  }
  DWORD VerifyInternal(const Bytes& sign, Bytes* pContent, DWORD dwIndex = 0, OrvelSignInfo* pInfo = nullptr) {
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    const DWORD r = OVCtxVerifyDataInternal(h, dwIndex, sign.data(), sign.size(), &p, &n, pInfo);
    if (r == 0 && pContent != nullptr)
      pContent->assign(p, p + n);
    OVCtxFreeMemory(h, p);
    return r;
  }
  DWORD VerifyHashValue(const Bytes& sign, const Bytes& hash, OrvelSignInfo* pInfo = nullptr) {
    return OVCtxVerifyHashValue(h, hash.data(), hash.size(), 0, sign.data(), sign.size(), pInfo);
  }
  std::string SignerName(const Bytes& sign, DWORD dwIndex) {
    OrvelCertificateInfoEx* pInfo = nullptr;
    if (OVCtxGetSignerInfo(h, dwIndex, sign.data(), sign.size(), &pInfo, nullptr, nullptr) != 0)
      return "";
    const std::string name = pInfo->subjCN != nullptr ? pInfo->subjCN : "";
    OVCtxFreeCertificateInfoEx(h, pInfo);
    return name;
  }

  void* h = nullptr;
  static bool s_bSigned;
};
bool CtxVerification::s_bSigned = true;

TEST_F(CtxVerification, OpenSSLSignaturesVerifyInEveryForm) {
  const Bytes digest = s_pki->Read("digest.bin");
  for (const char* key : {"rsa", "ec"})
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::string(key) + " " + form.name);
      const Bytes sign = Signature(key, form.name);
      OrvelSignInfo info;
      memset(&info, 0x5A, sizeof info);
      if (form.attached) {
        Bytes content;
        ASSERT_EQ(VerifyInternal(sign, &content, 0, &info), 0u);
        EXPECT_EQ(content, kContent);
        OVCtxFreeSignInfo(h, &info);
        // Without data the content inside is verified and dropped.
        EXPECT_EQ(VerifyData(sign, {}), 0u);
      } else {
        ASSERT_EQ(VerifyData(sign, kContent, &info), 0u);
        EXPECT_EQ(info.isFilled, 1u);
        const char* cn = info.subjCN;
        ASSERT_NE(cn, nullptr);
        EXPECT_EQ(std::string(cn), std::string("Verify ") + key);
        OVCtxFreeSignInfo(h, &info);
        EXPECT_EQ(info.isFilled, 0u);
        EXPECT_EQ(VerifyHashValue(sign, digest, &info), 0u);
        EXPECT_EQ(info.isFilled, 1u);
        OVCtxFreeSignInfo(h, &info);
        // The hash of a hash context, of the SHA-256 kind.
        void* hHash = nullptr;
        ASSERT_EQ(OVCtxHashDataBegin(h, 4, nullptr, 0, &hHash), 0u);
        ASSERT_EQ(OVCtxHashDataContinue(hHash, kContent.data(), kContent.size()), 0u);
        EXPECT_EQ(OVCtxVerifyHash(hHash, 0, sign.data(), sign.size(), nullptr), 0u);
        OVCtxFreeHash(hHash);
      }
      uint32_t dwAvailable = 7;
      ASSERT_EQ(OVCtxIsDataInSignedDataAvailable(h, sign.data(), sign.size(), &dwAvailable), 0u);
      EXPECT_EQ(dwAvailable, form.attached ? 1u : 0u);
    }
}

TEST_F(CtxVerification, OneChangedByteIsRefused) {
  struct Row {
    const char* form;
    const char* what;
  } const rows[] = {{"det", "content"},        {"det", "signature"},        {"det", "attributes"},
                    {"att", "content"},        {"att", "signature"},        {"att", "attributes"},
                    {"det_noattr", "content"}, {"det_noattr", "signature"}, {"att_noattr", "content"},
                    {"att_noattr", "signature"}};
  for (const char* key : {"rsa", "ec"})
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(key) + " " + row.form + " " + row.what);
      const Bytes sign = Signature(key, row.form);
      const bool bAttached = std::string(row.form).rfind("att", 0) == 0;
      const std::string what = row.what;
      Bytes changedSign = sign, data = kContent;
      if (what == "content" && !bAttached)
        data = Flipped(kContent, 5);
      else if (what == "content")
        changedSign = Flipped(sign, Find(sign, kContent) + 5);
      else if (what == "signature")
        changedSign = Flipped(sign, sign.size() - 3);
      else
        changedSign = SigningTimeLater(sign);
      OrvelSignInfo info = {};
      if (bAttached) {
        Bytes content;
        EXPECT_EQ(VerifyInternal(changedSign, &content, 0, &info), 35u);
        EXPECT_TRUE(content.empty());
      } else {
        EXPECT_EQ(VerifyData(changedSign, data, &info), 35u);
      }
      EXPECT_EQ(info.isFilled, 0u);
    }
}

TEST_F(CtxVerification, AStatusThatCannotBeHadIsNoSuccess) {
  OrvelSignInfo info = {};
  EXPECT_EQ(VerifyData(Signature("revoked"), kContent, &info), 53u);
  EXPECT_EQ(info.isFilled, 0u);
  // Nobody serves the signer's CRL: its download failed, which is no success.
  const DWORD r = VerifyData(Signature("nocrl"), kContent, &info);
  EXPECT_EQ(r, DWORD(OV_ERROR_HTTP_DOWNLOAD));
  EXPECT_EQ(info.isFilled, 0u);
  const Bytes digest = s_pki->Read("digest.bin");
  EXPECT_EQ(VerifyHashValue(Signature("nocrl"), digest, &info), r);
  EXPECT_EQ(info.isFilled, 0u);
}

TEST_F(CtxVerification, TwoSignersAreCountedAndNamed) {
  const Bytes two = s_pki->Read("two.der");
  ULONGLONG qwCount = 0;
  ASSERT_EQ(OVCtxGetSignsCount(h, two.data(), two.size(), &qwCount), 0u);
  EXPECT_EQ(qwCount, 2u);
  // The signers' set is in DER order, whichever openssl was given first.
  const std::string first = SignerName(two, 0), second = SignerName(two, 1);
  EXPECT_TRUE((first == "Verify rsa" && second == "Verify ec") || (first == "Verify ec" && second == "Verify rsa"))
      << first << ", " << second;
  const DWORD ec = first == "Verify ec" ? 0 : 1;
  EXPECT_NE(OVCtxGetSignerInfo(h, 2, two.data(), two.size(), nullptr, nullptr, nullptr), 0u);
  for (DWORD i : {0u, 1u}) {
    Bytes content;
    EXPECT_EQ(VerifyInternal(two, &content, i), 0u);
    EXPECT_EQ(content, kContent);
  }
  // The certificate only with both of its outputs; with them, its encoding.
  OrvelCertificateInfoEx* pInfo = nullptr;
  BYTE* pCertificate = nullptr;
  ASSERT_EQ(OVCtxGetSignerInfo(h, ec, two.data(), two.size(), &pInfo, &pCertificate, nullptr), 0u);
  EXPECT_EQ(pCertificate, nullptr);
  ASSERT_NE(pInfo, nullptr);
  OVCtxFreeCertificateInfoEx(h, pInfo);
  DWORD dwLength = 0;
  ASSERT_EQ(OVCtxGetSignerInfo(h, ec, two.data(), two.size(), nullptr, &pCertificate, &dwLength), 0u);
  EXPECT_EQ(Bytes(pCertificate, pCertificate + dwLength), s_pki->Read("ec.der"));
  OVCtxFreeMemory(h, pCertificate);
}

TEST_F(CtxVerification, TheHashValueIsFreedAndTheHashContextStays) {
  const Bytes sign = Signature("ec");
  void* hHash = nullptr;
  ASSERT_EQ(OVCtxHashDataBegin(h, 4, nullptr, 0, &hHash), 0u);
  ASSERT_EQ(OVCtxHashDataContinue(hHash, kContent.data(), kContent.size()), 0u);
  // A refusal, then a success on the same finished context (leaks would
  // fail the program under the leak checker).
  OrvelSignInfo info = {};
  EXPECT_EQ(OVCtxVerifyHash(hHash, 0, Flipped(sign, sign.size() - 3).data(), sign.size(), &info), 35u);
  EXPECT_EQ(info.isFilled, 0u);
  EXPECT_EQ(OVCtxVerifyHash(hHash, 0, sign.data(), sign.size(), &info), 0u);
  EXPECT_EQ(info.isFilled, 1u);
  OVCtxFreeSignInfo(h, &info);
  // A detached signature is no hash signature of another kind: the
  // SHA-1 value of a SHA-1 context is refused.
  void* hSHA1 = nullptr;
  ASSERT_EQ(OVCtxHashDataBegin(h, 2, nullptr, 0, &hSHA1), 0u);
  EXPECT_NE(OVCtxVerifyHash(hSHA1, 0, sign.data(), sign.size(), nullptr), 0u);
  OVCtxFreeHash(hSHA1);
  OVCtxFreeHash(hHash);
  EXPECT_EQ(OVCtxVerifyHash(hHash, 0, sign.data(), sign.size(), nullptr), 2u);
}

TEST_F(CtxVerification, FilesReadTheDataOrWriteTheContent) {
  ovtest::TempFolder files("ctxverifyfiles_");
  files.Write("att.p7s", Signature("ec", "att"));
  files.Write("det.p7s", Signature("ec", "det"));
  files.Write("two.p7s", s_pki->Read("two.der"));
  files.Write("data.bin", kContent);
  const std::string att = files.Path("att.p7s"), det = files.Path("det.p7s"), data = files.Path("data.bin");
  OrvelSignInfo info = {};
  EXPECT_EQ(OVCtxVerifyFile(h, 0, det.c_str(), data.c_str(), &info), 0u);
  EXPECT_EQ(info.isFilled, 1u);
  OVCtxFreeSignInfo(h, &info);
  EXPECT_EQ(OVCtxVerifyFile(h, 0, att.c_str(), files.Path("out.bin").c_str(), &info), 0u);
  EXPECT_EQ(files.Read("out.bin"), kContent);
  OVCtxFreeSignInfo(h, &info);
  EXPECT_EQ(OVCtxVerifyFile(h, 1, files.Path("two.p7s").c_str(), files.Path("out1.bin").c_str(), nullptr), 0u);
  EXPECT_EQ(files.Read("out1.bin"), kContent);
  EXPECT_EQ(OVCtxVerifyFile(h, 0, files.Path("none.p7s").c_str(), data.c_str(), nullptr), 2u);
  EXPECT_EQ(OVCtxVerifyFile(h, 0, det.c_str(), files.Path("none.bin").c_str(), nullptr), 2u);

  uint32_t dwAvailable = 7;
  ASSERT_EQ(OVCtxIsDataInSignedFileAvailable(h, det.c_str(), &dwAvailable), 0u);
  EXPECT_EQ(dwAvailable, 0u);
  ASSERT_EQ(OVCtxIsDataInSignedFileAvailable(h, att.c_str(), &dwAvailable), 0u);
  EXPECT_EQ(dwAvailable, 1u);
  ULONGLONG qwCount = 0;
  ASSERT_EQ(OVCtxGetFileSignsCount(h, files.Path("two.p7s").c_str(), &qwCount), 0u);
  EXPECT_EQ(qwCount, 2u);
  OrvelCertificateInfoEx* pInfo = nullptr;
  ASSERT_EQ(OVCtxGetFileSignerInfo(h, 0, att.c_str(), &pInfo, nullptr, nullptr), 0u);
  EXPECT_EQ(std::string(pInfo->subjCN), "Verify ec");
  OVCtxFreeCertificateInfoEx(h, pInfo);

  ASSERT_EQ(OVCtxGetDataFromSignedFile(h, att.c_str(), files.Path("content.bin").c_str()), 0u);
  EXPECT_EQ(files.Read("content.bin"), kContent);
  EXPECT_NE(OVCtxGetDataFromSignedFile(h, det.c_str(), files.Path("nothing.bin").c_str()), 0u);
  const Bytes attached = Signature("ec", "att");
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  ASSERT_EQ(OVCtxGetDataFromSignedData(h, attached.data(), attached.size(), &p, &n), 0u);
  EXPECT_EQ(Bytes(p, p + n), kContent);
  OVCtxFreeMemory(h, p);
  const Bytes detached = Signature("ec", "det");
  EXPECT_EQ(OVCtxGetDataFromSignedData(h, detached.data(), detached.size(), &p, &n), 33u);
  EXPECT_EQ(p, nullptr);
}

TEST_F(CtxVerification, HandlesAndLengthsTheCoreCannotTake) {
  const Bytes sign = Signature("rsa");
  void* hHash = nullptr;
  ASSERT_EQ(OVCtxHashDataBegin(h, 4, nullptr, 0, &hHash), 0u);
  int notAHandle = 0;
  ULONGLONG qwCount = 0;
  uint32_t dwAvailable = 0;
  for (void* hWrong : {static_cast<void*>(&notAHandle), hHash, static_cast<void*>(nullptr)}) {
    EXPECT_EQ(OVCtxGetSignsCount(hWrong, sign.data(), sign.size(), &qwCount), 2u);
    EXPECT_EQ(OVCtxVerifyData(hWrong, kContent.data(), kContent.size(), 0, sign.data(), sign.size(), nullptr), 2u);
    EXPECT_EQ(OVCtxIsDataInSignedDataAvailable(hWrong, sign.data(), sign.size(), &dwAvailable), 2u);
  }
  // A library context where a hash context is asked for.
  EXPECT_EQ(OVCtxVerifyHash(h, 0, sign.data(), sign.size(), nullptr), 2u);
  OVCtxFreeHash(hHash);
  // Beyond 4 GiB: refused, never taken for the length's low half.
  const ULONGLONG qwHuge = (1ULL << 32) + sign.size();
  EXPECT_EQ(OVCtxGetSignsCount(h, sign.data(), qwHuge, &qwCount), 2u);
  EXPECT_EQ(OVCtxVerifyData(h, kContent.data(), kContent.size(), 0, sign.data(), qwHuge, nullptr), 2u);
  EXPECT_EQ(OVCtxVerifyData(h, kContent.data(), (1ULL << 32) + kContent.size(), 0, sign.data(), sign.size(),
                            nullptr),
            2u);
  // Bytes that are no signed data.
  EXPECT_EQ(OVCtxGetSignsCount(h, kContent.data(), kContent.size(), &qwCount), 33u);
  EXPECT_EQ(OVCtxIsDataInSignedDataAvailable(h, kContent.data(), kContent.size(), &dwAvailable), 33u);
}

// A line of the process's status in KiB ("VmRSS:", "VmHWM:"); 0 when absent.
long StatusKiB(const char* pszField) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr)
    return 0;
  char line[256];
  long kib = 0;
  const size_t n = strlen(pszField);
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, pszField, n) == 0) {
      kib = atol(line + n);
      break;
    }
  fclose(f);
  return kib;
}

// How far the resident size rose above where it stood while `run` ran, in
// KiB (the peak is reset first, so what came before does not hide it); -1
// where the peak cannot be reset.
template <class Run>
long PeakGrowthKiB(Run&& run) {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  const bool bReset = f != nullptr && fputs("5", f) >= 0;
  if (f != nullptr && fclose(f) != 0)
    return -1;
  if (!bReset)
    return -1;
  const long before = StatusKiB("VmRSS:");
  run();
  return StatusKiB("VmHWM:") - before;
}

unsigned long long FreeBytes(const std::string& dir) {
  struct statvfs fs = {};
  return statvfs(dir.c_str(), &fs) == 0 ? (unsigned long long)fs.f_bavail * fs.f_frsize : 0;
}

// A data file of 52,428,800 bytes is streamed (the peak resident size grows
// by a few MiB), one a byte shorter read whole; both verify. The files are
// sparse.
TEST_F(CtxVerification, TheLargeFileSizeIsStreamed) {
  ovtest::TempFolder files("ctxverifylarge_");
  if (FreeBytes(files.Dir()) < (1ULL << 30))
    GTEST_SKIP() << "needs 1024 MB free in " << files.Dir();
  for (const char* size : {"52428800", "52428799"}) {
    const std::string name = std::string(size) + ".bin";
    ASSERT_TRUE(files.Run("truncate -s " + std::string(size) + " " + name + " && printf 'large' | dd of=" + name +
                          " bs=1 seek=1048570 conv=notrunc status=none && openssl cms -sign -binary -outform DER "
                          "-md sha256 -in " + name + " -signer " + s_pki->Folder().Path("ec.pem") + " -inkey " +
                          s_pki->Folder().Path("ec.key") + " -out " + name + ".p7s"));
  }
  const long streamed = PeakGrowthKiB([&] {
    EXPECT_EQ(OVCtxVerifyFile(h, 0, files.Path("52428800.bin.p7s").c_str(), files.Path("52428800.bin").c_str(),
                              nullptr),
              0u);
  });
  const long whole = PeakGrowthKiB([&] {
    EXPECT_EQ(OVCtxVerifyFile(h, 0, files.Path("52428799.bin.p7s").c_str(), files.Path("52428799.bin").c_str(),
                              nullptr),
              0u);
  });
  std::cout << "peak resident growth: streamed " << streamed << " KiB, read whole " << whole << " KiB\n";
  if (streamed >= 0 && whole >= 0) {
    EXPECT_LT(streamed, 16 * 1024);
    EXPECT_GT(whole, 48 * 1024);
  }
  // The streamed road refuses a changed byte as the other does.
  ASSERT_TRUE(files.Run("printf 'LARGE' | dd of=52428800.bin bs=1 seek=1048570 conv=notrunc status=none"));
  EXPECT_EQ(OVCtxVerifyFile(h, 0, files.Path("52428800.bin.p7s").c_str(), files.Path("52428800.bin").c_str(),
                            nullptr),
            35u);
}

}  // namespace ctxverify
