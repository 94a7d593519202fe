// The factory ovdsig is initialised with, the random generator, the
// Base64 coder and the trusted-list model objects it makes, and what the
// objects share.

#include <cstring>

#include "SecureWipe.h"
#include "cms/CryptoServices.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "documents/xml/XMLResultMaps.h"
#include "documents/xml/XMLStores.h"
#include "trustedlists/XMLTrustedListModel.h"
#include "formats/codecs/TextCodecs.h"

namespace {

// A creator's new object goes to the caller, or is destroyed at once when
// the caller gives no out pointer.
template <class Interface, class Made>
DWORD HandOut(Made* pMade, Interface** ppObject) {
  // Allocation is judged before the out pointer, so a failed nothrow new gives XML_NO_MEMORY even
  // to a caller that passed no ppObject.
  if (pMade == nullptr)
    return XML_NO_MEMORY;
  if (ppObject == nullptr)
    pMade->Release();
  else
    *ppObject = pMade;
  return XML_OK;
}

// Common body of the Release methods of the counted objects. It is a template so that delete works
// on the concrete class, and refs is a member of *pObject, which must not be read once the delete
// has run.
template <class Counted>
ULONGLONG ReleaseCounted(Counted* pObject, std::atomic<ULONGLONG>& refs) {
  // The result of the atomic decrement is kept in a local. Reading refs a second time could let
  // two threads both see zero, and the return below needs the number after the object is gone.
  const ULONGLONG n = --refs;
  if (n == 0)
    delete pObject;
  return n;
}

}  // namespace

DWORD XMLKeyTypeOfKind(ULONGLONG qwKind) {
  switch (qwKind) {
    case PKI_KEY_NATIONAL: return XML_KEY_DSTU4145;
    case PKI_KEY_RSA: return XML_KEY_RSA;
    case PKI_KEY_ECDSA: return XML_KEY_ECDSA;
    // An unlisted kind is not an error here; the caller gets XML_KEY_UNKNOWN and has to deal with
    // it.
    default: return XML_KEY_UNKNOWN;
  }
}

// Encodes cbData bytes and passes the codec's text to the caller without copying it, so it must go
// back through CodecFreeMemory, which the factory's FreeMemory uses. Null pData takes the same
// XML_NO_MEMORY exit as a failed encoding.
DWORD XMLHandOutText(const BYTE* pData, DWORD cbData, char** ppszText, DWORD* pcchText) {
  // Blob holds a writable pointer, hence the cast on the caller's const data.
  const Blob b = {cbData, const_cast<BYTE*>(pData)};
  char* pszText = pData != nullptr ? Base64Encode(&b, nullptr) : nullptr;
  if (pszText == nullptr)
    return XML_NO_MEMORY;
  // Without ppszText the encoding is only tried: the text is released, *pcchText stays as it was
  // and the result is XML_OK.
  if (ppszText == nullptr) {
    CodecFreeMemory(pszText);
    return XML_OK;
  }
  *ppszText = pszText;
  // The length leaves out the terminating zero: a text of four characters gives 4, though five
  // bytes are in use.
  if (pcchText != nullptr)
    *pcchText = (DWORD)strlen(pszText);
  return XML_OK;
}

// ---- the factory -------------------------------------------------------------

DWORD CAXMLCryptoProviderFactory::GetVersion() { return kVersion; }

// Counterpart of the memory handed out by XMLHandOutText and Decode. pData must come from the
// codec's allocator, and qwLength must not exceed the allocation, because that many bytes are
// overwritten.
DWORD CAXMLCryptoProviderFactory::FreeMemory(void* pData, ULONGLONG qwLength) {
  if (pData != nullptr) {
    // The wipe has to come before the free, since the block may not be touched afterwards. A
    // length of 0 skips the overwriting but still frees the block.
    ov::SecureWipe(pData, (size_t)qwLength);
    CodecFreeMemory(pData);
  }
  return XML_OK;
}

