#ifndef OVSIGN_CMS_SIGNERS_H
#define OVSIGN_CMS_SIGNERS_H

// Signatures assembled from parts: empty signed data (content, no signers),
// single signers (DER SignerInfo) made over a hash, appended to signed data,
// given further unsigned attributes, or made in two halves for a key that
// signs outside the library (the begin step hands out the hash of the
// signer's signed attributes, the end step takes the signature value).
//
// Signers carry the content type data ("1.2.840.113549.1.7.1") and the
// given hash as their message digest. Every function returns 1 while the
// crypto-operations count is zero (CreateSignerCore and
// AppendSignerUnsignedAttributeCore leave that test to their callers), 0 on
// success, 33 when a step of the adapter fails, else the code of the step
// named. Blobs handed out are the adapter's (SPKIFormats::FreeBlob);
// nothing is handed out on failure.

#include "formats/ISPKIFormats.h"
#include "winport.h"

struct AlgorithmParametersBinding;

// The empty signatures: the data inside, or detached (pData null or
// bDetached). The national forms list no digest algorithm (the signers
// appended bring theirs); the RSA and ECDSA forms list the one the
// certificate of their kind (the given one or the one it links to) calls for.
DWORD CreateEmptySignedData(const Blob* pData, BOOL bDetached, Blob* pOut);
DWORD CreateEmptySignedDataEx(const Blob* pData, BOOL bDetached, Blob* pOut);
DWORD CreateEmptySignedDataRSA(const Blob* pData, IPKICertificate* pCertificate, BOOL bDetached, Blob* pOut);
DWORD CreateEmptySignedDataECDSA(const Blob* pData, IPKICertificate* pCertificate, BOOL bDetached, Blob* pOut);

// AddSignerDigestAlgorithm lists the signer's digest algorithm in the
// SignedData's set (once); FALSE when it cannot be read or added.
BOOL AddSignerDigestAlgorithm(IPKISignedData* pSignedData, IPKISignerInfo* pSigner);

// CreateSignerCore makes a national signer over the hash (kind 1: 32 bytes
// of GOST 34.311; kind 3: dwHashSize bytes of DSTU 7564; another kind 2),
// with its content time stamp unless either flag says no, signed with the
// key or else through the binding (with neither the unsigned signer is
// encoded and nothing else added), its signature time stamp unless
// bNoTimeStamps, and the validation data of the level.
DWORD CreateSignerCore(IPKIPrivateKey* pKey, AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                       ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash, Blob* pOut, BOOL bNoTimeStamps,
                       BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate);
// The wrappers check the certificate first (its code returned) unless told
// to skip it; the binding forms answer 2 for a null binding.
DWORD CreateSignerForHashValue(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pHash, Blob* pOut,
                               BOOL bNoTimeStamps, BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel,
                               BOOL bIncludeServerCertificate);
DWORD CreateSignerForHash(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwHashKind,
                          DWORD dwHashSize, const BYTE* pHash, Blob* pOut, BOOL bNoTimeStamps,
                          BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate);
DWORD CreateSignerForHashValueWithKeyBinding(AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                                             const BYTE* pHash, Blob* pOut, BOOL bNoTimeStamps,
                                             BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel,
                                             BOOL bIncludeServerCertificate, BOOL bSkipCertificateCheck);
DWORD CreateSignerForHashWithKeyBinding(AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                                        ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash, Blob* pOut,
                                        BOOL bNoTimeStamps, BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel,
                                        BOOL bIncludeServerCertificate, BOOL bSkipCertificateCheck);

// The RSA and ECDSA signers over a SHA hash of dwHashBits, signed by the
// certificate of the kind (33 without one; the certificate check's code).
DWORD CreateSignerRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                      Blob* pOut, BOOL bNoTimeStamps, BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel,
                      BOOL bIncludeServerCertificate);
DWORD CreateSignerECDSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                        Blob* pOut, BOOL bNoTimeStamps, BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel,
                        BOOL bIncludeServerCertificate);

// AppendSignerToSignedData adds the encoded signer to the signed data (a
// ContentInfo), with its digest algorithm, and the certificate (when given)
// to its certificate set. The RSA and ECDSA forms add the certificate of
// their kind instead.
DWORD AppendSignerToSignedData(const Blob* pSignedData, const Blob* pSigner, IPKICertificate* pCertificate,
                               Blob* pOut);
DWORD AppendSignerToSignedDataRSA(const Blob* pSignedData, const Blob* pSigner, IPKICertificate* pCertificate,
                                  Blob* pOut);
DWORD AppendSignerToSignedDataECDSA(const Blob* pSignedData, const Blob* pSigner, IPKICertificate* pCertificate,
                                    Blob* pOut);

// AppendSignerUnsignedAttributeCore adds an unsigned attribute of the type
// whose one value is the given DER element; any failure 33.
DWORD AppendSignerUnsignedAttributeCore(const Blob* pSigner, LPCSTR pszAttributeTypeOID, const Blob* pValue,
                                        Blob* pOut);

// CreateSignerBegin: the first half for the certificate (national or ECDSA:
// another key kind 65534) over the hash (dwHashKind and dwHashSize as
// GetSignHashAlgorithm gives them; ECDSA kind 2, size in bits). The
// certificate is checked (its code) and must sign (33); the content time
// stamp goes in unless bNoContentTimeStamp, the signing time unless
// bNoSigningTime. Out: the unsigned signer and the hash of its signed
// attributes (pAttributesHash holds 64 bytes; *pdwAttributesHashLength is
// set).
DWORD CreateSignerBegin(IPKICertificate* pCertificate, ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash,
                        BOOL bNoSigningTime, BOOL bNoContentTimeStamp, Blob* pSigner, BYTE* pAttributesHash,
                        DWORD* pdwAttributesHashLength);
// CreateSignerEnd: the second half. The signature value goes in (ECDSA: the
// DER value; national: r || s) only when it verifies over the signed
// attributes with the signer's certificate from the store (51 when the store
// has none, 35 when it does not verify); then the signature time stamp and
// the validation data at "SignType". 2 for a signer that is neither
// national nor ECDSA.
DWORD CreateSignerEnd(const Blob* pSigner, const Blob* pSignature, Blob* pOut);

#endif
