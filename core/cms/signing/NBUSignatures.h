#ifndef OVSIGN_CMS_NBUSIGNATURES_H
#define OVSIGN_CMS_NBUSIGNATURES_H

// The NBU signature record: 64 bytes, the bare national signature of the
// data's GOST 34.311 hash zero-padded to 60 bytes, then the signer's local
// clock as 32-bit seconds since 1970 (0: no time). It names no certificate;
// the verifier names the signer by an NBU code.

#include "certificates/CertificateLookups.h"
#include "formats/ISPKIFormats.h"
#include "formats/OperationScope.h"
#include "winport.h"

constexpr DWORD kNBURecordSize = 64;
constexpr DWORD kNBUSignatureRoom = 60;

// MakeNBUSignature: the record of the data signed with the key, as a blob of
// the formats adapter. 0; 33 for a key or parameters that cannot be read or
// that the provider refuses; 50 for a key whose signature would not fit 60
// bytes (with bCheckSize refused by its field degree alone, before
// anything is signed); 34; 6.
DWORD MakeNBUSignature(const OperationScope& scope, IPKIPrivateKey* pKey, const Blob* pData, BOOL bCheckSize, Blob* pOut);

// SelectNewestCertificate decodes a certificate bundle and gives the one
// whose validity starts last (the earlier of equal ones), a reference the
// caller releases: 1, or 0 when the bundle does not decode, is empty or an
// entry cannot be read.
BOOL SelectNewestCertificate(const BYTE* pList, DWORD dwLength, IPKICertificate** ppCertificate);

// Where an NBU check failed: the search for the signer or the signature.
enum class NBUStage { Record, Search, Download, Signature };

// What an NBU check reads besides its scope: the store's lookups, and the
// run-time parameter "NBUDefaultSBoxFallback".
struct NBUCheckSources {
  CertificateLookupServices lookups;
  bool bDefaultSBoxFallback;
};

// VerifyNBUSignature checks a record over the data with the store's
// certificate of the NBU code. The record's time is not signed, so the
// certificate is found and checked as of now. The signature is tried again
// under the default S-box set only with the run-time parameter
// "NBUDefaultSBoxFallback". 0 with the signer (a reference) and the
// record's time in UTC when it has one (*pbHasTime); 35 for a record not of
// 64 bytes or a wrong signature; 50 an unreadable public key; 34; else the
// search's codes. A record with a time whose signer the store lacks (or
// holds unusable: 50 to 53, 83) gets it from the CMP server when its client
// is in use: by the certificate-list query with bCertificateList, else by
// the direct download, saved with "SaveLoadedCerts"; the fetched one is
// checked now as well. *pStage tells which step failed.
DWORD VerifyNBUSignature(const OperationScope& scope, const NBUCheckSources& sources, LPCSTR pszNBUCode,
                         BOOL bCertificateList, const Blob* pData, const Blob* pRecord, IPKICertificate** ppSigner,
                         SYSTEMTIME* pTime, BOOL* pbHasTime, NBUStage* pStage);

#endif
