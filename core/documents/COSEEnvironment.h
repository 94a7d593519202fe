#ifndef OVSIGN_DOCUMENTS_COSEENVIRONMENT_H
#define OVSIGN_DOCUMENTS_COSEENVIRONMENT_H

// Where the COSE exports find the current key and the certificate store.
// Their owners sit above this folder and put their entries here when
// linked in; tests put their own. A step whose entry is null fails.

#include <cstddef>

#include "formats/ISPKIFormats.h"
#include "winport.h"

struct COSEEnvironment {
  // The current private key and its own certificate, no reference added;
  // FALSE when no key has been read.
  BOOL (*GetCurrentKey)(IPKIPrivateKey** ppKey, IPKICertificate** ppCertificate);
  // Whether the current key and its certificate may sign now: 0, or a code.
  DWORD (*CheckPrivateKeyUsable)();
  // As COSEServices (documents/COSECores.h).
  DWORD (*FindCertificateByKeyID)(const BYTE* pKeyID, size_t cbKeyID, IPKICertificate** ppCertificate);
  DWORD (*CheckCertificate)(IPKICertificate* pCertificate);
};

// TheCOSEEnvironment: the process's entries.
COSEEnvironment& TheCOSEEnvironment();

#endif
