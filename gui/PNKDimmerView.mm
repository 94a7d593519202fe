#import "PNKDimmerView.h"

@implementation PNKDimmerView

+ (PNKDimmerView*) addToSuperview: (NSView*)view {
  NSRect frame = [view frame];
  PNKDimmerView* dimmer = [[PNKDimmerView alloc] initWithFrame:NSMakeRect(0, 0, NSWidth(frame), NSHeight(frame))];
  [dimmer setBackgroundColor:[NSColor colorWithCalibratedRed:0 green:0 blue:0 alpha:0.4]];
  [view addSubview:dimmer positioned:NSWindowAbove relativeTo:nil];
  return [dimmer autorelease];
}

- (void) dealloc {
  [m_backgroundColor release];
  [super dealloc];
}

- (void) setBackgroundColor: (NSColor*)color {
  [color retain];
  [m_backgroundColor release];
  m_backgroundColor = color;
  [self setNeedsDisplay:YES];
}

- (NSColor*) backgroundColor {
  return m_backgroundColor;
}

- (BOOL) isOpaque {
  return NO;
}

- (void) drawRect: (NSRect)rect {
  if (m_backgroundColor == nil)
    return;
  [m_backgroundColor set];
  NSRectFillUsingOperation(rect, NSCompositeSourceOver);
}

- (BOOL) acceptsFirstMouse: (NSEvent*)event {
  (void)event;
  return YES;
}

- (NSView*) hitTest: (NSPoint)point {
  (void)point;
  return self;
}

- (void) mouseDown: (NSEvent*)event {
  (void)event;
}

@end
