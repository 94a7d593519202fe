#pragma once
// The random source interface is shared with the key-media library.
#include "facades/RandomSource.h"
