// ASiC containers with CAdES signatures over the core library's provider
// objects: a new ASiC-E checked in the extracted container by openssl (the
// CMS over the manifest, each digest of the manifest) and xmllint (the
// manifest against the ASiC schema); changed and missing data; appended
// signatures counted, covering and removed; ASiC-S; the type tests; and
// two-step signing with CMS signatures that openssl makes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ASiCTest.h"
#include "XSECASiCURIResolverImpl.h"

namespace {

using namespace asictest;

class ASiCCAdES : public ASiCTest {
 protected:
  // Opened: the container's CAdES engine, with the flags.
  Engine OpenedCAdES(XSECASiCURIResolverImpl& model, DWORD flags, DWORD* pResult) {
    XSECASiC asic(m_pFactory.get(), &model);
    IXSECASiC* p = nullptr;
    *pResult = asic.Open(&p, 0, ASiCSignCAdES, flags);
    return Engine(p);
  }

  static void Replace(XSECASiCURIResolverImpl& model, const char16_t* name, const std::string& data) {
    model.RemoveEntry(name);
    model.AddEntry(name, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(), XSECDataItemCopy);
  }

  // SchemaCheck: xmllint's complaints about a manifest, empty when it
  // validates against the ASiC schema (its imports served from the
  // schemas folder through a catalog, no network).
  std::string SchemaCheck(const std::string& file) {
    const std::string dir = m_dir.Path("schemas");
    const std::string catalog =
        "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n"
        "<system systemId=\"http://www.w3.org/TR/2002/REC-xmldsig-core-20020212/xmldsig-core-schema.xsd\" "
        "uri=\"file://" + dir + "/xmldsig-core-schema.xsd\"/>\n"
        "<system systemId=\"http://www.w3.org/2001/XMLSchema.dtd\" uri=\"file://" + dir + "/XMLSchema.dtd\"/>\n"
        "</catalog>\n";
    if (!m_dir.Run("mkdir -p schemas && cp " + std::string(OV_SCHEMAS_DIR) +
                   "/{ts_102918v010201.xsd,xmldsig-core-schema.xsd,XMLSchema.dtd,datatypes.dtd} schemas/"))
      return "schemas not copied";
    m_dir.Write("schemas/catalog.xml", Data(catalog.begin(), catalog.end()));
    ovtest::ShellResult r = ovtest::RunShell("cd " + m_dir.Dir() + " && XML_CATALOG_FILES=" + dir +
                                             "/catalog.xml xmllint --nonet --noout --schema " + dir +
                                             "/ts_102918v010201.xsd " + file + " 2>&1");
    return r.status == 0 ? std::string() : r.output;
  }
};

// A new ASiC-E: no ODF manifest; signature001.p7s signs ASiCManifest001.xml
// for openssl, whose digests are those of the data objects; the manifest
// validates; a changed data byte gives 9 from the manifest (the CMS over
// the manifest still holds), a missing data object 4.
TEST_F(ASiCCAdES, NewASiCEAgainstOpensslAndXmllint) {
  const Data zip = NewContainer(ASiCContainerE, kObjects, ASiCSignCAdES);
  ASSERT_FALSE(zip.empty());
  XSECASiCURIResolverImpl model(zip.data(), zip.size());
  EXPECT_EQ(model.FindEntry(u"META-INF/manifest.xml"), nullptr);
  Engine engine = Opened(model);
  ASSERT_TRUE(engine);
  ExpectOneSignerCoveringAll(*engine, ASiCContainerE, ASiCSignCAdES);

  m_dir.Write("c.asice", zip);
  ovtest::ShellResult r = ovtest::RunShell(
      "cd " + m_dir.Dir() + " && unzip -q c.asice -d x && openssl cms -verify -binary -inform DER -in "
      "x/META-INF/signature001.p7s -content x/META-INF/ASiCManifest001.xml -CAfile " +
      m_pFixtures->AuthorityPem(FixtureUser::RSA) + " -purpose any -out /dev/null 2>&1 && "
      "for f in 'x/data/a.txt' 'x/b doc.txt'; do openssl dgst -sha256 -binary \"$f\" | base64 -w0; echo; done");
  ASSERT_EQ(r.status, 0) << r.output;
  const size_t end = r.output.rfind('\n', r.output.size() - 2);
  ASSERT_NE(end, std::string::npos) << r.output;
  const size_t start = r.output.rfind('\n', end - 1);
  const std::string digests[] = {r.output.substr(start + 1, end - start - 1),
                                 r.output.substr(end + 1, r.output.size() - end - 2)};
  const std::string manifest = Text(m_dir.Path("x/META-INF/ASiCManifest001.xml"));
  EXPECT_NE(manifest.find("<asic:ASiCManifest xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\""), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("<asic:SigReference MimeType=\"application/x-pkcs7-signature\" "
                          "URI=\"META-INF/signature001.p7s\"/>"),
            std::string::npos)
      << manifest;
  const char* uris[] = {"URI=\"data/a.txt\"", "URI=\"b%20doc.txt\""};
  for (size_t i = 0; i < 2; ++i) {
    const size_t at = manifest.find(uris[i]);
    ASSERT_NE(at, std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("<ds:DigestValue>" + digests[i] + "</ds:DigestValue>", at),
              manifest.find("<ds:DigestValue>", at))
        << uris[i] << " " << digests[i] << "\n" << manifest;
  }
  EXPECT_EQ(SchemaCheck("x/META-INF/ASiCManifest001.xml"), "");

  XSECASiCURIResolverImpl changed(zip.data(), zip.size());
  Replace(changed, u"data/a.txt", "first data objecT");
  Engine again = Opened(changed);
  ASSERT_TRUE(again);
  EXPECT_EQ(Verified(*again, 0), 9u);
  changed.RemoveEntry(u"data/a.txt");
  EXPECT_EQ(Verified(*again, 0), 4u);
}

// Appending writes signature002.p7s with ASiCManifest002.xml over the
// names given; signers are counted across both, the second does not cover
// all; removing it takes both files; ASiC-S takes no second signature.
TEST_F(ASiCCAdES, AppendCountCoverAndRemove) {
  const Data zip = NewContainer(ASiCContainerE, kObjects, ASiCSignCAdES);
  XSECASiCURIResolverImpl model(zip.data(), zip.size());
  Engine engine = Opened(model);
  ASSERT_TRUE(engine);
  const ASiCNames first = Names({u"data/a.txt"});
  const ASiCNames missing = Names({u"nothing.txt"});
  EXPECT_EQ(XMLOperation([&] { return engine->AppendSign(m_key.get(), 1, &first); }), 0u);
  EXPECT_EQ(XMLOperation([&] { return engine->AppendSign(m_key.get(), 1, &missing); }), 5u);
  EXPECT_EQ(engine->AppendSign(nullptr, 1, nullptr), 4u);
  EXPECT_NE(model.FindEntry(u"META-INF/signature002.p7s"), nullptr);
  EXPECT_NE(model.FindEntry(u"META-INF/ASiCManifest002.xml"), nullptr);
  EXPECT_EQ(model.FindEntry(u"META-INF/ASiCManifest003.xml"), nullptr);

  const Data saved = Saved(*engine);
  XSECASiCURIResolverImpl reread(saved.data(), saved.size());
  Engine opened = Opened(reread);
  ASSERT_TRUE(opened);
  uint64_t count = 0;
  ASSERT_EQ(XMLOperation([&] { return opened->GetSignsCount(&count); }), 0u);
  EXPECT_EQ(count, 2u);
  const BOOL expected[] = {TRUE, FALSE};
  for (uint64_t signer = 0; signer < 2; ++signer) {
    BOOL covered = 2;
    EXPECT_EQ(Verified(*opened, signer, &covered), 0u) << signer;
    EXPECT_EQ(covered, expected[signer]) << signer;
  }
  EXPECT_EQ(XMLOperation([&] { return opened->RemoveSign(1); }), 0u);
  EXPECT_EQ(reread.FindEntry(u"META-INF/signature002.p7s"), nullptr);
  EXPECT_EQ(reread.FindEntry(u"META-INF/ASiCManifest002.xml"), nullptr);
  ASSERT_EQ(XMLOperation([&] { return opened->GetSignsCount(&count); }), 0u);
  EXPECT_EQ(count, 1u);
}

// ASiC-S: "META-INF/signature.p7s" signs the one data object itself, for
// openssl too; no second signature; a changed object fails the CMS; over
// a store that knows no certificate the CMS layer's certificate check
// refuses the signer.
TEST_F(ASiCCAdES, ASiCSSignsItsDataObject) {
  const Data zip = NewContainer(ASiCContainerS, {kObjects[0]}, ASiCSignCAdES);
  XSECASiCURIResolverImpl model(zip.data(), zip.size());
  EXPECT_EQ(model.GetASiCManifestsCount(), 0u);
  Engine engine = Opened(model);
  ASSERT_TRUE(engine);
  DWORD type = 0;
  EXPECT_EQ(engine->GetASiCType(&type), 0u);
  EXPECT_EQ(type, 1u);
  BOOL covered = FALSE;
  EXPECT_EQ(Verified(*engine, 0, &covered), 0u);
  EXPECT_TRUE(covered);
  EXPECT_EQ(XMLOperation([&] { return engine->AppendSign(m_key.get(), 1, nullptr); }), 7u);
  m_dir.Write("c.asics", zip);
  EXPECT_TRUE(m_dir.Run("unzip -q c.asics -d x && openssl cms -verify -binary -inform DER -in "
                        "x/META-INF/signature.p7s -content x/data/a.txt -CAfile " +
                        m_pFixtures->AuthorityPem(FixtureUser::RSA) + " -purpose any -out /dev/null"));
  Replace(model, u"data/a.txt", "first data objecT");
  EXPECT_NE(Verified(*engine, 0), 0u);

  engine.reset();
  m_key.reset();
  m_pFactory.reset();
  OVFinalize();
  ASSERT_TRUE(m_dir.Run("mkdir bare"));
  ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("bare"), {"", 0, 0, 0, 0, 0, 0, 3600}));
  ASSERT_EQ(OVInitialize(), 0u);
  m_pFactory.reset(new CAXMLCryptoProviderFactory(LibraryXMLCryptoServices()));
  ASSERT_EQ(XSECInstallCryptoBridge(m_pFactory.get()), 0u);
  XSECASiCURIResolverImpl again(zip.data(), zip.size());
  Engine unknown = Opened(again);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(Verified(*unknown, 0), 10u);
}

