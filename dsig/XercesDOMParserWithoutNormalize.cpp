/*
 * Configures Xerces parsers and turns XML bytes in memory into a DOM document the caller owns. The
 * constructor sets the limits and the resolver; ParseDocument then adds either the schema setup of
 * SetUpSchemaParse or a plain setup with a lower expansion limit. Parse errors go to a handler
 * that returns normally, so the parser's error count, read after the parse, decides the result.
 */
#include "XercesDOMParserWithoutNormalize.h"

#include <memory>
#include <new>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "XMLText.h"
#include "ovdsig/XMLProviders.h"

XercesDOMParserWithoutNormalize::XercesDOMParserWithoutNormalize()
    : ov::LimitedXMLParser(nullptr, xc::XMLPlatformUtils::fgMemoryManager, nullptr) {
  getScanner()->setNormalizeData(false);
  m_limits.setEntityExpansionLimit(kEntityExpansionLimit);
  // The parser keeps plain pointers to the limits and the resolver without owning them, which is
  // why both are members that live as long as it does.
  setSecurityManager(&m_limits);
  setDisableDefaultEntityResolution(true);
  setXMLEntityResolver(&m_resolver);
}

void XMLParseErrors::Keep(const xc::SAXParseException& e) {
  // Later errors are ignored. A message that cannot be converted is kept as "error", so the
  // failure still shows in First.
  if (m_first.empty() && !UTF8FromXMLCh(e.getMessage(), m_first)) m_first = "error";
}

// These expand to adjacent literals that join into one constant, so SchemaLocations returns static
// text nobody frees. The spaces inside the pieces separate namespaces from files and must stay.
#define W3C u"http://www.w3.org"
#define ETSI u"http://uri.etsi.org"
#define NS_DSIG W3C "/2000/09/xmldsig#"
#define NS_XADES ETSI "/01903/v1.3.2#"
#define NS_XADES141 ETSI "/01903/v1.4.1#"
#define NS_TSL ETSI "/02231/v2#"
#define NS_TSL_TYPES ETSI "/02231/v2/additionaltypes#"

const XMLCh* SchemaLocations(SchemaParse kind) {
  switch (kind) {
    case SchemaParse::XAdESDocument:
      return NS_DSIG " xmldsig-core-schema.xsd " NS_XADES " XAdES.xsd " NS_XADES141 " XAdESv141.xsd";
    case SchemaParse::ASiCSignatures:
      return NS_TSL " ts_102231v030102_xsd.xsd " NS_DSIG " xmldsig-core-schema.xsd " NS_XADES " XAdES.xsd " NS_XADES141
                    " XAdESv141.xsd " NS_TSL_TYPES " ts_102231v030102_additionaltypes_xsd.xsd " ETSI
                    "/02918/v1.2.1# ts_102918v010201.xsd urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0 ds.xsd";
    case SchemaParse::TrustedList:
      return NS_TSL " ts_119612v020201_201601xsd.xsd " NS_TSL_TYPES " ts_119612v020101_additionaltypes_xsd.xsd " ETSI
                    "/TrstSvc/SvcInfoExt/eSigDir-1999-93-EC-TrustedList/# ts_119612v020101_sie_xsd.xsd " NS_TSL
                    " ts_102231v030102_xsd.xsd " NS_DSIG " xmldsig-core-schema.xsd " NS_XADES " XAdES.xsd " NS_TSL_TYPES
                    " ts_102231v030102_additionaltypes_xsd.xsd";
    case SchemaParse::ASiCManifest:
      return ETSI "/02918/v1.2.1# ts_102918v010201.xsd " NS_DSIG " xmldsig-core-schema.xsd " NS_XADES " XAdES.xsd";
    case SchemaParse::ODFManifest:
      return u"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0 OpenDocument_manifest.xsd";
  }
  return u"";
}

void SetUpSchemaParse(XercesDOMParserWithoutNormalize& parser, SchemaParse kind, XMLEntityResolverImpl* pResolver,
                      xc::ErrorHandler* pErrors) {
  parser.setDoNamespaces(true);
  parser.setDoSchema(true);
  parser.cacheGrammarFromParse(true);
  parser.useCachedGrammarInParse(true);
  parser.setExternalSchemaLocation(SchemaLocations(kind));
  // With Val_Never the document itself is not checked against the schemas; with Val_Auto schema
  // violations raise the error count like malformed XML does.
  parser.setValidationScheme(kind == SchemaParse::XAdESDocument ? xc::XercesDOMParser::Val_Never
                                                                : xc::XercesDOMParser::Val_Auto);
  // A null resolver is skipped so that the one from the constructor stays in place.
  if (pResolver != nullptr) parser.setXMLEntityResolver(pResolver);
  parser.setErrorHandler(pErrors);
}

DWORD ParseDocument(const BYTE* pbXML, uint64_t cbXML, const SchemaParse* pKind, xc::DOMDocument** ppDocument) {
  *ppDocument = nullptr;
  std::unique_ptr<xc::MemBufInputSource> source;
  try {
    // The last argument leaves the bytes with the caller; they are read during the parse, so they
    // must stay valid until this function returns.
    source.reset(new xc::MemBufInputSource(pbXML, (XMLSize_t)cbXML, "XML", false));
  } catch (...) {
    return XML_NO_MEMORY;
  }
  try {
    XercesDOMParserWithoutNormalize parser;
    XMLParseErrors errors;
    xc::SecurityManager plainLimits;
    if (pKind != nullptr) {
      SetUpSchemaParse(parser, *pKind, nullptr, &errors);
    } else {
      parser.setDoNamespaces(true);
      // A plain parse never needs a DTD's declarations: none is read.
      parser.setLoadExternalDTD(false);
      // Replaces the constructor's bound of 10000 expansions with 1000 for this parse.
      plainLimits.setEntityExpansionLimit(kPlainEntityExpansionLimit);
      parser.setSecurityManager(&plainLimits);
      parser.setErrorHandler(&errors);
    }
    parser.parse(*source);
    // A failed parse can leave a partial document. Returning before adoptDocument leaves it to the
    // parser, which frees it; after adoption the document outlives the parser.
    if (parser.getErrorCount() != 0) return XML_BAD_DATA;
    *ppDocument = parser.adoptDocument();
    return *ppDocument != nullptr ? (DWORD)XML_OK : (DWORD)XML_BAD_DATA;
  } catch (const std::bad_alloc&) {
    return XML_NO_MEMORY;
  } catch (...) {
    return XML_BAD_DATA;
  }
}
