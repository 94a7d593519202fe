#ifndef OVDSIG_XERCESDOMPARSERWITHOUTNORMALIZE_H
#define OVDSIG_XERCESDOMPARSERWITHOUTNORMALIZE_H

// The DOM parser of the library's parses. Schema processing does not
// replace element and attribute values by their schema-normalised forms:
// signed values must stay as written.
//
// A new parser is also safe before anyone configures it: it never resolves
// an entity, DTD or schema on its own (XMLEntityResolverImpl answers, and
// default resolution is off), entity expansion is bounded in count and
// size, and nesting in depth (LimitedXMLParser).

#include <cstdint>
#include <string>

#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include "LimitedXMLParser.h"
#include "XMLEntityResolverImpl.h"
#include "winport.h"

namespace xc = XERCES_CPP_NAMESPACE;

// Entity references one parse may expand; far above what a signature, list
// or manifest needs, far below what a billion-laughs document asks for.
constexpr XMLSize_t kEntityExpansionLimit = 10000;
// The bound of a parse without schemas (documents to sign, checked or
// copied): such documents rarely use entities at all.
constexpr XMLSize_t kPlainEntityExpansionLimit = 1000;

class XercesDOMParserWithoutNormalize : public ov::LimitedXMLParser {
 public:
  XercesDOMParserWithoutNormalize();
  ~XercesDOMParserWithoutNormalize() override = default;

 private:
  XMLEntityResolverImpl m_resolver;
  xc::SecurityManager m_limits;
};

// Keeps the first error (not warning) a parse reports. A parse with any
// error has failed: the parser's getErrorCount is then not zero. The
// handler does not throw, since a throw out of the scanner leaks its state.
class XMLParseErrors : public xc::HandlerBase {
 public:
  void error(const xc::SAXParseException& e) override { Keep(e); }
  void fatalError(const xc::SAXParseException& e) override { Keep(e); }
  void resetErrors() override { m_first.clear(); }
  // First: the message of the first error, empty when there was none.
  const std::string& First() const { return m_first; }

 private:
  void Keep(const xc::SAXParseException& e);
  std::string m_first;
};

// The parses that validate against the embedded schemas.
enum class SchemaParse {
  XAdESDocument,   // signatures loaded by the XAdES engine; schemas loaded, no validation
  ASiCSignatures,  // signature files of ASiC containers
  TrustedList,
  ASiCManifest,
  ODFManifest,
};

// SchemaLocations returns the external schema locations of a parse (pairs
// of namespace and system id).
const XMLCh* SchemaLocations(SchemaParse kind);

// SetUpSchemaParse sets a parser up for one of the parses above:
// namespaces, schema processing, grammar caching and the cached grammars,
// the schema locations, the validation scheme, the resolver (the parser's
// own when none is given) and the error handler. Whatever the handler, the
// caller tests getErrorCount after the parse.
void SetUpSchemaParse(XercesDOMParserWithoutNormalize& parser, SchemaParse kind, XMLEntityResolverImpl* pResolver,
                      xc::ErrorHandler* pErrors);

// ParseDocument parses XML bytes from memory with namespaces on, set up for
// the parse given (or plain, without one). 0 with a new document the caller
// owns, 5 for a parse or validation error, 6 when no input source can be
// made.
DWORD ParseDocument(const BYTE* pbXML, uint64_t cbXML, const SchemaParse* pKind, xc::DOMDocument** ppDocument);

#endif
