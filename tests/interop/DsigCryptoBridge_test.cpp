// The XML library's crypto bridge over the core library's provider
// objects, in a started library: xml-security-c signs enveloped signatures
// through it that xmlsec1 accepts, it verifies what xmlsec1 signs, a
// flipped byte is refused, the national methods make a round trip, and a
// signature method never goes with a certificate of another key type.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/dsig/DSIGKeyInfoX509.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "DsigBridgeTest.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "XMLText.h"
#include "XSECCryptoProviderImpl.h"
#include "XSECNationalAlgorithms.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "cms/testing/SigningTestSupport.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "formats/codecs/TextCodecs.h"
#include "keys/PrivateKeyOpening.h"

namespace {

namespace xc = XERCES_CPP_NAMESPACE;
using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

// UTF-16 forms for the XML libraries, whose XMLCh takes these u"" literals. The strings of similar
// name in dsigtest are narrow ones for building text; they live in another namespace, so the two
// sets do not clash.
const XMLCh kExcC14N[] = u"http://www.w3.org/2001/10/xml-exc-c14n#";
const XMLCh kSHA256[] = u"http://www.w3.org/2001/04/xmlenc#sha256";
const XMLCh kRSASHA256[] = u"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
const XMLCh kECDSASHA256[] = u"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
const XMLCh kDSIG[] = u"http://www.w3.org/2000/09/xmldsig#";

// Tests change the first "Signed text" they find in the signed output, so these words should occur
// once and stay 11 characters long.
const char kDocument[] = "<Doc xmlns=\"urn:test\"><Item n=\"1\">Signed text</Item><Item n=\"2\">more</Item></Doc>";

// The encoder allocates its result, which goes back through CodecFreeMemory once copied. A null
// result gives an empty string. The const_cast is there because Blob holds a plain BYTE pointer.
std::string B64(const Bytes& b) {
  const Blob blob = {(DWORD)b.size(), const_cast<BYTE*>(b.data())};
  char* p = Base64Encode(&blob, nullptr);
  std::string s = p != nullptr ? p : "";
  CodecFreeMemory(p);
  return s;
}

// Widens byte by byte, which is right for ASCII only; the callers pass Base64 text and algorithm
// URIs.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A parsed document with its parser.
struct Parsed {
  // The parser owns the document, so the two travel together. Moving a Parsed moves only the
  // pointer to the parser, and doc stays valid as long as the struct lives.
  std::unique_ptr<xc::XercesDOMParser> parser{new xc::XercesDOMParser()};
  xc::DOMDocument* doc = nullptr;
};

Parsed Parse(const std::string& xml) {
  Parsed p;
  // Without namespace processing the lookup of Signature by namespace and local name would find
  // nothing.
  p.parser->setDoNamespaces(true);
  p.parser->setCreateEntityReferenceNodes(false);
  // The false leaves the buffer with the caller. The source only points into xml, which is enough
  // because parsing ends before this function returns.
  xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "doc", false);
  p.parser->parse(source);
  p.doc = p.parser->getDocument();
  return p;
}

// Writes the document as it stands, with no formatting asked for: added white space would be part
// of the signed content and break the digest.
std::string Serialize(xc::DOMDocument* doc) {
  xc::DOMImplementation* impl = xc::DOMImplementationRegistry::getDOMImplementation(u"LS");
  std::unique_ptr<xc::DOMLSSerializer> writer(static_cast<xc::DOMImplementationLS*>(impl)->createLSSerializer());
  std::unique_ptr<xc::DOMLSOutput> out(static_cast<xc::DOMImplementationLS*>(impl)->createLSOutput());
  xc::MemBufFormatTarget target;
  out->setByteStream(&target);
  // UTF-8 lets the tests search and edit the result as an ordinary std::string and hand the same
  // bytes to xmlsec1.
  out->setEncoding(u"UTF-8");
  writer->write(doc, out.get());
  return std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
}

// The first Signature in document order, or null when there is none.
xc::DOMElement* SignatureElement(xc::DOMDocument* doc) {
  xc::DOMNodeList* list = doc->getElementsByTagNameNS(kDSIG, u"Signature");
  return list->getLength() > 0 ? static_cast<xc::DOMElement*>(list->item(0)) : nullptr;
}

