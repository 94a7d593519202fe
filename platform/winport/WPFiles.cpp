// Files, folders and directory search over POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "WPInternal.h"

namespace winport {

namespace {

// Owns one POSIX descriptor for as long as the object lives. Nothing here closes a registered file
// directly: the descriptor goes with the last shared pointer to the object, and -1 means there is
// nothing to close.
class FileObject : public Object {
 public:
  ~FileObject() override {
    if (m_fd >= 0) close(m_fd);
  }
  int m_fd = -1;
};

// A search result is a snapshot: FindFirstFile reads the whole folder into m_entries and closes
// it, so files made or deleted later do not change what FindNextFile returns.
class FindObject : public Object {
 public:
  std::vector<WIN32_FIND_DATA> m_entries;
  // Index of the entry FindNextFile hands out next. FindFirstFile returns entry 0 itself and sets
  // this to 1.
  size_t m_next = 0;
};

// Tells whether the folder holding the last component exists: for "/a/b/c" it checks "/a/b". A
// bare name lies in the current folder and "/c" in the root, so both count as having a parent.
// stat follows links, so a link to a folder is good enough.
bool ParentExists(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  struct stat st;
  return stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT means a missing folder on the way as often as a missing file.
void SetPathError(const std::string& path, int error) {
  // The error comes in by value because the stat in ParentExists may overwrite errno.
  if (error == ENOENT && !ParentExists(path))
    SetLastError(ERROR_PATH_NOT_FOUND);
  else
    SetLastErrorFromErrno(error);
}

// Maps mode bits and name to Win32 attributes. Read-only reflects the owner's write bit alone, not
// what this process may do. A leading dot means hidden, except for "." and "..".
// FILE_ATTRIBUTE_NORMAL is only valid on its own, so it appears when nothing else is set: ".x"
// with mode 0400 gives read-only plus hidden, "x" with 0644 gives normal.
DWORD AttributesOf(const std::string& name, const struct stat& st) {
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// A path ending in a slash yields an empty name, which is why AttributesOf tests for that before
// it reads the first character.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns false, with the output untouched, for a name that would not fit with its terminator;
// FindFirstFile then leaves that entry out.
bool FillFindData(const std::string& name, const struct stat& st, WIN32_FIND_DATA* out) {
  if (name.size() >= MAX_PATH) return false;
  std::memset(out, 0, sizeof *out);
  out->dwFileAttributes = AttributesOf(name, st);
  // POSIX stat carries no creation time, so the time of the last status change stands in; a chmod
  // moves it.
  SplitFileTime(FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec), &out->ftCreationTime);
  SplitFileTime(FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec), &out->ftLastAccessTime);
  SplitFileTime(FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), &out->ftLastWriteTime);
  // Folders report size 0 whatever stat says. For files the size is split in two halves: 5 GiB is
  // 0x140000000, giving high 1 and low 0x40000000.
  const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFULL);
  std::memcpy(out->cFileName, name.c_str(), name.size() + 1);
  return true;
}

// The open flags a creation argument stands for: the five Win32
// dispositions, or the POSIX flags of the system's original platform.
bool CreationFlags(DWORD creation, DWORD access, int* flags) {
  // The dispositions are matched first, so a value equal to one of them is never read as POSIX
  // flags.
  switch (creation) {
    case CREATE_NEW: *flags = O_CREAT | O_EXCL; return true;
    case CREATE_ALWAYS: *flags = O_CREAT | O_TRUNC; return true;
    case OPEN_EXISTING: *flags = 0; return true;
    case OPEN_ALWAYS: *flags = O_CREAT; return true;
    case TRUNCATE_EXISTING:
      *flags = O_TRUNC;
      // Truncation needs write access; without it the combination is refused and the caller must
      // ignore the flags already stored.
      return (access & GENERIC_WRITE) != 0;
    default: break;
  }
  // One unknown bit refuses the whole value. Zero has no bits to refuse and ends up as no flags at
  // all, which opens an existing file only.
  if (creation & ~static_cast<DWORD>(WP_O_APPEND | WP_O_CREAT | WP_O_TRUNC | WP_O_EXCL | WP_O_NOFOLLOW)) return false;
  *flags = 0;
  if (creation & WP_O_NOFOLLOW) *flags |= O_NOFOLLOW;
  if (creation & WP_O_APPEND) *flags |= O_APPEND;
  if (creation & WP_O_CREAT) *flags |= O_CREAT;
  if (creation & WP_O_TRUNC) *flags |= O_TRUNC;
  if (creation & WP_O_EXCL) *flags |= O_EXCL;
  return true;
}

}  // namespace

}  // namespace winport

using namespace winport;

