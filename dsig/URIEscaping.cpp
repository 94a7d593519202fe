#include "URIEscaping.h"

#include <string>

#include <xercesc/framework/XMLBuffer.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUri.hpp>

namespace xc = XERCES_CPP_NAMESPACE;

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

int HexDigit(XMLCh c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// CleanEscapes: every character taken as one byte (none may be above
// U+00FF), each %XX as the byte it names, the bytes read as UTF-8; null
// when any of that fails. The XML security library's own cleaner does the
// same but never returns on bytes that are not UTF-8, so it is not used.
ParserText CleanEscapes(const XMLCh* pszURI) {
  std::string bytes;
  for (const XMLCh* p = pszURI; *p != 0; ++p) {
    if (*p > 0xFF) return nullptr;
    if (*p != u'%') {
      bytes += (char)*p;
      continue;
    }
    int hi = HexDigit(p[1]);
    int lo = hi < 0 ? -1 : HexDigit(p[2]);
    if (lo < 0) return nullptr;
    bytes += (char)(hi * 16 + lo);
    p += 2;
  }
  return XMLChFromUTF8(bytes.data(), bytes.size());
}

}  // namespace

ParserText EscapeURI(const XMLCh* pszURI) {
  std::string utf8;
  if (!UTF8FromXMLCh(pszURI, utf8)) return nullptr;
  static const char s_hex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(1023);
  for (unsigned char c : utf8) {
    if (Unreserved(c)) {
      escaped += (char)c;
    } else {
      escaped += '%';
      escaped += s_hex[c >> 4];
      escaped += s_hex[c & 15];
    }
  }
  return XMLChFromUTF8(escaped.data(), escaped.size());
}

ParserText UnescapeURI(const XMLCh* pszURI) {
  if (pszURI == nullptr) return nullptr;
  if (ParserText clean = CleanEscapes(pszURI)) return clean;
  try {
    xc::XMLBuffer normalized;
    xc::XMLUri::normalizeURI(pszURI, normalized);
    return ParserText(xc::XMLString::replicate(normalized.getRawBuffer()));
  } catch (...) {
    return nullptr;
  }
}
