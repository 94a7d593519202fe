#pragma once
// Ports on 127.0.0.1 for the agent's tests and benchmarks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace agenttest {

inline sockaddr_in Loopback(int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// BoundSocket: a socket bound to a port of the system's choice (*pPort);
// -1 when none could be had.
inline int BoundSocket(int* pPort) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  socklen_t n = sizeof(a);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (s >= 0)
      close(s);
    *pPort = 0;
    return -1;
  }
  *pPort = ntohs(a.sin_port);
  return s;
}

// FreePort: a port nobody listens on now.
inline int FreePort() {
  int port = 0;
  const int s = BoundSocket(&port);
  if (s >= 0)
    close(s);
  return port;
}

// Listens: whether a connection to the port is taken.
inline bool Listens(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = Loopback(port);
  const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
  close(s);
  return ok;
}

}  // namespace agenttest
