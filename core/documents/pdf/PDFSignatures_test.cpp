// ov: own unit (file-local names shared with other files)
// PDF signatures through the library: the code maps both ways, the bodies
// over a scripted docseal, and, in a started library with the shared
// fixtures, the exports and the crypto provider over the real docseal:
// national, RSA and ECDSA signatures checked here and by pdfsig and qpdf,
// pdfsig's own signature checked here, and signed files bent into the
// classic attack shapes, none of which passes.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OpenSSLFolder.h"
#include "PdfPeers.h"
#include "RefHolder.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "TestPdfFiles.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/SigningTestSupport.h"
#include "docseal/PDFInterface.h"
#include "documents/DocumentLibrariesStartup.h"
#include "documents/pdf/CAPDFCryptoProvider.h"
#include "documents/pdf/PDFBodies.h"
#include "documents/pdf/PDFLibraryStartup.h"
#include "documents/pdf/PDFResultMaps.h"
#include "formats/FormatsStartup.h"
#include "frame/OutsideLibraries.h"
#include "keys/PrivateKeyOpening.h"
#include "library/Library.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

// Copies library memory and frees it with OVFreeMemory, so the pointer must not be used
// afterwards. Memory obtained through a context is freed by other means and does not belong here.
Bytes Take(BYTE* p, DWORD n) {
  Bytes out(p, p + n);
  OVFreeMemory(p);
  return out;
}

// A view without a copy: the vector must outlive the blob and must not be resized meanwhile.
Blob AsBlob(const Bytes& b) { return {b.size(), const_cast<BYTE*>(b.data())}; }

// Walks the whole table, codes 0 to 29, and then three values past its end, which must give 65535
// instead of reading beyond the array.
TEST(PDFCodeMaps, DocsealCodesBecomeTheLibrarysAndUnknownOnesUnknown) {
  const struct {
    DWORD pdf, ov;
  } rows[] = {{0, 0},   {1, 34},  {2, 33},  {3, 33},  {4, 6},   {5, 65534}, {6, 33},  {7, 35},     {8, 2},
              {9, 7},   {10, 4},  {11, 5},  {12, 8},  {13, 13}, {14, 49},   {15, 50}, {16, 51},    {17, 52},
              {18, 53}, {19, 54}, {20, 55}, {21, 65}, {22, 66}, {23, 67},   {24, 68}, {25, 81},    {26, 82},
              {27, 83}, {28, 84}, {29, 85}, {30, 65535}, {31, 65535}, {0xFFFFFFFFull, 65535}};
  for (const auto& row : rows)
    EXPECT_EQ(PDFErrorToOV(row.pdf), row.ov) << row.pdf;
}

// Sends docseal's codes through both maps in turn, so an entry added to one of them and forgotten
// in the other shows up here.
TEST(PDFCodeMaps, LibraryCodesGoBackToTheDocsealCodeTheyCameFrom) {
  for (DWORD pdf = 0; pdf <= PDF_ERROR_LAST; ++pdf) {
    // Three docseal codes share the library's 33; it goes back as 3.
    const DWORD expected = pdf == PDF_ERROR_GENERAL || pdf == PDF_ERROR_BAD_PDF ? PDF_ERROR_FORMATS : pdf;
    EXPECT_EQ(OVErrorToPDF(PDFErrorToOV(pdf)), expected) << pdf;
  }
  // Several of these lie right beside the runs that are mapped by offset, such as 48 and 56 around
  // 49 to 55, so a bound that is off by one is caught.
  for (DWORD ov : {1u, 3u, 9u, 10u, 11u, 12u, 36u, 48u, 56u, 64u, 69u, 80u, 86u, 65535u})
    EXPECT_EQ(OVErrorToPDF(ov), static_cast<DWORD>(PDF_ERROR_GENERAL)) << ov;
}

// Kind 1 gives id 6 for size 0 as well as 32, since its size is ignored. A size that fits no
// digest, such as 16 for kind 2, and the unknown kinds 0 and 4 give 0.
TEST(PDFCodeMaps, HashIdsOfTheLibrarysKindAndSize) {
  const struct {
    ULONGLONG kind;
    DWORD size, id;
  } rows[] = {{1, 0, 6},  {1, 32, 6}, {2, 20, 1}, {2, 28, 2}, {2, 32, 3}, {2, 48, 4}, {2, 64, 5}, {2, 16, 0},
              {3, 32, 7}, {3, 48, 8}, {3, 64, 9}, {3, 20, 0}, {0, 32, 0}, {4, 32, 0}};
  for (const auto& row : rows)
    EXPECT_EQ(HashIdFromKind(row.kind, row.size), row.id) << row.kind << "/" << row.size;
}

