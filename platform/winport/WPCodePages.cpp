// Code-page conversions between 8-bit texts and 32-bit wide texts.
#include <cstring>
#include <vector>

#include "WPInternal.h"

namespace winport {

namespace {

// Upper halves of the 8-bit pages; the lower half is ASCII in all of them.
const uint16_t kCp1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Entry i stands for byte 128 + i, as in the other tables. Order matters twice: decoding indexes
// by byte, and ReverseTable turns the index back into the byte.
const uint16_t kCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

const uint16_t kKoi8R[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};

// Differs from kKoi8R in eight entries, where Ukrainian letters take the place of box-drawing
// characters.
const uint16_t kKoi8U[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,
    0x2550, 0x2551, 0x2552, 0x0451, 0x0454, 0x2554, 0x0456, 0x0457,
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x0491, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x0404, 0x2563, 0x0406, 0x0407,
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x0490, 0x256C, 0x00A9,
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};


constexpr UINT kCpKoi8R = 20866;
constexpr UINT kCpKoi8U = 21866;

// Null covers two cases, CP_UTF8 and an unsupported page. Supported separates them, so after that
// check a null table means UTF-8.
const uint16_t* UpperHalf(UINT codePage) {
  switch (codePage) {
    case 1251: return kCp1251;
    case 866: return kCp866;
    case kCpKoi8R: return kKoi8R;
    case kCpKoi8U: return kKoi8U;
    default: return nullptr;
  }
}

// Has to run before any table lookup: the switches below know page numbers, not the CP_ACP and
// CP_OEMCP aliases. Other values, CP_UTF8 among them, pass through unchanged.
UINT Resolve(UINT codePage) {
  if (codePage == CP_ACP) return 1251;
  if (codePage == CP_OEMCP) return 866;
  return codePage;
}

// Reverse table of one page, indexed by character: every character of the
// 8-bit pages lies below U+10000. 0 marks a character the page lacks (U+0000
// itself is ASCII and never looked up here).
class ReverseTable {
 public:
  // The stored bytes run from 128 to 255, so none collides with the 0 that marks a gap. A page
  // costs 64 KiB, in exchange for a lookup without a search.
  explicit ReverseTable(const uint16_t* upper) : m_bytes(0x10000, 0) {
    for (int i = 0; i < 128; ++i) m_bytes[upper[i]] = static_cast<unsigned char>(128 + i);
  }
  bool Find(uint32_t ch, unsigned char* out) const {
    if (ch < 128) {
      *out = static_cast<unsigned char>(ch);
      return true;
    }
    // The range test comes first because wide characters have 32 bits: 0x1F600 would index past
    // the end of the table.
    if (ch >= 0x10000 || m_bytes[ch] == 0) return false;
    *out = m_bytes[ch];
    return true;
  }

