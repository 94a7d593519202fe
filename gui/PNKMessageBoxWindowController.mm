#import "PNKMessageBoxWindowController.h"

#import "Panelkit.h"

#include <math.h>
#include <stdint.h>

#include "PNKMainThread.h"
#include "PNKWindowParts.h"

@implementation PNKMessageBoxData
@end

namespace {

const CGFloat kMargin = 20;
const CGFloat kImageSize = 48;
const CGFloat kImageGap = 16;
const CGFloat kTextWidth = 340;
const CGFloat kTitleGap = 8;
const CGFloat kButtonsGap = 20;
const CGFloat kButtonGap = 12;
const CGFloat kButtonMinWidth = 88;
const CGFloat kButtonHeight = 26;

}  // namespace

@interface PNKMessageBoxWindowController (Layout)
- (void) buildWindow;
- (void) layoutWindow;
@end

@implementation PNKMessageBoxWindowController

+ (NSInteger) showMessageBox: (NSString*)message
                     caption: (NSString*)caption
                   imageName: (NSString*)imageName
               defaultButton: (NSString*)defaultTitle
             alternateButton: (NSString*)alternateTitle
                 otherButton: (NSString*)otherTitle
          focusedButtonIndex: (NSInteger)focusedIndex
                parentWindow: (NSWindow*)parent {
  NSInteger code = NSRunAbortedResponse;
  PNKOnMainThread([&] {
    if (!PNKCanShowWindows())
      return;
    PNKMessageBoxWindowController* box = [[PNKMessageBoxWindowController alloc] initFromPanelkitBundle];
    if (box != nil && [box window] != nil) {
      [box setTitle:caption];
      [box setMessage:message];
      [box setImageName:imageName];
      [box setFocusedButtonIndex:focusedIndex];
      [box setButton:box->defaultButton title:defaultTitle];
      [box setButton:box->alternateButton title:alternateTitle];
      [box setButton:box->otherButton title:otherTitle];
      code = [box showModalFromParentWindow:parent];
    }
    [box release];
  });
  return code;
}

+ (void) showInformation: (NSString*)message caption: (NSString*)caption parentWindow: (NSWindow*)parent {
  [self showMessageBox:message caption:caption imageName:@"Information.png" defaultButton:PNKLocalizedString(@"OK")
       alternateButton:nil otherButton:nil focusedButtonIndex:0 parentWindow:parent];
}

+ (void) showWarning: (NSString*)message caption: (NSString*)caption parentWindow: (NSWindow*)parent {
  [self showMessageBox:message caption:caption imageName:@"Warning.png" defaultButton:PNKLocalizedString(@"OK")
       alternateButton:nil otherButton:nil focusedButtonIndex:0 parentWindow:parent];
}

+ (void) showError: (NSString*)message caption: (NSString*)caption parentWindow: (NSWindow*)parent {
  [self showMessageBox:message caption:caption imageName:@"Error.png" defaultButton:PNKLocalizedString(@"OK")
       alternateButton:nil otherButton:nil focusedButtonIndex:0 parentWindow:parent];
}

+ (BOOL) showConfirmDialog: (NSString*)message caption: (NSString*)caption parentWindow: (NSWindow*)parent {
  return [self showMessageBox:message caption:caption imageName:@"Warning.png" defaultButton:PNKLocalizedString(@"Так")
              alternateButton:PNKLocalizedString(@"Ні") otherButton:nil focusedButtonIndex:0
                 parentWindow:parent] == 0;
}

+ (NSInteger) showConfirmDialog: (NSString*)message
                        caption: (NSString*)caption
                   parentWindow: (NSWindow*)parent
                  defaultButton: (NSString*)defaultTitle
                alternateButton: (NSString*)alternateTitle
                    otherButton: (NSString*)otherTitle
             focusedButtonIndex: (int)focusedIndex {
  return [self showMessageBox:message caption:caption imageName:@"Warning.png" defaultButton:defaultTitle
              alternateButton:alternateTitle otherButton:otherTitle
           focusedButtonIndex:static_cast<NSInteger>(static_cast<uint32_t>(focusedIndex)) parentWindow:parent];
}

- (void) loadWindow {
  if (![self loadPanelkitWindow])
    [self buildWindow];
}

- (void) setTitle: (NSString*)title {
  NSString* text = title != nil ? title : PNKLocalizedString(@"Повідомлення оператору");
  [[self window] setTitle:text];
  [titleTextField setStringValue:text];
  [self layoutWindow];
}

