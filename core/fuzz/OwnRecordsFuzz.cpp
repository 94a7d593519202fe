// Any input is read as each kind of the library's own records; a record
// that reads is written again from what was read, and that record must read
// back to the same fields. Parts are touched byte by byte so that the
// sanitizers see any read past the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/messages/OwnRecords.h"

namespace {

volatile uint8_t g_sink;

void Touch(const ovrec::Part& p) {
  for (uint64_t i = 0; i < p.length; ++i) g_sink = p.data[i];
}

bool SamePart(const ovrec::Part& a, const ovrec::Part& b) {
  return a.length == b.length && (!a.length || memcmp(a.data, b.data, (size_t)a.length) == 0);
}

bool SameFields(const ovrec::RecordFields& a, const ovrec::RecordFields& b) {
  return a.words[0] == b.words[0] && a.words[1] == b.words[1] &&
         memcmp(a.identifier, b.identifier, sizeof a.identifier) == 0 && SamePart(a.name, b.name) &&
         SamePart(a.data[0], b.data[0]) && SamePart(a.data[1], b.data[1]) &&
         memcmp(a.text, b.text, sizeof a.text) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* p = copy.empty() ? nullptr : copy.data();
  using ovrec::RecordKind;
  for (RecordKind kind : {RecordKind::Tagged, RecordKind::Named, RecordKind::Identified, RecordKind::SmallHeader,
                          RecordKind::ShortText, RecordKind::Value}) {
    ovrec::RecordFields read;
    if (!ovrec::ReadRecord(kind, p, size, &read)) continue;
    Touch(read.name);
    Touch(read.data[0]);
    Touch(read.data[1]);
    uint64_t length = ovrec::EncodedRecordSize(kind, read);
    if (!length) abort();
    std::vector<uint8_t> written((size_t)length);
    ovrec::RecordFields again;
    if (!ovrec::WriteRecord(kind, read, written.data(), length) ||
        !ovrec::ReadRecord(kind, written.data(), length, &again) || !SameFields(read, again))
      abort();
  }
  return 0;
}
