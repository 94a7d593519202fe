#include "frame/FrameText.h"

#include <vector>

std::string ToCodePage1251(const char* pszUtf8) {
  if (pszUtf8 == nullptr || *pszUtf8 == '\0')
    return std::string();
  int cchWide = MultiByteToWideChar(CP_UTF8, 0, pszUtf8, -1, nullptr, 0);
  if (cchWide <= 0)
    return std::string();
  std::vector<WCHAR> wide(static_cast<size_t>(cchWide));
  MultiByteToWideChar(CP_UTF8, 0, pszUtf8, -1, wide.data(), cchWide);
  int cb = WideCharToMultiByte(1251, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0)
    return std::string();
  std::string text(static_cast<size_t>(cb), '\0');
  WideCharToMultiByte(1251, 0, wide.data(), -1, &text[0], cb, nullptr, nullptr);
  text.resize(static_cast<size_t>(cb) - 1);
  return text;
}
