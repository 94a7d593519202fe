#ifndef OVSIGN_FORMATS_CODECS_COMPRESSION_H
#define OVSIGN_FORMATS_CODECS_COMPRESSION_H

// zlib streams (RFC 1950) in and out; results from CodecAllocMemory, freed
// by callers with OVFreeMemory.

#include "winport.h"

// Decompressed output above this many bytes is refused (a decompression
// bomb costs at most this much memory and time linear in it).
const DWORD kMaxUncompressedSize = 128u * 1024 * 1024;

// Level 0 to 9; the length output is required. With ppOut null only the
// length is reported.
BOOL CompressData(DWORD dwLevel, const BYTE* pData, DWORD cbData, BYTE** ppOut, DWORD* pcbOut);
// Inflates the stream in one pass into a growing buffer, refusing more than
// cbLimit bytes of output; FALSE for a damaged or truncated stream.
BOOL UncompressData(const BYTE* pData, DWORD cbData, BYTE** ppOut, DWORD* pcbOut,
                    DWORD cbLimit = kMaxUncompressedSize);

#endif
