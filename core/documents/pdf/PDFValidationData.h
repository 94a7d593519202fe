#ifndef OVSIGN_DOCUMENTS_PDF_PDFVALIDATIONDATA_H
#define OVSIGN_DOCUMENTS_PDF_PDFVALIDATIONDATA_H

// The long-term validation data of a PDF signature: the certificates, OCSP
// responses and document time stamps docseal keeps beside the CMS. The
// provider's slots forward here. Collecting asks the OCSP servers for
// fresh responses and builds chains from the store; rating and verifying
// use only what docseal hands in (the store and the trusted lists serve as
// trust anchors, never as a source of missing chain links).
//
// Every operation returns a docseal code (docseal/PDFRecords.h): besides
// 8, 3 and 4, 13 offline or OCSP not in use, 16 chain incomplete, 21 no
// time to check responses at, 22 time stamp over another hash, 25 no
// response valid at the signature's time, 26 a response that is not good.
//
// The bundle is a formats SignedData used only as a set of certificates;
// the response list is a vector of decoded responses (no formats object
// stands for it).

#include <functional>
#include <vector>

#include "RefHolder.h"
#include "certificates/CertificateLookups.h"
#include "cms/timestamps/ValidationSources.h"
#include "documents/pdf/CAPDFCryptoProvider.h"
#include "formats/ISPKIFormats.h"

using PDFCertificateRef = ov::RefHolder<IPKICertificate>;
using PDFResponseRef = ov::RefHolder<IPKIOCSPResponse>;
using PDFResponseList = std::vector<PDFResponseRef>;

// A growing bundle is walked at most this far, and asks at most this many
// OCSP requests: each response may bring a server certificate with a chain
// of its own, so a hostile or misconfigured responder could make the walk
// endless.
constexpr DWORD kPDFMaxCollectedCertificates = 32;
constexpr DWORD kPDFMaxOCSPRequests = 32;

// The given validation data: a count and parallel arrays of data pointers
// and lengths.
struct PDFDataArray {
  DWORD dwCount = 0;
  BYTE** ppbData = nullptr;
  DWORD* pcbData = nullptr;
  bool Given() const { return dwCount != 0 && ppbData != nullptr && pcbData != nullptr; }
};

// What one operation runs over: its sources (scope and trusted lists),
// the store lookups for trust anchors, and the OCSP step (null: the live
// GetCertificateOCSPResponse; tests put their own).
struct PDFValidationEnv {
  const ValidationSources& src;
  CertificateLookupServices lookups;
  SPKIFormats* pFormats;
  std::function<DWORD(IPKICertificate* pCertificate, PDFResponseRef& response, PDFCertificateRef* pServer,
                      DWORD dwOption)>
      fetch;
};

// PDFValidationEnvOf: the environment over the sources, with the live OCSP
// step; it lives no longer than they.
PDFValidationEnv PDFValidationEnvOf(const ValidationSources& src);

// The provider's operations.
DWORD GetValidationDataEx(const PDFCryptoServices& s, void* pCertificate, const BYTE* pbSignature, DWORD cbSignature,
                          PDFCP_OUT_ARRAY(Certificate), PDFCP_OUT_ARRAY(Response), DWORD dwOption);
DWORD GetSignTypeWithValidationDataEx(const PDFCryptoServices& s, const BYTE* pbSignature, DWORD cbSignature,
                                      PDFCP_ARRAY(Certificate), PDFCP_ARRAY(Response), PDFCP_ARRAY(Token),
                                      DWORD* pdwSignType);
// The verification begins with the provider's own VerifyDataBeginEx, over
// the signature as given or as rebuilt with its validation data.
DWORD VerifyDataBeginWithValidationData(const PDFCryptoServices& s, IPDFCryptoProvider& provider,
                                        const BYTE* pbSignature, DWORD cbSignature, PDFCP_ARRAY(Certificate),
                                        PDFCP_ARRAY(Response), void** ppContext, DWORD dwOption);
DWORD VerifyTimeStampToken(const PDFCryptoServices& s, const BYTE* pbHash, DWORD cbHash, const BYTE* pbToken,
                           DWORD cbToken, PDFCP_ARRAY(Certificate), DWORD dwOption);
DWORD GetTimeStampCertificate(const PDFCryptoServices& s, const BYTE* pbToken, DWORD cbToken,
                              PDFCP_ARRAY(Certificate), void** ppCertificate);

// The steps under them, over an environment.

// GetCertificateOCSPResponse: a fresh response that says the certificate is
// good, and when asked its server's certificate.
DWORD GetCertificateOCSPResponse(const PDFValidationEnv& e, IPKICertificate* pCertificate, PDFResponseRef& response,
                                 PDFCertificateRef* pServer, DWORD dwOption);
// CollectValidationData: the chains and responses for the certificate (null:
// signer 0's) into the bundle and list; *pdwRequests the OCSP requests made.
DWORD CollectValidationData(const PDFValidationEnv& e, IPKICertificate* pCertificate, const Blob& signature,
                            IPKISignedData* pBundle, PDFResponseList& responses, DWORD* pdwRequests,
                            DWORD dwOption);
// FindOCSPResponseForSignature: the first given response valid at the
// signature's time that says good about the certificate (null: signer 0's,
// or with an identifier the certificate of that 20-byte serial).
DWORD FindOCSPResponseForSignature(const PDFValidationEnv& e, const Blob& signature, IPKICertificate* pCertificate,
                                   const PDFDataArray& responses, IPKISignedData* pBundle, DWORD* pdwIndex,
                                   const BYTE* pIdentifier);
// MatchOCSPResponseID: whether a single answer of the response is about the
// certificate of that 20-byte serial.
bool MatchOCSPResponseID(const PDFValidationEnv& e, IPKIOCSPResponse* pResponse, const BYTE* pIdentifier);
// CollectIssuerChain: the issuers of the certificate found in the bundle,
// each verified against the one it issued, into the list: 0 up to a
// self-signed one or a trust anchor, else 16.
DWORD CollectIssuerChain(const PDFValidationEnv& e, IPKICertificate* pCertificate, IPKISignedData* pBundle,
                         IPKISignedData* pList);
// GetTokenCertificateFromBundle: the signer certificate of a time-stamp
// token among the bundle's, the token's signature verified with it.
DWORD GetTokenCertificateFromBundle(const PDFValidationEnv& e, const Blob& token, IPKISignedData* pBundle,
                                    PDFCertificateRef* pCertificate);
// AddValidationDataToToken: the token with its certificate, its chain from
// the bundle and a response from the given ones, as a new blob.
DWORD AddValidationDataToToken(const PDFValidationEnv& e, const Blob& token, IPKISignedData* pBundle,
                               const PDFDataArray& responses, Blob* pOut);
// UpdateSignatureTimeStamp: AddValidationDataToToken on the signer's
// signature time stamp, put back into the signer.
DWORD UpdateSignatureTimeStamp(const PDFValidationEnv& e, IPKISignerInfo* pSigner, IPKISignedData* pBundle,
                               const PDFDataArray& responses);

// NewPDFBundle: an empty bundle, with the given certificates when there
// are (3 when one does not decode).
DWORD NewPDFBundle(SPKIFormats* pFormats, const PDFDataArray& certificates, ov::RefHolder<IPKISignedData>& bundle);

#endif
