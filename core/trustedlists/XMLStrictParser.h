#ifndef OVSIGN_TRUSTEDLISTS_XMLSTRICTPARSER_H
#define OVSIGN_TRUSTEDLISTS_XMLSTRICTPARSER_H

// The one way the library reads XML from outside: namespaces on, no
// validation, no document types (refused where they start), no external or
// expanded entities, nesting bounded (LimitedXMLParser), every error fatal.

#include <string>

#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include "LimitedXMLParser.h"
#include "winport.h"

namespace xmlread {

namespace xc = XERCES_CPP_NAMESPACE;

// StartXMLParser brings the parser's platform up once for the process (its
// start and end are not safe beside other threads' parses); false when it
// cannot start.
bool StartXMLParser();

// Every parse error ends the parse.
class StrictErrors : public xc::HandlerBase {
 public:
  void error(const xc::SAXParseException& e) override { throw e; }
  void fatalError(const xc::SAXParseException& e) override { throw e; }
};

// A parser set up as above; the document it parses belongs to it.
class StrictParser {
 public:
  StrictParser();
  // Parse: the document, or null when the bytes are not well-formed XML or
  // carry a document type. Throws only std::bad_alloc.
  xc::DOMDocument* Parse(const BYTE* pData, size_t cbData);

 private:
  StrictErrors m_errors;
  xc::SecurityManager m_limits;
  ov::LimitedXMLParser m_parser;
};

// ParseDateTime reads an xsd:dateTime ("YYYY-MM-DDThh:mm:ss", an optional
// fraction, then "Z", an offset or nothing, read as UTC) into UTC; false
// when the text is not one.
bool ParseDateTime(const std::wstring& text, SYSTEMTIME* pTime);

}  // namespace xmlread

#endif
