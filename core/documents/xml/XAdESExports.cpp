// The C exports of XAdES signatures: the library's frame (initialised test,
// the current key, the failure report, the hand-out of results) around the
// bodies of the XML binding, in its scope.

#include <cstring>

#include "RefHolder.h"
#include "certificates/CertificateInfo.h"
#include "documents/xml/XMLExportRules.h"
#include "documents/xml/XMLLibraryBinding.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

using ov::RefHolder;

// Each text is paired with a result code where a step fails. A caller of the library gets the
// code, and the text goes to the failure report.
const char* XAdESTypeFailure() { return OV_TEXT("Виникла помилка при визначенні типу підпису XAdES"); }
const char* XAdESCountFailure() {
  return OV_TEXT("Виникла помилка при визначенні кількості підписувачів в XAdES підписі");
}
const char* XAdESLevelFailure() { return OV_TEXT("Виникла помилка при отриманні інформації про тип підпису XAdES"); }
const char* XAdESSignerInfoFailure() {
  return OV_TEXT("Виникла помилка при отриманні інформації про підписувача з XAdES підпису");
}
const char* XAdESTimeInfoFailure() {
  return OV_TEXT("Виникла помилка при отриманні інформації про час підпису з XAdES підпису");
}
const char* XAdESReferencesFailure() {
  return OV_TEXT("Виникла помилка при отриманні посилань на файли з XAdES підпису");
}
const char* XAdESReferenceFailure() { return OV_TEXT("Виникла помилка при отриманні файлу з XAdES підпису"); }
const char* XAdESSignFailure() { return OV_TEXT("Виникла помилка при формуванні підпису XAdES"); }
// Goes to XMLTakeLibraryKey rather than to XMLReported, so a key without a suitable signing
// certificate is told apart from a failure of the signing itself.
const char* XAdESSignKeyUsageFailure() {
  return OV_TEXT(
      "Виникла помилка при формуванні підпису XAdES. Зчитаний особистий ключ не містить сертифіката призначеного для "
      "підпису з використанням алгоритму ДСТУ 4145");
}
const char* XAdESBundleFailure() {
  return OV_TEXT("Виникла помилка при створенні довіреного файлового сховища для перевірки XAdES підпису");
}
const char* XAdESVerifyFailure() { return OV_TEXT("Виникла помилка при перевірці XAdES підпису"); }
// Shared by both steps of the two-step signature, so the text alone does not tell which step
// failed.
const char* XAdESCreateSignerFailure() {
  return OV_TEXT("Виникла помилка при створенні інформації про підписувача XAdES");
}

// The blob borrows the caller's memory and owns nothing, so it must not be passed to FreeBlob. The
// cast is there because Blob holds a non-const pointer; the callees are expected to read it only.
Blob InputBlob(const BYTE* pData, DWORD dwLength) { return {dwLength, const_cast<BYTE*>(pData)}; }

// What a two-step signature algorithm (1 to 4) asks of the signer's
// certificate and the XML library.
struct TwoStepAlgorithm {
  // Compared with the key kind of the signer's certificate before anything is built.
  DWORD dwKeyKind;
  // Handed unchanged to the XML library's first step. Algorithms 1 and 4 share a key kind and
  // differ in this value alone.
  DWORD dwHash;
};

// Returns null for an unknown code, which OVXAdESCreateSignerBegin turns into a bad parameter. The
// table is static, so the pointer stays valid.
const TwoStepAlgorithm* TwoStepAlgorithmOf(DWORD dwAlgorithm) {
  static const TwoStepAlgorithm kAlgorithms[] = {
      {PKI_KEY_NATIONAL, 3}, {PKI_KEY_RSA, 1}, {PKI_KEY_ECDSA, 2}, {PKI_KEY_NATIONAL, 4}};
  // Codes start at 1 and the table at 0: code 2 gives row 1, an RSA key with hash 1. The lower
  // bound matters because 0 - 1 would wrap round in an unsigned DWORD.
  return dwAlgorithm >= 1 && dwAlgorithm <= 4 ? &kAlgorithms[dwAlgorithm - 1] : nullptr;
}

// The signer's store of a signature, for the exports that read it.
DWORD SignerStore(const XMLScope& scope, const BYTE* pSignature, DWORD dwLength, DWORD dwSignIndex,
                  RefHolder<IXMLSignatureStore>& store) {
  const Blob signature = InputBlob(pSignature, dwLength);
  // The code is returned without a report, because each calling export has its own failure text.
  return XMLXAdESGetSignatureStore(scope, &signature, dwSignIndex, store.out());
}

}  // namespace

