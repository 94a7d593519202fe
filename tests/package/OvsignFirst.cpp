// The suite's own sources see both headers, in either order.
#include "ovsign.h"
#include "winport.h"

#include <cstddef>

#include "InterfaceTypes.h"

// The operating-system layer's own names are all there after it.
static_assert(sizeof(LPSYSTEMTIME) == sizeof(void*) && sizeof(MAX_PATH) > 0 && TRUE == 1, "winport names");
