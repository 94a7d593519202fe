#include "XSECASiC.h"

#include <cstring>

#include "XMLNames.h"
#include "XSECASiCXAdES.h"
#include "XSECODFManifest.h"

using namespace xmlnames;

namespace {

struct BufferFree {
  void operator()(BYTE* p) const { xc::XMLPlatformUtils::fgMemoryManager->deallocate(p); }
};

// The ODF manifest of a new ASiC-E container: the container itself, then
// every data object with its MIME type.
DWORD AddODFManifest(XSECASiCURIResolverImpl* pContainer) {
  XSECODFManifest manifest;
  if (manifest.StartDocument() != XML_OK || manifest.AddFileEntry(Root, MimeASiCE) != XML_OK) return XML_NO_MEMORY;
  for (const std::unique_ptr<XSECDataItem>& item : pContainer->GetItems())
    if (manifest.AddFileEntry(item->GetName(), item->GetMimeType()) != XML_OK) return XML_NO_MEMORY;
  BYTE* pb = nullptr;
  uint64_t cb = 0;
  if (manifest.Serialize(&pb, &cb) != XML_OK) return XML_NO_MEMORY;
  std::unique_ptr<BYTE, BufferFree> bytes(pb);
  return pContainer->AddEntry(MetaInfManifestXml, nullptr, pb, cb, XSECDataItemCopy) == XML_OK ? (DWORD)XML_OK
                                                                                            : (DWORD)XML_NO_MEMORY;
}

}  // namespace

DWORD XSECASiC::Create(DWORD dwContainerType, DWORD dwSignType, IXSECASiC** ppEngine) {
  if (ppEngine == nullptr) return XML_EMPTY;
  *ppEngine = nullptr;
  if (dwContainerType != ASiCContainerS && dwContainerType != ASiCContainerE) return XML_UNSUPPORTED;
  // Containers with CAdES signatures have no engine here yet.
  if (dwSignType != ASiCSignXAdES) return XML_UNSUPPORTED;
  const char* pszMime = XSECASiCURIResolverImpl::MimetypeText(dwContainerType);
  if (DWORD r = m_pContainer->AddEntry(mimetype, nullptr, reinterpret_cast<const uint8_t*>(pszMime), strlen(pszMime),
                                       XSECDataItemCopy))
    return r;
  if (dwContainerType == ASiCContainerE)
    if (DWORD r = AddODFManifest(m_pContainer)) return r;
  *ppEngine = new XSECASiCXAdES(m_pFactory, m_pContainer, dwContainerType);
  return XML_OK;
}

DWORD XSECASiC::Open(IXSECASiC** ppEngine, DWORD dwContainerTypeHint, DWORD dwSignTypeHint, DWORD dwFlags) {
  if (ppEngine == nullptr) return XML_EMPTY;
  *ppEngine = nullptr;
  // Hint 1 asks for CAdES alone, which has no engine here yet.
  if (dwSignTypeHint != ASiCSignAny && dwSignTypeHint != ASiCSignXAdES) return XML_BAD_DATA;
  IXSECASiC* pEngine = new XSECASiCXAdES(m_pFactory, m_pContainer, ASiCContainerNone);
  if (!pEngine->Load(dwContainerTypeHint, dwFlags)) {
    pEngine->Release();
    return XML_BAD_DATA;
  }
  *ppEngine = pEngine;
  return XML_OK;
}
