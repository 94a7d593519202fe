// The document operations of the library's object. Each builds the engine
// for its one call over the caller's bytes, calls it, hands the results
// out as new BYTE[] (char[]) and destroys what it built.

#include <cstring>
#include <memory>

#include <xercesc/dom/DOM.hpp>

#include "XML.h"
#include "XMLNames.h"
#include "XSECASiC.h"
#include "XSECASiCXAdES.h"
#include "XSECTLXAdES.h"
#include "XSECXAdES.h"
#include "XercesDOMParserWithoutNormalize.h"

namespace {

// Ends an engine through Release() when its Engine goes out of scope, so each early return in the
// operations below gives it back. unique_ptr doesn't call the deleter for a null pointer, so an
// Engine that was never filled needs no test here.
struct EngineRelease {
  void operator()(IXSECASiC* p) const { p->Release(); }
};
using Engine = std::unique_ptr<IXSECASiC, EngineRelease>;

// Bytes of the parser's memory manager (freed here) as a new BYTE[] for the
// caller.
void HandOutParserBytes(BYTE* pbData, uint64_t cbData, BYTE** ppbOut, ULONGLONG* pqwOut) {
  // Ownership is taken first, so the parser's bytes are freed even when the caller passed no
  // ppbOut or the new below throws.
  ParserBytes owned(pbData);
  if (ppbOut != nullptr) {
    // An empty result still gives the caller a pointer to delete[]: with cbData 0 one byte is
    // allocated, nothing is copied into it and the length handed out is 0.
    BYTE* pbOut = new BYTE[cbData != 0 ? cbData : 1];
    // The test keeps memcpy from being called with a null pbData, which is undefined even for a
    // length of 0.
    if (cbData != 0) memcpy(pbOut, pbData, cbData);
    *ppbOut = pbOut;
  }
  // The length is reported on its own too, so a caller that passes no ppbOut still learns the
  // size.
  if (pqwOut != nullptr) *pqwOut = cbData;
}

// ZIP-layer bytes are new[] already: they go to the caller as they are.
void HandOutZipBytes(ZipBytes data, uint64_t cbData, BYTE** ppbOut, ULONGLONG* pqwOut) {
  // data is held by value: if ppbOut is null nothing is released from it, and the bytes are freed
  // when the function returns.
  if (ppbOut != nullptr) *ppbOut = data.release();
  if (pqwOut != nullptr) *pqwOut = cbData;
}

// Saves to parser memory, then copies for the caller through HandOutParserBytes. If Save fails,
// neither output is written.
DWORD SaveXAdES(XSECXAdES& engine, BYTE** ppbOut, ULONGLONG* pqwOut) {
  BYTE* pb = nullptr;
  uint64_t cb = 0;
  // This form, used throughout the file, relies on XML_OK being 0: any other code enters the
  // branch and goes back to the caller unchanged.
  if (DWORD r = engine.Save(&pb, &cb)) return r;
  HandOutParserBytes(pb, cb, ppbOut, pqwOut);
  return XML_OK;
}

// The container counterpart of SaveXAdES. Save fills a ZipBytes that is already new[] memory, so
// it is moved out without a copy; on failure neither output is written.
DWORD SaveASiC(IXSECASiC& engine, BYTE** ppbOut, ULONGLONG* pqwOut) {
  ZipBytes data;
  uint64_t cb = 0;
  if (DWORD r = engine.Save(&data, &cb)) return r;
  HandOutZipBytes(std::move(data), cb, ppbOut, pqwOut);
  return XML_OK;
}

// A container model over the caller's bytes.
DWORD LoadContainer(const BYTE* pbContainer, ULONGLONG qwContainer, XSECASiCURIResolverImpl& model) {
  return model.Load(pbContainer, qwContainer);
}

// OpenContainer loads the model and opens the engine of its kind.
DWORD OpenContainer(IXMLCryptoProviderFactory* pFactory, const BYTE* pbContainer, ULONGLONG qwContainer,
                    XSECASiCURIResolverImpl& model, Engine& engine, DWORD dwContainerHint = 0, DWORD dwSignHint = 0,
                    DWORD dwFlags = 0) {
  // The model must be filled before Open, which is given its address and has no other source for
  // the container. The caller owns the model and has to keep it alive longer than the engine.
  if (DWORD r = LoadContainer(pbContainer, qwContainer, model)) return r;
  IXSECASiC* pEngine = nullptr;
  // The XSECASiC object is a temporary that ends with this statement; the engine it opened goes on
  // living through pEngine.
  DWORD r = XSECASiC(pFactory, &model).Open(&pEngine, dwContainerHint, dwSignHint, dwFlags);
  // The engine is taken over before r is looked at, so one handed out along with a failure code is
  // released as well.
  engine.reset(pEngine);
  // Success without an engine becomes XML_BAD_DATA. This lets the callers dereference the engine
  // after XML_OK without testing it.
  if (r == XML_OK && pEngine == nullptr) return XML_BAD_DATA;
  return r;
}

// CreateContainer adds the items to an empty model and starts a container
// of the types over them.
DWORD CreateContainer(IXMLCryptoProviderFactory* pFactory, DWORD dwContainerType, DWORD dwSignType,
                      const char* pszNames, const BYTE* const* ppbItems, const ULONGLONG* pqwItems,
                      XSECASiCURIResolverImpl& model, Engine& engine) {
  // The items go in first, so the model the engine is created over already holds them. A list that
  // can't be added ends the call before any engine exists.
  if (DWORD r = AddDataItems(pszNames, ppbItems, pqwItems, model)) return r;
  IXSECASiC* pEngine = nullptr;
  DWORD r = XSECASiC(pFactory, &model).Create(dwContainerType, dwSignType, &pEngine);
  engine.reset(pEngine);
  // The same promise as in OpenContainer: XML_OK means that the engine is not null.
  if (r == XML_OK && pEngine == nullptr) return XML_BAD_DATA;
  return r;
}

// The names of a list as a vector; none for no or an empty list.
DWORD NamesOf(const char* pszNames, ASiCNames& names, const ASiCNames*& pNames) {
  if (DWORD r = SplitNameList(pszNames, names)) return r;
  // pNames points into the caller's vector, so names must stay in scope and unchanged for as long
  // as an engine may read the pointer. AppendSign and CreateSignerBegin get null when the list
  // holds no names.
  pNames = names.empty() ? nullptr : &names;
  return XML_OK;
}

// Turns a caller's name from the code page s_dwCodePage into the parser's characters. A null name
// is a parameter error, reported before the conversion; a conversion that gives no text is
// reported as XML_NO_MEMORY.
DWORD ConvertName(const char* pszName, ParserText& name) {
  if (pszName == nullptr) return XML_BAD_PARAMETER;
  name = TranscodeToXMLCh(pszName, s_dwCodePage);
  return name ? (DWORD)XML_OK : (DWORD)XML_NO_MEMORY;
}

// Reads one entry straight from the model, without opening an engine, so the kind of container
// plays no part here. The name is converted before the container is loaded, so a null name costs
// no unpacking.
DWORD GetEntry(const BYTE* pbContainer, ULONGLONG qwContainer, const char* pszName, BYTE** ppbData,
               ULONGLONG* pqwData) {
  ParserText name;
  if (DWORD r = ConvertName(pszName, name)) return r;
  XSECASiCURIResolverImpl model;
  if (DWORD r = LoadContainer(pbContainer, qwContainer, model)) return r;
  ZipBytes data;
  uint64_t cb = 0;
  if (DWORD r = model.GetEntryData(name.get(), &data, &cb)) return r;
  // The entry's bytes are new[] memory owned by data, so they change hands here without being
  // copied.
  HandOutZipBytes(std::move(data), cb, ppbData, pqwData);
  return XML_OK;
}

// ParseXML: the plain parse every check makes (no DTD or external entity is
// read, expansion bounded).
DWORD ParseXML(const BYTE* pbXML, ULONGLONG qwXML, xc::DOMDocument** ppDocument) {
  // Null bytes are answered here and don't reach the parser; a length of 0 with a real pointer is
  // passed on. After XML_OK the document belongs to the caller, who has to release() it.
  if (pbXML == nullptr) return XML_BAD_DATA;
  return ParseDocument(pbXML, qwXML, nullptr, ppDocument);
}

// CheckSigned: 0 when the well-formed text holds a ds:Signature anywhere,
// 8 when it holds none, the parse failure otherwise.
DWORD CheckSigned(const BYTE* pbXML, ULONGLONG qwXML) {
  xc::DOMDocument* pDocument = nullptr;
  if (DWORD r = ParseXML(pbXML, qwXML, &pDocument)) return r;
  // A Xerces document is ended with release(), not delete, hence the deleter of its own. It covers
  // both ways out, including an exception from the search below.
  std::unique_ptr<xc::DOMDocument, void (*)(xc::DOMDocument*)> owned(pDocument,
                                                                    [](xc::DOMDocument* p) { p->release(); });
  // The list belongs to the document and is not freed here, so it has to be read before owned lets
  // the document go. The search covers all levels below the document, not just the root.
  xc::DOMNodeList* pFound = pDocument->getElementsByTagNameNS(xmlnames::NsXMLSignature, xmlnames::Signature);
  // XML_NO_TIME_VALUE serves here as the answer for a document without a signature, whatever its
  // name suggests. SignTSL tests for the same code after loading a list.
  return pFound != nullptr && pFound->getLength() != 0 ? (DWORD)XML_OK : (DWORD)XML_NO_TIME_VALUE;
}

// The XAdES engine's steps 1-3 of signing: items added, the document of an
// enveloped signature taken from the single item, the document created.
DWORD StartXAdES(DWORD dwSignType, const char* pszNames, const BYTE* const* ppbItems, const ULONGLONG* pqwItems,
                 XSECXAdESURIResolverImpl& resolver, XSECXAdES& engine) {
  // The items must be in the resolver before the next step, because an enveloped signature takes
  // its document from there.
  if (DWORD r = AddDataItems(pszNames, ppbItems, pqwItems, resolver)) return r;
  const BYTE* pbDocument = nullptr;
  uint64_t cbDocument = 0;
  if (dwSignType == (DWORD)XAdESSignTypeEnveloped) {
    // An enveloped signature sits inside one document, so the count must be exactly 1: no item or
    // two items both give XML_BAD_DATA. For the other types pbDocument stays null and cbDocument
    // 0.
    if (resolver.GetItemsCount() != 1) return XML_BAD_DATA;
    // This points into the resolver's item and is not a copy, so it is not freed here and the
    // resolver must outlive the call to Create.
    pbDocument = resolver.GetItem(0)->GetData();
    cbDocument = resolver.GetItem(0)->GetSize();
  }
  return engine.Create((XAdESSignType)dwSignType, pbDocument, cbDocument, nullptr, false);
}

DWORD HandOutSignerBegin(const XMLCh* pszIdentifier, BYTE* pbToBeSigned, uint64_t cbToBeSigned, char** ppszIdentifier,
                         BYTE** ppbToBeSigned, ULONGLONG* pqwToBeSigned) {
  // Takes the bytes over from the caller at once, so that a failure to hand out the identifier
  // frees them.
  ParserBytes toBeSigned(pbToBeSigned);
  // The identifier goes first because this step can return a failure; the to-be-signed outputs are
  // then still unwritten.
  if (DWORD r = HandOutText(pszIdentifier, ppszIdentifier)) return r;
  // release() passes ownership on, since HandOutParserBytes frees the pointer it is given. Keeping
  // it here as well would free it twice.
  HandOutParserBytes(toBeSigned.release(), cbToBeSigned, ppbToBeSigned, pqwToBeSigned);
  return XML_OK;
}

}  // namespace

