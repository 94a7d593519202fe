// XAdES signatures on contexts: a key context's key signs through the same
// body the library-wide export calls, and a library context reads a signer's
// certificate into its own records. The binding's IXML comes from the XML
// scope; the formats object the results are made in is the context's.

#include "RefHolder.h"
#include "contexts/ContextKeyFrame.h"
#include "documents/xml/XMLLibraryBinding.h"
#include "frame/FrameText.h"
#include "library/XMLContextScope.h"

namespace {

const char* XAdESSignText() { return OV_TEXT("Виникла помилка при формуванні XAdES підпису"); }
const char* XAdESSignerInfoText() {
  return OV_TEXT("Виникла помилка при отриманні інформації про підписувача з XAdES підпису");
}

// What a signature-algorithm code asks of the XAdES body: the key kind and
// the hash.
struct XAdESAlgorithm {
  ULONGLONG qwCode;
  DWORD dwKeyKind;
  ULONGLONG qwHashFamily;
  DWORD dwHashSize;
};

const XAdESAlgorithm kXAdESAlgorithms[] = {
    {kCtxAlgorithmDSTU4145, PKI_KEY_NATIONAL, 1, 0},
    {kCtxAlgorithmRSA, PKI_KEY_RSA, 2, 32},
    {kCtxAlgorithmECDSA, PKI_KEY_ECDSA, 2, 32},
    {kCtxAlgorithmDSTU4145DSTU7564, PKI_KEY_NATIONAL, 3, 32},
};

const XAdESAlgorithm* XAdESAlgorithmOf(ULONGLONG qwCode) {
  for (const XAdESAlgorithm& a : kXAdESAlgorithms)
    if (a.qwCode == qwCode)
      return &a;
  return nullptr;
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxXAdESSignData(void* hKeyContext, ULONGLONG qwAlgorithm, DWORD dwSignType,
                                         DWORD dwSignLevel, const char* pszReferences,
                                         const BYTE* const* ppReferencesData,
                                         const ULONGLONG* pqwReferencesLengths, BYTE** ppSignature,
                                         DWORD* pdwSignatureLength) {
  return WithSigningKey(hKeyContext, XAdESSignText(), false, [&](const CtxSigningKey& k) -> DWORD {
    const XAdESAlgorithm* pAlgorithm = XAdESAlgorithmOf(qwAlgorithm);
    if (pAlgorithm == nullptr || ppSignature == nullptr || pdwSignatureLength == nullptr)
      return CtxFail(XAdESSignText(), OV_ERROR_BAD_PARAMETER);
    Blob out = {0, nullptr};
    if (DWORD r = XAdESSignData(ContextXMLScope(k.owner), pAlgorithm->dwKeyKind, k.KeyFor(qwAlgorithm),
                                k.CertificateFor(qwAlgorithm), dwSignType, dwSignLevel, pszReferences,
                                ppReferencesData, pqwReferencesLengths, &out, pAlgorithm->qwHashFamily,
                                pAlgorithm->dwHashSize))
      return CtxFail(XAdESSignText(), r);
    *ppSignature = out.data;
    *pdwSignatureLength = out.length;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVCtxXAdESGetSignerInfo(void* hContext, DWORD dwSignIndex, const BYTE* pSignature,
                                              DWORD dwSignatureLength, OrvelCertificateInfoEx** ppInfo,
                                              BYTE** ppCertificate, DWORD* pdwCertificateLength) {
  return WithLibraryContext(hContext, XAdESSignerInfoText(), [&](OVContext& context) -> DWORD {
    const Blob signature = {dwSignatureLength, const_cast<BYTE*>(pSignature)};
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = XAdESGetSignerInfo(ContextXMLScope(context), &signature, dwSignIndex, &pCertificate))
      return CtxFail(XAdESSignerInfoText(), r);
    ov::RefHolder<IPKICertificate> certificate(pCertificate);
    return CtxReported(XAdESSignerInfoText(), context.GetCertificateInfoExAndData(pCertificate, ppInfo,
                                                                                 ppCertificate, pdwCertificateLength));
  });
}
