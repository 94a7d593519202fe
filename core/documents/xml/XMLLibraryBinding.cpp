// The table wrappers of the XML binding and its helpers: the signer's hash,
// the bundle of the store's authorities handed to the verifier, and the
// sign-info record of a verified signer.

#include "documents/xml/XMLLibraryBinding.h"

#include <cstring>

#include "RefHolder.h"
#include "certificates/stores/IFSCertificates.h"
#include "cms/verification/SignatureVerification.h"
#include "documents/xml/XMLBindingSupport.h"
#include "documents/xml/XMLResultMaps.h"
#include "formats/SPKIFormats.h"

using ov::RefHolder;

// ---- helpers -----------------------------------------------------------------

DWORD GetSignerHashForKeyType(SPKIFormats* pFormats, DWORD dwKeyKind, IPKICertificate* pCertificate,
                              ULONGLONG* pqwHashFamily, DWORD* pdwHashSize) {
  // Results are gathered in locals and written at the end, so a failing call leaves the caller's
  // two outputs alone.
  ULONGLONG qwFamily = 0;
  DWORD dwSize = 0;
  // Both international kinds get the same fixed answer; neither the formats object nor the
  // certificate is consulted, so they may be null here.
  if (dwKeyKind == PKI_KEY_RSA || dwKeyKind == PKI_KEY_ECDSA) {
    qwFamily = 2;
    dwSize = 32;
  } else if (dwKeyKind == PKI_KEY_NATIONAL) {
    DWORD dwCode = 0, dwCodeSize = 0;
    // Only a national key needs the certificate read, so this is the one branch that requires the
    // formats object.
    if (pFormats == nullptr || !pFormats->GetCertificateHashAlgorithm(pCertificate, &dwCode, &dwCodeSize))
      return OV_ERROR_DATA_FORMAT;
    // The certificate services' codes: 1 GOST 34.311, 7 to 9 DSTU 7564; the
    // XML key object signs the national hash as GOST 34.311 or DSTU 7564-256.
    if (dwCode == 1) {
      // The size stays 0 for this family: code 1 gives the pair 1, 0.
      qwFamily = 1;
    } else if (dwCode >= 7 && dwCode <= 9) {
      // The three codes fall together: 7, 8 and 9 each give the pair 3, 32, whatever size the
      // certificate states.
      qwFamily = 3;
      dwSize = 32;
    } else {
      return OV_ERROR_DATA_FORMAT;
    }
  } else {
    return OV_ERROR_NOT_SUPPORTED;
  }
  // Each output is optional; a caller may ask for the family or the size alone.
  if (pqwHashFamily != nullptr)
    *pqwHashFamily = qwFamily;
  if (pdwHashSize != nullptr)
    *pdwHashSize = dwSize;
  return 0;
}

namespace {

// Adds the store's certificates of one subject type to the bundle, those
// `wanted` picks.
template <class Wanted>
DWORD AddStoreCertificates(IFSCertificates* pStore, IPKISignedData* pBundle, DWORD dwKind, Wanted&& wanted) {
  FSCertificateEntry* pEntry = nullptr;
  // The first nonzero code ends the walk and counts as the end of the list, so a store with no
  // matching entry gives 0 and adds nothing.
  for (DWORD r = pStore->EnumFirst(&pEntry, TRUE, dwKind, 0); r == 0; r = pStore->EnumNext(&pEntry, TRUE, dwKind, 0)) {
    // Declared inside the loop so that each certificate's reference is dropped before the next one
    // is fetched, and also on the error returns.
    RefHolder<IPKICertificate> certificate;
    // One entry that cannot be loaded fails the whole bundle, so a verifier is not given a
    // shortened set without notice.
    if (pStore->GetCertificate(pEntry, certificate.out()) != 0 || !certificate)
      return OV_ERROR_FILE_STORE;
    // The filter runs first; a certificate it turns down is passed over and is not an error.
    if (wanted(certificate.get()) && pBundle->AddCertificate(certificate.get()) != 0)
      return OV_ERROR_DATA_FORMAT;
  }
  return 0;
}

}  // namespace

