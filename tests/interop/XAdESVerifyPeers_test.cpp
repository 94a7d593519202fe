// The XAdES engine's reading side over the core library's provider
// objects, in a started library: XAdES-B signatures that xmlsec1 makes from
// templates (detached, enveloping, enveloped; RSA and ECDSA) and that
// xadesjs makes verify, their signer data reach the store, and signatures
// rewrapped so that the core signature still verifies (xmlsec1 says so)
// but reads other properties or data are refused.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "DsigBridgeTest.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "XML.h"
#include "XMLText.h"
#include "XSECCryptoProviderImpl.h"
#include "XSECXAdES.h"
#include "XSECXAdESURIResolverImpl.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "documents/xml/XMLCryptoObjects.h"

namespace {

namespace xc = XERCES_CPP_NAMESPACE;
using Bytes = std::vector<uint8_t>;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

using dsigtest::kDS;
using dsigtest::kExcC14N;
using dsigtest::kSHA256;
using dsigtest::kXAdES;
const std::string kDetachedName = "data item.txt";
const std::string kDetachedData = "detached data";
const std::string kEnvelopingData = "enveloping data";
const std::string kEnvelopedText = "enveloped text";

// The xadesjs signer: an enveloped XAdES-B signature of the document with
// the key and certificate given (PEM), signing time 08:20:30.000 UTC.
const char kXadesjsSign[] = R"(import * as xadesjs from 'xadesjs';
import * as xmldom from '@xmldom/xmldom';
import xpath from 'xpath';
import { webcrypto, createPrivateKey, X509Certificate } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
xadesjs.setNodeDependencies({ XMLSerializer: xmldom.XMLSerializer, DOMParser: xmldom.DOMParser,
  DOMImplementation: xmldom.DOMImplementation, xpath });
xadesjs.Application.setEngine('NodeJS', webcrypto);
const [keyPem, certPem, out] = process.argv.slice(2);
const keyObject = createPrivateKey(readFileSync(keyPem));
const pkcs8 = keyObject.export({ format: 'der', type: 'pkcs8' });
const certB64 = new X509Certificate(readFileSync(certPem)).raw.toString('base64');
const curves = { prime256v1: 'P-256', secp384r1: 'P-384', secp521r1: 'P-521' };
const alg = keyObject.asymmetricKeyType === 'ec'
  ? { name: 'ECDSA', namedCurve: curves[keyObject.asymmetricKeyDetails.namedCurve], hash: 'SHA-256' }
  : { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' };
const key = await webcrypto.subtle.importKey('pkcs8', pkcs8, alg, false, ['sign']);
const doc = xadesjs.Parse('<Doc xmlns="urn:test"><Item>xadesjs text</Item></Doc>');
const signedXml = new xadesjs.SignedXml();
await signedXml.Sign(alg, key, doc, {
  x509: [certB64], signingCertificate: certB64, signingTime: { value: new Date('2026-01-01T08:20:30Z') },
  references: [{ uri: '', hash: 'SHA-256', transforms: ['enveloped', 'exc-c14n'] }],
});
doc.documentElement.appendChild(signedXml.GetXml());
writeFileSync(out, new xmldom.XMLSerializer().serializeToString(doc));
)";

enum class Form { Detached, Enveloping, Enveloped };

std::u16string U16(const std::string& s) {
  ParserText p = XMLChFromUTF8(s.data(), s.size());
  return p ? std::u16string(p.get()) : std::u16string();
}

bool Replace(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

// Cut: removes the first span from `begin` to the end of `end` and returns it.
std::string Cut(std::string& text, const std::string& begin, const std::string& end) {
  size_t from = text.find(begin);
  size_t to = from == std::string::npos ? from : text.find(end, from);
  if (to == std::string::npos) return "";
  std::string span = text.substr(from, to + end.size() - from);
  text.erase(from, span.size());
  return span;
}

std::string WithoutDeclaration(std::string xml) {
  if (xml.compare(0, 5, "<?xml") == 0) xml.erase(0, xml.find("?>") + 2);
  while (!xml.empty() && (xml[0] == '\n' || xml[0] == '\r')) xml.erase(0, 1);
  return xml;
}

// What one verification gave, with what the store says of the signer.
struct Outcome {
  DWORD code = 0;
  uint64_t type = 0;
  SYSTEMTIME signingTime{};
  ULONGLONG level = 0;
  std::vector<std::string> names;
  std::string reference;  // what GetReference gives for the first name
};

class XAdESVerifyPeers : public dsigtest::DsigBridgeTest {
 protected:
  void SetUp() override {
    DsigBridgeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_dir.Write(kDetachedName, Bytes(kDetachedData.begin(), kDetachedData.end()));
  }

  std::string Read(const std::string& name) {
    Bytes b = m_dir.Read(name);
    return std::string(b.begin(), b.end());
  }

  // Template: a XAdES-B signature of one data item with the user's
  // certificate digest, for xmlsec1 to sign; `uri` is the detached item's.
  std::string Template(FixtureUser user, Form form, const std::string& uri) {
    EXPECT_TRUE(m_dir.Run("openssl x509 -in " + m_pFixtures->CertificatePem(user) +
                          " -outform DER | openssl dgst -sha256 -binary | base64 -w0 > certdigest.txt"));
    const std::string method = user == FixtureUser::ECDSA ? "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"
                                                          : "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
    const std::string digest = "<ds:DigestMethod Algorithm=\"" + kSHA256 + "\"/><ds:DigestValue/>";
    std::string reference, objects;
    if (form == Form::Detached) {
      reference = "<ds:Reference Id=\"id-S-1\" URI=\"" + uri + "\">" + digest + "</ds:Reference>";
    } else if (form == Form::Enveloping) {
      reference = "<ds:Reference Id=\"id-S-1\" Type=\"" + kDS + "Object\" URI=\"#o-id-S-1\"><ds:Transforms>" +
                  "<ds:Transform Algorithm=\"" + kDS + "base64\"/></ds:Transforms>" + digest + "</ds:Reference>";
      objects = "<ds:Object Id=\"o-id-S-1\">ZW52ZWxvcGluZyBkYXRh</ds:Object>";
    } else {
      reference = "<ds:Reference Id=\"id-S-1\" URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"" + kDS +
                  "enveloped-signature\"/><ds:Transform Algorithm=\"" + kExcC14N + "\"/></ds:Transforms>" + digest +
                  "</ds:Reference>";
    }
    std::string signature =
        "<ds:Signature xmlns:ds=\"" + kDS + "\" Id=\"id-S\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" +
        kExcC14N + "\"/><ds:SignatureMethod Algorithm=\"" + method + "\"/>" + reference +
        "<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#xades-id-S\"><ds:Transforms>"
        "<ds:Transform Algorithm=\"" + kExcC14N + "\"/></ds:Transforms>" + digest +
        "</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/>"
        "</ds:X509Data></ds:KeyInfo><ds:Object><xades:QualifyingProperties xmlns:xades=\"" + kXAdES +
        "\" Target=\"#id-S\"><xades:SignedProperties Id=\"xades-id-S\"><xades:SignedSignatureProperties>"
        // A zone offset: the store gets the time in UTC.
        "<xades:SigningTime>2026-01-01T10:20:30+02:00</xades:SigningTime><xades:SigningCertificateV2><xades:Cert>"
        "<xades:CertDigest><ds:DigestMethod Algorithm=\"" + kSHA256 + "\"/><ds:DigestValue>" + Read("certdigest.txt") +
        "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>"
        "</xades:SignedSignatureProperties><xades:SignedDataObjectProperties><xades:DataObjectFormat "
        "ObjectReference=\"#id-S-1\"><xades:MimeType>text/plain</xades:MimeType></xades:DataObjectFormat>"
        "</xades:SignedDataObjectProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>" +
        objects + "</ds:Signature>";
    if (form == Form::Enveloped)
      return "<Doc xmlns=\"urn:test\"><Item>" + kEnvelopedText + "</Item>" + signature + "</Doc>";
    return signature;
  }

  std::string IdAttributes() const {
    return "--id-attr:Id '" + kDS + ":Object' --id-attr:Id '" + kXAdES + ":SignedProperties' --id-attr:Id '" + kDS +
           ":Signature'";
  }

  // XmlsecSign: the template signed by xmlsec1 with the user's key; empty
  // when xmlsec1 refused.
  std::string XmlsecSign(FixtureUser user, Form form, const std::string& uri = "data%20item.txt") {
    const std::string tmpl = Template(user, form, uri);
    m_dir.Write("template.xml", Bytes(tmpl.begin(), tmpl.end()));
    if (!m_dir.Run("xmlsec1 --sign --privkey-pem " + m_pFixtures->PrivateKeyPem(user) + "," +
                   m_pFixtures->CertificatePem(user) + " " + IdAttributes() +
                   " --output signed.xml template.xml 2>xmlsec1.log"))
      return "";
    return WithoutDeclaration(Read("signed.xml"));
  }

  bool XmlsecAccepts(FixtureUser user, const std::string& xml) {
    m_dir.Write("check.xml", Bytes(xml.begin(), xml.end()));
    return m_dir.Run("xmlsec1 --verify --pubkey-cert-pem " + m_pFixtures->CertificatePem(user) + " " +
                     IdAttributes() + " check.xml >/dev/null 2>&1");
  }

  // Verify: the document through our engine, with the detached item given
  // by name, without the check of the signer's certificate (flag 1).
  Outcome Verify(const std::string& xml, const std::string& itemName = kDetachedName,
                 const std::string& itemData = kDetachedData) {
    Outcome o;
    XSECXAdESURIResolverImpl resolver;
    const std::u16string name = U16(itemName);
    resolver.AddItem(name.c_str(), u"text/plain", reinterpret_cast<const uint8_t*>(itemData.data()), itemData.size(),
                     XSECDataItemCopy);
    XSECXAdES engine(&resolver, m_pFactory.get());
    IXMLSignatureStore* store = nullptr;
    o.code = XMLOperation([&] {
      DWORD r = engine.Load(reinterpret_cast<const BYTE*>(xml.data()), xml.size(), nullptr, false, nullptr);
      if (r != XML_OK) return r;
      XAdESSignType type = XAdESSignTypeUnknown;
      if ((r = engine.GetSignatureType(&type)) != XML_OK) return r;
      o.type = type;
      return engine.Verify(nullptr, 0, 0, 1, &store);
    });
    if (store == nullptr) return o;
    store->GetSigningTime(&o.signingTime);
    o.level = store->GetSignLevel();
    for (DWORD i = 0; i < store->GetReferenceNamesCount(); ++i) o.names.push_back(store->GetReferenceName(i));
    store->Release();
    if (o.type != XAdESSignTypeDetached) {
      BYTE* pb = nullptr;
      uint64_t cb = 0;
      const std::u16string first = o.names.empty() ? u"" : U16(o.names[0]);
      DWORD r = XMLOperation([&] { return engine.GetReference(first.c_str(), &pb, &cb); });
      EXPECT_EQ(r, 0u);
      if (r == XML_OK) o.reference.assign(reinterpret_cast<const char*>(pb), cb);
      xc::XMLPlatformUtils::fgMemoryManager->deallocate(pb);
    }
    return o;
  }

  ovtest::TempFolder m_dir{"xadesverify_"};
};

// Each form and key that xmlsec1 signs verifies, with its signing time in
// UTC, its level and its reference name in the store and, enveloping and
// enveloped, the data it covers; changed data is refused with 9.
TEST_F(XAdESVerifyPeers, XmlsecMadeSignaturesVerify) {
  const struct {
    Form form;
    uint64_t type;
    const char* name;
    const char* reference;
  } forms[] = {{Form::Detached, XAdESSignTypeDetached, "data item.txt", ""},
               {Form::Enveloping, XAdESSignTypeEnveloping, "#o-id-S-1", "enveloping data"},
               {Form::Enveloped, XAdESSignTypeEnveloped, "", "<Doc xmlns=\"urn:test\"><Item>enveloped text</Item></Doc>"}};
  for (FixtureUser user : {FixtureUser::RSA, FixtureUser::ECDSA}) {
    for (const auto& f : forms) {
      // The ECDSA key once, in the form that decodes its data itself.
      if (user == FixtureUser::ECDSA && f.form != Form::Enveloping) continue;
      SCOPED_TRACE(std::string(SigningFixtures::Name(user)) + " " + std::to_string(f.type));
      const std::string xml = XmlsecSign(user, f.form);
      ASSERT_FALSE(xml.empty()) << Read("xmlsec1.log");
      Outcome o = Verify(xml);
      ASSERT_EQ(o.code, 0u) << xml;
      EXPECT_EQ(o.type, f.type);
      EXPECT_EQ(o.signingTime.wYear, 2026);
      EXPECT_EQ(o.signingTime.wHour, 8);
      EXPECT_EQ(o.signingTime.wMinute, 20);
      EXPECT_EQ(o.level, 1u);
      ASSERT_EQ(o.names.size(), 1u);
      EXPECT_EQ(o.names[0], f.name);
      if (f.form != Form::Detached) {
        EXPECT_NE(o.reference.find(f.reference), std::string::npos) << o.reference;
      }
      if (f.form == Form::Enveloped) {
        EXPECT_EQ(o.reference.find("Signature"), std::string::npos) << o.reference;
      }

      std::string changed = xml;
      if (f.form == Form::Detached) {
        EXPECT_EQ(Verify(xml, kDetachedName, "detached date").code, 9u);
      } else {
        ASSERT_TRUE(Replace(changed, f.form == Form::Enveloped ? "enveloped text" : "ZW52ZWxvcGluZyBkYXRh",
                            f.form == Form::Enveloped ? "enveloped test" : "ZW52ZWxvcGluZyBkYXRi"));
        EXPECT_EQ(Verify(changed).code, 9u);
      }
    }
  }
}

// Signatures rewrapped so that xmlsec1 still verifies their core but that
// would read properties or data other than the signed ones in their place
// are refused; so is a reference that reaches outside the document.
TEST_F(XAdESVerifyPeers, WrappedSignaturesAreRefused) {
  const FixtureUser user = FixtureUser::RSA;
  const std::string detached = XmlsecSign(user, Form::Detached);
  ASSERT_FALSE(detached.empty()) << Read("xmlsec1.log");
  const std::string enveloping = XmlsecSign(user, Form::Enveloping);
  ASSERT_FALSE(enveloping.empty()) << Read("xmlsec1.log");
  ASSERT_EQ(Verify(detached).code, 0u);
  ASSERT_EQ(Verify(enveloping).code, 0u);

  // A part of the signature moved out beside it, under a new root.
  auto movedOut = [](std::string xml, const std::string& begin) {
    const std::string part = Cut(xml, begin, "</ds:Object>");
    EXPECT_FALSE(part.empty()) << begin;
    return "<Wrap xmlns:ds=\"" + kDS + "\">" + xml + part + "</Wrap>";
  };
  // The qualifying properties' Object moved out.
  const std::string moved = movedOut(detached, "<ds:Object><xades:QualifyingProperties");
  // The qualifying properties aimed at another signature.
  std::string otherTarget = detached;
  ASSERT_TRUE(Replace(otherTarget, "Target=\"#id-S\"", "Target=\"#id-T\""));
  // The signed data Object moved out of the enveloping signature.
  const std::string outside = movedOut(enveloping, "<ds:Object Id=\"o-id-S-1\">");
  // A second element with the signed properties' id.
  std::string duplicate = enveloping;
  ASSERT_TRUE(Replace(duplicate, "</ds:Signature>", "<ds:Object Id=\"xades-id-S\">x</ds:Object></ds:Signature>"));

  const struct {
    const char* what;
    const std::string& xml;
    bool coreVerifies;
  } rows[] = {{"signed properties moved out of the signature", moved, true},
              {"qualifying properties aimed at another signature", otherTarget, true},
              {"signed data object outside the signature", outside, true},
              {"duplicate id", duplicate, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.coreVerifies) {
      EXPECT_TRUE(XmlsecAccepts(user, row.xml)) << row.xml;
    }
    EXPECT_EQ(Verify(row.xml).code, 5u) << row.xml;
  }

  // A reference to a file outside the document: xmlsec1 reads the file and
  // accepts; our engine reaches the items it was given only.
  const std::string outsideFile = "file://" + m_dir.Path(kDetachedName);
  const std::string file = XmlsecSign(user, Form::Detached, outsideFile);
  ASSERT_FALSE(file.empty()) << Read("xmlsec1.log");
  EXPECT_TRUE(XmlsecAccepts(user, file));
  EXPECT_EQ(Verify(file).code, 5u);
  EXPECT_EQ(Verify(file, outsideFile).code, 0u);
}

// Enveloped XAdES-B signatures that xadesjs makes (RSA and ECDSA, with
// SigningCertificate and a signing time with a fraction) verify; a changed
// document is refused. xadesjs comes from the npm registry into the test's
// own folder; without it the test is skipped.
TEST_F(XAdESVerifyPeers, XadesjsMadeSignaturesVerify) {
  if (ovtest::RunQuiet("node --version") != 0) GTEST_SKIP() << "node is missing";
  m_dir.Write("sign.mjs", Bytes(kXadesjsSign, kXadesjsSign + strlen(kXadesjsSign)));
  if (!m_dir.Run("npm install --no-audit --no-fund --silent --prefix . xadesjs@2 @xmldom/xmldom xpath "
                 ">npm.log 2>&1"))
    GTEST_SKIP() << "xadesjs could not be installed: " << Read("npm.log");
  for (FixtureUser user : {FixtureUser::RSA, FixtureUser::ECDSA}) {
    SCOPED_TRACE(SigningFixtures::Name(user));
    ASSERT_TRUE(m_dir.Run("node sign.mjs " + m_pFixtures->PrivateKeyPem(user) + " " +
                          m_pFixtures->CertificatePem(user) + " xadesjs.xml 2>node.log"))
        << Read("node.log");
    const std::string xml = Read("xadesjs.xml");
    Outcome o = Verify(xml);
    ASSERT_EQ(o.code, 0u) << xml;
    EXPECT_EQ(o.type, XAdESSignTypeEnveloped);
    EXPECT_EQ(o.signingTime.wHour, 8);
    EXPECT_EQ(o.signingTime.wSecond, 30);
    EXPECT_EQ(o.signingTime.wMilliseconds, 0);
    EXPECT_EQ(o.level, 1u);
    EXPECT_NE(o.reference.find("<Item>xadesjs text</Item>"), std::string::npos) << o.reference;
    std::string changed = xml;
    ASSERT_TRUE(Replace(changed, "xadesjs text", "xadesjs test"));
    EXPECT_EQ(Verify(changed).code, 9u);
  }
}

}  // namespace
