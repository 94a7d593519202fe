/*
 * Converts between the parser's 16-bit strings and 8-bit text in UTF-8 or Windows-1251, with UTF-8
 * as the meeting point. Windows-1251 input is re-encoded to UTF-8 through wide text and then
 * decoded by Xerces; output takes the same path backwards. Unconvertible text comes back as null
 * or false, and Xerces' own exceptions are caught here. Returned buffers belong to Xerces' memory
 * manager, so the platform must be initialized before use.
 */
#include "XMLText.h"

#include <climits>
#include <cstring>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>

namespace xc = XERCES_CPP_NAMESPACE;

void ParserFree::operator()(void* p) const {
  // The manager is looked up at release time, so these texts must go before Xerces is terminated.
  if (p != nullptr) xc::XMLPlatformUtils::fgMemoryManager->deallocate(p);
}

namespace {

// Xerces' UTF-8 transcoder writes lone surrogates as three-byte forms; they
// are not text, so they are refused here before it sees them.
bool ValidUTF16(const XMLCh* p) {
  for (; *p != 0; ++p) {
    if (*p >= 0xD800 && *p <= 0xDBFF) {
      // A high surrogate at the end is followed by the terminating 0, which fails this test, so
      // nothing past the end is read.
      if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
      ++p;
    } else if (*p >= 0xDC00 && *p <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool UTF8FromXMLCh(const XMLCh* pszText, std::string& utf8) {
  if (pszText == nullptr || !ValidUTF16(pszText)) return false;
  try {
    xc::TranscodeToStr out(pszText, "UTF-8");
    utf8.assign(reinterpret_cast<const char*>(out.str()), out.length());
    return true;
  } catch (const xc::XMLException&) {
    return false;
  }
}

ParserText XMLChFromUTF8(const char* pText, size_t cbText) {
  if (pText == nullptr) return nullptr;
  try {
    xc::TranscodeFromStr in(reinterpret_cast<const XMLByte*>(pText), cbText, "UTF-8");
    // adopt() passes on the transcoder's buffer, which would otherwise die with it.
    return ParserText(in.adopt());
  } catch (const xc::XMLException&) {
    return nullptr;
  }
}

ParserText8 ParserCopy8(const std::string& text) {
  char* p = static_cast<char*>(xc::XMLPlatformUtils::fgMemoryManager->allocate(text.size() + 1));
  memcpy(p, text.c_str(), text.size() + 1);
  return ParserText8(p);
}

bool EqualsASCII(const XMLCh* pszText, const char* pszASCII) {
  if (pszText == nullptr || pszASCII == nullptr) return false;
  for (; *pszASCII != 0; ++pszText, ++pszASCII) {
    // Where char is signed, a byte such as 0xE9 would be negative and slip under the 127 test.
    unsigned char c = (unsigned char)*pszASCII;
    if (c > 127 || *pszText != (XMLCh)c) return false;
  }
  return *pszText == 0;
}

namespace {

// 0 is 1251; anything but 1251 and 65001 is no page of the interface.
DWORD InterfaceCodePage(DWORD dwCodePage) {
  if (dwCodePage == kCodePageDefault) return kCodePage1251;
  return dwCodePage == kCodePage1251 || dwCodePage == kCodePageUTF8 ? dwCodePage : 0;
}

}  // namespace

ParserText TranscodeToXMLCh(const char* pszText, DWORD dwCodePage) {
  dwCodePage = InterfaceCodePage(dwCodePage);
  if (pszText == nullptr || dwCodePage == 0) return nullptr;
  if (dwCodePage == kCodePageUTF8) return XMLChFromUTF8(pszText, strlen(pszText));
  // For example, byte 0xF4 becomes D1 84 here and U+0444 below.
  ParserText8 utf8 = ConvertCodePage(pszText, kCodePage1251, kCodePageUTF8);
  if (!utf8) return nullptr;
  return XMLChFromUTF8(utf8.get(), strlen(utf8.get()));
}

ParserText8 TranscodeFromXMLCh(const XMLCh* pszText, DWORD dwCodePage) {
  dwCodePage = InterfaceCodePage(dwCodePage);
  std::string utf8;
  if (dwCodePage == 0 || !UTF8FromXMLCh(pszText, utf8)) return nullptr;
  if (dwCodePage == kCodePageUTF8) return ParserCopy8(utf8);
  return ConvertCodePage(utf8.c_str(), kCodePageUTF8, kCodePage1251);
}

ParserText8 ConvertCodePage(const char* pszText, DWORD dwFrom, DWORD dwTo) {
  if (pszText == nullptr) return nullptr;
  size_t cbText = strlen(pszText);
  if (cbText >= (size_t)INT_MAX) return nullptr;
  // One wide character per byte is enough: a UTF-8 sequence of up to four bytes fills a single
  // 32-bit unit.
  WideText wide(new wchar_t[cbText + 1]);
  // Bytes that are not UTF-8 would read as U+FFFD: a different text.
  DWORD dwFromFlags = dwFrom == kCodePageUTF8 ? MB_ERR_INVALID_CHARS : 0;
  // Length -1 converts the terminator too, so even empty text yields 1 and 0 can only mean
  // failure.
  if (MultiByteToWideChar(dwFrom, dwFromFlags, pszText, -1, wide.get(), (int)cbText + 1) == 0) return nullptr;
  // UTF-8 has no default character (Win32 refuses the argument for it).
  BOOL bUsedDefault = FALSE;
  LPBOOL pbUsedDefault = dwTo == kCodePageUTF8 ? nullptr : &bUsedDefault;
  // This call only measures, terminator included: U+0444 to UTF-8 gives 3.
  int cbOut = WideCharToMultiByte(dwTo, 0, wide.get(), -1, nullptr, 0, nullptr, pbUsedDefault);
  if (cbOut <= 0 || bUsedDefault) return nullptr;
  ParserText8 out(static_cast<char*>(xc::XMLPlatformUtils::fgMemoryManager->allocate((XMLSize_t)cbOut)));
  if (WideCharToMultiByte(dwTo, 0, wide.get(), -1, out.get(), cbOut, nullptr, pbUsedDefault) != cbOut || bUsedDefault)
    return nullptr;
  return out;
}