// The outcome of one verification: the result code of the provider
// exception, 5 for another exception, or 0 / 9 for valid / invalid.
DWORD Verify(IXMLCryptoProviderFactory* factory, const std::string& xml) {
  Parsed p = Parse(xml);
  // Checked before the provider makes a signature object, so this early return has nothing to
  // release.
  if (p.doc == nullptr || SignatureElement(p.doc) == nullptr)
    return XML_BAD_DATA;
  XSECProvider prov;
  DSIGSignature* sig = prov.newSignatureFromDOM(p.doc, SignatureElement(p.doc));
  DWORD result;
  try {
    // load reads the Signature element into the object and has to come before verify; it is inside
    // the try because it throws on content it cannot take.
    sig->load();
    XSECKeyInfoResolverImpl resolver(factory);
    // The key comes from the document's own KeyInfo through the factory, so the certificate inside
    // the text decides which key checks the signature.
    sig->setKeyInfoResolver(&resolver);
    // A wrong digest and a wrong signature value both make verify return false, so changed content
    // and a changed signature both come out as 9.
    result = sig->verify() ? XML_OK : XML_INVALID_SIGNATURE;
  } catch (const XSECCryptoProviderException& e) {
    // The provider's exception is caught ahead of the general one, which would turn codes such as
    // 3 and 7 into 5.
    result = e.GetCode();
  } catch (...) {
    result = XML_BAD_DATA;
  }
  // Reached on every path after the try, since the last handler takes any exception; prov made the
  // object and takes it back.
  prov.releaseSignature(sig);
  return result;
}

class DsigCryptoBridge : public dsigtest::DsigBridgeTest {
 protected:
  void TearDown() override {
    // The keys and certificates of m_pki are let go before the base class tears the library down,
    // because they are objects of that library.
    m_pki.Clear();
    CryptoLibraryTest::TearDown();
  }

  // Sign: an enveloped signature over the document made by xml-security-c
  // with the key, the methods and the certificate in its KeyInfo; the
  // provider code of a refusal, or 0 with the serialised document.
  DWORD Sign(IXMLPrivateKey* key, const XMLCh* signatureURI, const XMLCh* digestURI, const Bytes& certificate,
             std::string& xml) {
    Parsed p = Parse(kDocument);
    XSECProvider prov;
    DSIGSignature* sig = prov.newSignature();
    DWORD result = XML_OK;
    try {
      sig->setDSIGNSPrefix(u"ds");
      xc::DOMElement* node = sig->createBlankSignature(p.doc, kExcC14N, signatureURI);
      // The new Signature element is not yet part of the document. It is put in place before
      // signing, since the reference below covers the document around it.
      p.doc->getDocumentElement()->appendChild(node);
      // The empty URI means the whole document, this signature included. The enveloped transform
      // therefore comes first and takes the signature out, and canonicalization then turns the
      // rest into the bytes to digest. In the other order the transform would be given bytes
      // instead of nodes.
      DSIGReference* ref = sig->createReference(u"", digestURI);
      ref->appendEnvelopedSignatureTransform();
      ref->appendCanonicalizationTransform(kExcC14N);
      const std::u16string text = U16(B64(certificate));
      // Puts the certificate in KeyInfo, the place from which Verify later gets its key.
      sig->appendX509Data()->appendX509Certificate(text.c_str());
      // Only ECDSA keys use the EC class. Every other kind, DSTU 4145 among them, travels in the
      // RSA class, which keeps the real type beside it. The signature object takes over the
      // wrapper, while the caller still releases its own reference to key.
      if (key->GetKeyType() == XML_KEY_ECDSA)
        sig->setSigningKey(new XSECCryptoKeyECImpl(m_pFactory.get(), key));
      else
        sig->setSigningKey(new XSECCryptoKeyRSAImpl(m_pFactory.get(), key));
      sig->sign();
      // xml is assigned only after sign has returned, so a refused call leaves the caller's string
      // as it was.
      xml = Serialize(p.doc);
    } catch (const XSECCryptoProviderException& e) {
      // A provider exception is a possible expected outcome: its code is returned and its message
      // kept for the test to print. The two handlers below are for outcomes no test expects, so
      // they fail the test as well as returning 5.
      result = e.GetCode();
      m_lastMessage = e.getMsg();
    } catch (const XSECException& e) {
      std::string msg;
      // This exception's message is UTF-16 and is converted for gtest; the crypto exception's
      // below is already narrow.
      UTF8FromXMLCh(e.getMsg(), msg);
      ADD_FAILURE() << msg;
      result = XML_BAD_DATA;
    } catch (const XSECCryptoException& e) {
      ADD_FAILURE() << e.getMsg();
      result = XML_BAD_DATA;
    }
    prov.releaseSignature(sig);
    return result;
  }

