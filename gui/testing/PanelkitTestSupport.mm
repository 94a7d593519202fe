#import <AppKit/AppKit.h>

#include "PanelkitTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "PNKMainThread.h"
#include "TempFolder.h"

// GNUstep's allocation counts, declared by its header only when NDEBUG is
// not defined (the library has them either way).
extern "C" BOOL GSDebugAllocationActive(BOOL active);
extern "C" int GSDebugAllocationCount(Class cls);

// GNUstep keeps what it allocates once until the process ends, and frees
// nothing at exit; those blocks are not the framework's. The framework's own
// objects are counted instead (LiveInstances).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\n"
         "leak:libgnustep-base.so\n"
         "leak:libgnustep-gui.so\n"
         "leak:libgnustep-cairo-029\n"
         "leak:libcairo.so\n"
         "leak:libfontconfig.so\n"
         "leak:libX11.so\n"
         "leak:libXft.so\n"
         "leak:libfreetype.so\n";
}

// Runs C++ work on the main thread for a test, in whatever loop the main
// thread is in (a modal box's included).
@interface PNKTestMainThreadWork : NSObject {
 @public
  const std::function<void()>* m_work;
}
- (void) run;
- (void) wake;
- (void) stopApplication;
- (void) stopModal;
@end

@implementation PNKTestMainThreadWork
- (void) run {
  (*m_work)();
}
// A loop told to stop ends only after its next event.
- (void) wake {
  [NSApp postEvent:[NSEvent otherEventWithType:NSApplicationDefined location:NSZeroPoint modifierFlags:0 timestamp:0
                                  windowNumber:0 context:nil subtype:0 data1:0 data2:0]
           atStart:NO];
}
- (void) stopApplication {
  [NSApp stop:nil];
  [self wake];
}
- (void) stopModal {
  if ([NSApp modalWindow] != nil)
    [NSApp stopModalWithCode:NSRunAbortedResponse];
  [self wake];
}
@end

namespace pnktest {

namespace {

// Each test runs in an autorelease pool of its own, as the code under test
// would in a program's main loop.
class TestPool : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { m_pool = [[NSAutoreleasePool alloc] init]; }
  void OnTestEnd(const testing::TestInfo&) override {
    [m_pool release];
    m_pool = nil;
  }
  NSAutoreleasePool* m_pool = nil;
};

const bool s_bTestPool = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new TestPool);
  return true;
}();

NSArray* AllModes() {
  return [NSArray arrayWithObjects:NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode, nil];
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ExactPattern(const std::string& title) {
  std::string out = "^";
  for (char c : title) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
      out += '\\';
    out += c;
  }
  return out + "$";
}

std::string FindWindow(const std::string& title) {
  ovtest::ShellResult r = ovtest::RunShell("xdotool search --onlyvisible --name " + Quoted(ExactPattern(title)));
  if (r.status != 0)
    return {};
  return r.output.substr(0, r.output.find('\n'));
}

void SleepMs(int ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

NSString* StringOf(const std::string& text) {
  return [NSString stringWithUTF8String:text.c_str()];
}

NSWindow* ShownWindowTitled(NSString* title) {
  NSArray* windows = [NSApp windows];
  for (NSUInteger i = 0; i < [windows count]; ++i) {
    NSWindow* window = [windows objectAtIndex:i];
    if ([window isVisible] && [[window title] isEqualToString:title])
      return window;
  }
  return nil;
}

void CollectViews(NSView* view, Class cls, NSMutableArray* found) {
  NSArray* subviews = [view subviews];
  for (NSUInteger i = 0; i < [subviews count]; ++i) {
    NSView* sub = [subviews objectAtIndex:i];
    if ([sub isHidden])
      continue;
    if ([sub isKindOfClass:cls])
      [found addObject:sub];
    CollectViews(sub, cls, found);
  }
}

// The visible buttons of a shown window, left to right, with their centres
// from the window's top left. Asked on the main thread, which also draws the
// window, so that a screenshot taken next shows it.
struct ButtonSpot {
  std::string title;
  int x, y;
};

std::vector<ButtonSpot> ButtonsOf(const std::string& title) {
  std::vector<ButtonSpot> spots;
  OnMainThread([&] {
    NSWindow* window = ShownWindowTitled(StringOf(title));
    if (window == nil)
      return;
    [window display];
    NSMutableArray* buttons = [NSMutableArray array];
    CollectViews([window contentView], [NSButton class], buttons);
    for (NSUInteger i = 0; i < [buttons count]; ++i) {
      NSButton* button = [buttons objectAtIndex:i];
      NSRect r = [button convertRect:[button bounds] toView:nil];
      spots.push_back({[[button title] UTF8String], static_cast<int>(NSMidX(r)),
                       static_cast<int>(NSHeight([window frame]) - NSMidY(r))});
    }
  });
  std::sort(spots.begin(), spots.end(), [](const ButtonSpot& a, const ButtonSpot& b) { return a.x < b.x; });
  return spots;
}

}  // namespace

void OnMainThread(const std::function<void()>& work) {
  if ([NSThread isMainThread]) {
    work();
    return;
  }
  PNKThreadScope scope;
  PNKTestMainThreadWork* call = [[PNKTestMainThreadWork alloc] init];
  call->m_work = &work;
  [call performSelectorOnMainThread:@selector(run) withObject:nil waitUntilDone:YES modes:AllModes()];
  [call release];
}

