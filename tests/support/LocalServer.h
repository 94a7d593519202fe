#pragma once
// A fixture server of tests/data/network/servers.py on 127.0.0.1, started
// by a test and stopped when the object goes: the script prints its port and
// serves until its input closes (or its own time bound passes).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ovtest {

// One fixture server: started with its arguments, its port read from its
// first line; its input is closed at the end, which stops it.
class LocalServer {
 public:
  explicit LocalServer(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
      return;
    // Our ends stay out of later children, so that closing ours stops it.
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv;
      std::string python = "/usr/bin/python3";
      std::string script = OV_SOURCE_DIR "/tests/data/network/servers.py";
      argv.push_back(&python[0]);
      argv.push_back(&script[0]);
      std::vector<std::string> copies = args;
      for (std::string& a : copies)
        argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_input = in[1];
    std::string line;
    pollfd p = {out[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    close(out[0]);
    m_port = line;
  }
  ~LocalServer() {
    if (m_input >= 0)
      close(m_input);
    if (m_pid <= 0)
      return;
    // The server exits as soon as its input closes: look often.
    for (int i = 0; i < 500; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
        return;
      usleep(10000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  const std::string& Port() const { return m_port; }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + m_port + path; }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  std::string m_port;
};

}  // namespace ovtest
