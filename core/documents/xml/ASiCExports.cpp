// The C exports of ASiC containers: the library's frame (initialised test,
// the current key, the failure report, the hand-out of results) around the
// XML binding's wrappers and ASiC bodies, in the binding's scope. The
// context exports call the same bodies with a context's key.

#include "RefHolder.h"
#include "certificates/CertificateInfo.h"
#include "cms/signing/SigningExportFrame.h"
#include "documents/xml/ASiCExportSupport.h"
#include "documents/xml/XMLExportRules.h"
#include "documents/xml/XMLLibraryBinding.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

using ov::RefHolder;

// Each of these texts goes to XMLReported, or to a helper that takes a message, next to the error
// code, so the report names the operation the caller asked for and not the inner step that failed.
const char* ASiCTypeFailure() { return OV_TEXT("Виникла помилка при визначенні типу ASiC-контейнера"); }
const char* ASiCSignTypeFailure() { return OV_TEXT("Виникла помилка при визначенні типу підпису ASiC-контейнера"); }
const char* ASiCSignsCountFailure() {
  return OV_TEXT("Виникла помилка при визначенні кількості підписувачів ASiC-контейнера");
}
const char* ASiCTimeInfoFailure() {
  return OV_TEXT("Виникла помилка при отриманні інформації про час підпису ASiC-контейнера");
}
const char* ASiCReferencesFailure() {
  return OV_TEXT("Виникла помилка при отриманні посилань на файли ASiC-контейнера");
}
const char* ASiCReferenceFailure() { return OV_TEXT("Виникла помилка при отриманні файлу з ASiC-контейнера"); }
const char* ASiCBundleFailure() {
  return OV_TEXT("Виникла помилка при створенні довіреного файлового сховища для перевірки ASiC-контейнера");
}
const char* ASiCVerifyFailure() { return OV_TEXT("Виникла помилка при перевірці ASiC-контейнера"); }
const char* ASiCLevelFailure() {
  return OV_TEXT("Виникла помилка при отриманні інформації про тип підпису ASiC-контейнера");
}
const char* ASiCCoverageFailure() {
  return OV_TEXT("Виникла помилка при отриманні інформації про підписані файли з ASiC-контейнера");
}
const char* ASiCEmptyFailure() { return OV_TEXT("Виникла помилка при формуванні ASiC-контейнера"); }
const char* ASiCCreateSignerFailure() {
  return OV_TEXT("Виникла помилка при створенні інформації про підписувача ASiC-контейнера");
}
const char* ASiCRemoveFailure() { return OV_TEXT("Виникла помилка при видалені підпису з ASiC-контейнера"); }
// Used by WithCurrentKey for both signing exports, when the library key can't be taken for a DSTU
// 4145 signature.
const char* ASiCKeyUsageFailure() {
  return OV_TEXT("Виникла помилка при підписі ASiC-контейнера. Зчитаний особистий ключ не містить сертифіката "
                 "призначеного для підпису з використанням алгоритму ДСТУ 4145");
}

// The caller's bytes (a container, a certificate, a value) as a blob.
Blob ContainerBlob(const BYTE* pData, DWORD dwLength) { return {dwLength, const_cast<BYTE*>(pData)}; }

// What a two-step signature algorithm asks of the begin step: the key kind
// of the signer's certificate and ovdsig's hash selector.
struct ASiCTwoStepAlgorithm {
  // The dwSignAlgo value a caller passes to the begin step.
  DWORD dwCode;
  // Has to equal the public key kind of the signer's certificate, when one is given.
  DWORD dwKeyKind;
  // Passed on to ASiCCreateSignerBegin as it stands.
  DWORD dwHash;
};

// Codes 1 and 4 both need a national key and differ only in the hash selector, 3 against 4, so the
// key kind alone does not identify a row. Code 2, for example, asks for an RSA certificate and
// passes selector 1.
const ASiCTwoStepAlgorithm kASiCTwoStepAlgorithms[] = {
    {1, PKI_KEY_NATIONAL, 3},
    {2, PKI_KEY_RSA, 1},
    {3, PKI_KEY_ECDSA, 2},
    {4, PKI_KEY_NATIONAL, 4},
};