bool StartApplication() {
  const char* display = getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    return false;
  if (NSApp == nil) {
    // Before the first test's pool: what making the application hands out
    // goes into one of its own.
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    GSDebugAllocationActive(YES);
    [NSApplication sharedApplication];
    [NSApp activateIgnoringOtherApps:YES];
    [pool release];
  }
  return NSApp != nil;
}

void RunApplicationWhile(const std::function<void()>& work) {
  std::thread worker([&] {
    PNKThreadScope scope;
    // Until the main loop runs, the main thread takes no work and a box
    // from here would not be shown.
    WaitUntil([] { return [NSApp isRunning] != NO; });
    work();
    PNKTestMainThreadWork* stopper = [[PNKTestMainThreadWork alloc] init];
    [stopper performSelectorOnMainThread:@selector(stopApplication) withObject:nil waitUntilDone:NO
                                   modes:AllModes()];
    [stopper release];
  });
  [NSApp run];
  worker.join();
}

std::string WaitForWindow(const std::string& title, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::string window = FindWindow(title);
    if (!window.empty() || std::chrono::steady_clock::now() > end)
      return window;
    SleepMs(40);
  }
}

bool WaitForNoWindow(const std::string& title, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (FindWindow(title).empty())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    SleepMs(40);
  }
}

std::vector<std::string> VisibleButtons(const std::string& title) {
  std::vector<std::string> titles;
  for (const ButtonSpot& spot : ButtonsOf(title))
    titles.push_back(spot.title);
  return titles;
}

bool FindButton(const std::string& title, const std::string& button, int* x, int* y) {
  for (const ButtonSpot& spot : ButtonsOf(title)) {
    if (spot.title == button) {
      *x = spot.x;
      *y = spot.y;
      return true;
    }
  }
  return false;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    SleepMs(20);
  }
  return true;
}

bool ClickWindowAt(const std::string& windowId, int x, int y) {
  return ovtest::RunQuiet("xdotool mousemove --window " + windowId + " " + std::to_string(x) + " " +
                          std::to_string(y) + " click 1") == 0;
}

bool ClickButton(const std::string& title, const std::string& button) {
  std::string window = WaitForWindow(title);
  if (window.empty())
    return false;
  std::vector<ButtonSpot> spots = ButtonsOf(title);
  auto spot = std::find_if(spots.begin(), spots.end(), [&](const ButtonSpot& s) { return s.title == button; });
  if (spot == spots.end())
    return false;
  // The first click may only bring the window forward.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ClickWindowAt(window, spot->x, spot->y))
      return false;
    if (WaitForNoWindow(title, 500))
      return true;
  }
  return false;
}

bool Screenshot(const std::string& name) {
  std::string folder = PNK_TEST_ARTEFACT_DIR;
  if (ovtest::RunQuiet("mkdir -p " + Quoted(folder)) != 0)
    return false;
  return ovtest::RunQuiet("import -window root " + Quoted(folder + "/" + name + ".png")) == 0;
}

int LiveInstances(const char* className) {
  Class cls = NSClassFromString([NSString stringWithUTF8String:className]);
  return cls != Nil ? GSDebugAllocationCount(cls) : -1;
}

bool TypeInto(const std::string& title, const std::string& text, const std::string& key) {
  // A window just shown may not take the focus yet, and without a window
  // manager the focus is not reported back: it is given until it holds,
  // then given time.
  const std::string window = WaitForWindow(title);
  if (window.empty() || !WaitUntil([&] { return ovtest::RunQuiet("xdotool windowfocus " + window) == 0; }))
    return false;
  SleepMs(300);
  if (!text.empty() && ovtest::RunQuiet("xdotool type --delay 30 -- " + Quoted(text)) != 0)
    return false;
  return ovtest::RunQuiet("xdotool key " + Quoted(key)) == 0;
}

WindowAnswer::WindowAnswer(std::string title, std::function<bool(const std::string&)> act)
    : m_title(std::move(title)), m_act(std::move(act)) {
  m_thread = std::thread([this] {
    PNKThreadScope scope;
    struct Finished {
      std::atomic<bool>& flag;
      ~Finished() { flag = true; }
    } finished{m_bFinished};
    const std::string window = WaitForWindow(m_title);
    if (!window.empty())
      m_bAnswered = m_act(window);
    if (!m_bAnswered) {
      PNKTestMainThreadWork* stopper = [[PNKTestMainThreadWork alloc] init];
      [stopper performSelectorOnMainThread:@selector(stopModal) withObject:nil waitUntilDone:NO modes:AllModes()];
      [stopper release];
    }
  });
}

WindowAnswer::~WindowAnswer() {
  Join();
}

// The user asks the main thread about the window: while it waits here, the
// main thread keeps taking that work.
bool WindowAnswer::Join() {
  if (!m_thread.joinable())
    return m_bAnswered;
  if ([NSThread isMainThread]) {
    while (!m_bFinished)
      [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.02]];
  }
  m_thread.join();
  return m_bAnswered;
}

BoxAnswer::BoxAnswer(std::string title, std::string button, std::string shot)
    : m_user(title, [&, title, button, shot](const std::string&) {
        m_buttons = VisibleButtons(title);
        if (!shot.empty())
          Screenshot(shot);
        return ClickButton(title, button);
      }) {}

}  // namespace pnktest
