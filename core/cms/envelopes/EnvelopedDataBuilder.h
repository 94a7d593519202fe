#ifndef OVSIGN_CMS_ENVELOPEDDATABUILDER_H
#define OVSIGN_CMS_ENVELOPEDDATABUILDER_H

// The builder of CMS EnvelopedData: the content (or a SignedData made over
// it first) encrypted under a content-encryption key that each recipient
// gets by national key agreement (DSTU 4145) or by RSA key transport. The
// cores take their key and certificates as arguments, never the library's
// current key, so that the context API and the sessions envelope through
// them too; all structure work is the formats adapter's.
//
// Every core returns 1 while the crypto-operations count is zero. An
// envelope object handed out belongs to the caller (Release); on a failure
// after it was made it is released here and the caller's pointer cleared.
// Blobs handed out are the adapter's (SPKIFormats::FreeBlob).

#include <functional>

#include "RefHolder.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

class SPKIFormats;

// Content-encryption algorithm codes of national envelopes: GOST 28147
// (certificates hashed with GOST 34.311) and DSTU 7624 (DSTU 7564); 8 is
// taken as 9 by the adapter.
constexpr DWORD ENVELOPE_ALGORITHM_GOST28147 = 2;
constexpr DWORD ENVELOPE_ALGORITHM_DSTU7624_ALT = 8;
constexpr DWORD ENVELOPE_ALGORITHM_DSTU7624 = 9;
// RSA envelopes' content ciphers: DES-EDE3, AES-128, AES-192, AES-256 (CBC).
constexpr DWORD ENVELOPE_ALGORITHM_RSA_FIRST = 4;
constexpr DWORD ENVELOPE_ALGORITHM_RSA_LAST = 7;

// The options of MakeEnvelopedDataCore after the content.
struct EnvelopeOptions {
  BOOL bSign;                  // sign first: the envelope carries a SignedData
  IPKIPrivateKey* pKey;        // the sender's key (may be null with bDynamicKey)
  IPKICertificate* pCertificate;  // the sender's certificate (may be null with bDynamicKey and no bSign)
  BOOL bNoContentTimeStamp;    // the signature gets no content time stamp
  BOOL bAddCertificate;        // the signer's certificate in the SignedData, the sender's in the envelope
  BOOL bDynamicKey;            // a sender key made for this envelope only
  DWORD dwEnvelopeOption;      // set on the envelope when nonzero (formats library 269 or later)
  ULONGLONG qwSignLevel;       // MakeSignedData's level (0: "SignType")
  ULONGLONG qwHashKind;        // 1 GOST 34.311, 3 DSTU 7564
  DWORD dwHashSize;            // 0 for kind 1, the DSTU 7564 size for kind 3
  DWORD dwAlgorithm;           // 2, 8 or 9
};

// The envelope of a key-agreement build without recipients yet; the
// content is inside. MakeEnvelopedData adds an events-log record (kind 6,
// the own certificate) on failure. 0; 1; 33 the adapter refuses or the
// formats library is too old for the envelope option; the certificate
// check's and the signer's codes.
DWORD MakeEnvelopedDataCore(const Blob* pContent, const EnvelopeOptions& options, IPKIEnvelopedData** ppEnvelope);
DWORD MakeEnvelopedData(const Blob* pContent, const EnvelopeOptions& options, IPKIEnvelopedData** ppEnvelope);

// Adds one recipient certificate: by key agreement (national) or key
// transport (RSA), as the envelope's key mode says; the Type forms with
// recipient type 1..4 (else 2). Failures are logged (kind 6, the
// recipient's certificate). 0; 1; 2; 33.
DWORD AddEnvelopeRecipientCore(IPKIEnvelopedData* pEnvelope, IPKICertificate* pRecipient);
DWORD AddEnvelopeRecipient(IPKIEnvelopedData* pEnvelope, IPKICertificate* pRecipient);
DWORD AddEnvelopeRecipientOfTypeCore(IPKIEnvelopedData* pEnvelope, IPKICertificate* pRecipient, DWORD dwType);
DWORD AddEnvelopeRecipientOfType(IPKIEnvelopedData* pEnvelope, IPKICertificate* pRecipient, DWORD dwType);

// FinishEnvelopedData encodes the envelope as a ContentInfo: 0; 1; 33.
// One events-log record (kind 6) with the result, success included.
DWORD FinishEnvelopedData(IPKIEnvelopedData* pEnvelope, Blob* pOut);

