#ifndef OVDSIG_XSECDATAITEM_H
#define OVDSIG_XSECDATAITEM_H

// A named piece of data (name, MIME type, bytes): the detached data of a
// XAdES signature, a data object or a signature file of an ASiC container.

#include <cstdint>
#include <memory>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/PlatformUtils.hpp>

namespace xc = XERCES_CPP_NAMESPACE;

// Who owns an item's bytes.
enum XSECDataItemMode : uint32_t {
  XSECDataItemAdopt = 0,  // the item takes the caller's buffer (from its memory manager) and frees it
  XSECDataItemCopy = 1,   // the item makes and frees its own copy
  XSECDataItemRefer = 2,  // the item only points at the caller's buffer, which must outlive it
};

class XSECDataItem {
 public:
  // The constructor copies the name and the MIME type; with no MIME type the
  // one of the name's extension is taken (GetMimeTypeByName). It throws
  // OutOfMemoryException when the name is null or a copy cannot be made, and
  // std::invalid_argument for an unknown mode or a null buffer with a length;
  // the caller's buffer is then not adopted.
  XSECDataItem(const XMLCh* pszName, const XMLCh* pszMimeType, const uint8_t* pbData, uint64_t cbData,
               uint32_t dwMode, xc::MemoryManager* pManager = xc::XMLPlatformUtils::fgMemoryManager);
  // A copy has the same name, type, size and mode; it copies the bytes when
  // the item owns them and shares them when it only refers to them.
  XSECDataItem(const XSECDataItem& other);
  XSECDataItem& operator=(const XSECDataItem&) = delete;
  ~XSECDataItem();

  const XMLCh* GetName() const { return m_pszName; }
  const XMLCh* GetMimeType() const { return m_pszMimeType; }
  const uint8_t* GetData() const { return m_pbData; }
  uint64_t GetSize() const { return m_cbData; }
  uint32_t GetMode() const { return m_dwMode; }
  // GetInputSource: a memory source over the bytes named by the item, for
  // parsing the item as XML; it belongs to the item.
  xc::MemBufInputSource* GetInputSource() const { return m_pInputSource.get(); }

  // GetMimeTypeByName returns the MIME type of a file name's extension
  // (static text): "" for a null or empty name, "application/octet-stream"
  // for an unknown extension. Extensions are compared case-sensitively.
  static const XMLCh* GetMimeTypeByName(const XMLCh* pszName);

 private:
  void Init(const XMLCh* pszName, const XMLCh* pszMimeType, const uint8_t* pbData, bool bCopyBytes);
  void Release();

  XMLCh* m_pszName = nullptr;
  XMLCh* m_pszMimeType = nullptr;
  uint8_t* m_pbData = nullptr;
  uint64_t m_cbData;
  uint32_t m_dwMode;
  std::unique_ptr<xc::MemBufInputSource> m_pInputSource;
  xc::MemoryManager* m_pManager;
};

#endif
