#import "PNKProcessStateWindowController.h"

#import "PNKDimmerView.h"
#import "Panelkit.h"

#include <math.h>

#include "PNKMainThread.h"
#include "PNKWindowParts.h"

namespace {

const CGFloat kMargin = 20;
const CGFloat kIconSize = 48;
const CGFloat kGap = 12;
const CGFloat kSpinnerSize = 32;
const CGFloat kTextMaxWidth = 600;
// The status-window level of the system the suite came from: above
// GNUstep's own status level (21), below its modal panels (100).
const NSInteger kProgressWindowLevel = 25;

PNKProcessStateWindowController* s_shared = nil;

}  // namespace

@implementation PNKProcessStateData

+ (NSImage*) iconImageWithType: (NSInteger)type {
  NSString* name = @"Keys.png";
  switch (type) {
    case 1: name = @"ServerArrows.png"; break;
    case 2: name = @"Server.png"; break;
    case 3: name = @"ServerEMail.png"; break;
    case 4: name = @"ServerLock.png"; break;
    case 5:
    case 11: name = @"ServerBook.png"; break;
    case 6: name = @"ServerClock.png"; break;
    case 7: name = @"DiskKey.png"; break;
    case 8: name = @"FloppyDrive.png"; break;
    case 9: name = @"ServerEarthLink.png"; break;
    case 12: name = @"Certificate.png"; break;
    case 13: name = @"ServerCertificate.png"; break;
    default: break;
  }
  return [Panelkit loadImage:name];
}

@end

@interface PNKProcessStateWindowController (Layout)
- (void) buildWindow;
- (NSSize) contentSize;
- (void) showOnMainThread: (NSString*)message
                  caption: (NSString*)caption
                iconImage: (NSImage*)icon
             parentWindow: (NSWindow*)parent;
- (void) hideOnMainThread;
@end

@implementation PNKProcessStateWindowController

// Made and read on the main thread only, so it needs no lock.
+ (PNKProcessStateWindowController*) shared {
  PNKProcessStateWindowController* shared = nil;
  PNKOnMainThread([&] {
    if (s_shared == nil && PNKCanShowWindows()) {
      s_shared = [[PNKProcessStateWindowController alloc] initFromPanelkitBundle];
      [s_shared setShouldCascadeWindows:NO];
    }
    shared = s_shared;
  });
  return shared;
}

- (void) dealloc {
  [parentWindow release];
  [super dealloc];
}

- (void) showWithMessage: (NSString*)message
                 caption: (NSString*)caption
                iconType: (NSInteger)type
            parentWindow: (NSWindow*)parent {
  [self showWithMessage:message caption:caption iconImage:[PNKProcessStateData iconImageWithType:type]
           parentWindow:parent];
}

// The bodies run on the main thread; GCC's Objective-C++ cannot compile a
// lambda that reaches an instance variable, so the lambdas only send.
- (void) showWithMessage: (NSString*)message
                 caption: (NSString*)caption
               iconImage: (NSImage*)icon
            parentWindow: (NSWindow*)parent {
  PNKProcessStateWindowController* me = self;
  PNKOnMainThread([=] { [me showOnMainThread:message caption:caption iconImage:icon parentWindow:parent]; });
}

- (void) hide {
  PNKProcessStateWindowController* me = self;
  PNKOnMainThread([=] { [me hideOnMainThread]; });
}

- (BOOL) isShowing {
  return isShowing;
}

- (NSWindow*) parentWindow {
  return parentWindow;
}

- (PNKDimmerView*) dimmerView {
  return dimmerView;
}

- (void) showWindow: (id)sender {
  (void)sender;
  NSWindow* window = [self window];
  [self centerWindow];
  if (parentWindow != nil) {
    [parentWindow addChildWindow:window ordered:NSWindowAbove];
    dimmerView = [PNKDimmerView addToSuperview:[parentWindow contentView]];
    [parentWindow update];
  }
  [progressIndicator startAnimation:nil];
  [window setLevel:kProgressWindowLevel];
  [window makeKeyAndOrderFront:nil];
  isShowing = YES;
}

