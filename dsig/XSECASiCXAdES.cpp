/*
 * Signs, counts, verifies and removes XML signatures held as separate entries of a container.
 * Operations that take a signer number go through SelectSigner, which loads the right file into
 * m_xades and works out the number within that file. New signatures run through
 * NextSignatureFileName, StartSignature, the XAdES engine and StoreSignatureFile, so the
 * container's entries are touched only at the last step. CreateSignerBegin and CreateSignerEnd
 * split that path around a signature value made elsewhere and meet again through the stored file.
 * There is one m_xades document and one m_pLoadedFile, so each load or new signature replaces what
 * the previous one left.
 */
#include "XSECASiCXAdES.h"

#include <cstdio>
#include <new>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/XMLString.hpp>

#include "XAdESDOM.h"
#include "XML.h"
#include "XMLNames.h"
#include "XMLText.h"
#include "XercesDOMParserWithoutNormalize.h"

using namespace xmlnames;

namespace {

// Doubles as the count request to SelectSigner and as the "none counted" state of m_qwLastSigner;
// adding one wraps it to 0.
constexpr uint64_t kAllSigners = ~uint64_t(0);

// SignaturesParent: the node whose children are the signatures of a
// signature file, or null for a document of another kind.
xc::DOMNode* SignaturesParent(xc::DOMDocument* pDocument) {
  // Wrapper elements are tried first. A bare signature counts only when none is found, and then
  // the document node itself is the parent.
  xc::DOMNode* pParent = FindASiCXAdESSignatures(pDocument);
  if (pParent == nullptr) pParent = FindODFDocumentSignatures(pDocument);
  if (pParent == nullptr) pParent = FindODFSignatures(pDocument);
  if (pParent == nullptr && FindSignature(pDocument) != nullptr) pParent = pDocument;
  return pParent;
}

}  // namespace

// The factory and container are kept as plain pointers and never deleted here, so both must
// outlive the engine. The container is also handed to m_xades, to resolve the references of the
// signatures.
XSECASiCXAdES::XSECASiCXAdES(IXMLCryptoProviderFactory* pFactory, XSECASiCURIResolverImpl* pContainer,
                             DWORD dwContainerType)
    : m_pFactory(pFactory), m_pContainer(pContainer), m_xades(pContainer, pFactory), m_dwType(dwContainerType) {}

// The object must come from new, and no pointer to it may be used afterwards.
DWORD XSECASiCXAdES::Release() {
  delete this;
  return 0;
}

// With dwFlags 0 the container must already hold a signature file; another value waives that, for
// a container about to get its first signature. A declared type must agree with the one tested,
// while an undeclared one rules nothing out.
bool XSECASiCXAdES::PassesTest(DWORD dwType, DWORD dwFlags) const {
  const size_t nSignatureFiles = m_pContainer->GetSignatureFilesCount();
  if (dwFlags == 0 && nSignatureFiles == 0) return false;
  if (m_pContainer->GetItemsCount() == 0) return false;
  const DWORD dwDeclared = m_pContainer->GetContainerType();
  if (dwDeclared != ASiCContainerNone && dwDeclared != dwType) return false;
  if (dwType == ASiCContainerS) {
    if (dwFlags == 0 && m_pContainer->FindEntry(MetaInfSignaturesXml) == nullptr) return false;
    // ASiC-S allows no meta file besides mimetype: one manifest and no mimetype entry gives 1
    // against 0 and fails.
    return m_pContainer->GetMetaFilesCount() == m_pContainer->CountEntriesMatching(mimetype);
  }
  // Every signature file must match the XML pattern, so one .p7s beside one signatures001.xml
  // gives 1 against 2 and fails. With no signature files, 0 equals 0 passes.
  return m_pContainer->CountEntriesMatching(MetaInfPatternSignaturesXml) == nSignatureFiles;
}

DWORD XSECASiCXAdES::DetermineType(DWORD dwHint, DWORD dwFlags) {
  return ASiCDetermineType(&m_dwType, dwHint, [&](DWORD dwType) { return PassesTest(dwType, dwFlags); });
}

