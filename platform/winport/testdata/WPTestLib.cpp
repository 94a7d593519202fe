// A library for the loader tests: says who it is.
#include "winport.h"

OV_EXPORT int WPTestLibIdentity(void) { return 1; }
