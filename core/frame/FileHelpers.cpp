#include "frame/FileHelpers.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

namespace {

// winport takes the POSIX open flags in CreateFile's creation argument: 0
// opens an existing file, 0x600 creates or truncates it.
const DWORD kOpenExisting = 0;
const DWORD kCreateOrTruncate = 0x600;

template <class T>
int ReadWhole(const char* pszPath, T** ppData, DWORD* pdwSize, int resultIfEmpty, DWORD dwExtra) {
  *ppData = nullptr;
  HANDLE hFile = OpenInputFile(pszPath);
  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  DWORD dwSize = GetFileSize(hFile, nullptr);
  if (dwSize == INVALID_FILE_SIZE) {
    CloseHandle(hFile);
    return 0;
  }
  if (pdwSize != nullptr)
    *pdwSize = dwSize;
  if (dwSize == 0) {
    CloseHandle(hFile);
    return resultIfEmpty;
  }
  T* pData = new (std::nothrow) T[dwSize + dwExtra];
  DWORD dwRead = 0;
  if (pData == nullptr || !ReadFile(hFile, pData, dwSize, &dwRead, nullptr) || dwRead != dwSize) {
    delete[] pData;
    CloseHandle(hFile);
    return 0;
  }
  CloseHandle(hFile);
  *ppData = pData;
  return 1;
}

} // namespace

HANDLE OpenInputFile(const char* pszPath) {
  if (pszPath == nullptr)
    return INVALID_HANDLE_VALUE;
  HANDLE hFile = CreateFile(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, kOpenExisting,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE || GetFileType(hFile) == FILE_TYPE_DISK)
    return hFile;
  // A device or FIFO reports no size worth trusting: /dev/zero would read
  // as empty, a FIFO as whatever a writer sends.
  CloseHandle(hFile);
  return INVALID_HANDLE_VALUE;
}

bool IsReplaceableOutput(const char* pszPath) {
  if (pszPath == nullptr || *pszPath == 0)
    return false;
  std::string path(pszPath);
  for (char& c : path)
    if (c == '\\')
      c = '/';
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

int ReadFileData(const char* pszPath, BYTE** ppData, DWORD* pdwSize, int resultIfEmpty) {
  if (ppData == nullptr)
    return 0;
  return ReadWhole(pszPath, ppData, pdwSize, resultIfEmpty, 0);
}

int ReadFileInPieces(const char* pszPath, const std::function<bool(const BYTE*, DWORD)>& piece) {
  HANDLE hFile = OpenInputFile(pszPath);
  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  const DWORD kPiece = 1 << 20;
  BYTE* pBuffer = new (std::nothrow) BYTE[kPiece];
  int result = 0;
  for (DWORD dwRead = 0; pBuffer != nullptr;) {
    if (!ReadFile(hFile, pBuffer, kPiece, &dwRead, nullptr))
      break;
    if (dwRead == 0) {
      result = 1;
      break;
    }
    if (!piece(pBuffer, dwRead))
      break;
  }
  delete[] pBuffer;
  CloseHandle(hFile);
  return result;
}

int ReadTextFile(const char* pszPath, char** ppszText) {
  if (ppszText == nullptr)
    return 0;
  DWORD dwSize = 0;
  if (ReadWhole(pszPath, ppszText, &dwSize, 0, 1) != 1)
    return 0;
  (*ppszText)[dwSize] = '\0';
  return 1;
}

int WriteFileData(const char* pszPath, const BYTE* pData, DWORD dwSize) {
  if (pszPath == nullptr || (pData == nullptr && dwSize != 0) || !IsReplaceableOutput(pszPath))
    return 0;
  HANDLE hFile = CreateFile(pszPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, kCreateOrTruncate,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  DWORD dwWritten = 0;
  BOOL bOk = dwSize == 0 || WriteFile(hFile, pData, dwSize, &dwWritten, nullptr);
  CloseHandle(hFile);
  return bOk && dwWritten == dwSize ? 1 : 0;
}

std::string TemporaryPathBeside(const char* pszPath) {
  static std::atomic<unsigned> s_nCounter{0};
  char suffix[48];
  snprintf(suffix, sizeof suffix, ".%lu-%u.part", (unsigned long)GetCurrentProcessId(), ++s_nCounter);
  return std::string(pszPath) + suffix;
}

int WriteFileDataReplacing(const char* pszPath, const BYTE* pData, DWORD dwSize) {
  if (!IsReplaceableOutput(pszPath))
    return 0;
  const std::string temporary = TemporaryPathBeside(pszPath);
  // rename replaces the target in one step: a reader sees the old file or
  // the new one, never part of either.
  if (WriteFileData(temporary.c_str(), pData, dwSize) && std::rename(temporary.c_str(), pszPath) == 0)
    return 1;
  DeleteFile(temporary.c_str());
  return 0;
}
