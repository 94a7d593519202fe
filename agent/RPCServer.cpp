/*
 * Decides which web requests reach the signing service and writes the answers. The web server
 * layer reports through OnEvent: the authorize event checks address, method and origin, and the
 * request event answers OPTIONS itself, refuses wrong content types and passes the rest to
 * ForwardRequest. Start loads the service before the listeners, and Stop ends the listeners first,
 * because their requests call into m_pService.
 */
#include "RPCServer.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "OVSignRPCLoader.h"

namespace {

const char kJSONRPCType[] = "application/json-rpc";
const char kUTF8[] = "UTF-8";

// A substring match, so parameters after the type do not spoil it; a null type fails.
bool IsJSONRPCType(const char* pszType) { return pszType != nullptr && strstr(pszType, kJSONRPCType) != nullptr; }
// Charset names are case-insensitive.
bool IsUTF8(const char* pszCharset) { return pszCharset != nullptr && strcasecmp(pszCharset, kUTF8) == 0; }

}  // namespace

BOOL RPCServer::IsClientAllowed(const char* pszAddress) {
  // A delegate decides alone; without one any non-null address passes, and IsSiteTrusted treats
  // origins the same way.
  if (m_pDelegate != nullptr)
    return m_pDelegate->IsClientAllowed(pszAddress);
  return pszAddress != nullptr;
}

BOOL RPCServer::IsSiteTrusted(const char* pszOrigin) {
  if (m_pDelegate != nullptr)
    return m_pDelegate->IsSiteTrusted(pszOrigin);
  return pszOrigin != nullptr;
}

BOOL RPCServer::IsMethodAllowed(const char* pszMethod) {
  return pszMethod != nullptr && (strcmp(pszMethod, "OPTIONS") == 0 || strcmp(pszMethod, "POST") == 0);
}

BOOL RPCServer::IsContentTypeAllowed(const char* pszContentType) { return IsJSONRPCType(pszContentType); }

BOOL RPCServer::IsCharsetAllowed(const char* pszCharset) { return IsUTF8(pszCharset); }

void RPCServer::AddCORSHeaders(const char* pszOrigin, const char* pszMethod, IOVHTTPWebResponse* pResponse) {
  if (pResponse == nullptr || pszOrigin == nullptr)
    return;
  // Echoes the caller's origin, so the browser lets that site's page read the answer.
  pResponse->SetHeader("Access-Control-Allow-Origin", pszOrigin);
  // Only a preflight needs these: they permit a POST with a Content-Type header, and the browser
  // may reuse the permission for 60 seconds.
  if (pszMethod != nullptr && strcmp(pszMethod, "OPTIONS") == 0) {
    pResponse->SetHeader("Access-Control-Allow-Methods", "POST");
    pResponse->SetHeader("Access-Control-Allow-Headers", "Content-Type");
    pResponse->SetHeader("Access-Control-Max-Age", "60");
    pResponse->SetHeader("Access-Control-Allow-Private-Network", "true");
  }
}

BOOL RPCServer::ForwardRequest(IOVHTTPWebRequest* pRequest, IOVHTTPWebResponse* pResponse) {
  if (pRequest == nullptr || pResponse == nullptr)
    return FALSE;
  const char* pszOrigin = pRequest->GetOrigin();
  const char* pszMethod = pRequest->GetMethod();
  const bool bJSONRPC = IsJSONRPCType(pRequest->GetContentType());
  const bool bUTF8 = IsUTF8(pRequest->GetCharset());
  const char* pBody = reinterpret_cast<const char*>(pRequest->GetBody());
  char* pText = nullptr;
  ULONGLONG cbText = 0;
  // A service that is not loaded and a failed call both end in 500. The CORS headers go on that
  // answer too, or the page could not read its status.
  if (m_pService == nullptr ||
      !m_pService->ProcessRequestFromOrigin(bJSONRPC, bUTF8, pszOrigin != nullptr ? pszOrigin : "",
                                            pBody != nullptr ? pBody : "", pRequest->GetBodyLength(), &pText,
                                            &cbText)) {
    pResponse->SetStatus(500);
    AddCORSHeaders(pszOrigin, pszMethod, pResponse);
    return FALSE;
  }
  pResponse->SetStatus(200);
  AddCORSHeaders(pszOrigin, pszMethod, pResponse);
  if (bJSONRPC)
    pResponse->SetContentType(kJSONRPCType);
  if (bUTF8)
    pResponse->SetCharset(kUTF8);
  pResponse->SetContentLength(cbText);
  pResponse->Write(pText, cbText);
  // The service allocated the text, so it goes back through the service's own FreeMemory, after
  // Write.
  m_pService->FreeMemory(pText);
  return TRUE;
}

