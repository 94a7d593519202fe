#ifndef OVSIGN_DOCUMENTS_PDF_CAPDFCRYPTOPROVIDER_H
#define OVSIGN_DOCUMENTS_PDF_CAPDFCRYPTOPROVIDER_H

// The crypto provider the core library hands docseal
// (docseal/PDFCryptoProvider.h says what docseal expects of each slot).
// Every step is one of the library's own: the stream signers and verifier
// of the CMS layer, the providers' digests, the time-stamp client and the
// signed-data inspection. The provider keeps nothing between calls but the
// services it was made with; the contexts it hands out are owned by the
// caller that began them.

#include "docseal/PDFCryptoProvider.h"
#include "documents/pdf/PDFResultMaps.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "formats/ISPKIFormats.h"

// What the provider works with: the same services the XML library's objects
// take (formats adapter, providers, default S-box, trusted lists and the
// scope the time stamps and validation-data steps run in), taken once by
// whoever makes the provider.
using PDFCryptoServices = XMLCryptoServices;

// LibraryPDFCryptoServices: the started library's own.
inline PDFCryptoServices LibraryPDFCryptoServices() { return LibraryXMLCryptoServices(); }

// The contexts handed to docseal: two header words, then the kind's fields.
constexpr ULONGLONG PDF_CONTEXT_MARKER = 1;
constexpr ULONGLONG PDF_CONTEXT_SIGN = 1;
constexpr ULONGLONG PDF_CONTEXT_VERIFY = 2;
constexpr ULONGLONG PDF_CONTEXT_HASH = 3;

struct PDFContextHeader {
  ULONGLONG qwMarker = PDF_CONTEXT_MARKER;
  ULONGLONG qwKind = 0;
};

struct PDFSignContext {
  PDFContextHeader header{PDF_CONTEXT_MARKER, PDF_CONTEXT_SIGN};
  IPKISignedData* pStreamSigner = nullptr;
  DWORD dwKeyType = 0;
  // One reference each, held for the context's whole life.
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  // The record's sign type, capped at PDF_SIGN_TYPE_TIMESTAMP.
  DWORD dwSignType = 0;
  // 1 GOST 34.311, 3 DSTU 7564 of dwHashSize bytes; 0 for RSA and ECDSA.
  ULONGLONG qwHashKind = 0;
  DWORD dwHashSize = 0;
};

struct PDFVerifyContext {
  PDFContextHeader header{PDF_CONTEXT_MARKER, PDF_CONTEXT_VERIFY};
  IPKISignedData* pVerifier = nullptr;
  // The signer's certificate (released with the context unless
  // VerifyDataEnd handed it out) and its time as the verifier's begin
  // step found it (UTC).
  IPKICertificate* pCertificate = nullptr;
  uint32_t dwIsTimeStamp = 0;
  SYSTEMTIME time = {};
};

// The formats library's class 4918 is the signer info and nothing else: a
// hash context's digest stream runs on the providers (as the XML library's
// digests do), and a list of OCSP responses is response objects (4891) kept
// in a signed-data bundle, never a signer-info object.
struct PDFHashContext {
  PDFContextHeader header{PDF_CONTEXT_MARKER, PDF_CONTEXT_HASH};
  IXMLHash* pHash = nullptr;
  DWORD dwHashId = 0;
  // Only for a context made from a certificate.
  IPKICertificate* pCertificate = nullptr;
};

// PDFContextOfKind: the context when it carries the header of the kind,
// else null (docseal then gets PDF_ERROR_BAD_ARGUMENT).
template <class Context>
Context* PDFContextOfKind(void* pContext, ULONGLONG qwKind) {
  auto* pHeader = static_cast<PDFContextHeader*>(pContext);
  if (pHeader == nullptr || pHeader->qwMarker != PDF_CONTEXT_MARKER || pHeader->qwKind != qwKind)
    return nullptr;
  return reinterpret_cast<Context*>(pHeader);
}

// FreePDFContext releases what a context of any kind holds and deletes it;
// null or a pointer without a known header is left alone.
void FreePDFContext(void* pContext);

// BeginPDFVerifyContext: a verify context over the signature, its verifier
// begun with the option (a decoded SignedData of the caller's when
// pDecoded is given; the context then owns it). 0, or the mapped code with
// nothing left behind.
DWORD BeginPDFVerifyContext(const BYTE* pbSignature, DWORD cbSignature, IPKISignedData* pDecoded, DWORD dwOption,
                            void** ppContext);

// Made by the docseal binding and deleted by it.
class CAPDFCryptoProvider final : public IPDFCryptoProvider {
 public:
  explicit CAPDFCryptoProvider(const PDFCryptoServices& services) : m_s(services) {}
  ~CAPDFCryptoProvider() override = default;

#define PDFCP_OP(position, Ret, Name, Params) Ret Name Params override;
#include "docseal/PDFCryptoProvider.def"
#undef PDFCP_OP

  const PDFCryptoServices& Services() const { return m_s; }

 private:
  PDFCryptoServices m_s;
};

#endif
