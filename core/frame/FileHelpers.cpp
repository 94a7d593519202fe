/*
 * Reads and writes files for callers that pass path names, answering 1 for complete success and 0
 * for failure. Reading starts at OpenInputFile, which lets only disk files through;
 * ReadFileInPieces alone goes on to try a refused path as a FIFO. WriteFileData and
 * WriteFileDataReplacing ask IsReplaceableOutput before they touch the target, while
 * WriteNewPrivateFile relies on exclusive creation instead. Buffers handed out belong to the
 * caller.
 */
#include "frame/FileHelpers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace {

// winport takes the POSIX open flags in CreateFile's creation argument: 0
// opens an existing file, 0x600 creates or truncates it.
const DWORD kOpenExisting = 0;
const DWORD kCreateOrTruncate = 0x600;

// A path of the exports (either slash) as the system takes it.
std::string SystemPath(const char* pszPath) {
  // The path must not be null here; callers test it first.
  std::string path(pszPath);
  for (char& c : path)
    if (c == '\\')
      c = '/';
  return path;
}

// Reads a FIFO to its writer's end, once the writer sent its first bytes or
// went within the wait; 0 with no writer by then (a writer-less FIFO would
// read as empty at once).
int ReadFifoInPieces(const char* pszPath, BYTE* pBuffer, DWORD dwPiece,
                     const std::function<bool(const BYTE*, DWORD)>& piece) {
  const std::string path = SystemPath(pszPath);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
    return 0;
  // Without O_NONBLOCK, opening a FIFO for reading would wait until some writer opens it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return 0;
  pollfd wait = {fd, POLLIN, 0};
  int result = 0;
  // The type is tested again on the open descriptor, since the name may have come to mean another
  // file after stat. Once poll reports data or a departed writer, blocking mode is restored, so
  // that read waits for a slow writer instead of failing between its pieces.
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && poll(&wait, 1, kFifoWriterWaitMs) == 1 &&
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
    for (;;) {
      const ssize_t n = read(fd, pBuffer, dwPiece);
      if (n < 0 && errno == EINTR)
        continue;
      // Only the writer's end counts as success; a read error or a piece answered with false
      // leaves the result 0.
      if (n == 0)
        result = 1;
      if (n <= 0 || !piece(pBuffer, DWORD(n)))
        break;
    }
  }
  close(fd);
  return result;
}

// Shared by the byte and text readers. dwExtra adds elements after the data, which are left unset
// for the caller to fill. The size output is set before the reading, so it can be nonzero although
// 0 is returned; the data output is the one to trust.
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
  // A file that shrank after its size was taken gives fewer bytes and is a failure, not a shorter
  // result.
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
  const std::string path = SystemPath(pszPath);
  struct stat st;
  // stat follows links, so a link is judged by its target. Errors other than a missing name, such
  // as a folder that may not be searched, count as not replaceable.
  if (stat(path.c_str(), &st) != 0)
    return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

int ReadFileData(const char* pszPath, BYTE** ppData, DWORD* pdwSize, int resultIfEmpty) {
  if (ppData == nullptr)
    return 0;
  return ReadWhole(pszPath, ppData, pdwSize, resultIfEmpty, 0);
}

// The same buffer serves every piece, so the callback must copy what it wants to keep. A file of
// 2.5 MiB comes as two pieces of 1 MiB and one of 0.5 MiB when reads are full; the next read gives
// 0 bytes and sets the result to 1.
int ReadFileInPieces(const char* pszPath, const std::function<bool(const BYTE*, DWORD)>& piece) {
  const DWORD kPiece = 1 << 20;
  HANDLE hFile = OpenInputFile(pszPath);
  if (hFile == INVALID_HANDLE_VALUE) {
    if (pszPath == nullptr)
      return 0;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kPiece]);
    return buffer ? ReadFifoInPieces(pszPath, buffer.get(), kPiece, piece) : 0;
  }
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
  // A file of 5 bytes gets 6 elements, with the terminator at index 5. An empty file has no buffer
  // to terminate, so it must leave here.
  if (ReadWhole(pszPath, ppszText, &dwSize, 0, 1) != 1)
    return 0;
  (*ppszText)[dwSize] = '\0';
  return 1;
}

int WriteFileData(const char* pszPath, const BYTE* pData, DWORD dwSize) {
  // The test comes before CreateFile, which would already truncate the target. A write that fails
  // later does not bring the old contents back; WriteFileDataReplacing is for callers that need
  // them.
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

bool WriteWhole(int fd, const BYTE* pData, size_t cbData) {
  size_t done = 0;
  while (done < cbData) {
    const ssize_t n = write(fd, pData + done, cbData - done);
    if (n < 0 && errno == EINTR)
      continue;
    // Stopping at 0 as well keeps a descriptor that accepts nothing from looping forever.
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
}

int WriteNewPrivateFile(const char* pszPath, const BYTE* pData, DWORD dwSize) {
  if (pszPath == nullptr || *pszPath == '\0' || (pData == nullptr && dwSize != 0))
    return 0;
  const std::string path = SystemPath(pszPath);
  // O_EXCL refuses any existing name, a dangling link included.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0)
    return 0;
  const bool ok = WriteWhole(fd, pData, dwSize) && fsync(fd) == 0;
  // Closed on its own line so that the descriptor is released even when the writing failed; an
  // error from close also counts as failure.
  const bool closed = close(fd) == 0;
  if (ok && closed)
    return 1;
  // Reached only after the exclusive open succeeded, so the file removed is one this call created.
  unlink(path.c_str());
  return 0;
}

std::string TemporaryPathBeside(const char* pszPath) {
  static std::atomic<unsigned> s_nCounter{0};
  char suffix[48];
  // The process id separates processes and the atomic counter separates threads: out.bin may
  // become out.bin.1234-1.part, then out.bin.1234-2.part.
  snprintf(suffix, sizeof suffix, ".%lu-%u.part", (unsigned long)GetCurrentProcessId(), ++s_nCounter);
  return std::string(pszPath) + suffix;
}

int WriteFileDataReplacing(const char* pszPath, const BYTE* pData, DWORD dwSize) {
  // Tested on the final name, because rename would put a regular file in place of a FIFO or
  // device.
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
