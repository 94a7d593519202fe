// ASiC containers with XAdES signatures over the core library's provider
// objects: a new ASiC-E signed, saved, opened and verified, its signature
// file checked by xmlsec1 in the extracted container; further signatures
// appended, counted across files, checked for what they cover and removed;
// ASiC-S; two-step signing; and a container that the zip command and
// xmlsec1 made opens and verifies.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "ASiCTest.h"
#include "DsigBridgeTest.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "XML.h"
#include "XMLText.h"
#include "XSECASiC.h"
#include "XSECASiCXAdES.h"
#include "library/testing/FileStoreLibraryTestSupport.h"

namespace {

using namespace asictest;

using dsigtest::kDS;
using dsigtest::kExcC14N;
using dsigtest::kSHA256;
using dsigtest::kXAdES;

// The xadesjs side: "sign KEY CERT NAME OUT" writes a bare detached
// signature of the file NAME; "read FILE" verifies a signature file with
// the detached data beside it and prints the result and the number of
// data object formats.
const char kXadesjs[] = R"(import * as xadesjs from 'xadesjs';
import * as xmldom from '@xmldom/xmldom';
import xpath from 'xpath';
import { webcrypto, createPrivateKey, X509Certificate } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
xadesjs.setNodeDependencies({ XMLSerializer: xmldom.XMLSerializer, DOMParser: xmldom.DOMParser,
  DOMImplementation: xmldom.DOMImplementation, xpath });
xadesjs.Application.setEngine('NodeJS', webcrypto);
const alg = { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' };
// Detached references name files of the folder (percent-encoded).
const detached = async (ref) => ref.Uri && !ref.Uri.startsWith('#') ? readFileSync(decodeURIComponent(ref.Uri)) : null;
const [mode, ...args] = process.argv.slice(2);
if (mode === 'sign') {
  const [keyPem, certPem, name, out] = args;
  const pkcs8 = createPrivateKey(readFileSync(keyPem)).export({ format: 'der', type: 'pkcs8' });
  const certB64 = new X509Certificate(readFileSync(certPem)).raw.toString('base64');
  const key = await webcrypto.subtle.importKey('pkcs8', pkcs8, alg, false, ['sign']);
  const signed = new xadesjs.SignedXml();
  signed.contentHandler = detached;
  await signed.Sign(alg, key, readFileSync(name), {
    x509: [certB64], signingCertificate: certB64, references: [{ uri: encodeURI(name), hash: 'SHA-256' }],
  });
  // The bare signature: inside another root, its signed properties would
  // canonicalise with that root's namespaces.
  writeFileSync(out, new xmldom.XMLSerializer().serializeToString(signed.GetXml()));
} else {
  const doc = xadesjs.Parse(readFileSync(args[0], 'utf8'));
  const element = doc.getElementsByTagNameNS('http://www.w3.org/2000/09/xmldsig#', 'Signature')[0];
  const signed = new xadesjs.SignedXml(doc);
  signed.LoadXml(element);
  signed.contentHandler = detached;
  const ok = await signed.Verify();
  const ssp = signed.SignedProperties.SignedSignatureProperties;
  console.log([ok, signed.SignedProperties.SignedDataObjectProperties.DataObjectFormats.Count].join(' '));
}
)";

class ASiCXAdES : public asictest::ASiCTest {};

// A new ASiC-E: its signature verifies here and, taken out of the
// container by unzip, with xmlsec1 beside the data objects; the manifest
// lists the container and every data object.
TEST_F(ASiCXAdES, NewASiCEVerifiesHereAndWithXmlsec1) {
  const Data zip = NewContainer(ASiCContainerE, kObjects);
  ASSERT_FALSE(zip.empty());
  XSECASiCURIResolverImpl model(zip.data(), zip.size());
  Engine engine = Opened(model);
  ASSERT_TRUE(engine);
  ExpectOneSignerCoveringAll(*engine, ASiCContainerE, ASiCSignXAdES);

  m_dir.Write("c.asice", zip);
  ASSERT_TRUE(m_dir.Run("unzip -q c.asice -d x && cp x/META-INF/signatures001.xml x/sig.xml"));
  const std::string signature = Text(m_dir.Path("x/sig.xml"));
  EXPECT_NE(signature.find("<asic:XAdESSignatures xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\""),
            std::string::npos)
      << signature;
  EXPECT_NE(signature.find("URI=\"b%20doc.txt\""), std::string::npos) << signature;
  EXPECT_EQ(XmlsecCheck("x/sig.xml"), "");
  const std::string manifest = Text(m_dir.Path("x/META-INF/manifest.xml"));
  EXPECT_NE(manifest.find("manifest:full-path=\"/\" manifest:media-type=\"application/vnd.etsi.asic-e+zip\""),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("manifest:full-path=\"b doc.txt\" manifest:media-type=\"application/octet-stream\""), std::string::npos)
      << manifest;

  // Changed data no longer verifies.
  XSECASiCURIResolverImpl changed(zip.data(), zip.size());
  changed.RemoveEntry(u"data/a.txt");
  const std::string other = "first data objecT";
  changed.AddEntry(u"data/a.txt", nullptr, reinterpret_cast<const uint8_t*>(other.data()), other.size(),
                   XSECDataItemCopy);
  Engine again = Opened(changed);
  ASSERT_TRUE(again);
  EXPECT_EQ(Verified(*again, 0), 9u);
}

// Appended signatures go into new files and are counted across them; a
// signature over part of the content, or over one object twice, does not
// cover it all; removing a signer removes its file.
TEST_F(ASiCXAdES, AppendCountCoverAndRemove) {
  const Data zip = NewContainer(ASiCContainerE, kObjects);
  XSECASiCURIResolverImpl model(zip.data(), zip.size());
  Engine engine = Opened(model);
  ASSERT_TRUE(engine);
  const ASiCNames first = Names({u"data/a.txt"});
  const ASiCNames twice = Names({u"data/a.txt", u"data/a.txt"});
  const ASiCNames meta = Names({u"META-INF/manifest.xml"});
  EXPECT_EQ(XMLOperation([&] { return engine->AppendSign(m_key.get(), XAdESSignLevelBasic, &first); }), 0u);
  EXPECT_EQ(XMLOperation([&] { return engine->AppendSign(m_key.get(), XAdESSignLevelBasic, &twice); }), 0u);
  EXPECT_EQ(XMLOperation([&] { return engine->AppendSign(m_key.get(), XAdESSignLevelBasic, &meta); }), 5u);
  EXPECT_EQ(engine->AppendSign(nullptr, XAdESSignLevelBasic, nullptr), 4u);
  EXPECT_NE(model.FindEntry(u"META-INF/signatures002.xml"), nullptr);
  EXPECT_NE(model.FindEntry(u"META-INF/signatures003.xml"), nullptr);

  const Data saved = Saved(*engine);
  XSECASiCURIResolverImpl reread(saved.data(), saved.size());
  Engine opened = Opened(reread);
  ASSERT_TRUE(opened);
  uint64_t count = 0;
  ASSERT_EQ(XMLOperation([&] { return opened->GetSignsCount(&count); }), 0u);
  EXPECT_EQ(count, 3u);
  const BOOL expected[] = {TRUE, FALSE, FALSE};
  for (uint64_t signer = 0; signer < 3; ++signer) {
    BOOL covered = 2;
    EXPECT_EQ(Verified(*opened, signer, &covered), 0u) << signer;
    EXPECT_EQ(covered, expected[signer]) << signer;
  }
  EXPECT_EQ(XMLOperation([&] { return opened->RemoveSign(1); }), 0u);
  EXPECT_EQ(reread.FindEntry(u"META-INF/signatures002.xml"), nullptr);
  ASSERT_EQ(XMLOperation([&] { return opened->GetSignsCount(&count); }), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(XMLOperation([&] { return opened->RemoveSign(2); }), 4u);
  // The third signer is now the second.
  BOOL covered = TRUE;
  EXPECT_EQ(Verified(*opened, 1, &covered), 0u);
  EXPECT_FALSE(covered);
}

// ASiC-S: one data object, "META-INF/signatures.xml", no further signature;
// removing its only signer leaves a container without signatures.
TEST_F(ASiCXAdES, ASiCSHoldsOneSignature) {
  const Data zip = NewContainer(ASiCContainerS, {kObjects[0]});
  XSECASiCURIResolverImpl model(zip.data(), zip.size());
  EXPECT_EQ(model.FindEntry(u"META-INF/manifest.xml"), nullptr);
  Engine engine = Opened(model);
  ASSERT_TRUE(engine);
  DWORD type = 0;
  EXPECT_EQ(engine->GetASiCType(&type), 0u);
  EXPECT_EQ(type, 1u);
  BOOL covered = FALSE;
  EXPECT_EQ(Verified(*engine, 0, &covered), 0u);
  EXPECT_TRUE(covered);
  EXPECT_EQ(XMLOperation([&] { return engine->AppendSign(m_key.get(), XAdESSignLevelBasic, nullptr); }), 7u);
  EXPECT_EQ(XMLOperation([&] { return engine->RemoveSign(0); }), 0u);
  EXPECT_EQ(model.FindEntry(u"META-INF/signatures.xml"), nullptr);
  EXPECT_EQ(model.GetSignatureFilesCount(), 0u);

  // Two data objects do not make an ASiC-S container.
  XSECASiCURIResolverImpl two;
  Engine s = Created(two, ASiCContainerS, kObjects);
  ASSERT_TRUE(s);
  EXPECT_EQ(XMLOperation([&] { return s->Sign(m_key.get(), XAdESSignLevelBasic); }), 5u);
}

// Two-step signing: the first step stores a signature file without its
// value and names it; the value made with the key completes it.
TEST_F(ASiCXAdES, TwoStepSigning) {
  XSECASiCURIResolverImpl model;
  Engine engine = Created(model, ASiCContainerE, kObjects);
  ASSERT_TRUE(engine);
  IXMLCertificate* pCertificate = nullptr;
  ASSERT_EQ(m_key->GetObject(XML_OBJECT_XML_CERTIFICATE, reinterpret_cast<void**>(&pCertificate)), 0u);
  std::unique_ptr<IXMLCertificate, void (*)(IXMLCertificate*)> certificate(pCertificate,
                                                                           [](IXMLCertificate* c) { c->Release(); });
  XMLCh name[kZipNameChars] = {};
  BYTE* pbHash = nullptr;
  uint64_t cbHash = 0;
  ASSERT_EQ(XMLOperation([&] {
              return engine->CreateSignerBegin(pCertificate, 1, nullptr, name, &pbHash, &cbHash);
            }),
            0u);
  EXPECT_TRUE(xc::XMLString::equals(name, u"META-INF/signatures001.xml"));
  m_dir.Write("hash.bin", Data(pbHash, pbHash + cbHash));
  xc::XMLPlatformUtils::fgMemoryManager->deallocate(pbHash);
  ASSERT_TRUE(m_dir.Run("openssl pkeyutl -sign -inkey " + m_pFixtures->PrivateKeyPem(FixtureUser::RSA) +
                        " -pkeyopt digest:sha256 -in hash.bin -out value.bin"));
  const Data value = m_dir.Read("value.bin");
  EXPECT_EQ(engine->CreateSignerEnd(XAdESSignLevelBasic, u"META-INF/signatures009.xml", value.data(), value.size()),
            5u);
  EXPECT_EQ(XMLOperation([&] {
              return engine->CreateSignerEnd(XAdESSignLevelBasic, name, value.data(), value.size());
            }),
            0u);
  ExpectFirstSignerCoversAll(Saved(*engine));
}

// A container of other tools: the zip command packs it, and its signature
// is an xmlsec1 XAdES signature of the data object by its name in the
// container.
TEST_F(ASiCXAdES, ContainerOfTheZipCommandWithAnXmlsecSignature) {
  if (ovtest::RunQuiet("command -v zip >/dev/null") != 0) {
    const char* ci = getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "zip is missing";
    GTEST_SKIP() << "zip is missing";
  }
  ASSERT_TRUE(m_dir.Run("mkdir -p data META-INF && printf %s 'zip command data' > data/d.txt && printf %s "
                        "application/vnd.etsi.asic-e+zip > mimetype && openssl x509 -in " +
                        m_pFixtures->CertificatePem(FixtureUser::RSA) +
                        " -outform DER | openssl dgst -sha256 -binary | base64 -w0 > certdigest.txt"));
  const std::string digest = "<ds:DigestMethod Algorithm=\"" + kSHA256 + "\"/><ds:DigestValue/>";
  const std::string tmpl =
      "<asic:XAdESSignatures xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\" xmlns:ds=\"" + kDS +
      "\"><ds:Signature Id=\"id-S\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" + kExcC14N +
      "\"/><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<ds:Reference Id=\"id-S-1\" URI=\"data/d.txt\">" + digest +
      "</ds:Reference><ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#xades-id-S\">"
      "<ds:Transforms><ds:Transform Algorithm=\"" + kExcC14N + "\"/></ds:Transforms>" + digest +
      "</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/>"
      "</ds:X509Data></ds:KeyInfo><ds:Object><xades:QualifyingProperties xmlns:xades=\"" + kXAdES +
      "\" Target=\"#id-S\"><xades:SignedProperties Id=\"xades-id-S\"><xades:SignedSignatureProperties>"
      "<xades:SigningTime>2026-01-01T10:20:30Z</xades:SigningTime><xades:SigningCertificateV2><xades:Cert>"
      "<xades:CertDigest><ds:DigestMethod Algorithm=\"" + kSHA256 + "\"/><ds:DigestValue>" +
      Text(m_dir.Path("certdigest.txt")) +
      "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>"
      "</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>"
      "</ds:Signature></asic:XAdESSignatures>";
  m_dir.Write("template.xml", Data(tmpl.begin(), tmpl.end()));
  // Signed beside the data, so that the reference's name reaches it; then
  // moved into META-INF and packed.
  ASSERT_TRUE(m_dir.Run("xmlsec1 --sign --privkey-pem " + m_pFixtures->PrivateKeyPem(FixtureUser::RSA) + "," +
                        m_pFixtures->CertificatePem(FixtureUser::RSA) + " --id-attr:Id '" + kXAdES +
                        ":SignedProperties' --output META-INF/signatures001.xml template.xml 2>xmlsec1.log && "
                        "zip -q -X -0 c.asice mimetype && zip -q -r c.asice data META-INF"))
      << Text(m_dir.Path("xmlsec1.log"));
  ExpectFirstSignerCoversAll(m_dir.Read("c.asice"));
}

// xadesjs (from the npm registry, once into the build tree) verifies the
// signature of a new container beside its data, and signs a data object
// of a container that the zip command packs and that then verifies here.
TEST_F(ASiCXAdES, XadesjsReadsOursAndSignsOne) {
  if (ovtest::RunQuiet("command -v node npm zip >/dev/null") != 0) {
    const char* ci = getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "node, npm or zip is missing";
    GTEST_SKIP() << "node, npm or zip is missing";
  }
  const std::string cache = std::string(OV_LIB_DIR) + "/../testcache/xadesjs-asic";
  if (ovtest::RunQuiet("test -d " + cache + "/node_modules/xadesjs") != 0 &&
      !m_dir.Run("mkdir -p " + cache + " && npm install --no-audit --no-fund --silent --prefix " + cache +
                 " xadesjs@2 @xmldom/xmldom xpath >npm.log 2>&1"))
    GTEST_SKIP() << "xadesjs could not be installed: " << Text(m_dir.Path("npm.log"));
  m_dir.Write("asic.mjs", Data(kXadesjs, kXadesjs + strlen(kXadesjs)));
  ASSERT_TRUE(m_dir.Run("ln -s " + cache + "/node_modules node_modules"));

  m_dir.Write("ours.asice", NewContainer(ASiCContainerE, kObjects));
  ASSERT_TRUE(m_dir.Run("unzip -q ours.asice -d x"));
  ovtest::ShellResult read =
      ovtest::RunShell("cd " + m_dir.Path("x") + " && node ../asic.mjs read META-INF/signatures001.xml 2>&1");
  EXPECT_EQ(read.output, "true 2\n");

  ASSERT_TRUE(m_dir.Run("mkdir -p c/data c/META-INF && cd c && printf %s 'xadesjs data' > data/d.txt && printf %s "
                        "application/vnd.etsi.asic-e+zip > mimetype && node ../asic.mjs sign " +
                        m_pFixtures->PrivateKeyPem(FixtureUser::RSA) + " " +
                        m_pFixtures->CertificatePem(FixtureUser::RSA) +
                        " data/d.txt META-INF/signatures001.xml 2>../node.log && zip -q -X -0 ../c.asice mimetype && "
                        "zip -q -r ../c.asice data META-INF"))
      << Text(m_dir.Path("node.log"));
  ExpectFirstSignerCoversAll(m_dir.Read("c.asice"));
}

}  // namespace