OV_EXPORT OVErrorCode OVXAdESGetType(const BYTE* pSignature, DWORD dwSignatureLength, DWORD* pdwSignType) {
  return OVExport({{pSignature, dwSignatureLength}}, [&]() -> DWORD {
    const Blob signature = InputBlob(pSignature, dwSignatureLength);
    // XMLXAdESGetInfo can answer the type and the count of signatures; the null leaves out the
    // count.
    return XMLReported(XAdESTypeFailure(), XMLXAdESGetInfo(XMLLibraryScope(), &signature, pdwSignType, nullptr));
  });
}

OV_EXPORT OVErrorCode OVXAdESGetSignsCount(const BYTE* pSignature, DWORD dwSignatureLength, DWORD* pdwCount) {
  return OVExport({{pSignature, dwSignatureLength}}, [&]() -> DWORD {
    const Blob signature = InputBlob(pSignature, dwSignatureLength);
    // The same call as in OVXAdESGetType with the two outputs the other way round: here the type
    // is left out.
    return XMLReported(XAdESCountFailure(), XMLXAdESGetInfo(XMLLibraryScope(), &signature, nullptr, pdwCount));
  });
}

OV_EXPORT OVErrorCode OVXAdESGetSignLevel(DWORD dwSignIndex, const BYTE* pSignature, DWORD dwSignatureLength,
                                          DWORD* pdwSignLevel) {
  return OVExport({{pSignature, dwSignatureLength}}, [&]() -> DWORD {
    // The holder lives to the end of the body, so the store is still there while the level is read
    // from it.
    RefHolder<IXMLSignatureStore> store;
    if (DWORD r = SignerStore(XMLLibraryScope(), pSignature, dwSignatureLength, dwSignIndex, store))
      return XMLReported(XAdESLevelFailure(), r);
    return XMLHandOutSignLevel(XAdESLevelFailure(), store.get(), pdwSignLevel);
  });
}

OV_EXPORT OVErrorCode OVXAdESGetSignerInfo(DWORD dwSignIndex, const BYTE* pSignature, DWORD dwSignatureLength,
                                           OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                           DWORD* pdwCertificateLength) {
  return OVExport({{pSignature, dwSignatureLength}}, [&]() -> DWORD {
    const Blob signature = InputBlob(pSignature, dwSignatureLength);
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = XAdESGetSignerInfo(XMLLibraryScope(), &signature, dwSignIndex, &pCertificate))
      return XMLReported(XAdESSignerInfoFailure(), r);
    // The certificate goes into the holder once the call has succeeded, so the failure path above
    // has nothing to release. From here the holder covers both outcomes of the next call, which
    // may go on using the raw pointer.
    RefHolder<IPKICertificate> certificate(pCertificate);
    // The description and the encoded certificate come from one call. A caller may pass null for
    // ppInfo and take the encoding alone.
    return XMLReported(XAdESSignerInfoFailure(),
                       GetCertificateInfoExAndData(pCertificate, ppInfo, ppCertificate, pdwCertificateLength));
  });
}

OV_EXPORT OVErrorCode OVXAdESGetSignTimeInfo(DWORD dwSignIndex, const BYTE* pSignature, DWORD dwSignatureLength,
                                             OrvelTimeInfo** ppTimeInfo) {
  return OVExport({{pSignature, dwSignatureLength}}, [&]() -> DWORD {
    const XMLScope scope = XMLLibraryScope();
    const Blob signature = InputBlob(pSignature, dwSignatureLength);
    // Three pairs of a flag and a time, for the signing time, the signer stamp and the signature
    // stamp. They start at zero, so a time that is not set reads as absent.
    uint32_t dwSigning = 0, dwSignerStamp = 0, dwSignatureStamp = 0;
    SYSTEMTIME signing = {}, signerStamp = {}, signatureStamp = {};
    if (DWORD r = XAdESGetSignTimeInfo(scope, &signature, dwSignIndex, &dwSigning, &signing, &dwSignerStamp,
                                       &signerStamp, &dwSignatureStamp, &signatureStamp))
      return XMLReported(XAdESTimeInfoFailure(), r);
    // The pairs must keep this order: neighbouring arguments have the same types, so a swap would
    // compile and report one stamp as the other.
    return XMLHandOutTimeInfo(scope.pFormats, XAdESTimeInfoFailure(), dwSigning, signing, dwSignerStamp,
                              signerStamp, dwSignatureStamp, signatureStamp, ppTimeInfo);
  });
}