  // Text of the last provider refusal; a later success does not clear it.
  std::string m_lastMessage;
  // Stays empty until a test calls Make; only the tests with national keys do.
  cmstest::NationalPki m_pki;
  ovtest::TempFolder m_dir{"ovdsigbridge_"};
};

// One key type of the W3C algorithms. The method's URI is held twice, in UTF-16 for xml-security-c
// and as narrow text for the template given to xmlsec1, and both must name the same method.
struct W3CRow {
  FixtureUser user;
  ULONGLONG kind;
  const XMLCh* signatureURI;
  const char* xmlsecTemplateMethod;
};
const W3CRow kW3CRows[] = {
    {FixtureUser::RSA, PKI_KEY_RSA, kRSASHA256, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
    {FixtureUser::ECDSA, PKI_KEY_ECDSA, kECDSASHA256, "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"},
};

// What the bridge signs xmlsec1 accepts with the certificate's key, and
// refuses with one byte of the signature value flipped; the bridge itself
// refuses the flipped one too.
TEST_F(DsigCryptoBridge, XmlsecAcceptsWhatTheBridgeSigns) {
  for (const W3CRow& row : kW3CRows) {
    SCOPED_TRACE(SigningFixtures::Name(row.user));
    IXMLPrivateKey* key = PrivateKey(row.user, row.kind);
    ASSERT_NE(key, nullptr);
    const Bytes cert = SigningFixtures::Read(m_pFixtures->Certificate(row.user));
    std::string xml;
    ASSERT_EQ(Sign(key, row.signatureURI, kSHA256, cert, xml), 0u);
    // Released after Sign has returned, since the signature used the key until then.
    key->Release();
    m_dir.Write("signed.xml", Bytes(xml.begin(), xml.end()));
    // xmlsec1 gets the certificate from the fixture file, independently of the copy the bridge
    // wrote into KeyInfo.
    const std::string verify = "xmlsec1 --verify --pubkey-cert-pem " + m_pFixtures->CertificatePem(row.user) + " ";
    EXPECT_TRUE(m_dir.Run(verify + "signed.xml")) << xml;
    EXPECT_EQ(Verify(m_pFactory.get(), xml), 0u);

    // One byte of the signature value changed.
    const size_t at = xml.find("SignatureValue>") + 20;
    std::string bad = xml;
    // An A becomes B and anything else becomes A. The character always differs and stays in the
    // Base64 alphabet, so the text still decodes and the refusal is about the value.
    bad[at] = bad[at] == 'A' ? 'B' : 'A';
    m_dir.Write("bad.xml", Bytes(bad.begin(), bad.end()));
    EXPECT_FALSE(m_dir.Run(verify + "bad.xml"));
    EXPECT_EQ(Verify(m_pFactory.get(), bad), 9u);
    // The signed content changed.
    std::string changed = xml;
    // Here SignedInfo and its signature are untouched and the reference digest no longer fits,
    // which is the other way to reach 9.
    changed.replace(changed.find("Signed text"), 11, "Signed test");
    EXPECT_EQ(Verify(m_pFactory.get(), changed), 9u);
  }
}

// What xmlsec1 signs from a template the bridge verifies.
TEST_F(DsigCryptoBridge, TheBridgeVerifiesWhatXmlsecSigns) {
  for (const W3CRow& row : kW3CRows) {
    SCOPED_TRACE(SigningFixtures::Name(row.user));
    // The empty DigestValue, SignatureValue and X509Certificate elements are the places xmlsec1
    // fills in. The reference has the enveloped transform alone, so the default canonicalization
    // of XML signatures applies to it, a path that Sign above does not take because it names
    // exclusive canonicalization.
    const std::string tmpl = std::string("<Doc xmlns=\"urn:test\"><Item>xmlsec1 text</Item>") +
                             "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
                             "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
                             "<ds:SignatureMethod Algorithm=\"" +
                             row.xmlsecTemplateMethod +
                             "\"/><ds:Reference URI=\"\"><ds:Transforms>"
                             "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                             "</ds:Transforms><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                             "<ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/>"
                             "<ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo>"
                             "</ds:Signature></Doc>";
    m_dir.Write("tmpl.xml", Bytes(tmpl.begin(), tmpl.end()));
    // The list after --privkey-pem is the key and then its certificate. The certificate is what
    // xmlsec1 writes into KeyInfo, and the bridge needs it there to find the key.
    ASSERT_TRUE(m_dir.Run("xmlsec1 --sign --privkey-pem " + m_pFixtures->PrivateKeyPem(row.user) + "," +
                          m_pFixtures->CertificatePem(row.user) + " --output out.xml tmpl.xml"));
    const Bytes out = m_dir.Read("out.xml");
    const std::string xml(out.begin(), out.end());
    EXPECT_EQ(Verify(m_pFactory.get(), xml), 0u) << xml;
    std::string changed = xml;
    // Both texts are 12 characters long, so a single letter of the signed content changes.
    changed.replace(changed.find("xmlsec1 text"), 12, "xmlsec2 text");
    EXPECT_EQ(Verify(m_pFactory.get(), changed), 9u);
  }
}

// Each DSTU 4145 method with its digest signs and verifies through the
// provider; a changed signature value or content is refused.
TEST_F(DsigCryptoBridge, NationalMethodsRoundTrip) {
  ASSERT_TRUE(m_pki.Make("M257_PB"));
  cmstest::Party& signer = m_pki.Signer();
  // Each row pairs a signature method with its digest method. size is the digest's length in
  // bytes, so the 384-bit row has 384 / 8 = 48. Family 1 goes with GOST 34.311 and family 3 with
  // DSTU 7564; both numbers are handed to the factory and must fit the URIs.
  const struct {
    const XMLCh* signatureURI;
    const XMLCh* digestURI;
    ULONGLONG family, size;
  } rows[] = {{s_szURIDSTU4145_GOST34311, s_szURIGOST34311, 1, 32},
              {s_szURIDSTU4145_DSTU7564_256, s_szURIDSTU7564_256, 3, 32},
              {s_szURIDSTU4145_DSTU7564_384, s_szURIDSTU7564_384, 3, 48},
              {s_szURIDSTU4145_DSTU7564_512, s_szURIDSTU7564_512, 3, 64}};
  for (const auto& row : rows) {
    std::string uri;
    UTF8FromXMLCh(row.signatureURI, uri);
    SCOPED_TRACE(uri);
    // key and cert are lent from the signer, which keeps them for the next row; only the object
    // made from them is released in the loop.
    XMLPrivateKeyInfo info = {2, PKI_KEY_NATIONAL, signer.key.get(), signer.cert.get(), row.family, row.size};
    IXMLPrivateKey* key = nullptr;
    ASSERT_EQ(m_pFactory->CreatePrivateKey(&info, &key), 0u);
    std::string xml;
    ASSERT_EQ(Sign(key, row.signatureURI, row.digestURI, signer.der, xml), 0u) << m_lastMessage;
    key->Release();
    std::string digest;
    UTF8FromXMLCh(row.digestURI, digest);
    // Looks for the algorithms in the finished text, so a signature made with another digest or
    // method could not pass just because it verifies against itself.
    EXPECT_NE(xml.find("Algorithm=\"" + digest + "\""), std::string::npos);
    EXPECT_NE(xml.find("Algorithm=\"" + uri + "\""), std::string::npos);
    EXPECT_EQ(Verify(m_pFactory.get(), xml), 0u) << xml;
    const size_t at = xml.find("SignatureValue>") + 20;
    std::string bad = xml;
    bad[at] = bad[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Verify(m_pFactory.get(), bad), 9u);
    std::string changed = xml;
    changed.replace(changed.find("Signed text"), 11, "Signed test");
    EXPECT_EQ(Verify(m_pFactory.get(), changed), 9u);
  }
}

// A signature method of one key family never signs or verifies with a key
// of another: the RSA signature relabelled as DSTU 4145 (and the national
// one relabelled as RSA) is refused with 3, and so is signing so.
TEST_F(DsigCryptoBridge, SignatureMethodMustFitTheCertificatesKey) {
  ASSERT_TRUE(m_pki.Make("M257_PB"));
  IXMLPrivateKey* rsa = PrivateKey(FixtureUser::RSA, PKI_KEY_RSA);
  ASSERT_NE(rsa, nullptr);
  const Bytes rsaCert = SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::RSA));
  std::string xml;
  // The RSA key meets a national method while signing. The refusal must come as code 3 and leaves
  // xml empty for the good signature below.
  EXPECT_EQ(Sign(rsa, s_szURIDSTU4145_GOST34311, s_szURIGOST34311, rsaCert, xml), 3u);
  ASSERT_EQ(Sign(rsa, kRSASHA256, kSHA256, rsaCert, xml), 0u);
  rsa->Release();
  const std::string rsaMethod = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
  for (const char* national : {"http://www.w3.org/2001/04/xmldsig-more#dstu4145-gost34311",
                               "http://www.w3.org/2001/04/xmldsig-more#dstu4145-dstu7564-256"}) {
    std::string relabelled = xml;
    // Only the label in SignatureMethod changes; the RSA certificate stays in KeyInfo. The edit
    // also spoils SignedInfo, which on its own would give 9, so getting 3 shows that the key type
    // is checked before the value.
    relabelled.replace(relabelled.find(rsaMethod), rsaMethod.size(), national);
    EXPECT_EQ(Verify(m_pFactory.get(), relabelled), 3u) << national;
  }
  // RSA-PSS has no signing form in the provider: not supported either way.
  const std::string pss = "http://www.w3.org/2007/05/xmldsig-more#sha256-rsa-MGF1";
  // The same relabelling with a method the provider does not know gives 7, which sets an
  // unsupported method apart from a known one with the wrong key.
  std::string pssDocument = xml;
  pssDocument.replace(pssDocument.find(rsaMethod), rsaMethod.size(), pss);
  EXPECT_EQ(Verify(m_pFactory.get(), pssDocument), 7u);
  rsa = PrivateKey(FixtureUser::RSA, PKI_KEY_RSA);
  const std::u16string pss16 = U16(pss);
  // pssDocument serves only as the output argument here.
  EXPECT_EQ(Sign(rsa, pss16.c_str(), kSHA256, rsaCert, pssDocument), 7u);
  rsa->Release();

  cmstest::Party& signer = m_pki.Signer();
  // The closing 1 and 32 are the family and digest size of the GOST 34.311 row in the round-trip
  // test.
  XMLPrivateKeyInfo info = {2, PKI_KEY_NATIONAL, signer.key.get(), signer.cert.get(), 1, 32};
  IXMLPrivateKey* national = nullptr;
  ASSERT_EQ(m_pFactory->CreatePrivateKey(&info, &national), 0u);
  // The opposite direction: a national key with the RSA method. xml still holds the earlier RSA
  // document after this and is replaced by the next call.
  EXPECT_EQ(Sign(national, kRSASHA256, kSHA256, signer.der, xml), 3u);
  ASSERT_EQ(Sign(national, s_szURIDSTU4145_GOST34311, s_szURIGOST34311, signer.der, xml), 0u);
  national->Release();
  const std::string nationalMethod = "http://www.w3.org/2001/04/xmldsig-more#dstu4145-gost34311";
  std::string relabelled = xml;
  relabelled.replace(relabelled.find(nationalMethod), nationalMethod.size(), rsaMethod);
  EXPECT_EQ(Verify(m_pFactory.get(), relabelled), 3u);
  // An ECDSA certificate is no RSA-class key: refused as well.
  IXMLPrivateKey* ec = PrivateKey(FixtureUser::ECDSA, PKI_KEY_ECDSA);
  ASSERT_NE(ec, nullptr);
  const Bytes ecCert = SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::ECDSA));
  // Both sides are elliptic-curve algorithms, yet DSTU 4145 and ECDSA keys do not stand in for
  // each other.
  EXPECT_EQ(Sign(ec, s_szURIDSTU4145_DSTU7564_256, s_szURIDSTU7564_256, ecCert, xml), 3u);
  ec->Release();
}