// The algorithm is not checked at creation. One that FamilyOf does not know still yields an
// object, whose Update and Final then answer XML_UNSUPPORTED.
DWORD CAXMLCryptoProviderFactory::CreateHash(DWORD dwAlgorithm, IXMLHash** ppHash) {
  return HandOut(new (std::nothrow) CAXMLHash(m_s, dwAlgorithm), ppHash);
}

DWORD CAXMLCryptoProviderFactory::CreatePrivateKey(const XMLPrivateKeyInfo* pInfo, IXMLPrivateKey** ppKey) {
  // The constructor takes *pInfo, so null has to be turned away before the new expression
  // dereferences it.
  if (pInfo == nullptr)
    return XML_EMPTY;
  return HandOut(new (std::nothrow) CAXMLPrivateKey(m_s, *pInfo), ppKey);
}

DWORD CAXMLCryptoProviderFactory::CreateCertificate(IXMLCertificate** ppCertificate) {
  return HandOut(new (std::nothrow) CAXMLCertificate(m_s), ppCertificate);
}

DWORD CAXMLCryptoProviderFactory::WrapCertificate(IPKICertificate* pCertificate, IXMLCertificate** ppCertificate) {
  // Unlike the creators that use HandOut, this one insists on the out pointer and refuses before
  // it asks for a reference.
  if (pCertificate == nullptr || ppCertificate == nullptr)
    return XML_EMPTY;
  void* p = nullptr;
  // Success with a null pointer counts as a failure too, so the wrapper is built only around a
  // real certificate interface.
  if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE, &p) != 0 || p == nullptr)
    return XML_BAD_DATA;
  // The wrapper takes over the reference QueryInterface gave; the caller's own reference to
  // pCertificate is left as it was.
  auto* pMade = new (std::nothrow) CAXMLCertificate(m_s, static_cast<IPKICertificate*>(p));
  if (pMade == nullptr) {
    // With no wrapper to own it, the reference from QueryInterface would leak unless it is
    // released here.
    static_cast<IPKICertificate*>(p)->Release();
    return XML_NO_MEMORY;
  }
  *ppCertificate = pMade;
  return XML_OK;
}

DWORD CAXMLCryptoProviderFactory::CreatePRNGenerator(IXMLPRNGenerator** ppGenerator) {
  return HandOut(new (std::nothrow) CAXMLPRNGenerator(), ppGenerator);
}

DWORD CAXMLCryptoProviderFactory::CreateBASE64Coder(IXMLBASE64Coder** ppCoder) {
  return HandOut(new (std::nothrow) CAXMLBASE64Coder(), ppCoder);
}

DWORD CAXMLCryptoProviderFactory::CreateSignatureStore(IXMLSignatureStore** ppStore) {
  return HandOut(new (std::nothrow) CAXMLSignatureStore(m_s), ppStore);
}

DWORD CAXMLCryptoProviderFactory::CreateCAdESSignatureStore(IXMLCAdESSignatureStore** ppStore) {
  return HandOut(new (std::nothrow) CAXMLCAdESSignatureStore(m_s), ppStore);
}

DWORD CAXMLCryptoProviderFactory::CreateCAServices(IXMLCAServices** ppServices) {
  return HandOut(new (std::nothrow) CAXMLCAServices(m_s), ppServices);
}

// ---- the trusted-list model --------------------------------------------------

namespace {

// The model's creators need an out pointer: a list parser that gives none
// has nowhere to put what it reads.
template <class Interface, class Make>
DWORD MakeModelObject(Interface** ppObject, Make make) {
  // The reverse order of HandOut: the out pointer is tested first, so nothing is made that would
  // have to be destroyed again.
  if (ppObject == nullptr)
    return XML_BAD_PARAMETER;
  Interface* p = make();
  if (p == nullptr)
    return XML_NO_MEMORY;
  *ppObject = p;
  return XML_OK;
}

}  // namespace