DWORD RPCServer::OnEvent(IOVHTTPWebServer*, IOVHTTPWebServerConnection* pConnection, DWORD dwEvent) {
  switch (dwEvent) {
    case OVHTTP_EVENT_CONNECT:
    case OVHTTP_EVENT_REPLY:
    case OVHTTP_EVENT_DATA:
      return 1;
    case OVHTTP_EVENT_AUTHORIZE: {
      // Who asks is settled on the headers, before a byte of the body is
      // taken; a refusal closes the connection unread.
      IOVHTTPWebRequest* pRequest = pConnection->GetRequest();
      if (!IsClientAllowed(pRequest->GetRemoteIP()) || !IsMethodAllowed(pRequest->GetMethod()) ||
          !IsSiteTrusted(pRequest->GetOrigin())) {
        pConnection->GetResponse()->SetStatus(400);
        return 0;
      }
      return 1;
    }
    case OVHTTP_EVENT_REQUEST: {
      IOVHTTPWebRequest* pRequest = pConnection->GetRequest();
      IOVHTTPWebResponse* pResponse = pConnection->GetResponse();
      const char* pszMethod = pRequest->GetMethod();
      const char* pszOrigin = pRequest->GetOrigin();
      // The strcmp below needs a non-null method and the CORS headers an origin. From here on the
      // event returns 1 even for a refusal, and the status carries the outcome.
      if (!IsMethodAllowed(pszMethod) || pszOrigin == nullptr) {
        pResponse->SetStatus(400);
        return 1;
      }
      // Must come before the 415 check, since a preflight carries no JSON-RPC body or type.
      if (strcmp(pszMethod, "OPTIONS") == 0) {
        AddCORSHeaders(pszOrigin, pszMethod, pResponse);
        return 1;
      }
      if (!IsContentTypeAllowed(pRequest->GetContentType()) || !IsCharsetAllowed(pRequest->GetCharset())) {
        pResponse->SetStatus(415);
        AddCORSHeaders(pszOrigin, pszMethod, pResponse);
        return 1;
      }
      // The result can be dropped: on failure ForwardRequest has already set the 500.
      ForwardRequest(pRequest, pResponse);
      return 1;
    }
    default:
      return 0;
  }
}

BOOL RPCServer::LoadRPC() {
  // No second OVSignRPCLoad here, so the single OVSignRPCUnload in UnloadRPC balances the count.
  if (m_pService != nullptr)
    return TRUE;
  if (!OVSignRPCLoad())
    return FALSE;
  IOVSignRPC* pService = nullptr;
  OVSignRPCGetInterfaceProc pfn = OVSignRPCGetInterfaceFunction();
  if (pfn != nullptr && pfn(&pService) && pService != nullptr && pService->Initialize() == 1) {
    m_pService = pService;
    return TRUE;
  }
  // An interface whose Initialize failed is released while the library holding its code is still
  // loaded.
  if (pService != nullptr)
    pService->Release();
  OVSignRPCUnload();
  return FALSE;
}

void RPCServer::UnloadRPC() {
  if (m_pService == nullptr)
    return;
  m_pService->Release();
  m_pService = nullptr;
  OVSignRPCUnload();
}

BOOL RPCServer::StartServer(IOVHTTPWebServer** ppServer, const char* pszAddress, const char* pszPort,
                            const char* pszKeyPath) {
  // Stored in *ppServer before any option can fail, so that Stop, called by Start, can release a
  // half-configured server.
  IOVHTTPWebServer* pServer = OVHTTPWebServerCreate();
  *ppServer = pServer;
  if (pServer == nullptr)
    return FALSE;
  IOVHTTPWebServerDelegate* pDelegate = this;
  // String sizes count the terminating zero: port "8080" is passed with size 5. The chain stops at
  // the first option refused, and a null key path skips SSLKeyPath.
  return pServer->SetOption("Delegate", pDelegate, sizeof(pDelegate)) &&
         pServer->SetOption("IPAddress", pszAddress, strlen(pszAddress) + 1) &&
         pServer->SetOption("Port", pszPort, strlen(pszPort) + 1) &&
         pServer->SetOption("MaxBodySize", &m_cbMaxRequest, sizeof(m_cbMaxRequest)) &&
         (pszKeyPath == nullptr || pServer->SetOption("SSLKeyPath", pszKeyPath, strlen(pszKeyPath) + 1)) &&
         pServer->Start();
}

BOOL RPCServer::Start(const char* pszAddress, const char* pszHTTPPort, const char* pszHTTPSPort,
                      const char* pszKeyPath) {
  // Runs before the argument check, so a restart with a null argument returns 0 and leaves the
  // server stopped.
  if (m_bStarted)
    Stop();
  if (pszAddress == nullptr || pszHTTPPort == nullptr || pszHTTPSPort == nullptr || pszKeyPath == nullptr)
    return FALSE;
  if (!LoadRPC())
    return FALSE;
  // If the second listener fails, Stop also takes down the first and unloads the service.
  if (!StartServer(&m_pHTTPServer, pszAddress, pszHTTPPort, nullptr) ||
      !StartServer(&m_pHTTPSServer, pszAddress, pszHTTPSPort, pszKeyPath)) {
    Stop();
    return FALSE;
  }
  m_bStarted = 1;
  return TRUE;
}

void RPCServer::Stop() {
  // Does not look at m_bStarted, which is still 0 when Start fails halfway; the null checks make
  // repeated calls harmless.
  for (IOVHTTPWebServer** pp : {&m_pHTTPServer, &m_pHTTPSServer}) {
    if (*pp != nullptr) {
      (*pp)->Stop();
      (*pp)->Release();
      *pp = nullptr;
    }
  }
  UnloadRPC();
  m_bStarted = 0;
}
