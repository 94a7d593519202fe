#ifndef OVSIGN_FORMATS_CODECS_TEXTCODECS_H
#define OVSIGN_FORMATS_CODECS_TEXTCODECS_H

// Base64 (RFC 4648, section 4) and Base45 (RFC 9285) codecs. Results come
// from the PKI formats adapter's allocator, so callers free them with
// OVFreeMemory (CodecFreeMemory inside the library); decoded blobs are
// allocated only after the text has been validated.

#include "formats/ISPKIFormats.h"

// Memory handed to callers: the adapter's while it exists, else the C heap
// (the codecs also run where the library is not started, e.g. fuzzing).
// CodecAllocMemory gives a zeroed block or null.
void* CodecAllocMemory(size_t cb);
void CodecFreeMemory(void* p);
BOOL CodecAllocBlob(Blob* pBlob, DWORD cb);

// 4 * ceil(n / 3) + 1 (the text and its NUL); 0 for an empty blob.
ULONGLONG Base64EncodedSize(const Blob* pBlob);
// Encodes into pszText, or when it is null into a new block; null for an
// empty blob or a failed allocation.
char* Base64Encode(const Blob* pBlob, char* pszText);
// Exactly cch characters; with bSkipInvalid characters outside the alphabet
// are ignored, else they fail the decoding.
BOOL Base64DecodeEx(const char* pszText, size_t cch, Blob* pBlob, BOOL bSkipInvalid);
BOOL Base64Decode(const char* pszText, Blob* pBlob);

char* Base45Encode(const Blob* pBlob, char* pszText);
// Refuses lower-case letters, a length that leaves 1 over when divided by
// 3, and groups worth more than 16 (or 8) bits.
BOOL Base45Decode(const char* pszText, Blob* pBlob);

#endif
