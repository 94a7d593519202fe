// Shared plumbing of the winport sources: the handle table, error mapping,
// path translation and the guard that keeps C++ exceptions inside the layer.
#ifndef WINPORT_WPINTERNAL_H
#define WINPORT_WPINTERNAL_H

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "Guard.h"
#include "winport.h"

struct timespec;

namespace winport {

// Every HANDLE the layer gives out is one of these. The table holds a
// shared reference, so a waiter keeps its object alive across CloseHandle.
class Object {
 public:
  virtual ~Object() = default;
  // Wait returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (last error set).
  virtual DWORD Wait(DWORD milliseconds);
};

HANDLE RegisterHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(HANDLE handle);
// ReleaseHandle drops the table's reference; false when the handle is unknown.
bool ReleaseHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// NativePath turns a path as the system writes it ("dir\\file") into ours.
std::string NativePath(const char* path);

DWORD ErrorFromErrno(int error);
void SetLastErrorFromErrno();
void SetLastErrorFromErrno(int error);

// Guard runs body and turns any escaping exception into onFailure with the
// last error set, so no exception crosses the C boundary.
template <class R, class F>
R Guard(R onFailure, F&& body) noexcept {
  return ov::GuardThunk([&]() -> R { return body(); }, [&](const std::exception_ptr& e) {
    SetLastError(ov::IsOutOfMemory(e) ? ERROR_NOT_ENOUGH_MEMORY : ERROR_GEN_FAILURE);
    return onFailure;
  });
}

template <class F>
void GuardVoid(F&& body) noexcept {
  Guard(0, [&] {
    body();
    return 0;
  });
}

// 100-ns intervals since 1601-01-01 for a POSIX time.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
void SplitFileTime(uint64_t value, FILETIME* out);
uint64_t JoinFileTime(const FILETIME* in);

}  // namespace winport

#endif
