#ifndef OVSIGN_CMS_SIGNATUREVERIFICATION_H
#define OVSIGN_CMS_SIGNATUREVERIFICATION_H

// Checking CMS/CAdES signatures. One core picks a signer, finds and checks
// its certificate at the moment the signature names (its time stamps, its
// signing time or a given time), checks the time stamps and then the
// signature over the data or a ready hash. Every verification of the library
// goes through it; the helpers below it are also used on their own.
//
// Times are UTC here; the exports convert from and to national local time.
// Every function returns 1 while the crypto-operations layer is not started,
// and reports nothing: the callers report.

#include "formats/ISPKIFormats.h"
#include "formats/cms/SignInfo.h"
#include "formats/cms/TimeStampRecords.h"
#include "winport.h"

// The verification flags: one 64-bit word, bits not listed are ignored.
typedef ULONGLONG VerificationFlags;
// Data mode: the signature covers data (given, or the content inside);
// clear: it covers a ready hash.
constexpr VerificationFlags kVerifyData = 0x01;
// The blob is a bare SignedData, not a ContentInfo.
constexpr VerificationFlags kVerifyBareSignedData = 0x02;
// The certificate check's offline option (no OCSP request, no LDAP search).
constexpr VerificationFlags kVerifyOffline = 0x04;
// The certificate check's second option, handed on unchanged.
constexpr VerificationFlags kVerifySecondOption = 0x08;
// Without a content time stamp the time is now (signing time and given
// time unused).
constexpr VerificationFlags kVerifyNowWithoutStamp = 0x10;
// Time-stamp tokens are checked fully: their signature and their server's
// certificate.
constexpr VerificationFlags kVerifyTimeStampsFully = 0x20;
// The signer's certificate goes through the certificate check.
constexpr VerificationFlags kVerifyCheckCertificate = 0x40;

// The signer of the certificate given in the certificate argument.
constexpr DWORD kSignerOfCertificate = (DWORD)-1;

// VerifySignedDataCore checks signer dwSignerIndex of the signed data (the
// blob, or pDecoded when the blob is null; an object of the caller's is never
// released). *ppCertificate non-null on entry is the certificate to verify
// against (the caller keeps it); otherwise the signer's certificate is put
// there on success and belongs to the caller. In data mode pData is the
// detached data, or, for a signature carrying its content, an empty blob
// that receives a copy of the content (freed with SPKIFormats::FreeBlob);
// in hash mode pHash/dwHashSize is the hash. *pdwIsTimeStamp and *pTime
// (either may be null) tell the signing time and whether a verified time
// stamp gave it. pGivenTime is the moment to judge the certificate at when
// the signature carries no time of its own. pEncodedCertificate and
// ppCompanion are VerifySignerCore's optional outputs. One events-log record
// of kind 5 is written per call. 0; 2 index -1 without a certificate; 33;
// 35 wrong signature or time stamp; 50; 51; the certificate and time-stamp
// checks' codes.
DWORD VerifySignedDataCore(const Blob* pSignedData, IPKISignedData* pDecoded, DWORD dwSignerIndex,
                           VerificationFlags flags, Blob* pData, const BYTE* pHash, DWORD dwHashSize,
                           IPKICertificate** ppCertificate, uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime,
                           Blob* pEncodedCertificate, IPKICertificate** ppCompanion, const SYSTEMTIME* pGivenTime);

// CheckSignerBeforeSignature runs every check of VerifySignedDataCore but
// the signature itself on signer dwIndex: its time stamps (their tokens and
// imprints), its time and its certificate at that time. On success
// *ppCertificate is as there and *pdwKeyKind the certificate's key kind;
// on failure a certificate found here is released. Streams check the
// signature afterwards over the data as it comes.
DWORD CheckSignerBeforeSignature(IPKISignedData* pSignedData, DWORD dwIndex, VerificationFlags flags,
                                 const SYSTEMTIME* pGivenTime, IPKICertificate** ppCertificate,
                                 uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, Blob* pEncodedCertificate,
                                 IPKICertificate** ppCompanion, DWORD* pdwKeyKind);

