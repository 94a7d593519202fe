// The XAdES container engine without cryptography: which containers pass
// the ASiC-S and ASiC-E tests, how new signature files are named, what a
// new container holds, and the hints and types the factory refuses.

#include <string>
#include <vector>

#include "DsigTestSupport.h"
#include "FakeXMLFactory.h"
#include "XSECASiC.h"
#include "XSECASiCXAdES.h"
#include "XML.h"
#include "XSECODFManifest.h"

namespace {

// Filler content: the naming and type tests go by entry names and counts, so these entries need
// not be real signatures.
const char kSigned[] = "<x/>";

// A failed ASSERT_EQ returns from this helper only; the failure is recorded, but the calling test
// carries on.
void Add(XSECASiCURIResolverImpl& model, const char16_t* name, const std::string& data = kSigned) {
  ASSERT_EQ(model.AddEntry(name, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                           XSECDataItemCopy),
            0u);
}

// The search begins at the number of signature files plus one. With 002 alone the count is 1, so
// 002 is tried, found taken, and 003 results, leaving 001 unused. The data object a.txt does not
// add to the count.
TEST(XSECASiCXAdESEngine, NewSignatureFilesTakeTheFirstFreeNumber) {
  dsigtest::FakeXMLFactory factory;
  const struct {
    std::vector<const char16_t*> files;
    const char16_t* next;
  } rows[] = {
      {{}, u"META-INF/signatures001.xml"},
      {{u"META-INF/signatures001.xml"}, u"META-INF/signatures002.xml"},
      {{u"META-INF/signatures001.xml", u"META-INF/signatures003.xml"}, u"META-INF/signatures004.xml"},
      {{u"META-INF/signatures002.xml"}, u"META-INF/signatures003.xml"},
  };
  for (const auto& row : rows) {
    XSECASiCURIResolverImpl model;
    Add(model, u"a.txt");
    for (const char16_t* file : row.files) Add(model, file);
    // Passing the type to the constructor avoids detection, which would refuse the first row for
    // having no signature file.
    XSECASiCXAdES engine(&factory, &model, ASiCContainerE);
    ParserText next = engine.NextSignatureFileName();
    ASSERT_TRUE(next);
    EXPECT_TRUE(xc::XMLString::equals(next.get(), row.next)) << row.files.size();
  }
  XSECASiCURIResolverImpl model;
  Add(model, u"a.txt");
  XSECASiCXAdES engine(&factory, &model, ASiCContainerS);
  // ASiC-S has one fixed name, without a number. The temporary ParserText lives until the whole
  // expression ends, so get() stays valid during the comparison.
  EXPECT_TRUE(xc::XMLString::equals(engine.NextSignatureFileName().get(), u"META-INF/signatures.xml"));
}

// The field type is compared only when the load succeeds or the hint is 0; in the other rows it is
// just a filler 0.
struct TypeRow {
  const char* what;
  std::vector<const char16_t*> entries;
  const char* mimetype;  // null: none
  DWORD hint;
  BOOL loads;
  DWORD type;
};

// Each refused row with hint 1 or 2 breaks one condition of PassesTest: the .p7s makes two
// signature files but one XML match, the manifest is a meta file without a mimetype entry to
// balance it, and the declared rows contradict the hint. With hint 0, the signatures.xml rows can
// pass only as ASiC-S and the signatures001.xml rows only as ASiC-E.
TEST(XSECASiCXAdESEngine, ContainerTypeTests) {
  dsigtest::FakeXMLFactory factory;
  const std::vector<const char16_t*> e = {u"a.txt", u"META-INF/signatures001.xml"};
  const std::vector<const char16_t*> s = {u"a.txt", u"META-INF/signatures.xml"};
  const TypeRow rows[] = {
      {"ASiC-E", e, "application/vnd.etsi.asic-e+zip", 0, TRUE, 2},
      {"ASiC-E without mimetype", e, nullptr, 0, TRUE, 2},
      {"ASiC-E with a CAdES file", {u"a.txt", u"META-INF/signatures001.xml", u"META-INF/signature001.p7s"},
       nullptr, 2, FALSE, 0},
      {"ASiC-S", s, "application/vnd.etsi.asic-s+zip", 1, TRUE, 1},
      {"ASiC-S by hint 0", s, "application/vnd.etsi.asic-s+zip", 0, TRUE, 1},
      {"ASiC-S with a manifest", {u"a.txt", u"META-INF/signatures.xml", u"META-INF/manifest.xml"}, nullptr, 1,
       FALSE, 0},
      {"declared ASiC-S, asked as ASiC-E", s, "application/vnd.etsi.asic-s+zip", 2, FALSE, 0},
      {"declared ASiC-E, asked as ASiC-S", s, "application/vnd.etsi.asic-e+zip", 1, FALSE, 0},
      {"no signature file", {u"a.txt"}, nullptr, 0, FALSE, 0},
      {"no data object", {u"META-INF/signatures001.xml"}, nullptr, 0, FALSE, 0},
      {"hint 3", e, nullptr, 3, FALSE, 0},
  };
  for (const TypeRow& row : rows) {
    SCOPED_TRACE(row.what);
    XSECASiCURIResolverImpl model;
    for (const char16_t* name : row.entries) Add(model, name);
    // The declared type is read from this entry's content, so it needs the real text instead of
    // the filler.
    if (row.mimetype != nullptr) Add(model, u"mimetype", row.mimetype);
    XSECASiCXAdES engine(&factory, &model, ASiCContainerNone);
    EXPECT_EQ(engine.Load(row.hint, 0), row.loads);
    // A loaded engine keeps its type; another asks again with hint 0.
    if (!row.loads && row.hint != 0) continue;
    DWORD type = 0;
    // After a failure GetASiCType returns before it writes, so type keeps its initial 0.
    EXPECT_EQ(engine.GetASiCType(&type), row.loads ? 0u : 5u);
    EXPECT_EQ(type, row.type);
  }
}

TEST(XSECASiCXAdESEngine, CreateWritesMimetypeAndTheODFManifest) {
  dsigtest::FakeXMLFactory factory;
  for (DWORD type : {1u, 2u}) {
    XSECASiCURIResolverImpl model;
    Add(model, u"doc.pdf");
    XSECASiC asic(&factory, &model);
    IXSECASiC* engine = nullptr;
    ASSERT_EQ(asic.Create(type, ASiCSignXAdES, &engine), 0u);
    ASSERT_NE(engine, nullptr);
    // Released before the checks: what Create wrote must be in the model, which outlives the
    // engine.
    engine->Release();
    EXPECT_EQ(model.GetContainerType(), type);
    const XSECDataItem* manifest = model.FindEntry(u"META-INF/manifest.xml");
    // Only ASiC-E gets a manifest; in an ASiC-S container it would be an extra meta file and fail
    // the type test.
    ASSERT_EQ(manifest != nullptr, type == 2);
    if (manifest == nullptr) continue;
    // It reads back through the manifest schema with the container first.
    XSECODFManifest read;
    ASSERT_EQ(read.Parse(manifest->GetData(), manifest->GetSize()), 0u);
    EXPECT_TRUE(xc::XMLString::equals(read.FindMediaType(u"/").get(), u"application/vnd.etsi.asic-e+zip"));
    EXPECT_TRUE(xc::XMLString::equals(read.FindMediaType(u"doc.pdf").get(), u"application/pdf"));
    const std::string text(reinterpret_cast<const char*>(manifest->GetData()), manifest->GetSize());
    // A missing root entry makes the left find return npos, which is not less than anything, so
    // the check fails then too.
    EXPECT_LT(text.find("manifest:full-path=\"/\""), text.find("doc.pdf")) << text;
    // A saved and loaded container takes the data object's type from it.
    ZipBytes pb;
    uint64_t cb = 0;
    ASSERT_EQ(model.Save(&pb, &cb), 0u);
    // Add gave doc.pdf a null type, so the type seen after loading cannot come from the test's own
    // input. The buffer pb is declared first and therefore outlives the container read from it.
    XSECASiCURIResolverImpl loaded(pb.get(), cb);
    ASSERT_NE(loaded.FindItem(u"doc.pdf"), nullptr);
    EXPECT_TRUE(xc::XMLString::equals(loaded.FindItem(u"doc.pdf")->GetMimeType(), u"application/pdf"));
  }
  XSECASiCURIResolverImpl model;
  XSECASiC asic(&factory, &model);
  IXSECASiC* engine = nullptr;
  // Container type 3 and signature type 3 are both refused, and engine must still be null after
  // all three failed calls.
  EXPECT_EQ(asic.Create(3, ASiCSignXAdES, &engine), 7u);
  EXPECT_EQ(asic.Create(2, 3, &engine), 7u);
  EXPECT_EQ(asic.Open(&engine, 0, 3, 0), 5u);
  EXPECT_EQ(engine, nullptr);
}

// A skeleton signature the schemas accept; its values are not checked by
// counting.
std::string Skeleton(const std::string& id) {
  // The id varies because ID values must be unique within a document, and two skeletons share one
  // file below. AAAA is valid base64, which is all the schema asks of the digest and signature
  // values.
  return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"" + id +
         "\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
         "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><ds:Reference "
         "URI=\"a.txt\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>"
         "AAAA</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue>"
         "</ds:Signature>";
}

// Signers are numbered across files in file order; a file of other XML
// does not count; a file of two signatures is not removed for one.
TEST(XSECASiCXAdESEngine, SignersAreCountedAcrossFiles) {
  dsigtest::FakeXMLFactory factory;
  XSECASiCURIResolverImpl model;
  Add(model, u"a.txt", "a");
  Add(model, u"META-INF/signatures001.xml",
      "<asic:XAdESSignatures xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\">" + Skeleton("s1") + Skeleton("s2") +
          "</asic:XAdESSignatures>");
  Add(model, u"META-INF/signatures002.xml", "<other xmlns=\"urn:other\"/>");
  // A bare signature without a wrapper element, which takes the last branch of SignaturesParent.
  Add(model, u"META-INF/signatures003.xml", Skeleton("s3"));
  XSECASiCXAdES engine(&factory, &model, ASiCContainerNone);
  uint64_t count = 0;
  // The first file adds 2, the second is skipped and the third adds 1, so the last signer is 2 and
  // the count 3.
  ASSERT_EQ(XMLOperation([&] { return engine.GetSignsCount(&count); }), 0u);
  EXPECT_EQ(count, 3u);
  // Numbers start at 0, so 3 is one past the end. Signer 1 shares its file with signer 0 and is
  // refused with 7, leaving all three files. Signer 2 is alone in the third file, which goes.
  EXPECT_EQ(XMLOperation([&] { return engine.RemoveSign(3); }), 4u);
  EXPECT_EQ(XMLOperation([&] { return engine.RemoveSign(1); }), 7u);
  EXPECT_EQ(model.GetSignatureFilesCount(), 3u);
  EXPECT_EQ(XMLOperation([&] { return engine.RemoveSign(2); }), 0u);
  EXPECT_EQ(model.FindEntry(u"META-INF/signatures003.xml"), nullptr);
  ASSERT_EQ(XMLOperation([&] { return engine.GetSignsCount(&count); }), 0u);
  EXPECT_EQ(count, 2u);
  // A signatures document the schema refuses is bad, not skipped.
  Add(model, u"META-INF/signatures004.xml",
      "<asic:XAdESSignatures xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\"><x/></asic:XAdESSignatures>");
  // The root is a known signatures element, so the failed validation counts as bad data and ends
  // the whole count, unlike the foreign XML in the second file.
  EXPECT_EQ(XMLOperation([&] { return engine.GetSignsCount(&count); }), 5u);
}

}  // namespace
