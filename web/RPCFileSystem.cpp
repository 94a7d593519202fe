#include "RPCFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "FileDialogs.h"

namespace {

// The creation argument winport takes: 0 opens an existing file, the POSIX
// create and truncate bits make or empty it. A path was allowed as it
// resolved when it was checked; a link swapped in for its last component
// since then is not followed.
constexpr DWORD kOpenExisting = WP_O_NOFOLLOW;
constexpr DWORD kCreateOrTruncate = WP_O_CREAT | WP_O_TRUNC | WP_O_NOFOLLOW;
constexpr DWORD kCreateNew = WP_O_CREAT | WP_O_EXCL | WP_O_NOFOLLOW;
constexpr DWORD kCopyBlock = 1048576;

// A file handle closed on every path.
class File {
 public:
  File(const char* pszPath, DWORD dwAccess, DWORD dwShare, DWORD dwCreation)
      : m_h(CreateFile(pszPath, dwAccess, dwShare, nullptr, dwCreation, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return m_h; }
  void Close() {
    if (m_h != INVALID_HANDLE_VALUE)
      CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
  }
  // Seek moves to an offset from the start; offset 0 stays where it is.
  bool Seek(ULONGLONG qwOffset) {
    if (qwOffset == 0)
      return true;
    if (qwOffset > static_cast<ULONGLONG>(LONG_MAX))
      return false;
    SetLastError(NO_ERROR);
    return SetFilePointer(m_h, static_cast<LONG>(qwOffset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
           GetLastError() == NO_ERROR;
  }
  bool ReadExactly(BYTE* pb, DWORD cb) {
    DWORD cbRead = 0;
    return ::ReadFile(m_h, pb, cb, &cbRead, nullptr) && cbRead == cb;
  }
  bool WriteExactly(const BYTE* pb, DWORD cb) {
    DWORD cbWritten = 0;
    return ::WriteFile(m_h, pb, cb, &cbWritten, nullptr) && cbWritten == cb;
  }

 private:
  HANDLE m_h;
};

bool FitsPath(const char* pszPath) { return pszPath != nullptr && strnlen(pszPath, kRPCMaxPath + 1) <= kRPCMaxPath; }

// The path in a buffer of the object's own.
struct PathBuffer {
  char sz[kRPCMaxPath + 1] = {};
  bool Set(const char* pszPath) {
    if (!FitsPath(pszPath))
      return false;
    strcpy(sz, pszPath);
    return true;
  }
};

// An optional text of the panels: null stays null, a longer one is refused.
bool FitsOptional(const char* pszText) { return pszText == nullptr || FitsPath(pszText); }

// A new file: removed again when it could not be written whole.
bool WriteNewFile(const char* pszPath, const BYTE* pbData, DWORD cbData) {
  File file(pszPath, GENERIC_READ | GENERIC_WRITE, 0, kCreateNew);
  if (!file.IsOpen())
    return false;
  const bool ok = file.WriteExactly(pbData, cbData);
  file.Close();
  if (!ok)
    ::DeleteFile(pszPath);
  return ok;
}

// An existing file: the data goes to a new file beside it with its mode
// (and, where this user may, its owner), flushed, then renamed over it.
bool ReplaceFile(const char* pszPath, const struct stat& old, const BYTE* pbData, DWORD cbData) {
  char szFolder[kRPCMaxPath + 1];
  if (!GetFolderOfPath(pszPath, szFolder))
    return false;
  std::string temp = std::string(szFolder) + ".ovsignrpc-XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // A file the user may write in a folder he may not: written in place,
    // as before, rather than not at all.
    File file(pszPath, GENERIC_READ | GENERIC_WRITE, 0, kCreateOrTruncate);
    return file.IsOpen() && file.WriteExactly(pbData, cbData);
  }
  if (fd < 0)
    return false;
  bool ok = fchmod(fd, old.st_mode & 07777) == 0;
  if (ok && fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Another user's file becomes this user's; its mode still holds.
  }
  if (ok) {
    File file(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, kOpenExisting);
    ok = file.IsOpen() && file.WriteExactly(pbData, cbData);
  }
  // A full disk may show only when the data reaches it.
  ok = ok && fsync(fd) == 0;
  close(fd);
  ok = ok && rename(temp.c_str(), pszPath) == 0;
  if (!ok)
    unlink(temp.c_str());
  return ok;
}

}  // namespace

// ---- File routines --------------------------------------------------------

BOOL ReadWholeFile(const char* pszPath, BYTE** ppbData, DWORD* pcbData, BOOL bEmptyAllowed) {
  if (ppbData == nullptr || pcbData == nullptr)
    return FALSE;
  File file(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, kOpenExisting);
  if (!file.IsOpen())
    return FALSE;
  const DWORD cb = ::GetFileSize(file.Get(), nullptr);
  if (cb == INVALID_FILE_SIZE || cb > kRPCMaxTransfer)
    return FALSE;
  if (cb == 0) {
    *ppbData = nullptr;
    *pcbData = 0;
    return bEmptyAllowed;
  }
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[cb]);
  if (!data || !file.ReadExactly(data.get(), cb))
    return FALSE;
  *ppbData = data.release();
  *pcbData = cb;
  return TRUE;
}

BOOL WriteWholeFile(const char* pszPath, const BYTE* pbData, DWORD cbData) {
  char szPath[kRPCMaxPath + 1];
  if ((pbData == nullptr && cbData != 0) || cbData > kRPCMaxTransfer ||
      !NormalizePath(pszPath, szPath, RPC_PATH_FILE))
    return FALSE;
  struct stat st;
  if (lstat(szPath, &st) != 0) {
    if (errno != ENOENT)
      return FALSE;
    if (WriteNewFile(szPath, pbData, cbData))
      return TRUE;
    // Another request may have made it since: then it is replaced.
    if (lstat(szPath, &st) != 0)
      return FALSE;
  }
  // A link or anything but a plain file is not replaced.
  return S_ISREG(st.st_mode) && ReplaceFile(szPath, st, pbData, cbData) ? TRUE : FALSE;
}

BOOL GetFileSizeByPath(const char* pszPath, DWORD* pcbSize) {
  if (pcbSize == nullptr)
    return FALSE;
  File file(pszPath, GENERIC_READ, FILE_SHARE_READ, kOpenExisting);
  if (!file.IsOpen())
    return FALSE;
  SetLastError(NO_ERROR);
  const DWORD cb = ::GetFileSize(file.Get(), nullptr);
  if (cb == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
    return FALSE;
  *pcbSize = cb;
  return TRUE;
}

BOOL ReadFileRange(const char* pszPath, ULONGLONG qwOffset, BYTE* pbBuffer, DWORD cbSize) {
  if ((pbBuffer == nullptr && cbSize != 0) || cbSize > kRPCMaxTransfer)
    return FALSE;
  File file(pszPath, GENERIC_READ, FILE_SHARE_READ, kOpenExisting);
  return file.IsOpen() && file.Seek(qwOffset) && file.ReadExactly(pbBuffer, cbSize);
}

BOOL WriteFileRange(const char* pszPath, ULONGLONG qwOffset, const BYTE* pbData, DWORD cbData) {
  if (qwOffset == 0)
    return WriteWholeFile(pszPath, pbData, cbData);
  if ((pbData == nullptr && cbData != 0) || cbData > kRPCMaxTransfer)
    return FALSE;
  File file(pszPath, GENERIC_READ | GENERIC_WRITE, 0, kOpenExisting);
  return file.IsOpen() && file.Seek(qwOffset) && file.WriteExactly(pbData, cbData);
}

BOOL AppendFileToFile(const char* pszTarget, const char* pszSource) {
  DWORD cbTarget = 0, cbSource = 0;
  if (!GetFileSizeByPath(pszTarget, &cbTarget) || !GetFileSizeByPath(pszSource, &cbSource))
    return FALSE;
  return CopyFileRange(pszSource, 0, cbSource, pszTarget, cbTarget);
}

BOOL CopyFileRange(const char* pszSource, ULONGLONG qwSourceOffset, ULONGLONG qwSize, const char* pszDestination,
                   ULONGLONG qwDestinationOffset) {
  File source(pszSource, GENERIC_READ, FILE_SHARE_READ, kOpenExisting);
  if (!source.IsOpen() || !source.Seek(qwSourceOffset))
    return FALSE;
  File destination(pszDestination, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                   qwDestinationOffset != 0 ? kOpenExisting : kCreateOrTruncate);
  if (!destination.IsOpen())
    return FALSE;
  bool ok = destination.Seek(qwDestinationOffset);
  std::unique_ptr<BYTE[]> buffer(ok ? new (std::nothrow) BYTE[kCopyBlock] : nullptr);
  ok = ok && buffer != nullptr;
  for (ULONGLONG qwLeft = qwSize; ok && qwLeft != 0;) {
    const DWORD cb = qwLeft < kCopyBlock ? static_cast<DWORD>(qwLeft) : kCopyBlock;
    ok = source.ReadExactly(buffer.get(), cb) && destination.WriteExactly(buffer.get(), cb);
    qwLeft -= cb;
  }
  source.Close();
  destination.Close();
  // A destination this call made leaves nothing half-written behind.
  if (!ok && qwDestinationOffset == 0)
    ::DeleteFile(pszDestination);
  return ok ? TRUE : FALSE;
}

// ---- RPCFileSystem --------------------------------------------------------

BOOL RPCFileSystem::CreateFolder(const char* pszPath) {
  PathBuffer path;
  return path.Set(pszPath) && CreateFolderTree(path.sz);
}

BOOL RPCFileSystem::GetTempFolder(char* pszFolder) {
  if (pszFolder == nullptr)
    return FALSE;
  char sz[kRPCMaxPath + 1] = {};
  const DWORD cch = GetTempPath(sizeof sz, sz);
  if (cch == 0 || cch > kRPCMaxPath)
    return FALSE;
  memcpy(pszFolder, sz, cch + 1);
  return TRUE;
}

BOOL RPCFileSystem::SelectFile(BOOL bOpen, char* pszPath, const char* pszFileTypes, const char* pszFolder,
                               const char* pszMessage, const char* pszTitle) {
  PathBuffer path;
  if (!path.Set(pszPath) || !FitsOptional(pszFileTypes) || !FitsOptional(pszFolder))
    return FALSE;
  OpenFileDialog open;
  SaveFileDialog save;
  FileDialog& dialog = bOpen ? static_cast<FileDialog&>(open) : save;
  // A filter the dialog does not keep leaves every file shown.
  dialog.SetFileName(path.sz);
  if (pszFileTypes != nullptr)
    dialog.SetFilter(pszFileTypes);
  if (pszFolder != nullptr)
    dialog.SetDefaultFolder(pszFolder);
  if (!dialog.Show(pszMessage, pszTitle, nullptr))
    return FALSE;
  const char* pszChosen = dialog.GetFileName();
  if (pszChosen == nullptr)
    pszChosen = "";
  if (!FitsPath(pszChosen))
    return FALSE;
  strcpy(pszPath, pszChosen);
  return TRUE;
}

BOOL RPCFileSystem::SelectFolder(char* pszFolder, const char* pszMessage, const char* pszTitle) {
  FolderDialog dialog;
  if (!dialog.SetPath(pszFolder) || !dialog.Show(pszMessage, pszTitle, nullptr))
    return FALSE;
  strcpy(pszFolder, dialog.GetPath());
  return TRUE;
}

BOOL RPCFileSystem::ReadFile(const char* pszPath, BYTE** ppbData, DWORD* pcbData) {
  PathBuffer path;
  return path.Set(pszPath) && ReadWholeFile(path.sz, ppbData, pcbData, FALSE);
}

BOOL RPCFileSystem::WriteFile(const char* pszPath, const BYTE* pbData, DWORD cbData) {
  PathBuffer path;
  return path.Set(pszPath) && WriteWholeFile(path.sz, pbData, cbData);
}

BOOL RPCFileSystem::GetFileSize(const char* pszPath, DWORD* pcbSize) {
  PathBuffer path;
  return path.Set(pszPath) && GetFileSizeByPath(path.sz, pcbSize);
}

BOOL RPCFileSystem::ReadFileWithOffset(const char* pszPath, ULONGLONG qwOffset, BYTE* pbBuffer, DWORD cbSize) {
  PathBuffer path;
  return path.Set(pszPath) && ReadFileRange(path.sz, qwOffset, pbBuffer, cbSize);
}

BOOL RPCFileSystem::WriteFileWithOffset(const char* pszPath, ULONGLONG qwOffset, const BYTE* pbData,
                                        DWORD cbData) {
  PathBuffer path;
  return path.Set(pszPath) && WriteFileRange(path.sz, qwOffset, pbData, cbData);
}

BOOL RPCFileSystem::DeleteFile(const char* pszPath) {
  PathBuffer path;
  return path.Set(pszPath) && ::DeleteFile(path.sz);
}

BOOL RPCFileSystem::AppendFile(const char* pszTarget, const char* pszSource) {
  PathBuffer target, source;
  return target.Set(pszTarget) && source.Set(pszSource) && AppendFileToFile(target.sz, source.sz);
}

BOOL RPCFileSystem::CopyFileWithOffset(const char* pszSource, ULONGLONG qwOffset, ULONGLONG qwSize,
                                       const char* pszDestination) {
  PathBuffer source, destination;
  return source.Set(pszSource) && destination.Set(pszDestination) &&
         CopyFileRange(source.sz, qwOffset, qwSize, destination.sz, 0);
}

// ---- The work folder ------------------------------------------------------

namespace {

// The folder is made 0700; one already there must be a real folder of this
// user (in a shared temporary folder another user could have made it, or a
// link in its place, to read or plant the pages' intermediate files). The
// checks and the mode go through one descriptor opened without following a
// link, so nothing can be swapped in between.
bool MakePrivateFolder(const char* pszPath) {
  if (mkdir(pszPath, 0700) != 0 && errno != EEXIST)
    return false;
  const int fd = open(pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 07777) != 0700)
    ok = fchmod(fd, 0700) == 0;
  close(fd);
  return ok;
}

}  // namespace

BOOL MakeWorkFolder(RPCFileSystem* pFileSystem, char* pszWorkFolder) {
  char szFolder[kRPCMaxPath + 1] = {};
  char szName[64];
  snprintf(szName, sizeof szName, "%s-%s", OVSIGNRPC_NAME, OVSIGNRPC_VERSION);
  if (pFileSystem == nullptr || pszWorkFolder == nullptr || !pFileSystem->GetTempFolder(szFolder) ||
      !JoinPath(szFolder, sizeof szFolder, szName) || !MakePrivateFolder(szFolder))
    return FALSE;
  strcpy(pszWorkFolder, szFolder);
  return TRUE;
}
