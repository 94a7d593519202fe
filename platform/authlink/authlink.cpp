// The connectors library: HTTP and HTTPS transfers for ovsign's network
// facade over libcurl. CAConnectors.h says what each operation does and the
// choices the facade leaves to this library.
#include <curl/curl.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "authlink/CAConnectors.h"
#include "winport.h"

namespace {

// Stands in for a setting of 0, so a transfer always has a connect limit, a silence limit and a
// deadline.
const DWORD kDefaultTimeoutSeconds = 60;
// 268435456 bytes; OnData accepts a body of exactly this size and aborts at the first byte beyond
// it.
const uint64_t kMaxAnswerSize = 256ull << 20;
const long kMaxRedirects = 5;

// 0 means "use the default". The settings are atomic because a setter may run on one thread while
// a transfer reads them on another.
std::atomic<DWORD> s_dwTimeoutSeconds{0};
std::atomic<DWORD> s_dwLogLevel{0};
std::atomic<DWORD> s_dwCodePage{65001};

// Guards s_dwInitCount and, with it, the first curl_global_init and the last curl_global_cleanup.
std::mutex s_InitLock;
DWORD s_dwInitCount = 0;

std::mutex s_LogLock;

// The sockets of the transfers in flight: cancelling shuts them down, so that
// a transfer waiting on a silent peer returns at once, not at its deadline.
std::mutex s_SocketsLock;
// Touched only under s_SocketsLock. It holds the sockets of every transfer in the process, not of
// one caller.
std::set<curl_socket_t> s_Sockets;
// Written under s_SocketsLock but read without it by OnProgress and MapFailure, hence atomic. It
// stays set until CancelTransfers(0) clears it.
std::atomic<bool> s_bCancelled{false};

// The flag test and the insertion share one lock with CancelAll. A socket is therefore either in
// the set before the cancel walks it, or refused because the flag is already up; without the lock,
// one could slip between the two and wait out its full timeout.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* pAddress) {
  std::lock_guard<std::mutex> lock(s_SocketsLock);
  if (s_bCancelled.load())
    return CURL_SOCKET_BAD;
  // SOCK_CLOEXEC keeps the connection from leaking into a program that the host process executes.
  const curl_socket_t s = socket(pAddress->family, pAddress->socktype | SOCK_CLOEXEC, pAddress->protocol);
  if (s != CURL_SOCKET_BAD)
    s_Sockets.insert(s);
  return s;
}

// Leaves the set before it closes: a number in the set is always still ours.
int CloseSocket(void*, curl_socket_t s) {
  {
    std::lock_guard<std::mutex> lock(s_SocketsLock);
    // With the close first, the system could hand the same number to an unrelated descriptor, and
    // a cancel at that moment would shut that one down.
    s_Sockets.erase(s);
  }
  return close(s);
}

// A nonzero return makes libcurl abort the transfer. This also reaches a transfer that has no
// socket in the set when the cancel comes; MapFailure then reports it as cancelled.
int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return s_bCancelled.load() ? 1 : 0;
}

// Shuts the sockets down but doesn't close them: libcurl still owns the descriptors and closes
// them through CloseSocket. Passing false only clears the flag, so that new sockets can be opened
// again.
void CancelAll(bool bCancel) {
  std::lock_guard<std::mutex> lock(s_SocketsLock);
  s_bCancelled = bCancel;
  if (bCancel) {
    for (curl_socket_t s : s_Sockets)
      shutdown(s, SHUT_RDWR);
  }
}

bool StartsWithNoCase(const std::string& text, const char* pszPrefix) {
  return strncasecmp(text.c_str(), pszPrefix, strlen(pszPrefix)) == 0;
}

// The URL without user information, for the log.
std::string LoggableURL(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const size_t end = url.find('/', start);
  const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < start)
    return url;
  return url.substr(0, start) + url.substr(at + 1);
}

