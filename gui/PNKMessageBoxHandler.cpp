/*
 * Answers winport's message boxes with Panelkit boxes. Once installed, the handler splits the
 * box's type word into buttons, image and default index, hands them over with UTF-8 copies of the
 * texts, and turns the index that comes back into a button identifier.
 */
#include "PNKMessageBoxHandler.h"

#include <string>
#include <vector>

#include "PNKMessageBoxShow.h"
#include "winport.h"

namespace {

struct Button {
  int id;
  const char* key;  // in the framework's table of texts
};

// The buttons of each kind of box in their own order, the first the default.
std::vector<Button> ButtonsOf(UINT type) {
  // The type word is cut by nibbles: 0x70044 gives 4 here (MB_YESNO), 0x40 in ImageOf (the
  // information image) and 0 in ShowBox (the first button).
  switch (type & 0xF) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Скасувати"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "Перервати"}, {IDRETRY, "Повторити"}, {IDIGNORE, "Пропустити"}};
    case MB_YESNOCANCEL: return {{IDYES, "Так"}, {IDNO, "Ні"}, {IDCANCEL, "Скасувати"}};
    case MB_YESNO: return {{IDYES, "Так"}, {IDNO, "Ні"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "Повторити"}, {IDCANCEL, "Скасувати"}};
    case MB_CANCELTRYCONTINUE:
      return {{IDCANCEL, "Скасувати"}, {IDTRYAGAIN, "Спробувати ще раз"}, {IDCONTINUE, "Продовжити"}};
    default: return {{IDOK, "OK"}};
  }
}

const char* ImageOf(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONERROR: return "Error.png";
    case MB_ICONQUESTION:
    case MB_ICONWARNING: return "Warning.png";
    default: return "Information.png";
  }
}

std::string Utf8Of(LPCWSTR text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0)
    return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  // With length -1 the count includes the terminating zero, so the string is cut by one to end at
  // its text.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

int ShowBox(LPCWSTR lpText, LPCWSTR lpCaption, UINT uType, void*) {
  const std::vector<Button> buttons = ButtonsOf(uType);
  std::vector<const char*> keys;
  for (const Button& button : buttons)
    keys.push_back(button.key);
  const int focused = static_cast<int>((uType & 0xF00) >> 8);
  const int index = PNKShowLocalizedBox(Utf8Of(lpText).c_str(), Utf8Of(lpCaption).c_str(), ImageOf(uType), keys.data(),
                                        static_cast<int>(keys.size()), focused);
  // The index counts in ButtonsOf's order: for MB_YESNO, 1 is IDNO. An index outside the list,
  // such as -1 for a box not shown, becomes 0.
  return index >= 0 && static_cast<size_t>(index) < buttons.size() ? buttons[static_cast<size_t>(index)].id : 0;
}

}  // namespace

OV_EXPORT void PNKInstallMessageBoxHandler(void) {
  WPSetMessageBoxHandler(ShowBox, nullptr);
}
