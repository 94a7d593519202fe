#ifndef OVDSIG_XMLTEXT_H
#define OVDSIG_XMLTEXT_H

// Texts handed out by the library's helpers: parser (16-bit) and 8-bit
// texts from the parser's memory manager, and 32-bit wide texts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <xercesc/util/XercesDefs.hpp>

#include "winport.h"

// ParserFree gives memory back to the parser's memory manager.
struct ParserFree {
  void operator()(void* p) const;
};
using ParserText = std::unique_ptr<XMLCh, ParserFree>;
using ParserText8 = std::unique_ptr<char, ParserFree>;
using ParserBytes = std::unique_ptr<uint8_t, ParserFree>;
using WideText = std::unique_ptr<wchar_t[]>;

// UTF8FromXMLCh writes a parser text as UTF-8; false (and nothing written)
// for a null text or one that is not valid UTF-16.
bool UTF8FromXMLCh(const XMLCh* pszText, std::string& utf8);

// XMLChFromUTF8 returns a new parser text decoded from UTF-8, or null for
// bytes that are not UTF-8.
ParserText XMLChFromUTF8(const char* pText, size_t cbText);

// ParserCopy8 returns a NUL-terminated copy of 8-bit text from the parser's
// memory manager.
ParserText8 ParserCopy8(const std::string& text);

// EqualsASCII: a parser text against 8-bit ASCII text; a byte above 127
// never matches (it has no parser-text form here).
bool EqualsASCII(const XMLCh* pszText, const char* pszASCII);

// The code pages of the 8-bit texts crossing IXML ("StringEncoding"); 0
// stands for 1251.
constexpr DWORD kCodePageDefault = 0;
constexpr DWORD kCodePage1251 = 1251;
constexpr DWORD kCodePageUTF8 = 65001;

// TranscodeToXMLCh returns 8-bit text of a code page (0, 1251 or 65001) as
// new parser text; null for a null text, another code page, or bytes the
// page does not read.
ParserText TranscodeToXMLCh(const char* pszText, DWORD dwCodePage);

// TranscodeFromXMLCh returns parser text as new 8-bit text of a code page
// (0, 1251 or 65001); null for a null text, another code page, or a text
// the page cannot hold.
ParserText8 TranscodeFromXMLCh(const XMLCh* pszText, DWORD dwCodePage);

// ConvertCodePage returns a NUL-terminated text re-encoded from one code
// page to another (winport's pages) as new text; null for a null text, a
// failed step, or a character the target page has no byte for (it would
// come out as "?", a different name).
ParserText8 ConvertCodePage(const char* pszText, DWORD dwFrom, DWORD dwTo);

#endif
