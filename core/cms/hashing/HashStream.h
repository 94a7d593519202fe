#ifndef OVSIGN_CMS_HASHSTREAM_H
#define OVSIGN_CMS_HASHSTREAM_H

// Hash contexts of the OVHash*Ctx exports: a GOST 34.311 stream with a zero
// start vector under a given S-box or the library's default one, registered so that a caller's handle is used
// only while it is known. Results are result codes: 0, 2 for an unknown
// handle or a bad argument, 6 when the context cannot be registered, 34 when
// the provider fails. A context that failed is gone: its handle is unknown
// afterwards.

#include "winport.h"

const DWORD kHashStreamSize = 32;

// HashStreamBegin starts a stream under the 64-byte S-box (null: the
// default set).
DWORD HashStreamBegin(const BYTE* pSBox, void** phStream);
DWORD HashStreamContinue(void* hStream, const BYTE* pData, DWORD dwLength);
// HashStreamEnd writes the 32-byte hash and frees the context either way.
DWORD HashStreamEnd(void* hStream, BYTE* pHash);
// HashStreamFree drops the context; nothing for an unknown handle.
void HashStreamFree(void* hStream);

#endif