// A docseal that answers from a script: the text, prepared PDF and signed
// bytes of CreateSignerBegin, a code for GetSignsCount, and what it was
// asked to free.
class ScriptedPDF final : public IPDF {
 public:
  DWORD Reserved0() override { return PDF_ERROR_UNSUPPORTED; }
  DWORD Release() override { return PDF_OK; }
  // Notes the pointer before anything else, so the test can count what came back. The text is the
  // string's own storage and must not be deleted; what remains came from Copy and is deleted as an
  // array.
  DWORD FreeMemory(void* pData, DWORD) override {
    freed.push_back(pData);
    if (pData == text.data())
      return PDF_OK;
    delete[] static_cast<BYTE*>(pData);
    return PDF_OK;
  }
  DWORD SetCryptoProvider(IPDFCryptoProvider*) override { return PDF_OK; }
  DWORD Operation4(const BYTE*, DWORD) override { return PDF_ERROR_UNSUPPORTED; }
  DWORD Operation5(const BYTE*, DWORD) override { return PDF_ERROR_UNSUPPORTED; }
  // The count is the same on each call, so the scripted code alone decides what the body returns.
  DWORD GetSignsCount(const BYTE*, DWORD, DWORD* pdwCount) override {
    *pdwCount = 1;
    return countCode;
  }
  // 5 is docseal's unsupported code; the operations without a script answer it and leave their
  // outputs alone.
  DWORD SignData(const PDFSignerKeyInfo*, const BYTE*, DWORD, BYTE**, DWORD*, DWORD) override { return 5; }
  DWORD VerifyData(const BYTE*, DWORD, DWORD, PDFVerifyResult*) override { return 5; }
  DWORD GetSignerInfo(const BYTE*, DWORD, DWORD, void**) override { return 5; }
  DWORD GetSignType(const BYTE*, DWORD, DWORD, DWORD*) override { return 5; }
  DWORD GetSignTimeInfo(const BYTE*, DWORD, DWORD, PDFTimeInfo*) override { return 5; }
  DWORD Operation12(const BYTE*, DWORD, const BYTE*, DWORD, DWORD, BYTE**, DWORD*) override { return 5; }
  // Hands out three pieces of memory, the text and two fresh buffers, which the body has to give
  // back one by one.
  DWORD CreateSignerBegin(DWORD, const void*, const BYTE*, DWORD, char** ppszText, BYTE** ppbPrepared,
                          DWORD* pcbPrepared, BYTE** ppbToSign, DWORD* pcbToSign) override {
    *ppszText = text.data();
    *ppbPrepared = Copy("prepared", pcbPrepared);
    *ppbToSign = Copy("to sign", pcbToSign);
    return PDF_OK;
  }
  DWORD CreateSignerEnd(const PDFSignerKeyInfo*, DWORD, const BYTE*, DWORD, const BYTE*, DWORD, BYTE**,
                        DWORD*) override {
    return 5;
  }

  // Allocated as an array to match the delete in FreeMemory. There is no terminator: the size is
  // the one mark of where the bytes end.
  static BYTE* Copy(const std::string& s, DWORD* pcb) {
    auto* p = new BYTE[s.size()];
    memcpy(p, s.data(), s.size());
    *pcb = s.size();
    return p;
  }

  std::string text;
  // Set by a test between calls to choose the code GetSignsCount answers.
  DWORD countCode = PDF_OK;
  // Pointers given back so far; a test clears the list before it counts.
  std::vector<void*> freed;
};

// A started library with the shared fixtures' store, docseal bound, and a
// folder with an NSS database for pdfsig: the fixtures' RSA user as
// "signer" and both openssl authorities trusted.
class PDFSignatures : public ::testing::Test {
 protected:
  // Runs once for the suite, because building the database takes several outside tools. When the
  // fixtures cannot be had it leaves the pointers null, and SetUp then fails the test with a clear
  // message.
  static void SetUpTestSuite() {
    std::string why;
    s_pFixtures = SigningFixtures::Get(&why);
    if (s_pFixtures == nullptr)
      return;
    s_peers = new ovtest::OpenSSLFolder("ovpdfpeers_");
    const SigningFixtures& f = *s_pFixtures;
    // With set -e the first failing command ends the script, so the result stands for the whole
    // chain. The key and certificate pass through a PKCS #12 file, the form pk12util imports.
    const std::string make =
        "set -e; mkdir -p nss; certutil -N -d sql:nss --empty-password; "
        "openssl pkcs12 -export -inkey " + f.PrivateKeyPem(FixtureUser::RSA) + " -in " +
        f.CertificatePem(FixtureUser::RSA) + " -name signer -passout pass:test -out signer.p12; "
        "pk12util -i signer.p12 -d sql:nss -W test >/dev/null; "
        "certutil -A -n rsaca -t CT,C,C -i " + f.AuthorityPem(FixtureUser::RSA) + " -d sql:nss; "
        "certutil -A -n ecca -t CT,C,C -i " + f.AuthorityPem(FixtureUser::ECDSA) + " -d sql:nss";
    s_bPeers = s_peers->Run(make);
  }
  static void TearDownTestSuite() {
    // Null when the fixtures were missing, in which case the delete does nothing.
    delete s_peers;
    s_peers = nullptr;
  }
  // Starts the library anew for each test. Missing fixtures or a missing database fail the test,
  // while a missing real algobase just skips it.
  void SetUp() override {
    ASSERT_NE(s_pFixtures, nullptr);
    ASSERT_TRUE(s_bPeers) << "no NSS database for pdfsig";
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    // Put in place before OVInitialize, which has to find them to bind docseal; the last assertion
    // here shows that it did.
    TheComponents().PDFLibraryInitialize = TheDefaultComponents().PDFLibraryInitialize;
    TheComponents().PDFLibraryFinalize = TheDefaultComponents().PDFLibraryFinalize;
    // Works on a copy of the store, so what one test changes does not reach the shared fixtures.
    ASSERT_TRUE(m_dir.Run("cp -r " + s_pFixtures->StoreDir() + " store"));
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    // A start can succeed without docseal, so the binding is checked on its own.
    ASSERT_NE(PDFLibraryScope().pPDF, nullptr) << "docseal is not bound";
  }
  // Drops the current key some tests have read, then stops the library, so the next test starts
  // without either.
  void TearDown() override {
    OVResetPrivateKey();
    filestoretest::StopLibrary();
  }

