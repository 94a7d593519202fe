/*
 * Does the path, stamp, write and watcher work that the file stores share. A store file is
 * replaced in two stages: WriteTemporary puts all the bytes under a neighbouring name, then Commit
 * renames it over the target, or Discard drops it. Paths are joined with backslashes and turned to
 * slashes only for std::rename. The counter behind the temporary names is the only state kept
 * here.
 */
#include "certificates/stores/StoreFiles.h"

#include <zlib.h>

#include <atomic>
#include <cstdio>

namespace storefiles {

std::string JoinPath(const std::string& folder, const std::string& name) {
  // Without this an empty folder would give "\\name", a path from the root, instead of a relative
  // one.
  if (folder.empty()) return name;
  char last = folder.back();
  return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

std::string FileName(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsPlainName(const std::string& name) {
  // An embedded zero byte is refused because c_str() would end the name there, and a different
  // file would be opened.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool ReadStamp(const std::string& path, FileStamp& stamp) {
  WIN32_FIND_DATA data;
  HANDLE h = FindFirstFile(path.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  // The high half is widened before the shift, so sizes of 4 GiB and more survive: high 1 and low
  // 0 give 4294967296.
  stamp.size = ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
  stamp.time = data.ftLastWriteTime;
  return true;
}

bool Changed(const FileStamp& then, const FileStamp& now) {
  return then.size != now.size || CompareFileTime(&now.time, &then.time) > 0;
}

bool WriteTemporary(ISPKIFormats* pFormats, const std::string& path, const Blob& bytes, std::string& temporary) {
  static std::atomic<unsigned> s_nCounter{0};
  char suffix[48];
  // Process id and atomic counter keep writers in different threads and processes apart: the first
  // write of "a.crl" in process 1234 goes to "a.crl.1234-1.part".
  snprintf(suffix, sizeof suffix, ".%lu-%u.part", (unsigned long)GetCurrentProcessId(), ++s_nCounter);
  temporary = path + suffix;
  // WriteBlobToFile removes a file it could not write whole.
  return pFormats && pFormats->WriteBlobToFile(temporary.c_str(), &bytes);
}

// The platform's own form of a path the store writes as "dir\\file".
static std::string PlatformPath(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool Commit(const std::string& temporary, const std::string& path) {
  // rename replaces the target in one step: a reader sees the old file or
  // the new one, never part of either.
  if (std::rename(PlatformPath(temporary).c_str(), PlatformPath(path).c_str()) == 0) return true;
  Discard(temporary);
  return false;
}

void Discard(const std::string& temporary) { DeleteFile(temporary.c_str()); }

bool DeleteDirectoryFiles(const std::string& folder) {
  // An empty folder would turn the pattern into "*" and delete the files of the current directory.
  if (folder.empty()) return false;
  WIN32_FIND_DATA data;
  HANDLE h = FindFirstFile(JoinPath(folder, "*").c_str(), &data);
  // A folder with nothing to find counts as emptied; any other error is a failure.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool ok = true;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // One file that stays makes the result false, but the loop still tries the rest.
    if (!IsPlainName(data.cFileName) || !DeleteFile(JoinPath(folder, data.cFileName).c_str())) ok = false;
  } while (FindNextFile(h, &data));
  FindClose(h);
  return ok;
}

uint32_t Crc32(const void* pData, size_t cb) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* p = static_cast<const Bytef*>(pData);
  while (cb > 0) {
    // zlib takes the length as uInt, so large input goes in pieces of at most 1 GiB, each
    // continuing the running value: 2.5 GiB takes three calls.
    uInt n = cb > 0x40000000u ? 0x40000000u : (uInt)cb;
    crc = crc32(crc, p, n);
    p += n;
    cb -= n;
  }
  return (uint32_t)crc;
}

SYSTEMTIME NowUTC() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  return t;
}

int CompareTimes(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  FILETIME fa, fb;
  if (!SystemTimeToFileTime(&a, &fa) || !SystemTimeToFileTime(&b, &fb)) return -1;
  return (int)CompareFileTime(&fa, &fb);
}

void EndWatcher(StoreWatcher& watcher) {
  if (watcher.IsWatcherThread())
    watcher.RequestStop();
  else
    watcher.Stop();
}

bool StartWatcher(StoreWatcher& watcher, const std::string& folder, const std::atomic<UINT>& opened,
                  const std::atomic<UINT>& autoRefresh, std::function<DWORD()> rescan) {
  if (!autoRefresh || watcher.Running()) return true;
  // The lambda holds references to the watcher and both flags, so these must outlive the thread;
  // rescan is copied in.
  return watcher.Start(folder, [&watcher, &opened, &autoRefresh, rescan]() -> DWORD {
    if (!opened || !autoRefresh) {
      watcher.RequestStop();
      return 0;
    }
    return rescan();
  });
}

}  // namespace storefiles
