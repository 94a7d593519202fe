#ifndef OVSIGN_FORMATS_NAMES_CERTIFICATEINFOTEXT_H
#define OVSIGN_FORMATS_NAMES_CERTIFICATEINFOTEXT_H

// The information block of a certificate in the report texts: the message
// and the OCSP server concerned, then the serial number, the owner, the
// owner's key identifier, the authority and its key identifier, one line
// each, under the truncation rule of the report texts (frame/OperatorMessages.h).

#include <stddef.h>

#include "formats/ISPKIFormats.h"

class SPKIFormats;

// FormatCertificateInfoText: every input may be null. A certificate (the
// blob, decoded first, else the object) supplies the issuer, serial number,
// subject and subject key identifier, and the issuer key identifier when it
// carries one. Returns the buffer; a null buffer does nothing.
char* FormatCertificateInfoText(SPKIFormats* pFormats, const char* pszMessage, const char* pszOCSPAddress,
                                const char* pszOCSPPort, const char* pszIssuer, const BYTE* pSerial,
                                const BYTE* pIssuerKeyID, const char* pszSubject, const BYTE* pSubjectKeyID,
                                const Blob* pCertificateBlob, IPKICertificate* pCertificate, char* pszBuffer,
                                size_t cbBuffer);

// FormatCertificateInfoTextEx: the same with the issuer and subject given as
// name objects of the formats library.
char* FormatCertificateInfoTextEx(SPKIFormats* pFormats, const char* pszMessage, const char* pszOCSPAddress,
                                  const char* pszOCSPPort, IPKIName* pIssuer, const BYTE* pSerial,
                                  const BYTE* pIssuerKeyID, IPKIName* pSubject, const BYTE* pSubjectKeyID,
                                  const Blob* pCertificateBlob, IPKICertificate* pCertificate, char* pszBuffer,
                                  size_t cbBuffer);

#endif
