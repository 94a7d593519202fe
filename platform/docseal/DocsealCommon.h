#ifndef DOCSEAL_DOCSEALCOMMON_H
#define DOCSEAL_DOCSEALCOMMON_H

// Small pieces the reader, the writer and the interface object share.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "docseal/PDFRecords.h"

namespace docseal {

using Bytes = std::vector<BYTE>;

// A view of bytes the caller keeps alive.
struct ByteView {
  const BYTE* data = nullptr;
  size_t size = 0;
};

// A signature's /ByteRange once its shape is checked: [0, first) and
// [second, second + secondLength), the /Contents string in between.
struct ByteRanges {
  uint64_t first = 0;
  uint64_t second = 0;
  uint64_t secondLength = 0;
  uint64_t End() const { return second + secondLength; }
};

// Upper-case hexadecimal digits of `bytes`.
std::string HexUpper(const BYTE* bytes, size_t size);
// Whether a hexadecimal text (digits of either case, an even number of
// them) spells exactly `bytes`; false on any other character.
bool HexEquals(const char* text, size_t size, const Bytes& bytes);

}  // namespace docseal

#endif
