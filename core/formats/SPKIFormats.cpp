/*
 * Implements the adapter's ground services: blobs and raw memory, whole-file reading and writing,
 * conversion between UTC and national time, and buffers for subject attributes. Everything
 * allocated here goes through AllocBlob and FreeBlob, which use the formats library when the
 * object has one and the C heap otherwise, so memory must go back through the same object. Time
 * conversion goes through IsSummerTime and AddHours unless the UTC flag turns it into a plain
 * copy. Most bodies run inside SPKIGuard, which is given the failure result.
 */
#include "formats/SPKIFormats.h"

#include <cstdlib>
#include <cstring>

#include "formats/SPKIFormatsGuard.h"
#include "frame/CalendarTime.h"

namespace {

const LONGLONG kHour = 36000000000LL;  // in 100-ns units

// Joins the two halves into one count of 100-ns units; FromUnits is the inverse. High 1 and low 2
// give 4294967298. The mask keeps the low half to 32 bits even where DWORD is wider.
ULONGLONG ToUnits(const FILETIME& ft) { return ((ULONGLONG)ft.dwHighDateTime << 32) | (ft.dwLowDateTime & 0xFFFFFFFFUL); }

FILETIME FromUnits(ULONGLONG v) {
  FILETIME ft;
  ft.dwLowDateTime = (DWORD)(v & 0xFFFFFFFFULL);
  ft.dwHighDateTime = (DWORD)(v >> 32);
  return ft;
}

struct AttributeLength {
  const char* oid;
  ULONGLONG length;
};

// Lengths are in characters without the terminator, which AllocAttributeBuffers adds. Identifiers
// are matched as exact text.
const AttributeLength kAttributeLengths[] = {
    {"1.2.804.2.1.1.1.11.1.4.1.1", 10}, {"1.2.804.2.1.1.1.11.1.4.2.1", 10}, {"1.2.804.2.1.1.1.11.1.4.3.1", 6},
    {"1.2.804.2.1.1.1.11.1.4.4.1", 6},  {"1.2.804.2.1.1.1.11.1.4.5.1", 32}, {"1.2.804.2.1.1.1.11.1.4.6.1", 32},
    {"1.2.804.2.1.1.1.11.1.4.7.1", 32}, {"1.2.804.2.1.1.1.11.1.4.11.1", 14}, {"2.5.4.5", 64},
    {"2.5.4.6", 2},                     {"2.5.4.8", 128},                   {"2.5.4.7", 128},
    {"2.5.4.10", 64},                   {"2.5.4.11", 64},                   {"2.5.4.3", 64},
    {"2.5.4.4", 40},                    {"2.5.4.42", 32},                   {"2.5.4.12", 64},
    {"2.5.4.97", 32},
};

}  // namespace

// The three pointers are borrowed: the defaulted destructor releases none of them, so they must
// outlive this object.
SPKIFormats::SPKIFormats(CSP* pCSP, CSPI* pCSPI, IPKIFormatsLibrary* pLibrary)
    : m_pCSP(pCSP), m_pCSPI(pCSPI), m_pLibrary(pLibrary) {}

IPKIFormatsLibrary* SPKIFormats::GetPKIInterface() { return m_pLibrary; }

CSP* SPKIFormats::GetCSP() { return m_pCSP; }

// ---- Memory ---------------------------------------------------------------

BOOL SPKIFormats::AllocBlob(Blob* pBlob, ULONGLONG size) {
  if (!pBlob) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The caller's blob is written only on success. For size 0 the library may give a null
    // pointer, and that still counts as success.
    if (m_pLibrary) {
      Blob b = {0, nullptr};
      // The library's blobs come zeroed: clearing them again would touch
      // every page of a large content twice.
      if (m_pLibrary->AllocBlob(&b, size) != 0 || (!b.data && size)) return FALSE;
      *pBlob = b;
      return TRUE;
    }
    // At least one byte is asked for, so that size 0 does not come back as null and look like a
    // failure. The bytes are zeroed, as the library's are.
    void* p = calloc(size ? (size_t)size : 1, 1);
    if (!p) return FALSE;
    pBlob->data = (BYTE*)p;
    pBlob->length = (DWORD)size;
    return TRUE;
  });
}

void SPKIFormats::FreeBlob(Blob* pBlob) {
  if (!pBlob || !pBlob->data) return;
  SPKIGuard(0, [&] {
    if (m_pLibrary) {
      // The library wipes its blobs as it frees them.
      Blob b = *pBlob;
      // The library gets a copy; the caller's own blob is cleared below whatever happens to that
      // copy.
      m_pLibrary->FreeBlob(&b);
    } else {
      explicit_bzero(pBlob->data, pBlob->length);
      free(pBlob->data);
    }
    // A cleared blob makes a second FreeBlob return at once instead of freeing twice.
    pBlob->data = nullptr;
    pBlob->length = 0;
    return 0;
  });
}

void* SPKIFormats::AllocMemory(ULONGLONG size) {
  Blob b = {0, nullptr};
  return AllocBlob(&b, size) ? b.data : nullptr;
}

