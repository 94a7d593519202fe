#ifndef OVSIGN_CONTEXTS_CONTEXTENVELOPES_H
#define OVSIGN_CONTEXTS_CONTEXTENVELOPES_H

// What the enveloping and developing exports of contexts share: their
// 64-bit lengths turned into the adapter's blobs, results handed out with
// 64-bit lengths, and outputs written beside and then put in place.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// CtxBlob: the bytes as a blob; none for a length beyond the adapter's 32
// bits (such an input is refused as not decoding).
Blob CtxBlob(const BYTE* pData, ULONGLONG qwLength);

// CtxHandOut gives an adapter blob to the caller (OVCtxFreeMemory frees it;
// an empty one as null and 0): 0, or 2 reported with the text when an
// output is missing (the blob is freed then).
DWORD CtxHandOut(Blob* pEncoded, const char* pszText, BYTE** ppOut, ULONGLONG* pqwOutLength);

// CtxWriteOutput writes the bytes to a file of its own beside the output
// and puts it in the output's place: 0, or the file fault with the text.
DWORD CtxWriteOutput(const char* pszOutput, const BYTE* pData, ULONGLONG qwLength, const char* pszText);

#endif
