// docseal through its interface, with the OpenSSL test provider: signing
// and verifying, the refused shapes of byte ranges and later revisions,
// validation data and the argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "DocsealTestSupport.h"
#include "OpenSSLFolder.h"
#include "TestPdfFiles.h"

namespace {

using ovtest::DocsealSession;
using ovtest::PdfBytes;

using ovtest::AppendRevision;
using ovtest::LastByteRange;
using ovtest::RangeText;
using ovtest::WithByteRange;

// The tests look up an offset in this text and then use it on the bytes themselves, so one
// character has to stand for one byte.
std::string Text(const PdfBytes& b) { return ovtest::PdfText(b); }
PdfBytes Bytes(const std::string& s) { return ovtest::PdfBytesOf(s); }

// The tests share one folder of keys and documents, made once for the suite, while each test gets
// its own session and provider, so counters and validation data never carry over from one test to
// the next.
class Docseal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new ovtest::OpenSSLFolder("ovdocseal_");
    ASSERT_TRUE(ovtest::MakeOpenSSLSigners(*s_dir, {"rsa", "ec"}));
    PdfBytes plain = ovtest::OnePagePdf();
    s_dir->Write("plain.pdf", plain);
    // Both files are rewritten from plain.pdf: the first packs objects into object streams, the
    // second puts the file in linearized order. The signing test reads all three by name.
    ASSERT_TRUE(s_dir->Run("qpdf --object-streams=generate plain.pdf streams.pdf && "
                           "qpdf --linearize plain.pdf linearized.pdf"));
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // A fatal failure here keeps the test body from running, so the tests can use the session
  // without checking it again.
  void SetUp() override { ASSERT_TRUE(pdf); }
  // Certificates handed out through the interface belong to the caller. One that a test does not
  // give back shows up in these counts, as does one left behind when an ASSERT ends the test
  // early.
  void TearDown() override {
    EXPECT_EQ(pdf.provider.liveContexts, 0);
    EXPECT_EQ(pdf.provider.liveObjects, 0);
  }
  // The kind picks a key and certificate by file name, so it must be one of those the suite's
  // set-up made: "rsa" or "ec".
  bool Load(ovtest::TestPdfSigner* signer, const std::string& kind, DWORD signType = 1) {
    return signer->Load(s_dir->Path(kind + ".key"), s_dir->Path(kind + ".pem"), signType);
  }
  // Answers an empty document on failure, because ASSERT macros cannot be used in a function that
  // returns a value. Callers check for empty before they go on.
  PdfBytes Signed(const std::string& kind = "rsa") {
    ovtest::TestPdfSigner signer;
    PdfBytes out;
    if (!Load(&signer, kind) || pdf.Sign(signer.Record(), ovtest::OnePagePdf(), &out) != PDF_OK) return {};
    return out;
  }

  static ovtest::OpenSSLFolder* s_dir;
  // The dot reaches the session's own helpers and its provider; the arrow calls the interface
  // under test directly.
  DocsealSession pdf;
};

ovtest::OpenSSLFolder* Docseal::s_dir = nullptr;

TEST_F(Docseal, SignsEveryKeyKindAndDocumentFormInOneAppendedRevision) {
  for (const char* kind : {"rsa", "ec"}) {
    for (const char* file : {"plain.pdf", "streams.pdf", "linearized.pdf"}) {
      SCOPED_TRACE(std::string(kind) + " " + file);
      const PdfBytes original = s_dir->Read(file);
      ovtest::TestPdfSigner signer;
      ASSERT_TRUE(Load(&signer, kind));
      // A count of zero with success: a document without signatures is not an error.
      EXPECT_EQ(pdf.Count(original), 0u);
      PdfBytes once, twice;
      ASSERT_EQ(pdf.Sign(signer.Record(), original, &once), 0u);
      ASSERT_EQ(pdf.Sign(signer.Record(), once, &twice), 0u);
      // Incremental: what was there stays byte for byte.
      EXPECT_TRUE(std::equal(original.begin(), original.end(), once.begin()));
      EXPECT_TRUE(std::equal(once.begin(), once.end(), twice.begin()));
      EXPECT_EQ(pdf.Count(once), 1u);
      EXPECT_EQ(pdf.Count(twice), 2u);
      EXPECT_EQ(pdf.Verify(once, 0), 0u);
      // The first signature's ranges end where the second revision begins, yet it must stay valid:
      // adding a further signature is not a change to the signed content.
      EXPECT_EQ(pdf.Verify(twice, 0), 0u);
      EXPECT_EQ(pdf.Verify(twice, 1), 0u);
      // Positions count from 0, so with two signatures 2 is the first one that does not exist.
      EXPECT_EQ(pdf.Verify(twice, 2), static_cast<DWORD>(PDF_ERROR_NO_SUCH_SIGNATURE));
      const std::string text = Text(twice);
      // The search runs over the raw file, so it also shows that the signature dictionary is
      // written uncompressed, even for the document that keeps its objects in object streams.
      EXPECT_NE(text.find("/SubFilter/ETSI.CAdES.detached"), std::string::npos);
      EXPECT_NE(text.find("/Filter/Adobe.PPKLite"), std::string::npos);
    }
  }
}

