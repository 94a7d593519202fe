#include "webhost/webhost.h"

#include <civetweb.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ModuleFolder.h"

// civetweb opens "libssl.so" when a TLS listener starts and insists on
// SSL_get_peer_certificate, a name OpenSSL 3 keeps only as a macro. The
// shim beside this module carries that name over the installed libssl and
// has the soname "libssl.so", so once it is loaded (by its absolute path)
// civetweb's own load finds it instead of searching the system folders.
#define WH_TLS_SHIM "libwebhostssl.so"

struct WHServer {
  void* pUser = nullptr;
  WHEventHandler pfnHandler = nullptr;
  WHTLSContextProc pfnTLSContext = nullptr;
  WHTLSReleaseProc pfnTLSRelease = nullptr;
  uint64_t cbMaxBody = 64ull * 1024 * 1024;
  mg_context* pContext = nullptr;
  void* pNativeTLS = nullptr;
  void* pTLSHandle = nullptr;
  std::string address;
  uint16_t nPort = 0;
  std::string error;
  // The connections civetweb has not reported closed; freed at the end.
  std::set<WHConnection*> connections;
  std::mutex lock;
  std::condition_variable wake;
  bool bWoken = false;
  // The request handed from a civetweb worker to the thread that polls;
  // null when none waits. The worker waits for jobDone; jobLock lets one
  // worker at a time hand over.
  std::mutex jobLock;
  const std::function<void()>* pJob = nullptr;
  bool bJobDone = false;
  bool bStopping = false;
  std::condition_variable jobDone;
};

struct WHConnection {
  mg_connection* pConn = nullptr;
  WHServer* pServer = nullptr;
  void* pUser = nullptr;
  const mg_request_info* pInfo = nullptr;
  bool bSeen = false;
  // The answer being made.
  int nStatus = 0;
  bool bHeaderStarted = false;
  bool bHeadSent = false;
  bool bFailed = false;
  bool bClose = false;
  std::string head;
  // What goes out next: one write per answer (or per kFlushSize), so that
  // an answer does not leave in small segments.
  std::string out;
  // The body's read buffer (civetweb's threads have small stacks).
  std::vector<char> piece;
};

