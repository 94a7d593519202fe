#ifndef OVSIGN_CMS_LARGEFILEENVELOPING_H
#define OVSIGN_CMS_LARGEFILEENVELOPING_H

// Enveloping and developing large files (LargeFiles.h) in pieces: the
// envelope is encoded around an encrypted content of a length fixed
// beforehand, the content is encrypted (or decrypted) 1 MiB at a time, and
// a signed content is signed (or verified) in the same pass over the file.
// Every operation returns TRUE or FALSE with its FileReport filled; no
// output of a failed operation is left behind.

#include <vector>

#include "RefHolder.h"
#include "cms/streaming/LargeFileSigning.h"
#include "cms/streaming/LargeFiles.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

using LargeRecipients = std::vector<ov::RefHolder<IPKICertificate>>;

// How a file is enveloped.
struct LargeEnvelopeOptions {
  BOOL bSign = FALSE;           // the file is signed first, the envelope carries the SignedData
  BOOL bAddCertificate = FALSE; // the signer's certificate in the SignedData and the sender's in the envelope
  BOOL bDynamicKey = FALSE;     // key agreement with a one-time sender key
  bool bTyped = false;          // recipients added with dwRecipientType
  DWORD dwRecipientType = 0;
  ULONGLONG qwSignLevel = 0;
  ULONGLONG qwHashKind = 1;     // the national signature's hash
  DWORD dwHashSize = 0;
  DWORD dwAlgorithm = 0;        // key agreement 2 or 9; RSA 4..7
};

// EnvelopLargeFile: by national key agreement (algorithm 2 or 9).
BOOL EnvelopLargeFile(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput,
                      const char* pszOutput, const LargeRecipients& recipients, const LargeEnvelopeOptions& options,
                      const FileReport& report);
// EnvelopLargeFileRSA: by RSA key transport (algorithm 4..7), padded.
BOOL EnvelopLargeFileRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput,
                         const char* pszOutput, const LargeRecipients& recipients,
                         const LargeEnvelopeOptions& options, const FileReport& report);

// EnvelopAppendLargeFile: the data file enveloped in pieces under the
// content key and for the recipients of an existing (small) envelope of
// data that holds no encrypted content yet, opened with the own key. The
// block ciphers pad as the other envelopes do.
BOOL EnvelopAppendLargeFile(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszData,
                            const char* pszEnvelope, const char* pszOutput, DWORD dwDevelopOption,
                            const Blob* pSenderCertificate, const FileReport& report);

// What developing takes besides the report.
struct LargeDevelopOptions {
  const Blob* pSenderCertificate = nullptr;  // the sender's certificate the caller knows
  DWORD dwDevelopOption = 0;
  BOOL bShowSignInfo = FALSE;
};

// DevelopLargeFile: the content alone to the output; a signed content is
// verified over the whole of it. The holder's words: 1 when the content was
// signed and verified (else 0), and 1; its record names the signer or the
// sender.
BOOL DevelopLargeFile(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput,
                      const char* pszOutput, LargeSignInfo* pInfo, const LargeDevelopOptions& options,
                      const FileReport& report);

#endif