TEST_F(Docseal, HandsOutTheSignerTypeAndTimes) {
  const PdfBytes once = Signed("ec");
  ASSERT_FALSE(once.empty());
  void* certificate = nullptr;
  ovtest::TestSignInfo info;
  // The two pointers are where VerifyData puts its results: the signer's certificate, which the
  // caller must release, and the signer's details.
  PDFVerifyResult result = {1, &certificate, &info};
  ASSERT_EQ(pdf->VerifyData(once.data(), once.size(), 0, &result), 0u);
  ASSERT_NE(certificate, nullptr);
  EXPECT_NE(std::string(info.subject).find("Signer ec"), std::string::npos);
  // Released before the variable is used again for GetSignerInfo; otherwise the first certificate
  // would be lost and TearDown would count it as live.
  pdf.provider.ReleaseObject(certificate);
  certificate = nullptr;
  ASSERT_EQ(pdf->GetSignerInfo(once.data(), once.size(), 0, &certificate), 0u);
  char name[256];
  X509_NAME_oneline(X509_get_subject_name(static_cast<ovtest::TestCertificate*>(certificate)->x509), name, sizeof name);
  EXPECT_NE(std::string(name).find("Signer ec"), std::string::npos);
  pdf.provider.ReleaseObject(certificate);
  DWORD type = 0;
  // The type read back is the one the signer was loaded with, here the default of 1 in Load.
  ASSERT_EQ(pdf->GetSignType(once.data(), once.size(), 0, &type), 0u);
  EXPECT_EQ(type, 1u);
  PDFTimeInfo times = {};
  times.dwVersion = 1;
  ASSERT_EQ(pdf->GetSignTimeInfo(once.data(), once.size(), 0, &times), 0u);
  EXPECT_EQ(times.bTimeAvailable, 1u);
  EXPECT_EQ(times.bSignatureTimeStampAvailable, 0u);
  EXPECT_GE(times.stSigningTime.wYear, 2024);
}

// A provider whose CMS signatures carry no times.
class TimelessProvider : public ovtest::TestPdfProvider {
 public:
  // Reports success but leaves the caller's zeroed record untouched, so the time can only come
  // from the signature dictionary.
  DWORD GetSignTimeInfo(const BYTE*, DWORD, PDFTimeInfo*) override { return PDF_OK; }
};

