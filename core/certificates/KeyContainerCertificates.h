#ifndef OVSIGN_CERTIFICATES_KEYCONTAINERCERTIFICATES_H
#define OVSIGN_CERTIFICATES_KEYCONTAINERCERTIFICATES_H

// The certificates of a private key's keys, found by their public-key
// identifiers in what the key container carries, in the file store or in a
// bundle just downloaded from the CMP server; and the import of received
// certificates into the file store once every one of them is vouched for.

#include "formats/ISPKIFormats.h"
#include "certificates/stores/IFSCertificates.h"
#include "winport.h"

// What the key certificate search takes from the settings and the key
// media: the settings readers (KeyCertificatesSettings.cpp) and the key media
// put their entries in place; null reads as off (nothing is kept with the
// key).
struct KeyCertificatesEnvironment {
  // The "FileStore" group's "SaveLoadedCerts".
  BOOL (*SaveLoadedCertificates)();
  // The run-time parameter "DownloadCertCRLs".
  BOOL (*DownloadCertificateCRLs)();
  // Keeps the key with its certificate (and the CMP bundle); its result is
  // not used.
  DWORD (*SaveKeyWithCertificates)(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pCMPBundle);
};
KeyCertificatesEnvironment& TheKeyCertificatesEnvironment();

// The room of FindKeyCertificates' info text.
#define KEY_CERTIFICATES_INFO_SIZE 1024

// FindKeyCertificates finds the certificate of a key object's keys (or of
// the one 32-byte identifier given without one): among those of the CMP
// bundle when one is given, else in the file store (after importing what
// the container carries, with "SaveLoadedCerts"), chosen by the operator
// when allowed and dialogs are on. The main certificate carries those of
// the key's other keys as its companions. It must fit the key and be a
// subscriber's or a registration administrator's; the private-key usage
// period and, without a dialog choice, the certificate are checked when
// asked. 0 with a new reference; 1; 24; 33; 49; 50; 51; the dialog's, the
// period's or the check's code, with the details in the info text
// (KEY_CERTIFICATES_INFO_SIZE bytes, may be null).
DWORD FindKeyCertificates(IPKIPrivateKey* pKey, const BYTE* pKeyID, IPKICertificate** ppCertificate,
                          BOOL bAllowSelection, HWND hParent, BOOL bSkipKeyAgreement, const Blob* pCMPBundle,
                          BOOL bCheckUsagePeriod, BOOL bSilent, char* pszInfo);

// ImportReceivedCertificates loads the bundle (a DER ContentInfo or a single
// certificate) into a temporary store and checks every certificate against
// the issuer store; without one the bundle's certificates vouch for each
// other. When not silent and dialogs are on (or bAskAlways), the operator
// sees the list and is asked (No: 12). Then the certificates the file store
// lacks are added. A failure is reported into the error outputs (either may
// be null; the text at least 1,025 bytes) and shown only with bShowErrors
// while asking. 0; 1; 12; 49 the stores; the checks' codes.
DWORD ImportReceivedCertificates(const Blob* pBundle, BOOL bSilent, HWND hParent, DWORD* pdwErrorCode,
                                 char* pszErrorText, IFSCertificates* pIssuerStore, BOOL bFromKeyContainer,
                                 BOOL bShowErrors, BOOL bSkipTrustedList, BOOL bAskAlways);

// CheckBundleCertificatesKnown: 0 when every certificate of the bundle is
// vouched for by the issuer store (with bRequireKnown, and is already in
// it), the trusted list left out; 49 when the bundle cannot be loaded; else
// the check's code.
DWORD CheckBundleCertificatesKnown(const Blob* pBundle, IFSCertificates* pIssuerStore, BOOL bRequireKnown);

#endif
