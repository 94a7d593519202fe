#pragma once
// The national key device interface is shared with the key-media library.
#include "facades/KeyDevice.h"