BOOL XSECASiCXAdES::Load(DWORD dwTypeHint, DWORD dwFlags) {
  return DetermineType(dwTypeHint, dwFlags) == XML_OK ? TRUE : FALSE;
}

DWORD XSECASiCXAdES::GetASiCType(DWORD* pdwType) {
  if (DWORD r = DetermineType(0, 0)) return r;
  if (pdwType != nullptr) *pdwType = m_dwType;
  return XML_OK;
}

DWORD XSECASiCXAdES::GetSignType(DWORD* pdwType) {
  if (DWORD r = DetermineType(0, 0)) return r;
  if (pdwType != nullptr) *pdwType = ASiCSignXAdES;
  return XML_OK;
}

// Returns XML_NO_TIME_VALUE as a private signal for "well-formed, but not a signature file";
// SelectSigner skips such a file and CreateSignerEnd turns the code into XML_BAD_DATA. The old
// state is cleared first, so after a failure m_pLoadedFile is null.
DWORD XSECASiCXAdES::LoadSignatureFile(const XSECDataItem* pEntry) {
  m_pLoadedFile = nullptr;
  m_xades.SetDocument(nullptr, false, nullptr);
  if (pEntry == nullptr) return XML_EMPTY;
  xc::DOMDocument* pDocument = nullptr;
  try {
    if (!m_pParser) {
      m_pParser.reset(new XercesDOMParserWithoutNormalize());
      SetUpSchemaParse(*m_pParser, SchemaParse::ASiCSignatures, nullptr, &m_errors);
    }
    // The last argument false leaves the buffer with the entry; the parser only reads it.
    xc::MemBufInputSource source(pEntry->GetData(), (XMLSize_t)pEntry->GetSize(), pEntry->GetName(), false);
    m_pParser->parse(source);
    // Adopting takes the document away from the parser, which can then parse the next file without
    // destroying this one. A validation error leaves pDocument null and leads to the second look
    // below.
    if (m_pParser->getErrorCount() == 0) pDocument = m_pParser->adoptDocument();
  } catch (const std::bad_alloc&) {
    return XML_NO_MEMORY;
  } catch (...) {
    return XML_BAD_DATA;
  }
  if (pDocument == nullptr) {
    // Other well-formed XML is no signature file (its elements have no
    // declaration to validate against); a signature document is bad.
    if (ParseDocument(pEntry->GetData(), pEntry->GetSize(), nullptr, &pDocument) != XML_OK) return XML_BAD_DATA;
    const bool bSignatures = SignaturesParent(pDocument) != nullptr;
    pDocument->release();
    return bSignatures ? (DWORD)XML_BAD_DATA : (DWORD)XML_NO_TIME_VALUE;
  }
  xc::DOMNode* pParent = SignaturesParent(pDocument);
  if (pParent == nullptr) {
    pDocument->release();
    return XML_NO_TIME_VALUE;
  }
  // The branches above release the document themselves; from this call on it is left to the
  // engine.
  if (DWORD r = m_xades.Load(nullptr, 0, pDocument, true, pParent)) return r;
  m_pLoadedFile = pEntry;
  return XML_OK;
}