extern "C" {

// Share mode, security attributes, file flags and the template handle are accepted but have no
// effect. On success the last error is set too, so callers may read it after a valid handle.
HANDLE CreateFile(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                  DWORD, HANDLE) {
  return Guard<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    if (!lpFileName || !*lpFileName) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    int flags = 0;
    if (!CreationFlags(dwCreationDisposition, dwDesiredAccess, &flags)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    const bool read = (dwDesiredAccess & GENERIC_READ) != 0;
    const bool write = (dwDesiredAccess & GENERIC_WRITE) != 0;
    // With neither access right requested the file is opened read-only.
    flags |= (read && write) ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
    const std::string path = NativePath(lpFileName);
    struct stat before;
    // Must run before open, which may create the file and so erase the difference that the last
    // error reports below. It also catches folders, which POSIX would let a caller open for
    // reading.
    const bool existed = stat(path.c_str(), &before) == 0;
    if (existed && S_ISDIR(before.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // As in Win32, opening never waits: a FIFO without a writer (or, for
    // writing, without a reader) opens at once or fails. The reads and
    // writes then block as usual.
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
      SetPathError(path, errno);
      return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK was wanted for the opening only. Reading the status first and clearing just that
    // bit keeps others such as O_APPEND.
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      // The error is recorded before close, which could change errno.
      SetLastErrorFromErrno();
      close(fd);
      return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<FileObject>();
    file->m_fd = fd;
    HANDLE handle = RegisterHandle(file);
    // Win32 tells an opened-over file apart from a new one this way.
    const bool overOld = existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    // Only the two dispositions report an existing file; the same opening asked for through
    // WP_O_CREAT sets ERROR_SUCCESS.
    SetLastError(overOld ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  });
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPVOID lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto file = LookupAs<FileObject>(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Overlapped requests are not supported and are refused. A null buffer is accepted only with a
  // count of zero.
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* out = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  // The whole count, or up to the end of the file.
  while (done < nNumberOfBytesToRead) {
    // A single read may return less than asked, so the loop goes on from where it stopped. With 6
    // bytes left and 16 requested, the first read gives 6, the next gives 0, and the call succeeds
    // with a count of 6. On a pipe this blocks until the count is met or the writers are gone.
    const ssize_t n = read(file->m_fd, out + done, nNumberOfBytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the failure have already moved the file position, so they are reported
      // although the call fails.
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      SetLastErrorFromErrno();
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPVOID lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto file = LookupAs<FileObject>(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* in = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  // Repeats after short writes, so success means the full count was taken. A failure midway
  // reports what was written up to then.
  while (done < nNumberOfBytesToWrite) {
    const ssize_t n = write(file->m_fd, in + done, nNumberOfBytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      SetLastErrorFromErrno();
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto file = LookupAs<FileObject>(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // Without the high half the distance is signed: -3 from the end of a 10-byte file leads to
  // position 7.
  int64_t distance = static_cast<int64_t>(lDistanceToMove);
  if (lpDistanceToMoveHigh) {
    // With the high half, the low one is plain unsigned bits; the cast through uint32_t keeps its
    // sign from spilling into the upper half. High 0 and low -1 make 4294967295, while high -1 and
    // low -1 make -1.
    const uint64_t high = static_cast<uint32_t>(*lpDistanceToMoveHigh);
    distance = static_cast<int64_t>((high << 32) | static_cast<uint32_t>(lDistanceToMove));
  }
  int whence;
  switch (dwMoveMethod) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
  }
  // Seeking past the end is allowed and does not grow the file; a later write there does.
  const off_t position = lseek(file->m_fd, static_cast<off_t>(distance), whence);
  if (position < 0) {
    // whence is one of three known values by now, so EINVAL is put down to the resulting position.
    // Other failures, such as a pipe that cannot seek, are translated normally.
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  const uint64_t p = static_cast<uint64_t>(position);
  // Win32 callers consult the last error to tell a valid position from the failure value, so
  // success has to clear it.
  SetLastError(NO_ERROR);
  // Without the high half the position comes back whole, as the distance
  // went in: a caller that checks it must not see 5 GiB as 1 GiB.
  if (!lpDistanceToMoveHigh) return static_cast<DWORD>(p);
  *lpDistanceToMoveHigh = static_cast<LONG>(p >> 32);
  return static_cast<DWORD>(p & 0xFFFFFFFFULL);
}

// The status of an open file's descriptor; false (the last error set) for
// an unknown handle or a failing fstat.
static bool StatOfHandle(HANDLE hFile, struct stat* pStat) {
  auto file = LookupAs<FileObject>(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (fstat(file->m_fd, pStat) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  struct stat st;
  if (!StatOfHandle(hFile, &st)) return INVALID_FILE_SIZE;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  SetLastError(NO_ERROR);
  // Follows the rule of SetFilePointer: without a place for the high half the size is returned
  // without masking it to 32 bits.
  if (!lpFileSizeHigh) return static_cast<DWORD>(size);
  *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size & 0xFFFFFFFFULL);
}

// FILE_TYPE_UNKNOWN has two meanings: with NO_ERROR the descriptor is of a kind not listed here,
// such as a block device; with another last error the query itself failed.
DWORD GetFileType(HANDLE hFile) {
  struct stat st;
  if (!StatOfHandle(hFile, &st)) return FILE_TYPE_UNKNOWN;
  SetLastError(NO_ERROR);
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL DeleteFile(LPCSTR lpFileName) {
  return Guard(FALSE, [&] {
    const std::string path = NativePath(lpFileName);
    struct stat st;
    // lstat looks at the link itself, so a link to a folder passes this test and unlink removes
    // the link, not the folder.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
      SetPathError(path, errno);
      return FALSE;
    }
    return TRUE;
  });
}

BOOL CreateDirectory(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  return Guard(FALSE, [&] {
    const std::string path = NativePath(lpPathName);
    if (mkdir(path.c_str(), 0777) != 0) {
      // mkdir reports EEXIST for whatever already bears the name, so a plain file there gives this
      // error as well.
      if (errno == EEXIST)
        SetLastError(ERROR_ALREADY_EXISTS);
      else
        SetPathError(path, errno);
      return FALSE;
    }
    return TRUE;
  });
}

BOOL RemoveDirectory(LPCSTR lpPathName) {
  return Guard(FALSE, [&] {
    const std::string path = NativePath(lpPathName);
    if (rmdir(path.c_str()) != 0) {
      // POSIX lets rmdir report a non-empty folder with either code; folding them into one gives
      // callers a single error.
      if (errno == EEXIST) errno = ENOTEMPTY;
      SetPathError(path, errno);
      return FALSE;
    }
    return TRUE;
  });
}

HANDLE FindFirstFile(LPCSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData) {
  return Guard<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    if (!lpFileName || !lpFindFileData) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    const std::string path = NativePath(lpFileName);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    // In Win32 "*.*" matches names without a dot too, while fnmatch would insist on one.
    if (pattern == "*.*") pattern = "*";
    if (pattern.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    DIR* folder = opendir(dir.c_str());
    if (!folder) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    while (struct dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      // Case is ignored, so "*.cer" finds "B.CER" but not "d.cerx". Without FNM_PERIOD a star also
      // matches leading dots, so "*" returns "." and ".." as well.
      if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
      struct stat st;
      // Links are followed, so an entry describes the target. A dangling link, or a file deleted
      // since readdir, is skipped rather than failing the search.
      if (fstatat(dirfd(folder), entry->d_name, &st, 0) != 0) continue;
      WIN32_FIND_DATA data;
      if (FillFindData(name, st, &data)) find->m_entries.push_back(data);
    }
    closedir(folder);
    if (find->m_entries.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = find->m_entries[0];
    find->m_next = 1;
    return RegisterHandle(find);
  });
}

BOOL FindNextFile(HANDLE hFindFile, LPWIN32_FIND_DATA lpFindFileData) {
  auto find = LookupAs<FindObject>(hFindFile);
  if (!find || !lpFindFileData) {
    SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The end is sticky: further calls give the same error and leave the caller's structure alone.
  if (find->m_next >= find->m_entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = find->m_entries[find->m_next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The type check keeps a handle of another kind, such as an open file, from being closed through
  // this call.
  if (!LookupAs<FindObject>(hFindFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(hFindFile);
}

DWORD GetFileAttributes(LPCSTR lpFileName) {
  return Guard<DWORD>(INVALID_FILE_ATTRIBUTES, [&]() -> DWORD {
    const std::string path = NativePath(lpFileName);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      SetPathError(path, errno);
      return INVALID_FILE_ATTRIBUTES;
    }
    // stat followed any link, but the name is the one in the path, so hidden is judged by the
    // link's name and the rest by its target.
    return AttributesOf(BaseName(path), st);
  });
}

DWORD GetCurrentDirectory(DWORD nBufferLength, LPSTR lpBuffer) {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) {
    SetLastErrorFromErrno();
    return 0;
  }
  const size_t n = std::strlen(buffer);
  // The two results count differently: too small a buffer gives the size needed with the
  // terminator, success gives the length without it. For "/tmp", a buffer of 4 returns 5 and
  // copies nothing; a buffer of 5 returns 4.
  if (!lpBuffer || nBufferLength <= n) return static_cast<DWORD>(n + 1);
  std::memcpy(lpBuffer, buffer, n + 1);
  return static_cast<DWORD>(n);
}

BOOL SetCurrentDirectory(LPCSTR lpPathName) {
  return Guard(FALSE, [&] {
    const std::string path = NativePath(lpPathName);
    // The current folder belongs to the whole process, so this changes how relative paths resolve
    // in other threads too.
    if (chdir(path.c_str()) != 0) {
      SetPathError(path, errno);
      return FALSE;
    }
    return TRUE;
  });
}

DWORD GetTempPath(DWORD nBufferLength, LPSTR lpBuffer) {
  return Guard<DWORD>(0, [&]() -> DWORD {
    const char* env = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to "/tmp", so dir is never empty when back()
    // is called. Whether the folder exists is not checked.
    std::string dir = (env && env[0] == '/') ? env : "/tmp";
    if (dir.back() != '/') dir += '/';
    // Same size rule as GetCurrentDirectory: "/tmp/" needs a buffer of 6 and returns 5.
    if (!lpBuffer || nBufferLength <= dir.size()) return static_cast<DWORD>(dir.size() + 1);
    std::memcpy(lpBuffer, dir.c_str(), dir.size() + 1);
    return static_cast<DWORD>(dir.size());
  });
}

}  // extern "C"
