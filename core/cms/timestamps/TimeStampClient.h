#ifndef OVSIGN_CMS_TIMESTAMPCLIENT_H
#define OVSIGN_CMS_TIMESTAMPCLIENT_H

// The time-stamp client (RFC 3161): a request for a hash, sent to the
// server of the settings (or of a certificate's access information when the
// settings allow it, or the caller's), the token taken out of the answer and
// checked; the check of a token on its own; and the steps that give a signer
// its content time stamp (a signed attribute, before signing) and its
// signature time stamp (an unsigned attribute, after signing).
//
// Every request carries a fresh random nonce and asks for the server's
// certificate; an answer whose token does not carry that nonce is refused
// (66). A token is only ever called checked when its signature and its
// server's certificate were checked.
//
// Tokens are blobs of the formats adapter, freed with SPKIFormats::FreeBlob.
// All but CheckTimeStampToken and CheckTimeStamp return 1 while the
// crypto-operations count is zero.

#include "cms/timestamps/ValidationSources.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

// Time-stamp kinds.
constexpr DWORD TIME_STAMP_CONTENT = 1;
constexpr DWORD TIME_STAMP_SIGNATURE = 2;

// Check flags of CheckTimeStampToken.
// The server certificate's first and second check options.
constexpr ULONGLONG TIME_STAMP_CHECK_OPTION_4 = 4;
constexpr ULONGLONG TIME_STAMP_CHECK_OPTION_8 = 8;
// Accepted for callers that ask for the full check: the check is always
// full.
constexpr ULONGLONG TIME_STAMP_CHECK_FULL = 0x20;

// IsTimeStampingOn: the settings read (their error returned); the flag is
// "GetStamps" set and the "Mode" group's "Offline" clear.
DWORD IsTimeStampingOn(const ValidationSources& src, BOOL* pbOn);

// GetTimeStampToken asks for a token over the hash (kind 1 GOST 34.311 of 32
// bytes, 2 SHA of dwHashSize bits, 3 DSTU 7564 of dwHashSize bytes). The
// server: the certificate's access information when a certificate is given
// and "ForceUseTSPFromSettings" is 0, else a given address (and port), else
// the TSP settings'. The token is checked (its
// signature, its server certificate, nonce, kind and imprint) and, with
// bIncludeServerCertificate, carries the server's certificate. Codes: 0; 4
// settings; 8 the proxy refused; 65 no request or no answer; 66 an answer
// without a token or with another nonce, kind or imprint; 68 a server
// certificate not for time stamping; 35 a wrong token signature; 65534 an
// unknown hash kind; the server certificate check's code.
DWORD GetTimeStampToken(const ValidationSources& src, IPKICertificate* pCertificate, ULONGLONG qwHashKind,
                        DWORD dwHashSize, const BYTE* pHash, Blob* pToken, SYSTEMTIME* pTokenTime, BOOL bCheckServer,
                        LPCSTR pszAddress, LPCSTR pszPort, BOOL bIncludeServerCertificate,
                        IPKICertificate** ppServerCertificate);
DWORD GetTimeStampTokenGOST34311(const ValidationSources& src, IPKICertificate* pCertificate, const BYTE* pHash,
                                 Blob* pToken, SYSTEMTIME* pTokenTime, BOOL bCheckServer, LPCSTR pszAddress,
                                 LPCSTR pszPort, BOOL bIncludeServerCertificate, IPKICertificate** ppServerCertificate);
// The SHA forms: the certificate's own when of the key kind (RSA, ECDSA),
// else its linked certificate of that kind, names the server.
DWORD GetTimeStampTokenSHA(const ValidationSources& src, IPKICertificate* pCertificate, DWORD dwHashBits,
                           const BYTE* pHash, Blob* pToken, SYSTEMTIME* pTokenTime, BOOL bCheckServer,
                           LPCSTR pszAddress, LPCSTR pszPort, BOOL bIncludeServerCertificate,
                           IPKICertificate** ppServerCertificate);
DWORD GetTimeStampTokenSHAForECDSA(const ValidationSources& src, IPKICertificate* pCertificate, DWORD dwHashBits,
                                   const BYTE* pHash, Blob* pToken, SYSTEMTIME* pTokenTime, BOOL bCheckServer,
                                   LPCSTR pszAddress, LPCSTR pszPort, BOOL bIncludeServerCertificate,
                                   IPKICertificate** ppServerCertificate);

