#pragma once
// Runs a piece of a test under a file-size limit, so that the system writes
// only part of a file (SIGXFSZ ignored: the write comes back short).

#include <signal.h>
#include <sys/resource.h>

namespace ovtest {

// WithFileSizeLimit runs body with files limited to `bytes`; false when the
// limit could not be set (body then does not run).
template <class F>
bool WithFileSizeLimit(rlim_t bytes, F body) {
  struct rlimit old = {};
  if (getrlimit(RLIMIT_FSIZE, &old) != 0) return false;
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = old;
  small.rlim_cur = bytes;
  bool set = setrlimit(RLIMIT_FSIZE, &small) == 0;
  if (set) body();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  return set;
}

}  // namespace ovtest