DWORD XML::CheckXML(const BYTE* pbXML, ULONGLONG qwXML) {
  return XMLOperation([&]() -> DWORD {
    xc::DOMDocument* pDocument = nullptr;
    if (DWORD r = ParseXML(pbXML, qwXML, &pDocument)) return r;
    // The document served only to show that the text parses. Nothing stands between the parse and
    // this call, so no owner object is needed.
    pDocument->release();
    return XML_OK;
  });
}

DWORD XML::CheckXMLSignature(const BYTE* pbXML, ULONGLONG qwXML) {
  return XMLOperation([&] { return CheckSigned(pbXML, qwXML); });
}

DWORD XML::SignTSL(IXMLPrivateKey* pKey, const BYTE* pbList, ULONGLONG qwList, BYTE** ppbSigned,
                   ULONGLONG* pqwSigned) {
  return XMLOperation([&]() -> DWORD {
    if (pbList == nullptr) return XML_BAD_DATA;
    // Only a list without a signature is signed.
    const DWORD r = XSECTLXAdES(pbList, qwList, m_pFactory).Load();
    if (r == XML_OK) return XML_BAD_DATA;
    // XML_NO_TIME_VALUE is the one code that lets signing go on. Any other failure, such as a list
    // that can't be read, is returned as it came.
    if (r != XML_NO_TIME_VALUE) return r;
    // A name list ends with an empty name. The literal holds the 7 characters of the name, the NUL
    // written out and the NUL the language adds, 9 bytes in all.
    static const char kNames[] = "TSL.xml\0";
    // One name, one pointer and one length make exactly one item, which is what StartXAdES demands
    // for an enveloped signature.
    const BYTE* const items[] = {pbList};
    const ULONGLONG lengths[] = {qwList};
    // XAdESSignData enters XMLOperation itself, so the wrapper is nested here and has to allow
    // that.
    return XAdESSignData(pKey, (DWORD)XAdESSignTypeEnveloped, (DWORD)XAdESSignLevelBasic, kNames, items, lengths,
                         ppbSigned, pqwSigned);
  });
}

