/*
 * Runs one HTTP or HTTPS listener on its own thread and turns the events of the embedded web
 * server into calls to a delegate. Options are set first; Start then builds the listening text,
 * binds and launches the poll thread, and Stop undoes this in reverse. Each connection carries a
 * wrapper holding its request and response: data events fill the request body, the request event
 * hands it to the delegate, and the response writes straight to the connection. The stop and
 * running flags are atomic because the poll thread and its owner share them.
 */
#include "OVHTTPWebServer.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "SSL.h"

namespace {

constexpr size_t kMaxAddress = 15;
constexpr size_t kMaxPort = 5;
constexpr size_t kMaxPath = 1040;
constexpr int kPollMilliseconds = 1000;
// Looks of 10 ms each, so Start waits about one second for its thread.
constexpr int kStartLooks = 100;

// Copies a text option whole or not at all: a null or too long value leaves the field as it was.
// The field must hold cchMax + 1 bytes.
bool CopyOption(char* pszField, size_t cchMax, const void* pValue) {
  if (pValue == nullptr)
    return false;
  const char* pszValue = static_cast<const char*>(pValue);
  // Reading one character past the limit is enough to tell a text that is too long: for a port,
  // "123456" gives 6, more than 5.
  const size_t n = strnlen(pszValue, cchMax + 1);
  if (n > cchMax)
    return false;
  memcpy(pszField, pszValue, n);
  pszField[n] = '\0';
  return true;
}

}  // namespace

// ---- request and response -------------------------------------------------

const char* OVHTTPWebRequest::GetHeaderValue(const char* pszName) {
  if (pszName == nullptr)
    return nullptr;
  const size_t cchName = strlen(pszName);
  const int nCount = GetHeadersCount();
  for (int i = 0; i < nCount; ++i) {
    const char* pszHeader = nullptr;
    const char* pszValue = nullptr;
    // The lengths are compared first because strncasecmp over cchName characters alone would take
    // "X-Probe" for "X-Prob".
    if (GetHeader(i, &pszHeader, &pszValue) && pszHeader != nullptr && strlen(pszHeader) == cchName &&
        strncasecmp(pszHeader, pszName, cchName) == 0)
      return pszValue;
  }
  return nullptr;
}

const char* OVHTTPWebRequest::GetCharset() {
  const char* pszType = GetContentType();
  if (pszType == nullptr)
    return nullptr;
  const char* pszCharset = strstr(pszType, "charset=");
  // Skips the 8 characters of "charset="; the result points into the header's value and is no
  // copy.
  return pszCharset != nullptr ? pszCharset + 8 : "UTF-8";
}

BOOL OVHTTPWebRequest::AppendBody(const void* pData, ULONGLONG cbData) {
  if (pData == nullptr || cbData == 0)
    return TRUE;
  // Subtracting from the limit avoids an overflow in the sum. With a limit of 10 and 4 bytes held,
  // 6 more fit and 7 do not.
  if (cbData > m_cbMaxBody || m_cbBody > m_cbMaxBody - cbData)
    return FALSE;
  const ULONGLONG cbNew = m_cbBody + cbData;
  if (m_pBody == nullptr || m_cbCapacity < cbNew) {
    // Geometric growth, never past the limit.
    ULONGLONG cbCapacity = m_pBody == nullptr ? cbData : cbData + 2 * m_cbCapacity;
    // The cut still leaves room for cbNew, which was checked against the limit above. With 4 bytes
    // held, 6 arriving and a limit of 10, growth asks for 6 + 2 * 4 = 14 and gets 10.
    if (cbCapacity > m_cbMaxBody)
      cbCapacity = m_cbMaxBody;
    // The result goes to a pointer of its own, since a failed realloc leaves the old block
    // allocated and m_pBody must still own it.
    BYTE* pBody = static_cast<BYTE*>(realloc(m_pBody, cbCapacity));
    if (pBody == nullptr)
      return FALSE;
    m_pBody = pBody;
    m_cbCapacity = cbCapacity;
  }
  memcpy(m_pBody + m_cbBody, pData, cbData);
  m_cbBody = cbNew;
  return TRUE;
}

void OVHTTPWebRequest::ResetBody() {
  free(m_pBody);
  m_pBody = nullptr;
  m_cbBody = m_cbCapacity = 0;
}

BOOL OVHTTPWebResponse::SetCharset(const char* pszCharset) {
  return CopyOption(m_szCharset, sizeof(m_szCharset) - 1, pszCharset) ? TRUE : FALSE;
}

