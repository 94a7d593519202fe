// Who owns the other end of a loopback TCP connection: the kernel's socket
// diagnostics name the user of the socket with the reversed address pair.

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "remote/SCCManager.h"

// Sends one netlink query and reads one reply: the accepted socket's two addresses are swapped to
// name the peer's socket, and that socket's uid is compared with the given one. Any failed step
// returns FALSE, so an unknown owner counts as a foreign one.
BOOL PeerSocketOwnedByUser(int hSocket, unsigned uid) {
  sockaddr_in self = {}, peer = {};
  socklen_t length = sizeof self;
  if (getsockname(hSocket, (sockaddr*)&self, &length) != 0 || self.sin_family != AF_INET)
    return FALSE;
  length = sizeof peer;
  if (getpeername(hSocket, (sockaddr*)&peer, &length) != 0 || peer.sin_family != AF_INET)
    return FALSE;
  const int s = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (s < 0)
    return FALSE;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message = {};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP the kernel looks up one exact socket, so a single recv is enough.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The peer's socket: its source is our destination.
  message.request.id.idiag_sport = peer.sin_port;
  // For a client at port 40000 connected to local port 5000, the query asks for source 40000,
  // destination 5000. Both values stay in network byte order.
  message.request.id.idiag_dport = self.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = self.sin_addr.s_addr;
  // Matches by addresses alone; a zero cookie would be compared with the socket's real one and
  // fail.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  BOOL bOwned = FALSE;
  if (sendto(s, &message, sizeof message, 0, (sockaddr*)&kernel, sizeof kernel) == (ssize_t)sizeof message) {
    alignas(nlmsghdr) char answer[8192];
    const ssize_t n = recv(s, answer, sizeof answer, 0);
    if (n > 0) {
      int left = (int)n;
      for (nlmsghdr* h = (nlmsghdr*)answer; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        // A failed lookup arrives as NLMSG_ERROR and ends here, still FALSE.
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
          break;
        const inet_diag_msg* pFound = (const inet_diag_msg*)NLMSG_DATA(h);
        // A listening socket has destination port 0, so its uid is not taken for the peer's.
        if (pFound->id.idiag_sport == peer.sin_port && pFound->id.idiag_dport == self.sin_port)
          bOwned = pFound->idiag_uid == uid ? TRUE : FALSE;
        break;
      }
    }
  }
  close(s);
  return bOwned;
}
