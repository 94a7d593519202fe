// Folder change notifications over inotify.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "WPInternal.h"

namespace winport {

namespace {

// Wait handle over one inotify descriptor, which the object owns. Wait takes events from the
// kernel queue through Drain; one that matches m_filter sets m_signalled, which stays set until
// Rearm. The public fields must be filled before the first Watch, which uses the descriptor, the
// mask and the subtree flag.
class ChangeObject : public Object {
 public:
  ~ChangeObject() override {
    if (m_fd >= 0) close(m_fd);
  }

  DWORD Wait(DWORD milliseconds) override {
    using Clock = std::chrono::steady_clock;
    // Limits above 2^40 ms, about 34 years, count as INFINITE, which keeps the deadline arithmetic
    // below from overflowing.
    if (milliseconds > (1ULL << 40)) milliseconds = INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
    // Each round drains first and sleeps afterwards, so a limit of 0 still sees queued events. The
    // lock is released before poll, so a sleeping waiter does not hold up Rearm.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_signalled) return WAIT_OBJECT_0;
        if (Drain()) {
          m_signalled = true;
          return WAIT_OBJECT_0;
        }
      }
      int timeout = -1;
      if (milliseconds != INFINITE) {
        // Recomputed in each round, because poll may wake for an event the filter rejects or stop
        // with EINTR, and neither may restart the full limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return WAIT_TIMEOUT;
        timeout = left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
      }
      struct pollfd pfd = {m_fd, POLLIN, 0};
      const int rc = poll(&pfd, 1, timeout);
      if (rc < 0 && errno != EINTR) {
        SetLastErrorFromErrno();
        return WAIT_FAILED;
      }
    }
  }

  void Rearm() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Changes already queued stay queued and satisfy the next wait, as Win32
    // records changes made between the signal and the re-arm.
    m_signalled = false;
  }

  // Takes no lock itself: Drain calls it with m_lock held, and a std::mutex must not be locked
  // twice by one thread. False means that this folder could not be watched; failures further down
  // are ignored.
  bool Watch(const std::string& dir, int depth) {
    const int wd = inotify_add_watch(m_fd, dir.c_str(), m_mask | IN_ONLYDIR);
    if (wd < 0) return false;
    m_dirs[wd] = dir;
    if (!m_subtree || depth > 64) return true;
    if (DIR* folder = opendir(dir.c_str())) {
      while (struct dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const std::string child = dir + "/" + name;
        // lstat does not follow symbolic links, so a link back to a parent cannot make the walk
        // loop.
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Watch(child, depth + 1);
      }
      closedir(folder);
    }
    return true;
  }

  int m_fd = -1;
  uint32_t m_mask = 0;
  DWORD m_filter = 0;
  bool m_subtree = false;

 private:
  // Reads what is queued; true when something matches the filter.
  bool Drain() {
    alignas(struct inotify_event) char buffer[8192];
    bool matched = false;
    for (;;) {
      // The descriptor is non-blocking, so read fails once the queue is empty and ends the loop. A
      // blocking one would hang here with the lock held.
      const ssize_t n = read(m_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if (event->mask & IN_IGNORED) {
          // IN_IGNORED says the kernel has dropped the watch, so the descriptor no longer stands
          // for this path.
          m_dirs.erase(event->wd);
          continue;
        }
        const bool isDir = (event->mask & IN_ISDIR) != 0;
        const bool naming = (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0;
        if (naming) {
          if (isDir && (m_filter & FILE_NOTIFY_CHANGE_DIR_NAME)) matched = true;
          if (!isDir && (m_filter & FILE_NOTIFY_CHANGE_FILE_NAME)) matched = true;
          // A folder made inside a watched tree is watched from now on.
          if (isDir && m_subtree && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len) {
            // The event carries a bare name, so the parent's path comes from the map.
            auto it = m_dirs.find(event->wd);
            if (it != m_dirs.end()) Watch(it->second + "/" + event->name, 0);
          }
        }
        if ((event->mask & IN_ATTRIB) && (m_filter & FILE_NOTIFY_CHANGE_ATTRIBUTES)) matched = true;
        if ((event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) &&
            (m_filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)))
          matched = true;
      }
    }
    return matched;
  }

  std::mutex m_lock;
  bool m_signalled = false;
  std::map<int, std::string> m_dirs;
};

// Asks the kernel for more than the filter may want; Drain checks m_filter again. With
// FILE_NOTIFY_CHANGE_LAST_WRITE alone the mask still holds IN_CREATE and IN_MOVED_TO, and a new
// file's creation event is read but does not signal.
uint32_t MaskOf(DWORD filter) {
  uint32_t mask = 0;
  if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
    mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  if (filter & FILE_NOTIFY_CHANGE_ATTRIBUTES) mask |= IN_ATTRIB;
  if (filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
  // Subtree watches need to see new folders even when only files count.
  return mask | IN_CREATE | IN_MOVED_TO;
}

}  // namespace

}  // namespace winport

using namespace winport;

extern "C" {

HANDLE FindFirstChangeNotification(LPCSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter) {
  return Guard<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    const DWORD known = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                        FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
    // Unknown filter bits are ignored as long as one known bit is set.
    if (!lpPathName || !(dwNotifyFilter & known)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    std::string path = NativePath(lpPathName);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    auto change = std::make_shared<ChangeObject>();
    // From here on the object owns the descriptor, so the error returns below close it through the
    // destructor.
    change->m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (change->m_fd < 0) {
      SetLastErrorFromErrno();
      return INVALID_HANDLE_VALUE;
    }
    change->m_filter = dwNotifyFilter;
    change->m_mask = MaskOf(dwNotifyFilter);
    change->m_subtree = bWatchSubtree != FALSE;
    if (!change->Watch(path, 0)) {
      SetLastErrorFromErrno();
      return INVALID_HANDLE_VALUE;
    }
    return RegisterHandle(change);
  });
}

BOOL FindNextChangeNotification(HANDLE hChangeHandle) {
  auto change = LookupAs<ChangeObject>(hChangeHandle);
  if (!change) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  change->Rearm();
  return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE hChangeHandle) {
  if (!LookupAs<ChangeObject>(hChangeHandle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(hChangeHandle);
}

}  // extern "C"