// Walks the files in order, adding up their signature counts until qwSigner falls inside one. With
// two signatures in the first file and one in the third, signer 2 gives qwFirst 2 and local number
// 0 in the third. On success for a single signer that file stays loaded; kAllSigners matches no
// file, so the loop runs to the end and just counts. A number past the end gives XML_EMPTY.
DWORD XSECASiCXAdES::SelectSigner(uint64_t qwSigner) {
  if (DWORD r = DetermineType(0, 0)) return r;
  m_qwLastSigner = kAllSigners;
  m_qwLocalSigner = 0;
  const size_t nFiles = m_pContainer->GetSignatureFilesCount();
  if (nFiles == 0) return XML_BAD_DATA;
  // The first signer of the file at hand; the last counted is one less.
  uint64_t qwFirst = 0;
  for (size_t i = 0; i < nFiles; ++i) {
    DWORD r = LoadSignatureFile(m_pContainer->GetSignatureFile(i));
    uint64_t n = 0;
    if (r == XML_OK) r = m_xades.GetSignaturesCount(&n);
    // Files that hold no signature document, or no signature, do not count.
    if (r == XML_NO_TIME_VALUE) continue;
    if (r != XML_OK) return r;
    if (qwSigner != kAllSigners && qwSigner - qwFirst < n && qwSigner >= qwFirst) {
      m_qwLocalSigner = qwSigner - qwFirst;
      m_qwLastSigner = qwSigner;
      return XML_OK;
    }
    qwFirst += n;
    // Files with no signatures so far leave qwFirst at 0, and 0 - 1 wraps to all ones, which still
    // means none.
    m_qwLastSigner = qwFirst - 1;
  }
  return qwSigner == kAllSigners ? (DWORD)XML_OK : (DWORD)XML_EMPTY;
}

DWORD XSECASiCXAdES::GetSignsCount(uint64_t* pqwCount) {
  if (DWORD r = SelectSigner(kAllSigners)) return r;
  // When no file held a signature, m_qwLastSigner is all ones and the sum wraps to a count of 0.
  if (pqwCount != nullptr) *pqwCount = m_qwLastSigner + 1;
  return XML_OK;
}

DWORD XSECASiCXAdES::VerifySign(const BYTE* pbTrusted, uint64_t cbTrusted, uint64_t qwSigner,
                                IXMLSignatureStore** ppStore) {
  if (DWORD r = SelectSigner(qwSigner)) return r;
  // The engine knows only the loaded file, so it gets the local number and not qwSigner.
  return m_xades.Verify(pbTrusted, cbTrusted, m_qwLocalSigner, 0, ppStore);
}

DWORD XSECASiCXAdES::GetSignatureStore(uint64_t qwSigner, IXMLSignatureStore** ppStore) {
  if (DWORD r = SelectSigner(qwSigner)) return r;
  return m_xades.GetSignerStore(m_qwLocalSigner, ppStore);
}

DWORD XSECASiCXAdES::IsAllContentCovered(IXMLSignatureStore* pStore, BOOL* pbCovered) {
  if (pStore == nullptr || pbCovered == nullptr) return XML_EMPTY;
  return ASiCStoreCoversAll(pStore, *m_pContainer, pbCovered);
}

DWORD XSECASiCXAdES::Save(ZipBytes* ppbData, uint64_t* pcbData) { return m_pContainer->Save(ppbData, pcbData); }

// For ASiC-E the search starts at the number of signature files plus one and climbs past taken
// names, so gaps are not filled: 001 and 003 give count 2, try 003, and end at 004. A null result
// means the name could not be allocated, and callers must check for it.
ParserText XSECASiCXAdES::NextSignatureFileName() const {
  if (m_dwType == ASiCContainerS) return ParserText(xc::XMLString::replicate(MetaInfSignaturesXml));
  for (uint64_t n = m_pContainer->GetSignatureFilesCount() + 1;; ++n) {
    char sz[64];
    snprintf(sz, sizeof sz, "META-INF/signatures%03llu.xml", (unsigned long long)n);
    ParserText name = XMLChFromUTF8(sz, strlen(sz));
    if (!name || m_pContainer->FindEntry(name.get()) == nullptr) return name;
  }
}

// Null pNames means every data object. One unknown name fails the whole call rather than signing
// fewer objects, and pItems may then be partly filled. ASiC-S demands exactly one data object, and
// the only name given must be its name.
DWORD XSECASiCXAdES::ChooseDataObjects(const ASiCNames* pNames, XSECDataItems* pItems) const {
  const ASiCNames& names = pNames != nullptr ? *pNames : m_pContainer->GetItemNames();
  if (m_dwType == ASiCContainerS &&
      (names.size() != 1 || m_pContainer->GetItemsCount() != 1 ||
       !xc::XMLString::equals(names[0].get(), m_pContainer->GetItem(0)->GetName())))
    return XML_BAD_DATA;
  if (names.empty()) return XML_BAD_DATA;
  for (const ParserText& name : names) {
    const XSECDataItem* pItem = m_pContainer->FindItem(name.get());
    if (pItem == nullptr) return XML_BAD_DATA;
    pItems->emplace_back(new XSECDataItem(pItem->GetName(), pItem->GetMimeType(), pItem->GetData(),
                                          pItem->GetSize(), XSECDataItemRefer));
  }
  return XML_OK;
}

