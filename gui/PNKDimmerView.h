#ifndef PNK_DIMMERVIEW_H
#define PNK_DIMMERVIEW_H

// The overlay that dims a window's content behind a progress window and
// swallows every click on it. GNUstep has no layers: the view paints its
// translucent colour itself.

#import <AppKit/AppKit.h>

@interface PNKDimmerView : NSView {
  NSColor* m_backgroundColor;
}

// +addToSuperview: a new dimmer the size of `view`, black at alpha 0.4, added
// as `view`'s last subview (which holds it).
+ (PNKDimmerView*) addToSuperview: (NSView*)view;
- (void) setBackgroundColor: (NSColor*)color;
- (NSColor*) backgroundColor;

@end

#endif