// Gives null for a code outside the table, such as 0 or 5; the begin step reports that as a bad
// parameter. The result points into the static table and is not to be freed.
const ASiCTwoStepAlgorithm* ASiCTwoStepAlgorithmOf(DWORD dwCode) {
  for (const ASiCTwoStepAlgorithm& a : kASiCTwoStepAlgorithms)
    if (a.dwCode == dwCode)
      return &a;
  return nullptr;
}

// The signer's store of a container.
DWORD SignerStore(const XMLScope& scope, const BYTE* pASiC, DWORD dwASiCLength, DWORD dwSignerIndex,
                  RefHolder<IXMLSignatureStore>& store) {
  // The blob borrows the caller's bytes without copying them, so it must not outlive the export
  // call.
  const Blob container = ContainerBlob(pASiC, dwASiCLength);
  // The reference lands in the caller's holder, which releases it on every way out. The error code
  // is returned unreported, because each export has its own message for it.
  return XMLASiCGetSignatureStore(scope, &container, dwSignerIndex, store.out());
}

// One of the container's three facts (type, signature type, count).
DWORD ASiCInfo(const BYTE* pASiC, DWORD dwASiCLength, DWORD* pdwType, DWORD* pdwSignType, DWORD* pdwCount,
               const char* pszMessage) {
  // Callers pass the one output they want and null for the other two, so a single wrapper call
  // serves three exports.
  return OVExport({{pASiC, dwASiCLength}}, [&]() -> DWORD {
    const Blob container = ContainerBlob(pASiC, dwASiCLength);
    // The result goes through XMLReported directly, success included, unlike the exports that
    // report only after a failed test.
    return XMLReported(pszMessage, XMLASiCGetInfo(XMLLibraryScope(), &container, pdwType, pdwSignType, pdwCount));
  });
}

// The current key signs into a container: DSTU 4145 with the own
// certificate's national hash.
template <class Body>
DWORD WithCurrentKey(Body&& body) {
  // The key keeps a pointer to this scope, so the scope has to live until the body is done. That
  // is why the signing work is passed in as a body instead of the key being returned.
  const OperationScope scope = DefaultOperationScope();
  SigningKey key = {nullptr, nullptr, 0, 0, &scope};
  // This call is given the message itself, so its code is returned as it is, without a second
  // report.
  if (DWORD r = XMLTakeLibraryKey(scope, ASiCKeyUsageFailure(), key))
    return r;
  return body(key);
}

}  // namespace

OV_EXPORT OVErrorCode OVASiCGetASiCType(const BYTE* pASiC, DWORD dwASiCLength, DWORD* pdwASiCType) {
  return ASiCInfo(pASiC, dwASiCLength, pdwASiCType, nullptr, nullptr, ASiCTypeFailure());
}

// The signature type and the container type are separate facts of one container; this one asks for
// the second output of ASiCInfo.
OV_EXPORT OVErrorCode OVASiCGetSignType(const BYTE* pASiC, DWORD dwASiCLength, DWORD* pdwSignType) {
  return ASiCInfo(pASiC, dwASiCLength, nullptr, pdwSignType, nullptr, ASiCSignTypeFailure());
}

OV_EXPORT OVErrorCode OVASiCGetSignsCount(const BYTE* pASiC, DWORD dwASiCLength, DWORD* pdwCount) {
  return ASiCInfo(pASiC, dwASiCLength, nullptr, nullptr, pdwCount, ASiCSignsCountFailure());
}

// The certificate is found first, then both its parsed information and its encoded bytes are made
// from it in one call. Either step fails with the same message, so only the code tells them apart.
OV_EXPORT OVErrorCode OVASiCGetSignerInfo(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                          OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                          DWORD* pdwCertificateLength) {
  return OVExport({{pASiC, dwASiCLength}}, [&]() -> DWORD {
    const Blob container = ContainerBlob(pASiC, dwASiCLength);
    IPKICertificate* pCertificate = nullptr;
    if (const DWORD r = ASiCGetSignerInfo(XMLLibraryScope(), &container, dwSignerIndex, &pCertificate))
      return XMLReported(ASiCSignerInfoFailure(), r);
    // Keeps the certificate referenced while the results are made from it and releases it on
    // return, whether or not that succeeds.
    RefHolder<IPKICertificate> certificate(pCertificate);
    return XMLReported(ASiCSignerInfoFailure(),
                       GetCertificateInfoExAndData(pCertificate, ppInfo, ppCertificate, pdwCertificateLength));
  });
}

