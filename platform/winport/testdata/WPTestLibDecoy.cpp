// The same file name as WPTestLib, planted in the current directory.
#include "winport.h"

OV_EXPORT int WPTestLibIdentity(void) { return 666; }
