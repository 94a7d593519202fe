#ifndef OVSIGN_FORMATS_MESSAGES_ORVELPARAMSLAYOUT_H
#define OVSIGN_FORMATS_MESSAGES_ORVELPARAMSLAYOUT_H

// The caller's registration parameters (OrvelParams of the C interface):
// 8-bit texts and words at fixed places. The record grows at its end with
// each version; a field exists from the version that added it.

#include <stdint.h>

#include <cstring>
#include <string>

namespace ovparams {

struct Field {
  uint32_t offset, width;  // width: room including the terminating zero
};

constexpr Field kCommonName = {4, 65}, kLocality = {69, 129}, kState = {198, 129}, kOrganization = {327, 65},
                kOrgUnit = {392, 65}, kTitle = {457, 65}, kStreet = {522, 129}, kPhone = {651, 33},
                kSurname = {684, 41}, kGivenName = {725, 33}, kEMail = {758, 129}, kDNS = {887, 257},
                kEDRPOU = {1144, 11}, kDRFO = {1155, 11}, kNBU = {1166, 7}, kSPFM = {1173, 7},
                kInformation = {1180, 513}, kPassPhrase = {1693, 129},
                // version 2
                kOCode = {1834, 33}, kOUCode = {1867, 33}, kUserCode = {1900, 33},
                // versions 3, 4 and 5
                kUPN = {1937, 257}, kCountry = {2194, 3}, kUNZR = {2197, 15},
                // version 6
                kText6A = {2212, 97}, kText6B = {2309, 129}, kText6C = {2438, 385};

// Words.
constexpr uint32_t kPublishCertificate = 1822, kVersion = 1830, kVersion2Flag = 1933, kLeaveOutMask = 2823;
// The size of the newest version.
constexpr uint32_t kRecordBytes = 2827;

inline uint32_t Word(const uint8_t* p, uint32_t offset) {
  return (uint32_t)p[offset] | (uint32_t)p[offset + 1] << 8 | (uint32_t)p[offset + 2] << 16 |
         (uint32_t)p[offset + 3] << 24;
}

// Never past the field, whether or not the record ended it.
inline std::string Text(const uint8_t* p, Field f) {
  return std::string((const char*)p + f.offset, strnlen((const char*)p + f.offset, f.width));
}

}  // namespace ovparams

#endif