TEST_F(Docseal, TakesTheSigningTimeFromTheDictionaryWhenTheCmsHasNone) {
  PdfBytes once = Signed();
  ASSERT_FALSE(once.empty());
  // /M as another writer may put it, with its zone: 01:30 UTC on 1 March.
  const std::string text = Text(once);
  // Steps over the three characters "/M(" to the start of the date. The last match is taken, as
  // the signature's revision is at the end of the file.
  const size_t at = text.rfind("/M(D:") + 3;
  // The zone is two hours behind UTC, so they are added: 23:30 becomes 01:30 of the next day. As
  // 2024 is a leap year, the day after 28 February is the 29th, and the one after that is 1 March,
  // so the case crosses both a day and a month.
  const std::string when = "D:20240229233000-02'00'";
  ASSERT_EQ(text.compare(at + when.size(), 1, ")"), 0) << text.substr(at, 30);
  // Overwrites in place with a date of the same 23 characters, which the check for the closing
  // bracket has just confirmed, so no offset in the file moves. The signed bytes do change, so
  // this copy is good for reading the time but would not verify.
  memcpy(once.data() + at, when.data(), when.size());
  TimelessProvider timeless;
  ASSERT_EQ(pdf->SetCryptoProvider(&timeless), 0u);
  PDFTimeInfo times = {};
  times.dwVersion = 1;
  const DWORD rc = pdf->GetSignTimeInfo(once.data(), once.size(), 0, &times);
  // Put back before the result is checked: a failing ASSERT leaves the function, and the session
  // would keep a pointer to the destroyed local provider.
  pdf->SetCryptoProvider(&pdf.provider);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(times.bTimeAvailable, 1u);
  EXPECT_EQ(times.bTimeIsTimeStamp, 0u);
  const SYSTEMTIME& t = times.stSigningTime;
  EXPECT_EQ(std::vector<int>({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}),
            std::vector<int>({2024, 3, 1, 1, 30, 0}));
}

TEST_F(Docseal, AChangedByteInEitherRangeIsAWrongSignature) {
  const PdfBytes once = Signed();
  ASSERT_FALSE(once.empty());
  const RangeText r = LastByteRange(once);
  const std::string text = Text(once);
  // One place in each range. The first is the "H" of the page text, one past the bracket. The
  // second is the first "P" of "PPKLite", 14 characters into the match, searched for from r.b on,
  // behind the signature's contents.
  for (size_t at : {text.find("(Hello)") + 1, text.find("/Filter/Adobe.PPKLite", r.b) + 14}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(at < r.a || (at >= r.b && at < r.b + r.c));
    PdfBytes changed = once;
    // Flipping the lowest bit turns "H" into "I" and "P" into "Q". The file still parses, so the
    // answer must be a wrong signature and not a bad PDF.
    changed[at] ^= 0x01;
    EXPECT_EQ(pdf.Verify(changed, 0), static_cast<DWORD>(PDF_ERROR_WRONG_SIGNATURE));
  }
}

// Signed documents bent into the classic wrapping and shadow shapes.
struct ShadowCase {
  const char* what;
  // Gets the signed document and its ranges and returns a bent copy; an empty one means the
  // bending itself failed.
  std::function<PdfBytes(const PdfBytes&, const RangeText&)> make;
  DWORD expected;
};

