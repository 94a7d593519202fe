#ifndef OVSIGN_FORMATS_OWNRECORDS_H
#define OVSIGN_FORMATS_OWNRECORDS_H

// The library's own small binary records: a few integers, an optional name,
// an optional 16-byte identifier and up to two data blocks in one blob, each
// variable part found through an (offset, length) pair counted from the
// record's first byte. Plain functions over bytes, so that the fuzz programs
// build them without the adapter. Integers are u32 little-endian; every
// bound is computed in 64 bits.

#include <cstddef>
#include <cstdint>

namespace ovrec {

enum class RecordKind { Tagged, Named, Identified, SmallHeader, ShortText, Value };

constexpr uint32_t kMaxNameLength = 1024;
constexpr uint32_t kShortTextField = 14;  // 13 characters and their zero

struct Part {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  bool Given() const { return data && length; }
};

// What a record holds. `words` are, by kind: Tagged type and value; Named
// the first and second value (signed, stored as their 32 bits); Identified,
// SmallHeader and Value their one value. A read record's parts point into
// the record.
struct RecordFields {
  uint32_t words[2] = {0, 0};
  uint8_t identifier[16] = {};
  Part name;
  Part data[2];
  char text[kShortTextField] = {};  // ShortText only, zero-ended
};

// The size of the record `fields` make, 0 when a name or text is too long
// (or the kind holds no name yet one is given).
uint64_t EncodedRecordSize(RecordKind kind, const RecordFields& fields);
// Writes the record into `out`, zeroed by the caller and of exactly
// EncodedRecordSize bytes.
bool WriteRecord(RecordKind kind, const RecordFields& fields, uint8_t* out, uint64_t size);
// Checks a record of `kind` and gives its fields; nothing is copied.
bool ReadRecord(RecordKind kind, const uint8_t* data, uint64_t size, RecordFields* fields);

}  // namespace ovrec

#endif