- (void) closeWindow {
  NSWindow* window = [self window];
  if (parentWindow != nil) {
    [parentWindow removeChildWindow:window];
    if ([parentWindow isVisible])
      [parentWindow makeKeyAndOrderFront:nil];
    [dimmerView removeFromSuperview];
    dimmerView = nil;
  }
  [progressIndicator stopAnimation:nil];
  [window close];
  isShowing = NO;
}

- (void) centerWindow {
  NSWindow* window = [self window];
  [window setContentSize:[self contentSize]];
  NSSize size = [window frame].size;
  NSPoint origin;
  if (parentWindow != nil && [parentWindow isVisible]) {
    NSRect over = [parentWindow frame];
    origin = NSMakePoint(over.origin.x + over.size.width / 2 - size.width / 2,
                         over.origin.y + over.size.height / 2 - size.height / 2);
  } else {
    NSScreen* screen = [window screen] != nil ? [window screen] : [NSScreen mainScreen];
    NSSize screenSize = [screen frame].size;
    origin = NSMakePoint(screenSize.width / 2 - size.width / 2, screenSize.height / 2 - size.height / 2);
  }
  [window setFrameOrigin:origin];
}

- (void) setText: (NSString*)text {
  if (text == nil)
    return;
  [textField setStringValue:text];
  NSSize fitted = PNKFittedSize(textField, kTextMaxWidth);
  textFieldWidth = fitted.width;
  NSSize size = [self contentSize];
  [textField setFrame:NSMakeRect(kMargin + kIconSize + kGap, floor((size.height - fitted.height) / 2), fitted.width,
                                 fitted.height)];
  [progressIndicator setFrameOrigin:NSMakePoint(size.width - kMargin - kSpinnerSize,
                                                floor((size.height - kSpinnerSize) / 2))];
  [[self window] setContentSize:size];
}

- (void) setTitle: (NSString*)title {
  if (title != nil)
    [[self window] setTitle:title];
}

- (void) setParentWindow: (NSWindow*)parent {
  [parent retain];
  [parentWindow release];
  parentWindow = parent;
}

- (void) loadWindow {
  if (![self loadPanelkitWindow])
    [self buildWindow];
  [progressIndicator startAnimation:nil];
}

@end

@implementation PNKProcessStateWindowController (Layout)

- (void) showOnMainThread: (NSString*)message
                  caption: (NSString*)caption
                iconImage: (NSImage*)icon
             parentWindow: (NSWindow*)parent {
  if (!PNKCanShowWindows() || [self window] == nil)
    return;
  if (isShowing)
    [self closeWindow];
  [self setTitle:caption != nil ? caption : PNKLocalizedString(@"Стан виконання")];
  if (parent != nil)
    [self setParentWindow:parent];
  [imageView setImage:icon];
  [self setText:[NSString stringWithFormat:@"%@...", message]];
  [self showWindow:nil];
}

- (void) hideOnMainThread {
  if (isShowing)
    [self closeWindow];
}

- (void) buildWindow {
  NSWindow* window = PNKMakeWindow(NSMakeSize(300, 2 * kMargin + kIconSize));
  NSView* content = [window contentView];
  imageView = PNKAddImageView(content, NSMakeRect(kMargin, kMargin, kIconSize, kIconSize));
  textField = PNKAddLabel(content, [NSFont systemFontOfSize:13], NO);
  NSProgressIndicator* spinner =
      [[NSProgressIndicator alloc] initWithFrame:NSMakeRect(0, kMargin, kSpinnerSize, kSpinnerSize)];
  [spinner setStyle:NSProgressIndicatorSpinningStyle];
  [spinner setIndeterminate:YES];
  [spinner setDisplayedWhenStopped:NO];
  [content addSubview:spinner];
  [spinner release];
  progressIndicator = spinner;
  [self setWindow:window];
  [window release];
}

// The icon, the text as wide as it needs, the spinner.
- (NSSize) contentSize {
  return NSMakeSize(2 * kMargin + kIconSize + kGap + textFieldWidth + kGap + kSpinnerSize, 2 * kMargin + kIconSize);
}

@end
