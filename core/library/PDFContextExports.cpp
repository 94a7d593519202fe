// PDF signatures on contexts: a key context's key signs a PDF through the
// same body the library-wide export calls, and a library context reads a
// signer's certificate into its own records. The binding's IPDF comes from
// the PDF scope; the formats object the results are made in is the
// context's.

#include "RefHolder.h"
#include "contexts/ContextKeyFrame.h"
#include "contexts/OVContext.h"
#include "documents/pdf/PDFBodies.h"
#include "documents/pdf/PDFLibraryStartup.h"
#include "docseal/PDFRecords.h"
#include "frame/FrameText.h"

namespace {

const char* PDFSignText() { return OV_TEXT("Виникла помилка при підписі PDF-файла"); }
const char* PDFSignerInfoText() {
  return OV_TEXT("Виникла помилка при отриманні інформації про підписувача PDF-файла");
}

// What a signature-algorithm code asks of the PDF body: the key type and the
// national hash (a kind of 0 lets docseal's provider take the key's own).
struct PDFAlgorithm {
  ULONGLONG qwCode;
  DWORD dwKeyType;
  ULONGLONG qwHashKind;
  DWORD dwHashSize;
};

const PDFAlgorithm kPDFAlgorithms[] = {
    {kCtxAlgorithmDSTU4145, PDF_KEY_DSTU4145, 1, 0},
    {kCtxAlgorithmRSA, PDF_KEY_RSA, 0, 0},
    {kCtxAlgorithmECDSA, PDF_KEY_ECDSA, 0, 0},
    {kCtxAlgorithmDSTU4145DSTU7564, PDF_KEY_DSTU4145, 3, 32},
};

const PDFAlgorithm* PDFAlgorithmOf(ULONGLONG qwCode) {
  for (const PDFAlgorithm& a : kPDFAlgorithms)
    if (a.qwCode == qwCode)
      return &a;
  return nullptr;
}

// The PDF scope of a context: the binding's docseal, the context's formats.
PDFScope ContextPDFScope(const OVContext& context) {
  PDFScope scope = PDFLibraryScope();
  scope.pFormats = context.GetPKIFormats();
  return scope;
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxPDFSignData(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pPDF,
                                       DWORD dwPDFLength, DWORD dwSignType, BYTE** ppSignedPDF,
                                       DWORD* pdwSignedPDFLength) {
  return WithSigningKey(hKeyContext, PDFSignText(), false, [&](const CtxSigningKey& k) -> DWORD {
    const PDFAlgorithm* pAlgorithm = PDFAlgorithmOf(qwAlgorithm);
    if (pAlgorithm == nullptr || ppSignedPDF == nullptr || pdwSignedPDFLength == nullptr)
      return CtxFail(PDFSignText(), OV_ERROR_BAD_PARAMETER);
    const Blob pdf = {dwPDFLength, const_cast<BYTE*>(pPDF)};
    Blob out = {0, nullptr};
    if (DWORD r = PDFSignData(ContextPDFScope(k.owner), pAlgorithm->dwKeyType, k.KeyFor(qwAlgorithm),
                              k.CertificateFor(qwAlgorithm), &pdf, &out, dwSignType, 0, pAlgorithm->qwHashKind,
                              pAlgorithm->dwHashSize))
      return CtxFail(PDFSignText(), r);
    *ppSignedPDF = out.data;
    *pdwSignedPDFLength = out.length;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVCtxPDFGetSignerInfo(void* hContext, DWORD dwSignIndex, const BYTE* pPDF, DWORD dwPDFLength,
                                            OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                            DWORD* pdwCertificateLength) {
  return WithLibraryContext(hContext, PDFSignerInfoText(), [&](OVContext& context) -> DWORD {
    const Blob pdf = {dwPDFLength, const_cast<BYTE*>(pPDF)};
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = PDFGetSignerInfo(ContextPDFScope(context), &pdf, dwSignIndex, &pCertificate))
      return CtxFail(PDFSignerInfoText(), r);
    ov::RefHolder<IPKICertificate> certificate(pCertificate);
    return CtxReported(PDFSignerInfoText(),
                       context.GetCertificateInfoExAndData(pCertificate, ppInfo, ppCertificate, pdwCertificateLength));
  });
}
