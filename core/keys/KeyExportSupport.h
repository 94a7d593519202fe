#ifndef OVSIGN_KEYS_KEYEXPORTSUPPORT_H
#define OVSIGN_KEYS_KEYEXPORTSUPPORT_H

// What the key exports share: blob outputs handed to the caller and the
// whole-file forms of the data exports.

#include "SecureWipe.h"
#include "formats/ISPKIFormats.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

inline BOOL IsExportSilent() { return TheLibraryState().UIMode() ? FALSE : TRUE; }

// Empties a blob output the caller gave (either pointer may be null).
inline void ClearBlobOutput(BYTE** ppData, DWORD* pdwLength) {
  if (ppData != nullptr)
    *ppData = nullptr;
  if (pdwLength != nullptr)
    *pdwLength = 0;
}

// Hands a formats blob to the caller, who frees it with OVFreeMemory.
inline void HandOutBlob(Blob* pBlob, BYTE** ppData, DWORD* pdwLength) {
  *ppData = pBlob->data;
  *pdwLength = static_cast<DWORD>(pBlob->length);
  *pBlob = {0, nullptr};
}

// WithKeyFile runs the data form of an export on a key file's bytes (wiped
// after); a file that cannot be read is reported and gives 2.
template <class Body>
DWORD WithKeyFile(const char* pszFileName, Body&& body) {
  BYTE* pData = nullptr;
  DWORD dwSize = 0;
  if (pszFileName == nullptr || !ReadFileData(pszFileName, &pData, &dwSize, 0)) {
    ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з особистим ключем"), OV_ERROR_BAD_PARAMETER,
                IsExportSilent());
    return OV_ERROR_BAD_PARAMETER;
  }
  const DWORD r = body(pData, dwSize);
  ov::SecureWipe(pData, dwSize);
  delete[] pData;
  return r;
}

#endif
