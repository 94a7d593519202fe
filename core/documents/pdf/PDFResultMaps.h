#ifndef OVSIGN_DOCUMENTS_PDF_PDFRESULTMAPS_H
#define OVSIGN_DOCUMENTS_PDF_PDFRESULTMAPS_H

// The result codes of docseal (docseal/PDFRecords.h) and the library's own,
// each way, and the hash ids both sides share.

#include "winport.h"

// PDFErrorToOV: a docseal code as the library's; above the last docseal
// code, 65535.
DWORD PDFErrorToOV(DWORD dwPDFError);

// OVErrorToPDF: a library code as docseal's; a code docseal has no place
// for becomes PDF_ERROR_GENERAL.
DWORD OVErrorToPDF(DWORD dwError);

// HashIdFromKind: the PDF_HASH_* id of the library's (hash kind, size in
// bytes): kind 1 GOST 34.311, 2 SHA, 3 DSTU 7564; 0 for any other pair.
DWORD HashIdFromKind(ULONGLONG qwHashKind, DWORD dwHashSize);

// PDFHashSize: the digest size of a hash id in bytes, 0 for an unknown id.
DWORD PDFHashSize(DWORD dwHashId);

#endif
