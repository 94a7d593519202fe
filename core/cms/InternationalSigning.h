#ifndef OVSIGN_CMS_INTERNATIONALSIGNING_H
#define OVSIGN_CMS_INTERNATIONALSIGNING_H

// The key-held cores that sign data as CMS SignedData with an RSA or ECDSA
// key (the SHA digest the key's size calls for), for the signing exports
// whose current key is of those kinds. The certificate is the signer's or
// one it links to of the key's kind.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// SignDataRSAWithKey and SignDataECDSAWithKey: 1 while the crypto-operations
// count is zero; the certificate check's code (one certificate-check record);
// 33 when there is no certificate of the kind or a step of the adapter
// fails; 0 with the ContentInfo encoding in pOut (freed with
// SPKIFormats::FreeBlob). One signing record in the events log per call
// that gets past the check.
DWORD SignDataRSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                         Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp);
// MakeSignedDataRSA: SignDataRSAWithKey's signature as a bare SignedData
// when bBare (the encrypted content of an RSA envelope), else as a ContentInfo.
DWORD MakeSignedDataRSA(BOOL bBare, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, Blob* pOut,
                        BOOL bDetached, BOOL bNoContentTimeStamp, BOOL bAddCertificate);
DWORD SignDataECDSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                           Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp);

#endif
