#pragma once
// Files that are not regular files, made in a test's own folder (never the
// system's devices): a FIFO and, where the test runs as root, character
// devices like the system's zero and full devices. And a call run with a
// bound: one that blocks on a FIFO fails its test instead of hanging it.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace ovtest {

// The character devices a test may make: reading one of kind Zero gives
// zeros without end, writing one of kind Full fails as a full disk.
enum class DeviceKind { Zero, Full };

inline bool MakeFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// False where the test may not make device nodes (not root).
inline bool MakeCharacterDevice(const std::string& path, DeviceKind kind) {
  return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, kind == DeviceKind::Zero ? 5 : 7)) == 0;
}

// The kind of what the path names: S_IFREG, S_IFIFO, S_IFCHR …; 0 when
// nothing is there.
inline mode_t FileKind(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// RunBounded runs `call` on a thread of its own and gives its result, or
// nothing when it did not return within the bound: then the FIFO is opened
// at both ends, which lets an opening that waits on it go on, and what is
// written to it is drained until the call returns.
template <class Call>
auto RunBounded(Call&& call, const std::string& fifo,
                std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) -> std::optional<decltype(call())> {
  using Result = decltype(call());
  std::packaged_task<Result()> task(std::forward<Call>(call));
  std::future<Result> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(bound) == std::future_status::ready) {
    runner.join();
    return done.get();
  }
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0)
    close(writer);
  char sink[4096];
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    if (reader >= 0)
      while (read(reader, sink, sizeof sink) > 0) {
      }
  runner.join();
  if (reader >= 0)
    close(reader);
  return std::nullopt;
}

}  // namespace ovtest
