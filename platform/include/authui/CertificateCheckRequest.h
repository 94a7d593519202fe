#ifndef AUTHUI_CERTIFICATECHECKREQUEST_H
#define AUTHUI_CERTIFICATECHECKREQUEST_H

// What ovsign hands the certificate checker of authui (the certificate
// choice operations 12, 32 and 34) as their value: the certificate to check
// or, when *ppCertificate is null, the issuer and serial (or the public-key
// identifier) to find it by, and the options of the check. The checker
// writes a result code as its answer: 0 when the certificate may be used; a
// certificate it found is then in *ppCertificate with a reference that
// ovsign releases.

#include "winport.h"

struct CertificateCheckRequest {
  void** ppCertificate;  // the formats library's certificate object
  void* pSigner;         // the signer of a signature being verified, or null
  void* pIssuerCertificate;
  const char* pszIssuer;  // with pSerial, when no certificate is given
  const BYTE* pSerial;    // 20 bytes
  DWORD dwHashKind;       // of an OCSP request built from issuer and serial
  const SYSTEMTIME* pCheckTime;  // null: now
  DWORD dwDialogOption;
  BOOL bNoNetwork;
  BOOL bNoCRLCheck;
  const BYTE* pKeyID;  // 32 bytes: choose the certificate of this key, or null
};

#endif
