#ifndef OVSIGN_CMS_ENVELOPEDDATADEVELOP_H
#define OVSIGN_CMS_ENVELOPEDDATADEVELOP_H

// The recipient's side of enveloped data: an envelope decoded, the content
// key recovered with the own key, the content decrypted and, when it is a
// SignedData, verified; who sent it; whether the own certificate is among
// the recipients; and the envelope read without decrypting (its sender and
// recipients).
//
// Envelopes come in three layouts, told apart by the envelope's key mode
// and its originator records (EnvelopedDataBuilder.h): the embedded-key
// layout (key transport), the originator-record layout (key agreement with
// a one-time or identified originator) and the older layout (key agreement
// whose originators are named by issuer and serial).
//
// Every function returns 1 while the crypto-operations count is zero.
// Certificates handed out belong to the caller (Release); blobs are the
// formats adapter's (SPKIFormats::FreeBlob).

#include "formats/ISPKIFormats.h"
#include "formats/cms/SignInfo.h"
#include "winport.h"

// What DevelopDataWithKeyCore hands out; every output may be null.
struct DevelopOutputs {
  Blob* pContent;                    // the content (required)
  BOOL* pbSigned;                    // the encrypted content was a SignedData
  IPKICertificate** ppSender;        // the sender: the signer, or an identified originator
  uint32_t* pdwIsTimeStamp;          // the signer's time is a verified time stamp's
  SYSTEMTIME* pTime;                 // the signer's time (UTC)
  OrvelSignInfo* pSenderInfo;        // filled from the sender, filled flag 0 without one
  BOOL* pbDynamicKey;                // the originator is a one-time key
};

// The develop cores. pSenderCertificate (may be null) is the sender's
// encoded certificate the caller knows; pExpectedSigner (may be null) the
// certificate a signed content must verify against (the caller's). Where
// an unsigned content names no sender (a one-time key, or a key-transport
// entry without the caller's sender certificate) the own certificate stands
// as the sender, and the sender info is filled from it; opening does the
// same for either. DevelopDataWithKey writes one events-log
// record (kind 7) with the result. 0; 1; 33 an envelope that does not
// decode, an unknown layout or originator, a develop option (none is
// taken), a wrong key or padding; the verifier's codes (35); the codes of
// the sender certificate's search and check.
// pDecoded (may be null) is the envelope already decoded from the blob,
// used in its place; it is opened, and must not be used to develop again.
DWORD DevelopDataWithKeyCore(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                             const DevelopOutputs& out, const Blob* pSenderCertificate,
                             IPKICertificate* pExpectedSigner, DWORD dwDevelopOption,
                             IPKIEnvelopedData* pDecoded = nullptr);
DWORD DevelopDataWithKey(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                         const DevelopOutputs& out, const Blob* pSenderCertificate, IPKICertificate* pExpectedSigner,
                         DWORD dwDevelopOption, IPKIEnvelopedData* pDecoded = nullptr);

// OpenEnvelopedData: the content key of the envelope (decoded from the blob
// into *ppEnvelope, or the object *ppEnvelope given when the blob is null,
// never released here) recovered with the own key, for piece decryption or
// new content; no content is decrypted. *ppSender (may be null) the sender
// as far as the envelope names one. A failure is logged (kind 7, the own
// certificate) and releases an envelope decoded here.
DWORD OpenEnvelopedData(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                        IPKICertificate** ppSender, IPKIEnvelopedData** ppEnvelope, BOOL* pbDynamicKey,
                        const Blob* pSenderCertificate, DWORD dwDevelopOption);
DWORD OpenEnvelopedDataCore(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                            IPKICertificate** ppSender, IPKIEnvelopedData** ppEnvelope, BOOL* pbDynamicKey,
                            const Blob* pSenderCertificate, DWORD dwDevelopOption);