DWORD XML::VerifyTSL(const BYTE* pbTrusted, ULONGLONG qwTrusted, const BYTE* pbList, ULONGLONG qwList,
                     DWORD dwSigner, IXMLSignatureStore** ppStore) {
  // Differs from VerifyTSLEx just in using the fixed set of check flags, and leaves the null test
  // and the XMLOperation wrapper to it.
  return VerifyTSLEx(pbTrusted, qwTrusted, pbList, qwList, dwSigner, (DWORD)kXSECTLVerifyFlags, ppStore);
}

DWORD XML::VerifyTSLEx(const BYTE* pbTrusted, ULONGLONG qwTrusted, const BYTE* pbList, ULONGLONG qwList,
                       DWORD dwSigner, DWORD dwCheckFlags, IXMLSignatureStore** ppStore) {
  return XMLOperation([&]() -> DWORD {
    // The list is the one input tested here; the trusted bytes, the signer's number and ppStore go
    // to the engine as given.
    if (pbList == nullptr) return XML_BAD_DATA;
    return XSECTLXAdES(pbList, qwList, m_pFactory).Verify(pbTrusted, qwTrusted, dwSigner, dwCheckFlags, ppStore);
  });
}

DWORD XML::ParseTSL(const BYTE* pbList, ULONGLONG qwList, IXMLTSL** ppList) {
  return XMLOperation([&]() -> DWORD {
    if (pbList == nullptr) return XML_BAD_DATA;
    // The model keeps the raw list, whose length it takes in 32 bits.
    if (qwList > 0xFFFFFFFFu) return XML_BAD_DATA;
    IXMLTSL* pModel = nullptr;
    // The engine is a temporary and is gone after this statement, while the model it made lives on
    // until it is released.
    if (DWORD r = XSECTLXAdES(pbList, qwList, m_pFactory).GetTSL(&pModel)) return r;
    if (pModel == nullptr) return XML_BAD_DATA;
    // The cast loses nothing because longer lists were refused above; a length of 0x100000000
    // would otherwise arrive as 0. If SetData fails, the caller has not seen the model yet, so it
    // is released here.
    if (DWORD r = pModel->SetData(pbList, (DWORD)qwList)) {
      pModel->Release();
      return r;
    }
    // The caller takes over the reference and has to Release() it. Without ppList the call still
    // tells whether the list can be read, and the model ends here.
    if (ppList != nullptr) *ppList = pModel;
    else pModel->Release();
    return XML_OK;
  });
}

