#pragma once
// A listener on 127.0.0.1 that accepts each connection and closes it at
// once, counting them: what shows that a server was never reached.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace ovtest {

// Accepts on 127.0.0.1 and closes each connection at once, counting them.
class CountingListener {
 public:
  CountingListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cb = sizeof a;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 8) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &cb) != 0)
      return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      while (!m_bStop) {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, 50) == 1) {
          const int c = accept(m_fd, nullptr, nullptr);
          if (c >= 0) {
            ++m_nAccepted;
            close(c);
          }
        }
      }
    });
  }
  ~CountingListener() {
    m_bStop = true;
    if (m_thread.joinable())
      m_thread.join();
    if (m_fd >= 0)
      close(m_fd);
  }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/remsig"; }
  std::string Port() const { return std::to_string(m_port); }
  int Accepted() const { return m_nAccepted; }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_nAccepted{0};
  std::thread m_thread;
};

}  // namespace ovtest
