#ifndef OVSIGN_FORMATS_SPKIFORMATSGUARD_H
#define OVSIGN_FORMATS_SPKIFORMATSGUARD_H

// The one guard of the adapter's operations: an exception raised in the
// formats library or below becomes the operation's failure value.

#include "Guard.h"
#include "RefHolder.h"
#include "asnforms/PKIFormats.h"

template <class F, class R>
R SPKIGuard(R failure, F&& body) noexcept {
  return ov::Guard(failure, body);
}

// A formats-library reference released when it goes out of scope.
template <class T>
using PKIRef = ov::RefHolder<T>;

#endif