// Level 1 is used for failures and level 2 for successes, so a threshold of 0 logs nothing. The
// file is named by the environment, looked up at each call and opened for append per line; if it
// can't be opened, the line is dropped.
void Log(DWORD dwLevel, const char* pszFormat, ...) {
  if (s_dwLogLevel.load() < dwLevel)
    return;
  const char* pszFile = getenv("OV_AUTHLINK_LOG");
  if (pszFile == nullptr || *pszFile == '\0')
    return;
  // Keeps the prefix, text and line feed of one entry together when several threads log at once.
  std::lock_guard<std::mutex> lock(s_LogLock);
  FILE* f = fopen(pszFile, "a");
  if (f == nullptr)
    return;
  va_list args;
  va_start(args, pszFormat);
  fputs("authlink: ", f);
  vfprintf(f, pszFormat, args);
  fputc('\n', f);
  va_end(args);
  fclose(f);
}

std::string Trim(const std::string& text) {
  const char* pszBlank = " \t\r\n";
  const size_t first = text.find_first_not_of(pszBlank);
  if (first == std::string::npos)
    return std::string();
  // The last non-blank exists because the first was found. For "  ab " first is 2 and last is 3,
  // so 2 characters are taken.
  return text.substr(first, text.find_last_not_of(pszBlank) - first + 1);
}

// Every address of a ';'-separated list, trimmed, empty entries dropped.
std::vector<std::string> SplitAddressList(const char* pszAddresses) {
  // Order is kept, since PostToAddresses tries the entries in turn. "a; ;b" gives "a" and "b"; a
  // null or empty text gives an empty list.
  std::vector<std::string> list;
  const std::string text = pszAddresses != nullptr ? pszAddresses : "";
  size_t start = 0;
  // The final entry sets end to the text's size, so start becomes size + 1 and the loop stops.
  // With "a;" start equals the size once, where substr is still valid and yields an empty entry.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos)
      end = text.size();
    std::string entry = Trim(text.substr(start, end - start));
    if (!entry.empty())
      list.push_back(entry);
    start = end + 1;
  }
  return list;
}

// Accepts only 0x21 to 0x7E. Blanks, CR, LF, other control characters and non-ASCII bytes are
// refused, so they must arrive percent-encoded. Empty text passes; a caller that minds has to test
// for it.
bool IsAcceptableURLText(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= ' ' || c >= 0x7F)
      return false;
  }
  return true;
}

// At most five digits, so strtol can't overflow: "65535" passes, "65536" and "0" fail the range.
// The digit loop refuses the signs and leading blanks that strtol would accept.
bool IsPortText(const char* pszPort) {
  if (pszPort == nullptr || *pszPort == '\0' || strlen(pszPort) > 5)
    return false;
  for (const char* p = pszPort; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9')
      return false;
  }
  const long n = strtol(pszPort, nullptr, 10);
  return n >= 1 && n <= 65535;
}

// The URL of one address of a request; empty when the address is unusable.
std::string RequestURL(const std::string& address, const char* pszPort, const char* pszKindPath, bool bAsGiven) {
  std::string scheme = "http://";
  std::string rest = address;
  if (StartsWithNoCase(address, "http://")) {
    rest = address.substr(7);
  } else if (StartsWithNoCase(address, "https://")) {
    scheme = "https://";
    rest = address.substr(8);
  }
  const size_t slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
  // Everything before the first slash counts as host and port, so an '@' here means user
  // information, which is not accepted in an address.
  if (hostPort.empty() || hostPort.find('@') != std::string::npos)
    return std::string();
  // A port in the address itself wins; "[::1]" is a host without one.
  const size_t colon = hostPort.rfind(':');
  const size_t bracket = hostPort.rfind(']');
  // In "[::1]:80" the last colon (5) follows the bracket (4) and marks a port; in "[::1]" the last
  // colon (2) lies inside the brackets and doesn't.
  const bool bHasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  // The separate port is looked at only when the address has none, so a malformed one goes
  // unnoticed beside "host:8080".
  if (!bHasPort && pszPort != nullptr && *pszPort != '\0') {
    if (!IsPortText(pszPort))
      return std::string();
    hostPort += ":" + std::string(pszPort);
  }
  // Even a lone "/" counts as a path: "host/" never gets the kind's path, while "host" gets it
  // unless bAsGiven is set.
  if (path.empty())
    path = bAsGiven ? "/" : pszKindPath;
  std::string url = scheme + hostPort + path;
  return IsAcceptableURLText(url) ? url : std::string();
}

