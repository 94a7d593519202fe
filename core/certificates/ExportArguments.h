#ifndef OVSIGN_CERTIFICATES_EXPORTARGUMENTS_H
#define OVSIGN_CERTIFICATES_EXPORTARGUMENTS_H

// The caller's texts that name a certificate, as the certificate exports
// take them: a serial number of 1 to 40 hexadecimal digits (spaces
// skipped) and an issuer name that fits the formats object's text buffers.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// ExportFailure reports an export's failure once, with its message and the
// code it returns (silently when asked), and gives the code back.
DWORD ExportFailure(const char* pszMessage, DWORD dwCode, BOOL bSilent = FALSE);

// SerialFromText: 0 with the serial right-aligned in 20 bytes, or 33 for a
// null, empty, over-long or not hexadecimal text.
DWORD SerialFromText(LPCSTR pszSerial, BYTE* pSerial);

// IssuerTextFits: the text is there and shorter than a text buffer.
bool IssuerTextFits(LPCSTR pszIssuer);

// FindStoreCertificateByText: the store's certificate of the two texts
// (neither checked nor looked for in trusted lists): 0 with a reference;
// 33 bad texts; the store's 1, 49 or 51.
DWORD FindStoreCertificateByText(LPCSTR pszIssuer, LPCSTR pszSerial, IPKICertificate** ppCertificate);

// CopyIssuerAndSerial writes the certificate's issuer (into kSPKITextBytes)
// and unspaced serial (into 41 bytes) to the buffers given: 0, or 33 when
// they cannot be read.
DWORD CopyIssuerAndSerial(IPKICertificate* pCertificate, LPSTR pszIssuer, LPSTR pszSerial);

// HandOutCertificate encodes the certificate as Base64 text into
// *ppszBase64 when that is given, else as DER into the data outputs (when
// both are given); both are memory of the formats object. 0, or 33 when it
// cannot be encoded.
DWORD HandOutCertificate(IPKICertificate* pCertificate, char** ppszBase64, BYTE** ppData, DWORD* pdwLength);

#endif