- (void) setMessage: (NSString*)message {
  [messageTextField setStringValue:message != nil ? message : @""];
  messageTextFieldHeight = PNKFittedSize(messageTextField, kTextWidth).height;
  [self layoutWindow];
}

- (void) setImageName: (NSString*)imageName {
  [imageView setImage:[Panelkit loadImage:imageName]];
}

- (void) setButton: (NSButton*)button title: (NSString*)title {
  if (title != nil)
    [button setTitle:title];
  [button setHidden:title == nil];
  [self layoutWindow];
}

- (void) setFocusedButtonIndex: (NSInteger)index {
  (void)index;
  [defaultButton setKeyEquivalent:@"\r"];
  [[self window] setDefaultButtonCell:[defaultButton cell]];
}

- (void) buttonPressed: (id)sender {
  NSInteger code = 0;
  if (sender == alternateButton)
    code = 1;
  else if (sender == otherButton)
    code = 2;
  [NSApp stopModalWithCode:code];
  [self close];
}

@end

@implementation PNKMessageBoxWindowController (Layout)

- (void) buildWindow {
  NSWindow* window = PNKMakeWindow(NSMakeSize(2 * kMargin + kImageSize + kImageGap + kTextWidth, 160));
  NSView* content = [window contentView];
  imageView = PNKAddImageView(content, NSMakeRect(0, 0, kImageSize, kImageSize));
  titleTextField = PNKAddLabel(content, [NSFont boldSystemFontOfSize:13], YES);
  messageTextField = PNKAddLabel(content, [NSFont systemFontOfSize:12], YES);
  NSButton** buttons[] = {&defaultButton, &alternateButton, &otherButton};
  for (NSButton** slot : buttons) {
    NSButton* button = [[NSButton alloc] initWithFrame:NSMakeRect(0, 0, kButtonMinWidth, kButtonHeight)];
    [button setButtonType:NSMomentaryPushInButton];
    [button setBezelStyle:NSRoundedBezelStyle];
    [button setTarget:self];
    [button setAction:@selector(buttonPressed:)];
    [content addSubview:button];
    [button release];
    *slot = button;
  }
  [self setWindow:window];
  [window release];
}

// Top to bottom: the image beside the title and the message, then the row
// of buttons, the default one rightmost.
- (void) layoutWindow {
  NSWindow* window = [self window];
  if (window == nil || titleTextField == nil)
    return;
  CGFloat titleHeight = PNKFittedSize(titleTextField, kTextWidth).height;
  CGFloat messageHeight = [[messageTextField stringValue] length] > 0 ? messageTextFieldHeight : 0;
  CGFloat textHeight = titleHeight + (messageHeight > 0 ? kTitleGap + messageHeight : 0);
  CGFloat topHeight = fmax(kImageSize, textHeight);
  CGFloat width = 2 * kMargin + kImageSize + kImageGap + kTextWidth;
  CGFloat height = kMargin + topHeight + kButtonsGap + kButtonHeight + kMargin;
  CGFloat top = height - kMargin;
  CGFloat textX = kMargin + kImageSize + kImageGap;

  [imageView setFrame:NSMakeRect(kMargin, top - kImageSize, kImageSize, kImageSize)];
  [titleTextField setFrame:NSMakeRect(textX, top - titleHeight, kTextWidth, titleHeight)];
  [messageTextField setFrame:NSMakeRect(textX, top - textHeight, kTextWidth, messageHeight)];
  [messageTextField setHidden:messageHeight == 0];

  CGFloat right = width - kMargin;
  NSButton* row[] = {defaultButton, alternateButton, otherButton};
  for (NSButton* button : row) {
    if ([button isHidden])
      continue;
    CGFloat buttonWidth = fmax(kButtonMinWidth, PNKFittedSize(button, kTextWidth).width + 24);
    [button setFrame:NSMakeRect(right - buttonWidth, kMargin, buttonWidth, kButtonHeight)];
    right -= buttonWidth + kButtonGap;
  }

  NSRect frame = [window frame];
  CGFloat oldTop = NSMaxY(frame);
  [window setContentSize:NSMakeSize(width, height)];
  frame = [window frame];
  [window setFrameOrigin:NSMakePoint(frame.origin.x, oldTop - NSHeight(frame))];
}

@end
