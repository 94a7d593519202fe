/*
 * Holds the data items the caller adds and opens a stream on one of them when the XML security
 * layer asks for a URI. AddItem fills two parallel lists, so index i means the same item in both;
 * resolveURI decodes the URI and searches through FindResolvable, and clone rebuilds both lists in
 * the same order.
 */
#include "XSECXAdESURIResolverImpl.h"

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "URIEscaping.h"

xc::BinInputStream* XSECXAdESURIResolverImpl::resolveURI(const XMLCh* pszURI) {
  if (pszURI == nullptr) return nullptr;
  // The URI is decoded before the lookup, so "a%20b.txt" finds the item named "a b.txt".
  ParserText name = UnescapeURI(pszURI);
  const XSECDataItem* pItem = name ? FindResolvable(name.get()) : nullptr;
  if (pItem == nullptr) return nullptr;
  // The source lends the item's bytes to the stream and goes at once.
  xc::MemBufInputSource source(pItem->GetData(), (XMLSize_t)pItem->GetSize(), pItem->GetName(), false);
  return source.makeStream();
}

XSECURIResolver* XSECXAdESURIResolverImpl::clone() {
  std::unique_ptr<XSECXAdESURIResolverImpl> copy(new XSECXAdESURIResolverImpl());
  for (const std::unique_ptr<XSECDataItem>& item : m_items) {
    copy->m_items.emplace_back(new XSECDataItem(*item));
    copy->m_names.emplace_back(xc::XMLString::replicate(item->GetName()));
  }
  return copy.release();
}

DWORD XSECXAdESURIResolverImpl::AddItem(const XMLCh* pszName, const XMLCh* pszMimeType, const uint8_t* pbData,
                                        uint64_t cbData, uint32_t dwMode) {
  std::unique_ptr<XSECDataItem> item(new XSECDataItem(pszName, pszMimeType, pbData, cbData, dwMode));
  ParserText name(xc::XMLString::replicate(item->GetName()));
  if (!name) throw xc::OutOfMemoryException();
  // Both lists grow first: a failed push must not part them.
  m_items.reserve(m_items.size() + 1);
  m_names.reserve(m_names.size() + 1);
  m_items.push_back(std::move(item));
  // With the room reserved above, neither push allocates, so the lists stay equally long.
  m_names.push_back(std::move(name));
  return 0;
}

const XSECDataItem* XSECXAdESURIResolverImpl::GetItem(size_t index) const {
  return index < m_items.size() ? m_items[index].get() : nullptr;
}

const XSECDataItem* XSECXAdESURIResolverImpl::FindItem(const XMLCh* pszName) const {
  if (pszName == nullptr) return nullptr;
  // The comparison is exact and case-sensitive, and the earliest of several equal names wins.
  for (const std::unique_ptr<XSECDataItem>& item : m_items)
    if (xc::XMLString::equals(item->GetName(), pszName)) return item.get();
  return nullptr;
}
