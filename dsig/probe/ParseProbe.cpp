// Parses one document the way the library does, for a test that watches
// the process's file and network calls (strace): everything the program
// needs is opened first, then the parse runs between two marker opens.
//   dsig_parse_probe <xades|asic-signatures|tsl|asic-manifest|odf-manifest> <file>
// Prints every system id the resolver was asked for with the slot that
// answered ("empty" for none), then "accepted" or "rejected".
//   dsig_parse_probe <references|references-default> <file>
// Parses a signature document and digests its references between the
// markers, set up as the library sets up a signature, or (the second form)
// as the XML security layer would left to itself; prints "verified",
// "not verified" or "refused".

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/framework/XSECProvider.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "XMLText.h"
#include "XSECSignatureSetup.h"
#include "XSECXAdESURIResolverImpl.h"
#include "XercesDOMParserWithoutNormalize.h"

namespace {

class LoggingResolver : public XMLEntityResolverImpl {
 public:
  xc::InputSource* resolveEntity(xc::XMLResourceIdentifier* pResource) override {
    std::string id;
    if (!UTF8FromXMLCh(pResource->getSystemId(), id)) id = "(none)";
    int slot = EmbeddedSlot(pResource->getSystemId());
    m_log += "resolve " + id + " -> " + (slot < 0 ? std::string("empty") : std::to_string(slot)) + "\n";
    return XMLEntityResolverImpl::resolveEntity(pResource);
  }
  std::string m_log;
};

void Marker(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd >= 0) close(fd);
}

// Digests the references of the document's signature; the parse and the
// layer's own start-up happen before the first marker.
const char* DigestReferences(const std::vector<char>& xml, bool bLibrarySetUp) {
  XercesDOMParserWithoutNormalize parser;
  XMLParseErrors errors;
  SetUpSchemaParse(parser, SchemaParse::XAdESDocument, nullptr, &errors);
  xc::MemBufInputSource source((const XMLByte*)xml.data(), xml.size(), "probe", false);
  parser.parse(source);
  xc::DOMDocument* pDocument = parser.getDocument();
  if (parser.getErrorCount() != 0 || pDocument == nullptr) return "rejected";
  XSECProvider provider;
  XSECXAdESURIResolverImpl resolver;
  DSIGSignature* pSignature = provider.newSignatureFromDOM(pDocument);
  if (bLibrarySetUp) {
    if (RegisterIdAttributes(pDocument) != 0) return "refused";
    SetUpSignature(pSignature, &resolver);
  }
  const char* pszVerdict = "refused";
  Marker("/ov-dsig-probe-begin");
  try {
    pSignature->load();
    safeBuffer errorText;
    errorText.sbXMLChIn(u"");  // the layer appends its messages as parser text
    pszVerdict = DSIGReference::verifyReferenceList(pSignature->getReferenceList(), errorText) ? "verified"
                                                                                               : "not verified";
  } catch (...) {
  }
  Marker("/ov-dsig-probe-end");
  provider.releaseSignature(pSignature);
  return pszVerdict;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s kind file\n", argv[0]);
    return 2;
  }
  const std::string kindName = argv[1];
  SchemaParse kind = SchemaParse::XAdESDocument;
  bool bReferences = kindName == "references" || kindName == "references-default";
  if (bReferences)
    ;
  else if (kindName == "xades") kind = SchemaParse::XAdESDocument;
  else if (kindName == "asic-signatures") kind = SchemaParse::ASiCSignatures;
  else if (kindName == "tsl") kind = SchemaParse::TrustedList;
  else if (kindName == "asic-manifest") kind = SchemaParse::ASiCManifest;
  else if (kindName == "odf-manifest") kind = SchemaParse::ODFManifest;
  else return 2;
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<char> xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (xml.empty()) return 2;

  xc::XMLPlatformUtils::Initialize();
  if (bReferences) {
    XSECPlatformUtils::Initialise();
    // A first digest brings up what the crypto library loads lazily.
    XSECCryptoHash* pHash = XSECPlatformUtils::g_cryptoProvider->hash(XSECCryptoHash::HASH_SHA256);
    unsigned char warm[4] = {'w', 'a', 'r', 'm'};
    pHash->hash(warm, sizeof warm);
    delete pHash;
    const char* pszVerdict = DigestReferences(xml, kindName == "references");
    XSECPlatformUtils::Terminate();
    xc::XMLPlatformUtils::Terminate();
    printf("%s\n", pszVerdict);
    return 0;
  }
  bool accepted = false;
  LoggingResolver resolver;
  {
    // A parse that needs no schema brings up what the parser loads lazily.
    xc::XercesDOMParser warm;
    const char doc[] = "<?xml version='1.0' encoding='UTF-8'?><w>&#x410;</w>";
    xc::MemBufInputSource warmSource((const XMLByte*)doc, strlen(doc), "warm", false);
    warm.parse(warmSource);

    XercesDOMParserWithoutNormalize parser;
    XMLParseErrors errors;
    SetUpSchemaParse(parser, kind, &resolver, &errors);
    xc::MemBufInputSource source((const XMLByte*)xml.data(), xml.size(), "probe", false);
    Marker("/ov-dsig-probe-begin");
    try {
      parser.parse(source);
      accepted = parser.getErrorCount() == 0 && parser.getDocument() != nullptr;
    } catch (...) {
    }
    Marker("/ov-dsig-probe-end");
  }
  xc::XMLPlatformUtils::Terminate();
  printf("%s%s\n", resolver.m_log.c_str(), accepted ? "accepted" : "rejected");
  return 0;
}
