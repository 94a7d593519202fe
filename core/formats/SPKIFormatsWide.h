#ifndef OVSIGN_FORMATS_SPKIFORMATSWIDE_H
#define OVSIGN_FORMATS_SPKIFORMATSWIDE_H

// A wide text of the formats library read whole: `get` (buffer, in/out
// characters) is given room for a usual name first; only a longer text is
// asked for its length and read again.

#include <string>
#include <vector>

#include "asnforms/PKIFormats.h"

template <class Getter>
bool ReadWide(std::wstring& out, Getter get) {
  wchar_t first[512];
  DWORD chars = (DWORD)(sizeof first / sizeof first[0]);
  DWORD r = get(first, &chars);
  if (r == 0 && chars < sizeof first / sizeof first[0]) {
    out.assign(first, chars);
    return true;
  }
  chars = 0;
  r = get((LPWSTR) nullptr, &chars);
  if (r != PKI_E_BUFFER_TOO_SMALL && r != 0) return false;
  std::vector<wchar_t> buf(chars + 1);
  chars = (DWORD)buf.size();
  if (get(buf.data(), &chars) != 0) return false;
  out.assign(buf.data(), chars);
  return true;
}

#endif