DWORD XSECASiCXAdES::StartSignature(const ASiCNames* pNames, XSECDataItems* pItems) {
  // Names are checked before the engine is touched, so a bad list leaves its current document in
  // place.
  if (DWORD r = ChooseDataObjects(pNames, pItems)) return r;
  xc::DOMDocument* pDocument = nullptr;
  try {
    xc::DOMImplementation* pImpl = xc::DOMImplementationRegistry::getDOMImplementation(u"Core");
    if (pImpl != nullptr)
      pDocument = pImpl->createDocument(NsASiC, asic_XAdESSignatures, nullptr, xc::XMLPlatformUtils::fgMemoryManager);
  } catch (...) {
    pDocument = nullptr;
  }
  if (pDocument == nullptr) return XML_NO_MEMORY;
  xc::DOMElement* pRoot = pDocument->getDocumentElement();
  // Declaring the prefixes on the root puts them in scope for every signature below it.
  pRoot->setAttributeNS(NsXMLNS, xmlns_ds, NsXMLSignature);
  pRoot->setAttributeNS(NsXMLNS, xmlns_xsi, NsXMLSchemaInstance);
  pRoot->setAttributeNS(NsXMLNS, xmlns_xades, NsXAdES132);
  m_pLoadedFile = nullptr;
  return m_xades.Create(XAdESSignTypeDetached, nullptr, 0, pDocument, true);
}

DWORD XSECASiCXAdES::StoreSignatureFile(const XMLCh* pszName) {
  BYTE* pb = nullptr;
  uint64_t cb = 0;
  if (DWORD r = m_xades.Save(&pb, &cb)) return r;
  // Takes ownership of the serialised buffer, so it is freed on each return; that is why the entry
  // is added with XSECDataItemCopy.
  ParserBytes bytes(pb);
  m_pLoadedFile = nullptr;
  // Copied before RemoveEntry, because pszName may point into the entry that is about to go.
  ParserText name(xc::XMLString::replicate(pszName));
  if (!name) return XML_NO_MEMORY;
  m_pContainer->RemoveEntry(name.get());
  try {
    return m_pContainer->AddEntry(name.get(), nullptr, pb, cb, XSECDataItemCopy) == XML_OK ? (DWORD)XML_OK
                                                                                         : (DWORD)XML_NO_MEMORY;
  } catch (...) {
    return XML_NO_MEMORY;
  }
}

DWORD XSECASiCXAdES::SignInto(IXMLPrivateKey* pKey, DWORD dwLevel, const ASiCNames* pNames) {
  ParserText fileName = NextSignatureFileName();
  if (!fileName) return XML_NO_MEMORY;
  XSECDataItems items;
  if (DWORD r = StartSignature(pNames, &items)) return r;
  if (DWORD r = m_xades.Sign(pKey, &items, (XAdESSignLevel)dwLevel)) return r;
  return StoreSignatureFile(fileName.get());
}

// Works on the type already set and does not determine one, so an engine still at
// ASiCContainerNone gets XML_UNSUPPORTED.
DWORD XSECASiCXAdES::Sign(IXMLPrivateKey* pKey, DWORD dwLevel) {
  if (pKey == nullptr) return XML_EMPTY;
  if (m_dwType != ASiCContainerS && m_dwType != ASiCContainerE) return XML_UNSUPPORTED;
  // An ASiC-S container has room for one signature file.
  if (m_dwType == ASiCContainerS && m_pContainer->FindEntry(MetaInfSignaturesXml) != nullptr) return XML_UNSUPPORTED;
  return SignInto(pKey, dwLevel, nullptr);
}

