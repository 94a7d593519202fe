#ifndef OVSIGN_FORMATS_KEYS_SIGNINGKEYENVIRONMENT_H
#define OVSIGN_FORMATS_KEYS_SIGNINGKEYENVIRONMENT_H

// The library's current key as every export that signs with it reads it.
// The private-key services sit above this folder and put their entries here
// when linked in; tests put their own. Until then there is no current key.

#include "formats/keys/HeldKey.h"
#include "winport.h"

struct SigningKeyEnvironment {
  // The current private key and its own certificate, held for the caller's
  // operation (a key read meanwhile on another thread replaces neither);
  // empty when no key has been read.
  HeldKey (*HoldCurrentKey)();
  // Whether a key an operation holds and its certificate may sign now: 0,
  // or a code.
  DWORD (*CheckPrivateKeyUsable)(const HeldKey& key);
  // Whether the settings are in online-OCSP-first mode.
  BOOL (*IsOnlineOCSPFirstMode)();
};

SigningKeyEnvironment& TheSigningKeyEnvironment();
SigningKeyEnvironment DefaultSigningKeyEnvironment();

#endif