 private:
  std::vector<unsigned char> m_bytes;
};

// Each table is a function-local static, built once on first use even when threads race for it,
// and the reference stays good for later calls. Page 1251 is served by the default branch, and so
// would be any unknown page; callers must therefore check Supported first.
const ReverseTable& Reverse(UINT codePage) {
  switch (codePage) {
    case 866: {
      static const ReverseTable s_table(kCp866);
      return s_table;
    }
    case kCpKoi8R: {
      static const ReverseTable s_table(kKoi8R);
      return s_table;
    }
    case kCpKoi8U: {
      static const ReverseTable s_table(kKoi8U);
      return s_table;
    }
    default: {
      static const ReverseTable s_table(kCp1251);
      return s_table;
    }
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Surrogates 0xD800 to 0xDFFF are not characters of their own and have no UTF-8 form, so both
// directions reject them.
bool IsScalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes one UTF-8 sequence at s[0..n); returns its length and the code
// point, or 0 for an invalid sequence (the caller skips one byte then, which
// gives one U+FFFD per bad byte, the modern Win32 behaviour).
size_t DecodeUtf8(const unsigned char* s, size_t n, uint32_t* out) {
  // Read without a length check, so n must be at least 1.
  const unsigned char b = s[0];
  if (b < 0x80) {
    *out = b;
    return 1;
  }
  size_t len;
  // min is the lowest code point that needs this many bytes. Anything below it was written in an
  // overlong form, which the check after the loop rejects.
  uint32_t c, min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (s[i] & 0x3F);
  }
  // C0 AF yields 0x2F, below its min of 0x80, and ED A0 80 yields 0xD800, a surrogate. Both have
  // well-formed bit patterns and are caught only here.
  if (c < min || !IsScalar(c)) return 0;
  *out = c;
  return len;
}

// Expects a scalar value and room for four bytes; it checks neither. U+0416 takes the two-byte
// form: 0xC0 | 0x10 gives D0 and 0x80 | 0x16 gives 96.
size_t EncodeUtf8(uint32_t c, unsigned char* out) {
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

bool Supported(UINT codePage) { return codePage == CP_UTF8 || UpperHalf(codePage) != nullptr; }

}  // namespace

}  // namespace winport

using namespace winport;

extern "C" {

// Returns the number of wide characters, or 0 with the last error set. An output size of 0 runs
// the same loop without storing, so a caller can measure first and convert afterwards.
// MB_ERR_INVALID_CHARS matters for UTF-8 alone, since the 8-bit tables give every byte a
// character.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  const UINT page = Resolve(CodePage);
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!Supported(page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  // With -1 the terminating NUL is counted and converted like any other character. With an
  // explicit length no NUL is added, so the output ends in one only if the input did.
  const size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const uint16_t* upper = UpperHalf(page);
  size_t count = 0;
  for (size_t i = 0; i < n;) {
    uint32_t c;
    if (upper) {
      // Byte 0xCF, for instance, reads upper[79], which is 0x041F in page 1251.
      c = in[i] < 128 ? in[i] : upper[in[i] - 128];
      ++i;
    } else {
      // Passing n - i keeps a sequence cut off at the end from reading past the input. A final E2
      // 82 becomes two U+FFFD, one for each byte skipped.
      size_t len = DecodeUtf8(in + i, n - i, &c);
      if (len == 0) {
        if (dwFlags & MB_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        c = kReplacement;
        len = 1;
      }
      i += len;
    }
    if (cchWideChar > 0) {
      // Checked per character, so on this failure the part that fitted has already been written to
      // the caller's buffer.
      if (count >= static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      lpWideCharStr[count] = static_cast<WCHAR>(c);
    }
    ++count;
  }
  return static_cast<int>(count);
}

// Mirror of MultiByteToWideChar, with the same rules for -1, for an output size of 0 and for
// failure. The two kinds of page treat bad input differently: UTF-8 writes U+FFFD or fails under
// WC_ERR_INVALID_CHARS, while an 8-bit page writes the default character and reports it through
// lpUsedDefaultChar.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  const UINT page = Resolve(CodePage);
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!Supported(page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t n = cchWideChar == -1 ? wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  const bool utf8 = page == CP_UTF8;
  const ReverseTable* reverse = utf8 ? nullptr : &Reverse(page);
  // One byte of lpDefaultChar is used, so a longer default string is cut to its first byte.
  const unsigned char fallback = lpDefaultChar ? static_cast<unsigned char>(*lpDefaultChar) : '?';
  bool usedDefault = false;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    // The unsigned cast turns a negative wide character into a value far above 0x10FFFF, which
    // IsScalar and Find both refuse.
    const uint32_t c = static_cast<uint32_t>(lpWideCharStr[i]);
    unsigned char bytes[4];
    // Stays 1 for the 8-bit pages, where Find or the fallback fills bytes[0].
    size_t len = 1;
    if (utf8) {
      if (!IsScalar(c)) {
        if (dwFlags & WC_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        len = EncodeUtf8(kReplacement, bytes);
      } else {
        len = EncodeUtf8(c, bytes);
      }
    } else if (!reverse->Find(c, bytes)) {
      bytes[0] = fallback;
      usedDefault = true;
    }
    if (cbMultiByte > 0) {
      // Tested for the whole character before the copy, so a UTF-8 sequence is never split at the
      // end of the buffer.
      if (count + len > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(lpMultiByteStr + count, bytes, len);
    }
    count += len;
  }
  // Reached on success alone; after a failure the caller's flag keeps its earlier value. UTF-8
  // reports FALSE even when U+FFFD was written.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  return static_cast<int>(count);
}

}  // extern "C"