DWORD XSECASiCXAdES::AppendSign(IXMLPrivateKey* pKey, DWORD dwLevel, const ASiCNames* pNames) {
  if (pKey == nullptr) return XML_EMPTY;
  // The result is ignored because the check of m_dwType below decides.
  DetermineType(0, 0);
  if (m_dwType != ASiCContainerE) return XML_UNSUPPORTED;
  return SignInto(pKey, dwLevel, pNames);
}

// Stores a file that still lacks its signature value and hands out the bytes to sign. The caller
// must keep the file name for CreateSignerEnd. The buffer at pszFileName must hold the name and
// its terminator: 27 characters for META-INF/signatures001.xml, more once the number passes 999.
DWORD XSECASiCXAdES::CreateSignerBegin(IXMLCertificate* pSigner, DWORD dwHash, const ASiCNames* pNames,
                                       XMLCh* pszFileName, BYTE** ppbToBeSigned, uint64_t* pcbToBeSigned) {
  if (pSigner == nullptr) return XML_EMPTY;
  if (m_dwType == ASiCContainerNone) DetermineType(0, 1);
  if (m_dwType != ASiCContainerS && m_dwType != ASiCContainerE) return XML_UNSUPPORTED;
  if (m_dwType == ASiCContainerS && m_pContainer->FindEntry(MetaInfSignaturesXml) != nullptr) return XML_UNSUPPORTED;
  ParserText fileName = NextSignatureFileName();
  if (!fileName) return XML_NO_MEMORY;
  XSECDataItems items;
  if (DWORD r = StartSignature(pNames, &items)) return r;
  if (DWORD r = m_xades.CreateSignerBegin(pSigner, dwHash, &items, nullptr, ppbToBeSigned, pcbToBeSigned)) return r;
  if (DWORD r = StoreSignatureFile(fileName.get())) return r;
  if (pszFileName != nullptr) xc::XMLString::copyString(pszFileName, fileName.get());
  return XML_OK;
}

DWORD XSECASiCXAdES::CreateSignerEnd(DWORD dwLevel, const XMLCh* pszFileName, const BYTE* pbValue,
                                     uint64_t cbValue) {
  // Flag 0 fits here, since CreateSignerBegin has already left a signature file in the container.
  if (m_dwType == ASiCContainerNone) DetermineType(0, 0);
  if (m_dwType != ASiCContainerS && m_dwType != ASiCContainerE) return XML_UNSUPPORTED;
  if (pszFileName == nullptr || !m_pContainer->IsSignatureFile(pszFileName)) return XML_BAD_DATA;
  const XSECDataItem* pEntry = m_pContainer->FindEntry(pszFileName);
  if (pEntry == nullptr) return XML_BAD_DATA;
  // Reloading from the container means nothing in the engine has to survive between the two
  // halves. A file that counting would skip is an error here, because the caller named it.
  if (DWORD r = LoadSignatureFile(pEntry)) return r == XML_NO_TIME_VALUE ? (DWORD)XML_BAD_DATA : r;
  if (DWORD r = m_xades.CreateSignerEnd((XAdESSignLevel)dwLevel, nullptr, pbValue, cbValue)) return r;
  return StoreSignatureFile(pszFileName);
}

DWORD XSECASiCXAdES::RemoveSign(uint64_t qwSigner) {
  // SelectSigner would take this value as a count request and succeed with no signer chosen.
  if (qwSigner == kAllSigners) return XML_EMPTY;
  if (DWORD r = SelectSigner(qwSigner)) return r;
  uint64_t n = 0;
  if (DWORD r = m_xades.GetSignaturesCount(&n)) return r;
  if (n != 1) return XML_UNSUPPORTED;
  // The name belongs to the entry being removed, so it is copied first, and m_pLoadedFile is
  // cleared before it can dangle.
  ParserText name(xc::XMLString::replicate(m_pLoadedFile->GetName()));
  m_xades.SetDocument(nullptr, false, nullptr);
  m_pLoadedFile = nullptr;
  m_pContainer->RemoveEntry(name.get());
  return XML_OK;
}
