#ifndef OVDSIG_XSECXADESURIRESOLVERIMPL_H
#define OVDSIG_XSECXADESURIRESOLVERIMPL_H

// The URI resolver of every signature and trusted list the library opens:
// a reference's URI reaches only the data items the caller handed in. Any
// other URI (a file, a web address, a name not given) resolves to nothing,
// so verifying a document never reads a file or reaches a network.
// Same-document references ("" and "#id") never come here: the XML
// security layer resolves them in the document.

#include <memory>
#include <vector>

#include <xsec/framework/XSECURIResolver.hpp>

#include "XMLText.h"
#include "XSECDataItem.h"

class XSECXAdESURIResolverImpl : public XSECURIResolver {
 public:
  XSECXAdESURIResolverImpl() = default;
  ~XSECXAdESURIResolverImpl() override = default;

  // resolveURI returns a new stream over the bytes of the first item (of
  // FindResolvable) whose name equals the percent-decoded URI; null for any
  // other URI.
  xc::BinInputStream* resolveURI(const XMLCh* pszURI) override;
  // Relative URIs are item names: there is no base to resolve against.
  void setBaseURI(const XMLCh*) override {}
  // clone copies every item (its bytes as its mode says).
  XSECURIResolver* clone() override;

  // AddItem appends an item (XSECDataItem's modes); 0. It throws what the
  // item's constructor throws.
  virtual DWORD AddItem(const XMLCh* pszName, const XMLCh* pszMimeType, const uint8_t* pbData, uint64_t cbData,
                        uint32_t dwMode);
  virtual size_t GetItemsCount() const { return m_items.size(); }
  // GetItem: null for an index beyond the items.
  virtual const XSECDataItem* GetItem(size_t index) const;
  // FindItem: the first item of that name, or null.
  virtual const XSECDataItem* FindItem(const XMLCh* pszName) const;
  virtual const std::vector<std::unique_ptr<XSECDataItem>>& GetItems() const { return m_items; }
  virtual const std::vector<ParserText>& GetItemNames() const { return m_names; }

 protected:
  // FindResolvable: what a decoded URI may reach (the items).
  virtual const XSECDataItem* FindResolvable(const XMLCh* pszName) const { return FindItem(pszName); }

 private:
  std::vector<std::unique_ptr<XSECDataItem>> m_items;
  std::vector<ParserText> m_names;
};

#endif