  // The fixture user's key and certificate, signed into the PDF through the
  // body as a context export would.
  DWORD SignedBy(FixtureUser user, const Bytes& pdf, Bytes* pOut) {
    // The key as PKCS #8, as the formats library's key objects load it.
    if (!m_dir.Run("openssl pkcs8 -topk8 -nocrypt -in " + s_pFixtures->PrivateKeyPem(user) +
                   " -outform DER -out key.p8"))
      return 99;
    const Bytes p8 = m_dir.Read("key.p8");
    const Blob p8Blob = AsBlob(p8);
    ov::RefHolder<IPKIPrivateKey> key;
    // The 98 here, like the 99 above, marks a failure of the test's own preparation and not an
    // answer of the body. The key is loaded after the object has been created.
    if (ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                           key.outVoid()) != 0 ||
        key->LoadPrivateKeyInfo(&p8Blob) != 0)
      return 98;
    // Detached because ReleasePrivateKey below ends the key; left in the holder as well, it would
    // be released twice.
    IPKIPrivateKey* pKey = key.Detach();
    ov::RefHolder<IPKICertificate> cert(
        cmstest::DecodedCertificate(SigningFixtures::Read(s_pFixtures->Certificate(user))));
    const Blob in = AsBlob(pdf);
    Blob out = {0, nullptr};
    // Meant for the RSA and ECDSA users: a user other than ECDSA is treated as RSA.
    const DWORD dwKeyType = user == FixtureUser::ECDSA ? PDF_KEY_ECDSA : PDF_KEY_RSA;
    // The hash kind and size are 0 because the signer record carries a hash id for DSTU 4145 keys
    // alone.
    const DWORD r = PDFSignData(PDFLibraryScope(), dwKeyType, pKey, cert.get(), &in, &out, 1, 0, 0, 0);
    ReleasePrivateKey(pKey);
    // The output is written on success only; Take also frees the blob's memory.
    if (r == 0)
      *pOut = Take(out.data, out.length);
    return r;
  }
  // The national fixture user's key read as the current key, signed into
  // the PDF through the global export.
  DWORD SignedByCurrentKey(const Bytes& pdf, Bytes* pOut) {
    // Reading the container makes its key the current one, which OVPDFSignData then uses, as it
    // has no key parameter of its own.
    if (DWORD r = OVReadPrivateKeyFile(
            s_pFixtures->Container(FixtureUser::NationalM257, FixtureContainer::Own).c_str(),
            SigningFixtures::Password(), nullptr))
      return r;
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVPDFSignData(pdf.data(), pdf.size(), 1, &p, &n);
    if (r == 0)
      *pOut = Take(p, n);
    return r;
  }
  // With the default null record the export falls back on its own local one, so both ways through
  // it get used by the tests.
  static DWORD Verify(const Bytes& pdf, DWORD index, OrvelSignInfo* pInfo = nullptr) {
    return OVPDFVerifyData(index, pdf.data(), pdf.size(), pInfo);
  }
  // 99 stands for a failed call, a count none of the test documents comes near.
  static DWORD Count(const Bytes& pdf) {
    DWORD n = 99;
    return OVPDFGetSignsCount(pdf.data(), pdf.size(), &n) == 0 ? n : 99;
  }

  // Shared by the tests of the suite and set once in SetUpTestSuite.
  static const SigningFixtures* s_pFixtures;
  static ovtest::OpenSSLFolder* s_peers;
  static bool s_bPeers;
  // GoogleTest makes a new fixture object for each test, so the settings file and the folder are
  // new each time as well.
  settingstest::TempSettingsFile m_file{"pdfsignatures"};
  ovtest::TempFolder m_dir{"ovpdfsign_"};
};

const SigningFixtures* PDFSignatures::s_pFixtures = nullptr;
ovtest::OpenSSLFolder* PDFSignatures::s_peers = nullptr;
bool PDFSignatures::s_bPeers = false;

// Signs with the current key and reads the result back through the global exports: count,
// verification, type, signer and time. A second signature then has to leave the first one valid.
TEST_F(PDFSignatures, TheNationalKeySignsAndTheSignatureReadsBack) {
  const Bytes plain = ovtest::OnePagePdf("Contract");
  Bytes once;
  ASSERT_EQ(SignedByCurrentKey(plain, &once), 0u);
  // The original document must be an exact prefix of the signed one; rewriting earlier bytes would
  // break signatures already in the file.
  ASSERT_EQ(Bytes(once.begin(), once.begin() + plain.size()), plain) << "an incremental update";
  EXPECT_EQ(Count(once), 1u);
  OrvelSignInfo info = {};
  ASSERT_EQ(Verify(once, 0, &info), 0u);
  EXPECT_EQ(info.isFilled, 1u);
  // The signature carries a time although it has no time stamp, which the time query further down
  // confirms.
  EXPECT_EQ(info.isTimeAvail, 1);
  OVFreeSignInfo(&info);
  DWORD type = 0;
  // The type read back is the 1 that was asked for when signing.
  ASSERT_EQ(OVPDFGetSignType(0, once.data(), once.size(), &type), 0u);
  EXPECT_EQ(type, 1u);
  OrvelCertificateInfoEx* pCertificateInfo = nullptr;
  BYTE* pCertificate = nullptr;
  DWORD cbCertificate = 0;
  ASSERT_EQ(OVPDFGetSignerInfo(0, once.data(), once.size(), &pCertificateInfo, &pCertificate, &cbCertificate), 0u);
  ASSERT_NE(pCertificateInfo, nullptr);
  // The certificate has to equal the fixture's file byte for byte; Take frees it as well.
  EXPECT_EQ(Take(pCertificate, cbCertificate),
            SigningFixtures::Read(s_pFixtures->Certificate(FixtureUser::NationalM257)));
  OVFreeCertificateInfoEx(pCertificateInfo);
  // Only that the certificate can be had.
  EXPECT_EQ(OVPDFGetSignerInfo(0, once.data(), once.size(), nullptr, nullptr, nullptr), 0u);
  OrvelTimeInfo* pTime = nullptr;
  ASSERT_EQ(OVPDFGetSignTimeInfo(0, once.data(), once.size(), &pTime), 0u);
  ASSERT_NE(pTime, nullptr);
  EXPECT_EQ(pTime->isTimeAvail, 1);
  EXPECT_EQ(pTime->isSignTimeStampAvail, 0);
  OVFreeTimeInfo(pTime);
  // A second national signature keeps the first.
  Bytes twice;
  // Signs the signed file again, so the second signature covers the first one too.
  ASSERT_EQ(SignedByCurrentKey(once, &twice), 0u);
  EXPECT_EQ(Count(twice), 2u);
  EXPECT_EQ(Verify(twice, 0), 0u);
  EXPECT_EQ(Verify(twice, 1), 0u);
  // Indexes start at 0, so 2 is the first one past two signatures.
  EXPECT_EQ(Verify(twice, 2), 7u) << "no such signature";
}

