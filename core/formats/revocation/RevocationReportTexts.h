#ifndef OVSIGN_FORMATS_REVOCATION_REVOCATIONREPORTTEXTS_H
#define OVSIGN_FORMATS_REVOCATION_REVOCATIONREPORTTEXTS_H

// Report texts about CRLs and OCSP answers, written under the truncation
// rule of the operator report texts (frame/OperatorMessages.h): each returns
// the buffer and does nothing for a null one. Times are UTC and are shown
// in local time as "day/month/year hour:minute:second".

#include <stddef.h>

#include "formats/SPKIFormats.h"

// A text of an encoded object made by the caller's callback (its second
// argument is 0); the builder frees it through the adapter.
typedef char* (*ReportTextCallback)(const Blob* pEncoded, DWORD dwReserved);

// "Інформація про СВС:" and the issuer's common name, its key identifier and
// the CRL number; a given CRL supplies all three.
char* FormatCRLInfoText(SPKIFormats* pFormats, IPKICRL* pCRL, const char* pszIssuer, const BYTE* pIssuerKeyID,
                        const BYTE* pNumber, char* pszBuffer, size_t cbBuffer);
// A certificate found in a CRL: when (or not) and the kind and reason of the
// change, from its CRL reason code.
char* FormatCRLStatusErrorText(SPKIFormats* pFormats, const SYSTEMTIME* pRevocationTime, DWORD dwCRLReason,
                               char* pszBuffer, size_t cbBuffer);
// A certificate an OCSP server reports as not valid: the server, the time of
// use, the kind and reason of the change and its time.
char* FormatOCSPStatusErrorText(SPKIFormats* pFormats, const char* pszAddress, const char* pszPort,
                                const SYSTEMTIME* pTimeOfUse, DWORD dwKind, DWORD dwReason,
                                const SYSTEMTIME* pChangeTime, char* pszBuffer, size_t cbBuffer);
// The message and the server's response as the callback shows it.
char* FormatOCSPResponseText(SPKIFormats* pFormats, ReportTextCallback pfnText, const char* pszMessage,
                             IPKIOCSPResponse* pResponse, char* pszBuffer, size_t cbBuffer);
// "label: text." with the callback's text of the data.
char* FormatLabeledText(SPKIFormats* pFormats, ReportTextCallback pfnText, const char* pszLabel, const Blob* pData,
                        char* pszBuffer, size_t cbBuffer);

#endif
