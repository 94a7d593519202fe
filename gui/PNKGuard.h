#ifndef PNK_GUARD_H
#define PNK_GUARD_H

// The framework's one guard against Objective-C exceptions. GCC's run time
// crashes when an Objective-C++ file catches one, so the catching is done in
// a plain Objective-C file and the code it guards is handed in.

#include <objc/objc.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PNKGuardedFunction)(void* context);

// PNKCallGuarded runs fn(context) and returns YES, or NO when an Objective-C
// exception ended it; the exception goes no further. C++ exceptions pass
// through untouched.
BOOL PNKCallGuarded(PNKGuardedFunction fn, void* context);

#ifdef __cplusplus
}

#include <type_traits>

// PNKGuarded runs a C++ callable under PNKCallGuarded.
template <class F>
inline BOOL PNKGuarded(F&& body) {
  using Body = std::remove_reference_t<F>;
  return PNKCallGuarded([](void* p) { (*static_cast<Body*>(p))(); }, const_cast<void*>(static_cast<const void*>(&body)));
}
#endif

#endif