// A null result makes PostToAddresses refuse the request before anything is sent. A new kind
// therefore needs an entry here, and one in PathOfKind too unless "/" suits it.
const char* ContentTypeOfKind(DWORD dwKind) {
  switch (dwKind) {
    case 1:
      return "application/pkixcmp";
    case 2:
      return "application/timestamp-query";
    case 3:
      return "application/ocsp-request";
    case 5:
      return "application/json";
    default:
      return nullptr;
  }
}

const char* PathOfKind(DWORD dwKind) {
  switch (dwKind) {
    case 1:
      return "/services/cmp/";
    case 2:
      return "/services/tsp/";
    case 3:
      return "/services/ocsp/";
    default:
      return "/";
  }
}

// The address and port are copies, but the credentials point into the caller's strings, which must
// stay valid until the transfer returns.
struct Proxy {
  bool bUse = false;
  std::string address;
  std::string port;
  bool bAuthenticate = false;
  const char* pszUser = nullptr;
  const char* pszPassword = nullptr;
};

// Null strings become empty ones, so Perform needs no null tests. The address and port are
// trimmed; the credentials are passed on unchanged, since a blank may belong to a password.
Proxy MakeProxy(UINT bUseProxy, const char* pszProxyAddress, const char* pszProxyPort, UINT bProxyAuthenticate,
                const char* pszProxyUser, const char* pszProxyPassword) {
  Proxy proxy;
  proxy.bUse = bUseProxy != 0;
  proxy.address = Trim(pszProxyAddress != nullptr ? pszProxyAddress : "");
  proxy.port = Trim(pszProxyPort != nullptr ? pszProxyPort : "");
  proxy.bAuthenticate = bProxyAuthenticate != 0;
  proxy.pszUser = pszProxyUser != nullptr ? pszProxyUser : "";
  proxy.pszPassword = pszProxyPassword != nullptr ? pszProxyPassword : "";
  return proxy;
}

// The answer as it arrives, bounded.
struct Received {
  std::vector<BYTE> data;
  // Tells the abort made by OnData apart from other write failures, which libcurl reports with the
  // same code.
  bool bTooLarge = false;
};

// Returning less than n makes libcurl end the transfer with a write error. The size is tested
// before the insertion, so the buffer never grows past the limit.
size_t OnData(char* pData, size_t size, size_t count, void* pContext) {
  Received* pReceived = static_cast<Received*>(pContext);
  const size_t n = size * count;
  if (pReceived->data.size() + n > kMaxAnswerSize) {
    pReceived->bTooLarge = true;
    return 0;
  }
  pReceived->data.insert(pReceived->data.end(), pData, pData + n);
  return n;
}

// pszContentType selects the method: when it is set, pBody must be set too, since Perform
// dereferences it. Both are borrowed, not copied. A dwTotalTimeout of 0 falls back to the
// connection timeout.
struct Transfer {
  std::string url;
  const char* pszContentType = nullptr;  // null: a GET
  const CAConnectorsBlob* pBody = nullptr;
  DWORD dwTotalTimeout = 0;
  Proxy proxy;
};

