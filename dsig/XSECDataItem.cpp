/*
 * Keeps a named block of bytes with its MIME type and offers it to Xerces as a memory input
 * source. Both constructors set size, mode and memory manager first, because Init and Release
 * depend on them. Init then copies the texts, copies or takes the bytes, and builds the source
 * over them last; Release undoes this in the destructor and after a failed Init. The mode decides
 * whether the bytes are freed: a referred buffer stays the caller's, the others go back to the
 * item's memory manager.
 */
#include "XSECDataItem.h"

#include <cstring>
#include <stdexcept>

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "XMLNames.h"

namespace {

// One row of the lookup; the extension includes its dot, so a bare name such as "doc" does not
// match.
struct ExtensionType {
  const XMLCh* pszExtension;
  const XMLCh* pszMimeType;
};

// First match wins, so the order matters only where one extension ends
// another; it is kept as the system has always used it.
const ExtensionType s_extensionTypes[] = {
    {u".p7s", xmlnames::MimePKCS7Signature},
    {u".p7m", xmlnames::MimePKCS7Signature},
    {u".asics", xmlnames::MimeASiCS},
    {u".scs", xmlnames::MimeASiCS},
    {u".asice", xmlnames::MimeASiCE},
    {u".sce", xmlnames::MimeASiCE},
    {u".xml", xmlnames::MimeTextXML},
    {u".jpeg", xmlnames::MimeJPEG},
    {u".jpg", xmlnames::MimeJPEG},
    {u".doc", xmlnames::MimeMSWord},
    {u".docx", xmlnames::MimeDOCX},
    {u".odp", xmlnames::MimeODP},
    {u".ods", xmlnames::MimeODS},
    {u".odt", xmlnames::MimeODT},
    {u".png", xmlnames::MimePNG},
    {u".pdf", xmlnames::MimePDF},
    {u".ppt", xmlnames::MimePPT},
    {u".pptx", xmlnames::MimePPTX},
    {u".rar", xmlnames::MimeRAR},
    {u".rtf", xmlnames::MimeRTF},
    {u".tar", xmlnames::MimeTAR},
    {u".xls", xmlnames::MimeXLS},
    {u".xlsx", xmlnames::MimeXLSX},
    {u".zip", xmlnames::MimeZIP},
    {u".7z", xmlnames::Mime7Z},
};

bool EndsWith(const XMLCh* pszText, XMLSize_t cchText, const XMLCh* pszEnd) {
  // The length is compared first, so the pointer cannot start before the text. For "a.p7s" and
  // ".p7s" the lengths are 5 and 4, and the comparison starts at index 1.
  XMLSize_t cchEnd = xc::XMLString::stringLen(pszEnd);
  return cchEnd <= cchText && xc::XMLString::equals(pszText + (cchText - cchEnd), pszEnd);
}

XMLCh* CopyText(const XMLCh* pszText, xc::MemoryManager* pManager) {
  XMLCh* pszCopy = xc::XMLString::replicate(pszText, pManager);
  // replicate returns null for a null text, which becomes an exception here instead of a null
  // member.
  if (pszCopy == nullptr) throw xc::OutOfMemoryException();
  return pszCopy;
}

}  // namespace

const XMLCh* XSECDataItem::GetMimeTypeByName(const XMLCh* pszName) {
  if (pszName == nullptr || *pszName == 0) return u"";
  XMLSize_t cchName = xc::XMLString::stringLen(pszName);
  for (const ExtensionType& e : s_extensionTypes)
    if (EndsWith(pszName, cchName, e.pszExtension)) return e.pszMimeType;
  return xmlnames::MimeOctetStream;
}

XSECDataItem::XSECDataItem(const XMLCh* pszName, const XMLCh* pszMimeType, const uint8_t* pbData, uint64_t cbData,
                           uint32_t dwMode, xc::MemoryManager* pManager)
    : m_cbData(cbData), m_dwMode(dwMode), m_pManager(pManager) {
  // These checks come before Init, so nothing has been allocated yet when they throw.
  if (pszName == nullptr) throw xc::OutOfMemoryException();
  if (dwMode > XSECDataItemRefer) throw std::invalid_argument("XSECDataItem: unknown mode");
  if (pbData == nullptr && cbData != 0) throw std::invalid_argument("XSECDataItem: no bytes");
  Init(pszName, pszMimeType, pbData, dwMode == XSECDataItemCopy);
}

XSECDataItem::XSECDataItem(const XSECDataItem& other)
    : m_cbData(other.m_cbData), m_dwMode(other.m_dwMode), m_pManager(other.m_pManager) {
  // A copy of an adopting item keeps that mode but gets a buffer of its own; sharing it would make
  // both items free the same bytes.
  Init(other.m_pszName, other.m_pszMimeType, other.m_pbData, m_dwMode != XSECDataItemRefer);
}

void XSECDataItem::Init(const XMLCh* pszName, const XMLCh* pszMimeType, const uint8_t* pbData, bool bCopyBytes) {
  // The destructor does not run when a constructor throws, so what was allocated so far must be
  // released here.
  try {
    m_pszName = CopyText(pszName, m_pManager);
    m_pszMimeType = CopyText(pszMimeType != nullptr ? pszMimeType : GetMimeTypeByName(pszName), m_pManager);
    if (bCopyBytes) {
      // Empty data still gets one byte, so an item in copy mode has a non-null buffer.
      m_pbData = static_cast<uint8_t*>(m_pManager->allocate(m_cbData != 0 ? (XMLSize_t)m_cbData : 1));
      if (m_cbData != 0) memcpy(m_pbData, pbData, (size_t)m_cbData);
    } else {
      m_pbData = const_cast<uint8_t*>(pbData);
    }
    m_pInputSource.reset(new xc::MemBufInputSource(m_pbData, (XMLSize_t)m_cbData, m_pszName, false, m_pManager));
  } catch (...) {
    // A buffer offered for adoption stays the caller's when the item fails.
    if (!bCopyBytes) m_pbData = nullptr;
    Release();
    throw;
  }
}

void XSECDataItem::Release() {
  // The source reads from the item's buffer without owning it, so it goes before the bytes do.
  m_pInputSource.reset();
  if (m_dwMode != XSECDataItemRefer && m_pbData != nullptr) m_pManager->deallocate(m_pbData);
  m_pbData = nullptr;
  if (m_pszMimeType != nullptr) m_pManager->deallocate(m_pszMimeType);
  m_pszMimeType = nullptr;
  if (m_pszName != nullptr) m_pManager->deallocate(m_pszName);
  m_pszName = nullptr;
}

XSECDataItem::~XSECDataItem() {
  Release();
}
