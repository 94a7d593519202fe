#ifndef OVSIGN_CMS_STREAMVERIFICATION_H
#define OVSIGN_CMS_STREAMVERIFICATION_H

// The stream verifier: a detached signature checked over data given piece
// by piece. Begin decodes the signature (or takes a decoded one), runs
// every check of a one-shot verification but the signature itself (time
// stamps, time, certificate) and starts the chosen signer's digest;
// continue feeds every running digest; end closes them and checks the
// signature. All return 1 while the crypto-operations count is zero.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// VerifyDataStreamBegin: with a signature blob it is decoded into
// *ppVerifier (released again on failure); without one *ppVerifier is the
// caller's decoded SignedData. On success *ppCertificate is the signer's
// certificate (the caller's reference) and *pdwIsTimeStamp and *pTime (UTC)
// the signer's time. pGivenTime is the moment to judge at when the
// signature carries no time. 0; 33; the certificate and time-stamp codes.
DWORD VerifyDataStreamBegin(const Blob* pSignature, IPKICertificate** ppCertificate, uint32_t* pdwIsTimeStamp,
                            SYSTEMTIME* pTime, IPKISignedData** ppVerifier, DWORD dwSignerIndex,
                            const SYSTEMTIME* pGivenTime, uint32_t bOffline, uint32_t bSecondOption);
// VerifyDataStreamContinue: 0, or 33 when the digest cannot be fed.
DWORD VerifyDataStreamContinue(IPKISignedData* pVerifier, const Blob* pData);
// VerifyDataStreamEnd: 0, or 35 when no signer's signature holds.
DWORD VerifyDataStreamEnd(IPKISignedData* pVerifier);

#endif
