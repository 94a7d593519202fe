#ifndef OVSIGN_CMS_TIMESTAMPCHECK_H
#define OVSIGN_CMS_TIMESTAMPCHECK_H

// The check of one RFC 3161 time-stamp token on its own: what it covers,
// when it was made, and (checked fully) that its server signed it with a
// certificate fit for time stamps.

#include "cms/SignatureVerification.h"

// CheckTimeStampToken reads the token's time (UTC) and imprint into the
// outputs given. Without kVerifyTimeStampsFully and without a certificate
// argument nothing more is checked. Otherwise the server's certificate is
// the one in *ppTSACertificate when it is the token signer's, else found and
// checked as a signer's (at the token's time; kVerifyTimeStampsFully also
// asks for the certificate check, with the offline and second options of
// `flags`); it must be a time-stamp server's (68), the token must verify
// against it when checked fully (35), and the expected issuer, server serial
// and token serial, each when given, must match (35). An empty
// *ppTSACertificate receives the server's certificate; 33 for a token that
// cannot be read.
DWORD CheckTimeStampToken(LPCSTR pszIssuer, const BYTE* pTSASerial, const BYTE* pTokenSerial, const Blob* pToken,
                          SYSTEMTIME* pTime, TimeStampImprint* pImprint, VerificationFlags flags,
                          IPKICertificate** ppTSACertificate);

#endif
