/*
 * Reads and writes ZIP archives in memory through libzip, one archive per object at a time.
 * m_pArchive tells whether an archive is open and m_pTarget whether it is open for writing, and
 * the public calls test them before use. For reading, OpenForRead checks the declared sizes first,
 * then the entry calls find an entry and ReadIndex inflates it. For writing, OpenForWrite is
 * followed by entries that go through Add, and GetArchive finishes the archive and closes the
 * object, even when finishing fails.
 */
#include "XSECZipArchive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zip.h>

namespace {

// What libzip writes for an archive without entries: nothing. An empty
// archive is its end record alone.
const uint8_t kEmptyArchive[22] = {0x50, 0x4b, 0x05, 0x06};

// For example -1 becomes 6 and 12 becomes 9; 0 passes through, and Add turns it into storing.
int NormalLevel(int level) {
  if (level < 0) return 6;
  return level > 9 ? 9 : level;
}

}  // namespace

DWORD XSECZipArchive::OpenForRead(const uint8_t* pbData, uint64_t cbData) {
  if (m_pArchive != nullptr) return XSECZipBadArgument;
  if (pbData == nullptr) return XSECZipFailed;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* pSource = zip_source_buffer_create(pbData, cbData, 0, &error);
  zip_t* pArchive = pSource != nullptr ? zip_open_from_source(pSource, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (pArchive == nullptr) {
    // libzip takes the source over only when the open succeeds, so it is freed here on failure and
    // must not be freed after success.
    if (pSource != nullptr) zip_source_free(pSource);
    return XSECZipFailed;
  }
  m_pArchive = pArchive;
  m_level = 6;
  // The limits hold on what the central directory declares, before any
  // entry is inflated; reading then holds each entry to its declared size.
  const zip_int64_t n = zip_get_num_entries(pArchive, 0);
  bool bUsable = n >= 0 && (uint64_t)n <= kZipMaxEntries;
  uint64_t cbTotal = 0;
  for (zip_int64_t i = 0; bUsable && i < n; ++i) {
    zip_stat_t st;
    // An entry without both sizes declared is refused, since the limits below could not be tested.
    if (zip_stat_index(pArchive, (zip_uint64_t)i, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
        (st.valid & ZIP_STAT_COMP_SIZE) == 0) {
      bUsable = false;
      break;
    }
    // A huge size could wrap this sum, but that entry fails its own size limit in the same test,
    // and the loop ends there.
    cbTotal += st.size;
    // Dividing instead of multiplying keeps the ratio test from overflowing. An entry of 200 MiB
    // needs at least 2 MiB compressed; one of 1 MiB or less skips the ratio.
    bUsable = st.size <= kZipMaxEntrySize && cbTotal <= kZipMaxTotalSize &&
              (st.size <= kZipRatioFloor || st.size / kZipMaxRatio <= st.comp_size);
  }
  if (bUsable) return XSECZipOK;
  // The archive is already stored in the object, so it is closed to let another open succeed.
  Close();
  return XSECZipBadArgument;
}

DWORD XSECZipArchive::OpenForWrite(int level) {
  if (m_pArchive != nullptr) return XSECZipBadArgument;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* pTarget = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* pArchive = pTarget != nullptr ? zip_open_from_source(pTarget, ZIP_TRUNCATE, &error) : nullptr;
  zip_error_fini(&error);
  if (pArchive == nullptr) {
    if (pTarget != nullptr) zip_source_free(pTarget);
    return XSECZipFailed;
  }
  // The target outlives the archive: the finished bytes are read from it.
  zip_source_keep(pTarget);
  m_pArchive = pArchive;
  m_pTarget = pTarget;
  m_level = NormalLevel(level);
  return XSECZipOK;
}

DWORD XSECZipArchive::GetEntriesCount(uint64_t* pqwCount) {
  if (m_pArchive == nullptr) return XSECZipNotOpen;
  const zip_int64_t n = zip_get_num_entries(m_pArchive, 0);
  if (pqwCount == nullptr || n < 0) return XSECZipBadArgument;
  *pqwCount = (uint64_t)n;
  return XSECZipOK;
}

// The buffer must hold cbSize bytes. One read may return fewer bytes than asked for, hence the
// loop; an end or error before cbSize is a failure, and the buffer may then be partly filled.
DWORD XSECZipArchive::ReadIndex(uint64_t qwIndex, uint64_t cbSize, uint8_t* pbBuffer) {
  zip_file_t* pFile = zip_fopen_index(m_pArchive, qwIndex, 0);
  if (pFile == nullptr) return XSECZipFailed;
  uint64_t cbRead = 0;
  bool bRight = true;
  while (bRight && cbRead < cbSize) {
    const zip_int64_t cb = zip_fread(pFile, pbBuffer + cbRead, cbSize - cbRead);
    if (cb <= 0) bRight = false;
    else cbRead += (uint64_t)cb;
  }
  // Nothing may follow the declared size: an entry that inflates further
  // would be a different entry to another reader.
  uint8_t extra;
  // Only 0, a clean end, is accepted. This read also takes libzip to the end of the data, where it
  // compares the checksum; for an empty entry it is the only read.
  if (bRight && zip_fread(pFile, &extra, 1) != 0) bRight = false;
  if (zip_fclose(pFile) != 0) bRight = false;
  return bRight ? XSECZipOK : XSECZipFailed;
}

DWORD XSECZipArchive::ReadEntry(const char* pszName, uint8_t* pbBuffer, uint64_t* pcbSize) {
  if (m_pArchive == nullptr) return XSECZipNotOpen;
  if (pcbSize == nullptr || pszName == nullptr) return XSECZipBadArgument;
  const zip_int64_t index = zip_name_locate(m_pArchive, pszName, 0);
  zip_stat_t st;
  if (index < 0 || zip_stat_index(m_pArchive, (zip_uint64_t)index, 0, &st) != 0) return XSECZipBadArgument;
  const size_t cchName = strlen(st.name);
  // A name ending in a slash is a directory and is refused even when only the size is asked for.
  // The length test guards the index for an empty name.
  if (cchName != 0 && st.name[cchName - 1] == '/') return XSECZipBadArgument;
  const uint64_t cbNeeded = st.size;
  if (pbBuffer == nullptr) {
    *pcbSize = cbNeeded;
    return XSECZipOK;
  }
  if (*pcbSize < cbNeeded) {
    *pcbSize = cbNeeded;
    return XSECZipBadArgument;
  }
  *pcbSize = cbNeeded;
  return ReadIndex((uint64_t)index, cbNeeded, pbBuffer);
}

// Asks ReadEntry for the size, then for the bytes. The outs are set only after both calls succeed,
// and a caller who wants just the size still has the entry inflated and checked.
DWORD XSECZipArchive::ReadEntryAlloc(const char* pszName, ZipBytes* ppbData, uint64_t* pcbSize) {
  if (ppbData == nullptr && pcbSize == nullptr) return XSECZipBadArgument;
  uint64_t cb = 0;
  if (DWORD r = ReadEntry(pszName, nullptr, &cb)) return r;
  // An empty entry gets one byte, so the caller receives a real pointer with size 0.
  ZipBytes pb(new (std::nothrow) uint8_t[cb != 0 ? cb : 1]);
  if (!pb) return XSECZipFailed;
  if (DWORD r = ReadEntry(pszName, pb.get(), &cb)) return r;
  if (ppbData != nullptr) *ppbData = std::move(pb);
  if (pcbSize != nullptr) *pcbSize = cb;
  return XSECZipOK;
}

DWORD XSECZipArchive::GetEntryByIndex(uint64_t qwIndex, char* pszName, BOOL* pbDirectory, ZipBytes* ppbData,
                                      uint64_t* pcbSize) {
  if (m_pArchive == nullptr) return XSECZipNotOpen;
  const zip_int64_t n = zip_get_num_entries(m_pArchive, 0);
  if (n < 0 || qwIndex >= (uint64_t)n) return XSECZipBadIndex;
  zip_stat_t st;
  if (zip_stat_index(m_pArchive, qwIndex, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0)
    return XSECZipBadArgument;
  const size_t cchName = strlen(st.name);
  // A name of 1023 bytes fits with its NUL; 1024 bytes are refused.
  if (cchName >= kZipNameChars) return XSECZipBadArgument;
  // libzip reads a stored name with control bytes as code page 437, where
  // they are pictures; other readers take the bytes as they are.
  const char* pszRaw = zip_get_name(m_pArchive, qwIndex, ZIP_FL_ENC_RAW);
  if (pszRaw == nullptr) return XSECZipBadArgument;
  for (const char* p = pszRaw; *p != 0; ++p)
    if ((unsigned char)*p < 0x20 || *p == 0x7f) return XSECZipBadArgument;
  const bool bDirectory = cchName != 0 && st.name[cchName - 1] == '/';
  if (pszName != nullptr) memcpy(pszName, st.name, cchName + 1);
  if (pbDirectory != nullptr) *pbDirectory = bDirectory ? TRUE : FALSE;
  // For a directory the data outs stay untouched. The name and flag are written before the bytes
  // are read, so they are set even when that read fails.
  if (ppbData == nullptr || pcbSize == nullptr || bDirectory) return XSECZipOK;
  ZipBytes pb(new (std::nothrow) uint8_t[st.size != 0 ? st.size : 1]);
  if (!pb) return XSECZipFailed;
  if (DWORD r = ReadIndex(qwIndex, st.size, pb.get())) return r;
  *ppbData = std::move(pb);
  *pcbSize = st.size;
  return XSECZipOK;
}

// An archive opened for reading has no target, so adding to it gives XSECZipNotOpen.
DWORD XSECZipArchive::Add(const char* pszName, const uint8_t* pbData, uint64_t cbData, int level) {
  if (m_pArchive == nullptr || m_pTarget == nullptr) return XSECZipNotOpen;
  if (pszName == nullptr || (pbData == nullptr && cbData != 0)) return XSECZipBadArgument;
  // libzip reads the bytes only when the archive is finished: it gets its
  // own copy, which it frees (it keeps no pointer to an empty one).
  void* pCopy = cbData != 0 ? malloc(cbData) : nullptr;
  if (cbData != 0 && pCopy == nullptr) return XSECZipFailed;
  if (cbData != 0) memcpy(pCopy, pbData, cbData);
  zip_source_t* pSource = zip_source_buffer(m_pArchive, pCopy, cbData, pCopy != nullptr ? 1 : 0);
  if (pSource == nullptr) {
    free(pCopy);
    return XSECZipFailed;
  }
  // Without an overwrite flag libzip refuses a name the archive already holds, which gives
  // XSECZipBadArgument.
  const zip_int64_t index = zip_file_add(m_pArchive, pszName, pSource, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The source owns the copy by now, so freeing the source frees both; a separate free of pCopy
    // would be a second one.
    zip_source_free(pSource);
    return XSECZipBadArgument;
  }
  const zip_int32_t method = level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  if (zip_set_file_compression(m_pArchive, (zip_uint64_t)index, method, (zip_uint32_t)level) != 0)
    return XSECZipFailed;
  return XSECZipOK;
}

DWORD XSECZipArchive::WriteEntry(const char* pszName, const uint8_t* pbData, uint64_t cbData) {
  return Add(pszName, pbData, cbData, m_level);
}

DWORD XSECZipArchive::WriteEntryStored(const char* pszName, const uint8_t* pbData, uint64_t cbData) {
  return Add(pszName, pbData, cbData, 0);
}

DWORD XSECZipArchive::GetArchive(ZipBytes* ppbData, uint64_t* pcbSize) {
  if (m_pArchive == nullptr || m_pTarget == nullptr) return XSECZipNotOpen;
  if (ppbData == nullptr || pcbSize == nullptr) return XSECZipBadArgument;
  // The count is taken now because a successful zip_close frees the archive.
  const zip_int64_t nEntries = zip_get_num_entries(m_pArchive, 0);
  // A failed zip_close leaves the archive allocated, so Close has to discard it.
  if (zip_close(m_pArchive) != 0) {
    Close();
    return XSECZipFailed;
  }
  // Already freed by zip_close: left set, the pointer would be discarded again by Close below.
  m_pArchive = nullptr;
  DWORD dwResult = XSECZipFailed;
  if (nEntries == 0) {
    ZipBytes pb(new (std::nothrow) uint8_t[sizeof kEmptyArchive]);
    if (pb) {
      memcpy(pb.get(), kEmptyArchive, sizeof kEmptyArchive);
      *ppbData = std::move(pb);
      *pcbSize = sizeof kEmptyArchive;
      dwResult = XSECZipOK;
    }
  } else if (zip_source_open(m_pTarget) == 0) {
    zip_int64_t cb = -1;
    // The length is the position at the end of the target; the source is then rewound for reading.
    if (zip_source_seek(m_pTarget, 0, SEEK_END) == 0) cb = zip_source_tell(m_pTarget);
    if (cb > 0 && zip_source_seek(m_pTarget, 0, SEEK_SET) == 0) {
      ZipBytes pb(new (std::nothrow) uint8_t[(size_t)cb]);
      if (pb && zip_source_read(m_pTarget, pb.get(), (zip_uint64_t)cb) == cb) {
        *ppbData = std::move(pb);
        *pcbSize = (uint64_t)cb;
        dwResult = XSECZipOK;
      }
    }
    zip_source_close(m_pTarget);
  }
  Close();
  return dwResult;
}

// Discards whatever was not finished. The target is freed separately because OpenForWrite kept its
// own reference to it. Both pointers are nulled, so a second call, or the destructor after
// GetArchive, does nothing.
DWORD XSECZipArchive::Close() {
  const bool bOpen = m_pArchive != nullptr || m_pTarget != nullptr;
  if (m_pArchive != nullptr) zip_discard(m_pArchive);
  m_pArchive = nullptr;
  if (m_pTarget != nullptr) zip_source_free(m_pTarget);
  m_pTarget = nullptr;
  return bOpen ? XSECZipOK : XSECZipNotOpen;
}
