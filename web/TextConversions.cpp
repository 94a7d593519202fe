/*
 * Converts text between wide strings and 8-bit code pages in two passes: the first only measures,
 * the second fills storage of that size, and a second count that differs from the first is a
 * failure. The functions that allocate set the caller's pointer only after both passes succeed, so
 * a failed call leaves it as it was. The helpers run both passes over NUL-terminated text, while
 * UTF8ToWideText calls the API itself because its input comes with a length.
 */
#include "TextConversions.h"

#include <climits>
#include <new>

namespace {

bool IsUTF8(UINT dwCodePage) { return dwCodePage == CP_UTF8; }

// The size of the wide form, terminator included; 0 when it does not convert.
int WideSize(const char* pszText, UINT dwCodePage) {
  const DWORD dwFlags = IsUTF8(dwCodePage) ? MB_ERR_INVALID_CHARS : 0;
  return MultiByteToWideChar(dwCodePage, dwFlags, pszText, -1, nullptr, 0);
}

bool ToWide(const char* pszText, wchar_t* pwszOut, int cchOut, UINT dwCodePage) {
  const DWORD dwFlags = IsUTF8(dwCodePage) ? MB_ERR_INVALID_CHARS : 0;
  return MultiByteToWideChar(dwCodePage, dwFlags, pszText, -1, pwszOut, cchOut) == cchOut;
}

// One pass of WideCharToMultiByte over the NUL-terminated text: the size in
// bytes with the terminator, or 0 when a character has no form in the page.
int NarrowPass(const wchar_t* pwszText, char* pszOut, int cbOut, UINT dwCodePage) {
  // UTF-8 takes the error flag and no used-default pointer, while the other pages report a lost
  // character through that pointer, so the two cases need separate calls.
  if (IsUTF8(dwCodePage))
    return WideCharToMultiByte(dwCodePage, WC_ERR_INVALID_CHARS, pwszText, -1, pszOut, cbOut, nullptr, nullptr);
  BOOL bUsedDefault = FALSE;
  const int cb = WideCharToMultiByte(dwCodePage, 0, pwszText, -1, pszOut, cbOut, nullptr, &bUsedDefault);
  return bUsedDefault ? 0 : cb;
}

// The narrow form into a new array: measured, checked against the limit
// (bytes without the terminator, 0 for none), converted.
bool NarrowToNew(const wchar_t* pwszText, DWORD cbMaxLength, UINT dwCodePage, char** ppszText, int* pcb) {
  const int cb = NarrowPass(pwszText, nullptr, 0, dwCodePage);
  // cb includes the NUL: with a limit of 5, six letters give cb 7, and 6 > 5 refuses them. Testing
  // cb <= 0 first keeps cb - 1 from wrapping in the cast.
  if (cb <= 0 || (cbMaxLength != 0 && static_cast<DWORD>(cb - 1) > cbMaxLength))
    return false;
  char* out = new (std::nothrow) char[cb];
  if (out == nullptr)
    return false;
  if (NarrowPass(pwszText, out, cb, dwCodePage) != cb) {
    delete[] out;
    return false;
  }
  *ppszText = out;
  *pcb = cb;
  return true;
}

}  // namespace

BOOL UTF8ToWideText(const char* pbText, DWORD cbText, wchar_t** ppwszText) {
  if (pbText == nullptr || ppwszText == nullptr || cbText == 0 || cbText >= static_cast<DWORD>(INT_MAX))
    return FALSE;
  const int n = static_cast<int>(cbText);
  const int cch = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pbText, n, nullptr, 0);
  if (cch <= 0)
    return FALSE;
  // Given an explicit length, the API adds no terminator of its own, so the array gets one extra
  // element for it.
  wchar_t* out = new (std::nothrow) wchar_t[static_cast<size_t>(cch) + 1];
  if (out == nullptr)
    return FALSE;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pbText, n, out, cch) != cch) {
    delete[] out;
    return FALSE;
  }
  out[cch] = 0;
  *ppwszText = out;
  return TRUE;
}

BOOL WideToUTF8Text(const wchar_t* pwszText, char** ppbText, DWORD* pcbText, BOOL bWithoutTerminator) {
  if (pwszText == nullptr || ppbText == nullptr || pcbText == nullptr)
    return FALSE;
  int cb = 0;
  if (!NarrowToNew(pwszText, 0, CP_UTF8, ppbText, &cb))
    return FALSE;
  *pcbText = static_cast<DWORD>(bWithoutTerminator ? cb - 1 : cb);
  return TRUE;
}

BOOL MultiByteToWideText(const char* pszText, wchar_t** ppwszText, UINT dwCodePage) {
  if (ppwszText == nullptr)
    return FALSE;
  if (pszText == nullptr)
    pszText = "";
  const int cch = WideSize(pszText, dwCodePage);
  if (cch <= 0)
    return FALSE;
  wchar_t* out = new (std::nothrow) wchar_t[cch];
  if (out == nullptr)
    return FALSE;
  if (!ToWide(pszText, out, cch, dwCodePage)) {
    delete[] out;
    return FALSE;
  }
  *ppwszText = out;
  return TRUE;
}

BOOL MultiByteToWideBuffer(const char* pszText, DWORD cchCapacity, wchar_t* pwszBuffer, UINT dwCodePage) {
  // The upper bound keeps cchCapacity + 1 below from wrapping to 0.
  if (pwszBuffer == nullptr || cchCapacity >= static_cast<DWORD>(INT_MAX))
    return FALSE;
  if (pszText == nullptr)
    pszText = "";
  const int cch = WideSize(pszText, dwCodePage);
  if (cch <= 0 || static_cast<DWORD>(cch) > cchCapacity + 1)
    return FALSE;
  // The exact size goes in, not the capacity, because ToWide accepts only a count equal to the
  // size it was given.
  return ToWide(pszText, pwszBuffer, cch, dwCodePage) ? TRUE : FALSE;
}

BOOL WideToMultiByteText(const wchar_t* pwszText, DWORD cbMaxLength, char** ppszText, UINT dwCodePage) {
  if (pwszText == nullptr || ppszText == nullptr)
    return FALSE;
  int cb = 0;
  return NarrowToNew(pwszText, cbMaxLength, dwCodePage, ppszText, &cb) ? TRUE : FALSE;
}

BOOL WideToMultiByteBuffer(const wchar_t* pwszText, DWORD cbCapacity, char* pszBuffer, UINT dwCodePage) {
  if (pwszText == nullptr || pszBuffer == nullptr || cbCapacity >= static_cast<DWORD>(INT_MAX))
    return FALSE;
  const int cb = NarrowPass(pwszText, nullptr, 0, dwCodePage);
  // Capacity 0 still takes an empty text: cb is 1, and 0 > 0 is false.
  if (cb <= 0 || static_cast<DWORD>(cb - 1) > cbCapacity)
    return FALSE;
  return NarrowPass(pwszText, pszBuffer, cb, dwCodePage) == cb ? TRUE : FALSE;
}
