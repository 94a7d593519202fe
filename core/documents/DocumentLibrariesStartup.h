#ifndef OVSIGN_DOCUMENTS_DOCUMENTLIBRARIESSTARTUP_H
#define OVSIGN_DOCUMENTS_DOCUMENTLIBRARIESSTARTUP_H

// Start and stop of the bindings of the XML signature library ovdsig and the
// PDF library docseal. Initialisation ignores their failures.

#include "winport.h"

// XMLLibraryInitialize loads ovdsig and takes IXML on the first call
// (65534 when ovdsig is missing, 65535 when it gives no interface);
// reference counted.
DWORD XMLLibraryInitialize();
// XMLLibraryFinalize drops one reference; the last unloads ovdsig.
void XMLLibraryFinalize();
// XMLLibraryForOperation: the IXML object for an XML export, 0; 1 when the
// XML library is not initialised, and why (a library without its entry
// point) goes to the events log then rather than at every start.
DWORD XMLLibraryForOperation(void** ppXML);
// XMLSetParameter passes a run-time parameter to the XML library; 1 when it
// is not initialised.
DWORD XMLSetParameter(const char* pszName, const void* pValue, DWORD dwSize);
// PDFLibraryInitialize and PDFLibraryFinalize: the same for docseal
// (documents/pdf/PDFLibraryStartup.cpp); a nonzero docseal code of
// SetCryptoProvider comes back as the library's code.
DWORD PDFLibraryInitialize();
void PDFLibraryFinalize();

#endif
