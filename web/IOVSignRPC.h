#ifndef OV_WEB_IOVSIGNRPC_H
#define OV_WEB_IOVSIGNRPC_H

// The web signing service as the agent sees it: one object behind this
// interface, from the library's one export. The agent calls the operations
// by their position in the table, so the order of the declarations below is
// part of the interface: Release 0, FreeMemory 1, IsBase64String 2,
// Base64Encode 3, Base64Decode 4, IsInitialized 5, Initialize 6, Finalize 7,
// ProcessRequest 8, the two destructors 9 and 10, ProcessRequestFromOrigin
// 11. New operations only ever come after the last.

#include "winport.h"

#define OVSIGNRPC_API __attribute__((visibility("default")))

class IOVSignRPC {
 public:
  // Release destroys the object; always 0.
  virtual DWORD Release() = 0;
  // FreeMemory frees a buffer that Base64Encode, Base64Decode or a request
  // handed out (null is ignored).
  virtual void FreeMemory(void* pBuffer) = 0;
  virtual BOOL IsBase64String(const char* pszText) = 0;
  virtual BOOL Base64Encode(const BYTE* pbData, DWORD cbData, char** ppszText) = 0;
  virtual BOOL Base64Decode(const char* pszText, BYTE** ppbData, DWORD* pcbData) = 0;
  // IsInitialized: 1 while the core library is bound.
  virtual BOOL IsInitialized() = 0;
  virtual BOOL Initialize() = 0;
  virtual void Finalize() = 0;
  // ProcessRequest answers one JSON-RPC request for an in-process caller,
  // which has no Origin: it counts as the Origin "". Both flags must be 1.
  // The response is a new UTF-8 text with a NUL the length leaves out,
  // freed with FreeMemory; 0 when there is none.
  virtual BOOL ProcessRequest(UINT bContentTypeIsJSONRPC, UINT bCharsetIsUTF8, const char* pRequest,
                              ULONGLONG cbRequest, char** ppResponse, ULONGLONG* pcbResponse) = 0;
  virtual ~IOVSignRPC() = default;
  // ProcessRequestFromOrigin is ProcessRequest for the agent, with the
  // request's Origin (at most 1040 bytes; "" when it had none). A named
  // session answers only requests of the Origin that created it.
  virtual BOOL ProcessRequestFromOrigin(UINT bContentTypeIsJSONRPC, UINT bCharsetIsUTF8, const char* pszOrigin,
                                        const char* pRequest, ULONGLONG cbRequest, char** ppResponse,
                                        ULONGLONG* pcbResponse) = 0;
};

extern "C" {
// OVSignRPCGetInterface makes a new service object; 0 for a null out
// pointer.
OVSIGNRPC_API BOOL OVSignRPCGetInterface(IOVSignRPC** ppInterface);
}

#endif
