#include "LimitedXMLParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

namespace {

namespace xc = XERCES_CPP_NAMESPACE;

// The parser's platform, up for the rest of the process.
void StartXML() {
  static const bool s_started = (xc::XMLPlatformUtils::Initialize(), true);
  (void)s_started;
}

void Parse(ov::LimitedXMLParser& parser, const std::string& xml) {
  xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "test", false);
  parser.parse(source);
}

// Levels of elements below and with the node.
size_t Depth(const xc::DOMNode* pNode) {
  size_t deepest = 0;
  for (const xc::DOMNode* p = pNode->getFirstChild(); p != nullptr; p = p->getNextSibling())
    deepest = std::max(deepest, Depth(p));
  return pNode->getNodeType() == xc::DOMNode::ELEMENT_NODE ? deepest + 1 : deepest;
}

// `depth` elements, each in the one before.
std::string Nested(size_t depth) {
  std::string xml;
  for (size_t i = 0; i < depth; ++i) xml += "<a>";
  for (size_t i = 0; i < depth; ++i) xml += "</a>";
  return xml;
}

// Refusing a document type ends the parse at its declaration: no root
// element is read, no entity expanded.
TEST(LimitedXMLParser, RefusesADocumentTypeWhereItStarts) {
  StartXML();
  const std::string xml = "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>";
  ov::LimitedXMLParser taking;
  Parse(taking, xml);
  EXPECT_EQ(taking.getErrorCount(), 0u);
  ASSERT_NE(taking.getDocument()->getDocumentElement(), nullptr);

  ov::LimitedXMLParser refusing;
  refusing.RefuseDocumentTypes();
  Parse(refusing, xml);
  EXPECT_NE(refusing.getErrorCount(), 0u);
  EXPECT_EQ(refusing.getDocument()->getDocumentElement(), nullptr);
}

// A parser told to go on after fatal errors still stops at the first level
// too deep, and at an entity text too long.
TEST(LimitedXMLParser, ItsRefusalsEndTheParse) {
  StartXML();
  ov::LimitedXMLParser parser;
  parser.setExitOnFirstFatalError(false);
  Parse(parser, Nested(ov::kXMLDepthLimit + 10));
  EXPECT_NE(parser.getErrorCount(), 0u);
  EXPECT_EQ(Depth(parser.getDocument()), ov::kXMLDepthLimit);

  ov::LimitedXMLParser other;
  other.setExitOnFirstFatalError(false);
  Parse(other, "<!DOCTYPE a [<!ENTITY e \"" + std::string(ov::kXMLEntityTextLimit + 1, 'x') + "\">]><a>&e;</a>");
  EXPECT_NE(other.getErrorCount(), 0u);
  EXPECT_EQ(other.getDocument()->getDocumentElement(), nullptr);
}

}  // namespace
