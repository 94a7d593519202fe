#ifndef OV_COMMON_ATOMICFILE_H
#define OV_COMMON_ATOMICFILE_H

// Whole files that readers see old or new, never in part: the bytes go to
// a new file of its final mode beside the target, which is then renamed
// over it. Key files are never readable by others, not even for a moment.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ov {

// WriteFileAtomically: true when the file at the path holds exactly the
// bytes with the mode; on failure the old file, if any, is left as it was.
inline bool WriteFileAtomically(const std::string& path, const void* pData, size_t cbData, mode_t nMode) {
  if (path.empty() || path.back() == '/' || (pData == nullptr && cbData != 0))
    return false;
  std::string temporary = path + ".XXXXXX";
  // mkstemp makes the file 0600 with O_EXCL; the final mode is set before
  // any byte is written.
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0)
    return false;
  bool ok = fchmod(fd, nMode) == 0;
  const char* p = static_cast<const char*>(pData);
  for (size_t left = cbData; ok && left > 0;) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok)
    unlink(temporary.c_str());
  return ok;
}

}  // namespace ov

#endif