BOOL OVHTTPWebResponse::Write(const void* pData, ULONGLONG cbData) {
  // The first test keeps the unsigned subtraction from wrapping when a smaller length is declared
  // after bytes were written. Until a length is declared it is 0, so a write of any bytes is
  // refused.
  if (m_cbDeclared < m_cbWritten || m_cbDeclared - m_cbWritten < cbData)
    return FALSE;
  if (!WHSendData(m_pConnection, pData, cbData))
    return FALSE;
  m_cbWritten += cbData;
  return TRUE;
}

// ---- server ---------------------------------------------------------------

IOVHTTPWebServer* OVHTTPWebServerCreate() { return new (std::nothrow) OVHTTPWebServer(); }

ULONGLONG OVHTTPWebServer::Release() {
  // The count is kept in a local because the object may be gone when it is returned. The
  // destructor calls Stop, so the last release also ends the thread.
  const ULONGLONG n = --m_nRefs;
  if (n == 0)
    delete this;
  return n;
}

BOOL OVHTTPWebServer::SetOption(const char* pszName, const void* pValue, size_t cbValue) {
  if (pszName == nullptr || m_bRunning || m_pWebServer != nullptr)
    return FALSE;
  if (strcmp(pszName, "Delegate") == 0) {
    // The pointer itself is the value and is not owned here: the delegate must outlive the running
    // listener.
    m_pDelegate = static_cast<IOVHTTPWebServerDelegate*>(const_cast<void*>(pValue));
    return TRUE;
  }
  if (strcmp(pszName, "IPAddress") == 0)
    return CopyOption(m_szAddress, kMaxAddress, pValue);
  if (strcmp(pszName, "Port") == 0)
    return CopyOption(m_szPort, kMaxPort, pValue);
  if (strcmp(pszName, "SSLKeyPath") == 0 || strcmp(pszName, "SSLCACertPath") == 0) {
    // The fourth character tells the two names apart: 'K' in "SSLKeyPath", 'C' in "SSLCACertPath".
    char* pszField = pszName[3] == 'K' ? m_szKeyPath : m_szCACertPath;
    if (!CopyOption(pszField, kMaxPath, pValue))
      return FALSE;
    // Either path turns TLS on, but Start still refuses to run without a key path.
    m_bTLS = 1;
    return TRUE;
  }
  if (strcmp(pszName, "MaxBodySize") == 0) {
    if (pValue == nullptr || cbValue != sizeof(ULONGLONG))
      return FALSE;
    memcpy(&m_cbMaxBody, pValue, sizeof(ULONGLONG));
    return m_cbMaxBody != 0;
  }
  return FALSE;
}

int OVHTTPWebServer::MakeTLSContext(void* pUser, const char* pszKeyPath, const char* pszCAPath, void** ppNative,
                                    void** ppHandle) {
  (void)pUser;
  ISSLContext* pContext = nullptr;
  if (!SSLGetContext(SSL_CONTEXT_TYPE_SERVER, &pContext) || pContext == nullptr)
    return 0;
  bool ok = true;
  if (pszKeyPath[0] != '\0') {
    // One PEM file supplies both the certificate and its private key.
    ok = pContext->UseCertificateFile(pszKeyPath, SSL_FILE_TYPE_PEM) &&
         pContext->UsePrivateKeyFile(pszKeyPath, SSL_FILE_TYPE_PEM);
    if (ok) {
      pContext->SetMode(1);
      pContext->UseCertificateChainFile(pszKeyPath);
    }
  }
  // A CA path makes the listener demand a certificate from each client and check it against that
  // file.
  if (ok && pszCAPath[0] != '\0')
    ok = pContext->SetVerifyMode(SSL_VERIFY_MODE_PEER | SSL_VERIFY_MODE_REQUIRE) &&
         pContext->LoadVerifyLocations(pszCAPath, nullptr);
  if (!ok) {
    pContext->Release();
    return 0;
  }
  *ppNative = pContext->GetNativeContext();
  *ppHandle = pContext;
  return 1;
}

void OVHTTPWebServer::ReleaseTLSContext(void*, void* pHandle) {
  if (pHandle != nullptr)
    static_cast<ISSLContext*>(pHandle)->Release();
}