// ASiC-E with XAdES through its engine directly.

DWORD XML::CheckASiCXAdES(const BYTE* pbContainer, ULONGLONG qwContainer) {
  // This method has its own try block in place of XMLOperation: any exception is answered with
  // XML_BAD_DATA, the same code as for a container of another type. Codes returned by the steps
  // are passed on unchanged.
  try {
    XSECASiCURIResolverImpl model;
    if (DWORD r = LoadContainer(pbContainer, qwContainer, model)) return r;
    XSECASiCXAdES engine(m_pFactory, &model, ASiCContainerNone);
    DWORD dwType = 0;
    if (DWORD r = engine.GetASiCType(&dwType)) return r;
    // GetASiCType may succeed for a container of another type, so its answer still has to be
    // compared with ASiCContainerE.
    return dwType == ASiCContainerE ? (DWORD)XML_OK : (DWORD)XML_BAD_DATA;
  } catch (...) {
    return XML_BAD_DATA;
  }
}

DWORD XML::ASiCXAdESGetSignsCount(const BYTE* pbContainer, ULONGLONG qwContainer, DWORD* pdwCount) {
  return XMLOperation([&]() -> DWORD {
    XSECASiCURIResolverImpl model;
    if (DWORD r = LoadContainer(pbContainer, qwContainer, model)) return r;
    XSECASiCXAdES engine(m_pFactory, &model, ASiCContainerNone);
    DWORD dwType = 0;
    if (DWORD r = engine.GetASiCType(&dwType)) return r;
    // The same type test as in CheckASiCXAdES, made before the count so that the caller gets no
    // number for another kind of container.
    if (dwType != ASiCContainerE) return XML_BAD_DATA;
    uint64_t qwCount = 0;
    if (DWORD r = engine.GetSignsCount(&qwCount)) return r;
    // The engine counts in 64 bits and the caller's field has 32. It is written last, so a failure
    // leaves it untouched.
    if (pdwCount != nullptr) *pdwCount = (DWORD)qwCount;
    return XML_OK;
  });
}

DWORD XML::ASiCXAdESGetSignatureStore(const BYTE* pbContainer, ULONGLONG qwContainer, DWORD dwSigner,
                                      IXMLSignatureStore** ppStore) {
  return XMLOperation([&]() -> DWORD {
    // The model is declared before the engine that gets its address. Locals end in reverse order,
    // so the engine goes first, while its model still exists.
    XSECASiCURIResolverImpl model;
    if (DWORD r = LoadContainer(pbContainer, qwContainer, model)) return r;
    XSECASiCXAdES engine(m_pFactory, &model, ASiCContainerNone);
    return engine.GetSignatureStore(dwSigner, ppStore);
  });
}

DWORD XML::ASiCXAdESVerifySign(const BYTE* pbTrusted, ULONGLONG qwTrusted, const BYTE* pbContainer,
                               ULONGLONG qwContainer, DWORD dwSigner, IXMLSignatureStore** ppStore) {
  return XMLOperation([&]() -> DWORD {
    XSECASiCURIResolverImpl model;
    if (DWORD r = LoadContainer(pbContainer, qwContainer, model)) return r;
    XSECASiCXAdES engine(m_pFactory, &model, ASiCContainerNone);
    // The engine's code is the answer of the whole call: dwSigner, the trusted bytes and ppStore
    // are handed through without a test here.
    return engine.VerifySign(pbTrusted, qwTrusted, dwSigner, ppStore);
  });
}