// The type tests of the CAdES engine, each container opened with the
// CAdES hint and flags 0 or 1; no signer is needed, so neither is the
// started library.
TEST(ASiCCAdESTypes, TypeTests) {
  xc::XMLPlatformUtils::Initialize();
  struct Row {
    const char* what;
    std::vector<const char16_t*> entries;
    DWORD flags;
    DWORD expected;  // container type, 0 refused
  };
  const std::vector<Row> rows = {
      {"ASiC-E", {u"a.txt", u"META-INF/signature001.p7s", u"META-INF/ASiCManifest001.xml"}, 0, 2},
      {"ASiC-E with an ODF manifest", {u"a.txt", u"META-INF/signature001.p7s", u"META-INF/ASiCManifest001.xml",
                                       u"META-INF/manifest.xml"}, 0, 0},
      {"ASiC-E with a XAdES file", {u"a.txt", u"META-INF/signature001.p7s", u"META-INF/ASiCManifest001.xml",
                                    u"META-INF/signatures001.xml"}, 0, 0},
      {"manifest awaiting its signature", {u"a.txt", u"META-INF/signature001.p7s", u"META-INF/ASiCManifest001.xml",
                                           u"META-INF/ASiCManifest002.xml"}, 0, 0},
      {"manifest awaiting, flags", {u"a.txt", u"META-INF/signature001.p7s", u"META-INF/ASiCManifest001.xml",
                                    u"META-INF/ASiCManifest002.xml"}, 1, 2},
      {"ASiC-S", {u"a.txt", u"META-INF/signature.p7s"}, 0, 1},
      {"ASiC-S time stamp", {u"a.txt", u"META-INF/timestamp.tst"}, 0, 1},
      {"ASiC-S of two objects", {u"a.txt", u"b.txt", u"META-INF/signature.p7s"}, 0, 0},
      {"no signature", {u"a.txt"}, 0, 0},
  };
  const std::string bytes = "x";
  for (const Row& row : rows) {
    XSECASiCURIResolverImpl model;
    for (const char16_t* name : row.entries)
      model.AddEntry(name, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), XSECDataItemCopy);
    XSECASiC asic(nullptr, &model);
    IXSECASiC* p = nullptr;
    const DWORD r = asic.Open(&p, 0, ASiCSignCAdES, row.flags);
    Engine engine(p);
    DWORD type = 0;
    if (engine) {
      EXPECT_EQ(engine->GetASiCType(&type), 0u) << row.what;
    }
    EXPECT_EQ(r, row.expected != 0 ? 0u : 5u) << row.what;
    EXPECT_EQ(type, row.expected) << row.what;
  }
  xc::XMLPlatformUtils::Terminate();
}

