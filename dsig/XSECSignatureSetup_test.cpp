// A signature opened the library's way: its references reach only the
// data items given and the document's own Id attributes, and a document
// whose ids name two elements is refused.

#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "DsigTestSupport.h"
#include "XSECSignatureSetup.h"
#include "XSECXAdESURIResolverImpl.h"

namespace {

// One reference to URI with the digest given, and one object beside it.
std::string SignatureDocument(const std::string& uri, const std::string& digest, const std::string& object) {
  return "<r xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Signature><ds:SignedInfo>"
         "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
         "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
         "<ds:Reference URI=\"" + uri + "\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
         "<ds:DigestValue>" + digest + "</ds:DigestValue></ds:Reference></ds:SignedInfo>"
         "<ds:SignatureValue>AAAA</ds:SignatureValue>" + object + "</ds:Signature></r>";
}

const char s_objectDigest[] = "B6SNS6nYxas9xHdtUErWr2TTlVu3THnS2Sdhb5wfnTM=";  // of <ds:Object Id="obj">data</ds:Object>
const char s_helloDigest[] = "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=";   // of "hello"

// "verified", "not verified" (a digest that differs), "refused" (the
// document, or a reference that cannot be resolved).
std::string Verdict(const std::string& xml, XSECXAdESURIResolverImpl& resolver) {
  XercesDOMParserWithoutNormalize parser;
  parser.setDoNamespaces(true);
  xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "test", false);
  parser.parse(source);
  EXPECT_EQ(parser.getErrorCount(), 0u);
  if (parser.getErrorCount() != 0) return "unparsed";
  if (RegisterIdAttributes(parser.getDocument()) != 0) return "refused";
  XSECProvider provider;
  DSIGSignature* pSignature = provider.newSignatureFromDOM(parser.getDocument());
  SetUpSignature(pSignature, &resolver);
  std::string verdict = "refused";
  try {
    pSignature->load();
    safeBuffer errors;
    errors.sbXMLChIn(u"");  // the layer appends its messages as parser text
    verdict = DSIGReference::verifyReferenceList(pSignature->getReferenceList(), errors) ? "verified" : "not verified";
  } catch (...) {
  }
  provider.releaseSignature(pSignature);
  return verdict;
}

TEST(XSECSignatureSetup, ReferencesReachOnlyItemsAndIdAttributes) {
  const std::string object = "<ds:Object Id=\"obj\">data</ds:Object>";
  const struct {
    std::string xml;
    const char* verdict;
  } rows[] = {
      {SignatureDocument("#obj", s_objectDigest, object), "verified"},
      {SignatureDocument("#obj", s_helloDigest, object), "not verified"},
      // The whole document, as a trusted list references itself.
      {SignatureDocument("", s_helloDigest, ""), "not verified"},
      // Only attributes named Id are ids.
      {SignatureDocument("#obj", s_objectDigest, "<ds:Object id=\"obj\">data</ds:Object>"), "refused"},
      {SignatureDocument("#obj", s_objectDigest, "<ds:Object ID=\"obj\">data</ds:Object>"), "refused"},
      // An id on two elements: which one was signed cannot be told.
      {SignatureDocument("#obj", s_objectDigest, object + "<ds:Object Id=\"obj\">other</ds:Object>"), "refused"},
      {SignatureDocument("#obj", s_objectDigest, "<ds:Object Id=\"obj\">data<x Id=\"obj\"/></ds:Object>"), "refused"},
      // Data items by their escaped names; nothing else outside the document.
      {SignatureDocument("a%20b.txt", s_helloDigest, ""), "verified"},
      {SignatureDocument("a b.txt", s_helloDigest, ""), "verified"},
      {SignatureDocument("a%20b.txt", s_objectDigest, ""), "not verified"},
      {SignatureDocument("b.txt", s_helloDigest, ""), "refused"},
      {SignatureDocument("file:///etc/hostname", s_helloDigest, ""), "refused"},
      {SignatureDocument("http://127.0.0.1:9/a%20b.txt", s_helloDigest, ""), "refused"},
  };
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  XSECXAdESURIResolverImpl resolver;
  ASSERT_EQ(resolver.AddItem(u"a b.txt", nullptr, hello, sizeof hello, XSECDataItemRefer), 0u);
  for (const auto& r : rows) EXPECT_EQ(Verdict(r.xml, resolver), r.verdict) << r.xml;
}

TEST(XSECSignatureSetup, ResolverHoldsCopiesOfItsItems) {
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  XSECXAdESURIResolverImpl resolver;
  resolver.AddItem(u"a.xml", nullptr, hello, sizeof hello, XSECDataItemCopy);
  resolver.AddItem(u"a.xml", u"text/plain", hello, 4, XSECDataItemRefer);
  std::unique_ptr<XSECURIResolver> copy(resolver.clone());
  auto* pCopy = static_cast<XSECXAdESURIResolverImpl*>(copy.get());
  ASSERT_EQ(pCopy->GetItemsCount(), 2u);
  ASSERT_EQ(pCopy->GetItemNames().size(), 2u);
  EXPECT_NE(pCopy->GetItem(0)->GetData(), resolver.GetItem(0)->GetData());
  EXPECT_EQ(pCopy->GetItem(1)->GetData(), hello);
  // The first item of a name answers.
  EXPECT_EQ(pCopy->FindItem(u"a.xml"), pCopy->GetItem(0));
  std::unique_ptr<xc::BinInputStream> stream(pCopy->resolveURI(u"a.xml"));
  ASSERT_NE(stream, nullptr);
  XMLByte buffer[16];
  EXPECT_EQ(stream->readBytes(buffer, sizeof buffer), 5u);
  EXPECT_EQ(pCopy->resolveURI(u"b.xml"), nullptr);
  EXPECT_EQ(pCopy->resolveURI(nullptr), nullptr);
}

}  // namespace