// Entries of a container, by name.

DWORD XML::ASiCGetDataObject(const BYTE* pbContainer, ULONGLONG qwContainer, const char* pszName, BYTE** ppbData,
                             ULONGLONG* pqwData) {
  // ASiCGetReference runs the same helper with the same arguments, so a change to GetEntry alters
  // both methods.
  return XMLOperation([&] { return GetEntry(pbContainer, qwContainer, pszName, ppbData, pqwData); });
}

DWORD XML::ASiCGetReference(const BYTE* pbContainer, ULONGLONG qwContainer, const char* pszName, BYTE** ppbData,
                            ULONGLONG* pqwData) {
  return XMLOperation([&] { return GetEntry(pbContainer, qwContainer, pszName, ppbData, pqwData); });
}

// Containers through the factory of engines.

DWORD XML::ASiCIsAllContentCovered(const BYTE* pbContainer, ULONGLONG qwContainer, IXMLSignatureStore* pStore,
                                   BOOL* pbCovered) {
  return XMLOperation([&]() -> DWORD {
    // The model stands before the engine here and in the operations below for a reason: the engine
    // holds its address, and destruction in reverse order releases the engine first. Swapping the
    // two lines would leave the engine with a dead model.
    XSECASiCURIResolverImpl model;
    Engine engine;
    if (DWORD r = OpenContainer(m_pFactory, pbContainer, qwContainer, model, engine)) return r;
    return engine->IsAllContentCovered(pStore, pbCovered);
  });
}

DWORD XML::ASiCGetInfo(const BYTE* pbContainer, ULONGLONG qwContainer, DWORD* pdwContainerType, DWORD* pdwSignType,
                       DWORD* pdwCount) {
  return XMLOperation([&]() -> DWORD {
    XSECASiCURIResolverImpl model;
    Engine engine;
    if (DWORD r = OpenContainer(m_pFactory, pbContainer, qwContainer, model, engine)) return r;
    // The two type fields go to the engine as the caller gave them, so when a later step fails an
    // earlier field may already be filled. The count is different: it is written after all steps
    // succeeded.
    if (DWORD r = engine->GetASiCType(pdwContainerType)) return r;
    if (DWORD r = engine->GetSignType(pdwSignType)) return r;
    uint64_t qwCount = 0;
    if (DWORD r = engine->GetSignsCount(&qwCount)) return r;
    if (pdwCount != nullptr) *pdwCount = (DWORD)qwCount;
    return XML_OK;
  });
}

DWORD XML::ASiCVerifyData(const BYTE* pbTrusted, ULONGLONG qwTrusted, const BYTE* pbContainer, ULONGLONG qwContainer,
                          DWORD dwSigner, IXMLSignatureStore** ppStore) {
  return XMLOperation([&]() -> DWORD {
    XSECASiCURIResolverImpl model;
    Engine engine;
    if (DWORD r = OpenContainer(m_pFactory, pbContainer, qwContainer, model, engine)) return r;
    return engine->VerifySign(pbTrusted, qwTrusted, dwSigner, ppStore);
  });
}

DWORD XML::ASiCGetSignatureStore(const BYTE* pbContainer, ULONGLONG qwContainer, DWORD dwSigner,
                                 IXMLSignatureStore** ppStore) {
  return XMLOperation([&]() -> DWORD {
    XSECASiCURIResolverImpl model;
    Engine engine;
    if (DWORD r = OpenContainer(m_pFactory, pbContainer, qwContainer, model, engine)) return r;
    return engine->GetSignatureStore(dwSigner, ppStore);
  });
}

DWORD XML::ASiCAppendSign(IXMLPrivateKey* pKey, DWORD dwLevel, const char* pszNames, const BYTE* pbContainer,
                          ULONGLONG qwContainer, BYTE** ppbContainer, ULONGLONG* pqwContainer) {
  return XMLOperation([&]() -> DWORD {
    ASiCNames names;
    const ASiCNames* pNames = nullptr;
    // The list is split before the container is loaded, so a bad list fails early. names lives in
    // this scope because pNames points into it until AppendSign has returned.
    if (DWORD r = NamesOf(pszNames, names, pNames)) return r;
    XSECASiCURIResolverImpl model;
    Engine engine;
    if (DWORD r = OpenContainer(m_pFactory, pbContainer, qwContainer, model, engine)) return r;
    if (DWORD r = engine->AppendSign(pKey, dwLevel, pNames)) return r;
    // AppendSign works on the opened container, and the result leaves as a new one. The caller's
    // input bytes are const and stay as they were.
    return SaveASiC(*engine, ppbContainer, pqwContainer);
  });
}

