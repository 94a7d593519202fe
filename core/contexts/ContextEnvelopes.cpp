/*
 * Carries data between callers' 64-bit lengths and 32-bit blobs, and hands results out as memory
 * or as a file. CtxHandOut takes the blob over and leaves it cleared on every path, so its caller
 * must not free it again. CtxWriteOutput leaves the bytes with its caller.
 */
#include "contexts/ContextEnvelopes.h"

#include "contexts/ContextFrames.h"
#include "formats/FormatsStartup.h"
#include "frame/FileHelpers.h"
#include "ovsign.h"

Blob CtxBlob(const BYTE* pData, ULONGLONG qwLength) {
  // Without this check the cast would cut a length of 0x100000000 to 0.
  if (qwLength > 0xFFFFFFFFULL)
    return {0, nullptr};
  return {DWORD(qwLength), const_cast<BYTE*>(pData)};
}

DWORD CtxHandOut(Blob* pEncoded, const char* pszText, BYTE** ppOut, ULONGLONG* pqwOutLength) {
  // The blob's bytes are what OVCtxFreeMemory frees.
  if (ppOut == nullptr || pqwOutLength == nullptr) {
    FormatsFreeMemory(pEncoded->data);
    *pEncoded = {0, nullptr};
    return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  }
  if (pEncoded->length == 0) {
    FormatsFreeMemory(pEncoded->data);
    *pEncoded = {0, nullptr};
    *ppOut = nullptr;
    *pqwOutLength = 0;
    return 0;
  }
  *ppOut = pEncoded->data;
  *pqwOutLength = pEncoded->length;
  *pEncoded = {0, nullptr};
  return 0;
}

DWORD CtxWriteOutput(const char* pszOutput, const BYTE* pData, ULONGLONG qwLength, const char* pszText) {
  if (pszOutput == nullptr || qwLength > 0xFFFFFFFFULL || !WriteFileDataReplacing(pszOutput, pData, DWORD(qwLength)))
    return CtxFileFault(pszText);
  return 0;
}
