#ifndef OVDSIG_XSECZIPARCHIVE_H
#define OVDSIG_XSECZIPARCHIVE_H

// A ZIP archive held in memory, over libzip: opened over the caller's bytes
// for reading, or empty for writing entries in order and handing the
// finished archive out.
//
// Reading trusts nothing the archive declares: the number of entries, each
// entry's and the total uncompressed size and the compression ratio are
// bounded before anything is inflated, and an entry that inflates to other
// than its declared size is refused, so a small hostile archive never costs
// more memory than the limits allow.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "winport.h"

struct zip;
struct zip_source;

// The layer's own codes.
enum XSECZipResult : DWORD {
  XSECZipOK = 0,
  XSECZipNotOpen = 1,
  XSECZipBadArgument = 2,  // also an entry that is not usable or breaks a limit
  XSECZipFailed = 6,
  XSECZipBadIndex = 7,
};

// Limits of an archive opened for reading.
constexpr uint64_t kZipMaxEntries = 10000;
constexpr uint64_t kZipMaxEntrySize = uint64_t(1) << 30;
constexpr uint64_t kZipMaxTotalSize = uint64_t(2) << 30;
// Entries above kZipRatioFloor bytes may inflate to at most this many times
// their compressed size; deflate reaches about 1000 only on runs of one byte.
constexpr uint64_t kZipMaxRatio = 100;
constexpr uint64_t kZipRatioFloor = uint64_t(1) << 20;
// The name buffer, with its NUL: a longer name is refused, never cut.
constexpr size_t kZipNameChars = 1024;

using ZipBytes = std::unique_ptr<uint8_t[]>;

class XSECZipArchive {
 public:
  XSECZipArchive() = default;
  ~XSECZipArchive() { Close(); }
  XSECZipArchive(const XSECZipArchive&) = delete;
  XSECZipArchive& operator=(const XSECZipArchive&) = delete;

  // OpenForRead opens the bytes (which must outlive the archive) and checks
  // the limits; 2 when open already or a limit is broken, 6 for bytes that
  // are no archive.
  DWORD OpenForRead(const uint8_t* pbData, uint64_t cbData);
  // OpenForWrite starts an empty archive; entries are deflated at the level
  // (0 stores, negative means 6, above 9 means 9).
  DWORD OpenForWrite(int level);
  DWORD GetEntriesCount(uint64_t* pqwCount);
  // ReadEntry: the entry of that name into the buffer; with a null buffer
  // only its size; a smaller buffer gives 2 and the size needed.
  DWORD ReadEntry(const char* pszName, uint8_t* pbBuffer, uint64_t* pcbSize);
  DWORD ReadEntryAlloc(const char* pszName, ZipBytes* ppbData, uint64_t* pcbSize);
  // GetEntryByIndex: the name (UTF-8) into a buffer of kZipNameChars, the
  // directory flag, and (for a file, when both outs are given) its bytes.
  // 7 for an index beyond the entries; 2 for a name that does not fit.
  DWORD GetEntryByIndex(uint64_t qwIndex, char* pszName, BOOL* pbDirectory, ZipBytes* ppbData, uint64_t* pcbSize);
  // WriteEntry adds an entry (UTF-8 name) at the archive's level;
  // WriteEntryStored adds it uncompressed. The bytes are copied.
  DWORD WriteEntry(const char* pszName, const uint8_t* pbData, uint64_t cbData);
  DWORD WriteEntryStored(const char* pszName, const uint8_t* pbData, uint64_t cbData);
  // GetArchive finishes the archive and hands out a copy of it; the archive
  // is closed afterwards.
  DWORD GetArchive(ZipBytes* ppbData, uint64_t* pcbSize);
  DWORD Close();

 private:
  DWORD Add(const char* pszName, const uint8_t* pbData, uint64_t cbData, int level);
  DWORD ReadIndex(uint64_t qwIndex, uint64_t cbSize, uint8_t* pbBuffer);

  zip* m_pArchive = nullptr;
  // The in-memory target of an archive being written.
  zip_source* m_pTarget = nullptr;
  int m_level = 6;
};

#endif
