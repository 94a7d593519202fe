#ifndef OVSIGN_FORMATS_MESSAGES_RECORDTESTSUPPORT_H
#define OVSIGN_FORMATS_MESSAGES_RECORDTESTSUPPORT_H

// What the record tests share: the 32-bit words of a record's bytes, and
// the bytes as a blob.

#include <cstdint>
#include <vector>

#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/messages/RegistrationRecords.h"

namespace recordtest {

using Bytes = std::vector<uint8_t>;
using spkisigning::AsBlob;

inline uint32_t U32(const Bytes& b, size_t at) { return ovreg::ReadU32(b.data() + at); }
inline void SetU32(Bytes& b, size_t at, uint32_t v) { ovreg::WriteU32(b.data() + at, v); }

}  // namespace recordtest

#endif
