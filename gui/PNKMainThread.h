#ifndef PNK_MAINTHREAD_H
#define PNK_MAINTHREAD_H

// Every window of the framework is made, shown and changed on the main
// thread. GNUstep on this system has no dispatch queues: work for the main
// thread goes there by performSelectorOnMainThread:...waitUntilDone:YES with
// an object that carries the call and its outcome.

#import <Foundation/Foundation.h>

#include "PNKGuard.h"

#ifdef __cplusplus
extern "C" {
#endif

// PNKCanShowWindows: YES when a display is named (DISPLAY) and the
// application object exists; a program without them shows no window, and
// making the application without a display ends the process.
BOOL PNKCanShowWindows(void);

// PNKCanShowWindowsHere: PNKCanShowWindows, and the caller is the main
// thread or the main thread takes work; what a caller asks before showing
// something whose "no answer" it must tell from the user's.
BOOL PNKCanShowWindowsHere(void);

// PNKRunOnMainThread runs fn(context) on the main thread, at once when called
// there, else by handing it over and waiting. NO when it did not run to its
// end: an Objective-C exception stopped it, or the main thread takes no work
// (the application is neither running nor in a modal session), since the
// hand-over would wait for ever.
BOOL PNKRunOnMainThread(PNKGuardedFunction fn, void* context);

#ifdef __cplusplus
}

#include <type_traits>

// PNKOnMainThread runs a C++ callable as PNKRunOnMainThread runs a function.
template <class F>
inline BOOL PNKOnMainThread(F&& body) {
  using Body = std::remove_reference_t<F>;
  return PNKRunOnMainThread([](void* p) { (*static_cast<Body*>(p))(); },
                            const_cast<void*>(static_cast<const void*>(&body)));
}

// PNKThreadScope makes the calling thread known to GNUstep for its lifetime
// (threads of the C++ side are not) and gives it an autorelease pool.
class PNKThreadScope {
 public:
  PNKThreadScope();
  ~PNKThreadScope();
  PNKThreadScope(const PNKThreadScope&) = delete;
  PNKThreadScope& operator=(const PNKThreadScope&) = delete;

 private:
  BOOL m_bRegistered;
  NSAutoreleasePool* m_pool;
};
#endif

#endif
