#ifndef DOCSEAL_PDFINTERFACE_H
#define DOCSEAL_PDFINTERFACE_H

// The PDF signature interface of docseal as ovsign calls it, by position
// (PDFInterface.def). PDFGetInterface(IPDF** ppPDF) makes an object and
// answers nonzero on success; Release destroys it. Every operation answers
// a PDF_* result code (PDFRecords.h) and never throws.
//
// What docseal does, where its callers leave it open (README.md beside the
// library says more):
// - Signatures are the /Sig dictionaries of the document's signature
//   fields, counted and indexed from 0 in the order they were made (by the
//   end of the revision each signs). Document time stamps
//   (/Type /DocTimeStamp) are validation data of the signatures before
//   them, not signatures: they are neither counted nor indexed.
// - SignData appends one incremental update: an invisible signature field
//   on the first page with /Type /Sig, /Filter /Adobe.PPKLite,
//   /SubFilter /ETSI.CAdES.detached, a /ByteRange over everything but the
//   /Contents string and a CMS made by the provider over those ranges.
//   dwOption must be 0. Sign types 16 and 144 add a second update with
//   /DSS (the provider's GetValidationData: certificates, OCSP responses
//   and the signature's /VRI entry); 32 adds /DSS, then an update with a
//   document time stamp (/SubFilter /ETSI.RFC3161) and one with the time
//   stamp's own validation data. Other types add nothing beyond the CMS,
//   whose own type the provider caps.
// - VerifyData refuses (PDF_ERROR_BAD_PDF) a /ByteRange that does not start
//   at 0, has other than two ranges, lets them overlap or run past the end
//   of the file, or leaves out anything but the dictionary's own /Contents
//   string. Changes after the signed revision other than further
//   signatures, document time stamps, /DSS data and the form entries they
//   need answer PDF_ERROR_WRONG_SIGNATURE, as does a signature that does
//   not verify.
// - GetSignType answers the provider's type of the CMS, raised with the
//   document's /DSS data and the document time stamps after the signature
//   whose imprint matches their byte ranges.
// - GetSignTimeInfo answers the provider's times; without any in the CMS,
//   the signing time is the dictionary's /M (not a time stamp).
// - CreateSignerBegin prepares the signature field as SignData does with a
//   placeholder of PDF_EXTERNAL_SIGNATURE_ROOM bytes and hands out the
//   prepared PDF (first data), what the outside signer signs (second data,
//   by mode) and the /ByteRange as text ("[0 a b c]"):
//     mode 1  the signed bytes themselves (both ranges joined), for a
//             signer that hashes, such as openssl cms -sign;
//     mode 2  their SHA-256 digest, mode 3 their SHA-384 digest (through
//             the provider), for a signer that signs a digest.
// - CreateSignerEnd takes the prepared PDF, a detached CMS signature over
//   its byte ranges and the signer record (no private key). It refuses
//   (PDF_ERROR_BAD_ARGUMENT) a signature larger than the placeholder and
//   (PDF_ERROR_WRONG_SIGNATURE) one that does not verify over the ranges;
//   either leaves nothing behind. Sign types add /DSS and a document time
//   stamp as for SignData.
// - Outputs are allocated here and freed only with FreeMemory.

#include "docseal/PDFCryptoProvider.h"
#include "docseal/PDFRecords.h"

// The library's file name, its one export and the export's type.
#define PDF_LIBRARY_NAME "docseal.dylib"
#define PDF_EXPORT_GET_INTERFACE "PDFGetInterface"
class IPDF;
typedef int (*PFN_PDFGetInterface)(IPDF** ppPDF);

// The CMS room CreateSignerBegin leaves, in bytes (twice as many hex digits).
#define PDF_EXTERNAL_SIGNATURE_ROOM 16384

class IPDF {
 public:
#define PDF_OP(position, Ret, Name, Params) virtual Ret Name Params = 0;
#define PDF_UNNAMED(position, Ret, Params) virtual Ret Operation##position Params = 0;
#define PDF_RESERVED(position) virtual DWORD Reserved##position() = 0;
#include "docseal/PDFInterface.def"
#undef PDF_OP
#undef PDF_UNNAMED
#undef PDF_RESERVED

 protected:
  ~IPDF() = default;
};

#endif
