#ifndef OV_PLATFORM_TLSAUX_H
#define OV_PLATFORM_TLSAUX_H

// libtlsaux: TLS for the signing agent's HTTPS listener (ISSLContext) and
// the manager's key and certificate work (ISSLKeyManager), over OpenSSL 3.
// Loaded by file name; its two exports are the factories below. The slot
// order of each interface is part of it.

#include "winport.h"

#define TLSAUX_API __attribute__((visibility("default")))

typedef DWORD SSL_CONTEXT_TYPE;
// A server context: TLS 1.2 at least, no client certificates unless asked.
#define SSL_CONTEXT_TYPE_SERVER 1
// Certificate and key file types of slots 5 and 6.
#define SSL_FILE_TYPE_PEM 1
// Verification modes of slot 2 (bits): ask the peer for a certificate,
// and refuse a peer without one.
#define SSL_VERIFY_MODE_PEER 1
#define SSL_VERIFY_MODE_REQUIRE 2

class ISSLContext {
 public:
  // 0: Release frees the context; 0.
  virtual DWORD Release() = 0;
  // 1: SetMode: 1 lets a write send part of its bytes. Nonzero on success.
  virtual BOOL SetMode(DWORD dwMode) = 0;
  // 2: SetVerifyMode: SSL_VERIFY_MODE_* bits (0: no client certificate).
  virtual BOOL SetVerifyMode(DWORD dwMode) = 0;
  // 3: LoadVerifyLocations: a PEM file of trusted CAs and/or a folder of
  // them (either may be null).
  virtual BOOL LoadVerifyLocations(const char* pszFile, const char* pszFolder) = 0;
  // 4: UseCertificateChainFile: the certificate and the chain after it from
  // one PEM file.
  virtual BOOL UseCertificateChainFile(const char* pszPath) = 0;
  // 5: UseCertificateFile: the first certificate of a file of the type.
  virtual BOOL UseCertificateFile(const char* pszPath, DWORD dwType) = 0;
  // 6: UsePrivateKeyFile: the private key of a file of the type; it must
  // belong to the certificate set before.
  virtual BOOL UsePrivateKeyFile(const char* pszPath, DWORD dwType) = 0;
  // 7: GetNativeContext: the OpenSSL SSL_CTX, owned by this object, for a
  // web server that does the TLS itself.
  virtual void* GetNativeContext() = 0;

 protected:
  virtual ~ISSLContext() = default;
};

// The key manager is made by the second half of the library; until then
// its factory gives no object.
class ISSLKeyManager {
 public:
  virtual DWORD Release() = 0;

 protected:
  virtual ~ISSLKeyManager() = default;
};

extern "C" {
// SSLGetContext makes a context of the type into *ppContext; nonzero on
// success, 0 for an unknown type, a null out pointer or no memory.
TLSAUX_API BOOL SSLGetContext(SSL_CONTEXT_TYPE dwType, ISSLContext** ppContext);
// SSLGetKeyManager makes a key manager into *ppManager; 0 while the
// library has none.
TLSAUX_API BOOL SSLGetKeyManager(ISSLKeyManager** ppManager);
typedef BOOL (*SSLGetContextProc)(SSL_CONTEXT_TYPE, ISSLContext**);
typedef BOOL (*SSLGetKeyManagerProc)(ISSLKeyManager**);
}

#endif
