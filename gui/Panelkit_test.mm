// The framework's base: its bundle's artwork and texts, and views loaded in
// place of placeholders.
#import "NSWindowController+Panelkit.h"
#import "Panelkit.h"

#include <gtest/gtest.h>

#include "PanelkitTestSupport.h"

@interface PNKTestPlaceholderView : NSView
@end
@implementation PNKTestPlaceholderView
@end

namespace {

class PanelkitBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pnktest::StartApplication()) << "no display"; }
};

TEST_F(PanelkitBase, LoadsTheBundlesArtworkAndNothingForAMissingName) {
  NSImage* image = [Panelkit loadImage:@"Warning.png"];
  ASSERT_NE(image, nil) << [[Panelkit pathForResource:@"Warning.png"] UTF8String];
  EXPECT_EQ([image size].width, 48);
  EXPECT_EQ([image size].height, 48);
  EXPECT_EQ([Panelkit loadImage:@"NoSuchImage.png"], nil);
  EXPECT_EQ([Panelkit loadImage:@"Ukrainian.lproj/Localizable.strings"], nil);  // there, but no picture
}

TEST_F(PanelkitBase, TextWithoutATranslationShowsItsKey) {
  EXPECT_STREQ([PNKLocalizedString(@"Текст, якого немає в таблиці") UTF8String], "Текст, якого немає в таблиці");
  EXPECT_STREQ([PNKLocalizedString(@"Так") UTF8String], "Так");
}

TEST_F(PanelkitBase, ReloadViewWithoutAWindowFileKeepsThePlaceholder) {
  NSWindowController* controller = [[NSWindowController alloc] initWithWindow:nil];
  NSView* container = [[NSView alloc] initWithFrame:NSMakeRect(0, 0, 200, 100)];
  PNKTestPlaceholderView* placeholder = [[PNKTestPlaceholderView alloc] initWithFrame:NSMakeRect(10, 10, 50, 20)];
  [container addSubview:placeholder];

  EXPECT_EQ([controller loadView:[PNKTestPlaceholderView class]], nil);
  [controller reloadView:placeholder withOwner:controller fromBundle:[Panelkit bundle]];
  [controller reloadView:placeholder];

  EXPECT_EQ([placeholder superview], container);
  EXPECT_EQ([[container subviews] count], 1u);
  EXPECT_TRUE(NSEqualRects([placeholder frame], NSMakeRect(10, 10, 50, 20)));
  [placeholder release];
  [container release];
  [controller release];
}

}  // namespace
