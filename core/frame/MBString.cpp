/*
 * Converts text into an owned char buffer in a chosen code page. SetString copies the bytes when
 * both pages agree and otherwise goes through UTF-16 and SetWideString. Both setters record the
 * page and free the former text first, so a failed call leaves a null text with the new page.
 */
#include "frame/MBString.h"

#include <cstring>
#include <new>

MBString::~MBString() {
  Free();
}

void MBString::Free() {
  delete[] m_pszText;
  m_pszText = nullptr;
}

BOOL MBString::SetWideString(const wchar_t* pszText, UINT uCodePage) {
  m_uCodePage = uCodePage;
  Free();
  if (pszText == nullptr)
    return TRUE;
  // The length -1 makes the returned size include the terminator.
  int cb = WideCharToMultiByte(uCodePage, 0, pszText, -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0)
    return FALSE;
  m_pszText = new (std::nothrow) char[static_cast<size_t>(cb)];
  if (m_pszText == nullptr)
    return FALSE;
  if (WideCharToMultiByte(uCodePage, 0, pszText, -1, m_pszText, cb, nullptr, nullptr) <= 0) {
    Free();
    return FALSE;
  }
  return TRUE;
}

BOOL MBString::SetString(const char* pszText, UINT uSourceCodePage, UINT uCodePage) {
  m_uCodePage = uCodePage;
  Free();
  if (pszText == nullptr)
    return TRUE;
  // The terminator is counted, so both paths carry it along.
  size_t cb = strlen(pszText) + 1;
  if (uSourceCodePage == uCodePage) {
    m_pszText = new (std::nothrow) char[cb];
    if (m_pszText == nullptr)
      return FALSE;
    memcpy(m_pszText, pszText, cb);
    return TRUE;
  }
  if (cb > 0x7FFFFFFF)
    return FALSE;
  int n = MultiByteToWideChar(uSourceCodePage, 0, pszText, static_cast<int>(cb), nullptr, 0);
  if (n <= 0)
    return FALSE;
  // The extra WCHAR holds the terminator stored at pszWide[converted] even when converted equals
  // n.
  WCHAR* pszWide = new (std::nothrow) WCHAR[static_cast<size_t>(n) + 1];
  if (pszWide == nullptr)
    return FALSE;
  int converted = MultiByteToWideChar(uSourceCodePage, 0, pszText, static_cast<int>(cb), pszWide, n);
  BOOL ok = FALSE;
  if (converted > 0) {
    pszWide[converted] = 0;
    ok = SetWideString(pszWide, uCodePage);
  }
  delete[] pszWide;
  return ok;
}
