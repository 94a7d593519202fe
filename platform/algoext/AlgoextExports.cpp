// The entry points of algoext.
#include <sys/random.h>

#include <cerrno>
#include <memory>

#include "../include/algoext/AlgoextApi.h"
#include "Guard.h"
#include "RandomnessTests.h"

namespace {

template <typename Body>
BOOL Guard(Body&& body) noexcept {
  return ov::Guard<BOOL>(FALSE, [&]() -> BOOL { return body() ? TRUE : FALSE; });
}

}  // namespace

OV_EXPORT BOOL TSCGIsEnable(void) {
  return Guard([] {
    uint8_t probe;
    // Without blocking: a source that is not yet seeded does not count.
    ssize_t n;
    // An interrupting signal says nothing about the source, so EINTR is retried; another error
    // gives FALSE.
    do {
      n = getrandom(&probe, 1, GRND_NONBLOCK);
    } while (n < 0 && errno == EINTR);
    return n == 1;
  });
}

OV_EXPORT BOOL TSCGGenerateSequence(BYTE* buffer, UINT size) {
  return Guard([&] {
    if (buffer == nullptr && size != 0) return false;
    size_t left = size;
    while (left > 0) {
      // getrandom may return fewer bytes than asked for, so the loop advances by n and requests
      // the rest. Bytes already written stay in the buffer if a later call fails.
      ssize_t n = getrandom(buffer, left, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      buffer += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  });
}

OV_EXPORT BOOL BSTestSequence(BSStatistic** statistic, const BYTE* buffer, UINT bits) {
  return Guard([&] {
    // Cleared first, so that the caller is not left with a stale pointer if a later step fails.
    if (statistic != nullptr) *statistic = nullptr;
    auto stat = std::make_unique<BSStatistic>();
    bool passed = ovalgo::RandomnessTests::Test(buffer, bits, *stat);
    // Handed over whether or not the tests passed; the caller then owns it and frees it with
    // BSReleaseStatistic.
    if (statistic != nullptr) *statistic = stat.release();
    return passed;
  });
}

OV_EXPORT BOOL BSReleaseStatistic(BSStatistic* statistic) {
  return Guard([&] {
    // Deleting null does nothing, so a null statistic also gives TRUE.
    delete statistic;
    return true;
  });
}

OV_EXPORT BOOL CRC32Count(const BYTE* data, DWORD size, UINT* crc) {
  // crc is input and output: the value found there is continued, so a new checksum starts from 0.
  return Guard([&] {
    if (crc == nullptr || (data == nullptr && size != 0)) return false;
    *crc = ovalgo::Crc32(*crc, data, size);
    return true;
  });
}