// Checks the signatures with outside tools too, so an error shared by signing and verifying here
// would still show.
TEST_F(PDFSignatures, PdfsigAndQpdfAcceptRSAAndECDSASignaturesAndASecondKeepsTheFirst) {
  for (FixtureUser user : {FixtureUser::RSA, FixtureUser::ECDSA}) {
    SCOPED_TRACE(SigningFixtures::Name(user));
    Bytes once, twice;
    ASSERT_EQ(SignedBy(user, ovtest::OnePagePdf("Contract"), &once), 0u);
    std::string report;
    // The helper gives the number of signatures pdfsig calls valid: 1 here and 2 after the second
    // signing.
    EXPECT_EQ(ovtest::ValidByPdfsig(*s_peers, once, &report), 1) << report;
    // pdfsig prints this when a signature covers the whole file; it is asked for while the file
    // has a single signature.
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    EXPECT_TRUE(ovtest::CleanForQpdf(*s_peers, once));
    EXPECT_EQ(Verify(once, 0), 0u);
    ASSERT_EQ(SignedBy(user, once, &twice), 0u);
    EXPECT_EQ(ovtest::ValidByPdfsig(*s_peers, twice, &report), 2) << report;
    EXPECT_TRUE(ovtest::CleanForQpdf(*s_peers, twice));
    EXPECT_EQ(Verify(twice, 0), 0u);
    EXPECT_EQ(Verify(twice, 1), 0u);
  }
}

// The context twins over the global forms' bodies: a key context of each
// user signs what the global form signed before, both signatures verify,
// and the signer read through a library context is the one the global
// export reads. pdfsig checks the RSA file with both signatures once.
TEST_F(PDFSignatures, TheContextTwinsSignAndReadAsTheGlobalForms) {
  // This library context reads the signers, and the key contexts below are opened from it.
  void* h = nullptr;
  ASSERT_EQ(OVCtxCreate(&h), 0u);
  const struct {
    FixtureUser user;
    // The national user runs under algorithms 1 and 4, the RSA user under 2 and the ECDSA user
    // under 3.
    ULONGLONG qwAlgorithm;
  } rows[] = {{FixtureUser::NationalM257, 1}, {FixtureUser::NationalM257, 4}, {FixtureUser::RSA, 2},
              {FixtureUser::ECDSA, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(SigningFixtures::Name(row.user)) + " " + std::to_string(row.qwAlgorithm));
    void* hKey = nullptr;
    // The key context is opened from the PFX container, while the global form reads the national
    // key from the user's own container.
    ASSERT_EQ(OVCtxReadPrivateKeyFile(h, s_pFixtures->Container(row.user, FixtureContainer::PFX).c_str(),
                                      SigningFixtures::Password(), &hKey, nullptr),
              0u);
    Bytes once;
    const Bytes plain = ovtest::OnePagePdf("Contract");
    // The global export signs with the national key alone, so the other two users go through the
    // body directly.
    ASSERT_EQ(row.user == FixtureUser::NationalM257 ? SignedByCurrentKey(plain, &once) : SignedBy(row.user, plain, &once),
              0u);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVCtxPDFSignData(hKey, row.qwAlgorithm, once.data(), once.size(), 1, &p, &n), 0u);
    // Copied by hand and not with Take, because memory from a context goes back through
    // OVCtxFreeMemory.
    Bytes twice(p, p + n);
    OVCtxFreeMemory(hKey, p);
    EXPECT_EQ(Count(twice), 2u);
    EXPECT_EQ(Verify(twice, 0), 0u);
    EXPECT_EQ(Verify(twice, 1), 0u);
    const Bytes expected = SigningFixtures::Read(s_pFixtures->Certificate(row.user));
    // Signature 0 was made by the global form and 1 by the context; both must name the same
    // certificate.
    for (DWORD index : {0u, 1u}) {
      OrvelCertificateInfoEx* pInfo = nullptr;
      BYTE* pCertificate = nullptr;
      DWORD cbCertificate = 0;
      // Reads the signer through the context, and the global export below must then give the same
      // bytes for the same index.
      ASSERT_EQ(OVCtxPDFGetSignerInfo(h, index, twice.data(), twice.size(), &pInfo, &pCertificate, &cbCertificate),
                0u);
      ASSERT_NE(pInfo, nullptr);
      EXPECT_EQ(Bytes(pCertificate, pCertificate + cbCertificate), expected);
      OVCtxFreeMemory(h, pCertificate);
      OVCtxFreeCertificateInfoEx(h, pInfo);
      ASSERT_EQ(OVPDFGetSignerInfo(index, twice.data(), twice.size(), nullptr, &pCertificate, &cbCertificate), 0u);
      EXPECT_EQ(Take(pCertificate, cbCertificate), expected);
    }
    // Past the last signature both forms give the same code.
    EXPECT_EQ(OVCtxPDFGetSignerInfo(h, 2, twice.data(), twice.size(), nullptr, nullptr, nullptr),
              OVPDFGetSignerInfo(2, twice.data(), twice.size(), nullptr, nullptr, nullptr));
    if (row.user == FixtureUser::RSA) {
      std::string report;
      EXPECT_EQ(ovtest::ValidByPdfsig(*s_peers, twice, &report), 2) << report;
      EXPECT_TRUE(ovtest::CleanForQpdf(*s_peers, twice));
    }
    // An unknown algorithm, after the key check.
    p = nullptr;
    // 5 is one past the algorithms used above. The pointer was reset just before, so finding it
    // still null shows that the refused call wrote no output.
    EXPECT_EQ(OVCtxPDFSignData(hKey, 5, once.data(), once.size(), 1, &p, &n), 2u);
    EXPECT_EQ(p, nullptr);
    // The key context is freed before the library context it was opened from.
    OVCtxFreePrivateKey(hKey);
  }
  OVCtxFree(h);
}

