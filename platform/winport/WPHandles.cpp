// Handle table, last error, error mapping and path translation.
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "WPInternal.h"

namespace winport {

namespace {

// Held only while the map itself is read or changed. Wait and object destructors run without it,
// because either may take long or come back to the table, and this mutex is not recursive.
std::mutex s_handleLock;

std::unordered_map<HANDLE, std::shared_ptr<Object>>& Handles() {
  // Never destroyed: handles may still be closed from static destructors.
  static auto* s_handles = new std::unordered_map<HANDLE, std::shared_ptr<Object>>();
  return *s_handles;
}

// One value per thread, so a failure on one thread does not overwrite the code another is about to
// read.
thread_local DWORD s_lastError = ERROR_SUCCESS;

}  // namespace

// Fallback for objects that cannot be waited on; a waitable type overrides it.
DWORD Object::Wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

HANDLE RegisterHandle(std::shared_ptr<Object> object) {
  // The object's address serves as the handle, and must be read before the move below empties the
  // pointer. It stays unique while registered, since the table's reference keeps that memory in
  // use.
  HANDLE handle = object.get();
  std::lock_guard<std::mutex> lock(s_handleLock);
  Handles()[handle] = std::move(object);
  return handle;
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(s_handleLock);
  auto it = Handles().find(handle);
  return it == Handles().end() ? nullptr : it->second;
}

bool ReleaseHandle(HANDLE handle) {
  // Declared outside the locked block so that it outlives the lock and takes over the table's
  // reference. A destructor that closes another handle would otherwise block on s_handleLock.
  std::shared_ptr<Object> object;
  {
    std::lock_guard<std::mutex> lock(s_handleLock);
    auto it = Handles().find(handle);
    if (it == Handles().end()) return false;
    object = std::move(it->second);
    Handles().erase(it);
  }
  // The object is destroyed here, outside the table lock, when no waiter holds it.
  return true;
}

std::string NativePath(const char* path) {
  // A null path becomes an empty string.
  std::string out(path ? path : "");
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Many-to-one: a directory opened as a file (EISDIR) and a read-only file system (EROFS) both read
// as access denied. Unlisted values become ERROR_GEN_FAILURE, so an unknown failure does not look
// like success.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    default: return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int error) { SetLastError(ErrorFromErrno(error)); }
// Call it straight after the failing call, before anything else can change errno.
void SetLastErrorFromErrno() { SetLastErrorFromErrno(errno); }

// One second and 500 ns after the 1970 epoch gives 11644473601 * 10000000 + 5 =
// 116444736010000005. Remainders below 100 ns are cut off.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  // 11644473600 s lie between 1601-01-01 and 1970-01-01.
  return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL + static_cast<uint64_t>(nanoseconds / 100);
}

void SplitFileTime(uint64_t value, FILETIME* out) {
  out->dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFULL);
  out->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

uint64_t JoinFileTime(const FILETIME* in) {
  // Added, not or-ed: a caller that keeps the whole value in the low member
  // (it has room for it here) still compares right.
  return (static_cast<uint64_t>(in->dwHighDateTime) << 32) + static_cast<uint64_t>(in->dwLowDateTime);
}

}  // namespace winport

using namespace winport;

extern "C" {

DWORD GetLastError(void) { return s_lastError; }

void SetLastError(DWORD dwErrCode) { s_lastError = dwErrCode; }

BOOL CloseHandle(HANDLE hObject) {
  if (!ReleaseHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return Guard(WAIT_FAILED, [&]() -> DWORD {
    // This copy of the reference keeps the object alive if another thread closes the handle during
    // the wait.
    std::shared_ptr<Object> object = LookupHandle(hHandle);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    return object->Wait(dwMilliseconds);
  });
}

}  // extern "C"
