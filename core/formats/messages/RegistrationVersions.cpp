// The version rules of the two registration records. A record's offsets
// and lengths come from outside: a header is refused unless it lies inside
// the record, a part unless it lies behind the header and inside the record,
// so that neither a read nor a raise can reach past the bytes given.

// ov: own unit (file-local names shared with other files)
#include "formats/messages/RegistrationVersions.h"

#include <cstring>

#include "formats/messages/RegistrationRecords.h"

namespace ovreg {

namespace {

// Places of the parameters record that its versions add.
constexpr uint32_t kParamsVersion = 1830;
constexpr uint32_t kParamsVersion2Texts[] = {1834, 1867, 1900};
constexpr uint32_t kParamsVersion2Flag = 1933;
constexpr uint32_t kParamsVersion3Text = 1937, kParamsVersion4Text = 2194, kParamsVersion5Text = 2197;
struct ParamsText {
  uint32_t offset, room;
};
constexpr ParamsText kParamsVersion6Texts[] = {{2212, 97}, {2309, 129}, {2438, 385}};
constexpr uint32_t kParamsLeaveOutMask = 2823;
constexpr uint64_t kParamsSizes[] = {1830, 1937, 2194, 2197, 2212, 2823, 2827};

// Places of the registration data record, with the version that adds them.
constexpr uint32_t kVersion = 0, kHeaderSize = 4, kParamsPair = 8;
constexpr uint32_t kLimitPresent = 168, kLimitCurrency = 176, kKeyForAgreement = 180;
constexpr uint32_t kRSAFormat = 216, kECDSAFormat = 220, kText4Pair = 208, kVersion6Flag = 224, kVersion6Text = 240;
constexpr uint32_t kTenthPairLength = 164, kThirdVersion3PairLength = 204;
// The format code a raised record gives a request written before codes.
constexpr uint32_t kDefaultRequestFormat = 17;

struct Place {
  uint32_t offset, width, since;
};
// Fixed values and value blocks (the currency word stands apart: it is
// meaningful only with the limit).
constexpr Place kValues[] = {{16, 64, 1},  {80, 4, 1},  {84, 4, 1},   {168, 4, 1},  {172, 4, 1},
                             {180, 4, 2},  {216, 4, 5}, {220, 4, 5},  {224, 16, 6}, {248, 4, 7},
                             {252, 4, 7}};
// The (offset, length) pairs.
constexpr Place kPairs[] = {{8, 8, 1},   {88, 8, 1},  {96, 8, 1},  {104, 8, 1}, {112, 8, 1}, {120, 8, 1},
                            {128, 8, 1}, {136, 8, 1}, {144, 8, 1}, {152, 8, 1}, {160, 8, 1}, {184, 8, 3},
                            {192, 8, 3}, {200, 8, 3}, {208, 8, 4}, {240, 8, 6}, {256, 8, 7}, {264, 8, 7},
                            {272, 8, 7}};

bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }
bool Filled(const uint8_t* params, uint32_t offset) { return params[offset] != 0; }

// The zero-ended text of the pair at `place`, or null.
const char* EndedText(const uint8_t* data, uint64_t size, uint32_t place) {
  uint64_t offset = ReadU32(data + place), length = ReadU32(data + place + 4);
  if (!length || !Inside(offset, length, size) || data[offset + length - 1] != 0) return nullptr;
  return (const char*)data + offset;
}

}  // namespace

uint32_t ParamsMinimumVersion(const uint8_t* params) {
  if (ReadU32(params + kParamsLeaveOutMask)) return 7;
  for (const auto& t : kParamsVersion6Texts)
    if (Filled(params, t.offset)) return 6;
  if (Filled(params, kParamsVersion5Text)) return 5;
  if (Filled(params, kParamsVersion4Text)) return 4;
  if (Filled(params, kParamsVersion3Text)) return 3;
  bool version2 = ReadU32(params + kParamsVersion) || ReadU32(params + kParamsVersion2Flag);
  for (uint32_t t : kParamsVersion2Texts) version2 = version2 || Filled(params, t);
  return version2 ? 2 : 1;
}

void CopyParamsNewFields(uint8_t* destination, const uint8_t* source) {
  uint32_t version = ReadU32(source + kParamsVersion);
  if (version < 6) return;
  for (const auto& t : kParamsVersion6Texts) memcpy(destination + t.offset, source + t.offset, t.room);
  if (version >= 7) memcpy(destination + kParamsLeaveOutMask, source + kParamsLeaveOutMask, 4);
  if (ReadU32(destination + kParamsVersion) < version) WriteU32(destination + kParamsVersion, version);
}