// Owns the easy handle and its header list. The handle goes first because it refers to the list
// without copying it. Copying is disabled, as two owners would free both twice.
class CurlHandle {
 public:
  CurlHandle() : m_pCurl(curl_easy_init()) {}
  ~CurlHandle() {
    if (m_pCurl != nullptr)
      curl_easy_cleanup(m_pCurl);
    if (m_pHeaders != nullptr)
      curl_slist_free_all(m_pHeaders);
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* get() const { return m_pCurl; }
  void AddHeader(const std::string& header) { m_pHeaders = curl_slist_append(m_pHeaders, header.c_str()); }
  curl_slist* Headers() const { return m_pHeaders; }

 private:
  CURL* m_pCurl;
  curl_slist* m_pHeaders = nullptr;
};

// The order of the tests matters. A cancelled transfer fails with whatever error its shut-down
// socket caused, and an oversized answer shows as a write error, so both are recognised before the
// code itself is looked at.
DWORD MapFailure(CURLcode code, CURL* pCurl, const Received& received) {
  if (s_bCancelled.load())
    return CONNECTORS_CANCELLED;
  long connectCode = 0;
  curl_easy_getinfo(pCurl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  // An HTTPS transfer tunnels through the proxy with CONNECT, and a refusal there is a libcurl
  // failure. For plain HTTP the 407 arrives as an ordinary status, which Perform tests itself.
  if (connectCode == 407)
    return CONNECTORS_PROXY_AUTHENTICATION;
  if (received.bTooLarge)
    return CONNECTORS_TOO_LARGE;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return CONNECTORS_CONNECT_FAILED;
    case CURLE_OPERATION_TIMEDOUT:
      return CONNECTORS_TIMED_OUT;
    case CURLE_OUT_OF_MEMORY:
      return CONNECTORS_NO_MEMORY;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_USE_SSL_FAILED:
      return CONNECTORS_TLS_FAILED;
    default:
      return CONNECTORS_TRANSFER_FAILED;
  }
}

// One transfer; on success the answer holds the body, allocated here.
DWORD Perform(const Transfer& t, CAConnectorsBlob* pAnswer) {
  // Blocks until the transfer ends. Each call has its own handle, so calls on different threads
  // share only the file-level settings, the socket set and the log.
  CurlHandle handle;
  CURL* c = handle.get();
  if (c == nullptr)
    return CONNECTORS_NO_MEMORY;
  // Read once, so a setter running meanwhile can't give one transfer two different limits.
  DWORD dwTimeout = s_dwTimeoutSeconds.load();
  if (dwTimeout == 0)
    dwTimeout = kDefaultTimeoutSeconds;
  Received received;
  curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
  // PostData and HTTPGetEx pass on the caller's URL with its scheme, so the restriction here is
  // what refuses file: or ftp:.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would disturb a multithreaded host
  // process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Two separate checks: the peer's certificate chain, and with 2 that the certificate names the
  // host asked for.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* pszCAFile = getenv("OV_AUTHLINK_CA_FILE");
  if (pszCAFile != nullptr && *pszCAFile != '\0')
    curl_easy_setopt(c, CURLOPT_CAINFO, pszCAFile);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(dwTimeout));
  // Less than one byte per second over dwTimeout seconds ends the transfer. With dwTimeout 60 and
  // a total of 300, a steady download may run for 300 seconds but a silent peer is dropped after
  // about 60.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(dwTimeout));
  // A peer that sends a byte now and then is never silent for long: the
  // whole transfer has its deadline too.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(t.dwTotalTimeout != 0 ? t.dwTotalTimeout : dwTimeout));
  // The two socket callbacks belong together: with only the first, closed numbers would stay in
  // the set.
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  // Without this, libcurl never calls OnProgress.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
  std::string proxyURL;
  if (t.proxy.bUse) {
    proxyURL = t.proxy.address;
    if (!StartsWithNoCase(proxyURL, "http://"))
      proxyURL = "http://" + proxyURL;
    if (!t.proxy.port.empty())
      proxyURL += ":" + t.proxy.port;
    curl_easy_setopt(c, CURLOPT_PROXY, proxyURL.c_str());
    if (t.proxy.bAuthenticate) {
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, t.proxy.pszUser);
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, t.proxy.pszPassword);
    }
  } else {
    // An empty proxy also keeps the environment's proxy variables out.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  if (t.pszContentType != nullptr) {
    handle.AddHeader(std::string("Content-Type: ") + t.pszContentType);
    // No wait for a "100 Continue" that simple servers never send.
    handle.AddHeader("Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, handle.Headers());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl doesn't copy this body, so the caller's blob must outlive curl_easy_perform. The
    // empty string matters: given a null pointer, libcurl would ask its read callback for the body
    // instead.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, t.pBody->pbData != nullptr ? reinterpret_cast<const char*>(t.pBody->pbData) : "");
    // The explicit length is needed because a binary body may contain zero bytes, at which libcurl
    // would otherwise end it.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.pBody->cbData));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Redirects are followed for a GET only. A POST answered with a 3xx fails the status test
    // below as CONNECTORS_HTTP_STATUS.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  const char* pszVerb = t.pszContentType != nullptr ? "POST" : "GET";
  const std::string shown = LoggableURL(t.url);
  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    const DWORD dwResult = MapFailure(code, c, received);
    Log(1, "%s %s failed: %s (%lu)", pszVerb, shown.c_str(), curl_easy_strerror(code), dwResult);
    return dwResult;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 407) {
    Log(1, "%s %s: the proxy refused the credentials", pszVerb, shown.c_str());
    return CONNECTORS_PROXY_AUTHENTICATION;
  }
  // The body of an error answer is dropped; the caller gets only the result code, and the status
  // goes to the log.
  if (status < 200 || status > 299) {
    Log(1, "%s %s: HTTP status %ld", pszVerb, shown.c_str(), status);
    return CONNECTORS_HTTP_STATUS;
  }
  // Allocated with malloc because FreeMemory uses free. An empty body still gets one byte, so
  // success always comes with a non-null pointer, even when cbData is 0.
  BYTE* pbData = static_cast<BYTE*>(malloc(received.data.empty() ? 1 : received.data.size()));
  if (pbData == nullptr)
    return CONNECTORS_NO_MEMORY;
  if (!received.data.empty())
    memcpy(pbData, received.data.data(), received.data.size());
  // The answer is written only here, so each failure path above leaves it as PrepareAnswer cleared
  // it.
  pAnswer->pbData = pbData;
  pAnswer->cbData = received.data.size();
  Log(2, "%s %s: HTTP status %ld, %zu bytes", pszVerb, shown.c_str(), status, received.data.size());
  return CONNECTORS_OK;
}

