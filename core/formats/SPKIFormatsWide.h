#ifndef OVSIGN_FORMATS_SPKIFORMATSWIDE_H
#define OVSIGN_FORMATS_SPKIFORMATSWIDE_H

// A wide text of the formats library read whole: `get(buffer, chars)` is
// asked for the length first, then for the text.

#include <string>
#include <vector>

#include "asnforms/PKIFormats.h"

template <class Getter>
bool ReadWide(std::wstring& out, Getter get) {
  DWORD chars = 0;
  DWORD r = get((LPWSTR) nullptr, &chars);
  if (r != PKI_E_BUFFER_TOO_SMALL && r != 0) return false;
  std::vector<wchar_t> buf(chars + 1);
  chars = (DWORD)buf.size();
  if (get(buf.data(), &chars) != 0) return false;
  out.assign(buf.data(), chars);
  return true;
}

#endif
