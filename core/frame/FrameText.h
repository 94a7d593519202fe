#ifndef OVSIGN_FRAME_FRAMETEXT_H
#define OVSIGN_FRAME_FRAMETEXT_H

// The sources are UTF-8 while the library's 8-bit texts are Windows-1251:
// OV_TEXT("...") turns a literal into Windows-1251 once, at its first use,
// and yields a static text. The text sits in static storage with nothing to
// destroy, so it stays valid while the library unloads.

#include <stddef.h>

#include <string>
#include <type_traits>

#include "winport.h"

// ConvertToCodePage1251 writes the Windows-1251 form of a UTF-8 text ("?" for
// a character the code page lacks) into a buffer of cbOut bytes, cutting it
// to fit; a Windows-1251 text never needs more bytes than its UTF-8 form.
void ConvertToCodePage1251(const char* pszUtf8, char* pszOut, size_t cbOut);

// ToCodePage1251: the same as a string.
std::string ToCodePage1251(const char* pszUtf8);

#define OV_TEXT(literal)                                                  \
  ([]() -> const char* {                                                  \
    static_assert(std::is_array<std::remove_reference_t<decltype(literal)>>::value, \
                  "OV_TEXT takes a string literal");                      \
    static char s_szText[sizeof(literal)];                                \
    static const bool s_bConverted =                                      \
        (ConvertToCodePage1251(literal, s_szText, sizeof(s_szText)), true); \
    (void)s_bConverted;                                                   \
    return s_szText;                                                      \
  }())

#endif