// Piece decryption of an opened envelope: the piece is held, the finish
// step decrypts it in place (the formats library takes one piece). 0; 1;
// 33. Logged (kind 7): the piece on failure, the finish always.
DWORD DecryptEnvelopedDataPiece(IPKIEnvelopedData* pEnvelope, Blob* pPiece);
DWORD FinishEnvelopedDataDecryption(IPKIEnvelopedData* pEnvelope);

// IsEnvelopedDataRecipient: *pbRecipient whether the own certificate (or,
// with ppOther, another stored certificate of the same key) is among the
// recipients of the envelope (the blob, or pDecoded when it is null). Not
// a recipient is 0 with the flag clear. 0; 1; 33. Failures logged (kind 7).
DWORD IsEnvelopedDataRecipient(const Blob* pEnvelope, IPKICertificate* pCertificate, BOOL* pbRecipient,
                               IPKICertificate** ppOther, IPKIEnvelopedData* pDecoded);

// DevelopAndVerifyDataWithKey: an originator-record envelope whose
// originator is named by issuer and serial, developed with the sender's
// certificate given; a signed content verified against it when it can sign.
DWORD DevelopAndVerifyDataWithKey(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                  IPKICertificate* pSender, Blob* pContent, BOOL* pbSigned, uint32_t* pdwIsTimeStamp,
                                  SYSTEMTIME* pTime, DWORD dwDevelopOption);

// IsEnvelopedDataCore: 0 for a ContentInfo of enveloped data, else 33; 1.
DWORD IsEnvelopedDataCore(const Blob* pBlob);

// The envelope read without the own key. GetEnvelopedDataSenderInfo: the
// sender's certificate (checked) for the recipient's certificate, or, for a
// one-time sender key, *pbDynamicKey set and no certificate (33 when the
// caller gave no flag). Logged on failure (kind 7, the recipient's
// certificate). 0; 1; 33; the search's and check's codes.
DWORD GetEnvelopedDataSenderInfo(const Blob* pEnvelope, IPKICertificate* pRecipient, IPKICertificate** ppSender,
                                 BOOL* pbDynamicKey, IPKIEnvelopedData* pDecoded);
DWORD GetEnvelopedDataSenderInfoCore(const Blob* pEnvelope, IPKICertificate* pRecipient, IPKICertificate** ppSender,
                                     BOOL* pbDynamicKey, IPKIEnvelopedData* pDecoded);
// The number of recipients over every recipient info: 0; 1; 33.
DWORD GetEnvelopedDataRecipientsCount(const Blob* pEnvelope, DWORD* pdwCount, IPKIEnvelopedData* pDecoded);
// The identifier of recipient dwIndex of a key-agreement or key-transport
// envelope (not of the older layout): kind 1 issuer text (kSPKITextBytes)
// and 20-byte serial, kind 2 the 32-byte key identifier. 0; 1; 33.
DWORD GetEnvelopedDataRecipientInfo(const Blob* pEnvelope, DWORD dwIndex, DWORD* pdwKind, LPSTR pszIssuer,
                                    BYTE* pSerial, BYTE* pKeyId, IPKIEnvelopedData* pDecoded);
// FormatRecipientInfo: the identifier as library-allocated texts (freed with
// OVFreeMemory): kind 1 the issuer and the serial in hex, kind 2 the key
// identifier in spaced hex; the others null. 0; 6; 33 another kind.
DWORD FormatRecipientInfo(DWORD dwKind, LPCSTR pszIssuer, const BYTE* pSerial, const BYTE* pKeyId,
                          char** ppszIssuer, char** ppszSerial, char** ppszKeyId);

// TakeDataObjectContent replaces a GOST 28147 envelope's decrypted data
// object (as the key-agreement develop leaves it) with the data inside;
// content that is no data object (a streamed envelope's) stays as it is.
BOOL TakeDataObjectContent(IPKIEnvelopedData* pEnvelope, Blob* pContent);

#endif
