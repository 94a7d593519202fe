#ifndef OVSIGN_CONTEXTS_CONTEXTBLOBS_H
#define OVSIGN_CONTEXTS_CONTEXTBLOBS_H

// The caller's bytes with 64-bit lengths as the formats adapter's blobs.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// CtxInputBlob: a view of the caller's bytes.
inline Blob CtxInputBlob(const BYTE* pData, ULONGLONG qwLength) {
  return {DWORD(qwLength), const_cast<BYTE*>(pData)};
}

// CtxHandOutBlob gives an adapter blob to the caller as library memory.
inline void CtxHandOutBlob(Blob* pBlob, BYTE** ppData, ULONGLONG* pqwLength) {
  *ppData = pBlob->data;
  *pqwLength = pBlob->length;
  *pBlob = {0, nullptr};
}

#endif
