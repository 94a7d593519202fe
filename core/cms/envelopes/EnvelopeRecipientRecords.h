#ifndef OVSIGN_CMS_ENVELOPERECIPIENTRECORDS_H
#define OVSIGN_CMS_ENVELOPERECIPIENTRECORDS_H

// An envelope's recipients one by one as recipient records (the encoding of
// one recipient info): added, taken out for a certificate, turned from a
// record for the own key into one for another certificate or a password;
// developing through a password record; and new data enveloped for the
// recipients of an envelope that carries no content, under its own key.
//
// Every function returns 1 while the crypto-operations count is zero.
// Blobs handed out are the formats adapter's (SPKIFormats::FreeBlob).

#include "formats/ISPKIFormats.h"
#include "formats/cms/SignInfo.h"
#include "winport.h"

// AddEncodedRecipient: the record decoded and added. 0; 1; 33.
DWORD AddEncodedRecipient(IPKIEnvelopedData* pEnvelope, const Blob* pRecord);
// EncodeRecipient: the record of the certificate's recipient entry (of the
// key the envelope's key mode calls for), or of the only recipient without a
// certificate. 0; 1; 33; 37 no such entry.
DWORD EncodeRecipient(IPKIEnvelopedData* pEnvelope, IPKICertificate* pCertificate, Blob* pRecord);
// OpenRecipientRecord: an empty envelope holding the record, opened with the
// own key (its content key recovered); handed out when ppEnvelope is given.
DWORD OpenRecipientRecord(const Blob* pRecord, const Blob* pSenderCertificate, IPKIPrivateKey* pKey,
                          DWORD dwDevelopOption, IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelope);
// MakePasswordRecipient / MakeOtherRecipient: the content key of a record
// for the own key, put under a password / for another certificate (its
// encoding), as a new record.
DWORD MakePasswordRecipient(const Blob* pRecord, const Blob* pSenderCertificate, IPKIPrivateKey* pKey,
                            DWORD dwDevelopOption, IPKICertificate* pCertificate, LPCSTR pszPassword, Blob* pOut);
DWORD MakeOtherRecipient(const Blob* pRecord, const Blob* pSenderCertificate, IPKIPrivateKey* pKey,
                         DWORD dwDevelopOption, IPKICertificate* pCertificate, const Blob* pOtherCertificate,
                         Blob* pOut);
// MakeOtherRecipientOfEnvelope: the same from a whole envelope opened with
// the own key. A record alone names no content cipher, which a national
// key needs to agree the new recipient's key under.
DWORD MakeOtherRecipientOfEnvelope(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                   const Blob* pOtherCertificate, Blob* pOut);
// PasswordRecipientDevelopCore: the envelope developed with the password; a
// signed content verified (its signer into the sender info, and to
// *ppSigner when asked). 0; 1; 33 wrong password or damaged data; the
// verifier's codes.
DWORD PasswordRecipientDevelopCore(IPKIEnvelopedData* pEnvelope, LPCSTR pszPassword, Blob* pContent,
                                   BOOL* pbSigned, uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime,
                                   OrvelSignInfo* pSenderInfo, IPKICertificate** ppSigner);
// AppendDataToEnvelope: the data enveloped for the recipients of an
// envelope without content (opened with the own key) under its content key,
// as a new envelope. One events-log record (kind 6) with the result. 0; 1;
// 2 the envelope carries content; 6; 33 a content type that is not the
// signed flag's; OpenEnvelopedData's codes.
DWORD AppendDataToEnvelopeCore(const Blob* pData, const Blob* pEnvelope, BOOL bSigned, IPKIPrivateKey* pKey,
                               IPKICertificate* pCertificate, Blob* pOut, const Blob* pSenderCertificate);
DWORD AppendDataToEnvelope(const Blob* pData, const Blob* pEnvelope, BOOL bSigned, IPKIPrivateKey* pKey,
                           IPKICertificate* pCertificate, Blob* pOut, const Blob* pSenderCertificate);

#endif
