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

NSImageView* PNKAddImageView(NSView* view, NSRect frame) {
  NSImageView* image = [[NSImageView alloc] initWithFrame:frame];
  [image setImageScaling:NSImageScaleProportionallyDown];
  [image setEditable:NO];
  [view addSubview:image];
  [image release];
  return image;
}

// GNUstep's cells size a text as one line whatever its wrapping: a wrapping
// text is laid out at the cell's own text width to find its height.
NSSize PNKFittedSize(NSControl* control, CGFloat width) {
  NSCell* cell = [control cell];
  NSSize size = [cell cellSizeForBounds:NSMakeRect(0, 0, width, 100000)];
  if (![cell wraps] || [[control stringValue] length] == 0)
    return NSMakeSize(ceil(fmin(size.width, width)), ceil(size.height));
  NSRect bounds = NSMakeRect(0, 0, width, 100000);
  NSRect textRect = [cell titleRectForBounds:bounds];
  NSDictionary* attributes = [NSDictionary dictionaryWithObject:[control font] forKey:NSFontAttributeName];
  NSTextStorage* storage = [[NSTextStorage alloc] initWithString:[control stringValue] attributes:attributes];
  NSLayoutManager* layout = [[NSLayoutManager alloc] init];
  NSTextContainer* container = [[NSTextContainer alloc] initWithContainerSize:NSMakeSize(NSWidth(textRect), 100000)];
  [container setLineFragmentPadding:0];
  [layout addTextContainer:container];
  [storage addLayoutManager:layout];
  [layout glyphRangeForTextContainer:container];
  CGFloat textHeight = NSHeight([layout usedRectForTextContainer:container]);
  [container release];
  [layout release];
  [storage release];
  // The cell's insets around the text, and one line's slack for rounding.
  CGFloat insets = NSHeight(bounds) - NSHeight(textRect);
  return NSMakeSize(width, ceil(textHeight + insets + 2));
}

void PNKPlaceOver(NSWindow* window, NSWindow* parent) {
  if (parent == nil || [parent sheetParent] != nil) {
    [window center];
    return;
  }
  NSRect frame = [window frame];
  NSRect over = [parent frame];
  frame.origin.x = NSMinX(over) + (NSWidth(over) - NSWidth(frame)) / 2;
  frame.origin.y = NSMinY(over) + (NSHeight(over) - NSHeight(frame)) / 2;
  [window setFrameOrigin:frame.origin];
}
