/*
 * Runs system command-line tools as child processes, and reads whole files of limited size and the
 * path of the home folder. RunTool finds the tool in fixed folders, spawns it with pipes on its
 * standard input and output, moves data in a poll loop until the output ends, then reaps the child
 * and judges its exit status. None of the functions keeps state between calls.
 */
#include "TLSAuxTools.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

extern char** environ;

namespace tlsaux {

namespace {

// A tool of the system is taken from its own folders only: a PATH that the
// user's session sets could point at anything.
const char* const kToolFolders[] = {"/usr/bin", "/usr/sbin", "/bin", "/sbin"};
const size_t kMaxFileBytes = 4u * 1024 * 1024;

// The first folder with an executable of that name wins; an empty result makes RunTool stop before
// it creates a pipe.
std::string ToolPath(const char* pszName) {
  for (const char* pszFolder : kToolFolders) {
    std::string path = std::string(pszFolder) + "/" + pszName;
    if (access(path.c_str(), X_OK) == 0)
      return path;
  }
  return std::string();
}

void CloseBoth(int* fds) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0)
      close(fds[i]);
}

}  // namespace

bool RunTool(const char* pszName, const std::vector<std::string>& args, const std::string* pInput,
             std::string* pOutput) {
  const std::string path = ToolPath(pszName);
  if (path.empty())
    return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    CloseBoth(in);
    CloseBoth(out);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies that dup2 makes at 0 and 1 stay open across exec, while the original pipe ends are
  // close-on-exec. The tool so holds no write end of its own input and can see it end.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // The parent must drop its copy of the write end, or reading out[0] would never report end of
  // file and the loop would not finish.
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  // Input and output go at once, so that neither side can stall on a full
  // pipe; a tool that stops reading early only ends our writing.
  const std::string input = pInput != nullptr ? *pInput : std::string();
  size_t written = 0;
  int fdIn = in[1];
  if (input.empty()) {
    close(fdIn);
    fdIn = -1;
  }
  std::string output;
  bool open = true;
  while (open) {
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {fdIn, POLLOUT, 0}};
    if (poll(fds, fdIn >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fdIn >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // A closed reader must not end this process: send without SIGPIPE.
      sigset_t pipeSet, oldSet;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
      const ssize_t n = write(fdIn, input.data() + written, input.size() - written);
      if (n < 0 && errno == EPIPE) {
        struct timespec zero = {0, 0};
        // The failed write left SIGPIPE pending on this thread. It is taken off here, since
        // restoring the old mask would otherwise deliver it.
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
      if (n > 0)
        written += static_cast<size_t>(n);
      if (n <= 0 || written == input.size()) {
        close(fdIn);
        fdIn = -1;
      }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      // Once the output holds 4 MiB, further data is still read but dropped, so the tool does not
      // block on a full pipe.
      if (n > 0 && output.size() < kMaxFileBytes)
        output.append(buffer, static_cast<size_t>(n));
      else if (n == 0 || (n < 0 && errno != EINTR))
        open = false;
    }
  }
  if (fdIn >= 0)
    close(fdIn);
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pOutput != nullptr)
    *pOutput = output;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ReadWholeFile(const std::string& path, std::string* pBytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFileBytes;
  std::string bytes;
  char buffer[8192];
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    // The size from fstat can be out of date, so the limit is checked again as bytes arrive:
    // 4194304 bytes pass, one more fails.
    ok = bytes.size() <= kMaxFileBytes;
  }
  close(fd);
  // The caller's string changes only on success; an empty file succeeds and gives an empty string.
  if (ok)
    pBytes->swap(bytes);
  return ok;
}

std::string HomeFolder() {
  const char* pszHome = getenv("HOME");
  if (pszHome != nullptr && pszHome[0] == '/')
    return pszHome;
  struct passwd pw;
  struct passwd* pFound = nullptr;
  char buffer[4096];
  // pw_dir points into buffer, so the path is copied into the returned string before buffer goes
  // away.
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &pFound) == 0 && pFound != nullptr &&
      pFound->pw_dir != nullptr && pFound->pw_dir[0] == '/')
    return pFound->pw_dir;
  return std::string();
}

}  // namespace tlsaux
