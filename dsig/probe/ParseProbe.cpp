// Parses one document the way the library does, for a test that watches
// the process's file and network calls (strace): everything the program
// needs is opened first, then the parse runs between two marker opens.
//   dsig_parse_probe <xades|asic-signatures|tsl|asic-manifest|odf-manifest> <file>
// Prints every system id the resolver was asked for with the slot that
// answered ("empty" for none), then "accepted" or "rejected".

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

#include "XMLText.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s kind file\n", argv[0]);
    return 2;
  }
  const std::string kindName = argv[1];
  SchemaParse kind;
  if (kindName == "xades") kind = SchemaParse::XAdESDocument;
  else if (kindName == "asic-signatures") kind = SchemaParse::ASiCSignatures;
  else if (kindName == "tsl") kind = SchemaParse::TrustedList;
  else if (kindName == "asic-manifest") kind = SchemaParse::ASiCManifest;
  else if (kindName == "odf-manifest") kind = SchemaParse::ODFManifest;
  else return 2;
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<char> xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (xml.empty()) return 2;

  xc::XMLPlatformUtils::Initialize();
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
