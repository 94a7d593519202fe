// Helpers shared by the winport tests.
#ifndef WINPORT_WPTESTSUPPORT_H
#define WINPORT_WPTESTSUPPORT_H

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempFolder.h"

namespace wptest {

// A fresh folder under /tmp, removed with its contents at the end.
class TempDir : public ovtest::TempFolder {
 public:
  TempDir() : TempFolder("winport-test-") {}
  const std::string& Path() const { return Dir(); }
  std::string File(const std::string& name) const { return TempFolder::Path(name); }
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs body in a child process; the child's exit status (or 128 + signal).
template <class F>
int InChild(F body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace wptest

#endif
