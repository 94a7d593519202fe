// The operating-system layer alone has the interface types the public
// header declares.
#include "winport.h"

#include <cstddef>

#include "InterfaceTypes.h"
