#pragma once
// The international key device interface is shared with the key-media library.
#include "facades/KeyDeviceI.h"
