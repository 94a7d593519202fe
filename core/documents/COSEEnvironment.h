#ifndef OVSIGN_DOCUMENTS_COSEENVIRONMENT_H
#define OVSIGN_DOCUMENTS_COSEENVIRONMENT_H

// Where the COSE exports find the certificate store (the current key they
// read from the signing key environment, as every signing export does). The
// store's owners sit above this folder and put their entries here when
// linked in; tests put their own. A step whose entry is null fails.

#include <cstddef>

#include "formats/ISPKIFormats.h"
#include "winport.h"

struct COSEEnvironment {
  // As COSEServices (documents/COSECores.h).
  DWORD (*FindCertificateByKeyID)(const BYTE* pKeyID, size_t cbKeyID, IPKICertificate** ppCertificate);
  DWORD (*CheckCertificate)(IPKICertificate* pCertificate);
};

// TheCOSEEnvironment: the process's entries.
COSEEnvironment& TheCOSEEnvironment();

#endif
