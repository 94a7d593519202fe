/*
 * The constructor opens a loopback listener and starts a thread that accepts a connection, reads
 * one request, passes its body to the handler and writes the reply before taking the next. The
 * handler runs on that thread, so state it shares with the test needs its own synchronisation. The
 * stop flag and request count are atomic because both threads touch them; the port text is set
 * before the thread starts.
 */
#ifndef OVSIGN_CMS_LOCALPOSTSERVER_H
#define OVSIGN_CMS_LOCALPOSTSERVER_H

// For tests: an HTTP server on 127.0.0.1 in the test's own process, which
// answers every POST with what the test's handler makes of its body (an
// empty answer is a 500). One request at a time, on one thread; it stops
// when the object goes, or after two minutes on its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace cmstest {

class LocalPostServer {
 public:
  using Bytes = std::vector<uint8_t>;
  using Handler = std::function<Bytes(const Bytes&)>;

  explicit LocalPostServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port was left at zero, so bind takes a free one and getsockname reads back which. On a
    // failure the port text stays empty and no thread starts.
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    m_port = std::to_string(ntohs(a.sin_port));
    m_thread = std::thread([this] { Serve(); });
  }
  ~LocalPostServer() {
    // The thread polls the listening socket until it ends, so the join comes before the close.
    m_stop = true;
    if (m_thread.joinable())
      m_thread.join();
    if (m_listen >= 0)
      close(m_listen);
  }
  LocalPostServer(const LocalPostServer&) = delete;
  LocalPostServer& operator=(const LocalPostServer&) = delete;

  // Empty when the server could not start.
  const std::string& Port() const { return m_port; }
  int Requests() const { return m_requests; }

 private:
  void Serve() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!m_stop && std::chrono::steady_clock::now() < end) {
      pollfd p = {m_listen, POLLIN, 0};
      // The 100 ms limit lets an idle loop look at the stop flag and the deadline again.
      if (poll(&p, 1, 100) <= 0)
        continue;
      int c = accept(m_listen, nullptr, nullptr);
      if (c < 0)
        continue;
      Answer(c);
      close(c);
    }
  }
  static bool ReadSome(int c, std::string& in) {
    pollfd p = {c, POLLIN, 0};
    // The five seconds start afresh for each piece read; a timeout, a closed connection and an
    // error all give false.
    if (poll(&p, 1, 5000) <= 0)
      return false;
    char buffer[4096];
    ssize_t got = read(c, buffer, sizeof buffer);
    if (got <= 0)
      return false;
    in.append(buffer, static_cast<size_t>(got));
    return true;
  }
  void Answer(int c) {
    std::string in;
    size_t head = std::string::npos;
    while ((head = in.find("\r\n\r\n")) == std::string::npos && in.size() < 65536)
      if (!ReadSome(c, in))
        return;
    if (head == std::string::npos)
      return;
    size_t length = 0;
    std::string headers = in.substr(0, head);
    for (auto& ch : headers)
      ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    size_t at = headers.find("content-length:");
    // The header's name with its colon is 15 characters; "content-length: 42" leaves " 42", which
    // stoul reads as 42. Without the header the body is empty.
    if (at != std::string::npos)
      length = std::stoul(headers.substr(at + 15));
    // With head at 100 and length 42, the body starts at 104 and reading goes on until 146 bytes
    // are in.
    while (in.size() < head + 4 + length && length < (1u << 20))
      if (!ReadSome(c, in))
        return;
    // Counted before the handler runs, so a client that has its answer is already in Requests().
    ++m_requests;
    Bytes body(in.begin() + static_cast<long>(head + 4), in.begin() + static_cast<long>(head + 4 + length));
    Bytes answer = m_handler(body);
    std::string out = answer.empty() ? "HTTP/1.1 500 Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                     : "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                                       "Content-Length: " +
                                           std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n";
    out.append(answer.begin(), answer.end());
    for (size_t sent = 0; sent < out.size();) {
      ssize_t n = write(c, out.data() + sent, out.size() - sent);
      if (n <= 0)
        return;
      sent += static_cast<size_t>(n);
    }
  }

  Handler m_handler;
  int m_listen = -1;
  std::string m_port;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::thread m_thread;
};

} // namespace cmstest

#endif
