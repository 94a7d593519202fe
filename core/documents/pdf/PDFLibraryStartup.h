#ifndef OVSIGN_DOCUMENTS_PDF_PDFLIBRARYSTARTUP_H
#define OVSIGN_DOCUMENTS_PDF_PDFLIBRARYSTARTUP_H

// The loader of docseal and the scope the PDF exports run in.
// PDFLibraryInitialize and PDFLibraryFinalize are declared with the other
// document library's (documents/DocumentLibrariesStartup.h).

#include "documents/pdf/PDFBodies.h"
#include "winport.h"

// PDFLibraryLoad loads docseal from ovsign's own folder on first use (the
// bound file name of OutsideLibraries::PDFLibrary) and counts every
// successful call; FALSE when the file or PDFGetInterface is missing
// (nothing stays loaded).
BOOL PDFLibraryLoad();
// PDFLibraryGetInterface: what PDFGetInterface answers (nonzero with a new
// IPDF); 0 while docseal is not loaded.
DWORD PDFLibraryGetInterface(IPDF** ppPDF);
// PDFLibraryUnload drops one load; the last frees docseal.
void PDFLibraryUnload();

// PDFLibraryScope: the binding's IPDF (null while not initialised) and the
// library's formats object, for a PDF export's body.
PDFScope PDFLibraryScope();

#endif
