#ifndef OV_AGENT_OVHTTPWEBSERVER_H
#define OV_AGENT_OVHTTPWEBSERVER_H

// One local endpoint of the agent: a listener of the embedded web server
// on a thread of its own, whose events go to a delegate with the request
// and the response of their connection. The slot order of each interface
// is part of it.

#include <atomic>
#include <thread>

#include "webhost/webhost.h"
#include "winport.h"

class IOVHTTPWebServer;
class IOVHTTPWebServerConnection;

// The events a delegate sees (webhost's numbers).
#define OVHTTP_EVENT_POLL WH_EVENT_POLL
#define OVHTTP_EVENT_CONNECT WH_EVENT_CONNECT
#define OVHTTP_EVENT_AUTHORIZE WH_EVENT_AUTHORIZE
#define OVHTTP_EVENT_REQUEST WH_EVENT_REQUEST
#define OVHTTP_EVENT_REPLY WH_EVENT_REPLY
#define OVHTTP_EVENT_DATA WH_EVENT_DATA
#define OVHTTP_EVENT_CLOSE WH_EVENT_CLOSE

// The body limit of a server unless its option "MaxBodySize" says another.
#define OVHTTP_DEFAULT_MAX_BODY (64ull * 1024 * 1024)

class IOVHTTPWebServerDelegate {
 public:
  // OnEvent: nonzero goes on. For the header event (102) 0 refuses the
  // request with the status set on its response before its body is read.
  virtual DWORD OnEvent(IOVHTTPWebServer* pServer, IOVHTTPWebServerConnection* pConnection, DWORD dwEvent) = 0;
  virtual ~IOVHTTPWebServerDelegate() = default;
};

class IOVHTTPWebServer {
 public:
  virtual ULONGLONG Release() = 0;
  // SetOption (name, value, size): "Delegate" (the value is the pointer),
  // "IPAddress" (at most 15 characters), "Port" (5), "SSLKeyPath" and
  // "SSLCACertPath" (1040 each; either turns TLS on), "MaxBodySize" (the
  // value points to a ULONGLONG). 0 for another name, a longer text, or
  // while the listener runs.
  virtual BOOL SetOption(const char* pszName, const void* pValue, size_t cbValue) = 0;
  virtual BOOL Start() = 0;
  virtual void Stop() = 0;
  virtual ~IOVHTTPWebServer() = default;
};

class IOVHTTPWebRequest {
 public:
  virtual ULONGLONG GetBodyLength() = 0;
  // GetCharset: the text after "charset=" in "Content-Type"; "UTF-8" when
  // it names none; null without the header.
  virtual const char* GetCharset() = 0;
  virtual const char* GetContentType() = 0;
  virtual const BYTE* GetBody() = 0;
  virtual int GetHeadersCount() = 0;
  virtual BOOL GetHeader(int nIndex, const char** ppszName, const char** ppszValue) = 0;
  // GetHeaderValue: the first header of that name in any case; null when none.
  virtual const char* GetHeaderValue(const char* pszName) = 0;
  virtual const char* GetMethod() = 0;
  virtual const char* GetQueryString() = 0;
  virtual const char* GetHTTPVersion() = 0;
  virtual const char* GetURI() = 0;
  virtual const char* GetOrigin() = 0;
  virtual const char* GetRemoteIP() = 0;
  virtual WORD GetRemotePort() = 0;
  virtual const char* GetLocalIP() = 0;
  virtual WORD GetLocalPort() = 0;
  virtual ~IOVHTTPWebRequest() = default;
};

class IOVHTTPWebResponse {
 public:
  virtual const char* GetCharset() = 0;
  // SetCharset keeps the text (at most 63 characters); it is not sent.
  virtual BOOL SetCharset(const char* pszCharset) = 0;
  virtual BOOL SetContentType(const char* pszType) = 0;
  virtual BOOL SetContentLength(ULONGLONG cbLength) = 0;
  // Write: 0 when the bytes would pass the declared length; nothing is
  // sent then.
  virtual BOOL Write(const void* pData, ULONGLONG cbData) = 0;
  virtual BOOL SetHeader(const char* pszName, const char* pszValue) = 0;
  virtual BOOL SetStatus(DWORD dwStatus) = 0;
  virtual ~IOVHTTPWebResponse() = default;
};

class IOVHTTPWebServerConnection {
 public:
  virtual IOVHTTPWebRequest* GetRequest() = 0;
  virtual IOVHTTPWebResponse* GetResponse() = 0;
  virtual ~IOVHTTPWebServerConnection() = default;
};

class OVHTTPWebRequest final : public IOVHTTPWebRequest {
 public:
  OVHTTPWebRequest(WHConnection* pConnection, ULONGLONG cbMaxBody) : m_pConnection(pConnection), m_cbMaxBody(cbMaxBody) {}
  ~OVHTTPWebRequest() override { ResetBody(); }
  OVHTTPWebRequest(const OVHTTPWebRequest&) = delete;
  OVHTTPWebRequest& operator=(const OVHTTPWebRequest&) = delete;