namespace {

constexpr size_t kReadPiece = 64 * 1024;
constexpr size_t kFlushSize = 64 * 1024;

bool LoadTLSShim() {
  static std::once_flag s_once;
  static bool s_bLoaded = false;
  std::call_once(s_once, [] {
    char szFolder[PATH_MAX];
    if (!ModuleFolderOf(reinterpret_cast<const void*>(&WHCreate), szFolder, sizeof(szFolder)))
      return;
    std::string path = szFolder;
    if (path.back() != '/')
      path += '/';
    path += WH_TLS_SHIM;
    // Kept for the life of the process: civetweb holds its functions.
    s_bLoaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
  });
  return s_bLoaded;
}

bool HasLineBreak(const char* psz) {
  for (; *psz != '\0'; ++psz)
    if (*psz == '\r' || *psz == '\n')
      return true;
  return false;
}

bool WriteAll(WHConnection* c, const char* p, size_t cb) {
  if (c->bFailed)
    return false;
  while (cb > 0) {
    const int n = mg_write(c->pConn, p, cb);
    if (n <= 0) {
      c->bFailed = true;
      return false;
    }
    p += n;
    cb -= static_cast<size_t>(n);
  }
  return true;
}

bool Flush(WHConnection* c) {
  const bool ok = WriteAll(c, c->out.data(), c->out.size());
  c->out.clear();
  return ok;
}

bool Queue(WHConnection* c, const char* p, size_t cb) {
  if (c->bFailed)
    return false;
  c->out.append(p, cb);
  return c->out.size() < kFlushSize || Flush(c);
}

bool SendHead(WHConnection* c) {
  if (c->bHeadSent)
    return !c->bFailed;
  c->bHeadSent = true;
  if (c->nStatus == 0)
    c->nStatus = 200;
  const char* pszText = mg_get_response_code_text(c->pConn, c->nStatus);
  std::string out = "HTTP/1.1 " + std::to_string(c->nStatus) + " " + (pszText ? pszText : "") + "\r\n";
  out += c->head;
  out += "Transfer-Encoding: chunked\r\n";
  if (c->bClose)
    out += "Connection: close\r\n";
  out += "\r\n";
  return Queue(c, out.data(), out.size());
}

void EndAnswer(WHConnection* c) {
  if (c->bClose)
    mg_disable_connection_keep_alive(c->pConn);
  if (SendHead(c) && Queue(c, "0\r\n\r\n", 5))
    Flush(c);
  c->out.clear();
}

// Refuse: an answer of the layer's own, with no headers, on a connection
// that is closed after it (its body is not read).
void Refuse(WHConnection* c, int nStatus) {
  if (!c->bHeadSent) {
    c->nStatus = nStatus;
    c->head.clear();
  }
  c->bClose = true;
  EndAnswer(c);
}

long Emit(WHConnection* c, int nEvent, const void* pData = nullptr, size_t cbData = 0) {
  return c->pServer->pfnHandler(c, nEvent, pData, cbData);
}

WHConnection* ConnectionOf(mg_connection* pConn) {
  return static_cast<WHConnection*>(mg_get_user_connection_data(pConn));
}

int HandleRequest(WHServer* pServer, mg_connection* pConn) {
  WHConnection* c = ConnectionOf(pConn);
  if (c == nullptr) {
    c = new (std::nothrow) WHConnection;
    if (c == nullptr) {
      mg_disable_connection_keep_alive(pConn);
      return 500;
    }
    c->pConn = pConn;
    c->pServer = pServer;
    {
      std::lock_guard<std::mutex> lock(pServer->lock);
      pServer->connections.insert(c);
    }
    mg_set_user_connection_data(pConn, c);
  }
  c->pInfo = mg_get_request_info(pConn);
  c->nStatus = 0;
  c->bHeaderStarted = c->bHeadSent = c->bFailed = c->bClose = false;
  c->head.clear();
  c->out.clear();
  Emit(c, c->bSeen ? WH_EVENT_POLL : WH_EVENT_CONNECT);
  c->bSeen = true;

  // Everything about who asks is decided before a byte of the body is read.
  if (Emit(c, WH_EVENT_AUTHORIZE) == 0) {
    if (c->nStatus == 0)
      c->nStatus = 400;
    c->bClose = true;
    EndAnswer(c);
    return c->nStatus;
  }
  const long long cbDeclared = c->pInfo->content_length;
  if (cbDeclared > 0 && static_cast<unsigned long long>(cbDeclared) > pServer->cbMaxBody) {
    Refuse(c, 413);
    return 413;
  }
  uint64_t cbTotal = 0;
  std::vector<char>& piece = c->piece;
  if (piece.empty())
    piece.resize(kReadPiece);
  for (;;) {
    const int n = mg_read(pConn, piece.data(), piece.size());
    if (n == 0)
      break;
    if (n < 0) {
      mg_disable_connection_keep_alive(pConn);
      return 400;
    }
    cbTotal += static_cast<uint64_t>(n);
    if (cbTotal > pServer->cbMaxBody || Emit(c, WH_EVENT_DATA, piece.data(), static_cast<size_t>(n)) != n) {
      Refuse(c, 413);
      return 413;
    }
  }
  if (Emit(c, WH_EVENT_REQUEST) == 0 && !c->bHeadSent) {
    c->nStatus = 500;
    c->head.clear();
  }
  EndAnswer(c);
  Emit(c, WH_EVENT_REPLY);
  return c->nStatus;
}

// RunOnPollThread runs the job on the thread in WHPoll and waits for it:
// the owner's code (the signing service under it, whose stack needs are
// its own) then runs on the owner's thread, not on civetweb's small-stacked
// worker. Once the server stops, nobody polls: the job runs here.
void RunOnPollThread(WHServer* pServer, const std::function<void()>& job) {
  std::lock_guard<std::mutex> handing(pServer->jobLock);
  std::unique_lock<std::mutex> lock(pServer->lock);
  if (!pServer->bStopping) {
    pServer->pJob = &job;
    pServer->bJobDone = false;
    pServer->wake.notify_all();
    pServer->jobDone.wait(lock, [&] { return pServer->bJobDone || (pServer->bStopping && pServer->pJob == &job); });
    if (pServer->bJobDone)
      return;
    pServer->pJob = nullptr;  // not taken before the stop
  }
  lock.unlock();
  job();
}

WHServer* ServerOf(const mg_connection* pConn) {
  return static_cast<WHServer*>(mg_get_user_data(mg_get_context(pConn)));
}

int OnBeginRequest(mg_connection* pConn) {
  WHServer* pServer = ServerOf(pConn);
  int nStatus = 500;
  RunOnPollThread(pServer, [&] { nStatus = HandleRequest(pServer, pConn); });
  return nStatus;
}

void OnConnectionClosed(const mg_connection* pConn) {
  WHConnection* c = ConnectionOf(const_cast<mg_connection*>(pConn));
  if (c == nullptr)
    return;
  WHServer* pServer = c->pServer;
  RunOnPollThread(pServer, [c] {
    c->pInfo = nullptr;
    Emit(c, WH_EVENT_CLOSE);
  });
  mg_set_user_connection_data(pConn, nullptr);
  {
    std::lock_guard<std::mutex> lock(pServer->lock);
    pServer->connections.erase(c);
  }
  delete c;
}

// civetweb's listener looks at its stop flag only between waits of two
// seconds; a connection to it ends the wait.
void KnockUntilStopped(const WHServer* pServer, const std::atomic<bool>* pbStopped) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(pServer->nPort);
  if (inet_pton(AF_INET, pServer->address.c_str(), &a.sin_addr) != 1)
    return;
  while (!*pbStopped) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
      return;
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int OnExternalTLS(void** ppContext, void* pUser) {
  WHServer* pServer = static_cast<WHServer*>(pUser);
  if (*ppContext != nullptr)
    return 1;  // ours: freed by the owner's release function after the stop
  if (pServer->pNativeTLS == nullptr)
    return -1;
  *ppContext = pServer->pNativeTLS;
  return 1;
}

int OnLogMessage(const mg_connection*, const char*) {
  return 1;  // nothing of the requests is logged
}

void ReleaseTLS(WHServer* pServer) {
  if (pServer->pTLSHandle != nullptr && pServer->pfnTLSRelease != nullptr)
    pServer->pfnTLSRelease(pServer->pUser, pServer->pTLSHandle);
  pServer->pTLSHandle = nullptr;
  pServer->pNativeTLS = nullptr;
}

// "address:port" into its two parts; false when either is empty or the
// port is not a number from 1 to 65535.
bool SplitAddress(const std::string& text, std::string* pAddress, std::string* pPort) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0)
    return false;
  *pAddress = text.substr(0, colon);
  *pPort = text.substr(colon + 1);
  if (pPort->empty() || pPort->size() > 5 || pPort->find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long n = std::stoul(*pPort);
  return n >= 1 && n <= 65535;
}

}  // namespace