// Covers the other direction: a signature made by a different program has to verify here and fill
// the record.
TEST_F(PDFSignatures, ASignatureMadeByPdfsigVerifiesHere) {
  const Bytes once = ovtest::SignedByPdfsig(*s_peers, ovtest::OnePagePdf("Contract"), "First");
  ASSERT_FALSE(once.empty());
  EXPECT_EQ(Count(once), 1u);
  OrvelSignInfo info = {};
  EXPECT_EQ(Verify(once, 0, &info), 0u);
  EXPECT_EQ(info.isFilled, 1u);
  OVFreeSignInfo(&info);
  Bytes flipped = once;
  // The search lands on the bracket, so one further is the C of Contract. Flipping its lowest bit
  // turns 0x43 into 0x42, a B, and leaves the file's length and offsets as they were.
  const size_t at = ovtest::PdfText(once).find("(Contract)") + 1;
  flipped[at] ^= 1;
  EXPECT_EQ(Verify(flipped, 0), static_cast<DWORD>(OV_ERROR_BAD_SIGNATURE));
}

// Signed files bent into the classic shapes: each has its code, none is
// valid.
TEST_F(PDFSignatures, NoAttackShapeVerifies) {
  // Most cases start from the file signed once; the one about the second signature's gap needs two
  // signatures.
  Bytes once, twice;
  ASSERT_EQ(SignedBy(FixtureUser::RSA, ovtest::OnePagePdf("Contract"), &once), 0u);
  ASSERT_EQ(SignedBy(FixtureUser::RSA, once, &twice), 0u);
  const ovtest::RangeText r = ovtest::LastByteRange(once);
  // Writes the four numbers of a /ByteRange: the first range starts at 0 and is a bytes long, the
  // second starts at b and is c bytes long. The gap from a to b is where the signature itself
  // lies.
  const auto range = [](unsigned long long a, unsigned long long b, unsigned long long c) {
    return "[0 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "]";
  };
  const std::string text = ovtest::PdfText(once);
  const std::string pay = "BT /F1 24 Tf 72 700 Td (Pay me) Tj ET";
  // The length is counted from the text, so the added stream is well formed and the refusal is due
  // to the change itself.
  const std::string overlay = "<< /Length " + std::to_string(pay.size()) + " >>\nstream\n" + pay + "\nendstream";
  // The signature dictionary, redefined after signing with the same ranges.
  const size_t dict = text.rfind("<</Type/Sig");
  const size_t head = text.rfind(" 0 obj", dict);
  const int sigNumber = atoi(text.c_str() + text.rfind('\n', head) + 1);
  // Ends just before endobj, so the body can be appended again as the same object without changing
  // its content.
  const std::string sigBody = text.substr(dict, text.find("endobj", dict) - dict);
  // Signing again appends to the file, so these offsets still mark the first signature's gap
  // inside the file signed twice.
  const ovtest::RangeText first = ovtest::LastByteRange(once);
  // Two codes carry most cases: a file still well formed but changed after signing gives a bad
  // signature, and ranges that do not fit the file give a format error.
  const struct {
    const char* what;
    std::function<Bytes()> make;
    DWORD index, expected;
  } cases[] = {
      {"an update after signing changes the page content", [&] { return ovtest::AppendRevision(once, 4, overlay); }, 0,
       OV_ERROR_BAD_SIGNATURE},
      {"an overlay added to the page after signing",
       [&] {
         // Two updates in a row: the first adds the overlay as object 900, the second redefines
         // the page, object 3, to draw 900 after its own content.
         return ovtest::AppendRevision(
             ovtest::AppendRevision(once, 900, overlay), 3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 900 0 R] "
             "/Resources << /Font << /F1 5 0 R >> /XObject << /Pad 6 0 R >> >> >>");
       },
       0, OV_ERROR_BAD_SIGNATURE},
      {"a shadow of the signature dictionary", [&] { return ovtest::AppendRevision(once, sigNumber, sigBody); }, 0,
       OV_ERROR_BAD_SIGNATURE},
      {"/ByteRange skips bytes before the contents",
       [&] { return ovtest::WithByteRange(once, range(r.a - 8, r.b, r.c)); }, 0, OV_ERROR_DATA_FORMAT},
      {"/Contents hole wider than the hex string",
       [&] { return ovtest::WithByteRange(once, range(r.a, r.b + 2, r.c - 2)); }, 0, OV_ERROR_DATA_FORMAT},
      {"/Contents over other data: the second signature's gap is the first's",
       [&] {
         // The last number makes the second range run to the end of the file, so the ranges look
         // complete while the gap lies over the first signature instead of the second.
         return ovtest::WithByteRange(twice, range(first.a, first.b, twice.size() - first.b));
       },
       1, OV_ERROR_DATA_FORMAT},
      {"the file truncated inside the second range", [&] { return Bytes(once.begin(), once.end() - 40); }, 0,
       OV_ERROR_DATA_FORMAT},
      // Cut inside its dictionary, the signature is no longer there.
      {"the file truncated inside the signature", [&] { return Bytes(once.begin(), once.begin() + r.a + 100); }, 0,
       OV_ERROR_END_OF_ENUM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bent = c.make();
    // An empty file would be refused as well, but for the wrong reason.
    ASSERT_FALSE(bent.empty());
    const DWORD result = Verify(bent, c.index);
    // Checked apart from the exact code, so the report tells a file that passed from one refused
    // with another code.
    EXPECT_NE(result, 0u);
    EXPECT_EQ(result, c.expected);
  }
  // The unbent files stand.
  EXPECT_EQ(Verify(once, 0), 0u);
  // Without these two checks a verifier that refuses everything would pass the cases above.
  EXPECT_EQ(Verify(twice, 1), 0u);
}

