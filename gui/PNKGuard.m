// The @catch lives here, in Objective-C: see PNKGuard.h.
#import <Foundation/Foundation.h>

#include "PNKGuard.h"

BOOL PNKCallGuarded(PNKGuardedFunction fn, void* context) {
  BOOL ok = NO;
  @try {
    fn(context);
    ok = YES;
  } @catch (id exception) {
    (void)exception;
  }
  return ok;
}