BOOL OVHTTPWebServer::Start() {
  if (m_bRunning)
    return TRUE;
  if (m_szAddress[0] == '\0' || m_szPort[0] == '\0' || m_pDelegate == nullptr || (m_bTLS && m_szKeyPath[0] == '\0'))
    return FALSE;
  m_pWebServer = WHCreate(this, &OVHTTPWebServer::EventHandler);
  if (m_pWebServer == nullptr)
    return FALSE;
  WHSetMaxBody(m_pWebServer, m_cbMaxBody);
  // The longest TLS text takes 6 + 15 + 1 + 5 + 1 + 1040 + 1 + 1040 characters and the zero, 2110
  // bytes; the buffer has 2120.
  char szListening[16 + 6 + 2 * 1041 + 16];
  if (m_bTLS) {
    snprintf(szListening, sizeof(szListening), "ssl://%s:%s:%s:%s", m_szAddress, m_szPort, m_szKeyPath,
             m_szCACertPath);
    if (!SSLLoad()) {
      Stop();
      return FALSE;
    }
    // Set only after SSLLoad succeeded, so that Stop calls SSLUnload once for each successful
    // load.
    m_bTLSLoaded = true;
    WHSetTLS(m_pWebServer, &OVHTTPWebServer::MakeTLSContext, &OVHTTPWebServer::ReleaseTLSContext);
  } else {
    snprintf(szListening, sizeof(szListening), "%s:%s", m_szAddress, m_szPort);
  }
  if (WHSetListening(m_pWebServer, szListening) != nullptr) {
    Stop();
    return FALSE;
  }
  // An earlier Stop leaves this flag set; it must be cleared before the thread starts, or the
  // thread would end at once.
  m_bStopAsked = false;
  m_Thread = std::thread(&OVHTTPWebServer::PollThread, this);
  for (int i = 0; i < kStartLooks; ++i) {
    if (m_bRunning)
      return TRUE;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The thread never reported: it is told to end, and ends the server.
  Stop();
  return FALSE;
}

void OVHTTPWebServer::PollThread() {
  m_bRunning = 1;
  while (!m_bStopAsked)
    WHPoll(m_pWebServer, kPollMilliseconds);
  m_bRunning = 0;
}

void OVHTTPWebServer::Stop() {
  // A thread that starts late still sees the request to end.
  m_bStopAsked = true;
  // There is no thread when Start failed early or Stop has already run. Stop must not run on the
  // poll thread, which cannot join itself.
  if (m_Thread.joinable()) {
    WHWake(m_pWebServer);
    m_Thread.join();
  }
  // Destroyed here, after the thread, so that the wake above never meets a
  // server the thread has freed.
  WHDestroy(m_pWebServer);
  m_pWebServer = nullptr;
  // Comes after WHDestroy, so that TLS contexts released there still find the library loaded.
  if (m_bTLSLoaded)
    SSLUnload();
  m_bTLSLoaded = false;
}

long OVHTTPWebServer::EventHandler(WHConnection* pConnection, int nEvent, const void* pData, size_t cbData) {
  OVHTTPWebServer* pThis = static_cast<OVHTTPWebServer*>(WHServerUser(WHConnectionServer(pConnection)));
  if (pThis == nullptr)
    return 0;
  auto* pWrapper = static_cast<OVHTTPWebServerConnection*>(WHGetConnectionUser(pConnection));
  // The wrapper is made at the first event of a connection; a close never makes one.
  if (pWrapper == nullptr && nEvent != OVHTTP_EVENT_CLOSE) {
    pWrapper = new (std::nothrow) OVHTTPWebServerConnection(pConnection, pThis->m_cbMaxBody);
    if (pWrapper == nullptr)
      return 0;
    WHSetConnectionUser(pConnection, pWrapper);
  }
  switch (nEvent) {
    case OVHTTP_EVENT_POLL:
      // A kept-alive connection starts each request with a fresh wrapper.
      if (pWrapper->IsHandled()) {
        delete pWrapper;
        pWrapper = new (std::nothrow) OVHTTPWebServerConnection(pConnection, pThis->m_cbMaxBody);
        WHSetConnectionUser(pConnection, pWrapper);
        // The delegate does not see this poll. If memory ran out, the stored null makes the next
        // event try again.
        return 0;
      }
      break;
    case OVHTTP_EVENT_DATA:
      if (!pWrapper->Request().AppendBody(pData, cbData))
        return 0;
      break;
    case OVHTTP_EVENT_CLOSE:
      delete pWrapper;
      // The delegate hears of the close with a null connection and must not use it.
      pWrapper = nullptr;
      WHSetConnectionUser(pConnection, nullptr);
      break;
    default:
      break;
  }
  const DWORD dwAnswer = pThis->m_pDelegate->OnEvent(pThis, pWrapper, static_cast<DWORD>(nEvent));
  if (nEvent == OVHTTP_EVENT_REQUEST) {
    // The body is freed as soon as the delegate returns, so a pointer from GetBody must not be
    // kept past OnEvent.
    pWrapper->Request().ResetBody();
    if (dwAnswer != 0)
      pWrapper->SetHandled();
  }
  if (dwAnswer == 0)
    return nEvent == OVHTTP_EVENT_DATA ? -1 : 0;
  return nEvent == OVHTTP_EVENT_DATA ? static_cast<long>(cbData) : 1;
}
