#include "XMLText.h"

#include <cstring>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>

namespace xc = XERCES_CPP_NAMESPACE;

void ParserFree::operator()(void* p) const {
  if (p != nullptr) xc::XMLPlatformUtils::fgMemoryManager->deallocate(p);
}

namespace {

// Xerces' UTF-8 transcoder writes lone surrogates as three-byte forms; they
// are not text, so they are refused here before it sees them.
bool ValidUTF16(const XMLCh* p) {
  for (; *p != 0; ++p) {
    if (*p >= 0xD800 && *p <= 0xDBFF) {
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
    unsigned char c = (unsigned char)*pszASCII;
    if (c > 127 || *pszText != (XMLCh)c) return false;
  }
  return *pszText == 0;
}
