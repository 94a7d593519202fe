// The one name civetweb asks of libssl that OpenSSL 3 has only as a macro;
// everything else it looks up comes from the installed libssl below this.
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

extern "C" __attribute__((visibility("default"))) X509* SSL_get_peer_certificate(const SSL* pSSL) {
  return SSL_get1_peer_certificate(pSSL);
}
