#ifndef OVSIGN_FRAME_MBSTRING_H
#define OVSIGN_FRAME_MBSTRING_H

// MBString holds one 8-bit text in a known code page; the text is null
// until a conversion succeeds.

#include "winport.h"

class MBString {
 public:
  MBString() : m_uCodePage(0), m_pszText(nullptr) {}
  virtual ~MBString();
  MBString(const MBString&) = delete;
  MBString& operator=(const MBString&) = delete;

  // SetWideString converts a wide text; a null text gives TRUE and no text.
  BOOL SetWideString(const wchar_t* pszText, UINT uCodePage);
  // SetString converts from another code page (a copy when the pages agree).
  BOOL SetString(const char* pszText, UINT uSourceCodePage, UINT uCodePage);

  UINT m_uCodePage;
  char* m_pszText;

 private:
  void Free();
};

#endif