void SPKIFormats::FreeMemory(void* pData) {
  if (!pData) return;
  // AllocMemory gave out only the pointer, so the blob is rebuilt with length 0.
  Blob b = {0, (BYTE*)pData};
  FreeBlob(&b);
}

BOOL SPKIFormats::CompareBlobs(const Blob* pA, const Blob* pB) {
  if (!pA || !pB || pA->length != pB->length) return FALSE;
  // Two empty blobs are equal whatever their pointers, so this must come before the null-data
  // test.
  if (pA->length == 0) return TRUE;
  if (!pA->data || !pB->data) return FALSE;
  return memcmp(pA->data, pB->data, pA->length) == 0;
}

// ---- Files ----------------------------------------------------------------

BOOL SPKIFormats::OpenFile(LPCSTR pszPath, uint32_t dwAccess, uint32_t dwShare, uint32_t dwCreation,
                           uint32_t dwAttributes, HANDLE* phFile) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    HANDLE h = CreateFile(pszPath, dwAccess, dwShare, nullptr, dwCreation, dwAttributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    // Without a place for the handle the call only tests whether the file opens, though dwCreation
    // still takes effect.
    if (phFile)
      *phFile = h;
    else
      CloseHandle(h);
    return TRUE;
  });
}

BOOL SPKIFormats::FindFirstFileInDir(LPCSTR pszPattern, HANDLE* phFind, WIN32_FIND_DATA* pFindData) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    HANDLE h = FindFirstFile(pszPattern, pFindData);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    if (phFind)
      *phFind = h;
    else
      FindClose(h);
    return TRUE;
  });
}

BOOL SPKIFormats::FindNextFileInDir(HANDLE hFind, WIN32_FIND_DATA* pFindData) {
  // FALSE means the end of the listing as well as a failure.
  return SPKIGuard(FALSE, [&] { return FindNextFile(hFind, pFindData); });
}

BOOL SPKIFormats::ReadFileToBlob(LPCSTR pszPath, Blob* pBlob) {
  if (!pBlob) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Others may write to the file while it is read, which is why the byte count is checked
    // afterwards.
    HANDLE h = CreateFile(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD high = 0;
    DWORD size = GetFileSize(h, &high);
    // Files of 4 GiB or more are refused, since a blob's length has to hold the size. A file of
    // 4294967295 bytes is refused too, its size being the same as the error value.
    if (size == INVALID_FILE_SIZE || high != 0) {
      CloseHandle(h);
      return FALSE;
    }
    Blob b = {0, nullptr};
    if (!AllocBlob(&b, size)) {
      CloseHandle(h);
      return FALSE;
    }
    DWORD read = 0;
    // An empty file is a success and needs no read.
    BOOL ok = size == 0 || ReadFile(h, b.data, size, &read, nullptr);
    CloseHandle(h);
    // A short read counts as failure, so the caller never gets a partly filled blob.
    if (!ok || (size != 0 && read != b.length)) {
      FreeBlob(&b);
      return FALSE;
    }
    *pBlob = b;
    return TRUE;
  });
}

BOOL SPKIFormats::WriteBlobToFile(LPCSTR pszPath, const Blob* pBlob) {
  if (!pBlob) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // An existing file is emptied here, before anything is written.
    HANDLE h = CreateFile(pszPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD written = 0;
    BOOL ok = pBlob->length == 0 || WriteFile(h, pBlob->data, pBlob->length, &written, nullptr);
    CloseHandle(h);
    if (!ok || (pBlob->length != 0 && written != pBlob->length)) {
      // A partial file is removed; after a failed write neither the old content nor the new
      // remains.
      DeleteFile(pszPath);
      return FALSE;
    }
    return TRUE;
  });
}

// ---- Times ----------------------------------------------------------------

int32_t SPKIFormats::CompareSystemTimes(const SYSTEMTIME* pA, const SYSTEMTIME* pB) {
  return SPKIGuard((int32_t)-1, [&]() -> int32_t {
    FILETIME a, b;
    // -1 means "earlier" but also a null or unconvertible time. IsSummerTime relies on this: such
    // a time fails its first comparison and counts as winter.
    if (!pA || !pB || !SystemTimeToFileTime(pA, &a) || !SystemTimeToFileTime(pB, &b)) return -1;
    return (int32_t)CompareFileTime(&a, &b);
  });
}

void SPKIFormats::GetSummerTimeStart(WORD wYear, SYSTEMTIME* pTime) {
  // Finds the last Sunday of March; q counts the leap days since 1900, which holds for 1900 to
  // 2099. For 2024, q is 31, (130 + 31) % 7 is 0, and the day is 31.
  int q = (wYear - 1900) / 4;
  memset(pTime, 0, sizeof *pTime);
  pTime->wYear = wYear;
  pTime->wMonth = 3;
  pTime->wDay = (WORD)(31 - ((wYear - 1894 + q) % 7));
}

