// The adapter's operations on the versions of the registration records;
// the rules themselves are RegistrationVersions'.

#include "formats/messages/RegistrationRecords.h"
#include "formats/messages/RegistrationVersions.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

// Puts the record version rules behind SPKIFormats methods, testing pointers and ranges before the
// byte functions run. Parameters records arrive without a length, so their buffers must have the
// full 2827 bytes. Registration data records arrive as a Blob, and the texts returned point into
// it, so it must outlive them. Raising alone builds a new record.
BOOL SPKIFormats::CopyOrvelParamsNewFields(BYTE* pDestination, const BYTE* pSource) {
  if (pDestination && pSource) ovreg::CopyParamsNewFields(pDestination, pSource);
  return TRUE;
}

BOOL SPKIFormats::GetOrvelParamsMinimumVersion(const BYTE* pParams, DWORD* pdwVersion) {
  if (!pdwVersion) return FALSE;
  *pdwVersion = pParams ? ovreg::ParamsMinimumVersion(pParams) : 1;
  return TRUE;
}

BOOL SPKIFormats::GetRegistrationDataHeaderSize(DWORD dwVersion, DWORD* pdwSize) {
  // The range is tested before narrowing: where DWORD is 64 bits wide, 0x100000007 would otherwise
  // pass as version 7.
  uint32_t size = dwVersion <= 7 ? ovreg::RegistrationHeaderSize((uint32_t)dwVersion) : 0;
  if (!size) return FALSE;
  if (pdwSize) *pdwSize = size;
  return TRUE;
}

BOOL SPKIFormats::GetRegistrationDataText4(const Blob* pRecord, LPCSTR* ppszText) {
  return pRecord && ovreg::RegistrationText4(pRecord->data, pRecord->length, ppszText);
}

BOOL SPKIFormats::GetRegistrationDataVersion6Values(const Blob* pRecord, BOOL* pbFlag, DWORD* pdwValues,
                                                    LPCSTR* ppszText) {
  ovreg::RegistrationVersion6Values v;
  if (!pRecord || !pbFlag || !ovreg::ReadRegistrationVersion6Values(pRecord->data, pRecord->length, &v))
    return FALSE;
  *pbFlag = v.flag;
  // With the flag clear the call succeeds but leaves pdwValues and ppszText untouched.
  if (!v.flag) return TRUE;
  if (pdwValues)
    for (int i = 0; i < 3; ++i) pdwValues[i] = v.values[i];
  if (ppszText) *ppszText = v.text;
  return TRUE;
}

BOOL SPKIFormats::IsValidRegistrationData(const Blob* pRecord) {
  return pRecord && ovreg::IsValidRegistrationRecord(pRecord->data, pRecord->length);
}

BOOL SPKIFormats::RaiseRegistrationDataVersion(DWORD dwMinimumVersion, const Blob* pRecord, Blob* pNew) {
  if (!pRecord || !pNew || dwMinimumVersion > 7) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    uint32_t minimum = (uint32_t)dwMinimumVersion;
    ULONGLONG size = ovreg::RaisedRegistrationSize(pRecord->data, pRecord->length, minimum);
    Blob out = {0, nullptr};
    if (!size || !AllocBlob(&out, size)) return FALSE;
    // The raise skips absent fields, so it relies on the allocated bytes being zero.
    if (!ovreg::RaiseRegistrationRecord(pRecord->data, pRecord->length, minimum, out.data, size)) {
      FreeBlob(&out);
      return FALSE;
    }
    *pNew = out;
    return TRUE;
  });
}