// Two steps: the first stores the manifest and hands out its digest and
// the signature file's name (a container that a flag-less open then
// refuses); the second takes openssl's CMS over the manifest, but not one
// of two signers.
TEST_F(ASiCCAdES, TwoStepSigning) {
  XSECASiCURIResolverImpl model;
  Engine engine = Created(model, ASiCContainerE, kObjects, ASiCSignCAdES);
  ASSERT_TRUE(engine);
  XMLCh name[kZipNameChars] = {};
  BYTE* pbHash = nullptr;
  uint64_t cbHash = 0;
  EXPECT_EQ(engine->CreateSignerBegin(nullptr, 9, nullptr, name, &pbHash, &cbHash), 32u);
  EXPECT_EQ(model.GetASiCManifestsCount(), 0u);
  ASSERT_EQ(XMLOperation([&] { return engine->CreateSignerBegin(nullptr, 1, nullptr, name, &pbHash, &cbHash); }),
            0u);
  EXPECT_TRUE(xc::XMLString::equals(name, u"META-INF/signature001.p7s"));
  const Data hash(pbHash, pbHash + cbHash);
  xc::XMLPlatformUtils::fgMemoryManager->deallocate(pbHash);
  {
    const Data pending = Saved(*engine);
    XSECASiCURIResolverImpl reread(pending.data(), pending.size());
    DWORD r = 0;
    Engine none = OpenedCAdES(reread, 0, &r);
    EXPECT_EQ(r, 5u);
    Engine flagged = OpenedCAdES(reread, 1, &r);
    EXPECT_EQ(r, 0u);
  }
  ZipBytes pbManifest;
  uint64_t cbManifest = 0;
  ASSERT_EQ(model.GetEntryData(u"META-INF/ASiCManifest001.xml", &pbManifest, &cbManifest), 0u);
  m_dir.Write("m.xml", Data(pbManifest.get(), pbManifest.get() + cbManifest));
  const std::string rsa = " -signer " + m_pFixtures->CertificatePem(FixtureUser::RSA) + " -inkey " +
                          m_pFixtures->PrivateKeyPem(FixtureUser::RSA);
  const std::string ecdsa = " -signer " + m_pFixtures->CertificatePem(FixtureUser::ECDSA) + " -inkey " +
                            m_pFixtures->PrivateKeyPem(FixtureUser::ECDSA);
  ASSERT_TRUE(m_dir.Run("openssl dgst -sha256 -binary m.xml > m.sha256 && openssl cms -sign -binary -nosmimecap "
                        "-md sha256 -outform DER -in m.xml -out one.p7s" + rsa +
                        " && openssl cms -sign -binary -nosmimecap -md sha256 -outform DER -in m.xml -out two.p7s" +
                        rsa + ecdsa));
  EXPECT_EQ(hash, m_dir.Read("m.sha256"));
  const Data one = m_dir.Read("one.p7s"), two = m_dir.Read("two.p7s");
  EXPECT_EQ(XMLOperation([&] { return engine->CreateSignerEnd(1, name, two.data(), two.size()); }), 5u);
  EXPECT_EQ(model.FindEntry(name), nullptr);
  EXPECT_EQ(engine->CreateSignerEnd(1, u"META-INF/manifest.xml", one.data(), one.size()), 5u);
  EXPECT_EQ(XMLOperation([&] { return engine->CreateSignerEnd(1, name, one.data(), one.size()); }), 0u);
  EXPECT_EQ(engine->CreateSignerEnd(1, name, one.data(), one.size()), 5u);

  const Data zip = Saved(*engine);
  XSECASiCURIResolverImpl reread(zip.data(), zip.size());
  Engine opened = Opened(reread);
  ASSERT_TRUE(opened);
  BOOL covered = FALSE;
  EXPECT_EQ(Verified(*opened, 0, &covered), 0u);
  EXPECT_TRUE(covered);
}

}  // namespace