void SPKIFormats::GetSummerTimeEnd(WORD wYear, SYSTEMTIME* pTime) {
  // The same count for the last Sunday of October: for 2024, (127 + 31) % 7 is 4, and the day is
  // 27.
  int q = (wYear - 1900) / 4;
  memset(pTime, 0, sizeof *pTime);
  pTime->wYear = wYear;
  pTime->wMonth = 10;
  pTime->wDay = (WORD)(31 - ((wYear - 1897 + q) % 7));
}

BOOL SPKIFormats::IsSummerTime(const SYSTEMTIME* pTime, BOOL bUTC) {
  SYSTEMTIME start, end;
  GetSummerTimeStart(pTime->wYear, &start);
  GetSummerTimeEnd(pTime->wYear, &end);
  // Both changes fall at 01:00 UTC, which is 04:00 in summer time. On the autumn day the repeated
  // local hour from 03:00 to 04:00 therefore counts as summer.
  start.wHour = end.wHour = bUTC ? 1 : 4;
  return CompareSystemTimes(pTime, &start) >= 0 && CompareSystemTimes(pTime, &end) < 0;
}

BOOL SPKIFormats::AddHours(const SYSTEMTIME* pIn, SYSTEMTIME* pOut, LONGLONG hours) {
  FILETIME ft;
  if (!SystemTimeToFileTime(pIn, &ft)) return FALSE;
  // Negative hours work through unsigned wrap-around: adding the converted value of -2 hours
  // subtracts 72000000000 units.
  ULONGLONG v = ToUnits(ft) + (ULONGLONG)(hours * kHour);
  FILETIME moved = FromUnits(v);
  // A local result leaves *pOut untouched on failure and lets pIn and pOut be the same object.
  SYSTEMTIME result;
  if (!FileTimeToSystemTime(&moved, &result)) return FALSE;
  *pOut = result;
  return TRUE;
}

BOOL SPKIFormats::UTCToLocalTime(const SYSTEMTIME* pUTC, SYSTEMTIME* pLocal) {
  if (!pUTC || !pLocal) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (m_dwUseUTCTime) {
      *pLocal = *pUTC;
      return TRUE;
    }
    // On 31 March 2024, 00:59 UTC becomes 02:59 and 01:00 UTC becomes 04:00.
    return AddHours(pUTC, pLocal, IsSummerTime(pUTC, TRUE) ? 3 : 2);
  });
}

// A local time that is no calendar time is refused in both modes.
BOOL SPKIFormats::LocalTimeToUTC(const SYSTEMTIME* pLocal, SYSTEMTIME* pUTC) {
  if (!pUTC || !IsCalendarTime(pLocal)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (m_dwUseUTCTime) {
      *pUTC = *pLocal;
      return TRUE;
    }
    // The local time itself decides the season: 03:30 on 27 October 2024 counts as summer and
    // gives 00:30 UTC.
    return AddHours(pLocal, pUTC, IsSummerTime(pLocal, FALSE) ? -3 : -2);
  });
}

// ---- Flags ----------------------------------------------------------------

void SPKIFormats::SetMakePFXContainer(uint32_t dwValue) { m_dwMakePFXContainer = dwValue; }
// Any nonzero value makes both conversions copy the time unchanged.
void SPKIFormats::SetUseUTCTime(uint32_t dwValue) { m_dwUseUTCTime = dwValue; }
void SPKIFormats::SetMarkKeyAttributes(uint32_t dwValue) { m_dwMarkKeyAttributes = dwValue; }

// ---- Subject attributes ---------------------------------------------------

BOOL SPKIFormats::GetAttributeMaxLength(LPCSTR pszOID, ULONGLONG* pMaxLength) {
  if (!pszOID) return FALSE;
  for (const auto& a : kAttributeLengths)
    if (strcmp(pszOID, a.oid) == 0) {
      // A null pMaxLength just asks whether the identifier is known; for an unknown one the output
      // is left as it was.
      if (pMaxLength) *pMaxLength = a.length;
      return TRUE;
    }
  return FALSE;
}

void** SPKIFormats::AllocAttributeBuffers(int32_t count, LPCSTR* ppszOIDs, int32_t charSize) {
  if (count <= 0 || !ppszOIDs || charSize <= 0) return nullptr;
  void** buffers = (void**)AllocMemory((ULONGLONG)count * sizeof(void*));
  if (!buffers) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    ULONGLONG length = 0;
    // An unknown or null identifier is no error: its slot stays null, as the array came zeroed.
    if (!GetAttributeMaxLength(ppszOIDs[i], &length)) continue;
    buffers[i] = AllocMemory((length + 1) * (ULONGLONG)charSize);
    if (!buffers[i]) {
      // Only the i slots before the failed one are filled, so i is the count to free.
      FreeAttributeBuffers(i, buffers);
      return nullptr;
    }
  }
  return buffers;
}

void SPKIFormats::FreeAttributeBuffers(int32_t count, void** ppBuffers) {
  if (!ppBuffers) return;
  // The count must be the one used for allocation, because the array does not record it. The array
  // itself goes last, after its slots have been read.
  for (int32_t i = 0; i < count; ++i)
    if (ppBuffers[i]) FreeMemory(ppBuffers[i]);
  FreeMemory(ppBuffers);
}
