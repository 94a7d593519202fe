#ifndef OVSIGN_FORMATS_REGISTRATIONVERSIONS_H
#define OVSIGN_FORMATS_REGISTRATIONVERSIONS_H

// Versions of the two registration records: the caller's parameters record
// (the smallest version its content needs, the newer fields carried from one
// record to another) and the registration data record (its header checked,
// read by version, raised to a newer version). Plain functions over bytes,
// beside RegistrationRecords.h, so that the fuzz programs build them alone.

#include <cstddef>
#include <cstdint>

namespace ovreg {

// ---- parameters record -----------------------------------------------------

// The smallest version (1..7) that holds the content of a parameters record
// of the largest size (kParamsRecordCapacity bytes).
uint32_t ParamsMinimumVersion(const uint8_t* params);
// The version-6 texts and, from version 7, the leave-out mask of `source`
// into `destination` (both of the largest size), raising its version word.
void CopyParamsNewFields(uint8_t* destination, const uint8_t* source);

// ---- registration data record ----------------------------------------------

// The header alone: at least 180 bytes, version 1..7, a header size at
// least that version's and inside the record. Gives the version.
bool CheckRegistrationHeader(const uint8_t* data, uint64_t size, uint32_t* version);

// The zero-ended text of the version-4 pair, pointing into the record.
bool RegistrationText4(const uint8_t* data, uint64_t size, const char** text);

// The version-6 values: `flag` is 0 before version 6; when set, the three
// values and the zero-ended text of its pair (null when absent or unended).
struct RegistrationVersion6Values {
  bool flag = false;
  uint32_t values[3] = {0, 0, 0};
  const char* text = nullptr;
};
bool ReadRegistrationVersion6Values(const uint8_t* data, uint64_t size, RegistrationVersion6Values* out);

// The header check, and an embedded parameters record inside the record
// whose length is the size of a parameters version.
bool IsValidRegistrationRecord(const uint8_t* data, uint64_t size);

// Raising a record to at least `minimumVersion`: the size of the new record
// (0 when the record or the version is refused), then the new record
// written into `out` of exactly that size, zeroed by the caller.
uint64_t RaisedRegistrationSize(const uint8_t* data, uint64_t size, uint32_t minimumVersion);
bool RaiseRegistrationRecord(const uint8_t* data, uint64_t size, uint32_t minimumVersion, uint8_t* out,
                             uint64_t outSize);

}  // namespace ovreg

#endif
