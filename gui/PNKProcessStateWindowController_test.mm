// The progress window: shown again with a new text, hidden, named icons,
// and a dimmed parent that takes no clicks.
#import "PNKDimmerView.h"
#import "PNKProcessStateWindowController.h"
#import "Panelkit.h"

#include <gtest/gtest.h>

#include <string>

#include "PanelkitTestSupport.h"

// Counts on the main thread, read by the worker that clicks.
@interface PNKTestClickCounter : NSObject {
 @public
  int m_clicks;
}
- (void) clicked: (id)sender;
- (int) clicks;
- (void) reset;
@end

@implementation PNKTestClickCounter
- (void) clicked: (id)sender {
  (void)sender;
  __atomic_add_fetch(&m_clicks, 1, __ATOMIC_SEQ_CST);
}
- (int) clicks {
  return __atomic_load_n(&m_clicks, __ATOMIC_SEQ_CST);
}
- (void) reset {
  __atomic_store_n(&m_clicks, 0, __ATOMIC_SEQ_CST);
}
@end

namespace {

class ProcessState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pnktest::StartApplication()) << "no display"; }
  void TearDown() override { [[PNKProcessStateWindowController shared] hide]; }

  // A window with one button that counts its clicks.
  static NSWindow* WindowWithButton(NSRect frame, NSString* title, NSString* button, PNKTestClickCounter* counter) {
    NSWindow* window = [[NSWindow alloc] initWithContentRect:frame
                                                   styleMask:NSTitledWindowMask
                                                     backing:NSBackingStoreBuffered
                                                       defer:NO];
    [window setTitle:title];
    [window setReleasedWhenClosed:NO];
    NSButton* control = [[NSButton alloc] initWithFrame:NSMakeRect(20, 20, 120, 28)];
    [control setTitle:button];
    [control setTarget:counter];
    [control setAction:@selector(clicked:)];
    [[window contentView] addSubview:control];
    [control release];
    [window orderFront:nil];
    return window;
  }

  // Clicks a window's button the way a user does, from a worker while the
  // main thread runs the application.
  static bool Click(const std::string& title, const std::string& button) {
    std::string window = pnktest::WaitForWindow(title);
    int x = 0, y = 0;
    return !window.empty() && pnktest::FindButton(title, button, &x, &y) && pnktest::ClickWindowAt(window, x, y);
  }
  static bool ClickUntilCounted(const std::string& title, const std::string& button, PNKTestClickCounter* counter) {
    for (int attempt = 0; attempt < 2; ++attempt) {  // the first click may only activate the window
      if (!Click(title, button))
        return false;
      if (pnktest::WaitUntil([&] { return [counter clicks] > 0; }, 1000))
        return true;
    }
    return false;
  }

  static std::string TextOf(NSWindow* window) {
    NSArray* views = [[window contentView] subviews];
    for (NSUInteger i = 0; i < [views count]; ++i)
      if ([[views objectAtIndex:i] isKindOfClass:[NSTextField class]])
        return [[[views objectAtIndex:i] stringValue] UTF8String];
    return {};
  }
};

