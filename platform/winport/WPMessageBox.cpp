// Message boxes: a handler the GUI or a test installs, else the default
// button answers. A library must not write to a program's standard error
// unasked: the text form goes there only when OV_MESSAGE_BOX_STDERR is 1.
// Never reads input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "WPInternal.h"

namespace winport {

namespace {

// Handler and context are set and copied together under this lock, so a handler is not paired with
// another's context.
std::mutex s_handlerLock;
WPMessageBoxHandler s_handler = nullptr;
void* s_handlerContext = nullptr;

struct Button {
  int id;
  const char* label;
};

// The low four bits choose the set. Order matters, because the default button is picked by its
// position in this list.
std::vector<Button> ButtonsOf(UINT type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    case MB_CANCELTRYCONTINUE: return {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "Try Again"}, {IDCONTINUE, "Continue"}};
    // Covers MB_OK and unlisted values, so the list has at least one button and index 0 is valid.
    default: return {{IDOK, "OK"}};
  }
}

std::string ToUtf8(LPCWSTR text) {
  if (!text) return {};
  // Length -1 makes the result include the terminator: "OK" reports 3, and the string is cut back
  // to 2 below. Null text or a failed conversion gives an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::wstring ToWide(LPCSTR text) {
  if (!text) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

bool EchoToStderr() {
  const char* value = std::getenv("OV_MESSAGE_BOX_STDERR");
  // Only the exact value "1" turns the output on; "true" or "01" do not.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

}  // namespace winport

using namespace winport;

extern "C" {

void WPSetMessageBoxHandler(WPMessageBoxHandler handler, void* context) {
  std::lock_guard<std::mutex> lock(s_handlerLock);
  s_handler = handler;
  s_handlerContext = context;
}

BOOL WPIsMessageBoxHandlerInstalled(void) {
  std::lock_guard<std::mutex> lock(s_handlerLock);
  return s_handler != nullptr ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hWnd) {
  if (!hWnd) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

int MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  return Guard(0, [&] {
    WPMessageBoxHandler handler;
    void* context;
    {
      // The pair is copied and the lock released before the call, so a handler may open another
      // box or replace itself. A call under way keeps the old pair, so the old context must
      // outlive it.
      std::lock_guard<std::mutex> lock(s_handlerLock);
      handler = s_handler;
      context = s_handlerContext;
    }
    if (handler) return handler(lpText ? lpText : L"", lpCaption ? lpCaption : L"", uType, context);
    const std::vector<Button> buttons = ButtonsOf(uType);
    // Bits 8 to 11 hold the default button's position. MB_YESNO with 0x100 gives index 1, so IDNO
    // is returned; a position past the end falls back to the first button.
    size_t index = (uType & 0xF00) >> 8;
    if (index >= buttons.size()) index = 0;
    // Builds, for example, "[Title] Save? (Yes/No) -> No".
    std::string line = "[" + ToUtf8(lpCaption ? lpCaption : L"Error") + "] " + ToUtf8(lpText) + " (";
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (i) line += "/";
      line += buttons[i].label;
    }
    line += ") -> ";
    line += buttons[index].label;
    line += "\n";
    if (EchoToStderr()) {
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    }
    return buttons[index].id;
  });
}

int MessageBox(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  return Guard(0, [&] {
    const std::wstring text = ToWide(lpText);
    const std::wstring caption = ToWide(lpCaption);
    // A null caption is passed on as null and not as empty text, so that MessageBoxW can still put
    // "Error" in its place.
    return MessageBoxW(hWnd, text.c_str(), lpCaption ? caption.c_str() : nullptr, uType);
  });
}

}  // extern "C"