// The resolver takes the engine's chosen certificate, else the first
// certificate of a first X509Data entry; a key name first gives no key.
TEST_F(DsigCryptoBridge, ResolverTakesTheChosenOrTheFirstX509Entry) {
  IXMLPrivateKey* rsa = PrivateKey(FixtureUser::RSA, PKI_KEY_RSA);
  ASSERT_NE(rsa, nullptr);
  std::string xml;
  ASSERT_EQ(Sign(rsa, kRSASHA256, kSHA256, SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::RSA)), xml), 0u);
  rsa->Release();
  std::string named = xml;
  // The name goes in ahead of X509Data, so the first entry of KeyInfo is no longer a certificate
  // although one still follows.
  named.insert(named.find("<ds:X509Data>"), "<ds:KeyName>signer</ds:KeyName>");
  for (const std::string* text : {&xml, &named}) {
    // The loop runs over the addresses of the two strings, so comparing addresses tells which
    // document this is.
    const bool keyNameFirst = text == &named;
    SCOPED_TRACE(keyNameFirst);
    Parsed p = Parse(*text);
    XSECProvider prov;
    DSIGSignature* sig = prov.newSignatureFromDOM(p.doc, SignatureElement(p.doc));
    // Fills the key info list, which would be empty for the resolver without it.
    sig->load();
    // The resolver gives the key to the caller, hence the unique_ptr.
    std::unique_ptr<XSECCryptoKey> key(XSECKeyInfoResolverImpl(m_pFactory.get()).resolveKey(sig->getKeyInfoList()));
    EXPECT_EQ(key == nullptr, keyNameFirst);
    xc::DOMElement* chosen =
        static_cast<xc::DOMElement*>(p.doc->getElementsByTagNameNS(kDSIG, u"X509Certificate")->item(0));
    // With a chosen element the order inside KeyInfo no longer counts.
    XSECKeyInfoResolverImpl resolver(m_pFactory.get(), chosen);
    // xml-security-c works with a clone of the resolver it is given, so the clone must carry the
    // chosen element. Had it lost it, the document with the key name first would give null here.
    std::unique_ptr<XSECKeyInfoResolver> copy(resolver.clone());
    key.reset(copy->resolveKey(sig->getKeyInfoList()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->getKeyType(), XSECCryptoKey::KEY_RSA_PUBLIC);
    // The signature object refers to nodes of p.doc and goes before the parser that owns them.
    prov.releaseSignature(sig);
  }
}

