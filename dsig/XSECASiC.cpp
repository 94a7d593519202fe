/*
 * Starts and opens ASiC containers by pairing an already filled container model with a signature
 * engine. Creating checks the requested types, adds the mimetype entry and, where needed, an ODF
 * manifest, then returns an engine whose type is fixed. Opening gives the engines no type and
 * keeps the first whose Load succeeds. Two helpers serve the engines: one settles the container
 * type through a test passed as a callback, the other compares a signature's reference names with
 * the container's item names.
 */
#include "XSECASiC.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "XML.h"
#include "XMLNames.h"
#include "XMLText.h"
#include "XSECASiCCAdES.h"
#include "XSECASiCXAdES.h"
#include "XSECODFManifest.h"

using namespace xmlnames;

namespace {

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
  // The guard owns the serialized buffer from here on, so it is released whether or not the entry
  // can be added.
  ParserBytes bytes(pb);
  return pContainer->AddEntry(MetaInfManifestXml, nullptr, pb, cb, XSECDataItemCopy) == XML_OK ? (DWORD)XML_OK
                                                                                            : (DWORD)XML_NO_MEMORY;
}

}  // namespace

DWORD ASiCStoreCoversAll(IXMLSignatureStore* pStore, const XSECASiCURIResolverImpl& container, BOOL* pbCovered) {
  *pbCovered = FALSE;
  std::unordered_set<std::u16string> referenced;
  const DWORD n = pStore->GetReferenceNamesCount();
  for (DWORD i = 0; i < n; ++i) {
    ParserText name = TranscodeToXMLCh(pStore->GetReferenceName(i), s_dwCodePage);
    if (!name) return XML_NO_MEMORY;
    referenced.insert(std::u16string(name.get()));
  }
  // A signature without references covers nothing. Without this exit an empty container would skip
  // the loop below and be reported as covered.
  if (referenced.empty()) return XML_OK;
  for (const ParserText& name : container.GetItemNames())
    if (referenced.count(std::u16string(name.get())) == 0) return XML_OK;
  *pbCovered = TRUE;
  return XML_OK;
}

DWORD ASiCDetermineType(DWORD* pdwType, DWORD dwHint, const std::function<bool(DWORD)>& passes) {
  // A type that is already known wins over the hint: an ASiC-E engine asked with hint 1 stays
  // ASiC-E and gets XML_OK.
  if (*pdwType != ASiCContainerNone) return XML_OK;
  // With hint 0 a container that passes both tests becomes ASiC-E. A hint such as 3 runs neither
  // test and ends in XML_BAD_DATA.
  if ((dwHint == 0 || dwHint == ASiCContainerE) && passes(ASiCContainerE)) *pdwType = ASiCContainerE;
  if (*pdwType == ASiCContainerNone && (dwHint == 0 || dwHint == ASiCContainerS) && passes(ASiCContainerS))
    *pdwType = ASiCContainerS;
  return *pdwType != ASiCContainerNone ? (DWORD)XML_OK : (DWORD)XML_BAD_DATA;
}

DWORD XSECASiC::Create(DWORD dwContainerType, DWORD dwSignType, IXSECASiC** ppEngine) {
  if (ppEngine == nullptr) return XML_EMPTY;
  *ppEngine = nullptr;
  if (dwContainerType != ASiCContainerS && dwContainerType != ASiCContainerE) return XML_UNSUPPORTED;
  if (dwSignType != ASiCSignXAdES && dwSignType != ASiCSignCAdES) return XML_UNSUPPORTED;
  const char* pszMime = XSECASiCURIResolverImpl::MimetypeText(dwContainerType);
  // The type checks come before this first change, so a refused request leaves the model as it
  // was.
  if (DWORD r = m_pContainer->AddEntry(mimetype, nullptr, reinterpret_cast<const uint8_t*>(pszMime), strlen(pszMime),
                                       XSECDataItemCopy))
    return r;
  if (dwSignType == ASiCSignCAdES) {
    *ppEngine = new XSECASiCCAdES(m_pFactory, m_pContainer, dwContainerType);
    return XML_OK;
  }
  // The manifest lists the items present now, so the data objects must be in the model before
  // Create is called.
  if (dwContainerType == ASiCContainerE)
    if (DWORD r = AddODFManifest(m_pContainer)) return r;
  *ppEngine = new XSECASiCXAdES(m_pFactory, m_pContainer, dwContainerType);
  return XML_OK;
}

DWORD XSECASiC::Open(IXSECASiC** ppEngine, DWORD dwContainerTypeHint, DWORD dwSignTypeHint, DWORD dwFlags) {
  if (ppEngine == nullptr) return XML_EMPTY;
  *ppEngine = nullptr;
  // Hint 0 prefers CAdES and falls back to XAdES.
  IXSECASiC* pEngine = nullptr;
  if (dwSignTypeHint == ASiCSignAny || dwSignTypeHint == ASiCSignCAdES) {
    pEngine = new XSECASiCCAdES(m_pFactory, m_pContainer, ASiCContainerNone);
    if (!pEngine->Load(dwContainerTypeHint, dwFlags)) {
      pEngine->Release();
      pEngine = nullptr;
    }
  }
  if (pEngine == nullptr && (dwSignTypeHint == ASiCSignAny || dwSignTypeHint == ASiCSignXAdES)) {
    pEngine = new XSECASiCXAdES(m_pFactory, m_pContainer, ASiCContainerNone);
    if (!pEngine->Load(dwContainerTypeHint, dwFlags)) {
      pEngine->Release();
      pEngine = nullptr;
    }
  }
  if (pEngine == nullptr) return XML_BAD_DATA;
  *ppEngine = pEngine;
  return XML_OK;
}
