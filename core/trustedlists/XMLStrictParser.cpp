/*
 * Starts Xerces, parses untrusted bytes into a DOM under fixed restrictions, and turns XML
 * timestamps into UTC. StartXMLParser must have answered true before a StrictParser is built,
 * because the parser's constructor already uses the platform. The constructor sets every
 * restriction once, and Parse then reduces a failure other than std::bad_alloc to a null document.
 * ParseDateTime is independent of the parser and works on text alone.
 */
#include "trustedlists/XMLStrictParser.h"

#include <mutex>
#include <new>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

namespace xmlread {

bool StartXMLParser() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // The exception is caught inside the callable, so call_once counts the attempt as done: a
    // failed start is remembered and not tried again.
    try {
      xc::XMLPlatformUtils::Initialize();
      ok = true;
    } catch (...) {
      ok = false;
    }
  });
  return ok;
}

StrictParser::StrictParser() {
  m_limits.setEntityExpansionLimit(100);
  // The parser keeps pointers to the handler and the limits, so both are members declared before
  // m_parser and outlive it.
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

xc::DOMDocument* StrictParser::Parse(const BYTE* pData, size_t cbData) {
  try {
    // The false leaves the bytes with the caller; they need to stay valid only during this call.
    xc::MemBufInputSource source(pData, cbData, "xml", false);
    m_parser.parse(source);
  } catch (const std::bad_alloc&) {
    // Passed on so that a lack of memory is not mistaken for malformed XML.
    throw;
  } catch (...) {
    return nullptr;
  }
  xc::DOMDocument* doc = m_parser.getDocument();
  // Nothing we read needs a document type; refusing one keeps entities out.
  if (!doc || doc->getDoctype() || !doc->getDocumentElement()) return nullptr;
  return doc;
}

namespace {

// Takes ASCII digits only and leaves *pValue alone on failure.
bool Digits(const std::wstring& s, size_t at, size_t n, int* pValue) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < L'0' || s[i] > L'9') return false;
    v = v * 10 + (s[i] - L'0');
  }
  *pValue = v;
  return true;
}

}  // namespace

bool ParseDateTime(const std::wstring& s, SYSTEMTIME* pTime) {
  // The length test comes first and makes the fixed indexes valid; 19 is the length of the text up
  // to the seconds.
  if (s.size() < 19 || s[4] != L'-' || s[7] != L'-' || s[10] != L'T' || s[13] != L':' || s[16] != L':')
    return false;
  int year, month, day, hour, minute, second;
  if (!Digits(s, 0, 4, &year) || !Digits(s, 5, 2, &month) || !Digits(s, 8, 2, &day) || !Digits(s, 11, 2, &hour) ||
      !Digits(s, 14, 2, &minute) || !Digits(s, 17, 2, &second))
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
    // Digits after the third are read but dropped, so ".1239" gives 123.
    for (++at; at < s.size() && s[at] >= L'0' && s[at] <= L'9'; ++at, ++digits)
      if (digits < 3) ms = ms * 10 + (s[at] - L'0');
    if (digits == 0) return false;
    // Scales short fractions: ".5" goes from 5 through 50 to 500 ms.
    for (; digits < 3; ++digits) ms *= 10;
    t.wMilliseconds = (WORD)ms;
  }
  LONGLONG offsetMinutes = 0;
  if (at < s.size()) {
    if (s[at] == L'Z' && at + 1 == s.size()) {
    } else if ((s[at] == L'+' || s[at] == L'-') && at + 6 == s.size() && s[at + 3] == L':') {
      int h, m;
      if (!Digits(s, at + 1, 2, &h) || !Digits(s, at + 4, 2, &m)) return false;
      // "+05:30" gives 330 minutes and "-05:30" gives -330.
      offsetMinutes = h * 60 + m;
      if (s[at] == L'-') offsetMinutes = -offsetMinutes;
    } else {
      return false;
    }
  }
  FILETIME ft;
  // Field ranges are checked here: month 13 or 30 February fails the conversion.
  if (!SystemTimeToFileTime(&t, &ft)) return false;
  ULONGLONG v = ((ULONGLONG)ft.dwHighDateTime << 32) | (ft.dwLowDateTime & 0xFFFFFFFFULL);
  // The offset is subtracted in 100 ns units: 12:00+02:00 becomes 10:00 UTC. A negative offset
  // wraps in unsigned arithmetic and so adds.
  v -= (ULONGLONG)(offsetMinutes * 60LL * 10000000LL);
  ft.dwLowDateTime = (DWORD)(v & 0xFFFFFFFFULL);
  ft.dwHighDateTime = (DWORD)(v >> 32);
  // Converting back also fills in the day of the week, which the text does not carry.
  if (!FileTimeToSystemTime(&ft, &t)) return false;
  *pTime = t;
  return true;
}

}  // namespace xmlread
