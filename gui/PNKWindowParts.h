#ifndef PNK_WINDOWPARTS_H
#define PNK_WINDOWPARTS_H

// Pieces of the windows the framework builds in code. GNUstep has no layout
// constraints: a window is laid out from the fitted sizes of its parts.

#import <AppKit/AppKit.h>

// PNKMakeWindow: a titled window of `contentSize` that stays when closed
// (its controller owns it); the caller releases it.
NSWindow* PNKMakeWindow(NSSize contentSize);
// PNKAddLabel: a read-only text field in `font`, wrapping when `wraps`,
// added to `view` (which holds it).
NSTextField* PNKAddLabel(NSView* view, NSFont* font, BOOL wraps);
// PNKAddImageView: an image view at `frame` that shrinks its picture to fit
// and takes no drops, added to `view` (which holds it).
NSImageView* PNKAddImageView(NSView* view, NSRect frame);
// PNKFittedSize: the size `control` needs for its contents, at most `width`
// wide (a wrapping text grows in height instead).
NSSize PNKFittedSize(NSControl* control, CGFloat width);

// PNKPlaceOver puts a modal window over the middle of `parent` when there is
// one that is not itself a sheet, else over the middle of the screen.
void PNKPlaceOver(NSWindow* window, NSWindow* parent);

#endif
