/*
 * Builds and reads ASiC manifests on two independent DOM documents. StartDocument makes the root
 * in m_pWriting, the Add methods append references to it and Serialize turns it into bytes. Parse
 * validates bytes and keeps the document in m_pRead, which the getters reach through ReadRoot. A
 * null document stands for "not started" or "not parsed", and the Add methods and getters answer
 * it with an error code.
 */
#include "XSECASiCManifest.h"

#include <new>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/XMLString.hpp>

#include "URIEscaping.h"
#include "XAdESDOM.h"
#include "XMLNames.h"
#include "XSECXAdES.h"
#include "XercesDOMParserWithoutNormalize.h"
#include "ovdsig/XMLProviders.h"

using namespace xmlnames;

namespace {

const XMLCh kURI[] = u"URI";
const XMLCh kAlgorithm[] = u"Algorithm";

ParserText Copy(const XMLCh* psz) { return ParserText(xc::XMLString::replicate(psz)); }

}  // namespace

// Both documents belong to this object, the read one because Parse adopted it from the parser.
// Xerces documents are freed with release(), not delete.
XSECASiCManifest::~XSECASiCManifest() {
  if (m_pWriting != nullptr) m_pWriting->release();
  if (m_pRead != nullptr) m_pRead->release();
}

DWORD XSECASiCManifest::StartDocument() {
  if (m_pWriting != nullptr) m_pWriting->release();
  m_pWriting = nullptr;
  try {
    xc::DOMImplementation* pImpl = xc::DOMImplementationRegistry::getDOMImplementation(u"Core");
    if (pImpl != nullptr)
      m_pWriting = pImpl->createDocument(NsASiC, asic_ASiCManifest, nullptr, xc::XMLPlatformUtils::fgMemoryManager);
    if (m_pWriting != nullptr) {
      xc::DOMElement* pRoot = m_pWriting->getDocumentElement();
      // AddDataObjectReference creates its ds elements by prefixed name alone, so their prefix
      // would be unbound in the serialized manifest without this declaration.
      pRoot->setAttributeNS(NsXMLNS, xmlns_ds, NsXMLSignature);
      pRoot->setAttributeNS(NsXMLNS, xmlns_xsi, NsXMLSchemaInstance);
    }
  } catch (...) {
    if (m_pWriting != nullptr) m_pWriting->release();
    m_pWriting = nullptr;
  }
  return m_pWriting != nullptr ? (DWORD)XML_OK : (DWORD)XML_NO_MEMORY;
}

DWORD XSECASiCManifest::AddSigReference(const XMLCh* pszSignatureFile) {
  if (m_pWriting == nullptr || pszSignatureFile == nullptr) return XML_EMPTY;
  // Escaped before a node is made, so a name that cannot be encoded leaves the manifest unchanged.
  ParserText uri = EscapeURI(pszSignatureFile);
  if (!uri) return XML_NO_MEMORY;
  // Prefixed names only: the root declares what they stand for.
  xc::DOMElement* pReference = m_pWriting->createElement(asic_SigReference);
  pReference->setAttribute(kURI, uri.get());
  pReference->setAttribute(MimeType, MimePKCS7Signature);
  m_pWriting->getDocumentElement()->appendChild(pReference);
  return XML_OK;
}

// All four texts are required. Only the name is escaped; the digest value goes in as given, so the
// caller passes it already in text form.
DWORD XSECASiCManifest::AddDataObjectReference(const XMLCh* pszName, const XMLCh* pszMimeType,
                                               const XMLCh* pszDigestMethod, const XMLCh* pszDigestValue) {
  if (m_pWriting == nullptr || pszName == nullptr || pszMimeType == nullptr || pszDigestMethod == nullptr ||
      pszDigestValue == nullptr)
    return XML_EMPTY;
  ParserText uri = EscapeURI(pszName);
  if (!uri) return XML_NO_MEMORY;
  xc::DOMElement* pReference = m_pWriting->createElement(asic_DataObjectReference);
  pReference->setAttribute(kURI, uri.get());
  pReference->setAttribute(MimeType, pszMimeType);
  xc::DOMElement* pMethod = m_pWriting->createElement(ds_DigestMethod);
  pMethod->setAttribute(kAlgorithm, pszDigestMethod);
  xc::DOMElement* pValue = m_pWriting->createElement(ds_DigestValue);
  pValue->appendChild(m_pWriting->createTextNode(pszDigestValue));
  // The schema that Parse validates against wants DigestMethod before DigestValue.
  pReference->appendChild(pMethod);
  pReference->appendChild(pValue);
  m_pWriting->getDocumentElement()->appendChild(pReference);
  return XML_OK;
}

