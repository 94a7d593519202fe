#ifndef OVSIGN_DOCUMENTS_PDF_PDFBODIES_H
#define OVSIGN_DOCUMENTS_PDF_PDFBODIES_H

// The PDF operations over docseal, one body each, shared by the library-wide
// exports and their context twins. A body is given the binding's IPDF
// object and the formats object it hands results out with (the PDF scope);
// it returns 1 when the binding is not initialised (no IPDF), a library code
// for each docseal code (PDFErrorToOV), and reports nothing: its frame does.
// Results are blobs of the formats adapter (SPKIFormats::FreeBlob).

#include "formats/ISPKIFormats.h"
#include "ovsign.h"
#include "winport.h"

class IPDF;
class SPKIFormats;

struct ValidationSources;

struct PDFScope {
  // Null while the binding is not initialised.
  IPDF* pPDF = nullptr;
  SPKIFormats* pFormats = nullptr;
};

// The longest /ByteRange text CreateSignerBegin hands on, in characters.
constexpr size_t kPDFSignerTextMax = 1041;

DWORD PDFGetSignsCount(const PDFScope& scope, const Blob* pPDF, DWORD* pdwCount);
// PDFSignData signs with the key (PDF_KEY_* key type) and a certificate that
// carries a key of that type (the given one or one it links to: 65534 when
// neither does). The hash kind and size name the national hash.
DWORD PDFSignData(const PDFScope& scope, DWORD dwKeyType, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                  const Blob* pPDF, Blob* pOut, DWORD dwSignType, DWORD dwOption, ULONGLONG qwHashKind,
                  DWORD dwHashSize);
// PDFVerifyData: 0 only when signature N holds and nothing but later
// signatures and validation data changed the document after it. The
// signer's certificate goes to *ppCertificate (the caller's reference);
// pInfo (may be null) is filled.
DWORD PDFVerifyData(const PDFScope& scope, const Blob* pPDF, DWORD dwIndex, IPKICertificate** ppCertificate,
                    OrvelSignInfo* pInfo);
DWORD PDFGetSignerInfo(const PDFScope& scope, const Blob* pPDF, DWORD dwIndex, IPKICertificate** ppCertificate);
DWORD PDFGetSignType(const PDFScope& scope, const Blob* pPDF, DWORD dwIndex, DWORD* pdwSignType);
// Each output may be null.
DWORD PDFGetSignTimeInfo(const PDFScope& scope, const Blob* pPDF, DWORD dwIndex, uint32_t* pdwTimeAvailable,
                         uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, uint32_t* pdwStampAvailable,
                         SYSTEMTIME* pStampTime);
// PDFCreateSignerBegin: the prepared PDF (first), what the outside signer
// signs (second) and, when asked, the /ByteRange text cut to
// kPDFSignerTextMax characters (memory of the formats object). 6 when a copy
// cannot be made; nothing is left behind on failure.
DWORD PDFCreateSignerBegin(const PDFScope& scope, DWORD dwMode, const Blob* pPDF, char** ppszText, Blob* pFirst,
                           Blob* pSecond);
// PDFCreateSignerEnd puts a detached CMS of one signer without a signature
// time stamp into the prepared PDF. A sign type of 1 asks for a signature
// without, 4 or more for one with a signature time stamp (33 otherwise); the
// signature's level is read in the given validation sources.
DWORD PDFCreateSignerEnd(const PDFScope& scope, const ValidationSources& src, DWORD dwMode, const Blob* pSignature,
                         const Blob* pPDF, Blob* pOut, DWORD dwSignType);

#endif
