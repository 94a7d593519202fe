#ifndef OVDSIG_DSIGTESTSUPPORT_H
#define OVDSIG_DSIGTESTSUPPORT_H

// For the library's tests: the parser and the XML security layer started
// once, fixture files, and schema-aware parses of bytes.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "TempFolder.h"
#include "XMLText.h"
#include "XercesDOMParserWithoutNormalize.h"

namespace dsigtest {

inline void StartXML() {
  static std::once_flag once;
  std::call_once(once, [] {
    xc::XMLPlatformUtils::Initialize();
    XSECPlatformUtils::Initialise();
  });
}

// InCI: a missing tool fails the test in CI instead of skipping it.
inline bool InCI() {
  const char* ci = getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Text: a node's text content as UTF-8.
inline std::string Text(const xc::DOMNode* p) {
  std::string s;
  if (p != nullptr) UTF8FromXMLCh(p->getTextContent(), s);
  return s;
}

// ctest runs each test in a process of its own: the parser starts before
// any test, whichever runs.
class XMLEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { StartXML(); }
};
inline ::testing::Environment* const s_xmlEnvironment = ::testing::AddGlobalTestEnvironment(new XMLEnvironment);

inline std::string Fixture(const std::string& name) {
  std::vector<uint8_t> bytes = ovtest::ReadFile(std::string(OV_TEST_DATA_DIR) + "/dsig/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return std::string(bytes.begin(), bytes.end());
}

// Parse: the outcome of one schema-aware parse; the parser keeps the DOM.
struct Parse {
  std::unique_ptr<XercesDOMParserWithoutNormalize> parser;
  bool accepted = false;
  std::string error;
  xc::DOMDocument* Document() const { return parser->getDocument(); }
};

inline Parse ParseWith(SchemaParse kind, const std::string& xml) {
  StartXML();
  Parse p;
  p.parser.reset(new XercesDOMParserWithoutNormalize());
  XMLParseErrors errors;
  SetUpSchemaParse(*p.parser, kind, nullptr, &errors);
  try {
    xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "test", false);
    p.parser->parse(source);
    p.accepted = p.parser->getErrorCount() == 0 && p.Document() != nullptr;
    p.error = errors.First();
  } catch (const xc::XMLException& e) {
    char* psz = xc::XMLString::transcode(e.getMessage());
    p.error = psz;
    xc::XMLString::release(&psz);
  } catch (...) {
    p.error = "unexpected exception";
  }
  p.parser->setErrorHandler(nullptr);
  return p;
}

}  // namespace dsigtest

#endif
