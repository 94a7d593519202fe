#ifndef OV_COMMON_LIMITEDXMLPARSER_H
#define OV_COMMON_LIMITEDXMLPARSER_H

// LimitedXMLParser is the DOM parser every XML parse of the suite starts
// from. Besides the count of entity expansions a security manager bounds,
// it bounds what a document can make the parser do:
// - an internal entity whose text is longer than kXMLEntityTextLimit
//   characters is refused where it is declared, so that the expanded size
//   is at most the expansion count times that limit;
// - an element nested deeper than kXMLDepthLimit is refused at its start
//   tag, before the parser spends time on deeper levels.
// Either refusal is a fatal error that ends the parse (the error handler
// hears it and the error count is raised). RefuseDocumentTypes makes any document
// type declaration such an error, before its internal subset is read.
//
// Header-only, for the libraries that link Xerces-C themselves.

#include <cstddef>

#include <xercesc/framework/XMLErrorCodes.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

namespace ov {

// Levels of elements a document may nest, the root being the first.
constexpr size_t kXMLDepthLimit = 256;
// Characters (UTF-16 units) of an internal entity's text.
constexpr size_t kXMLEntityTextLimit = 1024;

class LimitedXMLParser : public XERCES_CPP_NAMESPACE::XercesDOMParser {
 public:
  using Base = XERCES_CPP_NAMESPACE::XercesDOMParser;
  using Base::Base;

  void RefuseDocumentTypes() { getScanner()->setDisallowDTD(true); }

  void startDocument() override {
    m_depth = 0;
    Base::startDocument();
  }
  void startElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& elemDecl, const unsigned int urlId,
                    const XMLCh* const elemPrefix,
                    const XERCES_CPP_NAMESPACE::RefVectorOf<XERCES_CPP_NAMESPACE::XMLAttr>& attrList,
                    const XMLSize_t attrCount, const bool isEmpty, const bool isRoot) override {
    if (m_depth >= kXMLDepthLimit)
      Refuse(u"elements nested too deep");
    Base::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
    // An empty element has no end call.
    if (!isEmpty)
      ++m_depth;
  }
  void endElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& elemDecl, const unsigned int urlId,
                  const bool isRoot, const XMLCh* const elemPrefix) override {
    if (m_depth > 0)
      --m_depth;
    Base::endElement(elemDecl, urlId, isRoot, elemPrefix);
  }
  void entityDecl(const XERCES_CPP_NAMESPACE::DTDEntityDecl& decl, const bool isPEDecl,
                  const bool isIgnored) override {
    if (!decl.isExternal() && decl.getValueLen() > kXMLEntityTextLimit)
      Refuse(u"entity text too long");
    Base::entityDecl(decl, isPEDecl, isIgnored);
  }

 private:
  // A fatal error of the parse, which the scanner ends the parse with. A
  // parser told to go on after fatal errors is told otherwise from then on:
  // going on would build what the refusal is there to prevent.
  void Refuse(const XMLCh* pszWhy) {
    getScanner()->setExitOnFirstFatal(true);
    getScanner()->emitError(XERCES_CPP_NAMESPACE::XMLErrs::XMLException_Fatal, pszWhy);
  }

  size_t m_depth = 0;
};

}  // namespace ov

#endif