// Null data is accepted only with length 0, which Perform sends as an empty body.
bool IsValidBlob(const CAConnectorsBlob* pBlob) {
  return pBlob != nullptr && (pBlob->cbData == 0 || pBlob->pbData != nullptr);
}

// Overwrites the pointer without freeing it, since it may be uninitialised. A caller reusing an
// answer must pass it to FreeMemory first.
bool PrepareAnswer(CAConnectorsBlob* pAnswer) {
  if (pAnswer == nullptr)
    return false;
  pAnswer->cbData = 0;
  pAnswer->pbData = nullptr;
  return true;
}

// A POST to each address of the list in turn, until one answers; a proxy
// refusal ends the walk, since every address goes through the same proxy.
DWORD PostToAddresses(const CAConnectorsBlob* pRequest, const char* pszAddresses, const char* pszPort,
                      const char* pszContentType, const char* pszKindPath, bool bAsGiven, const Proxy& proxy,
                      CAConnectorsBlob* pAnswer) {
  // PrepareAnswer comes first so that the answer is cleared even when another argument is bad.
  if (!PrepareAnswer(pAnswer) || !IsValidBlob(pRequest) || pszContentType == nullptr)
    return CONNECTORS_BAD_ARGUMENT;
  const std::vector<std::string> addresses = SplitAddressList(pszAddresses);
  // Remains the result when the list is empty or holds no usable address. Otherwise the last
  // attempt decides: if the first address times out and the second can't be connected, the caller
  // sees CONNECTORS_CONNECT_FAILED.
  DWORD dwResult = CONNECTORS_BAD_ARGUMENT;
  for (const std::string& address : addresses) {
    Transfer t;
    t.url = RequestURL(address, pszPort, pszKindPath, bAsGiven);
    if (t.url.empty())
      continue;
    t.pszContentType = pszContentType;
    t.pBody = pRequest;
    t.proxy = proxy;
    // Each address gets its own full time limits, so three silent ones at 60 seconds can take
    // about 180.
    dwResult = Perform(t, pAnswer);
    // A cancel doesn't leave the loop, but while the flag is set OpenSocket refuses each further
    // address, so the rest fail quickly.
    if (dwResult == CONNECTORS_OK || dwResult == CONNECTORS_PROXY_AUTHENTICATION)
      break;
  }
  return dwResult;
}