DWORD XSECASiCManifest::Serialize(BYTE** ppbData, uint64_t* pcbData) {
  return XAdESSerializeDocument(m_pWriting, ppbData, pcbData);
}

DWORD XSECASiCManifest::Parse(const BYTE* pbData, uint64_t cbData) {
  if (m_pRead != nullptr) m_pRead->release();
  // The old manifest goes even when the new one fails, so the getters then report XML_BAD_DATA and
  // not stale content.
  m_pRead = nullptr;
  try {
    if (!m_pParser) {
      m_pParser.reset(new XercesDOMParserWithoutNormalize());
      SetUpSchemaParse(*m_pParser, SchemaParse::ASiCManifest, nullptr, &m_errors);
    }
    // The last argument keeps the source from adopting the buffer: it stays the caller's and is
    // needed only during this call.
    xc::MemBufInputSource source(pbData, (XMLSize_t)cbData, "ASiCManifest.xml", false);
    m_pParser->parse(source);
    // Adopting takes the document from the parser, which can then be reused without freeing what
    // the getters read. After a validation error the document stays with the parser and m_pRead
    // stays null.
    if (m_pParser->getErrorCount() == 0) m_pRead = m_pParser->adoptDocument();
  } catch (const std::bad_alloc&) {
    return XML_NO_MEMORY;
  } catch (...) {
    return XML_BAD_DATA;
  }
  return m_pRead != nullptr ? (DWORD)XML_OK : (DWORD)XML_BAD_DATA;
}

xc::DOMElement* XSECASiCManifest::ReadRoot() const {
  return m_pRead != nullptr ? FindChildElement(m_pRead, "ASiCManifest", kNsASiC) : nullptr;
}

DWORD XSECASiCManifest::GetSigReferenceURI(ParserText* pURI) const {
  const xc::DOMElement* pReference = FindChildElement(ReadRoot(), "SigReference", kNsASiC);
  // getAttribute gives an empty string for a missing attribute as well as for an empty one, so the
  // node is what shows that URI is absent.
  if (pReference == nullptr || pReference->getAttributeNode(kURI) == nullptr) return XML_BAD_DATA;
  ParserText uri = UnescapeURI(pReference->getAttribute(kURI));
  if (!uri) return XML_NO_MEMORY;
  if (pURI != nullptr) *pURI = std::move(uri);
  return XML_OK;
}

DWORD XSECASiCManifest::GetDataObjectReferencesCount(uint64_t* pqwCount) const {
  const xc::DOMElement* pRoot = ReadRoot();
  if (pRoot == nullptr) return XML_BAD_DATA;
  uint64_t n = 0;
  for (const xc::DOMElement* p = FindChildElement(pRoot, "DataObjectReference", kNsASiC); p != nullptr;
       p = FindNextSibling(p))
    ++n;
  if (pqwCount != nullptr) *pqwCount = n;
  return XML_OK;
}

DWORD XSECASiCManifest::GetDataObjectReference(uint64_t qwIndex, ParserText* pURI, ParserText* pMimeType,
                                               ParserText* pDigestMethod, ParserText* pDigestValue) const {
  const xc::DOMElement* p = FindChildElement(ReadRoot(), "DataObjectReference", kNsASiC);
  // The index counts from 0. With two references, index 1 takes one step to the second, while
  // index 2 takes two steps, ends at null and gives XML_BAD_DATA.
  for (uint64_t i = 0; p != nullptr && i < qwIndex; ++i) p = FindNextSibling(p);
  if (p == nullptr) return XML_BAD_DATA;
  const xc::DOMElement* pMethod = FindChildElement(p, "DigestMethod", kNsXMLSignature);
  const xc::DOMElement* pValue = FindChildElement(p, "DigestValue", kNsXMLSignature);
  if (pMethod == nullptr || pValue == nullptr || p->getAttributeNode(kURI) == nullptr ||
      pMethod->getAttributeNode(kAlgorithm) == nullptr)
    return XML_BAD_DATA;
  ParserText uri = UnescapeURI(p->getAttribute(kURI));
  // MimeType is not among the checks above: when missing, it comes back as an empty text.
  ParserText type = Copy(p->getAttribute(MimeType));
  ParserText method = Copy(pMethod->getAttribute(kAlgorithm));
  ParserText value = Copy(pValue->getTextContent());
  if (!uri || !type || !method || !value) return XML_NO_MEMORY;
  // The outs are filled only after all four copies exist, so a failure leaves the caller's texts
  // as they were.
  if (pURI != nullptr) *pURI = std::move(uri);
  if (pMimeType != nullptr) *pMimeType = std::move(type);
  if (pDigestMethod != nullptr) *pDigestMethod = std::move(method);
  if (pDigestValue != nullptr) *pDigestValue = std::move(value);
  return XML_OK;
}
