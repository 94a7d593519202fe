#ifndef OVDSIG_XSECODFMANIFEST_H
#define OVDSIG_XSECODFMANIFEST_H

// The ODF manifest "META-INF/manifest.xml" of an ASiC-E container: read for
// the media types of the data objects, written into new containers.

#include <cstdint>

#include <xercesc/dom/DOM.hpp>

#include "XMLText.h"
#include "winport.h"

namespace xc = XERCES_CPP_NAMESPACE;

class XSECODFManifest {
 public:
  XSECODFManifest() = default;
  ~XSECODFManifest();
  XSECODFManifest(const XSECODFManifest&) = delete;
  XSECODFManifest& operator=(const XSECODFManifest&) = delete;

  // StartDocument begins a new manifest (the old one goes); 6 without one.
  DWORD StartDocument();
  DWORD AddFileEntry(const XMLCh* pszFullPath, const XMLCh* pszMediaType);
  // Serialize writes the manifest being built as UTF-8 into a buffer of the
  // parser's memory manager.
  DWORD Serialize(BYTE** ppbData, uint64_t* pcbData);
  // Parse reads a manifest, validated against the manifest schema; 5 when
  // it does not parse or validate.
  DWORD Parse(const BYTE* pbData, uint64_t cbData);
  // FindMediaType: the media type of the first file entry of exactly that
  // path in the read manifest, or null.
  ParserText FindMediaType(const XMLCh* pszFullPath) const;

 private:
  xc::DOMDocument* m_pWriting = nullptr;
  xc::DOMDocument* m_pRead = nullptr;
};

#endif
