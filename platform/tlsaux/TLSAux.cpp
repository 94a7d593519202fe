/*
 * Wraps an OpenSSL SSL_CTX for server-side TLS behind the ISSLContext interface. SSLGetContext
 * builds the native context, limits it to TLS 1.2 or later and hands it to a wrapper object that
 * then owns it. The caller configures it through the wrapper, loading the certificate before its
 * private key, and ends with Release, which destroys the wrapper and gives up the context.
 */
#include "tlsaux/tlsaux.h"

#include <openssl/ssl.h>

#include <new>

namespace {

class SSLContext final : public ISSLContext {
 public:
  explicit SSLContext(SSL_CTX* pContext) : m_pContext(pContext) {}
  DWORD Release() override {
    delete this;
    return 0;
  }
  BOOL SetMode(DWORD dwMode) override {
    if ((dwMode & ~1u) != 0)
      return FALSE;
    if (dwMode & 1)
      SSL_CTX_set_mode(m_pContext, SSL_MODE_ENABLE_PARTIAL_WRITE);
    return TRUE;
  }
  BOOL SetVerifyMode(DWORD dwMode) override {
    if ((dwMode & ~3u) != 0)
      return FALSE;
    int nMode = SSL_VERIFY_NONE;
    if (dwMode & SSL_VERIFY_MODE_PEER)
      nMode |= SSL_VERIFY_PEER;
    // The peer flag is set here too, because OpenSSL ignores SSL_VERIFY_FAIL_IF_NO_PEER_CERT
    // without SSL_VERIFY_PEER.
    if (dwMode & SSL_VERIFY_MODE_REQUIRE)
      nMode |= SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    SSL_CTX_set_verify(m_pContext, nMode, nullptr);
    return TRUE;
  }
  BOOL LoadVerifyLocations(const char* pszFile, const char* pszFolder) override {
    if (pszFile == nullptr && pszFolder == nullptr)
      return FALSE;
    return SSL_CTX_load_verify_locations(m_pContext, pszFile, pszFolder) == 1;
  }
  BOOL UseCertificateChainFile(const char* pszPath) override {
    return pszPath != nullptr && SSL_CTX_use_certificate_chain_file(m_pContext, pszPath) == 1;
  }
  BOOL UseCertificateFile(const char* pszPath, DWORD dwType) override {
    return pszPath != nullptr && dwType == SSL_FILE_TYPE_PEM &&
           SSL_CTX_use_certificate_file(m_pContext, pszPath, SSL_FILETYPE_PEM) == 1;
  }
  // The last check compares the key with the certificate already in the context, so it fails when
  // no certificate was loaded first.
  BOOL UsePrivateKeyFile(const char* pszPath, DWORD dwType) override {
    return pszPath != nullptr && dwType == SSL_FILE_TYPE_PEM &&
           SSL_CTX_use_PrivateKey_file(m_pContext, pszPath, SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(m_pContext) == 1;
  }
  // The pointer is only lent: the wrapper keeps its reference and drops it on Release.
  void* GetNativeContext() override { return m_pContext; }

 private:
  ~SSLContext() override { SSL_CTX_free(m_pContext); }
  SSL_CTX* m_pContext;
};

}  // namespace

extern "C" {

TLSAUX_API BOOL SSLGetContext(SSL_CONTEXT_TYPE dwType, ISSLContext** ppContext) {
  if (ppContext == nullptr || dwType != SSL_CONTEXT_TYPE_SERVER)
    return FALSE;
  *ppContext = nullptr;
  SSL_CTX* pNative = SSL_CTX_new(TLS_server_method());
  if (pNative == nullptr)
    return FALSE;
  if (SSL_CTX_set_min_proto_version(pNative, TLS1_2_VERSION) != 1) {
    SSL_CTX_free(pNative);
    return FALSE;
  }
  SSL_CTX_set_options(pNative, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSLContext* pContext = new (std::nothrow) SSLContext(pNative);
  // The wrapper owns pNative only once it exists, so after a failed allocation it has to be freed
  // here.
  if (pContext == nullptr) {
    SSL_CTX_free(pNative);
    return FALSE;
  }
  *ppContext = pContext;
  return TRUE;
}

}  // extern "C"