DWORD XML::ASiCRemoveSign(DWORD dwSigner, const BYTE* pbContainer, ULONGLONG qwContainer, BYTE** ppbOutContainer,
                          ULONGLONG* pqwOutContainer) {
  return XMLOperation([&]() -> DWORD {
    XSECASiCURIResolverImpl model;
    Engine engine;
    if (DWORD r = OpenContainer(m_pFactory, pbContainer, qwContainer, model, engine)) return r;
    // The signature is gone from the saved copy alone; the bytes passed in are not changed.
    if (DWORD r = engine->RemoveSign(dwSigner)) return r;
    return SaveASiC(*engine, ppbOutContainer, pqwOutContainer);
  });
}

// First half of signing with a key held elsewhere. It hands out an identifier, the bytes to sign
// and a container with the signature prepared. The caller signs the bytes and gives the value, the
// identifier and that container to ASiCCreateSignerEnd.
DWORD XML::ASiCCreateSignerBeginEx(IXMLCertificate* pSigner, DWORD dwHash, DWORD dwContainerHint, DWORD dwSignHint,
                                   const char* pszNames, const BYTE* pbContainer, ULONGLONG qwContainer,
                                   char** ppszIdentifier, BYTE** ppbToBeSigned, ULONGLONG* pqwToBeSigned,
                                   BYTE** ppbOutContainer, ULONGLONG* pqwOutContainer) {
  return XMLOperation([&]() -> DWORD {
    XSECASiCURIResolverImpl model;
    Engine engine;
    // The last argument sets dwFlags to 1. Just this method and ASiCCreateSignerEnd do so; the
    // other operations open the container with 0 and without hints.
    if (DWORD r = OpenContainer(m_pFactory, pbContainer, qwContainer, model, engine, dwContainerHint, dwSignHint, 1))
      return r;
    ASiCNames names;
    const ASiCNames* pNames = nullptr;
    if (DWORD r = NamesOf(pszNames, names, pNames)) return r;
    // The () fills the buffer with zeros, so it reads as a terminated text before the engine
    // writes to it.
    std::unique_ptr<XMLCh[]> fileName(new XMLCh[kZipNameChars]());
    BYTE* pbToBeSigned = nullptr;
    uint64_t cbToBeSigned = 0;
    if (DWORD r = engine->CreateSignerBegin(pSigner, dwHash, pNames, fileName.get(), &pbToBeSigned, &cbToBeSigned))
      return r;
    // Owned from here on, because saving and handing out the identifier can still fail and return
    // early.
    ParserBytes toBeSigned(pbToBeSigned);
    ZipBytes container;
    uint64_t cbContainer = 0;
    // The container is saved before anything is handed out, so a failure here leaves the caller's
    // outputs unwritten.
    if (DWORD r = engine->Save(&container, &cbContainer)) return r;
    if (DWORD r = HandOutSignerBegin(fileName.get(), toBeSigned.release(), cbToBeSigned, ppszIdentifier,
                                     ppbToBeSigned, pqwToBeSigned))
      return r;
    // This step allocates nothing and returns no code, so it can stand last: once the identifier
    // and the bytes to sign are out, the call succeeds.
    HandOutZipBytes(std::move(container), cbContainer, ppbOutContainer, pqwOutContainer);
    return XML_OK;
  });
}

DWORD XML::ASiCCreateSignerBegin(DWORD dwHash, DWORD dwContainerHint, DWORD dwSignHint, const char* pszNames,
                                 const BYTE* pbContainer, ULONGLONG qwContainer, char** ppszIdentifier,
                                 BYTE** ppbToBeSigned, ULONGLONG* pqwToBeSigned, BYTE** ppbOutContainer,
                                 ULONGLONG* pqwOutContainer) {
  // Through the table, so that a derived object's own form is the one run.
  IXML* pSelf = this;
  // The null stands for no signer's certificate. The wrapper is not needed here, because the
  // method called enters XMLOperation itself.
  return pSelf->ASiCCreateSignerBeginEx(nullptr, dwHash, dwContainerHint, dwSignHint, pszNames, pbContainer,
                                        qwContainer, ppszIdentifier, ppbToBeSigned, pqwToBeSigned, ppbOutContainer,
                                        pqwOutContainer);
}

// Second half of the signing that ASiCCreateSignerBeginEx starts. pszIdentifier and pbContainer
// are the ones handed out there, and pbValue is the signature value made outside the library.
DWORD XML::ASiCCreateSignerEnd(DWORD dwContainerHint, DWORD dwSignHint, DWORD dwLevel, const char* pszIdentifier,
                               const BYTE* pbValue, ULONGLONG qwValue, const BYTE* pbContainer, ULONGLONG qwContainer,
                               BYTE** ppbOutContainer, ULONGLONG* pqwOutContainer) {
  return XMLOperation([&]() -> DWORD {
    ParserText identifier;
    if (DWORD r = ConvertName(pszIdentifier, identifier)) return r;
    XSECASiCURIResolverImpl model;
    Engine engine;
    if (DWORD r = OpenContainer(m_pFactory, pbContainer, qwContainer, model, engine, dwContainerHint, dwSignHint, 1))
      return r;
    // The identifier selects the prepared signature that receives the value. If this fails nothing
    // is saved, and the caller can still use the container it passed in.
    if (DWORD r = engine->CreateSignerEnd(dwLevel, identifier.get(), pbValue, qwValue)) return r;
    return SaveASiC(*engine, ppbOutContainer, pqwOutContainer);
  });
}

