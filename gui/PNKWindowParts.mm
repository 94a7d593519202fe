#import "PNKWindowParts.h"

#include <math.h>

NSWindow* PNKMakeWindow(NSSize contentSize) {
  NSWindow* window = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, contentSize.width, contentSize.height)
                                                 styleMask:NSTitledWindowMask
                                                   backing:NSBackingStoreBuffered
                                                     defer:NO];
  [window setReleasedWhenClosed:NO];
  return window;
}

NSTextField* PNKAddLabel(NSView* view, NSFont* font, BOOL wraps) {
  NSTextField* field = [[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, 10, 10)];
  [field setEditable:NO];
  [field setSelectable:NO];
  [field setBezeled:NO];
  [field setBordered:NO];
  [field setDrawsBackground:NO];
  [field setFont:font];
  [[field cell] setWraps:wraps];
  [[field cell] setLineBreakMode:wraps ? NSLineBreakByWordWrapping : NSLineBreakByClipping];
  [view addSubview:field];
  [field release];
  return field;
}

NSSize PNKFittedSize(NSControl* control, CGFloat width) {
  NSSize size = [[control cell] cellSizeForBounds:NSMakeRect(0, 0, width, 100000)];
  return NSMakeSize(ceil(fmin(size.width, width)), ceil(size.height));
}
