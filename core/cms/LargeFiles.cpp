/*
 * Measures a named file through a short-lived read handle.
 */
#include "cms/LargeFiles.h"

BOOL IsLargeFile(const char* pszFileName) {
  if (pszFileName == nullptr)
    return FALSE;
  HANDLE hFile = CreateFile(pszFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE)
    return FALSE;
  const DWORD dwSize = GetFileSize(hFile, nullptr);
  CloseHandle(hFile);
  // INVALID_FILE_SIZE is the largest DWORD, so it would pass the size test alone.
  return dwSize != INVALID_FILE_SIZE && dwSize >= kLargeFileSize;
}
