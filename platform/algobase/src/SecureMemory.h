#pragma once
// The algorithm code wipes with the suite's one wipe and keeps secrets in its
// one wiping buffer.

#include "SecureBuffer.h"

namespace ovalgo {

using ov::SecureBytes;
using ov::SecureWipe;

}  // namespace ovalgo
