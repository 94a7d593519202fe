#pragma once
// What the framework's tests share: the application object, the main loop
// run while a worker calls in, and a user played by xdotool on the Xvfb
// screen of the test's session (session.sh): windows found by title,
// buttons clicked, screenshots kept in the build tree. Plain C++, for the
// tests that include winport.h too (its BOOL is not Objective-C's).

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pnktest {

// StartApplication makes the application object once; false (and nothing
// made) without a display.
bool StartApplication();
// RunApplicationWhile runs `work` on a worker thread while the main thread
// runs the application's main loop, and returns when `work` has.
void RunApplicationWhile(const std::function<void()>& work);
// OnMainThread runs `work` on the main thread and waits, in whatever loop
// the main thread is in (a modal box's included).
void OnMainThread(const std::function<void()>& work);

// WaitForWindow: the X window id of the shown window titled `title`
// (xdotool, polled), or empty after `timeoutMs`.
std::string WaitForWindow(const std::string& title, int timeoutMs = 10000);
// WaitForNoWindow: true once no shown window has that title.
bool WaitForNoWindow(const std::string& title, int timeoutMs = 10000);
// VisibleButtons: the titles of the visible buttons of the window titled
// `title`, left to right, asked on the main thread.
std::vector<std::string> VisibleButtons(const std::string& title);
// ClickButton clicks the visible button titled `button` of the window titled
// `title` with xdotool, a second time when the first only activated the
// window; false when the window or the button is not there.
bool ClickButton(const std::string& title, const std::string& button);
// FindButton: the centre of the visible button titled `button` of the shown
// window titled `title`, from the window's top left.
bool FindButton(const std::string& title, const std::string& button, int* x, int* y);
// ClickWindowAt clicks a point of a window (from its top left) once.
bool ClickWindowAt(const std::string& windowId, int x, int y);
// WaitUntil polls `done` until it holds (true) or `timeoutMs` have passed.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// TypeInto gives the shown window titled `title` the keyboard, types
// `text` (UTF-8, when not empty) and presses `key` (an X key name:
// "Return", "Escape"). Without a window manager only the first window a
// program shows reliably takes the keyboard; later ones are answered with
// the mouse.
bool TypeInto(const std::string& title, const std::string& text, const std::string& key);
// Screenshot saves the whole screen as NAME.png among the test artefacts.
bool Screenshot(const std::string& name);
// LiveInstances: how many objects of the Objective-C class `className` are
// alive (counted from StartApplication on).
int LiveInstances(const char* className);

// A user who waits for a window titled `title` and does `act` to it (given
// its X window id); a window never seen or not answered (act false) has its
// modal session stopped, so that the test fails instead of hanging.
class WindowAnswer {
 public:
  WindowAnswer(std::string title, std::function<bool(const std::string& windowId)> act);
  ~WindowAnswer();
  // Join: true when the window was seen and answered.
  bool Join();

 private:
  std::string m_title;
  std::function<bool(const std::string&)> m_act;
  bool m_bAnswered = false;
  std::atomic<bool> m_bFinished{false};
  std::thread m_thread;
};

// A user who waits for a box titled `title`, takes its screenshot (when
// `shot` is not empty) and presses `button`; a box never answered is
// stopped, so that the test fails instead of hanging.
class BoxAnswer {
 public:
  BoxAnswer(std::string title, std::string button, std::string shot = "");
  // Join: true when the box was seen and answered.
  bool Join() { return m_user.Join(); }
  const std::vector<std::string>& Buttons() const { return m_buttons; }

 private:
  std::vector<std::string> m_buttons;  // the box's visible buttons
  WindowAnswer m_user;
};

}  // namespace pnktest
