#ifndef AUTHLINK_CACONNECTORS_H
#define AUTHLINK_CACONNECTORS_H

// The connectors interface of authlink as ovsign calls it, by position
// (CAConnectors.def); the library's object derives from it.
//
// What the connectors do, where their callers leave it open:
// - Every request (SendRequest, SendRequestEx, SendRequestDirect,
//   SendRequestViaProxy) is an HTTP POST; downloads (HTTPGet, HTTPGetEx) are
//   an HTTP GET. Only http:// and https:// are spoken; https checks the
//   server's certificate and name against the system CA bundle (the file
//   named by OV_AUTHLINK_CA_FILE instead, when that is set).
// - The body's content type follows the request kind: 1 CMP
//   "application/pkixcmp", 2 time stamps "application/timestamp-query", 3
//   OCSP "application/ocsp-request", 5 remote signing "application/json".
//   Other kinds are refused with CONNECTORS_BAD_ARGUMENT.
// - The server address is a host name or a URL, optionally with a port and
//   a path; a list of addresses separated by ';' is tried in order until one
//   answers. Without a scheme the address is reached over http://. The port
//   argument applies when the address names none.
// - The connection flag (SendRequestEx) says where the address came from:
//   0 from the settings, so an address without a path gets the kind's path
//   ("/services/cmp/", "/services/tsp/", "/services/ocsp/", "/" for remote
//   signing); nonzero from a certificate or an access list, so the address
//   is used as it stands and names its own path ("/" when it has none).
//   SendRequest behaves as with flag 0.
// - The extra argument of HTTPGetEx is the longest time in seconds that the
//   one download may take in all; 0 keeps the connections time-out alone.
// - SetConnectionsTimeout takes seconds: the longest wait to connect, the
//   longest silence of the peer during a transfer, and the longest a whole
//   transfer may take unless its caller gives its own; 0 gives the default
//   of 60 seconds.
// - SetLogEventsThreshold: 0 logs nothing, 1 failures, 2 every transfer
//   too. Log lines go to the file named by OV_AUTHLINK_LOG (none without
//   it); they hold addresses without user information and never a proxy
//   user or password. SetCodePage takes 0, 1251 or 65001 (the log's texts
//   are ASCII, the same in all three).
// - The proxy, when bUseProxy is set, is an HTTP proxy at its address and
//   port; with bProxyAuthenticate it gets the user and password by Basic
//   authentication. Without bUseProxy no proxy is used, whatever the
//   environment says.
// - A transfer answers CONNECTORS_OK only for an HTTP status 2xx; the body
//   becomes the answer blob, allocated here and freed only with FreeMemory.
//   A failure leaves the answer empty. Answers above 256 MiB are refused.

#include <stdint.h>

#include "winport.h"

// A request or an answer: its length, then its bytes.
struct CAConnectorsBlob {
  uint64_t cbData;
  BYTE* pbData;
};

// The connectors' result codes.
#define CONNECTORS_OK 0
#define CONNECTORS_BAD_ARGUMENT 1
// The proxy refused the user and password (HTTP 407), or wants them.
#define CONNECTORS_PROXY_AUTHENTICATION 2
#define CONNECTORS_CONNECT_FAILED 3
#define CONNECTORS_TLS_FAILED 4
#define CONNECTORS_HTTP_STATUS 5
#define CONNECTORS_TIMED_OUT 6
#define CONNECTORS_NO_MEMORY 7
#define CONNECTORS_TOO_LARGE 8
#define CONNECTORS_TRANSFER_FAILED 9
// CancelTransfers ended the transfer.
#define CONNECTORS_CANCELLED 10

// The interface generation this authlink reports.
#define CONNECTORS_VERSION 13

class ICAConnectors {
 public:
#define CONNECTORS_OP(position, Ret, Name, Params) virtual Ret Name Params = 0;
#include "authlink/CAConnectors.def"
#undef CONNECTORS_OP

 protected:
  ~ICAConnectors() = default;
};

#endif
