#ifndef OVSIGN_KEYS_KEYMEDIASTARTUP_H
#define OVSIGN_KEYS_KEYMEDIASTARTUP_H

// Start and stop of the key-media layer over the key-media library tokenio,
// and the release of the current private key at finalisation.

#include "frame/OutsideLibraries.h"

class KM;
class CAKMExtension;

// KeyMediaInitialize: with OV_INIT_KEY_MEDIA_SOFTWARE nothing (0, no
// reference: key-media operations then answer 1). Otherwise reference
// counted: the first call binds tokenio (3 when it cannot be bound) and makes
// the two password caches and the registry of extra types; then 0.
DWORD KeyMediaInitialize(DWORD dwFlags);
// KeyMediaFinalize drops one reference; the last one releases the registry,
// destroys the key-file cache, then the key-media cache (wiping every
// record), unbinds tokenio and deletes KM. Harmless when not initialised.
void KeyMediaFinalize();
// ReleaseCurrentPrivateKey releases the current private key, its own
// certificate, the cached own parameters and the key kept for
// "UseTessgatePrivateKey", clearing each.
void ReleaseCurrentPrivateKey();

// KeyMediaStarted: true while the count is above 0. Every key-media
// operation answers 1 without it.
bool KeyMediaStarted();
// TheKM and TheKMExtension: the binding and the registry while started,
// else null.
KM* TheKM();
CAKMExtension* TheKMExtension();

#endif