OV_EXPORT OVErrorCode OVASiCGetSignTimeInfo(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                            OrvelTimeInfo** ppTimeInfo) {
  return OVExport({{pASiC, dwASiCLength}}, [&]() -> DWORD {
    const XMLScope scope = XMLLibraryScope();
    const Blob container = ContainerBlob(pASiC, dwASiCLength);
    // Three times, each with its own flag: the signing time, the signer's stamp and the signature
    // stamp. All flags start at 0 and travel with their times to XMLHandOutTimeInfo, so an absent
    // time can be told from a zeroed SYSTEMTIME.
    uint32_t dwSigning = 0, dwSignerStamp = 0, dwSignatureStamp = 0;
    SYSTEMTIME signing = {}, signerStamp = {}, signatureStamp = {};
    if (const DWORD r = ASiCGetSignTimeInfo(scope, &container, dwSignerIndex, &dwSigning, &signing, &dwSignerStamp,
                                            &signerStamp, &dwSignatureStamp, &signatureStamp))
      return XMLReported(ASiCTimeInfoFailure(), r);
    return XMLHandOutTimeInfo(scope.pFormats, ASiCTimeInfoFailure(), dwSigning, signing, dwSignerStamp, signerStamp,
                              dwSignatureStamp, signatureStamp, ppTimeInfo);
  });
}

// The names are read from the signer's signature store, so the holder has to keep the store until
// XMLHandOutReferenceNames has returned.
OV_EXPORT OVErrorCode OVASiCGetSignReferences(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                              char** ppszReferences) {
  return OVExport({{pASiC, dwASiCLength}}, [&]() -> DWORD {
    const XMLScope scope = XMLLibraryScope();
    RefHolder<IXMLSignatureStore> store;
    if (const DWORD r = SignerStore(scope, pASiC, dwASiCLength, dwSignerIndex, store))
      return XMLReported(ASiCReferencesFailure(), r);
    return XMLHandOutReferenceNames(scope.pFormats, ASiCReferencesFailure(), store.get(), ppszReferences);
  });
}

// Both outputs are optional. A caller who passes null for ppData gets the length alone, at the
// cost of extracting the file anyway.
OV_EXPORT OVErrorCode OVASiCGetReference(const BYTE* pASiC, DWORD dwASiCLength, const char* pszReference,
                                         BYTE** ppData, DWORD* pdwDataLength) {
  return OVExport({{pASiC, dwASiCLength}}, [&]() -> DWORD {
    const XMLScope scope = XMLLibraryScope();
    const Blob container = ContainerBlob(pASiC, dwASiCLength);
    Blob data = {0, nullptr};
    if (const DWORD r = XMLASiCGetReference(scope, &container, pszReference, &data))
      return XMLReported(ASiCReferenceFailure(), r);
    if (pdwDataLength != nullptr)
      *pdwDataLength = data.length;
    // With ppData given, the extracted bytes pass to the caller without a copy. Otherwise nobody
    // would own them, so they are freed here with the library's own formats object.
    if (ppData != nullptr)
      *ppData = data.data;
    else
      scope.pFormats->FreeBlob(&data);
    return 0;
  });
}

// The data to sign comes as a name list with parallel arrays of pointers and lengths, so there is
// no single input buffer to name to OVExport as the container exports do.
OV_EXPORT OVErrorCode OVASiCSignData(DWORD dwASiCType, DWORD dwSignType, DWORD dwSignLevel,
                                     const char* pszReferences, const BYTE* const* ppReferencesData,
                                     const ULONGLONG* pqwReferencesLengths, BYTE** ppASiC, DWORD* pdwASiCLength) {
  return OVExport([&]() -> DWORD {
    // The key is taken before the output pointers are tested. With no usable key and a null ppASiC
    // at once, the caller therefore gets the key's error, not OV_ERROR_BAD_PARAMETER.
    return WithCurrentKey([&](const SigningKey& key) -> DWORD {
      if (ppASiC == nullptr || pdwASiCLength == nullptr)
        return XMLReported(ASiCSignFailure(), OV_ERROR_BAD_PARAMETER);
            Blob out = {0, nullptr};
      // The key kind is fixed to national, while hash kind and size come from the key that
      // WithCurrentKey filled in. A signature with another kind of key goes through the two-step
      // begin and end exports.
      if (const DWORD r = ASiCSignData(XMLLibraryScope(), PKI_KEY_NATIONAL, key.pKey, key.pCertificate, dwASiCType,
                                       dwSignType, dwSignLevel, pszReferences, ppReferencesData, pqwReferencesLengths, &out,
                                       key.qwHashKind, key.dwHashSize))
        return XMLReported(ASiCSignFailure(), r);
      // The caller's pointers are written only once signing has succeeded; on an error return they
      // keep the values they had.
      XMLHandOutBlob(out, ppASiC, pdwASiCLength);
      return 0;
    });
  });
}

