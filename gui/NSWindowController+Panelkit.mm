#import "NSWindowController+Panelkit.h"

#import "Panelkit.h"

#include "PNKMainThread.h"
#include "PNKWindowParts.h"

namespace {

NSString* WindowFileOf(Class cls) {
  return [NSString stringWithFormat:@"%@.gorm", NSStringFromClass(cls)];
}

BOOL IsFile(NSString* path) {
  return path != nil && [[NSFileManager defaultManager] fileExistsAtPath:path];
}

}  // namespace

@implementation NSWindowController (Panelkit)

- (id) initFromPanelkitBundle {
  // Without a bundle the bare file name stands in: it names no file, and the
  // controller builds its window.
  NSString* path = [Panelkit pathForResource:WindowFileOf([self class])];
  self = [self initWithWindowNibPath:(path != nil ? path : WindowFileOf([self class])) owner:self];
  if (self != nil) {
    NSWindow* window = [self window];
    [window setTitle:[window title]];
  }
  return self;
}

- (BOOL) loadPanelkitWindow {
  NSString* path = [self windowNibPath];
  if (!IsFile(path))
    return NO;
  NSDictionary* table = [NSDictionary dictionaryWithObject:self forKey:NSNibOwner];
  return [NSBundle loadNibFile:path externalNameTable:table withZone:[self zone]] && [self isWindowLoaded];
}

- (NSInteger) showModalFromParentWindow: (NSWindow*)parent {
  NSInteger code = NSRunAbortedResponse;
  PNKOnMainThread([&] {
    if (!PNKCanShowWindows())
      return;
    NSWindow* window = [self window];
    if (window == nil)
      return;
    PNKPlaceOver(window, parent);
    code = [NSApp runModalForWindow:window];
  });
  return code;
}

- (id) loadView: (Class)viewClass withOwner: (id)owner fromBundle: (NSBundle*)bundle {
  NSString* path = [bundle pathForResource:NSStringFromClass(viewClass) ofType:@"gorm"];
  if (!IsFile(path))
    return nil;
  NSNib* nib = [[NSNib alloc] initWithContentsOfURL:[NSURL fileURLWithPath:path]];
  NSArray* objects = nil;
  id found = nil;
  if (nib != nil && [nib instantiateNibWithOwner:owner topLevelObjects:&objects]) {
    for (NSUInteger i = 0; i < [objects count] && found == nil; ++i) {
      id object = [objects objectAtIndex:i];
      if ([object isKindOfClass:viewClass])
        found = [[object retain] autorelease];
    }
  }
  [nib release];
  return found;
}

- (id) loadView: (Class)viewClass {
  return [self loadView:viewClass withOwner:self fromBundle:[NSBundle bundleForClass:viewClass]];
}

- (void) reloadView: (NSView*)placeholder withOwner: (id)owner fromBundle: (NSBundle*)bundle {
  NSView* superview = [placeholder superview];
  NSView* view = [self loadView:[placeholder class] withOwner:owner fromBundle:bundle];
  if (view == nil || superview == nil)
    return;
  [view setFrame:[placeholder frame]];
  [view setAutoresizingMask:[placeholder autoresizingMask]];
  [superview addSubview:view positioned:NSWindowAbove relativeTo:placeholder];
  [placeholder removeFromSuperview];
}

- (void) reloadView: (NSView*)placeholder {
  [self reloadView:placeholder withOwner:self fromBundle:[NSBundle bundleForClass:[placeholder class]]];
}

@end
