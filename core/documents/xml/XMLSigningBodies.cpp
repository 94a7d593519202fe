// The bodies of the ASiC and XAdES exports over the XML binding: signing with
// a key handed in, the two-step signers, the signer's certificate and times
// of a signature store, and the copy of the library's results into the
// formats object's memory.

#include <cstring>

#include "RefHolder.h"
#include "documents/xml/XMLBindingSupport.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "formats/SPKIFormats.h"

using ov::RefHolder;

// ---- shared pieces ---------------------------------------------------------------

void XMLBuffer::Free() {
  // Memory the XML library handed out goes back through that library's own FreeMemory, together
  // with its size. Both pointers are needed for this, so an empty buffer or one without a library
  // frees nothing.
  if (m_pData != nullptr && m_pXML != nullptr)
    m_pXML->FreeMemory(m_pData, m_qwData);
  // Clearing the pointer and the size makes a repeated Free do nothing, which matters because
  // CopyTo and CopyTextTo both free the buffer themselves.
  m_pData = nullptr;
  m_qwData = 0;
}

// Moves the result into memory of the formats object and gives up the library's copy, whether or
// not the copy succeeded. A buffer can therefore be copied out once; a second call would find
// length 0 and produce an empty blob. A null pOut, a missing formats object and a failed
// allocation all come back as OV_ERROR_MEMORY.
DWORD XMLBuffer::CopyTo(const XMLScope& scope, Blob* pOut) {
  const bool bMade = pOut != nullptr && scope.pFormats != nullptr && scope.pFormats->AllocBlob(pOut, m_qwData);
  // An empty result is still a success: the blob is allocated with length 0 and memcpy is skipped,
  // since m_pData may be null then.
  if (bMade && m_qwData != 0)
    memcpy(pOut->data, m_pData, m_qwData);
  Free();
  return bMade ? 0 : OV_ERROR_MEMORY;
}

// Text counterpart of CopyTo. The length comes from strlen and not from m_qwData, so the library's
// text has to end in a zero byte. A null text becomes an empty string rather than an error.
DWORD XMLBuffer::CopyTextTo(const XMLScope& scope, char** ppszOut) {
  const char* pszText = reinterpret_cast<const char*>(m_pData);
  const size_t cch = pszText != nullptr ? strlen(pszText) : 0;
  // One byte more than the text is allocated for the terminator: "abc" gives cch 3, an allocation
  // of 4 bytes and the zero at index 3. A null text allocates 1 byte that holds just the zero.
  char* pszCopy = ppszOut != nullptr && scope.pFormats != nullptr
                      ? static_cast<char*>(scope.pFormats->AllocMemory(cch + 1))
                      : nullptr;
  if (pszCopy != nullptr) {
    if (cch != 0)
      memcpy(pszCopy, pszText, cch);
    pszCopy[cch] = '\0';
    *ppszOut = pszCopy;
  }
  // Freed only after the memcpy, because pszText points into this buffer. The result below depends
  // on pszCopy, which belongs to the formats object and is not affected.
  Free();
  return pszCopy != nullptr ? 0 : OV_ERROR_MEMORY;
}

// Picks from pCertificate the certificate that fits the key kind. Null means that nothing fitted
// or that an input was missing, and the callers turn it into an error.
IPKICertificate* SelectSignerCertificate(const XMLScope& scope, IPKICertificate* pCertificate, DWORD dwKeyKind) {
  if (scope.pFormats == nullptr || pCertificate == nullptr)
    return nullptr;
  // Selection with 1 takes precedence; selection with 2 is tried only when the first finds
  // nothing, so swapping the two could change which certificate signs.
  IPKICertificate* pSigner = scope.pFormats->SelectCertificateForKeyKind(pCertificate, dwKeyKind, 1);
  return pSigner != nullptr ? pSigner : scope.pFormats->SelectCertificateForKeyKind(pCertificate, dwKeyKind, 2);
}