// VerifySignerCore finds and checks the certificate of one signer, at
// pCheckTime (null: the signature's own time). On success *ppCertificate
// holds it (a certificate given there must match the signer: else 33).
// pEncodedCertificate (a new adapter blob) asks for the encoding of a
// certificate the SignedData carries (51 when it carries none);
// ppCompanion for the owner's key-agreement certificate (51 none).
DWORD VerifySignerCore(IPKISignedData* pSignedData, DWORD dwSignerIndex, const SYSTEMTIME* pCheckTime,
                       IPKICertificate** ppCertificate, Blob* pEncodedCertificate, IPKICertificate** ppCompanion,
                       VerificationFlags flags);

// GetSignerTimeCore: the signer's time and whether it is a content time
// stamp's. *pdwTimeAvailable (may be null) is 1 when the signature carries a
// time; *pdwVerified (may be null) is 1 only when that time comes from a
// token whose signature and server certificate were checked. pImprint (may be null)
// receives what the content time stamp covers. pTSACertificate may name the
// time-stamp server's certificate already checked.
DWORD GetSignerTimeCore(IPKISignedData* pSignedData, DWORD dwSignerIndex, uint32_t* pdwTimeAvailable,
                        uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, TimeStampImprint* pImprint,
                        const SYSTEMTIME* pGivenTime, VerificationFlags flags, IPKICertificate* pTSACertificate,
                        uint32_t* pdwVerified);

// GetSignerSignatureTimeStampCore: the signer's signature time stamp, when it
// has one (*pdwAvailable), its time, imprint and, when asked, the time-stamp
// server's certificate (the caller's reference). *pdwVerified as above.
DWORD GetSignerSignatureTimeStampCore(IPKISignedData* pSignedData, DWORD dwSignerIndex, uint32_t* pdwAvailable,
                                      SYSTEMTIME* pTime, TimeStampImprint* pImprint, VerificationFlags flags,
                                      IPKICertificate** ppTSACertificate, uint32_t* pdwVerified);

// Time-stamp kinds: what a token covers.
constexpr DWORD kContentTimeStamp = 1;
constexpr DWORD kSignatureTimeStamp = 2;

// CheckTimeStampImprint: 0 when the imprint covers the signer's message
// digest (content time stamp) or its signature value (signature time stamp);
// 35 when it covers something else; 33 when that cannot be computed.
DWORD CheckTimeStampImprint(IPKISignedData* pSignedData, DWORD dwSignerIndex, IPKICertificate* pCertificate,
                            DWORD dwKind, const TimeStampImprint& imprint, DWORD dwKeyKind);

// The wrappers the exports call. Each clears pInfo's filled field, runs the
// core and on success fills pInfo (when given) from the certificate with the
// time and whether a time stamp gave it. Their common tail: out certificate
// (the caller releases it), out is-time-stamp, out time, sign info, out
// encoded certificate, signer index, given time, offline option, second
// option; any output may be null.
DWORD VerifySignedData(const Blob* pSign, Blob* pData, IPKICertificate** ppCertificate, uint32_t* pdwIsTimeStamp,
                       SYSTEMTIME* pTime, OrvelSignInfo* pInfo, Blob* pEncodedCertificate, DWORD dwSignerIndex,
                       const SYSTEMTIME* pGivenTime, BOOL bOffline, BOOL bSecondOption);
// What a verification against a given certificate follows: the signer, the
// time verified at (null: the signer's own), the certificate check's
// options, and whether the certificate is put through that check.
struct VerificationOptions {
  DWORD dwSignerIndex = 0;
  const SYSTEMTIME* pGivenTime = nullptr;
  bool bOffline = false;
  bool bSecondOption = false;
  bool bCheckCertificate = true;
};
// Where its results go; any may be null.
struct VerificationResults {
  uint32_t* pdwIsTimeStamp = nullptr;
  SYSTEMTIME* pTime = nullptr;
  OrvelSignInfo* pInfo = nullptr;
};
DWORD VerifySignedDataWithParams(const Blob* pSign, Blob* pData, IPKICertificate* pCertificate,
                                 const VerificationOptions& options, const VerificationResults& results);
