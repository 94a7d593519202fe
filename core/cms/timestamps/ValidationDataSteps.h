#ifndef OVSIGN_CMS_VALIDATIONDATASTEPS_H
#define OVSIGN_CMS_VALIDATIONDATASTEPS_H

// The CAdES validation data of a signer: complete certificate references
// from level 8, certificate values (bit 16) and OCSP revocation references
// and values from level 16, and with bit 128 revocation data for every CA
// certificate of the chain and validation data in the signature time-stamp
// token. The steps run after the signature; below their levels, or with
// time stamping off, they add nothing. Also the upgrade of an existing
// signer, and the level a signer reaches by what it carries.
//
// An OCSP response goes into a signer only after it was checked (signature,
// responder, time) and found good; stored data counts towards a level only
// when it checks again, link by link, against the chain in the signer.
// RSA and ECDSA signers reference with their own SHA digest, SHA-256 at the
// least.
//
// Every adding and upgrading step returns 1 while the crypto-operations
// count is zero; 0 on success; 4 settings; 33 an adapter step; 82 an OCSP
// answer that is not successful or cannot be read; 83 a certificate
// revoked; the codes of the OCSP request, the chain building and the time
// stamps otherwise.

#include "cms/timestamps/ValidationSources.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

// National forms. Hash kind 0 takes the signer's own digest.
DWORD AddCertificateOCSPData(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                             ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize);
// AddSignerRevocationData: the certificate's OCSP data, with bit 128 also
// that of each issuer below the self-signed root. Nothing without a
// certificate.
DWORD AddSignerRevocationData(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                              ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize);
// AddSignerCertificateData: references to the chain above the certificate
// (level 8), and with bit 16 the certificate values (the chain when
// "SignIncludeCACertificates" is on).
DWORD AddSignerCertificateData(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                               ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize);
// The SignedData forms run the signer forms on the certificate's signer
// (none: 33); 0 without a certificate.
DWORD AddSignedDataRevocationData(const ValidationSources& src, IPKISignedData* pSignedData,
                                  IPKICertificate* pCertificate, ULONGLONG qwSignLevel, ULONGLONG qwHashKind,
                                  DWORD dwHashSize);
DWORD AddSignedDataCertificateData(const ValidationSources& src, IPKISignedData* pSignedData,
                                   IPKICertificate* pCertificate, ULONGLONG qwSignLevel, ULONGLONG qwHashKind,
                                   DWORD dwHashSize);

// RSA and ECDSA forms: the certificate of the key kind (the given one, else
// its linked one; none: 33) with the signer's SHA digest.
DWORD AddSignerRevocationDataRSA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                 ULONGLONG qwSignLevel);
DWORD AddSignerCertificateDataRSA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                  ULONGLONG qwSignLevel);
DWORD AddSignerRevocationDataECDSA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                   ULONGLONG qwSignLevel);
DWORD AddSignerCertificateDataECDSA(const ValidationSources& src, IPKISignerInfo* pSigner,
                                    IPKICertificate* pCertificate, ULONGLONG qwSignLevel);
DWORD AddSignedDataRevocationDataRSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                     IPKICertificate* pCertificate, ULONGLONG qwSignLevel);
DWORD AddSignedDataCertificateDataRSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                      IPKICertificate* pCertificate, ULONGLONG qwSignLevel);
DWORD AddSignedDataRevocationDataECDSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                       IPKICertificate* pCertificate, ULONGLONG qwSignLevel);
DWORD AddSignedDataCertificateDataECDSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                        IPKICertificate* pCertificate, ULONGLONG qwSignLevel);

// AddOCSPResponderCertificate: from level 16 the response carries its
// responder's certificate (FALSE when that cannot be found or added).
BOOL AddOCSPResponderCertificate(const ValidationSources& src, IPKIOCSPResponse* pResponse, ULONGLONG qwSignLevel);

// UpgradeSignerValidationData raises a signer to the level: the signature
// time stamp when missing, revocation data when missing (refreshed for
// bit 128), certificate references and values when missing. What is there
// already is not added twice.
DWORD UpgradeSignerValidationData(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                  ULONGLONG qwSignLevel);
// RefreshSignerRevocationData puts the signer's stored response for the
// certificate back with its responder's certificate, and adds the OCSP
// data of every CA certificate of the chain.
DWORD RefreshSignerRevocationData(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                  ULONGLONG qwSignLevel);
// AddSignerValidationData: UpgradeSignerValidationData on an encoded
// signer, with an encoded certificate of the signer's key kind or none
// (33 otherwise); the signer out is a new blob of the adapter.
DWORD AddSignerValidationData(const ValidationSources& src, const Blob* pSigner, const Blob* pCertificate, Blob* pOut,
                              ULONGLONG qwSignLevel);

// The outcome of inspecting a signer's validation data.
struct SignerValidationState {
  // Complete certificate references, one of them for the signer's own.
  BOOL bHasReferences;
  // The certificate values lead, signature by signature, to a root.
  BOOL bChainComplete;
  // And every certificate below the root checks by its stored response.
  BOOL bChainValid;
};

// InspectSignerValidationData judges signer dwSignerIndex of the SignedData
// at pCheckTime (null: now). FALSE when the signer or its certificate
// cannot be read.
BOOL InspectSignerValidationData(const ValidationSources& src, DWORD dwSignerIndex, IPKISignedData* pSignedData,
                                 const SYSTEMTIME* pCheckTime, SignerValidationState* pState);
// CheckTimeStampTokenValidationData: whether a token's own signer carries
// complete and valid validation data. 0; 33 an unreadable token.
DWORD CheckTimeStampTokenValidationData(const ValidationSources& src, const Blob* pToken, BOOL* pbComplete);
// CheckCertificateWithStoredRevocationData: TRUE when the signer holds a
// reference for the certificate and an OCSP response for it that checks at
// the time and says good.
BOOL CheckCertificateWithStoredRevocationData(const ValidationSources& src, IPKICertificate* pCertificate,
                                              IPKISignerInfo* pSigner, const SYSTEMTIME* pCheckTime);

// GetSignedDataSignType: the level signer dwSignerIndex reaches: 1 no
// signature time stamp; 4 no usable references; 8 references without a
// complete chain; 16 a complete chain; 144 a complete and valid chain
// whose signature time-stamp token carries the same. The blob when given,
// else pDecoded. 0; 1; 33; the time-stamp check's code.
DWORD GetSignedDataSignType(const ValidationSources& src, DWORD dwSignerIndex, const Blob* pSignedData,
                            ULONGLONG* pqwSignType, IPKISignedData* pDecoded);

#endif
