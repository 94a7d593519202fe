#ifndef OVSIGN_CMS_STREAMSIGNING_H
#define OVSIGN_CMS_STREAMSIGNING_H

// The stream signers: a detached signature made over data given piece by
// piece. Begin creates the SignedData (or decodes a previous signature, or
// takes a decoded one) with the new signer's digest started; continue feeds
// the digest; end closes it, signs, adds the time stamps and validation
// data of the signing level and encodes. One family per key kind; the
// continue step is the same for all three.
//
// Each returns 1 while the crypto-operations count is zero, 0 on success,
// 33 when a step of the adapter fails (also a certificate that signed the
// previous signature already), the certificate check's code at the begin
// steps, and the time-stamp and validation-data codes at the end. The RSA
// and ECDSA append, time-stamp and validation-data steps take the
// certificate of their key kind (the given one, else its linked one; none:
// 33). Encodings are blobs of the adapter (SPKIFormats::FreeBlob).

#include "formats/ISPKIFormats.h"
#include "winport.h"

// National: hash kind 1 (GOST 34.311) or 3 (DSTU 7564 of dwHashSize bytes);
// another kind 2.
DWORD SignDataStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKISignedData** ppStreamSigner,
                          ULONGLONG qwHashKind, DWORD dwHashSize);
DWORD SignDataRSAStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKISignedData** ppStreamSigner);
DWORD SignDataECDSAStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                               IPKISignedData** ppStreamSigner);

// The append begins: a previous detached signature (a ContentInfo) gets the
// new signer.
DWORD AppendSignStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pSignature,
                            IPKISignedData** ppStreamSigner, ULONGLONG qwHashKind, DWORD dwHashSize);
DWORD AppendSignRSAStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pSignature,
                               IPKISignedData** ppStreamSigner);
DWORD AppendSignECDSAStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pSignature,
                                 IPKISignedData** ppStreamSigner);
// The same on a SignedData already decoded (the caller's).
DWORD AppendSignStreamBeginOnSignedData(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                        IPKISignedData* pSignedData, ULONGLONG qwHashKind, DWORD dwHashSize);
DWORD AppendSignRSAStreamBeginOnSignedData(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                           IPKISignedData* pSignedData);
DWORD AppendSignECDSAStreamBeginOnSignedData(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                             IPKISignedData* pSignedData);

DWORD SignDataStreamContinue(IPKISignedData* pStreamSigner, const Blob* pData);
DWORD SignDataRSAStreamContinue(IPKISignedData* pStreamSigner, const Blob* pData);
DWORD SignDataECDSAStreamContinue(IPKISignedData* pStreamSigner, const Blob* pData);

// The ends: one encoded detached signature (a ContentInfo). Without a key
// the signer is left unsigned and without the steps after the signature.
// bKeepTime keeps a signing time already set. Hash kind 0 takes the
// signer's own digest.
DWORD SignDataStreamEnd(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                        Blob* pOut, BOOL bAddCertificate, ULONGLONG qwSignLevel, BOOL bNoContentTimeStamp,
                        BOOL bKeepTime, ULONGLONG qwHashKind, DWORD dwHashSize);
DWORD SignDataRSAStreamEnd(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                           Blob* pOut, BOOL bAddCertificate, ULONGLONG qwSignLevel, BOOL bNoContentTimeStamp,
                           BOOL bKeepTime);
DWORD SignDataECDSAStreamEnd(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                             Blob* pOut, BOOL bAddCertificate, ULONGLONG qwSignLevel, BOOL bNoContentTimeStamp,
                             BOOL bKeepTime);

// The split ends: the signature encoded around content of a known length
// that is not in memory; *pqwContentOffset is where the content goes. The
// content time stamp is always asked for. bBare gives a bare SignedData.
DWORD SignDataStreamEndSplit(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                             ULONGLONG qwContentLength, Blob* pOut, ULONGLONG* pqwContentOffset,
                             BOOL bAddCertificate, BOOL bBare, ULONGLONG qwSignLevel, ULONGLONG qwHashKind,
                             DWORD dwHashSize);
DWORD SignDataRSAStreamEndSplit(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                ULONGLONG qwContentLength, Blob* pOut, ULONGLONG* pqwContentOffset,
                                BOOL bAddCertificate, BOOL bBare, ULONGLONG qwSignLevel);
DWORD SignDataECDSAStreamEndSplit(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                  ULONGLONG qwContentLength, Blob* pOut, ULONGLONG* pqwContentOffset,
                                  BOOL bAddCertificate, BOOL bBare, ULONGLONG qwSignLevel);

#endif
