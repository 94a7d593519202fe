#ifndef OVSIGN_FRAME_FRAMETESTSUPPORT_H
#define OVSIGN_FRAME_FRAMETESTSUPPORT_H

// Shared by the frame's tests: message boxes captured instead of shown, and
// texts compared as UTF-8.

#include <string>
#include <vector>

#include "winport.h"

namespace frametest {

struct Box {
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  UINT flags;
};

inline std::string Utf8(const WCHAR* pszText) {
  int cb = WideCharToMultiByte(CP_UTF8, 0, pszText, -1, nullptr, 0, nullptr, nullptr);
  std::string s(cb > 0 ? cb : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, pszText, -1, &s[0], cb, nullptr, nullptr);
  s.resize(cb > 0 ? cb - 1 : 0);
  return s;
}

inline std::string FromCp1251(const char* pszText) {
  int cch = MultiByteToWideChar(1251, 0, pszText, -1, nullptr, 0);
  std::vector<WCHAR> wide(cch > 0 ? cch : 1, 0);
  MultiByteToWideChar(1251, 0, pszText, -1, wide.data(), cch);
  return Utf8(wide.data());
}

// Captures every message box while it lives, answering with `answer`.
class BoxCapture {
 public:
  explicit BoxCapture(int answer = IDOK) : m_answer(answer) { WPSetMessageBoxHandler(&Handler, this); }
  ~BoxCapture() { WPSetMessageBoxHandler(nullptr, nullptr); }
  std::vector<Box> boxes;

 private:
  static int Handler(LPCWSTR text, LPCWSTR caption, UINT type, void* context) {
    auto* self = static_cast<BoxCapture*>(context);
    self->boxes.push_back({Utf8(text), Utf8(caption), type});
    return self->m_answer;
  }
  int m_answer;
};

} // namespace frametest

#endif
