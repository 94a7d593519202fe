/*
 * Converts text between Windows-1251, wide strings, UTF-8 and the DER string types, and copies
 * results into callers' buffers. Conversions to and from 1251 cannot fail: a character without a
 * counterpart becomes '?'. The DER decoders can fail, so they build a local string and swap it
 * into the result at the end, which leaves the caller's string as it was on false. The copy
 * helpers write text only when it fits with its terminator.
 */
#include "Text.h"

#include <cstring>

namespace asn {

namespace {

// Code points of bytes 0x80..0xFF of Windows-1251 (0 where the page has none).
const uint16_t kCP1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// ASCII passes through and U+0410..U+044F maps by offset: U+0416 gives 0xC0 + 6 = 0xC6. The rest
// is looked up in the first 64 table entries, the only ones filled.
char ToByte(wchar_t c) {
  if (c < 0x80) return (char)c;
  if (c >= 0x0410 && c <= 0x044F) return (char)(0xC0 + (c - 0x0410));
  for (int i = 0; i < 64; ++i)
    if (kCP1251[i] == (uint32_t)c) return (char)(0x80 + i);
  return '?';
}

// Strict decoder. For 0xD0 0x96 the lead byte leaves 0x10 and one byte to follow, and (0x10 << 6)
// | 0x16 gives U+0416.
bool DecodeUtf8(const uint8_t* p, size_t n, WString& out) {
  WString w;
  size_t i = 0;
  while (i < n) {
    uint32_t c = p[i];
    size_t extra = 0;
    uint32_t min = 0;
    if (c < 0x80) {
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, c &= 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, c &= 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, c &= 0x07, min = 0x10000;
    } else {
      return false;
    }
    // i is below n, so the subtraction cannot wrap; a sequence cut short at the end is refused
    // before its bytes are read.
    if (n - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // min refuses overlong forms: 0xC0 0x80 decodes to 0, below the 0x80 that two bytes must
    // reach. Surrogates and values above U+10FFFF are refused too.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    w.push_back((wchar_t)c);
    i += extra + 1;
  }
  out.swap(w);
  return true;
}

}  // namespace

WString FromCP1251(const std::string& s) {
  WString w;
  w.reserve(s.size());
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
  // the ASCII test.
  for (unsigned char c : s) {
    if (c < 0x80)
      w.push_back(c);
    else if (c >= 0xC0)
      w.push_back((wchar_t)(0x0410 + (c - 0xC0)));
    else
      w.push_back(kCP1251[c - 0x80] ? (wchar_t)kCP1251[c - 0x80] : L'?');
  }
  return w;
}

std::string ToCP1251(const WString& w) {
  std::string s;
  s.reserve(w.size());
  for (wchar_t c : w) s.push_back(ToByte(c));
  return s;
}

std::string ToUtf8(const WString& w) {
  std::string s;
  for (wchar_t wc : w) {
    uint32_t c = (uint32_t)wc;
    if (c < 0x80) {
      s.push_back((char)c);
    } else if (c < 0x800) {
      s.push_back((char)(0xC0 | (c >> 6)));
      s.push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      s.push_back((char)(0xE0 | (c >> 12)));
      s.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
      s.push_back((char)(0x80 | (c & 0x3F)));
    } else {
      s.push_back((char)(0xF0 | (c >> 18)));
      s.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
      s.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
      s.push_back((char)(0x80 | (c & 0x3F)));
    }
  }
  return s;
}

bool DecodeDirectoryString(const der::Element& e, WString& out) {
  if (e.tag.cls != der::kUniversal || e.tag.constructed) return false;
  const uint8_t* p = e.content;
  size_t n = e.length;
  WString w;
  switch (e.tag.number) {
    case der::kUtf8String:
      return DecodeUtf8(p, n, out);
    case der::kBmpString:
      // Two big-endian bytes make a character, 0x04 0x16 giving U+0416, so an odd length cannot be
      // valid.
      if (n % 2) return false;
      for (size_t i = 0; i < n; i += 2) w.push_back((wchar_t)((p[i] << 8) | p[i + 1]));
      break;
    case der::kUniversalString:
      if (n % 4) return false;
      for (size_t i = 0; i < n; i += 4)
        w.push_back((wchar_t)(((uint32_t)p[i] << 24) | (p[i + 1] << 16) | (p[i + 2] << 8) | p[i + 3]));
      break;
    case der::kPrintableString:
    case der::kIA5String:
    case der::kNumericString:
    case der::kVisibleString:
    case der::kT61String:
      // Each byte becomes the code point of the same value; the narrower alphabets of these types
      // are not checked.
      for (size_t i = 0; i < n; ++i) w.push_back((wchar_t)p[i]);
      break;
    default:
      return false;
  }
  out.swap(w);
  return true;
}

DWORD CopyWide(const WString& w, LPWSTR out, DWORD* chars) {
  if (!chars) return PKI_E_INVALID_ARG;
  DWORD need = (DWORD)w.size();
  // A null buffer asks for the size. For a 3-character text a failed call stores 4, terminator
  // included, while success stores 3 without it.
  if (!out || *chars < need + 1) {
    *chars = need + 1;
    return PKI_E_BUFFER_TOO_SMALL;
  }
  memcpy(out, w.c_str(), (need + 1) * sizeof(WCHAR));
  *chars = need;
  return PKI_OK;
}

DWORD CopyText(const std::string& s, LPSTR out, DWORD bytes) {
  if (!out) return PKI_E_INVALID_ARG;
  if (bytes < s.size() + 1) return PKI_E_BUFFER_TOO_SMALL;
  memcpy(out, s.c_str(), s.size() + 1);
  return PKI_OK;
}

}  // namespace asn