extern "C" {

WHServer* WHCreate(void* pUser, WHEventHandler pfnHandler) {
  if (pfnHandler == nullptr)
    return nullptr;
  static std::once_flag s_once;
  std::call_once(s_once, [] { mg_init_library(0); });
  WHServer* pServer = new (std::nothrow) WHServer;
  if (pServer != nullptr) {
    pServer->pUser = pUser;
    pServer->pfnHandler = pfnHandler;
  }
  return pServer;
}

void WHDestroy(WHServer* pServer) {
  if (pServer == nullptr)
    return;
  {
    std::lock_guard<std::mutex> lock(pServer->lock);
    pServer->bStopping = true;
    pServer->jobDone.notify_all();
  }
  if (pServer->pContext != nullptr) {
    std::atomic<bool> bStopped{false};
    std::thread knocker(KnockUntilStopped, pServer, &bStopped);
    mg_stop(pServer->pContext);
    bStopped = true;
    knocker.join();
  }
  // Connections that civetweb dropped without its close report.
  for (WHConnection* c : pServer->connections) {
    c->pInfo = nullptr;
    Emit(c, WH_EVENT_CLOSE);
    delete c;
  }
  ReleaseTLS(pServer);
  delete pServer;
}

void WHSetTLS(WHServer* pServer, WHTLSContextProc pfnContext, WHTLSReleaseProc pfnRelease) {
  if (pServer == nullptr)
    return;
  pServer->pfnTLSContext = pfnContext;
  pServer->pfnTLSRelease = pfnRelease;
}

void WHSetMaxBody(WHServer* pServer, uint64_t cbMax) {
  if (pServer != nullptr)
    pServer->cbMaxBody = cbMax;
}

const char* WHSetListening(WHServer* pServer, const char* pszListening) {
  if (pServer == nullptr || pszListening == nullptr)
    return "no server or no listening text";
  if (pServer->pContext != nullptr)
    return (pServer->error = "the server listens already").c_str();
  std::string text = pszListening;
  const bool bTLS = text.rfind("ssl://", 0) == 0;
  std::string address, port, keyPath, caPath;
  if (bTLS) {
    // ssl://address:port:keypath:capath; a path may hold ":" itself, so the
    // CA path is what follows the last one.
    text = text.substr(6);
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    const size_t last = text.rfind(':');
    if (second == std::string::npos || last <= second)
      return (pServer->error = "bad TLS listening text").c_str();
    keyPath = text.substr(second + 1, last - second - 1);
    caPath = text.substr(last + 1);
    text = text.substr(0, second);
  }
  if (!SplitAddress(text, &address, &port))
    return (pServer->error = "bad listening address").c_str();
  if (bTLS) {
    if (pServer->pfnTLSContext == nullptr)
      return (pServer->error = "no TLS provider").c_str();
    if (!LoadTLSShim())
      return (pServer->error = "the TLS shim " WH_TLS_SHIM " is not beside the listener").c_str();
    if (!pServer->pfnTLSContext(pServer->pUser, keyPath.c_str(), caPath.c_str(), &pServer->pNativeTLS,
                                &pServer->pTLSHandle) ||
        pServer->pNativeTLS == nullptr) {
      ReleaseTLS(pServer);
      return (pServer->error = "the TLS files cannot be used").c_str();
    }
  }
  const std::string ports = address + ":" + port + (bTLS ? "s" : "");
  const char* options[] = {"listening_ports", ports.c_str(),
                           // A few workers, so that an idle kept-alive connection holds
                           // up nobody; their requests still run one at a time, on the
                           // thread in WHPoll.
                           "num_threads", "4", "enable_keep_alive", "yes", "keep_alive_timeout_ms", "1000",
                           "request_timeout_ms", "10000",
                           // Answers go out whole (see Queue): nothing is gained by waiting.
                           "tcp_nodelay", "1", nullptr};
  mg_callbacks callbacks = {};
  callbacks.begin_request = OnBeginRequest;
  callbacks.connection_closed = OnConnectionClosed;
  callbacks.log_message = OnLogMessage;
  if (bTLS)
    callbacks.external_ssl_ctx = OnExternalTLS;
  mg_init_data init = {};
  init.callbacks = &callbacks;
  init.user_data = pServer;
  init.configuration_options = options;
  char szError[256] = "";
  unsigned nCode = 0;
  mg_error_data error = {&nCode, szError, sizeof(szError)};
  pServer->pContext = mg_start2(&init, &error);
  if (pServer->pContext == nullptr) {
    ReleaseTLS(pServer);
    pServer->error = szError[0] != '\0' ? szError : "the listener did not start";
    return pServer->error.c_str();
  }
  pServer->address = address;
  pServer->nPort = static_cast<uint16_t>(std::stoul(port));
  return nullptr;
}

int WHPoll(WHServer* pServer, int nMilliseconds) {
  if (pServer == nullptr)
    return 0;
  std::unique_lock<std::mutex> lock(pServer->lock);
  pServer->wake.wait_for(lock, std::chrono::milliseconds(nMilliseconds),
                         [pServer] { return pServer->bWoken || pServer->pJob != nullptr; });
  pServer->bWoken = false;
  if (const std::function<void()>* pJob = pServer->pJob) {
    pServer->pJob = nullptr;
    lock.unlock();
    (*pJob)();
    lock.lock();
    pServer->bJobDone = true;
    pServer->jobDone.notify_all();
  }
  return pServer->pContext != nullptr;
}

void WHWake(WHServer* pServer) {
  if (pServer == nullptr)
    return;
  std::lock_guard<std::mutex> lock(pServer->lock);
  pServer->bWoken = true;
  pServer->wake.notify_all();
}

void* WHServerUser(const WHServer* pServer) { return pServer != nullptr ? pServer->pUser : nullptr; }

WHServer* WHConnectionServer(const WHConnection* c) { return c != nullptr ? c->pServer : nullptr; }
void* WHGetConnectionUser(const WHConnection* c) { return c != nullptr ? c->pUser : nullptr; }
void WHSetConnectionUser(WHConnection* c, void* pUser) {
  if (c != nullptr)
    c->pUser = pUser;
}

#define WH_INFO(c, field, none) ((c) != nullptr && (c)->pInfo != nullptr ? (c)->pInfo->field : (none))
const char* WHGetMethod(const WHConnection* c) { return WH_INFO(c, request_method, nullptr); }
const char* WHGetURI(const WHConnection* c) { return WH_INFO(c, request_uri, nullptr); }
const char* WHGetQueryString(const WHConnection* c) { return WH_INFO(c, query_string, nullptr); }
const char* WHGetHTTPVersion(const WHConnection* c) { return WH_INFO(c, http_version, nullptr); }
const char* WHGetRemoteIP(const WHConnection* c) { return WH_INFO(c, remote_addr, nullptr); }
uint16_t WHGetRemotePort(const WHConnection* c) { return static_cast<uint16_t>(WH_INFO(c, remote_port, 0)); }
uint16_t WHGetLocalPort(const WHConnection* c) { return static_cast<uint16_t>(WH_INFO(c, server_port, 0)); }
int WHGetHeaderCount(const WHConnection* c) { return WH_INFO(c, num_headers, 0); }
#undef WH_INFO

const char* WHGetLocalIP(const WHConnection* c) {
  return c != nullptr && c->pInfo != nullptr ? c->pServer->address.c_str() : nullptr;
}

int WHGetHeader(const WHConnection* c, int nIndex, const char** ppszName, const char** ppszValue) {
  if (c == nullptr || c->pInfo == nullptr || nIndex < 0 || nIndex >= c->pInfo->num_headers)
    return 0;
  if (ppszName != nullptr)
    *ppszName = c->pInfo->http_headers[nIndex].name;
  if (ppszValue != nullptr)
    *ppszValue = c->pInfo->http_headers[nIndex].value;
  return 1;
}

int WHSendStatus(WHConnection* c, int nStatus) {
  if (c == nullptr || c->pInfo == nullptr || nStatus < 100 || nStatus > 999)
    return 0;
  if (!c->bHeaderStarted)
    c->nStatus = nStatus;
  return 1;
}

int WHSendHeader(WHConnection* c, const char* pszName, const char* pszValue) {
  if (c == nullptr || c->pInfo == nullptr || pszName == nullptr || pszValue == nullptr || pszName[0] == '\0' ||
      c->bHeadSent || HasLineBreak(pszName) || HasLineBreak(pszValue))
    return 0;
  c->bHeaderStarted = true;
  if (c->nStatus == 0)
    c->nStatus = 200;
  c->head.append(pszName).append(": ").append(pszValue).append("\r\n");
  return 1;
}

int WHSendData(WHConnection* c, const void* pData, size_t cbData) {
  if (c == nullptr || c->pInfo == nullptr || (pData == nullptr && cbData != 0))
    return 0;
  if (!SendHead(c))
    return 0;
  if (cbData == 0)
    return 1;
  char szSize[32];
  const int n = snprintf(szSize, sizeof(szSize), "%zx\r\n", cbData);
  if (!Queue(c, szSize, static_cast<size_t>(n)))
    return 0;
  // A large piece goes out from where it lies, not through a copy.
  const bool ok = cbData >= kFlushSize ? Flush(c) && WriteAll(c, static_cast<const char*>(pData), cbData)
                                       : Queue(c, static_cast<const char*>(pData), cbData);
  return ok && Queue(c, "\r\n", 2);
}

}  // extern "C"
