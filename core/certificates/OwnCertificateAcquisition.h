#ifndef OVSIGN_CERTIFICATES_OWNCERTIFICATEACQUISITION_H
#define OVSIGN_CERTIFICATES_OWNCERTIFICATEACQUISITION_H

// The operator's own certificate of a key that has been read: found in the
// file store (or among what the key container carries) and, when it is
// missing, not valid, or its chain or the certificates of the authority's
// CMP and OCSP servers are incomplete, fetched from the CMP server, asking
// the operator first when dialogs are on.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// What the acquisition takes from the settings and the events log;
// OwnCertificateSettings.cpp fills it. Null entries read as off (nothing is
// logged).
struct OwnCertificateEnvironment {
  // The "OCSP" group's "Use".
  BOOL (*IsOCSPInUse)();
  // The events-log record of one run (kind 12, certificate retrieval).
  void (*LogRun)(DWORD dwCode, const char* pszText, IPKICertificate* pCertificate);
};
OwnCertificateEnvironment& TheOwnCertificateEnvironment();

// The room of the error text.
#define OWN_CERTIFICATE_TEXT_SIZE 1025

// FindOwnCertificate: the valid certificate of the key object (or of the
// one 32-byte identifier given without one), its chain held, with the
// certificates of the authority's servers checked (the CMP server's only
// with bCheckServers). A run is quiet when silent, or without a dialog
// context while certificate dialogs are off; quiet runs download without
// asking. 0 with a new reference; 1; 12 refused; 50 or 51 not found or not
// valid; the codes of the searches, checks and downloads. The error text
// (OWN_CERTIFICATE_TEXT_SIZE, may be null) gathers the reports.
DWORD FindOwnCertificate(IPKIPrivateKey* pKey, const BYTE* pKeyID, IPKICertificate** ppCertificate, HWND hParent,
                         char* pszErrorText, BOOL bCheckUsagePeriod, BOOL bSilent, BOOL bCheckServers,
                         const void* pDialogContext);

#endif
