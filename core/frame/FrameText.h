#ifndef OVSIGN_FRAME_FRAMETEXT_H
#define OVSIGN_FRAME_FRAMETEXT_H

// The sources are UTF-8 while the library's 8-bit texts are Windows-1251:
// OV_TEXT("...") turns a literal into Windows-1251 once, at its first use,
// and yields a static text that lives as long as the library.

#include <string>

#include "winport.h"

// ToCodePage1251 converts UTF-8 into Windows-1251 ("?" for a character the
// code page lacks).
std::string ToCodePage1251(const char* pszUtf8);

#define OV_TEXT(literal)                                                                   \
  ([]() -> const char* {                                                                   \
    static const std::string s_Text(ToCodePage1251(literal));                              \
    return s_Text.c_str();                                                                 \
  }())

#endif
