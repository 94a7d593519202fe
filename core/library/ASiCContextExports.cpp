// ASiC containers on contexts: a key context's key signs a container
// through the same bodies the library-wide exports call, and a library
// context reads a signer's certificate into its own records. The binding's
// ovdsig comes from the XML scope; the formats object the results are made
// in is the context's.

#include "RefHolder.h"
#include "contexts/ContextKeyFrame.h"
#include "contexts/OVContext.h"
#include "documents/xml/ASiCExportSupport.h"
#include "library/XMLContextScope.h"

// Signs data into a new container with the context's key. WithSigningKey turns the handle into the
// key record and runs the body with it; failures inside are reported under the ASiC signing
// failure.
OV_EXPORT OVErrorCode OVCtxASiCSignData(void* hKeyContext, ULONGLONG qwAlgorithm, DWORD dwASiCType,
                                        DWORD dwSignType, DWORD dwSignLevel, const char* pszReferences,
                                        const BYTE* const* ppReferencesData, const ULONGLONG* pqwReferencesLengths,
                                        BYTE** ppASiC, DWORD* pdwASiCLength) {
  return WithSigningKey(hKeyContext, ASiCSignFailure(), false, [&](const CtxSigningKey& k) -> DWORD {
    // An unknown algorithm gives null here. It is refused together with null outputs before any
    // signing, so the results can later be stored without a check.
    const XMLContextAlgorithm* pAlgorithm = XMLContextAlgorithmOf(qwAlgorithm);
    if (pAlgorithm == nullptr || ppASiC == nullptr || pdwASiCLength == nullptr)
      return CtxFail(ASiCSignFailure(), OV_ERROR_BAD_PARAMETER);
        Blob out = {0, nullptr};
    // The key and the certificate are both picked by the same algorithm value, and the key kind
    // and hash come from its table entry, so the four agree. On an error the caller's outputs stay
    // untouched.
    if (DWORD r = ASiCSignData(ContextXMLScope(k.owner), pAlgorithm->dwKeyKind, k.KeyFor(qwAlgorithm),
                               k.CertificateFor(qwAlgorithm), dwASiCType, dwSignType, dwSignLevel, pszReferences,
                               ppReferencesData, pqwReferencesLengths, &out, pAlgorithm->qwHashFamily,
                               pAlgorithm->dwHashSize))
      return CtxFail(ASiCSignFailure(), r);
    *ppASiC = out.data;
    *pdwASiCLength = out.length;
    return 0;
  });
}

// Adds a signature to an existing container, with the same checks and key choice as
// OVCtxASiCSignData; the result is a separate buffer.
OV_EXPORT OVErrorCode OVCtxASiCAppendSign(void* hKeyContext, ULONGLONG qwAlgorithm, DWORD dwSignLevel,
                                          const char* pszReferences, const BYTE* pASiC, DWORD dwASiCLength,
                                          BYTE** ppOutASiC, DWORD* pdwOutASiCLength) {
  return WithSigningKey(hKeyContext, ASiCSignFailure(), false, [&](const CtxSigningKey& k) -> DWORD {
    const XMLContextAlgorithm* pAlgorithm = XMLContextAlgorithmOf(qwAlgorithm);
    if (pAlgorithm == nullptr || ppOutASiC == nullptr || pdwOutASiCLength == nullptr)
      return CtxFail(ASiCSignFailure(), OV_ERROR_BAD_PARAMETER);
    // A view of the caller's bytes, not a copy, so they must stay valid during the call. The cast
    // is needed because Blob has no const form.
    const Blob container = {dwASiCLength, const_cast<BYTE*>(pASiC)};
    Blob out = {0, nullptr};
    if (DWORD r = ASiCAppendSign(ContextXMLScope(k.owner), pAlgorithm->dwKeyKind, k.KeyFor(qwAlgorithm),
                                 k.CertificateFor(qwAlgorithm), dwSignLevel, pszReferences, &container, &out,
                                 pAlgorithm->qwHashFamily, pAlgorithm->dwHashSize))
      return CtxFail(ASiCSignFailure(), r);
    *ppOutASiC = out.data;
    *pdwOutASiCLength = out.length;
    return 0;
  });
}

// Needs a library context, not a key context, since nothing is signed.
OV_EXPORT OVErrorCode OVCtxASiCGetSignerInfo(void* hContext, DWORD dwSignerIndex, const BYTE* pASiC,
                                             DWORD dwASiCLength, OrvelCertificateInfoEx** ppInfo,
                                             BYTE** ppCertificate, DWORD* pdwCertificateLength) {
  return WithLibraryContext(hContext, ASiCSignerInfoFailure(), [&](OVContext& context) -> DWORD {
    const Blob container = {dwASiCLength, const_cast<BYTE*>(pASiC)};
    IPKICertificate* pCertificate = nullptr;
    // A nonzero result leaves before the certificate is used, and the outputs are not written.
    if (DWORD r = ASiCGetSignerInfo(ContextXMLScope(context), &container, dwSignerIndex, &pCertificate))
      return CtxFail(ASiCSignerInfoFailure(), r);
    // Takes charge of the reference just received, so it is given up on leaving the body, whether
    // or not the next call succeeds.
    ov::RefHolder<IPKICertificate> certificate(pCertificate);
    // The context itself makes the info record and the certificate bytes, so the results belong to
    // its own records.
    return CtxReported(ASiCSignerInfoFailure(),
                       context.GetCertificateInfoExAndData(pCertificate, ppInfo, ppCertificate, pdwCertificateLength));
  });
}
