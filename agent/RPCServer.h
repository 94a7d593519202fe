#ifndef OV_AGENT_RPCSERVER_H
#define OV_AGENT_RPCSERVER_H

// The request filter of the agent: who may ask (the local client, a trusted
// origin), what (OPTIONS and POST of JSON-RPC in UTF-8), the CORS answers,
// and the hand-over of accepted bodies to the web signing service.

#include "IOVSignAgent.h"
#include "IOVSignRPC.h"
#include "OVHTTPWebServer.h"

class RPCServer : public IOVHTTPWebServerDelegate {
 public:
  RPCServer() = default;
  DWORD OnEvent(IOVHTTPWebServer* pServer, IOVHTTPWebServerConnection* pConnection, DWORD dwEvent) override;
  virtual void Release() { delete this; }
  virtual BOOL IsClientAllowed(const char* pszAddress);
  virtual BOOL IsSiteTrusted(const char* pszOrigin);
  virtual BOOL IsMethodAllowed(const char* pszMethod);
  virtual BOOL IsContentTypeAllowed(const char* pszContentType);
  virtual BOOL IsCharsetAllowed(const char* pszCharset);

  // Start (address, ports, key file of the TLS listener) loads the service
  // and starts both listeners; 1, or 0 with nothing left running or loaded.
  BOOL Start(const char* pszAddress, const char* pszHTTPPort, const char* pszHTTPSPort, const char* pszKeyPath);
  void Stop();
  BOOL LoadRPC();
  void UnloadRPC();
  void AddCORSHeaders(const char* pszOrigin, const char* pszMethod, IOVHTTPWebResponse* pResponse);
  BOOL ForwardRequest(IOVHTTPWebRequest* pRequest, IOVHTTPWebResponse* pResponse);
  void SetDelegate(IRPCServerDelegate* pDelegate) { m_pDelegate = pDelegate; }
  BOOL IsStarted() const { return m_bStarted; }
  // SetMaxRequestSize: the body limit of both listeners, for the next Start.
  void SetMaxRequestSize(ULONGLONG cbMax) { m_cbMaxRequest = cbMax; }

 protected:
  ~RPCServer() override { Stop(); }

 private:
  BOOL StartServer(IOVHTTPWebServer** ppServer, const char* pszAddress, const char* pszPort, const char* pszKeyPath);

  DWORD m_bStarted = 0;
  IOVHTTPWebServer* m_pHTTPServer = nullptr;
  IOVHTTPWebServer* m_pHTTPSServer = nullptr;
  IRPCServerDelegate* m_pDelegate = nullptr;
  IOVSignRPC* m_pService = nullptr;
  ULONGLONG m_cbMaxRequest = OVHTTP_DEFAULT_MAX_BODY;
};

#endif
