#ifndef OVSIGN_CERTIFICATES_SERVERADDRESSES_H
#define OVSIGN_CERTIFICATES_SERVERADDRESSES_H

// Which OCSP or time-stamp server to ask about a certificate: the
// certificate's own access information, the per-issuer OCSP access list of
// the settings, the DNS name of the authority's server certificate kept in
// the file store, and the settings' defaults.
//
// Address buffers hold 257 characters and port buffers 6, terminator
// included.

#include "formats/ISPKIFormats.h"
#include "winport.h"

#define SERVER_ADDRESS_SIZE 257
#define SERVER_PORT_SIZE 6

// The settings reader (OCSPCheckSettings.cpp) is put here when the library
// is loaded; tests put their own.
struct ServerAddressEnvironment {
  // Copies the address and port of the OCSP access list's record named by
  // an authority's common name: FALSE when the access-info mode is off or
  // there is no such record.
  BOOL (*FindOCSPAccessInfo)(LPCSTR pszName, char* pszAddress, char* pszPort);
};

// TheServerAddressEnvironment: the process's entries.
ServerAddressEnvironment& TheServerAddressEnvironment();

// FindOCSPAccessInfoForIssuer looks the issuer's common name up in the OCSP
// access list. An address of a bare host gets "/ " appended, one whose only
// slash after the scheme ends it gets " " appended.
BOOL FindOCSPAccessInfoForIssuer(LPCSTR pszIssuer, char* pszAddress, char* pszPort);

// GetOCSPServerAddress: the OCSP server of a certificate, or (without one)
// of the authority of an issuer name and its 32-byte key identifier (null:
// any). The settings' address is the default unless bNoDefault; the flag
// tells that the address came from the certificate or the access list.
// Empty outputs while the file store is not initialised or not open.
void GetOCSPServerAddress(IPKICertificate* pCertificate, LPCSTR pszIssuer, const BYTE* pAuthorityKeyID,
                          char* pszAddress, char* pszPort, BOOL bNoDefault, BOOL* pbNotDefault);

// GetTSPServerAddressBody: the time-stamp server of a certificate, from its
// subject access information, else from the authority's time-stamp server
// certificate in the file store: 0; 1 not initialised; 49 store closed; 50
// the access information unreadable; 67 no certificate or no server found;
// 68 the found certificate unreadable. The flag tells that the address came
// from the certificate.
DWORD GetTSPServerAddressBody(IPKICertificate* pCertificate, char* pszAddress, char* pszPort,
                              BOOL* pbFromCertificate);

#endif
