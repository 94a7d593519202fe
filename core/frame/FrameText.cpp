/*
 * Converts UTF-8 text to Windows-1251 by way of UTF-16, measuring first and converting second at
 * both steps.
 */
#include "frame/FrameText.h"

#include <cstring>
#include <vector>

void ConvertToCodePage1251(const char* pszUtf8, char* pszOut, size_t cbOut) {
  if (pszOut == nullptr || cbOut == 0)
    return;
  pszOut[0] = '\0';
  if (pszUtf8 == nullptr || *pszUtf8 == '\0')
    return;
  int cchWide = MultiByteToWideChar(CP_UTF8, 0, pszUtf8, -1, nullptr, 0);
  if (cchWide <= 0)
    return;
  std::vector<WCHAR> wide(static_cast<size_t>(cchWide));
  MultiByteToWideChar(CP_UTF8, 0, pszUtf8, -1, wide.data(), cchWide);
  int cb = WideCharToMultiByte(1251, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0)
    return;
  std::vector<char> text(static_cast<size_t>(cb));
  WideCharToMultiByte(1251, 0, wide.data(), -1, text.data(), cb, nullptr, nullptr);
  // cb counts the terminator, since the length -1 takes it in: five one-byte characters give cb 6,
  // and with cbOut 4 cbCopy is 4, whose last byte becomes the terminator, leaving three
  // characters.
  size_t cbCopy = static_cast<size_t>(cb) <= cbOut ? static_cast<size_t>(cb) : cbOut;
  memcpy(pszOut, text.data(), cbCopy);
  pszOut[cbCopy - 1] = '\0';
}

std::string ToCodePage1251(const char* pszUtf8) {
  size_t cb = pszUtf8 != nullptr ? strlen(pszUtf8) + 1 : 1;
  std::vector<char> text(cb);
  ConvertToCodePage1251(pszUtf8, text.data(), cb);
  return std::string(text.data());
}
