#ifndef OV_AGENT_SSL_H
#define OV_AGENT_SSL_H

// The agent's loader of libtlsaux: loaded once per use count, by absolute
// path from the agent's own folder.

#include "tlsaux/tlsaux.h"

// SSLLoad: 1 when the library is loaded with both exports (the count goes
// up), 0 with nothing left loaded.
BOOL SSLLoad();
// SSLGetContext / SSLGetKeyManager: the export's result, 0 while not loaded.
BOOL SSLGetContext(SSL_CONTEXT_TYPE dwType, ISSLContext** ppContext);
BOOL SSLGetKeyManager(ISSLKeyManager** ppManager);
// SSLUnload lowers the count and frees the library at 0.
void SSLUnload();

#endif