// Shows that the mode is tested before docseal is asked, and what mode 2 hands out for the outside
// signer.
TEST_F(PDFSignatures, OutsideSigningTakesModesOneToThreeOnly) {
  const Bytes plain = ovtest::OnePagePdf("Contract");
  char* pszText = nullptr;
  BYTE *pFirst = nullptr, *pSecond = nullptr;
  DWORD cbFirst = 0, cbSecond = 0;
  for (DWORD mode : {0u, 4u})
    EXPECT_EQ(OVPDFCreateSignerBegin(mode, plain.data(), plain.size(), &pszText, &pFirst, &cbFirst, &pSecond,
                                     &cbSecond),
              static_cast<DWORD>(OV_ERROR_BAD_PARAMETER))
        << mode;
  // The refused calls must have left the outputs alone.
  EXPECT_EQ(pszText, nullptr);
  ASSERT_EQ(OVPDFCreateSignerBegin(2, plain.data(), plain.size(), &pszText, &pFirst, &cbFirst, &pSecond, &cbSecond),
            0u);
  EXPECT_EQ(std::string(pszText).substr(0, 3), "[0 ");
  // In mode 2 the second result is a digest, so it has 32 bytes whatever the size of the document.
  EXPECT_EQ(cbSecond, 32u) << "the SHA-256 digest of the ranges";
  // The three results are separate allocations of the library and are freed one by one.
  OVFreeMemory(pszText);
  OVFreeMemory(pFirst);
  OVFreeMemory(pSecond);
}

TEST_F(PDFSignatures, TheBodiesCutTheTextAndMapCodesPastDocsealsLast) {
  ScriptedPDF scripted;
  // Docseal is scripted but the formats object is the real one, so the copies are true library
  // memory and OVFreeMemory can free them.
  const PDFScope scope{&scripted, ThePKIFormats()};
  const Bytes plain = ovtest::OnePagePdf();
  const Blob in = AsBlob(plain);
  // One length below the cut, one exactly at it and one beyond; 2000 characters must come back as
  // 1041.
  for (size_t length : {size_t(10), kPDFSignerTextMax, size_t(2000)}) {
    SCOPED_TRACE(length);
    scripted.text.assign(length, 'x');
    // Cleared for each round, so the expected three stand for one call: the text, the prepared
    // document and the bytes to sign.
    scripted.freed.clear();
    char* pszText = nullptr;
    Blob first = {0, nullptr}, second = {0, nullptr};
    ASSERT_EQ(PDFCreateSignerBegin(scope, 1, &in, &pszText, &first, &second), 0u);
    EXPECT_EQ(std::string(pszText), std::string(std::min(length, kPDFSignerTextMax), 'x'));
    EXPECT_EQ(Take(first.data, first.length), ovtest::PdfBytesOf("prepared"));
    EXPECT_EQ(Take(second.data, second.length), ovtest::PdfBytesOf("to sign"));
    OVFreeMemory(pszText);
    EXPECT_EQ(scripted.freed.size(), 3u) << "every docseal buffer goes back";
  }
  DWORD count = 0;
  // 29 is docseal's last code and maps through the table; 30 and 31 lie past it and both give
  // 65535.
  for (const auto& row : {std::pair<DWORD, DWORD>{29, 85}, {30, 65535}, {31, 65535}}) {
    scripted.countCode = row.first;
    EXPECT_EQ(PDFGetSignsCount(scope, &in, &count), row.second) << row.first;
  }
  // The body returns before it looks at the document, so a scope without docseal is enough to get
  // 1.
  EXPECT_EQ(PDFGetSignsCount(PDFScope{nullptr, ThePKIFormats()}, &in, &count), 1u) << "no binding";
}

