// ASiC containers on contexts: a key context's key signs a container
// through the same bodies the library-wide exports call, and a library
// context reads a signer's certificate into its own records. The binding's
// ovdsig comes from the XML scope; the formats object the results are made
// in is the context's.

#include <vector>

#include "RefHolder.h"
#include "contexts/ContextKeyFrame.h"
#include "contexts/OVContext.h"
#include "documents/xml/ASiCExportSupport.h"
#include "library/XMLContextScope.h"

namespace {

// What a signature-algorithm code asks of the ASiC bodies: the key kind the
// signing certificate carries and the hash (SHA-256 for RSA and ECDSA, the
// national ones by the code).
struct ASiCContextAlgorithm {
  ULONGLONG qwCode;
  DWORD dwKeyKind;
  ULONGLONG qwHashKind;
  DWORD dwHashSize;
};

const ASiCContextAlgorithm kASiCContextAlgorithms[] = {
    {kCtxAlgorithmDSTU4145, PKI_KEY_NATIONAL, 1, 0},
    {kCtxAlgorithmRSA, PKI_KEY_RSA, 2, 32},
    {kCtxAlgorithmECDSA, PKI_KEY_ECDSA, 2, 32},
    {kCtxAlgorithmDSTU4145DSTU7564, PKI_KEY_NATIONAL, 3, 32},
};

const ASiCContextAlgorithm* ASiCContextAlgorithmOf(ULONGLONG qwCode) {
  for (const ASiCContextAlgorithm& a : kASiCContextAlgorithms)
    if (a.qwCode == qwCode)
      return &a;
  return nullptr;
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxASiCSignData(void* hKeyContext, ULONGLONG qwAlgorithm, DWORD dwASiCType,
                                        DWORD dwSignType, DWORD dwSignLevel, const char* pszReferences,
                                        const BYTE* const* ppReferencesData, const DWORD* pdwReferencesDataLength,
                                        BYTE** ppASiC, DWORD* pdwASiCLength) {
  return WithSigningKey(hKeyContext, ASiCSignFailure(), false, [&](const CtxSigningKey& k) -> DWORD {
    const ASiCContextAlgorithm* pAlgorithm = ASiCContextAlgorithmOf(qwAlgorithm);
    if (pAlgorithm == nullptr || ppASiC == nullptr || pdwASiCLength == nullptr)
      return CtxFail(ASiCSignFailure(), OV_ERROR_BAD_PARAMETER);
    const std::vector<ULONGLONG> lengths = ASiCItemLengths(pszReferences, pdwReferencesDataLength);
    Blob out = {0, nullptr};
    if (DWORD r = ASiCSignData(ContextXMLScope(k.owner), pAlgorithm->dwKeyKind, k.KeyFor(qwAlgorithm),
                               k.CertificateFor(qwAlgorithm), dwASiCType, dwSignType, dwSignLevel, pszReferences,
                               ppReferencesData, lengths.data(), &out, pAlgorithm->qwHashKind,
                               pAlgorithm->dwHashSize))
      return CtxFail(ASiCSignFailure(), r);
    *ppASiC = out.data;
    *pdwASiCLength = out.length;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVCtxASiCAppendSign(void* hKeyContext, ULONGLONG qwAlgorithm, DWORD dwSignLevel,
                                          const char* pszReferences, const BYTE* pASiC, DWORD dwASiCLength,
                                          BYTE** ppOutASiC, DWORD* pdwOutASiCLength) {
  return WithSigningKey(hKeyContext, ASiCSignFailure(), false, [&](const CtxSigningKey& k) -> DWORD {
    const ASiCContextAlgorithm* pAlgorithm = ASiCContextAlgorithmOf(qwAlgorithm);
    if (pAlgorithm == nullptr || ppOutASiC == nullptr || pdwOutASiCLength == nullptr)
      return CtxFail(ASiCSignFailure(), OV_ERROR_BAD_PARAMETER);
    const Blob container = {dwASiCLength, const_cast<BYTE*>(pASiC)};
    Blob out = {0, nullptr};
    if (DWORD r = ASiCAppendSign(ContextXMLScope(k.owner), pAlgorithm->dwKeyKind, k.KeyFor(qwAlgorithm),
                                 k.CertificateFor(qwAlgorithm), dwSignLevel, pszReferences, &container, &out,
                                 pAlgorithm->qwHashKind, pAlgorithm->dwHashSize))
      return CtxFail(ASiCSignFailure(), r);
    *ppOutASiC = out.data;
    *pdwOutASiCLength = out.length;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVCtxASiCGetSignerInfo(void* hContext, DWORD dwSignerIndex, const BYTE* pASiC,
                                             DWORD dwASiCLength, OrvelCertificateInfoEx** ppInfo,
                                             BYTE** ppCertificate, DWORD* pdwCertificateLength) {
  return WithLibraryContext(hContext, ASiCSignerInfoFailure(), [&](OVContext& context) -> DWORD {
    const Blob container = {dwASiCLength, const_cast<BYTE*>(pASiC)};
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = ASiCGetSignerInfo(ContextXMLScope(context), &container, dwSignerIndex, &pCertificate))
      return CtxFail(ASiCSignerInfoFailure(), r);
    ov::RefHolder<IPKICertificate> certificate(pCertificate);
    return CtxReported(ASiCSignerInfoFailure(),
                       context.GetCertificateInfoExAndData(pCertificate, ppInfo, ppCertificate, pdwCertificateLength));
  });
}