DWORD XMLSignerKey::Make(const XMLScope& scope, DWORD dwKeyKind, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                         ULONGLONG qwHashFamily, DWORD dwHashSize) {
  // A key left from an earlier Make is dropped first, so the object can be reused and holds no old
  // key if one of the steps below fails.
  Release();
  if (scope.pFactory == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  IPKICertificate* pSigner = SelectSignerCertificate(scope, pCertificate, dwKeyKind);
  if (pSigner == nullptr)
    return OV_ERROR_NOT_SUPPORTED;
  // Family 0 means the caller left the hash open, and it is then derived from the key kind and the
  // selected certificate. The helper receives pointers to both parameters, so a dwHashSize passed
  // with family 0 is not binding. With a nonzero family both values are used as given.
  if (qwHashFamily == 0)
    if (DWORD r = GetSignerHashForKeyType(scope.pFormats, dwKeyKind, pSigner, &qwHashFamily, &dwHashSize))
      return r;
  // The fields are filled by position, so this order has to follow the declaration of
  // XMLPrivateKeyInfo. It carries the selected pSigner, not the pCertificate that was passed in.
  const XMLPrivateKeyInfo info = {2, dwKeyKind, pKey, pSigner, qwHashFamily, dwHashSize};
  return FromXML(scope.pFactory->CreatePrivateKey(&info, &m_pKey));
}

void XMLSignerKey::Release() {
  if (m_pKey != nullptr)
    m_pKey->Release();
  // Cleared so that a second Release, or the one at the start of Make, does not release the same
  // key again.
  m_pKey = nullptr;
}

namespace {

// The signer certificate of a two-step begin, wrapped for the XML library.
class XMLSignerCertificate {
 public:
  XMLSignerCertificate() = default;
  // Copying is forbidden because the destructor releases m_p; two objects with the same pointer
  // would release it twice.
  XMLSignerCertificate(const XMLSignerCertificate&) = delete;
  XMLSignerCertificate& operator=(const XMLSignerCertificate&) = delete;
  ~XMLSignerCertificate() {
    if (m_p != nullptr)
      m_p->Release();
  }
  // Selects the certificate as XMLSignerKey::Make does, but no private key is involved. Make does
  // not release an earlier m_p, so it is meant to be called once per object. A null pCertificate
  // ends in OV_ERROR_NOT_SUPPORTED, because the selection returns null for it.
  DWORD Make(const XMLScope& scope, IPKICertificate* pCertificate, DWORD dwKeyKind) {
    IPKICertificate* pSigner = SelectSignerCertificate(scope, pCertificate, dwKeyKind);
    if (pSigner == nullptr || scope.pFactory == nullptr)
      return OV_ERROR_NOT_SUPPORTED;
    return FromXML(scope.pFactory->WrapCertificate(pSigner, &m_p));
  }
  // Lends the pointer without adding a reference, so it must not be used after this object is
  // gone. It is null when Make was not called.
  IXMLCertificate* get() const { return m_p; }

 private:
  IXMLCertificate* m_p = nullptr;
};

// The results of a two-step begin copied out in turn; a failed copy frees
// the copies made before it.
DWORD CopyBeginResults(const XMLScope& scope, XMLBuffer& identifier, XMLBuffer& toBeSigned, XMLBuffer& document,
                       char** ppszIdentifier, Blob* pToBeSigned, Blob* pDocument) {
  // The text is held locally and reaches the caller only after all three copies succeeded, so a
  // failure never leaves *ppszIdentifier pointing at freed memory.
  char* pszIdentifier = nullptr;
  if (DWORD r = identifier.CopyTextTo(scope, &pszIdentifier))
    return r;
  if (DWORD r = toBeSigned.CopyTo(scope, pToBeSigned)) {
    scope.pFormats->FreeMemory(pszIdentifier);
    return r;
  }
  if (DWORD r = document.CopyTo(scope, pDocument)) {
    // Both earlier copies live in the formats object's memory by now and go back there. A failure
    // of the second copy has only the identifier to undo.
    scope.pFormats->FreeMemory(pszIdentifier);
    scope.pFormats->FreeBlob(pToBeSigned);
    return r;
  }
  *ppszIdentifier = pszIdentifier;
  return 0;
}

// The signer's store of a container or signature, released at scope end.
using StoreHolder = RefHolder<IXMLSignatureStore>;

// SignerCertificateOf: the certificate of a store the getter's result
// gave.
DWORD SignerCertificateOf(DWORD dwStoreResult, IXMLSignatureStore* pStore, IPKICertificate** ppCertificate) {
  // The store is touched only if the getter succeeded. Its result is already one of this side's
  // codes and passes unchanged, while the GetObject result below still needs FromXML. A store
  // error also takes precedence over a null ppCertificate.
  if (dwStoreResult != 0)
    return dwStoreResult;
  if (ppCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  void* p = nullptr;
  if (DWORD r = pStore->GetObject(XML_OBJECT_CERTIFICATE, &p))
    return FromXML(r);
  *ppCertificate = static_cast<IPKICertificate*>(p);
  return 0;
}

// The times of a signer's store; a missing time stays all zero.
struct StoreTimes {
  // Each flag is 1 if its time was read and 0 if not, which lets a caller tell a missing time from
  // a structure that is merely all zero.
  uint32_t dwSigning = 0, dwSignerStamp = 0, dwSignatureStamp = 0;
  SYSTEMTIME signing = {}, signerStamp = {}, signatureStamp = {};

  // Fills the signing time and the signature stamp. The signer stamp is not read here and keeps
  // its zero defaults unless the caller sets it, as ASiCGetSignTimeInfo does for one kind of
  // store.
  void Read(IXMLSignatureStore* pStore) {
    dwSigning = pStore->GetSigningTime(&signing) == XML_OK ? 1 : 0;
    // A getter that failed may have written part of the structure, so it is reset to keep flag 0
    // and an all-zero time together.
    if (dwSigning == 0)
      signing = {};
    dwSignatureStamp = pStore->GetSignatureTimeStampTime(&signatureStamp) == XML_OK ? 1 : 0;
    if (dwSignatureStamp == 0)
      signatureStamp = {};
  }
  // Every output is optional and tested separately, so a caller may ask for a flag without its
  // time or the reverse.
  void HandOut(uint32_t* pdwSigning, SYSTEMTIME* pSigning, uint32_t* pdwSignerStamp, SYSTEMTIME* pSignerStamp,
               uint32_t* pdwSignatureStamp, SYSTEMTIME* pSignatureStamp) const {
    if (pdwSigning != nullptr)
      *pdwSigning = dwSigning;
    if (pSigning != nullptr)
      *pSigning = signing;
    if (pdwSignerStamp != nullptr)
      *pdwSignerStamp = dwSignerStamp;
    if (pSignerStamp != nullptr)
      *pSignerStamp = signerStamp;
    if (pdwSignatureStamp != nullptr)
      *pdwSignatureStamp = dwSignatureStamp;
    if (pSignatureStamp != nullptr)
      *pSignatureStamp = signatureStamp;
  }
};

}  // namespace

// ---- ASiC ------------------------------------------------------------------------

DWORD ASiCSignData(const XMLScope& scope, DWORD dwKeyKind, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                   DWORD dwContainerType, DWORD dwSignType, DWORD dwLevel, const char* pszNames,
                   const BYTE* const* ppbItems, const ULONGLONG* pqwItems, Blob* pOut, ULONGLONG qwHashFamily,
                   DWORD dwHashSize) {
  // The lambda receives the wrapped IXMLPrivateKey instead of pKey. It captures the parameters by
  // reference, so it must not outlive this call.
  return SignedThrough(scope, 0, dwKeyKind, pKey, pCertificate, qwHashFamily, dwHashSize, pOut,
                       [&](IXMLPrivateKey* pSigner, BYTE** ppb, ULONGLONG* pqw) {
                         return scope.pXML->ASiCSignData(pSigner, dwContainerType, dwSignType, dwLevel, pszNames,
                                                         ppbItems, pqwItems, ppb, pqw);
                       });
}

DWORD ASiCAppendSign(const XMLScope& scope, DWORD dwKeyKind, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                     DWORD dwLevel, const char* pszNames, const Blob* pContainer, Blob* pOut, ULONGLONG qwHashFamily,
                     DWORD dwHashSize) {
  return SignedThrough(scope, kIXMLVersionAppendSign, dwKeyKind, pKey, pCertificate, qwHashFamily, dwHashSize, pOut,
                       [&](IXMLPrivateKey* pSigner, BYTE** ppb, ULONGLONG* pqw) {
                         return scope.pXML->ASiCAppendSign(pSigner, dwLevel, pszNames, BlobData(pContainer),
                                                           BlobLength(pContainer), ppb, pqw);
                       });
}

DWORD ASiCGetSignerInfo(const XMLScope& scope, const Blob* pContainer, DWORD dwSigner,
                        IPKICertificate** ppCertificate) {
  StoreHolder store;
  // The getter has to run in its own statement before store.get() is read. Put into one argument
  // list, the two would have no fixed order and get() could still see an empty holder.
  const DWORD r = XMLASiCGetSignatureStore(scope, pContainer, dwSigner, store.out());
  return SignerCertificateOf(r, store.get(), ppCertificate);
}

DWORD ASiCGetSignTimeInfo(const XMLScope& scope, const Blob* pContainer, DWORD dwSigner, uint32_t* pdwSigningTime,
                          SYSTEMTIME* pSigningTime, uint32_t* pdwSignerStamp, SYSTEMTIME* pSignerStamp,
                          uint32_t* pdwSignatureStamp, SYSTEMTIME* pSignatureStamp) {
  StoreHolder store;
  if (DWORD r = XMLASiCGetSignatureStore(scope, pContainer, dwSigner, store.out()))
    return r;
  StoreTimes times;
  times.Read(store.get());
  // Only a store of kind 1 is asked for a signer stamp, through its CAdES object; for other kinds
  // the flag stays 0 and the time all zero. If that object cannot be had, the function returns
  // before HandOut and the caller's outputs stay untouched.
  if (store->GetStoreKind() == 1) {
    IXMLCAdESSignatureStore* pCAdES = nullptr;
    if (DWORD r = store->GetObject(3, reinterpret_cast<void**>(&pCAdES)))
      return FromXML(r);
    times.dwSignerStamp = pCAdES->GetSignerTimeStampTime(&times.signerStamp) == XML_OK ? 1 : 0;
    if (times.dwSignerStamp == 0)
      times.signerStamp = {};
    // pCAdES is released by hand, unlike the store in its holder. An early return added between
    // GetObject and this line would leak it.
    pCAdES->Release();
  }
  times.HandOut(pdwSigningTime, pSigningTime, pdwSignerStamp, pSignerStamp, pdwSignatureStamp, pSignatureStamp);
  return 0;
}

DWORD ASiCCreateEmptySign(const XMLScope& scope, DWORD dwContainerType, DWORD dwSignType, const char* pszNames,
                          const BYTE* const* ppbItems, const ULONGLONG* pqwItems, Blob* pOut) {
  return CopiedFrom(scope, kIXMLVersionTwoStepASiC, pOut, [&](BYTE** ppb, ULONGLONG* pqw) {
    return scope.pXML->ASiCCreateEmptySign(dwContainerType, dwSignType, pszNames, ppbItems, pqwItems, ppb, pqw);
  });
}

DWORD ASiCCreateSignerBegin(const XMLScope& scope, DWORD dwHash, DWORD dwContainerHint, DWORD dwSignHint,
                            const char* pszNames, const Blob* pContainer, char** ppszIdentifier, Blob* pToBeSigned,
                            Blob* pOutContainer, DWORD dwKeyKind, IPKICertificate* pCertificate) {
  if (scope.pXML == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  const DWORD dwVersion = scope.pXML->GetVersion();
  // The certificate is optional here but raises the version needed: without one
  // kIXMLVersionTwoStepASiC is enough, with one the library must reach
  // kIXMLVersionASiCSignerCertificate. Refusing is better than signing on without the certificate
  // the caller asked for.
  if (dwVersion < kIXMLVersionTwoStepASiC || (pCertificate != nullptr && dwVersion < kIXMLVersionASiCSignerCertificate))
    return OV_ERROR_NOT_SUPPORTED;
  XMLSignerCertificate signer;
  if (pCertificate != nullptr)
    if (DWORD r = signer.Make(scope, pCertificate, dwKeyKind))
      return r;
  XMLBuffer identifier(scope), toBeSigned(scope), container(scope);
  // A library at exactly kIXMLVersionTwoStepASiC gets the older call, which has no certificate
  // parameter; anything newer gets the Ex call. Without a certificate the Ex call receives null
  // from signer.get().
  const DWORD r =
      dwVersion > kIXMLVersionTwoStepASiC
          ? scope.pXML->ASiCCreateSignerBeginEx(signer.get(), dwHash, dwContainerHint, dwSignHint, pszNames,
                                                BlobData(pContainer), BlobLength(pContainer), identifier.OutText(),
                                                toBeSigned.Out(), toBeSigned.OutSize(), container.Out(),
                                                container.OutSize())
          : scope.pXML->ASiCCreateSignerBegin(dwHash, dwContainerHint, dwSignHint, pszNames, BlobData(pContainer),
                                              BlobLength(pContainer), identifier.OutText(), toBeSigned.Out(),
                                              toBeSigned.OutSize(), container.Out(), container.OutSize());
  if (r != XML_OK)
    return FromXML(r);
  return CopyBeginResults(scope, identifier, toBeSigned, container, ppszIdentifier, pToBeSigned, pOutContainer);
}

DWORD ASiCCreateSignerEnd(const XMLScope& scope, DWORD dwContainerHint, DWORD dwSignHint, DWORD dwLevel,
                          const char* pszIdentifier, const Blob* pValue, const Blob* pContainer, Blob* pOut) {
  // Nothing is kept on this side between the two steps. The caller carries the identifier and the
  // container from ASiCCreateSignerBegin and passes them back with the value made from
  // pToBeSigned.
  return CopiedFrom(scope, kIXMLVersionTwoStepASiC, pOut, [&](BYTE** ppb, ULONGLONG* pqw) {
    return scope.pXML->ASiCCreateSignerEnd(dwContainerHint, dwSignHint, dwLevel, pszIdentifier, BlobData(pValue),
                                           BlobLength(pValue), BlobData(pContainer), BlobLength(pContainer), ppb, pqw);
  });
}

DWORD ASiCRemoveSign(const XMLScope& scope, DWORD dwSigner, const Blob* pContainer, Blob* pOut) {
  // The input container is only read; the result is a separate blob in pOut. dwSigner is passed on
  // unchanged, so its numbering is that of the library.
  return CopiedFrom(scope, kIXMLVersionRemoveSign, pOut, [&](BYTE** ppb, ULONGLONG* pqw) {
    return scope.pXML->ASiCRemoveSign(dwSigner, BlobData(pContainer), BlobLength(pContainer), ppb, pqw);
  });
}

// ---- XAdES -----------------------------------------------------------------------

DWORD XAdESSignData(const XMLScope& scope, DWORD dwKeyKind, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                    DWORD dwSignType, DWORD dwLevel, const char* pszNames, const BYTE* const* ppbItems,
                    const ULONGLONG* pqwItems, Blob* pOut, ULONGLONG qwHashFamily, DWORD dwHashSize) {
  return SignedThrough(scope, 0, dwKeyKind, pKey, pCertificate, qwHashFamily, dwHashSize, pOut,
                       [&](IXMLPrivateKey* pSigner, BYTE** ppb, ULONGLONG* pqw) {
                         return scope.pXML->XAdESSignData(pSigner, dwSignType, dwLevel, pszNames, ppbItems, pqwItems,
                                                          ppb, pqw);
                       });
}

DWORD XAdESGetSignerInfo(const XMLScope& scope, const Blob* pSignature, DWORD dwSigner,
                         IPKICertificate** ppCertificate) {
  StoreHolder store;
  const DWORD r = XMLXAdESGetSignatureStore(scope, pSignature, dwSigner, store.out());
  return SignerCertificateOf(r, store.get(), ppCertificate);
}

DWORD XAdESGetSignTimeInfo(const XMLScope& scope, const Blob* pSignature, DWORD dwSigner, uint32_t* pdwSigningTime,
                           SYSTEMTIME* pSigningTime, uint32_t* pdwSignerStamp, SYSTEMTIME* pSignerStamp,
                           uint32_t* pdwSignatureStamp, SYSTEMTIME* pSignatureStamp) {
  StoreHolder store;
  if (DWORD r = XMLXAdESGetSignatureStore(scope, pSignature, dwSigner, store.out()))
    return r;
  StoreTimes times;
  times.Read(store.get());
  // No signer stamp is looked up for XAdES, so its outputs always receive flag 0 and an all-zero
  // time.
  times.HandOut(pdwSigningTime, pSigningTime, pdwSignerStamp, pSignerStamp, pdwSignatureStamp, pSignatureStamp);
  return 0;
}

DWORD XAdESCreateSignerBegin(const XMLScope& scope, DWORD dwHash, DWORD dwSignType, const char* pszNames,
                             const BYTE* const* ppbItems, const ULONGLONG* pqwItems, char** ppszIdentifier,
                             Blob* pToBeSigned, Blob* pSignature, DWORD dwKeyKind, IPKICertificate* pCertificate) {
  if (scope.pXML == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!XMLVersionAtLeast(scope, kIXMLVersionTwoStepXAdES))
    return OV_ERROR_NOT_SUPPORTED;
  XMLSignerCertificate signer;
  // Unlike in ASiCCreateSignerBegin the certificate is required: a null one makes the selection
  // return null, and Make then gives OV_ERROR_NOT_SUPPORTED before the library is called.
  if (DWORD r = signer.Make(scope, pCertificate, dwKeyKind))
    return r;
  XMLBuffer identifier(scope), toBeSigned(scope), document(scope);
  if (DWORD r = scope.pXML->XAdESCreateSignerBegin(signer.get(), dwHash, dwSignType, pszNames, ppbItems, pqwItems,
                                                   identifier.OutText(), toBeSigned.Out(), toBeSigned.OutSize(),
                                                   document.Out(), document.OutSize()))
    return FromXML(r);
  return CopyBeginResults(scope, identifier, toBeSigned, document, ppszIdentifier, pToBeSigned, pSignature);
}

DWORD XAdESCreateSignerEnd(const XMLScope& scope, DWORD dwLevel, const char* pszIdentifier, const Blob* pValue,
                           const Blob* pSignature, Blob* pOut) {
  // Asks for the same version as XAdESCreateSignerBegin, so a library that allowed the first step
  // also allows this one.
  return CopiedFrom(scope, kIXMLVersionTwoStepXAdES, pOut, [&](BYTE** ppb, ULONGLONG* pqw) {
    return scope.pXML->XAdESCreateSignerEnd(dwLevel, pszIdentifier, BlobData(pValue), BlobLength(pValue),
                                            BlobData(pSignature), BlobLength(pSignature), ppb, pqw);
  });
}