DWORD CAXMLCryptoProviderFactory::CreateOtherTSLPointer(IXMLOtherTSLPointer** ppPointer) {
  return MakeModelObject(ppPointer, NewXMLOtherTSLPointer);
}
DWORD CAXMLCryptoProviderFactory::CreateServiceInformationExtension(BOOL bCritical, ULONGLONG qwKind,
                                                                    IXMLServiceInformationExtension** ppExtension) {
  // The maker takes no arguments, so the lambda carries the two values. Capturing by reference is
  // enough because MakeModelObject calls it before returning.
  return MakeModelObject(ppExtension, [&] { return NewXMLServiceInformationExtension(bCritical, qwKind); });
}
DWORD CAXMLCryptoProviderFactory::CreateQualificationElement(IXMLQualificationElement** ppElement) {
  return MakeModelObject(ppElement, NewXMLQualificationElement);
}
DWORD CAXMLCryptoProviderFactory::CreateTSPService(IXMLTSPService** ppService) {
  return MakeModelObject(ppService, NewXMLTSPService);
}
DWORD CAXMLCryptoProviderFactory::CreateTrustServiceProvider(IXMLTrustServiceProvider** ppProvider) {
  return MakeModelObject(ppProvider, NewXMLTrustServiceProvider);
}
DWORD CAXMLCryptoProviderFactory::CreateTSL(IXMLTSL** ppList) { return MakeModelObject(ppList, NewXMLTSL); }

// ---- random bytes and Base64 ---------------------------------------------------

ULONGLONG CAXMLPRNGenerator::Release() { return ReleaseCounted(this, m_qwRefs); }

DWORD CAXMLPRNGenerator::Generate(BYTE* pBuffer, DWORD cbBuffer) {
  // Null is tested before the length, so a null buffer of length 0 gives XML_EMPTY, while a real
  // buffer of length 0 succeeds without calling the generator.
  if (pBuffer == nullptr)
    return XML_EMPTY;
  if (cbBuffer == 0)
    return XML_OK;
  const DWORD r = GenerateRandomBytes(pBuffer, cbBuffer);
  return r == 0 ? XML_OK : OVErrorToXML(r);
}

ULONGLONG CAXMLBASE64Coder::Release() { return ReleaseCounted(this, m_qwRefs); }

DWORD CAXMLBASE64Coder::Encode(const BYTE* pData, DWORD cbData, char** ppszText) {
  if (ppszText == nullptr)
    return XML_EMPTY;
  // Empty input never reaches the encoder and gets the same code as a failed encoding.
  if (pData == nullptr || cbData == 0)
    return XML_NO_MEMORY;
  return XMLHandOutText(pData, cbData, ppszText, nullptr);
}

DWORD CAXMLBASE64Coder::Decode(const char* pszText, BYTE** ppbData, DWORD* pcbData) {
  if (pszText == nullptr)
    return XML_EMPTY;
  // Starts empty and is filled by the decoder, so on a decoding failure neither of the caller's
  // outputs has been written.
  Blob b = {0, nullptr};
  if (!Base64DecodeEx(pszText, strlen(pszText), &b, TRUE))
    return XML_BAD_DATA;
  // Without ppbData the call serves as a test of the text: the decoded bytes are wiped, then
  // freed, and XML_OK says that the text was readable.
  if (ppbData == nullptr) {
    ov::SecureWipe(b.data, b.length);
    CodecFreeMemory(b.data);
    return XML_OK;
  }
  *ppbData = b.data;
  // The length is optional, but a caller that leaves it out has no size to give FreeMemory for the
  // wipe.
  if (pcbData != nullptr)
    *pcbData = b.length;
  return XML_OK;
}

ULONGLONG CAXMLCertificate::Release() { return ReleaseCounted(this, m_qwRefs); }
ULONGLONG CAXMLPrivateKey::Release() { return ReleaseCounted(this, m_qwRefs); }