TEST_F(PDFSignatures, TheProviderRefusesWrongContextsAndUnknownHashes) {
  CAPDFCryptoProvider provider(LibraryPDFCryptoServices());
  EXPECT_EQ(provider.GetVersion(), 31u);
  // A sign context is not a hash context: 8, and it stays the caller's.
  void* pSign = new PDFSignContext;
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(provider.HashFinal(pSign, &p, &n), static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  EXPECT_EQ(provider.HashUpdate(pSign, reinterpret_cast<const BYTE*>("x"), 1),
            static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  EXPECT_EQ(provider.FreeContext(pSign), 0u);
  EXPECT_EQ(provider.FreeContext(nullptr), static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  void* pContext = nullptr;
  // Hash ids end at 9, so 10 is the first unknown one, and the context pointer has to stay null.
  EXPECT_EQ(provider.CreateHashContext(10, &pContext), static_cast<DWORD>(PDF_ERROR_UNSUPPORTED));
  EXPECT_EQ(pContext, nullptr);
  EXPECT_EQ(provider.SignDataBegin(nullptr, &pContext), static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  // SHA-256 and SHA-1 of "abc", fed in two pieces.
  const struct {
    DWORD id;
    const char* hex;
  } hashes[] = {{PDF_HASH_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                {PDF_HASH_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"}};
  // Two pieces of one and two bytes must give the digest of the whole text. No FreeContext follows
  // a HashFinal that succeeded, whereas the refused one above left its context with the caller.
  for (const auto& h : hashes) {
    ASSERT_EQ(provider.CreateHashContext(h.id, &pContext), 0u);
    ASSERT_EQ(provider.HashUpdate(pContext, reinterpret_cast<const BYTE*>("a"), 1), 0u);
    ASSERT_EQ(provider.HashUpdate(pContext, reinterpret_cast<const BYTE*>("bc"), 2), 0u);
    ASSERT_EQ(provider.HashFinal(pContext, &p, &n), 0u);
    EXPECT_EQ(cmstest::HexBytes(h.hex), Bytes(p, p + n)) << h.id;
    // The digest is the provider's memory and goes back through the provider, together with its
    // size.
    provider.FreeMemory(p, n);
  }
  // An RSA-2048 certificate hashes with SHA-256.
  ov::RefHolder<IPKICertificate> rsa(
      cmstest::DecodedCertificate(SigningFixtures::Read(s_pFixtures->Certificate(FixtureUser::RSA))));
  // Here the certificate and not the caller decides the hash, so the context is opened up to see
  // which one was chosen.
  ASSERT_EQ(provider.CreateHashContextForCertificate(rsa.get(), &pContext), 0u);
  EXPECT_EQ(PDFContextOfKind<PDFHashContext>(pContext, PDF_CONTEXT_HASH)->dwHashId,
            static_cast<DWORD>(PDF_HASH_SHA256));
  EXPECT_EQ(provider.FreeContext(pContext), 0u);
}

// The national hash a record asks for: its hash id from version 3 on, the
// certificate's before; and the CMS made so verifies and names that hash.
TEST_F(PDFSignatures, TheProviderSignsWithTheRecordsNationalHash) {
  ASSERT_EQ(OVReadPrivateKeyFile(s_pFixtures->Container(FixtureUser::NationalM257, FixtureContainer::Own).c_str(),
                                 SigningFixtures::Password(), nullptr),
            0u);
  // Taken after the key was read, so that it holds the current key and its certificate.
  const OperationScope scope = DefaultOperationScope();
  ASSERT_TRUE(scope.key.Complete());
  CAPDFCryptoProvider provider(LibraryPDFCryptoServices());
  DWORD code = 0, size = 0;
  // The certificate's own hash, needed to work out what the version 2 row should give.
  ASSERT_TRUE(ThePKIFormats()->GetCertificateHashAlgorithm(scope.key.Certificate(), &code, &size));
  // The columns after the result are what the sign context must hold: hash kind, size and sign
  // type. A sign type of 16 is held as 4, while 1 and 4 stay as they are. A SHA hash is refused
  // for the national key, and the version 2 row ignores its hash id in favour of the certificate's
  // hash.
  const struct {
    DWORD version, hashId, signType;
    DWORD result;
    ULONGLONG kind;
    DWORD size, capped;
  } rows[] = {
      {3, PDF_HASH_DSTU7564_384, 16, 0, 3, 48, 4},
      {3, PDF_HASH_DSTU7564_512, 1, 0, 3, 64, 1},
      {3, PDF_HASH_GOST34311, 4, 0, 1, 0, 4},
      {3, PDF_HASH_SHA256, 1, PDF_ERROR_UNSUPPORTED, 0, 0, 0},
      {2, PDF_HASH_DSTU7564_512, 1, 0, code == 1 ? 1u : 3u, code == 1 ? 0u : 32u, 1},
  };
  const Bytes data = ovtest::PdfBytesOf("the signed byte ranges");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.version) + "/" + std::to_string(row.hashId));
    const PDFSignerKeyInfo record = {row.version, PDF_KEY_DSTU4145, scope.key.Key(), scope.key.Certificate(),
                                     row.signType, 0, row.hashId};
    void* pContext = nullptr;
    // The refused row ends at this step, so no context is left to free.
    ASSERT_EQ(provider.SignDataBegin(&record, &pContext), row.result);
    if (row.result != 0)
      continue;
    const auto* pSign = PDFContextOfKind<PDFSignContext>(pContext, PDF_CONTEXT_SIGN);
    ASSERT_NE(pSign, nullptr);
    EXPECT_EQ(pSign->qwHashKind, row.kind);
    EXPECT_EQ(pSign->dwHashSize, row.size);
    EXPECT_EQ(pSign->dwSignType, row.capped);
    if (row.signType != 1) {
      // Time stamps need a server: only the first steps here.
      EXPECT_EQ(provider.FreeContext(pContext), 0u);
      continue;
    }
    ASSERT_EQ(provider.SignDataContinue(pContext, data.data(), data.size()), 0u);
    BYTE* pCms = nullptr;
    DWORD cbCms = 0;
    ASSERT_EQ(provider.SignDataEnd(pContext, &pCms, &cbCms), 0u);
    DWORD hashId = 0;
    // Reads the hash back out of the finished CMS: for the DSTU 7564 row with size 64 this must be
    // id 9, the one the record asked for.
    EXPECT_EQ(provider.GetSignedDataHashAlgorithm(pCms, cbCms, &hashId), 0u);
    EXPECT_EQ(hashId, HashIdFromKind(row.kind, row.size));
    void* pVerify = nullptr;
    ASSERT_EQ(provider.VerifyDataBeginEx(pCms, cbCms, &pVerify, 0), 0u);
    ASSERT_EQ(provider.VerifyDataContinue(pVerify, data.data(), data.size()), 0u);
    void* pCertificate = nullptr;
    OrvelSignInfo info = {};
    // Passes addresses for the certificate and the info record, so a successful end fills both.
    PDFVerifyResult result = {1, &pCertificate, &info};
    EXPECT_EQ(provider.VerifyDataEnd(pVerify, &result), 0u);
    EXPECT_EQ(info.isFilled, 1u);
    EXPECT_NE(pCertificate, nullptr);
    // The certificate came with a reference that is now the test's to release.
    provider.ReleaseObject(pCertificate);
    OVFreeSignInfo(&info);
    // One byte more is another document.
    ASSERT_EQ(provider.VerifyDataBeginEx(pCms, cbCms, &pVerify, 0), 0u);
    // Feeds the content without its last byte, while the signature was made over the full content.
    ASSERT_EQ(provider.VerifyDataContinue(pVerify, data.data(), data.size() - 1), 0u);
    // With null outputs the provider just answers whether the signature holds, and nothing has to
    // be released afterwards.
    result = {1, nullptr, nullptr};
    EXPECT_EQ(provider.VerifyDataEnd(pVerify, &result), static_cast<DWORD>(PDF_ERROR_WRONG_SIGNATURE));
    provider.FreeMemory(pCms, cbCms);
  }
}

TEST_F(PDFSignatures, ASecondStartOnlyCountsAndTheLastStopUnloads) {
  // Read before the second start, to show that a further start raises the binding's use count and
  // not the module's load count.
  const DWORD loads = TheOutsideLibraries().PDFLibrary.dwLoadCount;
  IPDF* pPDF = PDFLibraryScope().pPDF;
  ASSERT_EQ(PDFLibraryInitialize(), 0u);
  EXPECT_EQ(TheOutsideLibraries().PDFLibrary.dwLoadCount, loads);
  EXPECT_EQ(PDFLibraryScope().pPDF, pPDF) << "the same IPDF";
  // Takes the use count from 2 back to 1, so the same object has to stay bound.
  PDFLibraryFinalize();
  EXPECT_EQ(PDFLibraryScope().pPDF, pPDF) << "still bound";
  // This stop takes the last use, after which both the object and the module must be gone.
  filestoretest::StopLibrary();
  EXPECT_EQ(PDFLibraryScope().pPDF, nullptr);
  EXPECT_EQ(TheOutsideLibraries().PDFLibrary.hModule, nullptr);
}

TEST_F(PDFSignatures, WithoutDocsealTheLibraryStartsAndThePDFExportsAnswerOne) {
  filestoretest::StopLibrary();
  // Kept so that the real file name can be put back once the library has started without docseal.
  const char* pszBound = TheOutsideLibraries().PDFLibrary.pszFileName;
  TheOutsideLibraries().PDFLibrary.pszFileName = "/nonexistent/docseal.dylib";
  // A module that cannot be loaded gives 65534; 65535 is kept for one that loads but hands out no
  // object.
  EXPECT_EQ(PDFLibraryInitialize(), 65534u);
  // The stop above undid the set-up, so the store and the PDF start and stop are put in place
  // again, as in SetUp.
  ASSERT_TRUE(filestoretest::UseRealFileStore());
  TheComponents().PDFLibraryInitialize = TheDefaultComponents().PDFLibraryInitialize;
  TheComponents().PDFLibraryFinalize = TheDefaultComponents().PDFLibraryFinalize;
  // Docseal is optional: the library still starts when it cannot be loaded.
  EXPECT_EQ(OVInitialize(), 0u);
  TheOutsideLibraries().PDFLibrary.pszFileName = pszBound;
  const Bytes plain = ovtest::OnePagePdf();
  DWORD count = 7;
  // With no binding the scope has a null IPDF, and the body answers 1 without reading the
  // document.
  EXPECT_EQ(OVPDFGetSignsCount(plain.data(), plain.size(), &count), 1u);
  EXPECT_EQ(OVPDFVerifyData(0, plain.data(), plain.size(), nullptr), 1u);
}

}  // namespace