// Leaves pszContentType null, which makes Perform send a GET. The URL is used as given apart from
// trimming, with no port or kind path added.
DWORD Download(const char* pszURL, DWORD dwTotalTimeout, const Proxy& proxy, CAConnectorsBlob* pAnswer) {
  if (!PrepareAnswer(pAnswer) || pszURL == nullptr)
    return CONNECTORS_BAD_ARGUMENT;
  Transfer t;
  t.url = Trim(pszURL);
  if (t.url.empty() || !IsAcceptableURLText(t.url))
    return CONNECTORS_BAD_ARGUMENT;
  t.dwTotalTimeout = dwTotalTimeout;
  t.proxy = proxy;
  return Perform(t, pAnswer);
}

// With bUse false, Perform connects directly and never reads the null credential pointers.
const Proxy kNoProxy;

// Has no fields: the settings and the cancel flag are file-level, so a change through one
// interface pointer affects all holders.
class Connectors final : public ICAConnectors {
 public:
  void Release() override;

  DWORD FreeMemory(CAConnectorsBlob* pAnswer) override {
    if (pAnswer == nullptr)
      return CONNECTORS_BAD_ARGUMENT;
    // Clearing the fields makes a second call on the same answer free a null pointer, which does
    // nothing.
    free(pAnswer->pbData);
    pAnswer->pbData = nullptr;
    pAnswer->cbData = 0;
    return CONNECTORS_OK;
  }

  DWORD SendRequestDirect(const CAConnectorsBlob* pRequest, const char* pszAddress, const char* pszPort,
                          CAConnectorsBlob* pAnswer) override {
    return PostToAddresses(pRequest, pszAddress, pszPort, "application/octet-stream", "/", false, kNoProxy, pAnswer);
  }

  DWORD SendRequest(const CAConnectorsBlob* pRequest, const char* pszAddress, const char* pszPort, DWORD dwKind,
                    CONNECTORS_PROXY, CAConnectorsBlob* pAnswer) override {
    return SendRequestEx(pRequest, pszAddress, pszPort, dwKind, 0, bUseProxy, pszProxyAddress, pszProxyPort,
                         bProxyAuthenticate, pszProxyUser, pszProxyPassword, pAnswer);
  }

  DWORD PostData(const char* pszURL, const char* pszContentType, const CAConnectorsBlob* pBody, DWORD dwTimeout,
                 CAConnectorsBlob* pAnswer) override {
    // The null tests must precede the text check, which builds strings from both pointers. The
    // content type goes into a header line, so CR and LF are refused, and blanks with them:
    // "text/plain; charset=utf-8" is a bad argument.
    if (!PrepareAnswer(pAnswer) || pszURL == nullptr || pszContentType == nullptr || !IsValidBlob(pBody) ||
        !IsAcceptableURLText(std::string(pszContentType) + Trim(pszURL)))
      return CONNECTORS_BAD_ARGUMENT;
    Transfer t;
    // The proxy is left at its default, so this operation always connects directly.
    t.url = Trim(pszURL);
    t.pszContentType = pszContentType;
    t.pBody = pBody;
    t.dwTotalTimeout = dwTimeout;
    return Perform(t, pAnswer);
  }

  DWORD HTTPGet(const char* pszURL, CONNECTORS_PROXY, CAConnectorsBlob* pAnswer, DWORD dwReserved) override {
    return HTTPGetEx(pszURL, 0, bUseProxy, pszProxyAddress, pszProxyPort, bProxyAuthenticate, pszProxyUser,
                     pszProxyPassword, pAnswer, dwReserved);
  }

  DWORD SendRequestViaProxy(const CAConnectorsBlob* pRequest, const char* pszAddress, const char* pszPort,
                            CONNECTORS_PROXY, CAConnectorsBlob* pAnswer) override {
    const Proxy proxy =
        MakeProxy(bUseProxy, pszProxyAddress, pszProxyPort, bProxyAuthenticate, pszProxyUser, pszProxyPassword);
    return PostToAddresses(pRequest, pszAddress, pszPort, "application/octet-stream", "/", false, proxy, pAnswer);
  }