// Creating containers.

DWORD XML::ASiCSignData(IXMLPrivateKey* pKey, DWORD dwContainerType, DWORD dwSignType, DWORD dwLevel,
                        const char* pszNames, const BYTE* const* ppbItems, const ULONGLONG* pqwItems,
                        BYTE** ppbContainer, ULONGLONG* pqwContainer) {
  return XMLOperation([&]() -> DWORD {
    XSECASiCURIResolverImpl model;
    Engine engine;
    // CreateContainer leaves the items in the model and the engine over it, so Sign needs just the
    // key and the level.
    if (DWORD r = CreateContainer(m_pFactory, dwContainerType, dwSignType, pszNames, ppbItems, pqwItems, model, engine))
      return r;
    if (DWORD r = engine->Sign(pKey, dwLevel)) return r;
    return SaveASiC(*engine, ppbContainer, pqwContainer);
  });
}

DWORD XML::ASiCCreateEmptySign(DWORD dwContainerType, DWORD dwSignType, const char* pszNames,
                               const BYTE* const* ppbItems, const ULONGLONG* pqwItems, BYTE** ppbContainer,
                               ULONGLONG* pqwContainer) {
  return XMLOperation([&]() -> DWORD {
    XSECASiCURIResolverImpl model;
    Engine engine;
    if (DWORD r = CreateContainer(m_pFactory, dwContainerType, dwSignType, pszNames, ppbItems, pqwItems, model, engine))
      return r;
    // The steps of ASiCSignData without the call to Sign: the container is saved as it was created
    // over the items.
    return SaveASiC(*engine, ppbContainer, pqwContainer);
  });
}

// XAdES signature documents.

DWORD XML::XAdESGetInfo(const BYTE* pbSignature, ULONGLONG qwSignature, DWORD* pdwSignType, DWORD* pdwCount) {
  return XMLOperation([&]() -> DWORD {
    // The call brings no items, so the engine is built with a null resolver.
    XSECXAdES engine(nullptr, m_pFactory);
    if (DWORD r = engine.Load(pbSignature, qwSignature, nullptr, false, nullptr)) return r;
    XAdESSignType type = XAdESSignTypeUnknown;
    if (DWORD r = engine.GetSignatureType(&type)) return r;
    uint64_t qwCount = 0;
    if (DWORD r = engine.GetSignaturesCount(&qwCount)) return r;
    // Both fields are written after both questions were answered, so a failure leaves the two of
    // them untouched.
    if (pdwSignType != nullptr) *pdwSignType = (DWORD)type;
    if (pdwCount != nullptr) *pdwCount = (DWORD)qwCount;
    return XML_OK;
  });
}

DWORD XML::XAdESGetReference(const BYTE* pbSignature, ULONGLONG qwSignature, const char* pszName, BYTE** ppbData,
                             ULONGLONG* pqwData) {
  return XMLOperation([&]() -> DWORD {
    // The resolver stays empty, as the caller passes no items. It is declared before the engine,
    // which holds its address and must end first.
    XSECXAdESURIResolverImpl resolver;
    XSECXAdES engine(&resolver, m_pFactory);
    ParserText name;
    if (DWORD r = ConvertName(pszName, name)) return r;
    if (DWORD r = engine.Load(pbSignature, qwSignature, nullptr, false, nullptr)) return r;
    BYTE* pb = nullptr;
    uint64_t cb = 0;
    if (DWORD r = engine.GetReference(name.get(), &pb, &cb)) return r;
    // GetReference gives parser memory, so the bytes are copied and the original freed, unlike the
    // container entries, which are moved.
    HandOutParserBytes(pb, cb, ppbData, pqwData);
    return XML_OK;
  });
}

DWORD XML::XAdESSignData(IXMLPrivateKey* pKey, DWORD dwSignType, DWORD dwLevel, const char* pszNames,
                         const BYTE* const* ppbItems, const ULONGLONG* pqwItems, BYTE** ppbSignature,
                         ULONGLONG* pqwSignature) {
  return XMLOperation([&]() -> DWORD {
    XSECXAdESURIResolverImpl resolver;
    XSECXAdES engine(&resolver, m_pFactory);
    if (DWORD r = StartXAdES(dwSignType, pszNames, ppbItems, pqwItems, resolver, engine)) return r;
    // The engine gets the resolver's own item list by address, so the resolver must not be changed
    // while Sign runs. For an enveloped signature that list holds the one document StartXAdES
    // took.
    if (DWORD r = engine.Sign(pKey, &resolver.GetItems(), (XAdESSignLevel)dwLevel)) return r;
    return SaveXAdES(engine, ppbSignature, pqwSignature);
  });
}

