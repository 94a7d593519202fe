// Message boxes on an Xvfb screen, answered by xdotool as a user would.
#import "PNKMessageBoxWindowController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PanelkitTestSupport.h"

namespace {

using Buttons = std::vector<std::string>;

class MessageBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pnktest::StartApplication()) << "no display"; }
  void TearDown() override {
    // A controller lives for its box only.
    EXPECT_EQ(pnktest::LiveInstances("PNKMessageBoxWindowController"), 0);
  }
};

NSString* S(const char* text) {
  return text != nullptr ? [NSString stringWithUTF8String:text] : nil;
}

// Each kind of box, as the manager shows them; a nil caption titles the box
// "Повідомлення оператору".
TEST_F(MessageBox, EachKindShowsWithItsCaptionAndButtons) {
  struct Case {
    const char* kind;
    const char* caption;
    const char* title;
    Buttons buttons;  // left to right
  } cases[] = {
      {"information", "Повідомлення оператору", "Повідомлення оператору", {"OK"}},
      {"warning", "Попередження", "Попередження", {"OK"}},
      {"error", nullptr, "Повідомлення оператору", {"OK"}},
      {"confirmation", "Підтвердження", "Підтвердження", {"Ні", "Так"}},
  };
  NSString* message = @"Агента підпису запущено. Ключі та сертифікати агента підготовлено.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    pnktest::BoxAnswer user(c.title, c.buttons.back(), std::string("box-") + c.kind);
    std::string kind = c.kind;
    if (kind == "information")
      [PNKMessageBoxWindowController showInformation:message caption:S(c.caption) parentWindow:nil];
    else if (kind == "warning")
      [PNKMessageBoxWindowController showWarning:message caption:S(c.caption) parentWindow:nil];
    else if (kind == "error")
      [PNKMessageBoxWindowController showError:message caption:S(c.caption) parentWindow:nil];
    else
      EXPECT_TRUE([PNKMessageBoxWindowController showConfirmDialog:message caption:S(c.caption) parentWindow:nil]);
    ASSERT_TRUE(user.Join());
    EXPECT_EQ(user.Buttons(), c.buttons);
  }
}

// "Так" is the only yes, from the main thread, from a worker while the main
// thread runs the application, and over a parent window.
TEST_F(MessageBox, ConfirmationIsYesForTakOnly) {
  NSWindow* parent = [[NSWindow alloc] initWithContentRect:NSMakeRect(100, 100, 560, 360)
                                                 styleMask:NSTitledWindowMask
                                                   backing:NSBackingStoreBuffered
                                                     defer:NO];
  [parent setTitle:@"Батьківське вікно"];
  [parent setReleasedWhenClosed:NO];
  [parent orderFront:nil];
  struct Case {
    const char* button;
    bool onWorker;
    bool overParent;
    BOOL expected;
  } cases[] = {
      {"Так", false, false, YES}, {"Ні", false, false, NO}, {"Так", true, false, YES},
      {"Ні", true, false, NO},    {"Так", false, true, YES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.onWorker ? " on a worker" : "") + (c.overParent ? " over a parent" : ""));
    pnktest::BoxAnswer user("Підтвердження дії", c.button);
    BOOL answer = !c.expected;
    auto ask = [&] {
      answer = [PNKMessageBoxWindowController showConfirmDialog:@"Видалити сертифікат зі сховища?"
                                                         caption:@"Підтвердження дії"
                                                    parentWindow:c.overParent ? parent : nil];
    };
    if (c.onWorker)
      pnktest::RunApplicationWhile(ask);
    else
      ask();
    ASSERT_TRUE(user.Join());
    EXPECT_EQ(answer, c.expected);
  }
  [parent close];
  [parent release];
}

TEST_F(MessageBox, ThreeButtonsAnswerWithTheirIndex) {
  const char* buttons[] = {"Зберегти", "Скасувати", "Не зберігати"};
  for (NSInteger index = 0; index < 3; ++index) {
    SCOPED_TRACE(buttons[index]);
    pnktest::BoxAnswer user("Зміни", buttons[index], index == 0 ? "box-three-buttons" : "");
    NSInteger answer = [PNKMessageBoxWindowController showConfirmDialog:@"Зберегти зміни?"
                                                                caption:@"Зміни"
                                                           parentWindow:nil
                                                          defaultButton:S(buttons[0])
                                                        alternateButton:S(buttons[1])
                                                            otherButton:S(buttons[2])
                                                     focusedButtonIndex:0];
    ASSERT_TRUE(user.Join());
    EXPECT_EQ(answer, index);
    EXPECT_EQ(user.Buttons(), (Buttons{buttons[2], buttons[1], buttons[0]}));  // the default one rightmost
  }
}

// With the main thread taking no work a worker's box is not shown, and is
// no answer: the confirmation is NO at once.
TEST_F(MessageBox, NotShownWhenTheMainThreadTakesNoWork) {
  BOOL confirmed = YES;
  NSInteger index = 0;
  auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    confirmed = [PNKMessageBoxWindowController showConfirmDialog:@"Дозволити?" caption:@"Запит" parentWindow:nil];
    index = [PNKMessageBoxWindowController showMessageBox:@"Дозволити?" caption:@"Запит" imageName:@"Warning.png"
                                            defaultButton:@"Так" alternateButton:@"Ні" otherButton:nil
                                       focusedButtonIndex:0 parentWindow:nil];
  });
  worker.join();
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(index, NSRunAbortedResponse);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(MessageBox, ALongMessageMakesTheWindowTaller) {
  PNKMessageBoxWindowController* box = [[PNKMessageBoxWindowController alloc] initFromPanelkitBundle];
  ASSERT_NE([box window], nil);
  [box setMessage:@"Коротко."];
  CGFloat shortHeight = NSHeight([[box window] frame]);
  NSMutableString* message = [NSMutableString string];
  for (int i = 0; i < 30; ++i)
    [message appendString:@"Сертифікат відкритого ключа не знайдено у файловому сховищі. "];
  [box setMessage:message];
  CGFloat longHeight = NSHeight([[box window] frame]);
  EXPECT_GT(longHeight, shortHeight + 100);
  [box setMessage:nil];
  EXPECT_LE(NSHeight([[box window] frame]), shortHeight);
  [box setTitle:nil];
  EXPECT_STREQ([[[box window] title] UTF8String], "Повідомлення оператору");
  [box release];
}

}  // namespace