// Over a 32-byte hash.
DWORD VerifySignedDataHashValue(const Blob* pSign, const BYTE* pHash, IPKICertificate** ppCertificate,
                                uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, OrvelSignInfo* pInfo,
                                Blob* pEncodedCertificate, DWORD dwSignerIndex, const SYSTEMTIME* pGivenTime,
                                BOOL bOffline, BOOL bSecondOption);
DWORD VerifySignedDataHash(const Blob* pSign, const BYTE* pHash, DWORD dwHashSize, IPKICertificate** ppCertificate,
                           uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, OrvelSignInfo* pInfo,
                           Blob* pEncodedCertificate, DWORD dwSignerIndex, const SYSTEMTIME* pGivenTime,
                           BOOL bOffline, BOOL bSecondOption);
// Over a zero-padded 64-byte hash buffer (RSA and ECDSA signers).
DWORD VerifySignedDataHashRSA(const Blob* pSign, const BYTE* pHash64, IPKICertificate** ppCertificate,
                              uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, OrvelSignInfo* pInfo,
                              Blob* pEncodedCertificate, DWORD dwSignerIndex, const SYSTEMTIME* pGivenTime,
                              BOOL bOffline, BOOL bSecondOption);
inline DWORD VerifySignedDataHashECDSA(const Blob* pSign, const BYTE* pHash64, IPKICertificate** ppCertificate,
                                       uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, OrvelSignInfo* pInfo,
                                       Blob* pEncodedCertificate, DWORD dwSignerIndex,
                                       const SYSTEMTIME* pGivenTime, BOOL bOffline, BOOL bSecondOption) {
  return VerifySignedDataHashRSA(pSign, pHash64, ppCertificate, pdwIsTimeStamp, pTime, pInfo, pEncodedCertificate,
                                 dwSignerIndex, pGivenTime, bOffline, bSecondOption);
}

// GetSignerTime and GetSignerSignatureTimeStamp read a signer's times;
// *pdwVerified (may be null) tells whether a time stamp's token was checked,
// and callers present a time stamp's time as verified only then.
DWORD GetSignerTime(const Blob* pSign, uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, DWORD dwSignerIndex,
                    uint32_t* pdwTimeAvailable, IPKISignedData* pDecoded, uint32_t* pdwVerified);
DWORD GetSignerSignatureTimeStamp(const Blob* pSign, DWORD dwSignerIndex, IPKISignedData* pDecoded,
                                  uint32_t* pdwAvailable, SYSTEMTIME* pTime, IPKICertificate** ppTSACertificate,
                                  uint32_t* pdwVerified);

// GetSignedDataSignerCertificate: signer N's certificate as VerifySignerCore
// finds it without flags (the SignedData's own unchecked, else the store's
// checked, else found and checked by the certificate check).
DWORD GetSignedDataSignerCertificate(const Blob* pSign, IPKICertificate** ppCertificate, DWORD dwSignerIndex,
                                     IPKISignedData* pDecoded);

// IsSignedDataBlob: 0 for a ContentInfo of signed data, else 33.
DWORD IsSignedDataBlob(const Blob* pBlob);
// IsSignedDataDetached: *pbDetached 1 when the content is not inside; 33
// when the blob is no signed data.
DWORD IsSignedDataDetached(const Blob* pBlob, BOOL* pbDetached);

// FillSignInfoRecord fills the record from the certificate (FALSE while the
// crypto-operations layer is not started); FreeSignInfoRecord frees its texts.
BOOL FillSignInfoRecord(OrvelSignInfo* pInfo, IPKICertificate* pCertificate, BOOL bTimeAvailable, BOOL bIsTimeStamp,
                        const SYSTEMTIME* pTime);
void FreeSignInfoRecord(OrvelSignInfo* pInfo);

#endif