DWORD XML::XAdESVerifyData(const BYTE* pbTrusted, ULONGLONG qwTrusted, const char* pszNames,
                           const BYTE* const* ppbItems, const ULONGLONG* pqwItems, DWORD dwSigner,
                           const BYTE* pbSignature, ULONGLONG qwSignature, IXMLSignatureStore** ppStore) {
  return XMLOperation([&]() -> DWORD {
    XSECXAdESURIResolverImpl resolver;
    // The items have to be in the resolver before Verify, which takes no items of its own and can
    // reach them just through the engine's resolver.
    if (DWORD r = AddDataItems(pszNames, ppbItems, pqwItems, resolver)) return r;
    XSECXAdES engine(&resolver, m_pFactory);
    if (DWORD r = engine.Load(pbSignature, qwSignature, nullptr, false, nullptr)) return r;
    return engine.Verify(pbTrusted, qwTrusted, dwSigner, 0, ppStore);
  });
}

DWORD XML::XAdESGetSignatureStore(const BYTE* pbSignature, ULONGLONG qwSignature, DWORD dwSigner,
                                  IXMLSignatureStore** ppStore) {
  return XMLOperation([&]() -> DWORD {
    XSECXAdESURIResolverImpl resolver;
    XSECXAdES engine(&resolver, m_pFactory);
    if (DWORD r = engine.Load(pbSignature, qwSignature, nullptr, false, nullptr)) return r;
    return engine.GetSignerStore(dwSigner, ppStore);
  });
}

// The XAdES counterpart of ASiCCreateSignerBeginEx. The document handed out holds the prepared
// signature and goes to XAdESCreateSignerEnd together with the identifier and the value signed
// outside.
DWORD XML::XAdESCreateSignerBegin(IXMLCertificate* pSigner, DWORD dwHash, DWORD dwSignType, const char* pszNames,
                                  const BYTE* const* ppbItems, const ULONGLONG* pqwItems, char** ppszIdentifier,
                                  BYTE** ppbToBeSigned, ULONGLONG* pqwToBeSigned, BYTE** ppbSignature,
                                  ULONGLONG* pqwSignature) {
  return XMLOperation([&]() -> DWORD {
    XSECXAdESURIResolverImpl resolver;
    XSECXAdES engine(&resolver, m_pFactory);
    if (DWORD r = StartXAdES(dwSignType, pszNames, ppbItems, pqwItems, resolver, engine)) return r;
    // Zeroed, so the identifier is a terminated text from the start.
    XMLCh identifier[kXAdESSignatureIdChars] = {};
    BYTE* pbToBeSigned = nullptr;
    uint64_t cbToBeSigned = 0;
    if (DWORD r =
            engine.CreateSignerBegin(pSigner, dwHash, &resolver.GetItems(), identifier, &pbToBeSigned, &cbToBeSigned))
      return r;
    ParserBytes toBeSigned(pbToBeSigned);
    BYTE* pbDocument = nullptr;
    uint64_t cbDocument = 0;
    // The document is saved before any output is written, as in the container form, so a failure
    // here hands out nothing.
    if (DWORD r = engine.Save(&pbDocument, &cbDocument)) return r;
    // Held by an owner because handing out the identifier may still fail and return.
    ParserBytes document(pbDocument);
    if (DWORD r = HandOutSignerBegin(identifier, toBeSigned.release(), cbToBeSigned, ppszIdentifier, ppbToBeSigned,
                                     pqwToBeSigned))
      return r;
    HandOutParserBytes(document.release(), cbDocument, ppbSignature, pqwSignature);
    return XML_OK;
  });
}

DWORD XML::XAdESCreateSignerEnd(DWORD dwLevel, const char* pszIdentifier, const BYTE* pbValue, ULONGLONG qwValue,
                                const BYTE* pbSignature, ULONGLONG qwSignature, BYTE** ppbOutSignature,
                                ULONGLONG* pqwOutSignature) {
  return XMLOperation([&]() -> DWORD {
    // No items are passed for this step, so there is no resolver: everything it works on is in the
    // document from XAdESCreateSignerBegin and the value.
    XSECXAdES engine(nullptr, m_pFactory);
    ParserText identifier;
    if (DWORD r = ConvertName(pszIdentifier, identifier)) return r;
    if (DWORD r = engine.Load(pbSignature, qwSignature, nullptr, false, nullptr)) return r;
    if (DWORD r = engine.CreateSignerEnd((XAdESSignLevel)dwLevel, identifier.get(), pbValue, qwValue)) return r;
    return SaveXAdES(engine, ppbOutSignature, pqwOutSignature);
  });
}
