#ifndef PNK_PROCESSSTATEWINDOWCONTROLLER_H
#define PNK_PROCESSSTATEWINDOWCONTROLLER_H

// The one progress window of an application: an icon, a caption, a line of
// text and a spinning indicator, above everything while a long operation
// runs, optionally over a parent window whose content it dims (the dimmed
// parent takes no clicks).

#import <AppKit/AppKit.h>

#import "NSWindowController+Panelkit.h"

@class PNKDimmerView;

// The icons of the progress window by number.
@interface PNKProcessStateData : NSObject
// +iconImageWithType: 1 "ServerArrows.png", 2 "Server.png", 3 "ServerEMail.png",
// 4 "ServerLock.png", 5 and 11 "ServerBook.png", 6 "ServerClock.png",
// 7 "DiskKey.png", 8 "FloppyDrive.png", 9 "ServerEarthLink.png",
// 12 "Certificate.png", 13 "ServerCertificate.png", any other "Keys.png".
+ (NSImage*) iconImageWithType: (NSInteger)type;
@end

@interface PNKProcessStateWindowController : NSWindowController {
  BOOL isShowing;
  NSWindow* parentWindow;  // retained
  // Outlets, unretained: the windows hold their views.
  PNKDimmerView* dimmerView;
  NSTextField* textField;
  NSImageView* imageView;
  NSProgressIndicator* progressIndicator;
  // The text field's fitted width: it stands where a width constraint would.
  CGFloat textFieldWidth;
}

// +shared: the single instance, made on the main thread at first use; nil
// where no window can be shown.
+ (PNKProcessStateWindowController*) shared;

// -showWithMessage:caption:iconType:parentWindow: shows (or shows again) the
// window with "message..." and the icon of `type`; a nil caption is
// "Стан виконання", a nil parent keeps the last one. Runs on the main thread.
- (void) showWithMessage: (NSString*)message
                 caption: (NSString*)caption
                iconType: (NSInteger)type
            parentWindow: (NSWindow*)parent;
- (void) showWithMessage: (NSString*)message
                 caption: (NSString*)caption
               iconImage: (NSImage*)icon
            parentWindow: (NSWindow*)parent;
// -hide closes the window when it is showing. Runs on the main thread.
- (void) hide;

- (BOOL) isShowing;
- (NSWindow*) parentWindow;
- (PNKDimmerView*) dimmerView;

// Used inside the class, on the main thread.
- (void) showWindow: (id)sender;
- (void) closeWindow;
- (void) centerWindow;
- (void) setText: (NSString*)text;
- (void) setTitle: (NSString*)title;
- (void) setParentWindow: (NSWindow*)parent;
- (void) loadWindow;

@end

#endif