bool CheckRegistrationHeader(const uint8_t* data, uint64_t size, uint32_t* version) {
  if (!data || size < kRegistrationMinSize) return false;
  uint32_t v = ReadU32(data + kVersion);
  uint32_t minimum = RegistrationHeaderSize(v);
  uint32_t header = ReadU32(data + kHeaderSize);
  if (!minimum || header < minimum || header > size) return false;
  if (version) *version = v;
  return true;
}

bool RegistrationText4(const uint8_t* data, uint64_t size, const char** text) {
  uint32_t version = 0;
  if (!CheckRegistrationHeader(data, size, &version) || version < 4) return false;
  const char* found = EndedText(data, size, kText4Pair);
  if (!found) return false;
  if (text) *text = found;
  return true;
}

bool ReadRegistrationVersion6Values(const uint8_t* data, uint64_t size, RegistrationVersion6Values* out) {
  uint32_t version = 0;
  if (!out || !CheckRegistrationHeader(data, size, &version)) return false;
  *out = RegistrationVersion6Values{};
  if (version < 6) return true;
  out->flag = ReadU32(data + kVersion6Flag) != 0;
  if (!out->flag) return true;
  for (uint32_t i = 0; i < 3; ++i) out->values[i] = ReadU32(data + kVersion6Flag + 4 + 4 * i);
  out->text = EndedText(data, size, kVersion6Text);
  return true;
}

bool IsValidRegistrationRecord(const uint8_t* data, uint64_t size) {
  if (!CheckRegistrationHeader(data, size, nullptr)) return false;
  uint64_t offset = ReadU32(data + kParamsPair), length = ReadU32(data + kParamsPair + 4);
  if (!length || !Inside(offset, length, size)) return false;
  for (uint64_t s : kParamsSizes)
    if (s == length) return true;
  return false;
}

uint64_t RaisedRegistrationSize(const uint8_t* data, uint64_t size, uint32_t minimumVersion) {
  uint32_t version = 0;
  if (!CheckRegistrationHeader(data, size, &version)) return 0;
  uint32_t target = version > minimumVersion ? version : minimumVersion;
  uint32_t newHeader = RegistrationHeaderSize(target);
  if (!newHeader) return 0;
  uint32_t oldHeader = ReadU32(data + kHeaderSize);
  for (const auto& p : kPairs) {
    if (version < p.since) continue;
    uint64_t offset = ReadU32(data + p.offset), length = ReadU32(data + p.offset + 4);
    // A part inside the header would land on the new header's fields.
    if (length && (offset < oldHeader || !Inside(offset, length, size))) return 0;
  }
  uint64_t raised = size - oldHeader + newHeader;
  return raised <= UINT32_MAX ? raised : 0;
}

bool RaiseRegistrationRecord(const uint8_t* data, uint64_t size, uint32_t minimumVersion, uint8_t* out,
                             uint64_t outSize) {
  uint64_t raised = RaisedRegistrationSize(data, size, minimumVersion);
  if (!out || !raised || raised != outSize) return false;
  uint32_t version = ReadU32(data + kVersion);
  uint32_t target = version > minimumVersion ? version : minimumVersion;
  uint32_t oldHeader = ReadU32(data + kHeaderSize), newHeader = RegistrationHeaderSize(target);
  WriteU32(out + kVersion, target);
  WriteU32(out + kHeaderSize, newHeader);
  for (const auto& v : kValues)
    if (version >= v.since) memcpy(out + v.offset, data + v.offset, v.width);
  if (ReadU32(data + kLimitPresent)) memcpy(out + kLimitCurrency, data + kLimitCurrency, 4);
  for (const auto& p : kPairs) {
    if (version < p.since) continue;
    uint32_t offset = ReadU32(data + p.offset), length = ReadU32(data + p.offset + 4);
    if (!length) continue;
    uint64_t moved = (uint64_t)offset - oldHeader + newHeader;
    memcpy(out + moved, data + offset, length);
    WriteU32(out + p.offset, (uint32_t)moved);
    WriteU32(out + p.offset + 4, length);
  }
  if (version == 1 && target >= 2) WriteU32(out + kKeyForAgreement, 1);
  if (version < 5 && target >= 5) {
    if (ReadU32(data + kTenthPairLength)) WriteU32(out + kRSAFormat, kDefaultRequestFormat);
    if (version >= 3 && ReadU32(data + kThirdVersion3PairLength)) WriteU32(out + kECDSAFormat, kDefaultRequestFormat);
  }
  return true;
}

}  // namespace ovreg
