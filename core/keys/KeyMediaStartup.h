#ifndef OVSIGN_KEYS_KEYMEDIASTARTUP_H
#define OVSIGN_KEYS_KEYMEDIASTARTUP_H

// Start and stop of the key-media layer over the key-media library tokenio,
// and the release of the current private key at finalisation.

#include "frame/OutsideLibraries.h"

// KeyMediaInitialize: with OV_INIT_KEY_MEDIA_SOFTWARE nothing (0, no
// reference); otherwise reference counted, the first call loads tokenio (3
// when it cannot be loaded); then 0.
DWORD KeyMediaInitialize(DWORD dwFlags);
// KeyMediaFinalize drops one reference; harmless when not initialised.
void KeyMediaFinalize();
// ReleaseCurrentPrivateKey releases the current private key, its own
// certificate, the cached own parameters and the key kept for
// "UseTessgatePrivateKey", clearing each.
void ReleaseCurrentPrivateKey();

#endif
