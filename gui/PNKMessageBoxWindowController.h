#ifndef PNK_MESSAGEBOXWINDOWCONTROLLER_H
#define PNK_MESSAGEBOXWINDOWCONTROLLER_H

// The suite's own message boxes: an image, a title, a message of any length
// and up to three buttons, modal over the application or over a parent
// window. A box answers with the index of the button pressed: 0 the default
// button, 1 the alternate, 2 the other; NSRunAbortedResponse when the box
// could not be shown (no display, no application, no window), which no
// caller may take for an answer.

#import <AppKit/AppKit.h>

#import "NSWindowController+Panelkit.h"

// Carries nothing; it belongs with the boxes.
@interface PNKMessageBoxData : NSObject
@end

@interface PNKMessageBoxWindowController : NSWindowController {
  // Outlets, unretained: the window holds its views.
  NSImageView* imageView;
  NSTextField* titleTextField;
  NSTextField* messageTextField;
  NSButton* defaultButton;
  NSButton* alternateButton;
  NSButton* otherButton;
  // The message field's fitted height: GNUstep lays out by frames, so this
  // stands where a height constraint would.
  CGFloat messageTextFieldHeight;
}

// +showMessageBox:... shows a box on the main thread (waiting for it from any
// other) and returns the button index; a nil button title hides that button.
// With a parent that is not a sheet the box opens over the parent.
+ (NSInteger) showMessageBox: (NSString*)message
                     caption: (NSString*)caption
                   imageName: (NSString*)imageName
               defaultButton: (NSString*)defaultTitle
             alternateButton: (NSString*)alternateTitle
                 otherButton: (NSString*)otherTitle
          focusedButtonIndex: (NSInteger)focusedIndex
                parentWindow: (NSWindow*)parent;
// +showInformation:..., +showWarning:..., +showError:...: one "OK" button and
// the matching image.
+ (void) showInformation: (NSString*)message caption: (NSString*)caption parentWindow: (NSWindow*)parent;
+ (void) showWarning: (NSString*)message caption: (NSString*)caption parentWindow: (NSWindow*)parent;
+ (void) showError: (NSString*)message caption: (NSString*)caption parentWindow: (NSWindow*)parent;
// +showConfirmDialog:caption:parentWindow: asks with "Так" and "Ні"; YES only
// for "Так" (a box that was not shown is NO).
+ (BOOL) showConfirmDialog: (NSString*)message caption: (NSString*)caption parentWindow: (NSWindow*)parent;
// The same with the caller's buttons; the button index, as above.
+ (NSInteger) showConfirmDialog: (NSString*)message
                        caption: (NSString*)caption
                   parentWindow: (NSWindow*)parent
                  defaultButton: (NSString*)defaultTitle
                alternateButton: (NSString*)alternateTitle
                    otherButton: (NSString*)otherTitle
             focusedButtonIndex: (int)focusedIndex;

// Used while a box is built, on the main thread.
// -setTitle: the window's title and the title field; nil is "Повідомлення оператору".
- (void) setTitle: (NSString*)title;
// -setMessage: the message (nil: none); the window grows with it.
- (void) setMessage: (NSString*)message;
- (void) setImageName: (NSString*)imageName;
// -setButton:title: shows `button` with `title`, or hides it for nil.
- (void) setButton: (NSButton*)button title: (NSString*)title;
// -setFocusedButtonIndex: makes the default button the one Return presses;
// the index changes nothing else.
- (void) setFocusedButtonIndex: (NSInteger)index;
// -buttonPressed: the action of the three buttons: stops the modal session
// with the sender's index and closes the window.
- (void) buttonPressed: (id)sender;

@end

#endif
