#ifndef OVSIGN_CMS_INTERNATIONALSIGNING_H
#define OVSIGN_CMS_INTERNATIONALSIGNING_H

// CMS SignedData signed with an RSA or ECDSA key (SHA-family digests): the
// two builders, the logged wrappers over them and the key-held cores that
// the signing exports, the context API and the document bridges call with
// their own keys. A key object may hold an RSA or ECDSA key beside the
// national one and a certificate may link certificates of the other kinds:
// each road signs with the certificate of its kind, the given one or the
// one it links to.
//
// Signing levels are always 0 here: the run-time parameter "SignType"
// applies. Blobs handed out are the adapter's (SPKIFormats::FreeBlob); no
// output is written on failure.

#include "RefHolder.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

// CertificateOfKind: the certificate of the key kind (PKI_KEY_RSA or
// PKI_KEY_ECDSA): the given one when of that kind, else the one it links to
// (a reference kept in `hold` when one was added); null when there is none
// or the kind cannot be read.
IPKICertificate* CertificateOfKind(IPKICertificate* pCertificate, DWORD dwKeyKind,
                                   ov::RefHolder<IPKICertificate>& hold);

// The builders take the SIGNED_DATA_* options of SignedDataBuilder.h:
// data mode (clear: hash mode), bare, detached, no content time stamp, add
// certificate (the road's certificate only), append. In data mode the hash
// is not used and bare with detached gives 2; in hash mode the data is not
// used, the signature is detached and a new SignedData is never bare. The
// hash is dwHashBits / 8 bytes of SHA (160, 224, 256, 384, 512 bits).
// Appending decodes pSignedData (bare with the bare option) and adds the
// key's signer over pData (null: the content inside). Without a key the
// signer is left unsigned. Codes: 0; 2; 33 no certificate of the road's
// kind, an input that does not decode, a certificate that signed the
// SignedData already, an adapter step that fails; the time-stamp and
// validation-data codes. Neither tests the crypto-operations count nor
// writes the events log.
DWORD BuildSignedDataRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, DWORD dwHashBits,
                         const BYTE* pHash, const Blob* pSignedData, Blob* pOut, ULONGLONG qwFlags);
DWORD BuildSignedDataECDSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, DWORD dwHashBits,
                           const BYTE* pHash, const Blob* pSignedData, Blob* pOut, ULONGLONG qwFlags);

// The logged wrappers: the builder, then one signing record of the events
// log with the result and the certificate.
// MakeSignedData*: data mode, a new SignedData.
DWORD MakeSignedDataRSA(BOOL bBare, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
                        Blob* pOut, BOOL bDetached, BOOL bNoContentTimeStamp, BOOL bAddCertificate);
DWORD MakeSignedDataECDSA(BOOL bBare, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
                          Blob* pOut, BOOL bDetached, BOOL bNoContentTimeStamp, BOOL bAddCertificate);
// MakeSignedHash*: hash mode, detached, a new SignedData.
DWORD MakeSignedHashRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                        Blob* pOut, BOOL bNoContentTimeStamp, BOOL bAddCertificate);
DWORD MakeSignedHashECDSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                          Blob* pOut, BOOL bNoContentTimeStamp, BOOL bAddCertificate);
// AppendSignedHash*: hash mode, detached, appended to pSignedData.
DWORD AppendSignedHashRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                          const Blob* pSignedData, Blob* pOut, BOOL bNoContentTimeStamp, BOOL bAddCertificate);
DWORD AppendSignedHashECDSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits,
                            const BYTE* pHash, const Blob* pSignedData, Blob* pOut, BOOL bNoContentTimeStamp,
                            BOOL bAddCertificate);

// The key-held cores: 1 while the crypto-operations count is zero; the
// certificate check's code (one certificate-check record); then the logged
// wrapper (a ContentInfo out), content time stamp allowed where no flag
// says otherwise.
DWORD SignDataRSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                         Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp);
DWORD SignDataECDSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                           Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp);
DWORD SignHashRSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                         Blob* pOut, BOOL bAddCertificate);
DWORD SignHashECDSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits,
                           const BYTE* pHash, Blob* pOut, BOOL bAddCertificate);
// The append cores add the key's signer over the data (null: the content
// inside the existing SignedData) or the hash.
DWORD AppendSignRSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                           const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp);
DWORD AppendSignECDSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
                             BOOL bDetached, const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate,
                             BOOL bNoContentTimeStamp);
DWORD AppendSignHashRSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits,
                               const BYTE* pHash, const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate);
DWORD AppendSignHashECDSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits,
                                 const BYTE* pHash, const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate);

// IsSignedDataSignedBy*Certificate: *pbSigned tells whether a signer of the
// certificate of the road's kind exists in the signed data (a ContentInfo
// blob, or pDecoded when the blob is null). 0; 1; 33 no certificate of the
// kind or a blob that does not decode.
DWORD IsSignedDataSignedByRSACertificate(const Blob* pSignedData, IPKICertificate* pCertificate, BOOL* pbSigned,
                                         IPKISignedData* pDecoded);
DWORD IsSignedDataSignedByECDSACertificate(const Blob* pSignedData, IPKICertificate* pCertificate, BOOL* pbSigned,
                                           IPKISignedData* pDecoded);

#endif