// XMLVerifyWithBundle supplies the trusted certificates and calls the lambda with them; the lambda
// adds the container and the signer index. Two messages are passed, so a failure to build the
// bundle is reported apart from a failed verification.
OV_EXPORT OVErrorCode OVASiCVerifyData(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                       OrvelSignInfo* pSignInfo) {
  return OVExport({{pASiC, dwASiCLength}}, [&]() -> DWORD {
    const Blob container = ContainerBlob(pASiC, dwASiCLength);
    const XMLScope scope = XMLLibraryScope();
    return XMLVerifyWithBundle(
        LibraryOperationScope(), ASiCBundleFailure(), ASiCVerifyFailure(),
        [&](const Blob* pTrusted, IXMLSignatureStore** ppStore) {
          return XMLASiCVerifyData(scope, pTrusted, &container, dwSignerIndex, ppStore);
        },
        pSignInfo);
  });
}

// The level is worked out from the signer's signature store alone; the container is needed only to
// find that store.
OV_EXPORT OVErrorCode OVASiCGetSignLevel(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                         DWORD* pdwSignLevel) {
  return OVExport({{pASiC, dwASiCLength}}, [&]() -> DWORD {
    RefHolder<IXMLSignatureStore> store;
    if (const DWORD r = SignerStore(XMLLibraryScope(), pASiC, dwASiCLength, dwSignerIndex, store))
      return XMLReported(ASiCLevelFailure(), r);
    return XMLHandOutSignLevel(ASiCLevelFailure(), store.get(), pdwSignLevel);
  });
}

// Coverage is judged for one signer: his store is fetched first, then compared with the container
// it came from. A container with several signers needs one call for each index.
OV_EXPORT OVErrorCode OVASiCIsAllContentCovered(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                                BOOL* pbCovered) {
  return OVExport({{pASiC, dwASiCLength}}, [&]() -> DWORD {
    const XMLScope scope = XMLLibraryScope();
    RefHolder<IXMLSignatureStore> store;
    if (const DWORD r = SignerStore(scope, pASiC, dwASiCLength, dwSignerIndex, store))
      return XMLReported(ASiCCoverageFailure(), r);
    const Blob container = ContainerBlob(pASiC, dwASiCLength);
    // A result of FALSE with return code 0 means that the check ran and found content outside the
    // signature. A check that could not run gives an error code and leaves pbCovered untouched.
    BOOL bCovered = FALSE;
    // Whatever ovdsig says went wrong, the coverage could not be told.
    if (XMLASiCIsAllContentCovered(scope, &container, store.get(), &bCovered) != 0)
      return XMLReported(ASiCCoverageFailure(), OV_ERROR_DATA_FORMAT);
    // Null is accepted: the check still runs and its error is still returned, only the answer is
    // dropped.
    if (pbCovered != nullptr)
      *pbCovered = bCovered;
    return 0;
  });
}

// Takes the key and tests the outputs in the same order as OVASiCSignData, but the container
// already exists, so its type is not asked for. The references are names only, without data
// arrays.
OV_EXPORT OVErrorCode OVASiCAppendSign(DWORD dwSignLevel, const char* pszReferences, const BYTE* pASiC,
                                       DWORD dwASiCLength, BYTE** ppASiC, DWORD* pdwASiCLength) {
  return OVExport({{pASiC, dwASiCLength}}, [&]() -> DWORD {
    return WithCurrentKey([&](const SigningKey& key) -> DWORD {
      if (ppASiC == nullptr || pdwASiCLength == nullptr)
        return XMLReported(ASiCSignFailure(), OV_ERROR_BAD_PARAMETER);
      const Blob container = ContainerBlob(pASiC, dwASiCLength);
      // The extended container comes back in a blob of its own, so the caller holds two containers
      // afterwards, the one he passed in and the new one.
      Blob out = {0, nullptr};
      if (const DWORD r = ASiCAppendSign(XMLLibraryScope(), PKI_KEY_NATIONAL, key.pKey, key.pCertificate,
                                         dwSignLevel, pszReferences, &container, &out, key.qwHashKind,
                                         key.dwHashSize))
        return XMLReported(ASiCSignFailure(), r);
      XMLHandOutBlob(out, ppASiC, pdwASiCLength);
      return 0;
    });
  });
}