// CheckTimeStampToken reads a token (time, imprint kind, size in bytes and
// up to 64 bytes of value, each output when given) and checks it: the
// server certificate (the one given in *ppServerCertificate when it is the
// token's signer, else from the token or the store, checked at the token's
// time with the options of the flags), its time-stamping purpose (68), the
// token's signature (35) and each expected part given: the server's issuer
// text and serial, and the token's serial (35). With *ppServerCertificate
// null on entry the server certificate is handed out there.
DWORD CheckTimeStampToken(const ValidationSources& src, LPCSTR pszIssuer, const BYTE* pServerSerial,
                          const BYTE* pTokenSerial, const Blob* pToken, SYSTEMTIME* pTime, DWORD* pdwImprintKind,
                          DWORD* pdwImprintSize, BYTE* pImprint, ULONGLONG qwFlags,
                          IPKICertificate** ppServerCertificate);
// VerifyTokenSignature checks the one signer of a token with the server's
// certificate, by the certificate's key kind.
BOOL VerifyTokenSignature(SPKIFormats* pFormats, IPKISignedData* pToken, IPKICertificate* pServer);

// CheckTimeStamp: CheckTimeStampToken with the three options as flags 0x20,
// 4 and 8 and no server certificate.
DWORD CheckTimeStamp(const ValidationSources& src, LPCSTR pszIssuer, const BYTE* pServerSerial,
                     const BYTE* pTokenSerial, const Blob* pToken, SYSTEMTIME* pTime, DWORD* pdwImprintKind,
                     DWORD* pdwImprintSize, BYTE* pImprint, BOOL bFullCheck, BOOL bOption4, BOOL bOption8);

// AddSignerTimeStamp gives a national signer its content (kind 1: when
// "SignIncludeContentTimeStamp" is on) or signature (kind 2: from signing
// level 4) time stamp while time stamping is on. Hash kind 0 takes the
// signer's digest kind and size. 0 also when nothing is added; 4 settings;
// 2 an unknown time-stamp or hash kind; 33 a signer value that cannot be
// read or added; the token's codes.
DWORD AddSignerTimeStamp(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                         DWORD dwKind, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate, ULONGLONG qwHashKind,
                         DWORD dwHashSize);
DWORD AddSignerTimeStampRSA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                            DWORD dwKind, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate);
DWORD AddSignerTimeStampECDSA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                              DWORD dwKind, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate);

// AddSignedDataTimeStamp: AddSignerTimeStamp on the certificate's signer
// (none: 33), without the server certificate. The RSA and ECDSA forms take
// the certificate's linked certificate of their kind when its own differs
// (none: 33).
DWORD AddSignedDataTimeStamp(const ValidationSources& src, IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                             DWORD dwKind, ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize);
DWORD AddSignedDataTimeStampRSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                IPKICertificate* pCertificate, DWORD dwKind, ULONGLONG qwSignLevel);
DWORD AddSignedDataTimeStampECDSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                  IPKICertificate* pCertificate, DWORD dwKind, ULONGLONG qwSignLevel);

// AddTimeStampTokenValidationData: the token with its server's certificate
// and validation data for the signing level, re-encoded into pOut. The Ex
// form is for tokens of RSA and ECDSA servers.
DWORD AddTimeStampTokenValidationData(const ValidationSources& src, const Blob* pToken, Blob* pOut,
                                      ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize);
DWORD AddTimeStampTokenValidationDataEx(const ValidationSources& src, const Blob* pToken, Blob* pOut,
                                        ULONGLONG qwSignLevel);

// The positional form the signature checks still use: it runs the step in
// the library's sources (WithLibrarySources).
DWORD CheckTimeStampToken(LPCSTR pszIssuer, const BYTE* pServerSerial, const BYTE* pTokenSerial, const Blob* pToken,
                          SYSTEMTIME* pTime, DWORD* pdwImprintKind, DWORD* pdwImprintSize, BYTE* pImprint,
                          ULONGLONG qwFlags, IPKICertificate** ppServerCertificate);

#endif