DWORD BuildTrustedCertificateBundle(SPKIFormats* pFormats, IFSCertificates* pStore, Blob* pBundle,
                                    BOOL bSelfSignedSubscribers, BOOL bAllAuthorities) {
  if (pFormats == nullptr || pBundle == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // Certificates are collected in a signed-data object that serves purely as a container, and its
  // encoding is the bundle. The holder releases it on each return.
  RefHolder<IPKISignedData> bundle;
  if (!pFormats->CreateEmptySignedData(bundle.out()) || !bundle)
    return OV_ERROR_DATA_FORMAT;
  auto selfSigned = [&](IPKICertificate* pCertificate) {
    return pFormats->IsSelfSignedCertificate(pCertificate, FALSE) != FALSE;
  };
  // No store is not a failure: the result is then an encoded bundle without certificates.
  if (pStore != nullptr) {
    // Either flag widens the authorities from self-signed ones to all. With both FALSE only
    // self-signed authorities go in; with bAllAuthorities alone all of them do;
    // bSelfSignedSubscribers takes all of them and adds the walk below.
    const bool bEveryAuthority = bSelfSignedSubscribers || bAllAuthorities;
    if (DWORD r = AddStoreCertificates(pStore, bundle.get(), 1, [&](IPKICertificate* pCertificate) {
          return bEveryAuthority || selfSigned(pCertificate);
        }))
      return r;
    // Subscribers pass through the self-signed filter whatever bAllAuthorities says.
    if (bSelfSignedSubscribers)
      if (DWORD r = AddStoreCertificates(pStore, bundle.get(), 4, selfSigned))
        return r;
  }
  // The encoded blob belongs to the caller, who returns it with the formats object's FreeBlob, as
  // XMLVerifyWithBundle does.
  return pFormats->EncodeSignedDataAsContentInfo(bundle.get(), pBundle) ? 0 : OV_ERROR_DATA_FORMAT;
}

DWORD FillSignInfoFromStore(IXMLSignatureStore* pStore, XMLSignInfoRecord* pRecord) {
  if (pStore == nullptr || pRecord == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // Times start zeroed with their flags FALSE, since the CAdES branch can go on without a signing
  // time or a stamp.
  SYSTEMTIME signing = {}, stamp = {};
  BOOL bSigning = FALSE, bStamp = FALSE;
  const DWORD dwKind = pStore->GetStoreKind();
  // Kind 1 has to be asked through its CAdES interface. A missing signing time is accepted there,
  // whereas in the other branch it fails the call.
  if (dwKind == 1) {
    IXMLCAdESSignatureStore* pCAdES = nullptr;
    if (DWORD r = pStore->GetObject(3, reinterpret_cast<void**>(&pCAdES)))
      return XMLErrorToOV(r);
    bSigning = pCAdES->GetSigningTime(&signing) == XML_OK;
    bStamp = pCAdES->GetSignerTimeStampTime(&stamp) == XML_OK;
    // The signer's stamp is preferred and the signature's stamp is the fallback. The value is
    // cleared in between so that nothing a failed call wrote stays in it.
    if (!bStamp) {
      stamp = {};
      bStamp = pCAdES->GetSignatureTimeStampTime(&stamp) == XML_OK;
    }
    // Gives back the reference from GetObject. No return lies between the two, so an early exit
    // added there would have to release it as well.
    pCAdES->Release();
  } else {
    if (DWORD r = pStore->GetSigningTime(&signing))
      return XMLErrorToOV(r);
    bSigning = TRUE;
    // A missing stamp is no failure; the signing time read above then stands in the record.
    bStamp = pStore->GetSignatureTimeStampTime(&stamp) == XML_OK;
  }
  IPKICertificate* pCertificate = nullptr;
  if (DWORD r = pStore->GetObject(XML_OBJECT_CERTIFICATE, reinterpret_cast<void**>(&pCertificate)))
    return XMLErrorToOV(r);
  // Takes over the reference from GetObject, which is dropped when the function returns.
  RefHolder<IPKICertificate> certificate(pCertificate);
  // Done after the last step that can return an error, so a failed call leaves the caller's record
  // as it was.
  memset(pRecord, 0, sizeof *pRecord);
  // One time goes in, the stamp's if there is one: signed at 10:00 and stamped at 10:05 passes
  // 10:05. A failed fill shows as isFilled 0 while the function still returns 0, so callers must
  // look at the flag.
  pRecord->info.isFilled =
      FillSignInfoRecord(&pRecord->info, pCertificate, bSigning, bStamp, bStamp ? &stamp : &signing) ? 1 : 0;
  pRecord->dwPresent = 1;
  return 0;
}

// ---- the table wrappers --------------------------------------------------------

DWORD XMLCheck(const XMLScope& scope, const Blob* pXML) {
  // The library call is passed to CallXML as a lambda, the pattern most wrappers below follow. The
  // wrapper itself tests neither the scope nor the blob.
  return CallXML(scope, [&](IXML* p) { return p->CheckXML(BlobData(pXML), BlobLength(pXML)); });
}

DWORD XMLCheckSignature(const XMLScope& scope, const Blob* pXML) {
  return CallXML(scope, [&](IXML* p) { return p->CheckXMLSignature(BlobData(pXML), BlobLength(pXML)); });
}

DWORD XMLSignTSL(const XMLScope& scope, DWORD dwKeyKind, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                 const Blob* pList, Blob* pOut, ULONGLONG qwHashFamily, DWORD dwHashSize) {
  // Hash family and size are passed on as given; GetSignerHashForKeyType works out such a pair
  // from the key kind and certificate. The lambda gets the signer object to sign with and the
  // pointer and length to fill.
  return SignedThrough(scope, 0, dwKeyKind, pKey, pCertificate, qwHashFamily, dwHashSize, pOut,
                       [&](IXMLPrivateKey* pSigner, BYTE** ppb, ULONGLONG* pqw) {
                         return scope.pXML->SignTSL(pSigner, BlobData(pList), BlobLength(pList), ppb, pqw);
                       });
}

DWORD XMLVerifyTSLDefault(const XMLScope& scope, const Blob* pTrusted, const Blob* pList, DWORD dwSigner,
                          IXMLSignatureStore** ppStore) {
  // Carries no check flags; a caller that has to choose them uses XMLVerifyTSL.
  return CallXML(scope, [&](IXML* p) {
    return p->VerifyTSL(BlobData(pTrusted), BlobLength(pTrusted), BlobData(pList), BlobLength(pList), dwSigner,
                        ppStore);
  });
}

void XMLFreeMemory(const XMLScope& scope, Blob* pBlob) {
  // Without a library object nothing can be freed, and the blob then keeps its pointer and length.
  if (scope.pXML == nullptr || pBlob == nullptr)
    return;
  // The length goes along with the pointer, so it must still be the one the library gave. The blob
  // is emptied afterwards, which makes a second call on it free nothing.
  if (pBlob->data != nullptr)
    scope.pXML->FreeMemory(pBlob->data, pBlob->length);
  *pBlob = {0, nullptr};
}

DWORD XMLCheckASiCXAdES(const XMLScope& scope, const Blob* pContainer) {
  return CallXML(scope, [&](IXML* p) { return p->CheckASiCXAdES(BlobData(pContainer), BlobLength(pContainer)); });
}

DWORD XMLASiCXAdESGetSignsCount(const XMLScope& scope, const Blob* pContainer, DWORD* pdwCount) {
  return CallXML(scope, [&](IXML* p) {
    return p->ASiCXAdESGetSignsCount(BlobData(pContainer), BlobLength(pContainer), pdwCount);
  });
}

DWORD XMLASiCGetDataObject(const XMLScope& scope, const Blob* pContainer, const char* pszName, Blob* pOut) {
  // Written out instead of using CallXML because the result has to be turned into a blob, so the
  // scope and the output are tested here.
  if (scope.pXML == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pOut == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The library writes to locals first, so *pOut changes only on success. Its buffer is then
  // handed over without a copy, and XMLFreeMemory gives it back.
  BYTE* pData = nullptr;
  ULONGLONG qwData = 0;
  if (DWORD r = scope.pXML->ASiCGetDataObject(BlobData(pContainer), BlobLength(pContainer), pszName, &pData, &qwData))
    return FromXML(r);
  *pOut = {(DWORD)qwData, pData};
  return 0;
}

DWORD XMLASiCXAdESVerifySign(const XMLScope& scope, const Blob* pTrusted, const Blob* pContainer, DWORD dwSigner,
                             IXMLSignatureStore** ppStore) {
  // The store put in *ppStore is the caller's reference; XMLVerifyWithBundle, for one, puts it in
  // a RefHolder.
  return CallXML(scope, [&](IXML* p) {
    return p->ASiCXAdESVerifySign(BlobData(pTrusted), BlobLength(pTrusted), BlobData(pContainer),
                                  BlobLength(pContainer), dwSigner, ppStore);
  });
}

DWORD XMLASiCIsAllContentCovered(const XMLScope& scope, const Blob* pContainer, IXMLSignatureStore* pStore,
                                 BOOL* pbCovered) {
  // Here pStore is an input: the signer's store has to be obtained first, for example from
  // XMLASiCVerifyData or XMLASiCGetSignatureStore.
  return CallXML(scope, [&](IXML* p) {
    return p->ASiCIsAllContentCovered(BlobData(pContainer), BlobLength(pContainer), pStore, pbCovered);
  });
}

DWORD XMLASiCGetInfo(const XMLScope& scope, const Blob* pContainer, DWORD* pdwContainerType, DWORD* pdwSignType,
                     DWORD* pdwCount) {
  return CallXML(scope, [&](IXML* p) {
    return p->ASiCGetInfo(BlobData(pContainer), BlobLength(pContainer), pdwContainerType, pdwSignType, pdwCount);
  });
}

DWORD XMLASiCVerifyData(const XMLScope& scope, const Blob* pTrusted, const Blob* pContainer, DWORD dwSigner,
                        IXMLSignatureStore** ppStore) {
  // pTrusted is an encoded bundle of the form BuildTrustedCertificateBundle makes, and it goes
  // ahead of the container in the call.
  return CallXML(scope, [&](IXML* p) {
    return p->ASiCVerifyData(BlobData(pTrusted), BlobLength(pTrusted), BlobData(pContainer), BlobLength(pContainer),
                             dwSigner, ppStore);
  });
}

DWORD XMLASiCGetSignatureStore(const XMLScope& scope, const Blob* pContainer, DWORD dwSigner,
                               IXMLSignatureStore** ppStore) {
  // No trusted bundle is among the arguments, so a store obtained this way has not been checked
  // against one.
  return CallXML(scope, [&](IXML* p) {
    return p->ASiCGetSignatureStore(BlobData(pContainer), BlobLength(pContainer), dwSigner, ppStore);
  });
}

DWORD XMLASiCGetReference(const XMLScope& scope, const Blob* pContainer, const char* pszName, Blob* pOut) {
  // Unlike XMLASiCGetDataObject, this fills the output through CopiedFrom, which gets the
  // library's pointer and length from the lambda.
  return CopiedFrom(scope, 0, pOut, [&](BYTE** ppb, ULONGLONG* pqw) {
    return scope.pXML->ASiCGetReference(BlobData(pContainer), BlobLength(pContainer), pszName, ppb, pqw);
  });
}

DWORD XMLXAdESGetInfo(const XMLScope& scope, const Blob* pSignature, DWORD* pdwSignType, DWORD* pdwCount) {
  return CallXML(scope, [&](IXML* p) {
    return p->XAdESGetInfo(BlobData(pSignature), BlobLength(pSignature), pdwSignType, pdwCount);
  });
}

DWORD XMLXAdESVerifyData(const XMLScope& scope, const Blob* pTrusted, const char* pszNames, const BYTE* const* ppbItems,
                         const ULONGLONG* pqwItems, const Blob* pSignature, DWORD dwSigner,
                         IXMLSignatureStore** ppStore) {
  // The signer's number goes before the signature here, while the ASiC calls take it after the
  // container. No item count is passed; the names, pointers and lengths go on as given.
  return CallXML(scope, [&](IXML* p) {
    return p->XAdESVerifyData(BlobData(pTrusted), BlobLength(pTrusted), pszNames, ppbItems, pqwItems, dwSigner,
                              BlobData(pSignature), BlobLength(pSignature), ppStore);
  });
}

DWORD XMLXAdESGetSignatureStore(const XMLScope& scope, const Blob* pSignature, DWORD dwSigner,
                                IXMLSignatureStore** ppStore) {
  return CallXML(scope, [&](IXML* p) {
    return p->XAdESGetSignatureStore(BlobData(pSignature), BlobLength(pSignature), dwSigner, ppStore);
  });
}

DWORD XMLXAdESGetReference(const XMLScope& scope, const Blob* pSignature, const char* pszName, Blob* pOut) {
  // The same course as XMLASiCGetReference, with a bare signature in place of the container.
  return CopiedFrom(scope, 0, pOut, [&](BYTE** ppb, ULONGLONG* pqw) {
    return scope.pXML->XAdESGetReference(BlobData(pSignature), BlobLength(pSignature), pszName, ppb, pqw);
  });
}

DWORD XMLParseTSL(const XMLScope& scope, const Blob* pList, IXMLTSL** ppList) {
  // Takes neither a bundle nor a signer, so checking the list's signature is a separate step
  // through XMLVerifyTSL or XMLVerifyTSLDefault.
  return CallXML(scope, [&](IXML* p) { return p->ParseTSL(BlobData(pList), BlobLength(pList), ppList); });
}

DWORD XMLVerifyTSL(const XMLScope& scope, const Blob* pTrusted, const Blob* pList, DWORD dwSigner, DWORD dwCheckFlags,
                   IXMLSignatureStore** ppStore) {
  // The extended call differs from XMLVerifyTSLDefault by dwCheckFlags alone, which sits between
  // the signer's number and the output.
  return CallXML(scope, [&](IXML* p) {
    return p->VerifyTSLEx(BlobData(pTrusted), BlobLength(pTrusted), BlobData(pList), BlobLength(pList), dwSigner,
                          dwCheckFlags, ppStore);
  });
}
