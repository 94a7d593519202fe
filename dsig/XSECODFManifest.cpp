/*
 * Keeps two independent DOM documents, one being built and one read from bytes, so writing a
 * manifest never disturbs the one that was parsed. For writing, StartDocument has to succeed
 * first, then AddFileEntry appends to the root and Serialize turns the tree into bytes. For
 * reading, Parse fills the other document and FindMediaType searches it.
 */
#include "XSECODFManifest.h"

#include <xercesc/util/XMLString.hpp>

#include "XAdESDOM.h"
#include "XMLNames.h"
#include "XSECXAdES.h"
#include "XercesDOMParserWithoutNormalize.h"
#include "ovdsig/XMLProviders.h"

namespace {

const char kNsManifest8[] = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";

}  // namespace

XSECODFManifest::~XSECODFManifest() {
  if (m_pWriting != nullptr) m_pWriting->release();
  if (m_pRead != nullptr) m_pRead->release();
}

DWORD XSECODFManifest::StartDocument() {
  if (m_pWriting != nullptr) m_pWriting->release();
  // Cleared before the new document is made, so that a throw cannot leave a released pointer for
  // the destructor to release again.
  m_pWriting = nullptr;
  try {
    xc::DOMImplementation* pImpl = xc::DOMImplementationRegistry::getDOMImplementation(u"Core");
    if (pImpl != nullptr)
      m_pWriting = pImpl->createDocument(xmlnames::NsODFManifest, xmlnames::manifest_manifest, nullptr, xc::XMLPlatformUtils::fgMemoryManager);
  } catch (...) {
    m_pWriting = nullptr;
  }
  return m_pWriting != nullptr ? (DWORD)XML_OK : (DWORD)XML_NO_MEMORY;
}

DWORD XSECODFManifest::AddFileEntry(const XMLCh* pszFullPath, const XMLCh* pszMediaType) {
  if (m_pWriting == nullptr || pszFullPath == nullptr || pszMediaType == nullptr) return XML_EMPTY;
  xc::DOMElement* pEntry = m_pWriting->createElementNS(xmlnames::NsODFManifest, xmlnames::manifest_file_entry);
  pEntry->setAttributeNS(xmlnames::NsODFManifest, xmlnames::manifest_full_path, pszFullPath);
  pEntry->setAttributeNS(xmlnames::NsODFManifest, xmlnames::manifest_media_type, pszMediaType);
  m_pWriting->getDocumentElement()->appendChild(pEntry);
  return XML_OK;
}

DWORD XSECODFManifest::Serialize(BYTE** ppbData, uint64_t* pcbData) {
  return XAdESSerializeDocument(m_pWriting, ppbData, pcbData);
}

DWORD XSECODFManifest::Parse(const BYTE* pbData, uint64_t cbData) {
  // The earlier manifest goes before parsing starts, so its entries cannot answer for the new one.
  if (m_pRead != nullptr) m_pRead->release();
  m_pRead = nullptr;
  const SchemaParse kind = SchemaParse::ODFManifest;
  return ParseDocument(pbData, cbData, &kind, &m_pRead);
}

ParserText XSECODFManifest::FindMediaType(const XMLCh* pszFullPath) const {
  if (m_pRead == nullptr || pszFullPath == nullptr) return nullptr;
  xc::DOMElement* pManifest = FindChildElement(m_pRead, "manifest", kNsManifest8);
  for (xc::DOMElement* p = FindChildElement(pManifest, "file-entry", kNsManifest8); p != nullptr;
       p = FindNextSibling(p)) {
    if (!xc::XMLString::equals(p->getAttribute(xmlnames::manifest_full_path), pszFullPath)) continue;
    const xc::DOMAttr* pType = p->getAttributeNode(xmlnames::manifest_media_type);
    // The first matching entry decides, even without a media type. The attribute node is asked for
    // because getAttribute would give the same empty string for a missing and an empty one.
    if (pType == nullptr) return nullptr;
    // A copy, which outlives the next Parse and this object.
    return ParserText(xc::XMLString::replicate(pType->getValue()));
  }
  return nullptr;
}
