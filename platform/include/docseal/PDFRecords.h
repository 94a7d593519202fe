#ifndef DOCSEAL_PDFRECORDS_H
#define DOCSEAL_PDFRECORDS_H

// The records and result codes that cross docseal's interfaces (IPDF and
// IPDFCryptoProvider), packed as both sides expect them.

#include <stddef.h>
#include <stdint.h>

#include "winport.h"

// The signer record: handed in for signing, passed back to the provider.
struct PDFSignerKeyInfo {
  DWORD dwVersion;  // 3; versions 1 and 2 carry no hash id
  DWORD dwKeyType;  // PDF_KEY_*
  void* pPrivateKey;  // the caller's key object; null when signed outside (CreateSignerEnd)
  void* pCertificate;  // the caller's certificate object
  DWORD dwSignType;  // PDF_SIGN_TYPE_* (what docseal adds is in PDFInterface.h)
  UINT dwReserved;  // 0
  DWORD dwHashId;  // PDF_HASH_* for national keys; 0 for RSA and ECDSA
};
static_assert(offsetof(PDFSignerKeyInfo, dwSignType) == 32 && offsetof(PDFSignerKeyInfo, dwReserved) == 40 &&
                  offsetof(PDFSignerKeyInfo, dwHashId) == 48 && sizeof(PDFSignerKeyInfo) == 56,
              "signer record layout");

#define PDF_KEY_DSTU4145 1
#define PDF_KEY_RSA 2
#define PDF_KEY_ECDSA 4

#define PDF_HASH_SHA1 1
#define PDF_HASH_SHA224 2
#define PDF_HASH_SHA256 3
#define PDF_HASH_SHA384 4
#define PDF_HASH_SHA512 5
#define PDF_HASH_GOST34311 6
#define PDF_HASH_DSTU7564_256 7
#define PDF_HASH_DSTU7564_384 8
#define PDF_HASH_DSTU7564_512 9

// The time record of a signature (52 bytes, packed, little-endian).
#pragma pack(push, 1)
struct PDFTimeInfo {
  DWORD dwVersion;  // 1
  UINT bTimeAvailable;
  UINT bTimeIsTimeStamp;
  SYSTEMTIME stSigningTime;  // UTC
  UINT bSignatureTimeStampAvailable;
  SYSTEMTIME stSignatureTimeStamp;  // UTC
};
#pragma pack(pop)
static_assert(offsetof(PDFTimeInfo, stSigningTime) == 16 && offsetof(PDFTimeInfo, bSignatureTimeStampAvailable) == 32 &&
                  offsetof(PDFTimeInfo, stSignatureTimeStamp) == 36 && sizeof(PDFTimeInfo) == 52,
              "time record layout");

// The verification record: the provider's VerifyDataEnd fills it.
struct PDFVerifyResult {
  DWORD dwVersion;  // 1
  void** ppCertificate;  // the caller's slot for the signer's certificate object, or null
  void* pSignInfo;  // the caller's sign-info record, or null
};
static_assert(sizeof(PDFVerifyResult) == 24, "verification record layout");

// Signature types: what a signer asks for (dwSignType) and what GetSignType
// reports. 0 is the caller's default; the CMS itself never gets more than
// PDF_SIGN_TYPE_TIMESTAMP, docseal adds the rest to the PDF.
#define PDF_SIGN_TYPE_BASIC 1
#define PDF_SIGN_TYPE_TIMESTAMP 4  // with a signature time stamp
#define PDF_SIGN_TYPE_REFERENCES 8  // with certificate references (in the CMS)
#define PDF_SIGN_TYPE_VALIDATION 16  // with /DSS: certificates and OCSP responses
#define PDF_SIGN_TYPE_ARCHIVE 32  // with /DSS and a document time stamp after it
#define PDF_SIGN_TYPE_FULL_VALIDATION 144  // CAdES data of the whole chain (in the CMS)

// Result codes of docseal and of the provider.
#define PDF_OK 0
#define PDF_ERROR_CRYPTO 1
#define PDF_ERROR_GENERAL 2
#define PDF_ERROR_FORMATS 3
#define PDF_ERROR_MEMORY 4
#define PDF_ERROR_UNSUPPORTED 5
// The PDF cannot be read, or a signature's structure is not one docseal
// accepts (its byte ranges, its placeholder).
#define PDF_ERROR_BAD_PDF 6
// The signature does not verify, or the document changed after it in a
// way a later signature or validation data does not explain.
#define PDF_ERROR_WRONG_SIGNATURE 7
#define PDF_ERROR_BAD_ARGUMENT 8
// The signature index is not below the count.
#define PDF_ERROR_NO_SUCH_SIGNATURE 9
#define PDF_ERROR_SETTINGS 10
#define PDF_ERROR_HTTP 11
#define PDF_ERROR_PROXY 12
#define PDF_ERROR_OFFLINE 13
// 14 to 20: store, certificate and CRL errors (the caller's 49 to 55).
#define PDF_ERROR_CHAIN_INCOMPLETE 16
// 21 to 24: time-stamp errors (the caller's 65 to 68).
#define PDF_ERROR_NO_CHECK_TIME 21
#define PDF_ERROR_TIMESTAMP_MISMATCH 22
// 25 to 29: OCSP errors (the caller's 81 to 85).
#define PDF_ERROR_NO_OCSP_RESPONSE 25
#define PDF_ERROR_OCSP_NOT_GOOD 26
#define PDF_ERROR_LAST 29

#endif
