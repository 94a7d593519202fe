// The own records as bytes, every kind from one table of its places. The
// tagged and named records are read strictly (their version and header size
// exactly as written), the others leniently (a later version may grow the
// header), as the peers that write them expect.

#include "formats/messages/OwnRecords.h"

#include <cstring>

#include "formats/messages/RegistrationRecords.h"

namespace ovrec {

namespace {

using ovreg::ReadU32;
using ovreg::WriteU32;

constexpr int kNone = -1;

struct PairPlace {
  int offset = kNone;  // where the part's offset is stored
  int length = kNone;  // where its length is stored
};

struct Layout {
  uint32_t headerSize;
  bool strict;
  bool sizeField;  // a header-size word at 4
  int words[2];
  int identifier;
  PairPlace name;
  PairPlace data[2];
  int text;
};

// Offsets of the fixed header of each kind; the variable parts follow the
// header in the order name, first data, second data.
const Layout& LayoutOf(RecordKind kind) {
  static const Layout kTagged = {48, true, true, {8, 36}, 12, {32, 28}, {{44, 40}, {}}, kNone};
  static const Layout kNamed = {32, true, true, {8, 12}, kNone, {16, 20}, {{24, 28}, {}}, kNone};
  static const Layout kIdentified = {52, false, true, {8, kNone}, 20, {12, 16}, {{36, 40}, {44, 48}}, kNone};
  static const Layout kSmallHeader = {20, false, true, {8, kNone}, kNone, {}, {{12, 16}, {}}, kNone};
  static const Layout kShortText = {18, false, false, {kNone, kNone}, kNone, {}, {{}, {}}, 4};
  static const Layout kValue = {8, false, false, {4, kNone}, kNone, {}, {{}, {}}, kNone};
  switch (kind) {
    case RecordKind::Tagged: return kTagged;
    case RecordKind::Named: return kNamed;
    case RecordKind::Identified: return kIdentified;
    case RecordKind::SmallHeader: return kSmallHeader;
    case RecordKind::ShortText: return kShortText;
    case RecordKind::Value: break;
  }
  return kValue;
}

bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// A part of a checked record: absent (length 0) or inside it.
bool ReadPart(const PairPlace& place, const uint8_t* data, uint64_t size, Part* out) {
  *out = Part{};
  if (place.offset == kNone) return true;
  uint64_t offset = ReadU32(data + place.offset), length = ReadU32(data + place.length);
  if (!length) return true;
  if (!Inside(offset, length, size)) return false;
  *out = Part{data + offset, length};
  return true;
}

}  // namespace

uint64_t EncodedRecordSize(RecordKind kind, const RecordFields& fields) {
  const Layout& l = LayoutOf(kind);
  if (l.text != kNone && !memchr(fields.text, 0, kShortTextField)) return 0;
  uint64_t size = l.headerSize;
  if (fields.name.Given()) {
    if (l.name.offset == kNone || fields.name.length > kMaxNameLength) return 0;
    size += fields.name.length;
  }
  for (int i = 0; i < 2; ++i)
    if (fields.data[i].Given()) {
      if (l.data[i].offset == kNone || fields.data[i].length > UINT32_MAX) return 0;
      size += fields.data[i].length;
    }
  return size <= UINT32_MAX ? size : 0;
}

bool WriteRecord(RecordKind kind, const RecordFields& fields, uint8_t* out, uint64_t size) {
  const Layout& l = LayoutOf(kind);
  if (!out || !size || size != EncodedRecordSize(kind, fields)) return false;
  WriteU32(out, 1);
  if (l.sizeField) WriteU32(out + 4, l.headerSize);
  for (int i = 0; i < 2; ++i)
    if (l.words[i] != kNone) WriteU32(out + l.words[i], fields.words[i]);
  if (l.identifier != kNone) memcpy(out + l.identifier, fields.identifier, sizeof fields.identifier);
  if (l.text != kNone) memcpy(out + l.text, fields.text, kShortTextField);
  uint64_t next = l.headerSize;
  auto place = [&](const PairPlace& p, const Part& part) {
    if (!part.Given()) return;
    memcpy(out + next, part.data, (size_t)part.length);
    WriteU32(out + p.offset, (uint32_t)next);
    WriteU32(out + p.length, (uint32_t)part.length);
    next += part.length;
  };
  place(l.name, fields.name);
  place(l.data[0], fields.data[0]);
  place(l.data[1], fields.data[1]);
  return true;
}

bool ReadRecord(RecordKind kind, const uint8_t* data, uint64_t size, RecordFields* fields) {
  const Layout& l = LayoutOf(kind);
  if (!data || size < l.headerSize) return false;
  uint32_t version = ReadU32(data);
  if (l.strict ? version != 1 : version == 0) return false;
  if (l.sizeField) {
    uint32_t header = ReadU32(data + 4);
    if (l.strict ? header != l.headerSize : header < l.headerSize) return false;
  }
  RecordFields f;
  if (l.name.offset != kNone && ReadU32(data + l.name.length) > kMaxNameLength) return false;
  if (!ReadPart(l.name, data, size, &f.name) || !ReadPart(l.data[0], data, size, &f.data[0]) ||
      !ReadPart(l.data[1], data, size, &f.data[1]))
    return false;
  if (l.text != kNone) {
    if (!memchr(data + l.text, 0, kShortTextField)) return false;
    memcpy(f.text, data + l.text, kShortTextField);
  }
  for (int i = 0; i < 2; ++i)
    if (l.words[i] != kNone) f.words[i] = ReadU32(data + l.words[i]);
  if (l.identifier != kNone) memcpy(f.identifier, data + l.identifier, sizeof f.identifier);
  if (fields) *fields = f;
  return true;
}

}  // namespace ovrec
