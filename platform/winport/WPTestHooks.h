// Hooks that let the tests stop the registry at its most fragile moment.
#ifndef WINPORT_WPTESTHOOKS_H
#define WINPORT_WPTESTHOOKS_H

#include "winport.h"

#ifdef __cplusplus
extern "C" {
#endif

// WPRegSetWriteHook installs a function called after a new settings file has
// been written and flushed under its temporary name and before it replaces
// the old one (NULL removes it). A test that kills the process there checks
// that the old file survives.
typedef void (*WPRegWriteHook)(const char* tempPath);
WINPORT_API void WPRegSetWriteHook(WPRegWriteHook hook);

#ifdef __cplusplus
}
#endif

#endif
