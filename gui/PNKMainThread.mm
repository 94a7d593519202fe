#import <AppKit/AppKit.h>

#include <stdlib.h>

#include "PNKMainThread.h"

// The call handed to the main thread, and whether it ran to its end.
@interface PNKMainThreadCall : NSObject {
 @public
  PNKGuardedFunction m_fn;
  void* m_context;
  BOOL m_bDone;
}
- (void) run;
@end

@implementation PNKMainThreadCall
- (void) run {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  m_bDone = PNKCallGuarded(m_fn, m_context);
  [pool release];
}
@end

namespace {

// A modal box runs the main loop in the modal mode: work for the main
// thread is taken there too, so a second box opens over the first.
NSArray* MainThreadModes() {
  return [NSArray arrayWithObjects:NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode, nil];
}

BOOL MainThreadTakesWork() {
  NSApplication* app = NSApp;
  return app != nil && ([app isRunning] || [app modalWindow] != nil);
}

}  // namespace

PNKThreadScope::PNKThreadScope()
    : m_bRegistered(GSRegisterCurrentThread()), m_pool([[NSAutoreleasePool alloc] init]) {}

PNKThreadScope::~PNKThreadScope() {
  [m_pool release];
  if (m_bRegistered)
    GSUnregisterCurrentThread();
}

BOOL PNKCanShowWindows(void) {
  const char* pszDisplay = getenv("DISPLAY");
  return pszDisplay != nullptr && *pszDisplay != '\0' && NSApp != nil;
}

BOOL PNKCanShowWindowsHere(void) {
  if (!PNKCanShowWindows())
    return NO;
  PNKThreadScope scope;
  return [NSThread isMainThread] || MainThreadTakesWork();
}

BOOL PNKRunOnMainThread(PNKGuardedFunction fn, void* context) {
  PNKThreadScope scope;
  if ([NSThread isMainThread])
    return PNKCallGuarded(fn, context);
  if (!MainThreadTakesWork())
    return NO;
  PNKMainThreadCall* call = [[PNKMainThreadCall alloc] init];
  call->m_fn = fn;
  call->m_context = context;
  call->m_bDone = NO;
  PNKGuarded([&] {
    [call performSelectorOnMainThread:@selector(run) withObject:nil waitUntilDone:YES modes:MainThreadModes()];
  });
  BOOL bDone = call->m_bDone;
  [call release];
  return bDone;
}