  ULONGLONG GetBodyLength() override { return m_cbBody; }
  const char* GetCharset() override;
  const char* GetContentType() override { return GetHeaderValue("Content-Type"); }
  const BYTE* GetBody() override { return m_pBody; }
  int GetHeadersCount() override { return WHGetHeaderCount(m_pConnection); }
  BOOL GetHeader(int nIndex, const char** ppszName, const char** ppszValue) override {
    return WHGetHeader(m_pConnection, nIndex, ppszName, ppszValue);
  }
  const char* GetHeaderValue(const char* pszName) override;
  const char* GetMethod() override { return WHGetMethod(m_pConnection); }
  const char* GetQueryString() override { return WHGetQueryString(m_pConnection); }
  const char* GetHTTPVersion() override { return WHGetHTTPVersion(m_pConnection); }
  const char* GetURI() override { return WHGetURI(m_pConnection); }
  const char* GetOrigin() override { return GetHeaderValue("Origin"); }
  const char* GetRemoteIP() override { return WHGetRemoteIP(m_pConnection); }
  WORD GetRemotePort() override { return WHGetRemotePort(m_pConnection); }
  const char* GetLocalIP() override { return WHGetLocalIP(m_pConnection); }
  WORD GetLocalPort() override { return WHGetLocalPort(m_pConnection); }

  // AppendBody: 1, or 0 when the body would pass the limit or memory runs
  // out (what was collected stays).
  BOOL AppendBody(const void* pData, ULONGLONG cbData);
  void ResetBody();

 private:
  WHConnection* m_pConnection;
  BYTE* m_pBody = nullptr;
  ULONGLONG m_cbBody = 0;
  ULONGLONG m_cbCapacity = 0;
  ULONGLONG m_cbMaxBody;
};

class OVHTTPWebResponse final : public IOVHTTPWebResponse {
 public:
  explicit OVHTTPWebResponse(WHConnection* pConnection) : m_pConnection(pConnection) {}
  const char* GetCharset() override { return m_szCharset; }
  BOOL SetCharset(const char* pszCharset) override;
  BOOL SetContentType(const char* pszType) override { return SetHeader("Content-Type", pszType); }
  BOOL SetContentLength(ULONGLONG cbLength) override {
    m_cbDeclared = cbLength;
    return TRUE;
  }
  BOOL Write(const void* pData, ULONGLONG cbData) override;
  BOOL SetHeader(const char* pszName, const char* pszValue) override {
    return WHSendHeader(m_pConnection, pszName, pszValue);
  }
  BOOL SetStatus(DWORD dwStatus) override { return WHSendStatus(m_pConnection, static_cast<int>(dwStatus)); }

 private:
  WHConnection* m_pConnection;
  ULONGLONG m_cbWritten = 0;
  ULONGLONG m_cbDeclared = 0;
  char m_szCharset[64] = "UTF-8";
};

class OVHTTPWebServerConnection final : public IOVHTTPWebServerConnection {
 public:
  OVHTTPWebServerConnection(WHConnection* pConnection, ULONGLONG cbMaxBody)
      : m_Request(pConnection, cbMaxBody), m_Response(pConnection) {}
  IOVHTTPWebRequest* GetRequest() override { return &m_Request; }
  IOVHTTPWebResponse* GetResponse() override { return &m_Response; }
  OVHTTPWebRequest& Request() { return m_Request; }
  bool IsHandled() const { return m_bHandled; }
  void SetHandled() { m_bHandled = true; }

 private:
  OVHTTPWebRequest m_Request;
  OVHTTPWebResponse m_Response;
  bool m_bHandled = false;
};

class OVHTTPWebServer final : public IOVHTTPWebServer {
 public:
  OVHTTPWebServer() = default;
  ULONGLONG Release() override;
  BOOL SetOption(const char* pszName, const void* pValue, size_t cbValue) override;
  BOOL Start() override;
  void Stop() override;

 private:
  ~OVHTTPWebServer() override { Stop(); }
  void PollThread();
  static long EventHandler(WHConnection* pConnection, int nEvent, const void* pData, size_t cbData);
  static int MakeTLSContext(void* pUser, const char* pszKeyPath, const char* pszCAPath, void** ppNative,
                            void** ppHandle);
  static void ReleaseTLSContext(void* pUser, void* pHandle);

  std::atomic<ULONGLONG> m_nRefs{1};
  WHServer* m_pWebServer = nullptr;
  std::atomic<DWORD> m_bRunning{0};
  std::atomic<bool> m_bStopAsked{false};
  IOVHTTPWebServerDelegate* m_pDelegate = nullptr;
  char m_szAddress[16] = "";
  char m_szPort[6] = "";
  DWORD m_bTLS = 0;
  char m_szKeyPath[1041] = "";
  char m_szCACertPath[1041] = "";
  ULONGLONG m_cbMaxBody = OVHTTP_DEFAULT_MAX_BODY;
  bool m_bTLSLoaded = false;
  std::thread m_Thread;
};

// OVHTTPWebServerCreate: a new server (reference count 1), or null.
IOVHTTPWebServer* OVHTTPWebServerCreate();

#endif
