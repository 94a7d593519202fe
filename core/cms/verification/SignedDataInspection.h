#ifndef OVSIGN_CMS_SIGNEDDATAINSPECTION_H
#define OVSIGN_CMS_SIGNEDDATAINSPECTION_H

// Looking into CMS signed data without verifying it: signers and their
// count, the certificates carried, the content and the digests the signers
// carry, the signer's times as a C record; and removing a signer.
//
// The functions that take a signed-data blob "or null" read the blob (a
// ContentInfo) when given, else the caller's decoded SignedData (never
// released here), as the large-file road supplies it. Each returns 1 while
// the crypto-operations count is zero (GetSignedDataContent and
// FillTimeInfo do not test it), 33 when the blob does not decode or a step
// of the adapter fails. Blobs and objects handed out are the caller's (blobs
// freed with SPKIFormats::FreeBlob).

#include "formats/ISPKIFormats.h"
#include "ovsign.h"
#include "winport.h"

DWORD GetSignedDataSignsCount(const Blob* pSignedData, DWORD* pdwCount, IPKISignedData* pDecoded);
// IsSignedDataSignedByCertificate: *pbSigned 1 when a signer matches the
// certificate.
DWORD IsSignedDataSignedByCertificate(const Blob* pSignedData, IPKICertificate* pCertificate, BOOL* pbSigned,
                                      IPKISignedData* pDecoded);
// GetSignedDataContent: the content inside (33 also for a detached one).
DWORD GetSignedDataContent(const Blob* pSignedData, Blob* pContent);
// GetSignedDataCertificateBlob: certificate N of the certificate set; 7
// when N is not less than their count.
DWORD GetSignedDataCertificateBlob(DWORD dwIndex, const Blob* pSignedData, IPKICertificate** ppCertificate,
                                   IPKISignedData* pDecoded);
// GetSignedDataHash: the content digest signer N carries.
DWORD GetSignedDataHash(const Blob* pSignedData, Blob* pHash, DWORD dwSignerIndex, IPKISignedData* pDecoded);
// GetSignedDataSigner: signer N encoded alone.
DWORD GetSignedDataSigner(const Blob* pSignedData, Blob* pSigner, DWORD dwSignerIndex, IPKISignedData* pDecoded);
// IsSignedDataOldFormat: whether signer 0 keeps the older national form.
DWORD IsSignedDataOldFormat(const Blob* pSignedData, BOOL* pbOldFormat);
// RemoveSignerCore: the signed data again without signer N and, when the
// certificate set holds it, without that signer's certificate.
DWORD RemoveSignerCore(DWORD dwSignerIndex, const Blob* pSignedData, Blob* pOut);
// FillTimeInfo fills the record (version 2) from UTC times; a time whose
// flags say it is absent stays zero.
void FillTimeInfo(BOOL bTimeAvailable, BOOL bIsTimeStamp, const SYSTEMTIME* pTime, BOOL bSignTimeStampAvailable,
                  const SYSTEMTIME* pSignTimeStamp, OrvelTimeInfo* pInfo);

#endif
