#ifndef OVSIGN_KEYS_KEYCONTAINEREXPORT_H
#define OVSIGN_KEYS_KEYCONTAINEREXPORT_H

// Writing chosen keys of an opened key object out again: each into a key
// container of its own, or all of them with their certificates into one
// PFX; and writing a key back to its own file or device with its
// certificates once they have been found. Keys are named by their 32-byte
// public-key identifiers, passed back to back.

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "formats/ISPKIFormats.h"
#include "winport.h"

// ExportKeyContainer: for each identifier the key it names in a container
// of its own under the new password, into pBlobs[i] (formats blobs the
// caller frees with FreeBlob). 0 (also for no identifiers); 33 when a key
// is not found or cannot be written, with no blob left.
DWORD ExportKeyContainer(IPKIPrivateKey* pKey, const char* pszPassword, DWORD dwCount, const BYTE* pIDs,
                         Blob* pBlobs);

// ExportKeyContainerPFX: the keys the identifiers name in one PFX under the
// new password, each with the identifier of its certificate when one is
// found (among the certificates kept with the key and pCertificate's
// companions, then in the file store); pFlags[i] nonzero takes the key's
// own identifier as its certificate's. With bWithCertificates the found
// certificates go in with their chains (or alone when no chain is built).
// 0, or 33 with no blob left.
DWORD ExportKeyContainerPFX(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszPassword,
                            DWORD dwCount, const BYTE* pIDs, const uint32_t* pFlags, BOOL bWithCertificates,
                            Blob* pBlob);

// RunKeyContainerExport is the export step every key export shares: the
// password given, else asked of the operator (12 unreported, other codes
// reported with the password text of the container kind), the progress
// window, `write` with the password, and its failure reported with the
// export text. The password copy is wiped; bSilent keeps every window shut.
DWORD RunKeyContainerExport(const char* pszPassword, bool bPFX, BOOL bSilent, HWND hParent,
                            const std::function<DWORD(const char* pszPassword)>& write);

// SaveKeyWithCertificates writes the key back where it was read from with
// the certificates of the bundle (null: the certificate's chain), under the
// password that opened it: to its device as kind 6, or to its key file
// through a temporary file that replaces it only when wholly written (the
// file stays read-only); a container that does not open again with the
// password is not written. The cached password is forgotten afterwards. 0;
// 7 no cached password; 65534 an empty one; 18, 20 the file or device
// write; 33; a chain's code.
DWORD SaveKeyWithCertificates(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pBundle);

// GetKeyContainerKinds: the kinds of keys a container holds (1 national, 2
// RSA, 4 ECDSA) into *pdwKinds when given. 0; 24 the container does not
// open with the password; 33.
DWORD GetKeyContainerKinds(const Blob* pContainer, const char* pszPassword, uint32_t* pdwKinds);

// GetBuiltInPassPhrase copies the installation's pass phrase of containers
// on media that guard access themselves; false when it is not set.
bool GetBuiltInPassPhrase(char* pszPassPhrase, size_t cbPassPhrase);

#endif