  DWORD SetCodePage(DWORD dwCodePage) override {
    if (dwCodePage != 0 && dwCodePage != 1251 && dwCodePage != 65001)
      return CONNECTORS_BAD_ARGUMENT;
    s_dwCodePage = dwCodePage;
    return CONNECTORS_OK;
  }

  DWORD SendRequestEx(const CAConnectorsBlob* pRequest, const char* pszAddress, const char* pszPort, DWORD dwKind,
                      DWORD dwConnectionFlag, CONNECTORS_PROXY, CAConnectorsBlob* pAnswer) override {
    const Proxy proxy =
        MakeProxy(bUseProxy, pszProxyAddress, pszProxyPort, bProxyAuthenticate, pszProxyUser, pszProxyPassword);
    // A nonzero connection flag keeps the kind's path off: for "host" and kind 2, flag 0 posts to
    // "/services/tsp/" and flag 1 to "/".
    return PostToAddresses(pRequest, pszAddress, pszPort, ContentTypeOfKind(dwKind), PathOfKind(dwKind),
                           dwConnectionFlag != 0, proxy, pAnswer);
  }

  // 0 brings back the default of 60 seconds. Transfers already running keep the value they read at
  // their start.
  DWORD SetConnectionsTimeout(DWORD dwSeconds) override {
    s_dwTimeoutSeconds = dwSeconds;
    return CONNECTORS_OK;
  }

  DWORD SetLogEventsThreshold(DWORD dwLevel) override {
    if (dwLevel > 2)
      return CONNECTORS_BAD_ARGUMENT;
    s_dwLogLevel = dwLevel;
    return CONNECTORS_OK;
  }

  DWORD HTTPGetEx(const char* pszURL, DWORD dwTimeout, CONNECTORS_PROXY, CAConnectorsBlob* pAnswer,
                  DWORD dwReserved) override {
    (void)dwReserved;
    const Proxy proxy =
        MakeProxy(bUseProxy, pszProxyAddress, pszProxyPort, bProxyAuthenticate, pszProxyUser, pszProxyPassword);
    // dwTimeout sets only the total deadline; the connect and silence limits still come from
    // SetConnectionsTimeout.
    return Download(pszURL, dwTimeout, proxy, pAnswer);
  }

  // Affects every transfer in the process. New ones fail too until a call with 0 lifts the cancel.
  DWORD CancelTransfers(DWORD bCancel) override {
    CancelAll(bCancel != 0);
    return CONNECTORS_OK;
  }
};

Connectors s_Connectors;

// libcurl's global state lives while an interface is handed out.
void Connectors::Release() {
  // Only the release that brings the count to 0 cleans up, and surplus ones do nothing. The last
  // release must come after all transfers have returned, since the cleanup ends libcurl's global
  // state for them too.
  std::lock_guard<std::mutex> lock(s_InitLock);
  if (s_dwInitCount != 0 && --s_dwInitCount == 0)
    curl_global_cleanup();
}

} // namespace

// CAConnectorsGetInterface writes the library's connectors object; nonzero
// on success. Each interface handed out is released once (its Release).
OV_EXPORT DWORD CAConnectorsGetInterface(void** ppConnectors) {
  if (ppConnectors == nullptr)
    return 0;
  std::lock_guard<std::mutex> lock(s_InitLock);
  // Only the first interface initialises libcurl. If that fails, the count stays 0, so the next
  // call tries again, and *ppConnectors is left untouched.
  if (s_dwInitCount == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return 0;
  s_dwInitCount++;
  *ppConnectors = static_cast<ICAConnectors*>(&s_Connectors);
  return 1;
}

// CAConnectorsGetVersion: the interface generation, every operation of the
// list included.
OV_EXPORT DWORD CAConnectorsGetVersion() {
  return CONNECTORS_VERSION;
}
