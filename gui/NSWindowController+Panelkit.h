#ifndef PNK_NSWINDOWCONTROLLER_PANELKIT_H
#define PNK_NSWINDOWCONTROLLER_PANELKIT_H

// What every window controller of the framework rests on: its window from
// the framework bundle, modal display, and views from window files.
// Window files are GNUstep's (.gorm), named after the class; a controller
// whose file is not in the bundle builds its window in code (-loadWindow).

#import <AppKit/AppKit.h>

@interface NSWindowController (Panelkit)

// -initFromPanelkitBundle: the controller, with the bundle's window file
// named after its class and itself as owner; the window is loaded at once.
- (id) initFromPanelkitBundle;
// -loadPanelkitWindow loads the window file that -initFromPanelkitBundle
// named; NO (nothing loaded) when the bundle has no such file.
- (BOOL) loadPanelkitWindow;
// -showModalFromParentWindow: runs the window modally on the main thread and
// returns the code its session stopped with; NSRunAbortedResponse when it
// could not be shown (no display, no application, no window, or off the main
// thread while the main thread takes no work). With a parent that is not
// itself a sheet the window opens centred over the parent: GNUstep's sheets
// run a session of their own and are not attached to their parent.
- (NSInteger) showModalFromParentWindow: (NSWindow*)parent;
// -loadView:withOwner:fromBundle: the first top-level object of `bundle`'s
// window file named after `viewClass` that is of that class, loaded with
// `owner`; nil when there is no file or no such object.
- (id) loadView: (Class)viewClass withOwner: (id)owner fromBundle: (NSBundle*)bundle;
// -loadView: as above, owned by the controller, from the class's bundle.
- (id) loadView: (Class)viewClass;
// -reloadView:withOwner:fromBundle: replaces `placeholder` in its superview by
// a view of its class loaded as above, with its frame and resizing; nothing
// changes when none loads.
- (void) reloadView: (NSView*)placeholder withOwner: (id)owner fromBundle: (NSBundle*)bundle;
- (void) reloadView: (NSView*)placeholder;

@end

#endif