// The provider's certificates by key type: the library's public-key type
// knows RSA and EC only, the key the certificate gives carries the real one
// (the core library's own list check takes its key so).
TEST_F(DsigCryptoBridge, CertificatesGiveTheirKeysByRealType) {
  ASSERT_TRUE(m_pki.Make("M257_PB"));
  // libraryType is what the certificate object reports and keyClass is the type of the key it
  // hands out. They differ in the national row: the library has no type for DSTU 4145, so the
  // certificate says KEY_NONE, the key comes in the RSA class, and realType tells what it is.
  const struct {
    Bytes der;
    XSECCryptoKey::KeyType libraryType, keyClass;
    DWORD realType;
  } rows[] = {
      {SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::RSA)), XSECCryptoKey::KEY_RSA_PUBLIC,
       XSECCryptoKey::KEY_RSA_PUBLIC, XML_KEY_RSA},
      {SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::ECDSA)), XSECCryptoKey::KEY_EC_PUBLIC,
       XSECCryptoKey::KEY_EC_PUBLIC, XML_KEY_ECDSA},
      {m_pki.Signer().der, XSECCryptoKey::KEY_NONE, XSECCryptoKey::KEY_RSA_PUBLIC, XML_KEY_DSTU4145},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.realType);
    std::unique_ptr<XSECCryptoX509> x509(XSECPlatformUtils::g_cryptoProvider->X509());
    ASSERT_NE(x509, nullptr);
    // Before a certificate is loaded the call answers with null instead of throwing.
    EXPECT_EQ(x509->clonePublicKey(), nullptr) << "nothing loaded";
    const std::string text = B64(row.der);
    x509->loadX509Base64Bin(text.data(), (unsigned int)text.size());
    EXPECT_EQ(x509->getPublicKeyType(), row.libraryType);
    // The encoding must come back exactly as it was loaded, without added line breaks.
    EXPECT_EQ(std::string(x509->getDEREncodingSB().rawCharBuffer()), text);
    std::unique_ptr<XSECCryptoKey> key(x509->clonePublicKey());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->getKeyType(), row.keyClass);
    // Only the RSA class is asked for its real type here, so the cast is limited to rows of that
    // class: the RSA one and the national one.
    if (row.keyClass == XSECCryptoKey::KEY_RSA_PUBLIC) {
      EXPECT_EQ(static_cast<XSECCryptoKeyRSAImpl*>(key.get())->GetRealKeyType(), row.realType);
    }
  }
  std::unique_ptr<XSECCryptoX509> bad(XSECPlatformUtils::g_cryptoProvider->X509());
  try {
    // "AAAA" is well-formed Base64 for three zero bytes, so decoding succeeds and the refusal
    // comes from the bytes not being a certificate.
    bad->loadX509Base64Bin("AAAA", 4);
    ADD_FAILURE() << "no exception";
  } catch (const XSECCryptoProviderException& e) {
    EXPECT_EQ(e.GetCode(), (DWORD)XML_BAD_DATA);
  }
}

}  // namespace
