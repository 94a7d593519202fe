// The suite's own sources see both headers, in either order.
#include "winport.h"
#include "ovsign.h"

#include <cstddef>

#include "InterfaceTypes.h"
