#ifndef OVSIGN_REMOTE_SCCMANAGER_H
#define OVSIGN_REMOTE_SCCMANAGER_H

// The secure channel client: local gates on 127.0.0.1 whose connections are
// carried to remote gates, authenticated there with the client-session
// protocol under the user's key, and relayed with session encryption.
//
// The gate protocol, on the TCP connection to the gate:
//   1. client → gate: a 2-byte little-endian length L (below 32767) and L
//      bytes: a full request (the client session's first message) or, when
//      the gate's session is cached, the resumption request made from it;
//   2. gate → client: a 2-byte little-endian length M and M bytes; M = 0
//      refuses a resumption, and the client sends a full request on the same
//      connection; an M above the channel buffer is refused;
//   3. client → gate: kSCCConfirmationBlock encrypted with the new session,
//      no length;
//   4. then unframed: what the local client sends, encrypted; what the gate
//      sends, decrypted.

#include <stddef.h>

#include "formats/ISPKIFormats.h"
#include "winport.h"

// The manager's own result codes.
constexpr DWORD kSCCNotRunning = 257;
constexpr DWORD kSCCNoPrivateKey = 258;
constexpr DWORD kSCCWorkersNotRunning = 273;
constexpr DWORD kSCCWorkersNotStarted = 274;
constexpr DWORD kSCCSessionFailed = 275;
constexpr DWORD kSCCRouteFailed = 288;
constexpr DWORD kSCCGateNotOpened = 289;
constexpr DWORD kSCCPartial = 304;
constexpr DWORD kSCCReceiveFailed = 305;
constexpr DWORD kSCCSendFailed = 306;

constexpr size_t kSCCMaxGates = 32;
constexpr size_t kSCCChannelBufferSize = 32768;
constexpr int kSCCMaxEvents = 1024;
constexpr int kSCCListenBacklog = 128;
constexpr int kSCCListenerPollMs = 2000;
constexpr int kSCCWorkerWaitMs = 1000;
constexpr unsigned kSCCCachedSessionSeconds = 600;

// The block the client encrypts with the new session and sends once the
// gate's answer is checked; the gate decrypts it to see that the client
// holds the session's keys.
constexpr BYTE kSCCConfirmationBlock[8] = {'O', 'V', 'S', 'C', 'G', 'A', 'T', 'E'};

// Kinds of the manager's events-log entries.
enum SCCEventKind : DWORD {
  kSCCEventUndefined = 0,
  kSCCEventStart = 1,
  kSCCEventStop = 2,
  kSCCEventClientConnected = 3,
  kSCCEventClientClosed = 4,
  kSCCEventGateConnected = 5,
  kSCCEventGateClosed = 6,
  kSCCEventSessionInit = 7,
  kSCCEventAuthentication = 8,
  kSCCEventReceive = 9,
  kSCCEventSend = 10,
  kSCCEventEncrypt = 11,
  kSCCEventDecrypt = 12,
};

// A gate: where local clients connect and where their traffic goes.
struct SCCGate {
  char name[32];
  WORD localPort;
  char host[256];
  WORD port;
  char interfaceName[16];
  uint32_t gatewayAddress;  // IPv4, network byte order; 0 without a route
  // Only connections whose socket belongs to this process's user are
  // carried; others are closed at once.
  BOOL bOwnUserOnly;
};

class SCCConnectionHandler {
 public:
  // A listener's accepted connection: 0 when the manager took the socket
  // over, else the listener closes it.
  virtual DWORD OnConnection(uint32_t dwClientAddress, WORD wLocalPort, int hSocket) = 0;

 protected:
  ~SCCConnectionHandler() = default;
};

class ISCCManager {
 public:
  virtual DWORD Start(IPKIPrivateKey* pKey, IPKICertificate* pCertificate) = 0;
  virtual void Stop() = 0;
  virtual BOOL IsRunning() = 0;
  virtual DWORD AddGate(const SCCGate* pGate) = 0;
  virtual DWORD ChangeGate(WORD wLocalPort, const SCCGate* pGate) = 0;
  virtual DWORD GetGate(WORD wLocalPort, SCCGate* pGate) = 0;
  virtual DWORD RemoveGate(WORD wLocalPort) = 0;
  // The four counters: active sessions, gated sessions, unprotected and
  // protected bytes.
  virtual DWORD GetStatistic(ULONGLONG* pCounters) = 0;
  virtual const char* GetErrorText(DWORD dwCode) = 0;
  virtual LONGLONG AddRef() = 0;
  virtual LONGLONG Release() = 0;

 protected:
  ~ISCCManager() = default;
};

// What the manager takes from the library, given to it at creation.
struct SCCEnvironment {
  // Gives a key's reference back (the key layer's own release).
  void (*ReleasePrivateKey)(IPKIPrivateKey* pKey);
  // The subject text of a certificate (Windows-1251, 2056 bytes); FALSE
  // when it cannot be read.
  BOOL (*GetSubjectText)(IPKICertificate* pCertificate, char* pszSubject);
  // The library's own certificate check (chain to a trusted authority,
  // status): 0 or its code.
  DWORD (*CheckCertificate)(IPKICertificate* pCertificate);
  // Frees a blob the session layer handed out.
  void (*FreeBlob)(Blob* pBlob);
  // The library's text of one of its codes.
  const char* (*LibraryErrorText)(DWORD dwCode);
};

// SCCManagerNew: a stopped manager with no reference yet; null when memory
// runs out. Creating one makes the process ignore SIGPIPE.
ISCCManager* SCCManagerNew(const SCCEnvironment& environment);

// GateNameStartsWithGateText: whether the first common name of the subject
// begins with "Шлюз захисту".
BOOL GateNameStartsWithGateText(IPKICertificate* pCertificate);

// PeerSocketOwnedByUser: whether the TCP peer of an accepted loopback socket
// belongs to the user uid, looked up in the kernel's socket diagnostics;
// FALSE when it cannot be found.
BOOL PeerSocketOwnedByUser(int hSocket, unsigned uid);

#endif