TEST_F(Docseal, RefusesWrappedRangesAndLaterChangesToTheSignedContent) {
  const PdfBytes once = Signed();
  ASSERT_FALSE(once.empty());
  // Writes the array with `head` as its first number, so that a case can move the start away from
  // 0.
  const auto range = [](unsigned long long a, unsigned long long b, unsigned long long c, const char* head = "0") {
    return "[" + std::string(head) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "]";
  };
  // Each case spoils one thing and keeps the rest plausible. With a = 1000, b = 3000 and c = 500
  // the signed file ends at 3500. The overlapping case gives 990 and 2510, the gap case 999, 3001
  // and 499, and both still end at 3500, so a check of the end alone would let them pass.
  const std::vector<ShadowCase> cases = {
      {"not starting at 0", [&](auto& p, auto& r) { return WithByteRange(p, range(r.a, r.b, r.c, "1")); },
       PDF_ERROR_BAD_PDF},
      {"ranges overlapping",
       [&](auto& p, auto& r) { return WithByteRange(p, range(r.a, r.a - 10, r.c + (r.b - r.a) + 10)); },
       PDF_ERROR_BAD_PDF},
      {"past the end", [&](auto& p, auto& r) { return WithByteRange(p, range(r.a, r.b, r.c + 100)); },
       PDF_ERROR_BAD_PDF},
      // Short of the end is the shape of a revision with later ones.
      {"short of the end", [&](auto& p, auto& r) { return WithByteRange(p, range(r.a, r.b, r.c - 1)); },
       PDF_ERROR_WRONG_SIGNATURE},
      {"gap beside the contents", [&](auto& p, auto& r) { return WithByteRange(p, range(r.a - 1, r.b + 1, r.c - 1)); },
       PDF_ERROR_BAD_PDF},
      {"three ranges",
       [&](auto& p, auto& r) {
         // Six numbers are three pairs of offset and length, where a signature here has exactly
         // two.
         return WithByteRange(p, "[0 " + std::to_string(r.a) + " " + std::to_string(r.b) + " 1 5 " +
                                     std::to_string(r.c - 5) + "]");
       },
       PDF_ERROR_BAD_PDF},
      {"page contents changed afterwards",
       [&](auto& p, auto&) {
         // From here on the cases append a revision and leave the signed bytes alone. The digest
         // still matches, so Verify has to notice what the later revision redefines.
         const std::string c = "BT /F1 24 Tf 72 700 Td (Pay me) Tj ET";
         return AppendRevision(p, 4, "<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
       },
       PDF_ERROR_WRONG_SIGNATURE},
      {"page rotated afterwards",
       [&](auto& p, auto&) {
         // A later definition replaces the whole object, so the page's other entries are written
         // out again beside the added /Rotate.
         return AppendRevision(p, 3,
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Contents 4 0 R "
                               "/Resources << /Font << /F1 5 0 R >> /XObject << /Pad 6 0 R >> >> >>");
       },
       PDF_ERROR_WRONG_SIGNATURE},
      {"catalog pointed at other pages afterwards",
       [&](auto& p, auto&) {
         const std::string t = Text(p);
         // Takes the last definition of object 1, from behind the 7 characters of "1 0 obj" up to
         // its "endobj". The new entry goes in before the last ">>", which closes the outermost
         // dictionary; the entries already there are kept.
         const size_t at = t.rfind("1 0 obj") + 7;
         std::string catalog = t.substr(at, t.find("endobj", at) - at);
         catalog.insert(catalog.rfind(">>"), "/OpenAction 4 0 R");
         return AppendRevision(p, 1, catalog);
       },
       PDF_ERROR_WRONG_SIGNATURE},
      {"an unreferenced object afterwards",
       [&](auto& p, auto&) { return AppendRevision(p, 900, "<< /Note (nothing shown) >>"); }, PDF_OK},
  };
  for (const ShadowCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts again from the untouched signed document. The last one, an object nothing
    // refers to, must verify: a later revision is not refused merely for being there.
    const PdfBytes bent = c.make(once, LastByteRange(once));
    ASSERT_FALSE(bent.empty());
    EXPECT_EQ(pdf.Verify(bent, 0), c.expected);
  }
  // The signature dictionary itself redefined in a later revision (a
  // shadow of it, with the same ranges).
  const std::string text = Text(once);
  const size_t dict = text.rfind("<</Type/Sig");
  const size_t head = text.rfind(" 0 obj", dict);
  // The object number starts behind the line break before " 0 obj", and atoi stops at the space:
  // "\n12 0 obj" gives 12.
  const int number = atoi(text.c_str() + text.rfind('\n', head) + 1);
  const std::string body = text.substr(dict, text.find("endobj", dict) - dict);
  // The copy is word for word the signed dictionary, and redefining it is refused all the same.
  EXPECT_EQ(pdf.Verify(AppendRevision(once, number, body), 0), static_cast<DWORD>(PDF_ERROR_WRONG_SIGNATURE));
  // The second signature's ranges leaving out the first one's /Contents: a
  // hex string of the same width and the right shape, but not its own.
  ovtest::TestPdfSigner signer;
  ASSERT_TRUE(Load(&signer, "rsa"));
  PdfBytes twice;
  ASSERT_EQ(pdf.Sign(signer.Record(), once, &twice), 0u);
  const RangeText first = LastByteRange(once), second = LastByteRange(twice);
  // The borrowed gap must be as wide as the signature's own, or the refusal could come from its
  // size instead of its place.
  ASSERT_EQ(first.b - first.a, second.b - second.a);
  // The last length is counted from first.b to the end of the file, so the ranges reach the end as
  // they should: for a file of 9000 bytes and first.b = 3000 it is 6000.
  const PdfBytes borrowed = WithByteRange(twice, "[0 " + std::to_string(first.a) + " " + std::to_string(first.b) +
                                                     " " + std::to_string(twice.size() - first.b) + "]");
  ASSERT_FALSE(borrowed.empty());
  EXPECT_EQ(pdf.Verify(borrowed, 1), static_cast<DWORD>(PDF_ERROR_BAD_PDF));
  // The same document with its own ranges verifies, so the refusal above is due to the borrowed
  // ones.
  EXPECT_EQ(pdf.Verify(twice, 1), 0u);
}

TEST_F(Docseal, ValidationDataGoesIntoTheDssAndBackToTheProvider) {
  ovtest::TestPdfSigner signer;
  ASSERT_TRUE(Load(&signer, "rsa", PDF_SIGN_TYPE_VALIDATION));
  PdfBytes out;
  // Without validation data to be had, nothing is written.
  EXPECT_EQ(pdf.Sign(signer.Record(), ovtest::OnePagePdf(), &out), static_cast<DWORD>(PDF_ERROR_OFFLINE));
  EXPECT_TRUE(out.empty());
  // Two certificates and one response, the numbers Verify must bring back to the provider below.
  // Only their count is checked there, so the response can be any bytes.
  pdf.provider.SetValidationData({s_dir->Read("rsa.der"), s_dir->Read("ec.der")}, {Bytes("response")});
  ASSERT_EQ(pdf.Sign(signer.Record(), ovtest::OnePagePdf(), &out), 0u);
  // One call for the refused attempt and one for the successful one.
  EXPECT_EQ(pdf.provider.validationDataCalls, 2);
  EXPECT_EQ(pdf.Count(out), 1u);
  EXPECT_EQ(pdf.Verify(out, 0), 0u);
  EXPECT_EQ(pdf.provider.verifiedWithCertificates, 2u);
  EXPECT_EQ(pdf.provider.verifiedWithResponses, 1u);
  const std::string text = Text(out);
  EXPECT_NE(text.find("/DSS"), std::string::npos);
  EXPECT_NE(text.find("/VRI"), std::string::npos);
  // A second signature's data joins the same /DSS without repeating it.
  PdfBytes twice;
  ASSERT_EQ(pdf.Sign(signer.Record(), out, &twice), 0u);
  EXPECT_EQ(pdf.Verify(twice, 0), 0u);
  EXPECT_EQ(pdf.Verify(twice, 1), 0u);
  // Still two after the second signature brought the same two certificates again; stored twice,
  // they would make four.
  EXPECT_EQ(pdf.provider.verifiedWithCertificates, 2u);
  s_dir->Write("dss.pdf", twice);
  // An independent reader checks the structure of the file, which docseal's own reader would not
  // show if it shared a mistake with the writer.
  EXPECT_TRUE(s_dir->Run("qpdf --check dss.pdf"));
}

TEST_F(Docseal, AnswersBadArgumentsAndUnknownPositionsWithCodes) {
  const PdfBytes once = Signed();
  ASSERT_FALSE(once.empty());
  ovtest::TestPdfSigner signer;
  ASSERT_TRUE(Load(&signer, "rsa"));
  DWORD count = 0;
  BYTE* data = nullptr;
  DWORD size = 0;
  PDFVerifyResult result = {1, nullptr, nullptr};
  // Has the header of a PDF but no objects or cross-reference table, so it is refused as a
  // document and not as a bad argument.
  const PdfBytes junk = Bytes("%PDF-1.7 nothing else");
  EXPECT_EQ(pdf->GetSignsCount(nullptr, 10, &count), static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  EXPECT_EQ(pdf->GetSignsCount(once.data(), once.size(), nullptr), static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  EXPECT_EQ(pdf->GetSignsCount(junk.data(), junk.size(), &count), static_cast<DWORD>(PDF_ERROR_BAD_PDF));
  EXPECT_EQ(pdf->VerifyData(junk.data(), junk.size(), 0, &result), static_cast<DWORD>(PDF_ERROR_BAD_PDF));
  EXPECT_EQ(pdf->SignData(&signer.Record(), junk.data(), junk.size(), &data, &size, 0),
            static_cast<DWORD>(PDF_ERROR_BAD_PDF));
  // The document and signer are good here; only the last argument, 1 instead of 0, is refused.
  EXPECT_EQ(pdf->SignData(&signer.Record(), once.data(), once.size(), &data, &size, 1),
            static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  EXPECT_EQ(pdf->SignData(nullptr, once.data(), once.size(), &data, &size, 0),
            static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  EXPECT_EQ(pdf->VerifyData(once.data(), once.size(), 0, nullptr), static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  DWORD type = 0;
  EXPECT_EQ(pdf->GetSignType(once.data(), once.size(), 7, &type), static_cast<DWORD>(PDF_ERROR_NO_SUCH_SIGNATURE));
  char* text = nullptr;
  BYTE* second = nullptr;
  DWORD secondSize = 0;
  // The modes just outside the valid ones, 1 to 3.
  for (DWORD mode : {0ul, 4ul})
    EXPECT_EQ(pdf->CreateSignerBegin(mode, nullptr, once.data(), once.size(), &text, &data, &size, &second,
                                     &secondSize),
              static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  // The second argument must be null. The address of `count` merely serves as a pointer that is
  // not.
  EXPECT_EQ(pdf->CreateSignerBegin(1, &count, once.data(), once.size(), &text, &data, &size, &second, &secondSize),
            static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  EXPECT_EQ(pdf->Reserved0(), static_cast<DWORD>(PDF_ERROR_UNSUPPORTED));
  EXPECT_EQ(pdf->Operation4(once.data(), once.size()), static_cast<DWORD>(PDF_ERROR_UNSUPPORTED));
  EXPECT_EQ(pdf->Operation5(once.data(), once.size()), static_cast<DWORD>(PDF_ERROR_UNSUPPORTED));
  EXPECT_EQ(pdf->Operation12(once.data(), once.size(), once.data(), once.size(), 0, &data, &size),
            static_cast<DWORD>(PDF_ERROR_UNSUPPORTED));
  EXPECT_EQ(pdf->SetCryptoProvider(nullptr), static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  // The refused calls above that were given `data` left it null, so there is nothing to free after
  // an error.
  EXPECT_EQ(data, nullptr);
}

TEST_F(Docseal, EveryOperationAnswersUnsupportedForAnEncryptedDocument) {
  // Signed before it is encrypted, so a signature does exist at position 0 and "no such signature"
  // would be a wrong answer.
  s_dir->Write("signed.pdf", Signed());
  // Without a user password (it opens for anyone) and with one, in the
  // oldest and the newest handler, and in a handler no one here knows.
  ASSERT_TRUE(s_dir->Run("qpdf --allow-weak-crypto --encrypt '' owner 40 -- signed.pdf open40.pdf && "
                         "qpdf --encrypt '' owner 256 -- signed.pdf open256.pdf && "
                         "qpdf --encrypt user owner 256 -- signed.pdf locked256.pdf"));
  std::string other = Text(s_dir->Read("open256.pdf"));
  const size_t handler = other.find("/Standard");
  ASSERT_NE(handler, std::string::npos);
  // Both names have 9 characters, so the offsets in the cross-reference data stay right and the
  // unknown handler is the only difference.
  other.replace(handler, 9, "/FooSecur");
  s_dir->Write("other.pdf", Bytes(other));
  ovtest::TestPdfSigner signer;
  ASSERT_TRUE(Load(&signer, "rsa"));
  const DWORD unsupported = PDF_ERROR_UNSUPPORTED;
  for (const char* name : {"open40.pdf", "open256.pdf", "locked256.pdf", "other.pdf"}) {
    SCOPED_TRACE(name);
    const PdfBytes file = s_dir->Read(name);
    ASSERT_FALSE(file.empty());
    DWORD count = 0, type = 0;
    EXPECT_EQ(pdf->GetSignsCount(file.data(), file.size(), &count), unsupported);
    PdfBytes out;
    EXPECT_EQ(pdf.Sign(signer.Record(), file, &out), unsupported);
    EXPECT_EQ(pdf.Verify(file, 0), unsupported);
    EXPECT_EQ(pdf->GetSignType(file.data(), file.size(), 0, &type), unsupported);
    PDFTimeInfo times = {};
    times.dwVersion = 1;
    EXPECT_EQ(pdf->GetSignTimeInfo(file.data(), file.size(), 0, &times), unsupported);
    void* certificate = nullptr;
    EXPECT_EQ(pdf->GetSignerInfo(file.data(), file.size(), 0, &certificate), unsupported);
    char* text = nullptr;
    BYTE *data = nullptr, *second = nullptr;
    DWORD size = 0, secondSize = 0;
    EXPECT_EQ(pdf->CreateSignerBegin(1, nullptr, file.data(), file.size(), &text, &data, &size, &second, &secondSize),
              unsupported);
    // Neither these bytes nor the file would do for the second half. The expected code shows that
    // encryption is reported ahead of either.
    const BYTE signature[] = {0x30, 0x00};
    EXPECT_EQ(pdf->CreateSignerEnd(&signer.Record(), 1, signature, sizeof signature, file.data(), file.size(), &data,
                                   &size),
              unsupported);
    EXPECT_EQ(data, nullptr);
  }
}

TEST_F(Docseal, TwoHalvesInsertOnlyASignatureOverTheirRanges) {
  ovtest::TestPdfSigner signer;
  ASSERT_TRUE(Load(&signer, "ec"));
  char* text = nullptr;
  BYTE *prepared = nullptr, *toSign = nullptr;
  DWORD preparedSize = 0, toSignSize = 0;
  const PdfBytes original = ovtest::OnePagePdf();
  for (DWORD mode : {1ul, 2ul, 3ul}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(pdf->CreateSignerBegin(mode, nullptr, original.data(), original.size(), &text, &prepared, &preparedSize,
                                     &toSign, &toSignSize),
              0u);
    const std::string range = text;
    // The size handed back includes the terminating null; the text has been copied into `range` by
    // then.
    pdf->FreeMemory(text, range.size() + 1);
    const PdfBytes half = pdf.Take(prepared, preparedSize);
    const PdfBytes bytes = pdf.Take(toSign, toSignSize);
    unsigned long long a = 0, b = 0, c = 0;
    ASSERT_EQ(sscanf(range.c_str(), "[0 %llu %llu %llu]", &a, &b, &c), 3) << range;
    EXPECT_EQ(b + c, half.size());
    // The gap holds the two angle brackets and two hexadecimal digits for each byte of room: 100
    // bytes of room would make it 202 wide.
    EXPECT_EQ(b - a, 2u + 2 * PDF_EXTERNAL_SIGNATURE_ROOM);
    // Mode 1 hands out the bytes of both ranges joined together; modes 2 and 3 hand out short
    // values of 32 and 48 bytes.
    EXPECT_EQ(bytes.size(), mode == 1 ? a + c : mode == 2 ? 32u : 48u);
    // The rest compares the handed-out bytes with the document, which only mode 1 allows, and
    // needs to run just once.
    if (mode != 1) continue;
    EXPECT_TRUE(std::equal(half.begin(), half.begin() + a, bytes.begin()));
    // A signature over other bytes is refused and nothing handed out.
    PdfBytes other;
    ASSERT_EQ(pdf.Sign(signer.Record(), original, &other), 0u);
    const std::string o = Text(other);
    const RangeText r = LastByteRange(other);
    PdfBytes cms;
    // Leaves out the angle brackets at both ends of the gap: with a = 1000 and b = 1010 it takes
    // the 8 digits from 1001 on, which are 4 bytes.
    ASSERT_TRUE(ovtest::DecodeHexText(o.substr(r.a + 1, r.b - r.a - 2), &cms));
    BYTE* out = nullptr;
    DWORD outSize = 0;
    // The signature is a genuine one by the same signer, but it was made over the other document's
    // ranges, so the second half must verify it before inserting it.
    EXPECT_EQ(pdf->CreateSignerEnd(&signer.Record(), 1, cms.data(), cms.size(), half.data(), half.size(), &out,
                                   &outSize),
              static_cast<DWORD>(PDF_ERROR_WRONG_SIGNATURE));
    EXPECT_EQ(out, nullptr);
  }
}

}  // namespace