OV_EXPORT OVErrorCode OVXAdESGetSignReferences(DWORD dwSignIndex, const BYTE* pSignature, DWORD dwSignatureLength,
                                               char** ppszReferences) {
  return OVExport({{pSignature, dwSignatureLength}}, [&]() -> DWORD {
    // Kept in a variable because both the reading of the store and the hand-out of the names need
    // it.
    const XMLScope scope = XMLLibraryScope();
    RefHolder<IXMLSignatureStore> store;
    if (DWORD r = SignerStore(scope, pSignature, dwSignatureLength, dwSignIndex, store))
      return XMLReported(XAdESReferencesFailure(), r);
    // The names come back as one block, each ended by a null character and the list by an empty
    // name. The caller frees it with OVFreeMemory.
    return XMLHandOutReferenceNames(scope.pFormats, XAdESReferencesFailure(), store.get(), ppszReferences);
  });
}

OV_EXPORT OVErrorCode OVXAdESGetReference(const BYTE* pSignature, DWORD dwSignatureLength, const char* pszReference,
                                          BYTE** ppData, DWORD* pdwDataLength) {
  return OVExport({{pSignature, dwSignatureLength}}, [&]() -> DWORD {
    const XMLScope scope = XMLLibraryScope();
    const Blob signature = InputBlob(pSignature, dwSignatureLength);
    Blob data = {0, nullptr};
    // The item is looked up by name over the signature, with no signer index. A detached signature
    // does not hold its data, so the call fails for it.
    if (DWORD r = XMLXAdESGetReference(scope, &signature, pszReference, &data))
      return XMLReported(XAdESReferenceFailure(), r);
    // Both outputs are optional. The length is read before the data can be freed below, so a
    // caller may ask for the size alone.
    if (pdwDataLength != nullptr)
      *pdwDataLength = data.length;
    // With ppData the buffer passes to the caller, who frees it with OVFreeMemory; without it
    // nobody would own the buffer, so it is freed here.
    if (ppData != nullptr)
      *ppData = data.data;
    else
      scope.pFormats->FreeBlob(&data);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVXAdESSignData(DWORD dwSignType, DWORD dwSignLevel, const char* pszReferences,
                                      const BYTE* const* ppReferencesData, const ULONGLONG* pqwReferencesLengths,
                                      BYTE** ppSignature, DWORD* pdwSignatureLength) {
  return OVExport([&]() -> DWORD {
    const OperationScope scope = DefaultOperationScope();
    SigningKey key = {};
    // The key is taken before the output pointers are checked, so without a key the caller gets
    // the key's error even if the pointers are null too. The code is returned as it is, since the
    // failure text was already passed in.
    if (DWORD r = XMLTakeLibraryKey(scope, XAdESSignKeyUsageFailure(), key))
      return r;
    if (ppSignature == nullptr || pdwSignatureLength == nullptr)
      return XMLReported(XAdESSignFailure(), OV_ERROR_BAD_PARAMETER);
    Blob out = {0, nullptr};
    // The current key is used as a national one whatever the caller asks for; the hash kind and
    // size come with the key. Signing fills a local blob, so a failure leaves the caller's outputs
    // untouched.
    if (DWORD r = XAdESSignData(XMLLibraryScope(), PKI_KEY_NATIONAL, key.pKey, key.pCertificate, dwSignType,
                                dwSignLevel, pszReferences, ppReferencesData, pqwReferencesLengths, &out,
                                key.qwHashKind, key.dwHashSize))
      return XMLReported(XAdESSignFailure(), r);
    XMLHandOutBlob(out, ppSignature, pdwSignatureLength);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVXAdESVerifyData(const char* pszReferences, const BYTE* const* ppReferencesData,
                                        const ULONGLONG* pqwReferencesLengths, DWORD dwSignIndex,
                                        const BYTE* pSignature, DWORD dwSignatureLength, OrvelSignInfo* pSignInfo) {
  return OVExport({{pSignature, dwSignatureLength}}, [&]() -> DWORD {
    const XMLScope xml = XMLLibraryScope();
    const Blob signature = InputBlob(pSignature, dwSignatureLength);
    // XMLVerifyWithBundle prepares the trusted certificates and calls the function below with
    // them. It takes two texts, so a failure to build the bundle is reported apart from a failed
    // check.
    return XMLVerifyWithBundle(
        LibraryOperationScope(), XAdESBundleFailure(), XAdESVerifyFailure(),
        [&](const Blob* pTrusted, IXMLSignatureStore** ppStore) {
          // The captures are by reference, which holds because the function runs while this body
          // is still on the stack. The signer's store goes back through ppStore, from which
          // pSignInfo can be filled.
          return XMLXAdESVerifyData(xml, pTrusted, pszReferences, ppReferencesData, pqwReferencesLengths,
                                    &signature, dwSignIndex, ppStore);
        },
        pSignInfo);
  });
}

OV_EXPORT OVErrorCode OVXAdESCreateSignerBegin(const BYTE* pSignerCertificate, DWORD dwSignerCertificateLength,
                                               DWORD dwSignAlgorithm, DWORD dwSignType, const char* pszReferences,
                                               const BYTE* const* ppReferencesData,
                                               const ULONGLONG* pqwReferencesLengths, char** ppszSignerID,
                                               BYTE** ppDataToSign, DWORD* pdwDataToSignLength,
                                               BYTE** ppSignature, DWORD* pdwSignatureLength) {
  return OVExport({{pSignerCertificate, dwSignerCertificateLength}}, [&]() -> DWORD {
    const TwoStepAlgorithm* pAlgorithm = TwoStepAlgorithmOf(dwSignAlgorithm);
    // Every output is required, as the second step cannot be done without the ID and the prepared
    // document. An algorithm outside 1 to 4 is refused here too, through the null pAlgorithm.
    if (pSignerCertificate == nullptr || ppszSignerID == nullptr || ppDataToSign == nullptr ||
        pdwDataToSignLength == nullptr || ppSignature == nullptr || pdwSignatureLength == nullptr ||
        pAlgorithm == nullptr)
      return XMLReported(XAdESCreateSignerFailure(), OV_ERROR_BAD_PARAMETER);
    const XMLScope scope = XMLLibraryScope();
    const Blob encoded = InputBlob(pSignerCertificate, dwSignerCertificateLength);
    RefHolder<IPKICertificate> certificate;
    DWORD dwKind = 0;
    // The order matters: each test relies on the one before it, down to the key kind read from a
    // decoded certificate. An ECDSA certificate under algorithm 2 stops here, since that row asks
    // for an RSA key.
    if (scope.pFormats == nullptr || !scope.pFormats->DecodeCertificate(&encoded, certificate.out()) ||
        !certificate || certificate->GetPublicKeyKind(&dwKind) != 0 || dwKind != pAlgorithm->dwKeyKind)
      return XMLReported(XAdESCreateSignerFailure(), OV_ERROR_BAD_CERTIFICATE);
    char* pszID = nullptr;
    // The first blob is what the caller signs outside the library, the second the document still
    // without its signature value.
    Blob toBeSigned = {0, nullptr}, document = {0, nullptr};
    if (DWORD r = XAdESCreateSignerBegin(scope, pAlgorithm->dwHash, dwSignType, pszReferences, ppReferencesData,
                                         pqwReferencesLengths, &pszID, &toBeSigned, &document,
                                         pAlgorithm->dwKeyKind, certificate.get()))
      return XMLReported(XAdESCreateSignerFailure(), r);
    *ppszSignerID = pszID;
    // Outputs are written after the last step that can fail. The caller gives the ID and the
    // document back to OVXAdESCreateSignerEnd and frees all three results.
    XMLHandOutBlob(toBeSigned, ppDataToSign, pdwDataToSignLength);
    XMLHandOutBlob(document, ppSignature, pdwSignatureLength);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVXAdESCreateSignerEnd(DWORD dwSignLevel, const char* pszSignerID, const BYTE* pSignValue,
                                             DWORD dwSignValueLength, const BYTE* pSignature,
                                             DWORD dwSignatureLength, BYTE** ppSignature,
                                             DWORD* pdwSignatureLength) {
  // Both input buffers are listed, the signature value and the document from the first step.
  return OVExport({{pSignValue, dwSignValueLength}, {pSignature, dwSignatureLength}}, [&]() -> DWORD {
    if (ppSignature == nullptr || pdwSignatureLength == nullptr)
      return XMLReported(XAdESCreateSignerFailure(), OV_ERROR_BAD_PARAMETER);
    const Blob value = InputBlob(pSignValue, dwSignValueLength);
    const Blob signature = InputBlob(pSignature, dwSignatureLength);
    Blob out = {0, nullptr};
    // The ID ties the value to the signer prepared in the first step, so the certificate is not
    // asked for again. The signature level is chosen here, not in the first step.
    if (DWORD r = XAdESCreateSignerEnd(XMLLibraryScope(), dwSignLevel, pszSignerID, &value, &signature, &out))
      return XMLReported(XAdESCreateSignerFailure(), r);
    XMLHandOutBlob(out, ppSignature, pdwSignatureLength);
    return 0;
  });
}
