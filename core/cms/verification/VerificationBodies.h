#ifndef OVSIGN_CMS_VERIFICATIONBODIES_H
#define OVSIGN_CMS_VERIFICATIONBODIES_H

// The bodies of the verification and inspection exports, shared by the
// library-wide exports and those of the context API, so that both forms of
// an operation answer alike. Each reports its own failure with the
// operation's text (file read and write failures with the sentence alone)
// and returns the code. Inputs are taken as the library-wide exports take
// them: a Base64 text when one is given, else bytes and a length.

#include <functional>

#include "formats/ISPKIFormats.h"
#include "ovsign.h"
#include "winport.h"

// ---- Verification (VerificationExports.cpp) ----

// The data forms: data given (pData non-null, or an empty detached check)
// or, for the Internal forms, the content handed out through ppData
// (memory of the formats adapter).
struct DataCall {
  const BYTE* pData;
  DWORD dwDataLength;
  bool bInternal;
  BYTE** ppData;
  DWORD* pdwDataLength;
};

// VerifyDataBody: signer dwSignerIndex over the data given or the content
// inside; against the caller's certificate when one is given. pTime is the
// caller's local time to judge at (null: the signature's own).
DWORD VerifyDataBody(const DataCall& call, DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                     DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline, BOOL bSecondOption,
                     const BYTE* pCertificate, DWORD dwCertificateLength, BOOL bSkipCertificateCheck,
                     OrvelSignInfo* pInfo);

// VerifyHashBody: signer dwSignerIndex over a ready hash, by the signer's
// key and hash kinds (RSA and ECDSA 20, 28, 32, 48 or 64 bytes of the
// signer's digest; national GOST 34.311 32 bytes, DSTU 7564 32, 48 or 64).
DWORD VerifyHashBody(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, DWORD dwSignerIndex,
                     const char* pszSign, const BYTE* pSign, DWORD dwSignLength, const SYSTEMTIME* pTime,
                     BOOL bOffline, BOOL bSecondOption, OrvelSignInfo* pInfo);

// VerifyFileBody: a signed file over the data file (detached) or over its
// own content, which goes to the data file when one is named (a new file,
// or one that holds the same bytes already). Files at the large-file size
// are streamed.
DWORD VerifyFileBody(DWORD dwSignerIndex, const char* pszSignFile, const char* pszDataFile, const SYSTEMTIME* pTime,
                     BOOL bOffline, BOOL bSecondOption, OrvelSignInfo* pInfo);

// ---- Inspection (InspectionExports.cpp) ----

// InspectSignedFile runs the body on the signed data of a file: read whole,
// or of a large file only the structure around the content unless bWhole.
using SignedDataInspection = std::function<DWORD(const Blob* pSign)>;
DWORD InspectSignedFile(const char* pszFileName, const SignedDataInspection& body, bool bWhole = false);

// CountSigners: the number of signers.
DWORD CountSigners(const Blob* pSign, DWORD* pdwCount);

// DescribeSigner: the record and, when both data outputs are given, the
// encoding of signer N's certificate, as `describe` makes them (0, 50 or
// 33, not reported there).
using CertificateDescriber = std::function<DWORD(IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppInfo,
                                                 BYTE** ppData, DWORD* pdwLength)>;
DWORD DescribeSigner(DWORD dwSignerIndex, const Blob* pSign, OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                     DWORD* pdwCertificateLength, const CertificateDescriber& describe);

// TakeContent: the content inside the signed data, a new adapter blob;
// bOutputs tells whether the caller gave both of its outputs (else 2).
DWORD TakeContent(const Blob* pSign, bool bOutputs, Blob* pContent);

// ContentAvailable: *pbAvailable TRUE when the signed data carries its
// content; SignedFileContentAvailable the same of a file.
DWORD ContentAvailable(const Blob* pSign, BOOL* pbAvailable);
DWORD SignedFileContentAvailable(const char* pszFileName, BOOL* pbAvailable);

// WriteSignedFileContent: the content of a signed file written to the
// data file (created or truncated); pszText is reported when there is none.
DWORD WriteSignedFileContent(const char* pszSignFile, const char* pszDataFile, const char* pszText);

#endif
