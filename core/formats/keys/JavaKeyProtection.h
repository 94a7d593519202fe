#ifndef OVSIGN_FORMATS_KEYS_JAVAKEYPROTECTION_H
#define OVSIGN_FORMATS_KEYS_JAVAKEYPROTECTION_H

// A Java KeyStore whose keys no reader here opens, named for the report of a
// failed key read: keytool protects the keys of its own stores in a form of
// its own, which has nothing to do with a wrong password.

#include <string>

#include "formats/SPKIFormats.h"

// UnreadJavaKeyProtection: "keytool (OID)" when the blob is a Java KeyStore
// with a private key under keytool's protection; empty otherwise (no store,
// or its keys are containers of this system).
std::string UnreadJavaKeyProtection(SPKIFormats* pFormats, const Blob* pStore);

#endif
