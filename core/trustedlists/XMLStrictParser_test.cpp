// The document layer's XML reader: its bounds on nesting and entities.

#include "trustedlists/testing/XMLStrictParser.h"

#include <gtest/gtest.h>

#include <string>

#include "LimitedXMLParser.h"

namespace {

namespace xc = XERCES_CPP_NAMESPACE;

// `depth` elements, each in the one before.
std::string Nested(size_t depth) {
  std::string xml;
  for (size_t i = 0; i < depth; ++i) xml += "<a>";
  for (size_t i = 0; i < depth; ++i) xml += "</a>";
  return xml;
}

xc::DOMDocument* Parse(xmlread::StrictParser& parser, const std::string& xml) {
  return parser.Parse(reinterpret_cast<const BYTE*>(xml.data()), xml.size());
}

TEST(StrictParser, RefusesDocumentsNestedTooDeep) {
  ASSERT_TRUE(xmlread::StartXMLParser());
  xmlread::StrictParser parser;
  EXPECT_NE(Parse(parser, Nested(ov::kXMLDepthLimit)), nullptr);
  EXPECT_EQ(Parse(parser, Nested(ov::kXMLDepthLimit + 1)), nullptr);
  EXPECT_EQ(Parse(parser, Nested(20000)), nullptr);
}

// A document type is refused, and with it every entity it declares.
TEST(StrictParser, RefusesDocumentTypes) {
  ASSERT_TRUE(xmlread::StartXMLParser());
  xmlread::StrictParser parser;
  EXPECT_NE(Parse(parser, "<a>&amp;</a>"), nullptr);
  EXPECT_EQ(Parse(parser, "<!DOCTYPE a><a/>"), nullptr);
  EXPECT_EQ(Parse(parser, "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"), nullptr);
}

}  // namespace
