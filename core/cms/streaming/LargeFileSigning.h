#ifndef OVSIGN_CMS_LARGEFILESIGNING_H
#define OVSIGN_CMS_LARGEFILESIGNING_H

// Signing and verifying large files (LargeFiles.h) in pieces: the stream
// signers and the stream verifier run over the file's content, and a
// signed file is written as the signature's encoding with the content
// spliced in. Every operation returns TRUE or FALSE with its FileReport
// filled; no output of a failed operation is left behind.

#include <cstdint>

#include "cms/streaming/LargeFiles.h"
#include "formats/ISPKIFormats.h"
#include "ovsign.h"
#include "winport.h"

// Signature kinds: 1 national, 2 RSA, 4 ECDSA.
constexpr DWORD kLargeSignNational = 1;
constexpr DWORD kLargeSignRSA = 2;
constexpr DWORD kLargeSignECDSA = 4;

// How a file is signed.
struct LargeSignOptions {
  BOOL bDetached = TRUE;        // a detached signature, else a signed file with the content
  BOOL bBare = FALSE;           // a SignedData without its ContentInfo
  BOOL bRSA = FALSE;            // with kind 0: RSA, else national
  BOOL bAddCertificate = TRUE;  // the signer's certificate in the SignedData
  BOOL bAppend = FALSE;         // a signer added to a previous signature or signed file
  DWORD dwKind = 0;             // 1, 2, 4; 0 from bRSA
  ULONGLONG qwSignLevel = 0;
  ULONGLONG qwHashKind = 1;     // national only: 1 GOST 34.311, 3 DSTU 7564
  DWORD dwHashSize = 0;
};

// SignFileStream: the signature over the file's content without loading
// it. Detached: the whole signature. Otherwise the encoding split around
// the content, *pqwContentOffset where the content goes. With bAppend and
// bDetached the signer joins pPrevious; with bAppend alone the input is a
// signed file whose content is signed and whose SignedData gets the signer.
BOOL SignFileStream(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput, Blob* pSignature,
                    ULONGLONG* pqwContentOffset, const LargeSignOptions& options, const Blob* pPrevious,
                    const FileReport& report);

// SignLargeFile: a detached signature file, or a signed file carrying the
// content. With bAppend the previous signature file (detached) or the
// previous signed file (attached, then the data file is not read) gets
// the signer.
BOOL SignLargeFile(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput, const char* pszOutput,
                   const char* pszPrevious, const LargeSignOptions& options, const FileReport& report);

// WriteSignedFileWithContent: the split encoding with the content of the
// source spliced in at the offset. With bAppend the source is a signed file
// and its own content is taken.
BOOL WriteSignedFileWithContent(const char* pszSource, const char* pszOutput, const Blob* pSignature,
                                ULONGLONG qwContentOffset, BOOL bAppend, const FileReport& report);

// What verification and developing hand back: the two words and the
// signer's record.
struct LargeSignInfo {
  uint32_t dwWords[2] = {0, 0};
  OrvelSignInfo info = {};
};

struct LargeVerifyOptions {
  DWORD dwSignerIndex = 0;
  const SYSTEMTIME* pTime = nullptr;  // UTC; the moment to judge at without a signed time
  BOOL bOffline = FALSE;
  BOOL bSecondOption = FALSE;
  BOOL bShowSignInfo = FALSE;
  BOOL bWriteData = FALSE;  // a signed file's content goes to the data file
};

// VerifyLargeFile: a detached signature (a file under the large size) over
// the data file, or a large signed file over its own content (written to
// the data file with bWriteData). pInfo (may be null) receives the record.
BOOL VerifyLargeFile(const char* pszSignFile, const char* pszDataFile, LargeSignInfo* pInfo,
                     const LargeVerifyOptions& options, const FileReport& report);

// GetDataFromLargeSignedFile: the content of a large signed file, copied
// to the output.
BOOL GetDataFromLargeSignedFile(const char* pszSignFile, const char* pszOutput, const FileReport& report);

// ReadLargeSignedFileSignature: the SignedData of a large signed file
// without its content, encoded as a detached signature (the adapter's
// blob), for the questions that need no content; *pbContent (may be null)
// whether the file holds content.
BOOL ReadLargeSignedFileSignature(const char* pszFileName, Blob* pSignature, BOOL* pbContent,
                                  const FileReport& report);

// CreateEmptySignLargeFile: a SignedData without signers, for data (the
// content type data) hashed with the kind's hash: written whole without a
// data file, else with the data file's content inside. pCertificate names
// the RSA or ECDSA digest (unused for the national kind, whose hash kind is
// 1 or 3 and whose empty signature lists no digest: each signer appended
// brings its own).
BOOL CreateEmptySignLargeFile(const char* pszDataFile, IPKICertificate* pCertificate, const char* pszOutput,
                              DWORD dwKind, ULONGLONG qwHashKind, DWORD dwHashSize, const FileReport& report);

// AppendSignerLargeFile: an encoded signer (and, when given, its
// certificate of the kind) added to the SignedData of a large signed file,
// written to the output with the same content inside (content stored
// behind the structure moves inside); a signed file without any content is
// written as a detached signature.
BOOL AppendSignerLargeFile(const char* pszSignedFile, const Blob* pSigner, IPKICertificate* pCertificate,
                           const char* pszOutput, DWORD dwKind, const FileReport& report);

// SignLargeFileExport: the streaming road of the file-signing exports with
// the current key: dwKeyKind 0 national (the key's own hash), PKI_KEY_RSA
// or PKI_KEY_ECDSA; the frame's key checks first.
DWORD SignLargeFileExport(DWORD dwKeyKind, const char* pszDataFile, const char* pszSignFile,
                          const char* pszPreviousFile, BOOL bDetached, BOOL bAppend);

#endif
