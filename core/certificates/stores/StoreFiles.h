#ifndef OVSIGN_CERTIFICATES_STOREFILES_H
#define OVSIGN_CERTIFICATES_STOREFILES_H

// File work shared by the CRL and trusted-list stores: paths in the store
// folder, the size and time a rescan compares, and writes that never leave a
// half-written file under a name the store reads.

#include <cstdint>
#include <string>

#include <atomic>
#include <functional>

#include "certificates/stores/StoreWatcher.h"
#include "formats/ISPKIFormats.h"

namespace storefiles {

// JoinPath: the folder, a backslash unless it ends in one, and the name.
std::string JoinPath(const std::string& folder, const std::string& name);
// FileName: the part after the last backslash or slash.
std::string FileName(const std::string& path);
// IsPlainName: one path segment that stays in the folder (no separator, not
// "." or "..", not empty).
bool IsPlainName(const std::string& name);
// DeleteDirectoryFiles deletes the files of a folder (not its subfolders);
// false when one of them stays.
bool DeleteDirectoryFiles(const std::string& folder);

// FileStamp: the size and last-write time a rescan compares.
struct FileStamp {
  ULONGLONG size = 0;
  FILETIME time{};
};
// ReadStamp: false when the file is not there.
bool ReadStamp(const std::string& path, FileStamp& stamp);
// Changed: whether a file with `now` differs from what was read (`then`):
// another size, or a later write.
bool Changed(const FileStamp& then, const FileStamp& now);

// WriteTemporary writes the bytes beside `path` under a name the stores do
// not read; the name in `temporary`. False (nothing left behind) on failure.
bool WriteTemporary(ISPKIFormats* pFormats, const std::string& path, const Blob& bytes, std::string& temporary);
// Commit puts a temporary file in the place of `path` in one step; on
// failure the temporary file is removed and `path` is as it was.
bool Commit(const std::string& temporary, const std::string& path);
// Discard removes a temporary file.
void Discard(const std::string& temporary);

// Crc32: zlib's CRC-32 of the bytes.
uint32_t Crc32(const void* pData, size_t cb);

// NowUTC: the current UTC time.
SYSTEMTIME NowUTC();
// CompareTimes: -1, 0 or 1 as file times; -1 also when either does not convert.
int CompareTimes(const SYSTEMTIME& a, const SYSTEMTIME& b);

// EndWatcher ends a store's watcher thread (on the watcher itself it only
// asks). Never called with the store lock held: the watcher's rescan takes it.
void EndWatcher(StoreWatcher& watcher);
// StartWatcher starts the watcher of an opened store with a folder and
// auto-refresh when none runs; its rescan ends it quietly once the store is
// closed or told to stop. False when the thread cannot be made.
bool StartWatcher(StoreWatcher& watcher, const std::string& folder, const std::atomic<UINT>& opened,
                  const std::atomic<UINT>& autoRefresh, std::function<DWORD()> rescan);

}  // namespace storefiles

#endif