// Does not go through WithCurrentKey, so a caller can make the container with no private key read.
// Its output can then be given to the begin step as the container to add a signer to.
OV_EXPORT OVErrorCode OVASiCCreateEmptySign(DWORD dwASiCType, DWORD dwSignType, const char* pszReferences,
                                            const BYTE* const* ppReferencesData,
                                            const ULONGLONG* pqwReferencesLengths, BYTE** ppASiC,
                                            DWORD* pdwASiCLength) {
  return OVExport([&]() -> DWORD {
    if (ppASiC == nullptr || pdwASiCLength == nullptr)
      return XMLReported(ASiCEmptyFailure(), OV_ERROR_BAD_PARAMETER);
        Blob out = {0, nullptr};
    if (const DWORD r = ASiCCreateEmptySign(XMLLibraryScope(), dwASiCType, dwSignType, pszReferences,
                                            ppReferencesData, pqwReferencesLengths, &out))
      return XMLReported(ASiCEmptyFailure(), r);
    XMLHandOutBlob(out, ppASiC, pdwASiCLength);
    return 0;
  });
}

// The variant without a signer certificate. Passing null skips the test of the key kind, so the
// algorithm code is taken on the caller's word. The frame is entered once, inside the Ex export.
OV_EXPORT OVErrorCode OVASiCCreateSignerBegin(DWORD dwSignAlgo, DWORD dwASiCType, DWORD dwSignType,
                                              const char* pszReferences, const BYTE* pASiC, DWORD dwASiCLength,
                                              char** ppszSignerID, BYTE** ppToBeSigned, DWORD* pdwToBeSignedLength,
                                              BYTE** ppPreparedASiC, DWORD* pdwPreparedASiCLength) {
  return OVASiCCreateSignerBeginEx(nullptr, 0, dwSignAlgo, dwASiCType, dwSignType, pszReferences, pASiC,
                                   dwASiCLength, ppszSignerID, ppToBeSigned, pdwToBeSignedLength, ppPreparedASiC,
                                   pdwPreparedASiCLength);
}

// First half of signing with a key held elsewhere. It returns a signer ID, the bytes to be signed
// and a prepared container; the caller signs the bytes himself and hands the ID, the signature
// value and the prepared container to OVASiCCreateSignerEnd.
OV_EXPORT OVErrorCode OVASiCCreateSignerBeginEx(const BYTE* pSignerCertificate, DWORD dwSignerCertificateLength,
                                                DWORD dwSignAlgo, DWORD dwASiCType, DWORD dwSignType,
                                                const char* pszReferences, const BYTE* pASiC, DWORD dwASiCLength,
                                                char** ppszSignerID, BYTE** ppToBeSigned,
                                                DWORD* pdwToBeSignedLength, BYTE** ppPreparedASiC,
                                                DWORD* pdwPreparedASiCLength) {
  return OVExport({{pASiC, dwASiCLength}, {pSignerCertificate, dwSignerCertificateLength}}, [&]() -> DWORD {
    const ASiCTwoStepAlgorithm* pAlgorithm = ASiCTwoStepAlgorithmOf(dwSignAlgo);
    // All five outputs are required, because the end step can't be done without the ID, the value
    // over these bytes and the prepared container. An unknown algorithm code ends here too, before
    // pAlgorithm is used.
    if (ppszSignerID == nullptr || ppToBeSigned == nullptr || pdwToBeSignedLength == nullptr ||
        ppPreparedASiC == nullptr || pdwPreparedASiCLength == nullptr || pAlgorithm == nullptr)
      return XMLReported(ASiCCreateSignerFailure(), OV_ERROR_BAD_PARAMETER);
    const XMLScope scope = XMLLibraryScope();
    RefHolder<IPKICertificate> signer;
    // The certificate is optional; without it the holder stays empty and the begin body gets a
    // null signer.
    if (pSignerCertificate != nullptr) {
      const Blob der = ContainerBlob(pSignerCertificate, dwSignerCertificateLength);
      DWORD dwKind = 0;
      // The order matters: the key kind is asked only of a certificate that was decoded and is
      // present. An ECDSA certificate with algorithm code 2, which needs RSA, ends in
      // OV_ERROR_BAD_CERTIFICATE before anything is prepared.
      if (!scope.pFormats->DecodeCertificate(&der, signer.out()) || !signer ||
          signer->GetPublicKeyKind(&dwKind) != 0 || dwKind != pAlgorithm->dwKeyKind)
        return XMLReported(ASiCCreateSignerFailure(), OV_ERROR_BAD_CERTIFICATE);
    }
    const Blob container = ContainerBlob(pASiC, dwASiCLength);
    // Filled together by the begin body and handed out only after it succeeded, so a caller never
    // gets the ID of a signer without its prepared container.
    char* pszId = nullptr;
    Blob toBeSigned = {0, nullptr}, prepared = {0, nullptr};
    if (const DWORD r = ASiCCreateSignerBegin(scope, pAlgorithm->dwHash, dwASiCType, dwSignType, pszReferences,
                                              &container, &pszId, &toBeSigned, &prepared, pAlgorithm->dwKeyKind,
                                              signer.get()))
      return XMLReported(ASiCCreateSignerFailure(), r);
    *ppszSignerID = pszId;
    XMLHandOutBlob(toBeSigned, ppToBeSigned, pdwToBeSignedLength);
    XMLHandOutBlob(prepared, ppPreparedASiC, pdwPreparedASiCLength);
    return 0;
  });
}