// GetEnvelopKeyAgreementAlgorithm: the content-encryption algorithm the
// key-agreement certificate's hash calls for (GOST 34.311: 2; DSTU 7564:
// 9). TRUE on success, FALSE for any other hash.
BOOL GetEnvelopKeyAgreementAlgorithm(IPKICertificate* pCertificate, DWORD* pdwAlgorithm);

// KeyAgreementCertificateOf: the certificate of the key-agreement key, the
// linked one when there is one (held by `hold`), else the certificate.
IPKICertificate* KeyAgreementCertificateOf(IPKICertificate* pCertificate, ov::RefHolder<IPKICertificate>& hold);

// EnvelopeKeyMode: the envelope's key mode, TRUE for a content key carried
// by key transport (the international content ciphers), FALSE for key
// agreement. FALSE out of the function itself when the question cannot be
// answered (the content cipher is none the library knows).
BOOL EnvelopeKeyMode(IPKIEnvelopedData* pEnvelope, BOOL* pbKeyMode);
// EnvelopeOriginatorRecords: TRUE in *pbRecords when a key-agreement
// recipient names its originator otherwise than by issuer and serial (a
// public key or a key identifier, read as records); FALSE (the older
// layout) when every one names it by issuer and serial.
BOOL EnvelopeOriginatorRecords(IPKIEnvelopedData* pEnvelope, BOOL* pbRecords);
// EnvelopeFirstRecipientKind: 1 key transport, 2 key agreement; FALSE
// without a first recipient.
BOOL EnvelopeFirstRecipientKind(IPKIEnvelopedData* pEnvelope, DWORD* pdwKind);

// RunEnvelopeStep: 1 while the crypto-operations count is zero, else the
// adapter step's result as 0 or 33, written to the events log (of the kind
// given) on failure, or every time with bLogAlways.
DWORD RunEnvelopeStep(DWORD dwEventKind, bool bLogAlways, const std::function<BOOL(SPKIFormats*)>& step);

// The steps of building an envelope piece by piece (large files). Each
// returns 0, 1, or 33 when the adapter fails; Begin also the own
// certificate's check code.
DWORD BeginEnvelopedDataStream(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelope,
                               BOOL bAddCertificate, BOOL bDynamicKey, DWORD dwAlgorithm);
DWORD EncryptEnvelopedDataPiece(IPKIEnvelopedData* pEnvelope, Blob* pPiece);
DWORD FinishEnvelopedDataEncryption(IPKIEnvelopedData* pEnvelope);
DWORD EncodeEnvelopedDataSplit(IPKIEnvelopedData* pEnvelope, ULONGLONG qwContentLength, Blob* pFirst,
                               Blob* pSecond);
DWORD SplitContentInfoFileData(const Blob* pPrefix, LPCSTR pszContentType, ULONGLONG* pqwLength,
                               ULONGLONG* pqwOffset, ULONGLONG* pqwKept, ULONGLONG* pqwNext, ULONGLONG* pqwNeeded);
DWORD SplitEnvelopedFileData(const Blob* pPrefix, ULONGLONG* pqwStart, ULONGLONG* pqwLength,
                             ULONGLONG* pqwContentOffset, ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded);
DWORD LocateEnvelopedFileData(const Blob* pPrefix, ULONGLONG qwContentLength, IPKIEnvelopedData** ppEnvelope,
                              ULONGLONG* pqwContentOffset, ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded);

// RSA envelopes: the content (or an RSA SignedData over it, after the own
// certificate's check) under content cipher 4..7; with bAddCertificate the
// sender's RSA certificate goes into the envelope. MakeEnvelopedDataRSA logs
// a failure (kind 6, the own certificate). 0; 1; 33; the check's and the
// signer's codes.
DWORD MakeEnvelopedDataRSACore(DWORD dwAlgorithm, const Blob* pContent, BOOL bSign, IPKIPrivateKey* pKey,
                               IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelope, DWORD dwSignOption,
                               BOOL bAddCertificate);
DWORD MakeEnvelopedDataRSA(DWORD dwAlgorithm, const Blob* pContent, BOOL bSign, IPKIPrivateKey* pKey,
                           IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelope, DWORD dwSignOption,
                           BOOL bAddCertificate);
DWORD BeginEnvelopedDataStreamRSA(DWORD dwAlgorithm, IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelope,
                                  BOOL bAddCertificate);

#endif