TEST_F(ProcessState, ADimmedParentTakesNoClicksUntilTheWindowHides) {
  PNKTestClickCounter* parentClicks = [[PNKTestClickCounter alloc] init];
  PNKTestClickCounter* otherClicks = [[PNKTestClickCounter alloc] init];
  NSWindow* parent = WindowWithButton(NSMakeRect(80, 200, 560, 380), @"Головне вікно", @"Дія", parentClicks);
  NSWindow* other = WindowWithButton(NSMakeRect(700, 300, 240, 90), @"Інше вікно", @"Інше", otherClicks);
  PNKProcessStateWindowController* progress = [PNKProcessStateWindowController shared];
  ASSERT_NE(progress, nil);
  pnktest::RunApplicationWhile([&] {
    ASSERT_TRUE(ClickUntilCounted("Головне вікно", "Дія", parentClicks)) << "clicks do not reach the parent at all";
    [parentClicks reset];

    [progress showWithMessage:@"Імпорт сертифікатів агента" caption:@"Сертифікати" iconType:12 parentWindow:parent];
    ASSERT_FALSE(pnktest::WaitForWindow("Сертифікати").empty());
    pnktest::OnMainThread([&] {
      EXPECT_TRUE([progress isShowing]);
      ASSERT_NE([progress dimmerView], nil);
      EXPECT_EQ([[progress dimmerView] superview], [parent contentView]);
      EXPECT_EQ([[progress window] level], 25);
      EXPECT_TRUE([[parent childWindows] containsObject:[progress window]]);
    });
    pnktest::Screenshot("progress-over-parent");

    // Two clicks on the dimmed parent's button, then one on another window:
    // once that one has arrived, the parent's would have too.
    ASSERT_TRUE(Click("Головне вікно", "Дія"));
    ASSERT_TRUE(Click("Головне вікно", "Дія"));
    ASSERT_TRUE(ClickUntilCounted("Інше вікно", "Інше", otherClicks));
    EXPECT_EQ([parentClicks clicks], 0);

    [progress hide];
    EXPECT_TRUE(pnktest::WaitForNoWindow("Сертифікати"));
    EXPECT_TRUE(ClickUntilCounted("Головне вікно", "Дія", parentClicks));
  });
  EXPECT_FALSE([progress isShowing]);
  EXPECT_EQ([progress dimmerView], nil);
  EXPECT_EQ([[[parent contentView] subviews] count], 1u);

  [other close];
  [parent close];
  [other release];
  [parent release];
  [otherClicks release];
  [parentClicks release];
}

// Showing again replaces the text and the title; hide closes it, and a
// second hide does nothing. From a worker thread as from the main one.
TEST_F(ProcessState, ShowsAgainWithTheNewTextAndHides) {
  PNKProcessStateWindowController* progress = [PNKProcessStateWindowController shared];
  ASSERT_NE(progress, nil);
  pnktest::RunApplicationWhile([&] {
    [progress showWithMessage:@"Читання ключа" caption:nil iconType:7 parentWindow:nil];
    EXPECT_FALSE(pnktest::WaitForWindow("Стан виконання").empty());
    pnktest::Screenshot("progress-alone");
    [progress showWithMessage:@"Перевірка сертифіката" caption:@"Сертифікат" iconType:13 parentWindow:nil];
    EXPECT_FALSE(pnktest::WaitForWindow("Сертифікат").empty());
    EXPECT_TRUE(pnktest::WaitForNoWindow("Стан виконання"));
  });
  EXPECT_TRUE([progress isShowing]);
  EXPECT_EQ(TextOf([progress window]), "Перевірка сертифіката...");
  EXPECT_STREQ([[[progress window] title] UTF8String], "Сертифікат");
  // Alone on the screen, it stands in its middle.
  NSRect frame = [[progress window] frame];
  NSRect screen = [[NSScreen mainScreen] frame];
  EXPECT_NEAR(NSMidX(frame), NSMidX(screen), 1);
  EXPECT_NEAR(NSMidY(frame), NSMidY(screen), 1);

  pnktest::RunApplicationWhile([&] { [progress hide]; });
  EXPECT_TRUE(pnktest::WaitForNoWindow("Сертифікат"));
  EXPECT_FALSE([progress isShowing]);
  [progress hide];
  EXPECT_FALSE([progress isShowing]);
  EXPECT_EQ([PNKProcessStateWindowController shared], progress);
}

TEST_F(ProcessState, IconTypesNameTheirImages) {
  struct Case {
    NSInteger type;
    NSString* image;
  } cases[] = {
      {1, @"ServerArrows.png"}, {5, @"ServerBook.png"},         {11, @"ServerBook.png"}, {12, @"Certificate.png"},
      {13, @"ServerCertificate.png"}, {10, @"Keys.png"},        {0, @"Keys.png"},        {14, @"Keys.png"},
      {-1, @"Keys.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    NSImage* icon = [PNKProcessStateData iconImageWithType:c.type];
    ASSERT_NE(icon, nil);
    EXPECT_TRUE([[icon TIFFRepresentation] isEqual:[[Panelkit loadImage:c.image] TIFFRepresentation]]);
  }
}

}  // namespace