// Second half of the two-step signature; it uses no key, only the finished value. The signature
// level is chosen here, as the begin step does not ask for one, while container and signature type
// are passed a second time.
OV_EXPORT OVErrorCode OVASiCCreateSignerEnd(DWORD dwASiCType, DWORD dwSignType, DWORD dwSignLevel,
                                            const char* pszSignerID, const BYTE* pSignValue,
                                            DWORD dwSignValueLength, const BYTE* pPreparedASiC,
                                            DWORD dwPreparedASiCLength, BYTE** ppASiC, DWORD* pdwASiCLength) {
  return OVExport({{pSignValue, dwSignValueLength}, {pPreparedASiC, dwPreparedASiCLength}}, [&]() -> DWORD {
    if (ppASiC == nullptr || pdwASiCLength == nullptr)
      return XMLReported(ASiCCreateSignerFailure(), OV_ERROR_BAD_PARAMETER);
    // Both inputs are borrowed from the caller for the length of the call: the signature value
    // first, then the container from the begin step. ASiCCreateSignerEnd takes them in this order,
    // and as both are plain blobs the compiler would not notice a swap.
    const Blob value = ContainerBlob(pSignValue, dwSignValueLength);
    const Blob container = ContainerBlob(pPreparedASiC, dwPreparedASiCLength);
    Blob out = {0, nullptr};
    if (const DWORD r = ASiCCreateSignerEnd(XMLLibraryScope(), dwASiCType, dwSignType, dwSignLevel, pszSignerID,
                                            &value, &container, &out))
      return XMLReported(ASiCCreateSignerFailure(), r);
    XMLHandOutBlob(out, ppASiC, pdwASiCLength);
    return 0;
  });
}

// Needs no key, so a signature can be removed by someone other than its signer. The shortened
// container is returned as a new blob, and signer indexes found in the old container should be
// read again from the new one.
OV_EXPORT OVErrorCode OVASiCRemoveSign(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength, BYTE** ppASiC,
                                       DWORD* pdwASiCLength) {
  return OVExport({{pASiC, dwASiCLength}}, [&]() -> DWORD {
    if (ppASiC == nullptr || pdwASiCLength == nullptr)
      return XMLReported(ASiCRemoveFailure(), OV_ERROR_BAD_PARAMETER);
    const Blob container = ContainerBlob(pASiC, dwASiCLength);
    Blob out = {0, nullptr};
    if (const DWORD r = ASiCRemoveSign(XMLLibraryScope(), dwSignerIndex, &container, &out))
      return XMLReported(ASiCRemoveFailure(), r);
    XMLHandOutBlob(out, ppASiC, pdwASiCLength);
    return 0;
  });
}
