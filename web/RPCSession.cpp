/*
 * Keeps a session's expiry as one 64-bit count of local time and fills buffers from the kernel's
 * random source. Setting and testing the expiry both read the time through NowTicks, from the
 * session's clock or, without one, from the system. A time that does not convert leaves the
 * session expired.
 */
#include "RPCSession.h"

#include <errno.h>
#include <sys/random.h>

#include <cstring>

#include "SecureWipe.h"

namespace {

// A FILETIME counts units of 100 nanoseconds.
constexpr uint64_t kTicksPerSecond = 10000000ULL;

uint64_t FileTimeTicks(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

BOOL NowTicks(const RPCSessionClock* pClock, uint64_t* pqwNow) {
  FILETIME ft;
  if (pClock != nullptr) {
    if (!pClock->Now(&ft))
      return FALSE;
  } else {
    SYSTEMTIME st;
    GetLocalTime(&st);
    if (!SystemTimeToFileTime(&st, &ft))
      return FALSE;
  }
  *pqwNow = FileTimeTicks(ft);
  return TRUE;
}

}  // namespace

BOOL RPCSessionClock::Now(FILETIME* pNow) const {
  SYSTEMTIME st;
  GetLocalTime(&st);
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft))
    return FALSE;
  const int64_t nOffset = m_nOffset.load(std::memory_order_relaxed);
  const uint64_t qwNow = FileTimeTicks(ft);
  const uint64_t qwDelta = static_cast<uint64_t>(nOffset < 0 ? -nOffset : nOffset) * kTicksPerSecond;
  // Going back past 0 would wrap to a time far ahead.
  if (nOffset < 0 && qwDelta > qwNow)
    return FALSE;
  const uint64_t qwMoved = nOffset < 0 ? qwNow - qwDelta : qwNow + qwDelta;
  pNow->dwLowDateTime = static_cast<DWORD>(qwMoved & 0xFFFFFFFFULL);
  pNow->dwHighDateTime = static_cast<DWORD>(qwMoved >> 32);
  return TRUE;
}

RPCSession::RPCSession(const RPCSessionClock* pClock) : m_pClock(pClock) { ExtendExpiry(3600); }

void RPCSession::SetId(const char* pszId) {
  // Clearing all 33 bytes first guarantees a terminator, as strncpy adds none after 32 digits.
  memset(m_szId, 0, sizeof m_szId);
  if (pszId != nullptr)
    strncpy(m_szId, pszId, kRPCSessionIdDigits);
}

BOOL RPCSession::IsExpired() const {
  uint64_t qwNow = 0;
  if (!NowTicks(m_pClock, &qwNow))
    return TRUE;
  // 0 is a time that did not convert when the expiry was set.
  const uint64_t qwExpiry = m_qwExpiry.load(std::memory_order_relaxed);
  return qwExpiry == 0 || qwNow > qwExpiry ? TRUE : FALSE;
}

void RPCSession::ExtendExpiry(DWORD dwSeconds) {
  uint64_t qwNow = 0;
  // The 64-bit constant widens the product: 3600 seconds are 36,000,000,000 ticks.
  m_qwExpiry.store(NowTicks(m_pClock, &qwNow) ? qwNow + dwSeconds * kTicksPerSecond : 0, std::memory_order_relaxed);
}

BOOL DrawRandomBytes(unsigned char* pbBuffer, size_t cbBuffer) {
  size_t cbDone = 0;
  while (cbDone < cbBuffer) {
    // May return fewer bytes than asked, so the loop goes on from cbDone.
    const ssize_t n = getrandom(pbBuffer + cbDone, cbBuffer - cbDone, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ov::SecureWipe(pbBuffer, cbBuffer);
      return FALSE;
    }
    cbDone += static_cast<size_t>(n);
  }
  return TRUE;
}
