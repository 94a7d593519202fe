#ifndef OVSIGN_CERTIFICATES_LDAPSEARCH_H
#define OVSIGN_CERTIFICATES_LDAPSEARCH_H

// Certificates fetched from the certification authority's LDAP directory by
// issuer and serial number, through the dirclient library
// (dirclient/DirectoryClient.h).

#include <stddef.h>

#include "certificates/stores/IFSCertificates.h"
#include "dirclient/DirectoryClient.h"
#include "formats/ISPKIFormats.h"

class SPKIFormats;

// The "LDAP" settings the search reads.
struct LDAPDirectorySettings {
  UINT bUse;
  char szAddress[257];
  char szPort[6];
  UINT bAnonymous;
  char szUser[65];
  char szPassword[65];
};

// The settings readers (LDAPSearchSettings.cpp) are put here when the library
// is loaded; tests put their own.
struct LDAPSearchEnvironment {
  // LoadSettings without force: 0, else the settings result.
  DWORD (*LoadSettings)(BOOL bForce);
  // Copies the "LDAP" settings; FALSE when there are none.
  BOOL (*GetDirectorySettings)(LDAPDirectorySettings* pSettings);
  // The "Mode" group's offline flag.
  BOOL (*IsOffline)();
  // The "FileStore" group's "SaveLoadedCerts".
  BOOL (*SaveLoadedCertificates)();
  // The check a fetched certificate must pass before the store keeps it: 0
  // when it passed. Without a check nothing fetched is kept.
  DWORD (*CheckFetchedCertificate)(IPKICertificate* pCertificate);
};

// TheLDAPSearchEnvironment: the process's entries.
LDAPSearchEnvironment& TheLDAPSearchEnvironment();

// What a search works with; the file store facade holds all of them.
struct LDAPSearchServices {
  BOOL bInitialized;
  IDirectoryClient* pClient;
  SPKIFormats* pFormats;
  IFSCertificates* pStore;
  // LDAPClientGetInterfaceVersion of the client's library.
  DWORD dwClientVersion;
  // The connections time-out of the run-time parameters (0: the client's
  // default), handed to a client of version 3 or later before it connects.
  DWORD dwTimeoutSeconds;
};

// The client generation that takes the time-out and the cancel.
constexpr DWORD kDirectoryCancelVersion = 3;

// FindCertificateInLDAP fetches the certificate of the issuer and the
// 20-byte serial number into *ppCertificate (a reference the caller
// releases): 0; 1 not initialised; the settings result; 50 the answer is not
// a certificate; 51 none, or the answer is another certificate than the one
// asked; 97 the directory failed; 65534 without a directory client. Under
// anonymous access no user name or password is sent. On a failure the info
// text (when given) explains it with the issuer and serial number.
DWORD FindCertificateInLDAP(const LDAPSearchServices& services, LPCSTR pszIssuer, const BYTE* pSerial,
                            IPKICertificate** ppCertificate, char* pszInfo, size_t cbInfo);

// CheckDirectoryConnection: 0 when the directory of the settings accepts a
// connection; 1, the settings result, 97 or 65534 as above.
DWORD CheckDirectoryConnection(const LDAPSearchServices& services);

// GetCertificatesFromLDAPByEDRPOU fetches every certificate of an EDRPOU
// code as one bundle, from the host and port given or, with a null host,
// from the settings' directory (97 when "Use" is off); with bSave the
// bundle goes into the store, with pBundle into a blob of the formats
// library. 0; 1 not initialised; 13 offline; the settings result; 49 the
// store refused the bundle; 51 none found; 97 the directory failed; 6 out of
// memory; 65534 without a client of version 2 or later. No credentials are
// sent.
DWORD GetCertificatesFromLDAPByEDRPOU(const LDAPSearchServices& services, LPCSTR pszCode, DWORD dwScope,
                                      DWORD dwMaxCertificates, LPCSTR pszHost, LPCSTR pszPort, BOOL bSave,
                                      Blob* pBundle);

#endif
