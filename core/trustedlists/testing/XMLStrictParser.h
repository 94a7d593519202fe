#ifndef OVSIGN_TRUSTEDLISTS_TESTING_XMLSTRICTPARSER_H
#define OVSIGN_TRUSTEDLISTS_TESTING_XMLSTRICTPARSER_H

// For the tests' own list reader and list-signature check: Xerces-C set
// up as a hostile document asks (namespaces on, no validation, no document
// types, refused where they start, no external or expanded entities,
// nesting bounded by LimitedXMLParser, every error fatal).

#include <mutex>
#include <new>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include "LimitedXMLParser.h"
#include "winport.h"

namespace xmlread {

namespace xc = XERCES_CPP_NAMESPACE;

// StartXMLParser brings the parser's platform up once for the process (its
// start and end are not safe beside other threads' parses); false when it
// cannot start.
inline bool StartXMLParser();

// Every parse error ends the parse.
class StrictErrors : public xc::HandlerBase {
 public:
  void error(const xc::SAXParseException& e) override { throw e; }
  void fatalError(const xc::SAXParseException& e) override { throw e; }
};

// A parser set up as above; the document it parses belongs to it.
class StrictParser {
 public:
  StrictParser();
  // Parse: the document, or null when the bytes are not well-formed XML or
  // carry a document type. Throws only std::bad_alloc.
  xc::DOMDocument* Parse(const BYTE* pData, size_t cbData);

 private:
  StrictErrors m_errors;
  xc::SecurityManager m_limits;
  ov::LimitedXMLParser m_parser;
};

// ParseDateTime reads an xsd:dateTime ("YYYY-MM-DDThh:mm:ss", an optional
// fraction, then "Z", an offset or nothing, read as UTC) into UTC; false
// when the text is not one.
inline bool ParseDateTime(const std::wstring& text, SYSTEMTIME* pTime);

inline bool StartXMLParser() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    try {
      xc::XMLPlatformUtils::Initialize();
      ok = true;
    } catch (...) {
      ok = false;
    }
  });
  return ok;
}

inline StrictParser::StrictParser() {
  m_limits.setEntityExpansionLimit(100);
  m_parser.setErrorHandler(&m_errors);
  m_parser.setValidationScheme(xc::XercesDOMParser::Val_Never);
  m_parser.setDoNamespaces(true);
  m_parser.setDoSchema(false);
  m_parser.setLoadExternalDTD(false);
  m_parser.setDisableDefaultEntityResolution(true);
  m_parser.setSecurityManager(&m_limits);
  m_parser.setCreateEntityReferenceNodes(false);
  m_parser.RefuseDocumentTypes();
}

inline xc::DOMDocument* StrictParser::Parse(const BYTE* pData, size_t cbData) {
  try {
    xc::MemBufInputSource source(pData, cbData, "xml", false);
    m_parser.parse(source);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return nullptr;
  }
  xc::DOMDocument* doc = m_parser.getDocument();
  // Nothing we read needs a document type; refusing one keeps entities out.
  if (!doc || doc->getDoctype() || !doc->getDocumentElement()) return nullptr;
  return doc;
}

namespace detail {

inline bool Digits(const std::wstring& s, size_t at, size_t n, int* pValue) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < L'0' || s[i] > L'9') return false;
    v = v * 10 + (s[i] - L'0');
  }
  *pValue = v;
  return true;
}

}  // namespace detail

inline bool ParseDateTime(const std::wstring& s, SYSTEMTIME* pTime) {
  if (s.size() < 19 || s[4] != L'-' || s[7] != L'-' || s[10] != L'T' || s[13] != L':' || s[16] != L':')
    return false;
  int year, month, day, hour, minute, second;
  if (!detail::Digits(s, 0, 4, &year) || !detail::Digits(s, 5, 2, &month) || !detail::Digits(s, 8, 2, &day) || !detail::Digits(s, 11, 2, &hour) ||
      !detail::Digits(s, 14, 2, &minute) || !detail::Digits(s, 17, 2, &second))
    return false;
  SYSTEMTIME t{};
  t.wYear = (WORD)year;
  t.wMonth = (WORD)month;
  t.wDay = (WORD)day;
  t.wHour = (WORD)hour;
  t.wMinute = (WORD)minute;
  t.wSecond = (WORD)second;
  size_t at = 19;
  if (at < s.size() && s[at] == L'.') {
    size_t digits = 0;
    int ms = 0;
    for (++at; at < s.size() && s[at] >= L'0' && s[at] <= L'9'; ++at, ++digits)
      if (digits < 3) ms = ms * 10 + (s[at] - L'0');
    if (digits == 0) return false;
    for (; digits < 3; ++digits) ms *= 10;
    t.wMilliseconds = (WORD)ms;
  }
  LONGLONG offsetMinutes = 0;
  if (at < s.size()) {
    if (s[at] == L'Z' && at + 1 == s.size()) {
    } else if ((s[at] == L'+' || s[at] == L'-') && at + 6 == s.size() && s[at + 3] == L':') {
      int h, m;
      if (!detail::Digits(s, at + 1, 2, &h) || !detail::Digits(s, at + 4, 2, &m)) return false;
      offsetMinutes = h * 60 + m;
      if (s[at] == L'-') offsetMinutes = -offsetMinutes;
    } else {
      return false;
    }
  }
  FILETIME ft;
  if (!SystemTimeToFileTime(&t, &ft)) return false;
  ULONGLONG v = ((ULONGLONG)ft.dwHighDateTime << 32) | (ft.dwLowDateTime & 0xFFFFFFFFULL);
  v -= (ULONGLONG)(offsetMinutes * 60LL * 10000000LL);
  ft.dwLowDateTime = (DWORD)(v & 0xFFFFFFFFULL);
  ft.dwHighDateTime = (DWORD)(v >> 32);
  if (!FileTimeToSystemTime(&ft, &t)) return false;
  *pTime = t;
  return true;
}

}  // namespace xmlread

#endif
