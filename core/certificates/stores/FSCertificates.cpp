/*
 * Keeps the certificates of one folder in memory, indexed for searching, and writes saved and
 * deleted ones through to disk. Opening scans .cer and .crt files, then .p7b bundles; each
 * certificate becomes one entry, entered in several lookup maps and tied to the record of the file
 * it came from. A rescan uses the file records to read only new or changed files and to drop
 * entries whose file has gone. Searches narrow to a map bucket where they can and let Choose pick
 * among the matches. One recursive lock guards entries, records and maps, and the folder watcher
 * only ever tries for it. Result 2 means not open, 3 a file or watcher failure, 4 bad input, 5 not
 * found.
 */
#include "certificates/stores/FSCertificates.h"

#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "formats/SPKIFormatsGuard.h"

namespace {

// The PKCS #7 signedData content type. The bundle scan passes over other contents, and
// SaveCertificates refuses them with 4.
const char kSignedDataOID[] = "1.2.840.113549.1.7.2";
const char kCodeSigningEKU[] = "1.2.804.2.1.1.1.3.9";
constexpr size_t kText = 1024;  // the adapter's text outputs
// Times are compared as FILETIME counts of 100 nanoseconds, so one second is 10,000,000 units.
constexpr ULONGLONG kUnitsPerSecond = 10000000ULL;
// The Win32 code for the normal end of a directory search. A scan that ends with another code has
// failed and returns 3.
constexpr DWORD kNoMoreFiles = 18;

// Joins the two 32-bit halves of a FILETIME into one number, so that times can be compared and
// added to. A date that does not convert is reported only through pbOK, so a caller for whom that
// matters must pass it.
ULONGLONG Units(const SYSTEMTIME& st, bool* pbOK = nullptr) {
  FILETIME ft = {0, 0};
  const BOOL ok = SystemTimeToFileTime(&st, &ft);
  if (pbOK) *pbOK = ok != FALSE;
  return ((ULONGLONG)ft.dwHighDateTime << 32) | (ft.dwLowDateTime & 0xFFFFFFFFULL);
}

// The inverse of Units: the low 32 bits and the high 32 bits go back into their own halves.
SYSTEMTIME FromUnits(ULONGLONG v) {
  FILETIME ft = {(DWORD)(v & 0xFFFFFFFFULL), (DWORD)(v >> 32)};
  SYSTEMTIME st = {};
  FileTimeToSystemTime(&ft, &st);
  return st;
}

ULONGLONG NowUnits() {
  SYSTEMTIME now = {};
  GetSystemTime(&now);
  return Units(now);
}

// A shorter value leaves the rest of the key zero and a longer one is cut to the key's size. The
// same value must therefore be given with the same length when it is added, removed and looked up.
FSBinaryKey Key(const BYTE* p, size_t n) {
  FSBinaryKey k{};
  memcpy(k.data(), p, n < k.size() ? n : k.size());
  return k;
}

// New entries go to the end of their bucket, so the front of a bucket is the entry that was added
// first. The lookups that return front() depend on this order.
template <class Map, class K>
void AddTo(Map& map, const K& key, FSCertificateEntry* pEntry) {
  map[key].push_back(pEntry);
}

// The key must equal the one used in AddTo, so an entry's keyed fields may not change while it is
// indexed. A key or entry that is not there is ignored.
template <class Map, class K>
void RemoveFrom(Map& map, const K& key, FSCertificateEntry* pEntry) {
  auto it = map.find(key);
  if (it == map.end()) return;
  auto& bucket = it->second;
  for (auto b = bucket.begin(); b != bucket.end(); ++b)
    if (*b == pEntry) {
      bucket.erase(b);
      break;
    }
  // An empty bucket is removed at once, so a bucket that BucketOf finds holds at least one entry
  // and its callers may take front() without a test.
  if (bucket.empty()) map.erase(it);
}

// Looks up with find, not with the index operator, so a failed search does not create an empty
// bucket. The pointer leads into the map and is good only while the lock is held and the bucket
// stays.
template <class Map, class K>
const std::vector<FSCertificateEntry*>* BucketOf(const Map& map, const K& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Zero means no restriction. One shared usage bit is enough: a request for 3 accepts an entry
// whose bits are 2, while a request for 1 does not.
bool KeyKindAndUsage(const FSCertificateEntry* e, DWORD dwKeyKind, ULONGLONG qwKeyUsage) {
  if (dwKeyKind && e->dwKeyKind != dwKeyKind) return false;
  if (qwKeyUsage && !(e->qwKeyUsage & qwKeyUsage)) return false;
  return true;
}

// The subkind counts only for kind 2, where an entry of subkind 0 fits every request. Asking for
// kind 2, subkind 3 takes entries with subkind 3 or 0 and leaves out 5; for other kinds the
// subkind is ignored.
bool KindFilter(const FSCertificateEntry* e, BOOL bFilter, DWORD dwKind, DWORD dwSubKind) {
  if (!bFilter) return true;
  if (e->dwKind != dwKind) return false;
  if (dwKind == 2 && dwSubKind != 0) return e->dwSubKind == dwSubKind || e->dwSubKind == 0;
  return true;
}

// Folds case for ASCII bytes only. Bytes from 0x80 up must be identical, so letters outside ASCII
// still differ by case. Unequal lengths end the comparison first, which keeps the loop inside both
// strings.
bool EqualNoCase(const std::string& a, const char* b) {
  const size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x < 0x80) x = (unsigned char)tolower(x);
    if (y < 0x80) y = (unsigned char)tolower(y);
    if (x != y) return false;
  }
  return true;
}

// One path segment: no separators, not "." or "..", not empty.
bool IsPlainName(LPCSTR pszName) {
  if (!pszName || !*pszName) return false;
  if (!strcmp(pszName, ".") || !strcmp(pszName, "..")) return false;
  // Besides the separators, a colon is refused because on Windows it can introduce a drive or an
  // alternate data stream.
  for (const char* p = pszName; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') return false;
  // Leaves room for the extension that SaveCertificateAs appends.
  return strlen(pszName) < MAX_PATH - 8;
}

void StampOf(const WIN32_FIND_DATA& data, ULONGLONG* pSize, FILETIME* pWrite) {
  *pSize = ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
  *pWrite = data.ftLastWriteTime;
}

// The file's size and last write, read through the directory search (a scan
// has them already from its own search).
bool FileStamp(const std::string& path, ULONGLONG* pSize, FILETIME* pWrite) {
  WIN32_FIND_DATA data;
  // Uses the same kind of directory search as a scan, so the size and time stored after a write
  // have the form that FileChanged later compares them with.
  HANDLE h = FindFirstFile(path.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  StampOf(data, pSize, pWrite);
  return true;
}

// The hash identifiers of the name-hash cache, by slot, and their lengths.
const DWORD kHashIDs[9] = {1, 2, 4, 8, 16, 32, 64, 128, 256};
// Length in bytes of the hash behind each identifier. FindByHashOfType compares a value only when
// its length is exactly this; an unknown identifier gives 0.
DWORD HashLength(DWORD id) {
  switch (id) {
    case 1: case 2: case 4: case 8: case 64: return 32;
    case 16: return 20;
    case 32: return 28;
    case 128: return 48;
    case 256: return 64;
    default: return 0;
  }
}
// Turns a single-bit identifier into its index in the cache: 1 gives slot 0, 64 gives slot 6, 256
// gives slot 8. Anything else gives -1, which must not be used as an index.
int HashSlot(DWORD id) {
  for (int i = 0; i < 9; ++i)
    if (kHashIDs[i] == id) return i;
  return -1;
}

}  // namespace

// The cursor starts at the end, so an EnumNext without an EnumFirst before it finds nothing
// instead of reading an unset iterator.
FSCertificates::FSCertificates(ISPKIFormats* pFormats) : m_pFormats(pFormats) { m_cursor = m_entries.end(); }

// CloseLocked returns early when the store holds nothing and then does not join the thread. The
// second stop makes sure the watcher, whose callback uses this object, has ended before the
// members go.
FSCertificates::~FSCertificates() {
  Close();
  m_watcher.Stop();
}

// CRC-32 over a fixed field of 2068 bytes: the issuer padded with zeros, or cut, to 2048, then the
// 20 serial bytes. Different certificates can share a key, so a match must still be confirmed by
// comparing issuer and serial.
uint32_t FSCertificates::QuickKey(const std::string& issuer, const BYTE* pSerial) {
  BYTE field[2048 + 20] = {};
  memcpy(field, issuer.data(), issuer.size() < 2048 ? issuer.size() : 2048);
  memcpy(field + 2048, pSerial, 20);
  return (uint32_t)crc32(0L, field, sizeof field);
}

// The joining backslash is also where FindOrAddFile cuts a path to get the name back, so the two
// must agree.
std::string FSCertificates::PathOf(const std::string& name) const { return m_directory + "\\" + name; }

// ---- Opening, scanning, closing -------------------------------------------

DWORD FSCertificates::Open(LPCSTR pszDirectory, BOOL bAutoRefresh, BOOL /*bDeleteUnparsable*/) {
  // Files that do not parse are never deleted: a file still being copied in,
  // or one in another encoding, is skipped and read again when it changes.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return OpenLocked(pszDirectory, bAutoRefresh);
}

// Serves both opening and rescanning, with the lock held by the caller. A folder name closes what
// was open and loads from scratch; a null name keeps the present folder and entries and brings
// them up to date.
DWORD FSCertificates::OpenLocked(LPCSTR pszDirectory, BOOL bAutoRefresh) {
  m_bAutoRefresh = bAutoRefresh ? 1 : 0;
  if (!bAutoRefresh) m_watcher.RequestStop();
  if (pszDirectory) {
    CloseLocked();
    m_directory = pszDirectory;
    // Drops trailing separators because PathOf adds its own: "certs\\" becomes "certs". A path
    // that is one separator alone stays as it is.
    while (m_directory.size() > 1 && (m_directory.back() == '\\' || m_directory.back() == '/'))
      m_directory.pop_back();
    m_bHasDirectory = true;
  } else if (!m_bHasDirectory) {
    // With no folder known the store opens for entries in memory only; there is nothing to scan or
    // watch.
    m_bOpened = 1;
    m_bInitialLoad = 0;
    return 0;
  }
  // Clears the mark on every record. FileChanged and FindOrAddFile set it again for files the
  // scans meet, so a record still unmarked afterwards belongs to a file that is no longer there.
  for (FSFileRecord& r : m_files) r.dwSeen = 0;
  // The order decides which file owns a certificate found twice, since AddEntry ignores repeats.
  // On a first load, one present in both a.cer and b.p7b belongs to a.cer.
  DWORD code = ScanSingles("cer");
  if (code == 0) code = ScanSingles("crt");
  if (code == 0) code = ScanBundles();
  // A failed directory search closes the whole store, so callers do not work with a half-read
  // folder.
  if (code != 0) {
    CloseLocked();
    return code;
  }
  // Files gone from the folder take their entries with them, in one walk.
  std::unordered_set<FSFileRecord*> gone;
  for (FSFileRecord& r : m_files)
    if (!r.dwSeen) gone.insert(&r);
  if (!gone.empty()) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      // The iterator moves on before the entry is freed, because FreeEntry erases the list node it
      // stood on.
      FSCertificateEntry* e = (it++)->get();
      if (e->pFile && gone.count(e->pFile)) FreeEntry(e);
    }
    // Records go only after the entries that point to them. The name is erased from the map first,
    // while the record that holds it still exists.
    for (auto it = m_files.begin(); it != m_files.end();) {
      if (gone.count(&*it)) {
        m_fileByName.erase(it->name);
        it = m_files.erase(it);
      } else {
        ++it;
      }
    }
  }
  m_bOpened = 1;
  if (m_bAutoRefresh && !m_watcher.Running()) {
    // Started only after a complete scan, with the store marked open. The callback runs on the
    // watcher's own thread and reports its rescan's result code.
    const bool started = m_watcher.Start(m_directory, [this]() -> DWORD {
      // Never block on the store lock: a Close holding it waits for this thread.
      while (!m_lock.try_lock()) {
        // Closing requests the stop before it joins the thread, so this loop ends even while the
        // closing thread keeps the lock.
        if (m_watcher.StopRequested()) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // Takes over the lock that try_lock has already gained, so that it is released on every
      // return below.
      std::lock_guard<std::recursive_mutex> held(m_lock, std::adopt_lock);
      // The store may have been closed, or auto-refresh turned off, while this thread was waiting
      // for the lock.
      if (m_watcher.StopRequested() || !m_bOpened || !m_bAutoRefresh) return 0;
      return OpenLocked(nullptr, TRUE);
    });
    // A store asked to follow its folder does not stay open without a watcher: everything is
    // released and the open fails with 3.
    if (!started) {
      CloseLocked();
      return 3;
    }
  }
  // From here on a scan skips files whose record shows no change.
  m_bInitialLoad = 0;
  return 0;
}

// Reads the files of one extension, each holding a single certificate. A file that cannot be read
// or decoded is skipped and does not fail the scan; only the directory search itself can do that.
DWORD FSCertificates::ScanSingles(const char* pszExtension) {
  const std::string pattern = m_directory + "\\*." + pszExtension;
  WIN32_FIND_DATA data;
  HANDLE hFind = INVALID_HANDLE_VALUE;
  if (!m_pFormats->FindFirstFileInDir(pattern.c_str(), &hFind, &data)) {
    const DWORD error = GetLastError();
    // A folder without matching files is an ordinary empty result, not an error.
    return (error == ERROR_FILE_NOT_FOUND || error == kNoMoreFiles) ? 0 : 3;
  }
  do {
    // In a do-while loop, continue jumps to the condition, so a skipped item still moves the
    // search to the next file.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string path = PathOf(data.cFileName);
    // FileChanged also marks a known file as seen, so it must be called even for files that turn
    // out unchanged. A first load can do without it: there are no records yet, and FindOrAddFile
    // sets the mark.
    if (!m_bInitialLoad && !FileChanged(data)) continue;
    Blob blob = {0, nullptr};
    if (!m_pFormats->ReadFileToBlob(path.c_str(), &blob)) continue;
    IPKICertificate* pCertificate = nullptr;
    const BOOL decoded = m_pFormats->DecodeCertificate(&blob, &pCertificate);
    m_pFormats->FreeBlob(&blob);
    if (!decoded) continue;
    FSFileRecord* pRecord = nullptr;
    // The record is made or restamped only after a successful decode. A file caught half copied
    // therefore still counts as new or changed at the next rescan and is tried again.
    if (FindOrAddFile(path, &data, &pRecord) == 0) AddEntry(pCertificate, pRecord, nullptr);
    // AddEntry takes a reference of its own when it keeps the certificate, so the one from
    // decoding is given back in either case.
    pCertificate->Release();
  } while (m_pFormats->FindNextFileInDir(hFind, &data));
  // The error is read before FindClose, which could replace it.
  const DWORD end = GetLastError();
  FindClose(hFind);
  return end == kNoMoreFiles ? 0 : 3;
}

// Works like ScanSingles, but one .p7b file may yield many entries that all share its record.
// FileChanged can be asked on a first load too, as it answers true for a file without a record.
DWORD FSCertificates::ScanBundles() {
  const std::string pattern = m_directory + "\\*.p7b";
  WIN32_FIND_DATA data;
  HANDLE hFind = INVALID_HANDLE_VALUE;
  if (!m_pFormats->FindFirstFileInDir(pattern.c_str(), &hFind, &data)) {
    const DWORD error = GetLastError();
    return (error == ERROR_FILE_NOT_FOUND || error == kNoMoreFiles) ? 0 : 3;
  }
  IPKIFormatsLibrary* pLibrary = m_pFormats->GetPKIInterface();
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string path = PathOf(data.cFileName);
    if (!FileChanged(data)) continue;
    Blob blob = {0, nullptr};
    if (!pLibrary || !m_pFormats->ReadFileToBlob(path.c_str(), &blob)) continue;
    PKIRef<IPKIContentInfo> info;
    bool decoded = pLibrary->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, info.outVoid()) == 0 &&
                   info && info->Decode(&blob) == 0;
    m_pFormats->FreeBlob(&blob);
    if (!decoded) continue;
    char type[128] = {};
    PKIRef<IPKISignedData> signedData;
    // A container of another type is passed over without a record, so each rescan looks at it
    // again.
    if (info->GetType(type, sizeof type) != 0 || strcmp(type, kSignedDataOID) != 0 ||
        info->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, signedData.outVoid()) != 0 || !signedData)
      continue;
    FSFileRecord* pRecord = nullptr;
    if (FindOrAddFile(path, &data, &pRecord) == 0) AddSignedDataCertificates(signedData.get(), pRecord);
  } while (m_pFormats->FindNextFileInDir(hFind, &data));
  const DWORD end = GetLastError();
  FindClose(hFind);
  return end == kNoMoreFiles ? 0 : 3;
}

// A certificate that cannot be extracted or added is left out and the others still go in. Only a
// failure to count them returns 4.
DWORD FSCertificates::AddSignedDataCertificates(IPKISignedData* pSignedData, FSFileRecord* pRecord) {
  DWORD count = 0;
  if (pSignedData->GetCertificateCount(&count) != 0) return 4;
  for (DWORD i = 0; i < count; ++i) {
    PKIRef<IPKICertificate> certificate;
    if (pSignedData->GetCertificate(i, certificate.out()) != 0 || !certificate) continue;
    AddEntry(certificate.get(), pRecord, nullptr);
  }
  return 0;
}

// A file without a record counts as changed. For a known one, another size or a later write time
// does, and the record is marked as seen whatever the answer.
bool FSCertificates::FileChanged(const WIN32_FIND_DATA& data) {
  auto it = m_fileByName.find(data.cFileName);
  if (it == m_fileByName.end()) return true;
  FSFileRecord* r = it->second;
  r->dwSeen = 1;
  ULONGLONG size = 0;
  FILETIME write = {0, 0};
  StampOf(data, &size, &write);
  if (size != r->qwSize) return true;
  return CompareFileTime(&write, &r->ftLastWrite) > 0;
}

// Entries and the name map hold plain pointers to records, so m_files must keep each record at its
// address while others come and go.
DWORD FSCertificates::FindOrAddFile(const std::string& path, const WIN32_FIND_DATA* pData, FSFileRecord** ppRecord) {
  const size_t slash = path.find_last_of('\\');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  FSFileRecord* r = nullptr;
  auto it = m_fileByName.find(name);
  if (it != m_fileByName.end()) {
    r = it->second;
  } else {
    m_files.emplace_back();
    r = &m_files.back();
    r->name = name;
    m_fileByName[name] = r;
  }
  *ppRecord = r;
  // A scan passes the search data it already has. After a save there is none, so the stamp is read
  // from the file just written, and 3 is returned if it cannot be found.
  if (pData)
    StampOf(*pData, &r->qwSize, &r->ftLastWrite);
  else if (!FileStamp(path, &r->qwSize, &r->ftLastWrite))
    return 3;
  r->dwSeen = 1;
  return 0;
}

// Frees the entries of the file before the record they point to. A caller that still needs one of
// them must clear its pFile first. The record pointer is dead on return.
void FSCertificates::DropFile(FSFileRecord* pRecord, bool bDeleteFile) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    FSCertificateEntry* e = (it++)->get();
    if (e->pFile == pRecord) FreeEntry(e);
  }
  if (bDeleteFile) DeleteFile(PathOf(pRecord->name).c_str());
  m_fileByName.erase(pRecord->name);
  for (auto it = m_files.begin(); it != m_files.end(); ++it)
    if (&*it == pRecord) {
      m_files.erase(it);
      break;
    }
}

void FSCertificates::Close() {
  // Asked before the lock: a rescan waiting for it gives up at once.
  m_watcher.RequestStop();
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  CloseLocked();
}

// Expects the lock to be held. The folder name is kept, so a later Open with a null name loads the
// same folder again until ForgetDirectory clears it.
void FSCertificates::CloseLocked() {
  // Nothing is loaded, so it is enough to mark the next scan as a first load.
  if (!m_bOpened && m_entries.empty() && m_files.empty()) {
    m_bInitialLoad = 1;
    return;
  }
  m_bOpened = 0;
  m_watcher.RequestStop();
  // The watcher never waits for the lock, so joining it here cannot deadlock;
  // from its own rescan it is only asked to end.
  if (!m_watcher.IsWatcherThread()) m_watcher.Stop();
  // Moved to the end first, so that freeing the entries one by one does not keep stepping the
  // cursor along.
  m_cursor = m_entries.end();
  while (!m_entries.empty()) FreeEntry(m_entries.front().get());
  // Cleared after the entries, which hold pointers into this list.
  m_files.clear();
  m_fileByName.clear();
  m_bInitialLoad = 1;
}

// Joins the thread without holding the store lock, so a rescan under way can finish. The entries
// stay and the store remains open.
void FSCertificates::StopWatcher() {
  m_bAutoRefresh = 0;
  m_watcher.Stop();
  // A rescan that was under way re-opened with auto-refresh set.
  m_bAutoRefresh = 0;
}

// Loaded entries stay. Without a folder, new certificates are kept in memory only and GetFileName
// answers 5.
void FSCertificates::ForgetDirectory() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_directory.clear();
  m_bHasDirectory = false;
}

DWORD FSCertificates::IsOpened() { return m_bOpened.load(); }

// The buffer must hold MAX_PATH characters. A longer folder name is cut to MAX_PATH - 1 and is
// still zero-terminated. Returns null when no folder is set.
LPSTR FSCertificates::GetDirectory(LPSTR pszDirectory) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bHasDirectory || !pszDirectory) return nullptr;
  const size_t n = m_directory.size() < MAX_PATH - 1 ? m_directory.size() : MAX_PATH - 1;
  memcpy(pszDirectory, m_directory.data(), n);
  pszDirectory[n] = 0;
  return pszDirectory;
}

// The new store shares the formats object but not the folder or the entries, and must be opened
// before use. The caller owns it and gives it back through DeleteNew.
DWORD FSCertificates::CreateNew(IFSCertificates** ppStore) {
  if (!ppStore) return 4;
  *ppStore = new FSCertificates(m_pFormats);
  return 0;
}

void FSCertificates::DeleteNew(IFSCertificates* pStore) { delete pStore; }

// ---- Entries --------------------------------------------------------------

// A certificate without the key-usage extension has no usage bits; it is an
// entry like any other (many CA and server certificates carry none).
bool FSCertificates::ReadKeyUsage(IPKICertificate* pCertificate, ULONGLONG* pBits) {
  if (m_pFormats->GetCertificateKeyUsage(pCertificate, pBits)) return true;
  PKIRef<IPKIKeyUsage> usage;
  *pBits = 0;
  // Tells a missing extension from an unreadable one: only the absent code is accepted, with no
  // bits set. Such an entry does not match a search that asks for a usage bit.
  return pCertificate->GetKeyUsage(usage.out()) == PKI_E_ABSENT;
}

// Collects everything in a local entry and adds it to the store only when every read has
// succeeded, so a failure changes nothing. A certificate already held returns 0 with ppEntry left
// untouched. pRecord is null for an entry that has no file.
DWORD FSCertificates::AddEntry(IPKICertificate* pCertificate, FSFileRecord* pRecord, FSCertificateEntry** ppEntry) {
  char issuer[2048] = {};
  BYTE serial[20] = {};
  if (!m_pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer, serial, nullptr)) return 4;
  const std::string issuerText = issuer;
  const uint32_t quick = QuickKey(issuerText, serial);
  // Issuer and serial number identify a certificate. The quick key only narrows the search, so
  // both are compared in full.
  if (const Bucket* same = BucketOf(m_byQuickKey, quick))
    for (FSCertificateEntry* e : *same)
      if (e->issuer == issuerText && !memcmp(e->serial, serial, 20)) return 0;

  auto entry = std::make_unique<FSCertificateEntry>();
  FSCertificateEntry* e = entry.get();
  ULONGLONG type = 0, subtype = 0;
  DWORD keyKind = 0;
  char subject[kText * 2] = {};
  bool ok = m_pFormats->GetCertificateSubjectType(pCertificate, &type, &subtype) &&
            pCertificate->GetPublicKeyKind(&keyKind) == 0 && ReadKeyUsage(pCertificate, &e->qwKeyUsage);
  // Fingerprints are computed only while they are switched on. SetCalculateFingerprints fills them
  // in later for entries added without them.
  if (ok && m_bFingerprints)
    ok = m_pFormats->GetCertificateHashValue(pCertificate, 160, e->sha1) &&
         m_pFormats->GetCertificateHashValue(pCertificate, 256, e->sha256);
  ok = ok &&
       m_pFormats->GetCertificateSubjectInfo(pCertificate, subject, e->keyID, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr) &&
       m_pFormats->GetCertificateValidity(pCertificate, &e->notBefore, &e->notAfter, nullptr, nullptr, nullptr);
  if (!ok) return 4;
  // The reference is taken after the last check that can fail, so a rejected entry is discarded
  // without owning one. FreeEntry releases it.
  pCertificate->AddRef();
  e->pCertificate = pCertificate;
  e->issuer = issuerText;
  e->subject = subject;
  memcpy(e->serial, serial, 20);
  e->dwQuickKey = quick;
  // The dates are also kept as numbers, so that Choose can compare entries without converting them
  // each time.
  e->qwNotBefore = Units(e->notBefore);
  e->qwNotAfter = Units(e->notAfter);
  e->dwKind = (DWORD)type;
  e->dwSubKind = (DWORD)subtype;
  e->dwKeyKind = keyKind;
  e->bFingerprints = m_bFingerprints != 0;
  e->pFile = pRecord;
  m_entries.push_back(std::move(entry));
  // The entry remembers its own list position, which lets FreeEntry erase it without a search.
  // List iterators stay valid while other entries are added or removed.
  e->self = std::prev(m_entries.end());
  Index(e);
  if (ppEntry) *ppEntry = e;
  return 0;
}

// Every map filled here must be emptied in Unindex with the same key, or it would keep a pointer
// to a freed entry.
void FSCertificates::Index(FSCertificateEntry* e) {
  m_members.insert(e);
  ++m_count;
  AddTo(m_byQuickKey, e->dwQuickKey, e);
  AddTo(m_byKeyID, Key(e->keyID, 32), e);
  AddTo(m_bySubject, e->subject, e);
  AddTo(m_byIssuer, e->issuer, e);
  AddTo(m_bySerialTail, m_pFormats->GetSerialNumberTail(e->serial), e);
  if (e->bFingerprints) IndexFingerprints(e);
}

void FSCertificates::IndexFingerprints(FSCertificateEntry* e) {
  AddTo(m_bySHA1, Key(e->sha1, 20), e);
  AddTo(m_bySHA256, Key(e->sha256, 32), e);
}

// Must run while the entry's fields are intact, because the keys are built from them again.
void FSCertificates::Unindex(FSCertificateEntry* e) {
  m_members.erase(e);
  --m_count;
  RemoveFrom(m_byQuickKey, e->dwQuickKey, e);
  RemoveFrom(m_byKeyID, Key(e->keyID, 32), e);
  RemoveFrom(m_bySubject, e->subject, e);
  RemoveFrom(m_byIssuer, e->issuer, e);
  RemoveFrom(m_bySerialTail, m_pFormats->GetSerialNumberTail(e->serial), e);
  // The flag must say truthfully whether the entry is in the two hash maps, since only then is it
  // taken out of them.
  if (e->bFingerprints) {
    RemoveFrom(m_bySHA1, Key(e->sha1, 20), e);
    RemoveFrom(m_bySHA256, Key(e->sha256, 32), e);
  }
}

// Removes the entry from the cursor, the maps and the list, in that order, and destroys it.
// Pointers to it are dead afterwards.
void FSCertificates::FreeEntry(FSCertificateEntry* e) {
  // Steps an enumeration off the entry that is about to go, so a walk can continue after a
  // deletion or a rescan.
  if (m_cursor != m_entries.end() && m_cursor->get() == e) ++m_cursor;
  Unindex(e);
  if (e->pCertificate) e->pCertificate->Release();
  m_entries.erase(e->self);
}

DWORD FSCertificates::GetCount(DWORD* pdwCount, BOOL bFilter, DWORD dwKind, DWORD dwSubKind) {
  if (!pdwCount) return 4;
  if (!m_bOpened) return 2;
  // The full count comes from an atomic, so it needs no lock and does not wait for a scan. A
  // filtered count has to walk the entries under the lock.
  if (!bFilter) {
    *pdwCount = (DWORD)m_count.load();
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  DWORD n = 0;
  for (const auto& e : m_entries)
    if (KindFilter(e.get(), bFilter, dwKind, dwSubKind)) ++n;
  *pdwCount = n;
  return 0;
}

// The store has a single cursor, so starting a second enumeration restarts one already under way.
DWORD FSCertificates::EnumFirst(FSCertificateEntry** ppEntry, BOOL bFilter, DWORD dwKind, DWORD dwSubKind) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  m_cursor = m_entries.begin();
  return EnumNext(ppEntry, bFilter, dwKind, dwSubKind);
}

DWORD FSCertificates::EnumNext(FSCertificateEntry** ppEntry, BOOL bFilter, DWORD dwKind, DWORD dwSubKind) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!ppEntry) return 4;
  *ppEntry = nullptr;
  if (!m_bOpened) return 2;
  while (m_cursor != m_entries.end()) {
    // The cursor moves past the entry before it is handed out, so the caller may delete that entry
    // and go on with EnumNext.
    FSCertificateEntry* e = (m_cursor++)->get();
    if (KindFilter(e, bFilter, dwKind, dwSubKind)) {
      *ppEntry = e;
      return 0;
    }
  }
  // A code of its own for the end of the walk, distinct from 5.
  return 6;
}

// ---- Status confirmation --------------------------------------------------

DWORD FSCertificates::IsStatusChecked(FSCertificateEntry* pEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened || !IsMember(pEntry) || !pEntry->dwStatusChecked) return 0;
  bool ok = false;
  const ULONGLONG until = Units(pEntry->confirmedUntil, &ok);
  if (!ok || NowUnits() <= until) return 1;
  // A lapsed confirmation is cleared when it is asked about. GetStatusCheckedFlag does not look at
  // the time and goes on showing the flag until that happens.
  pEntry->dwStatusChecked = 0;
  return 0;
}

void FSCertificates::SetStatusChecked(FSCertificateEntry* pEntry, BOOL bChecked) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened || !IsMember(pEntry)) return;
  pEntry->dwStatusChecked = bChecked ? 1 : 0;
  if (!bChecked) return;
  // Every kind, CA entries included, holds its confirmation for the interval:
  // a revoked CA must not stay confirmed until its certificate expires.
  const ULONGLONG now = NowUnits();
  const ULONGLONG notAfter = Units(pEntry->notAfter);
  // With an interval of 3600 seconds the confirmation lasts 36,000,000,000 units from now. For a
  // certificate already past its end date it is set to end at once.
  pEntry->confirmedUntil = FromUnits(notAfter > now ? now + m_qwInterval * kUnitsPerSecond : now);
}

// The end of each confirmation was worked out with the former interval, so all of them are dropped
// and must be made again.
void FSCertificates::SetStatusCheckInterval(ULONGLONG qwSeconds) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_qwInterval = qwSeconds;
  for (auto& e : m_entries) e->dwStatusChecked = 0;
}

DWORD FSCertificates::GetStatusCheckedFlag(FSCertificateEntry* pEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened || !IsMember(pEntry)) return 0;
  return pEntry->dwStatusChecked;
}

// ---- Certificates of entries ----------------------------------------------

DWORD FSCertificates::GetCertificate(FSCertificateEntry* pEntry, IPKICertificate** ppCertificate) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!ppCertificate) return 4;
  *ppCertificate = nullptr;
  if (!m_bOpened) return 2;
  // Membership is tested before the entry is read, because the caller's pointer may belong to an
  // entry that a rescan has freed.
  if (!IsMember(pEntry)) return 5;
  // The caller receives a reference of its own and must release it; the certificate then outlives
  // the entry if need be.
  if (pEntry->pCertificate->AddRef() == 0) return 4;
  *ppCertificate = pEntry->pCertificate;
  return 0;
}

// Returns 0 when the encodings are equal and 5 when they differ. It works on its own reference, so
// the lock is not held while decoding and comparing, and the entry may go meanwhile.
DWORD FSCertificates::IsSameCertificate(FSCertificateEntry* pEntry, const Blob* pEncoded) {
  PKIRef<IPKICertificate> mine;
  const DWORD code = GetCertificate(pEntry, mine.out());
  if (code != 0) return code;
  PKIRef<IPKICertificate> given;
  if (!pEncoded || !m_pFormats->DecodeCertificate(pEncoded, given.out())) return 4;
  BOOL equal = FALSE;
  if (!m_pFormats->CompareCertificateEncodings(mine.get(), given.get(), &equal)) return 4;
  return equal ? 0 : 5;
}

DWORD FSCertificates::GetFileName(FSCertificateEntry* pEntry, LPSTR pszFileName) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!pszFileName || !IsMember(pEntry) || !pEntry->pFile || !m_bHasDirectory) return 5;
  const std::string path = PathOf(pEntry->pFile->name);
  // The buffer must hold MAX_PATH characters. A longer path is cut to fit, with its terminating
  // zero.
  const size_t n = path.size() < MAX_PATH - 1 ? path.size() : MAX_PATH - 1;
  memcpy(pszFileName, path.data(), n);
  pszFileName[n] = 0;
  return 0;
}

// ---- Saving and deleting --------------------------------------------------

DWORD FSCertificates::WriteNewFile(const std::string& path, const Blob* pEncoded) {
  // The writer removes a partly written file itself.
  return m_pFormats->WriteBlobToFile(path.c_str(), pEncoded) ? 0 : 3;
}

DWORD FSCertificates::SaveCertificate(const Blob* pEncoded, FSCertificateEntry** ppEntry) {
  return SaveOne(nullptr, pEncoded, ppEntry);
}

DWORD FSCertificates::SaveCertificateAs(LPCSTR pszName, const Blob* pEncoded, FSCertificateEntry** ppEntry) {
  // The name comes from outside: it may only name a file in the folder.
  if (!IsPlainName(pszName)) return 4;
  // The extension makes ScanSingles find the file at the next load.
  const std::string name = std::string(pszName) + ".cer";
  return SaveOne(&name, pEncoded, ppEntry);
}

// Decodes and looks for a duplicate first, then writes the file, and adds the entry last. Input
// that does not decode therefore leaves no file behind.
DWORD FSCertificates::SaveOne(const std::string* pName, const Blob* pEncoded, FSCertificateEntry** ppEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  PKIRef<IPKICertificate> certificate;
  char issuer[2048] = {};
  BYTE serial[20] = {};
  if (!pEncoded || !m_pFormats->DecodeCertificate(pEncoded, certificate.out()) ||
      !m_pFormats->GetCertificateIssuerAndSerial(certificate.get(), issuer, serial, nullptr))
    return 4;
  FSCertificateEntry* found = nullptr;
  DWORD code = FindByIssuerAndSerial(issuer, serial, &found);
  // The certificate is already held: that counts as success, nothing is written, and the caller
  // gets a null entry.
  if (code == 0) {
    if (ppEntry) *ppEntry = nullptr;
    return 0;
  }
  // Not found is the answer needed to go on; any other code is passed back.
  if (code != 5) return code;
  FSFileRecord* pRecord = nullptr;
  std::string path;
  if (m_bHasDirectory) {
    if (pName) {
      path = PathOf(*pName);
    } else {
      char hex[64] = {};
      if (!m_pFormats->FormatSerialHex(serial, FALSE, hex)) return 4;
      // Serials repeat across issuers: a file of another certificate is
      // never written over, the new one takes the next free name.
      const std::string base = m_directory + "\\CA-" + hex;
      path = base + ".cer";
      // When CA-x.cer is taken, CA-x-1.cer is tried, then CA-x-2.cer and so on. If CA-x-999.cer
      // exists as well, the save gives up with 3.
      for (int i = 1; GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) {
        if (i > 999) return 3;
        path = base + "-" + std::to_string(i) + ".cer";
      }
    }
    if ((code = WriteNewFile(path, pEncoded)) != 0) return code;
    // Recording the stamp right after the write lets the watcher's next rescan see the file as
    // unchanged.
    if ((code = FindOrAddFile(path, nullptr, &pRecord)) != 0) return code;
  }
  FSCertificateEntry* added = nullptr;
  code = AddEntry(certificate.get(), pRecord, &added);
  if (code != 0) {
    // Takes the new file away again, so the folder holds nothing that the store failed to accept.
    if (pRecord) DropFile(pRecord, true);
    return code;
  }
  if (ppEntry) *ppEntry = added;
  return 0;
}

// The container is decoded and its certificates counted before anything is written. The file is
// stored whole, even when some of its certificates are already held from elsewhere.
DWORD FSCertificates::SaveCertificates(const Blob* pEncoded) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  IPKIFormatsLibrary* pLibrary = m_pFormats->GetPKIInterface();
  PKIRef<IPKIContentInfo> info;
  PKIRef<IPKISignedData> signedData;
  char type[128] = {};
  DWORD count = 0;
  if (!pEncoded || !pLibrary ||
      pLibrary->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, info.outVoid()) != 0 || !info ||
      info->Decode(pEncoded) != 0 || info->GetType(type, sizeof type) != 0 || strcmp(type, kSignedDataOID) != 0 ||
      info->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, signedData.outVoid()) != 0 || !signedData ||
      signedData->GetCertificateCount(&count) != 0)
    return 4;
  FSFileRecord* pRecord = nullptr;
  if (m_bHasDirectory) {
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    char name[64];
    // The name is built from the UTC time down to the millisecond and the number of certificates
    // in hexadecimal: 18 certificates end it in -0012.p7b.
    snprintf(name, sizeof name, "CA-%d-%02d-%02d-%02d-%02d-%02d-%03d-%04x.p7b", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, (unsigned)count);
    const std::string path = PathOf(name);
    DWORD code = WriteNewFile(path, pEncoded);
    if (code == 0) code = FindOrAddFile(path, nullptr, &pRecord);
    if (code != 0) return code;
  }
  AddSignedDataCertificates(signedData.get(), pRecord);
  return 0;
}

// A single-certificate file is deleted with its entry. A bundle is written again without the
// certificate, so the others in it stay.
DWORD FSCertificates::DeleteCertificate(FSCertificateEntry* pEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!IsMember(pEntry)) return 5;
  FSFileRecord* pRecord = pEntry->pFile;
  DWORD code = 0;
  if (pRecord) {
    const std::string& name = pRecord->name;
    const size_t dot = name.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (EqualNoCase(ext, ".enc") || EqualNoCase(ext, ".cer") || EqualNoCase(ext, ".crt")) {
      // Detached from its file, the entry is passed over by DropFile and is freed once, at the end
      // of this method.
      pEntry->pFile = nullptr;
      DropFile(pRecord, true);
    } else {
      code = RewriteBundle(pEntry);
    }
  }
  if (IsMember(pEntry)) FreeEntry(pEntry);
  return code;
}

// The bundle without the entry's certificate, written over its file; its
// last certificate takes the file with it.
DWORD FSCertificates::RewriteBundle(FSCertificateEntry* pEntry) {
  FSFileRecord* pRecord = pEntry->pFile;
  const std::string path = PathOf(pRecord->name);
  IPKIFormatsLibrary* pLibrary = m_pFormats->GetPKIInterface();
  Blob blob = {0, nullptr};
  if (!m_pFormats->ReadFileToBlob(path.c_str(), &blob)) return 3;
  PKIRef<IPKIContentInfo> info;
  PKIRef<IPKISignedData> old;
  char type[128] = {};
  const bool decoded = pLibrary &&
                       pLibrary->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, info.outVoid()) == 0 &&
                       info && info->Decode(&blob) == 0 && info->GetType(type, sizeof type) == 0 &&
                       strcmp(type, kSignedDataOID) == 0 &&
                       info->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, old.outVoid()) == 0 && old;
  m_pFormats->FreeBlob(&blob);
  if (!decoded) return 4;
  DWORD count = 0;
  if (old->GetCertificateCount(&count) != 0) return 4;
  std::vector<PKIRef<IPKICertificate>> kept;
  bool removed = false;
  for (DWORD i = 0; i < count; ++i) {
    PKIRef<IPKICertificate> c;
    char issuer[2048] = {};
    BYTE serial[20] = {};
    // One certificate that cannot be read stops the rewrite, as it would otherwise be lost from
    // the new file.
    if (old->GetCertificate(i, c.out()) != 0 || !c ||
        !m_pFormats->GetCertificateIssuerAndSerial(c.get(), issuer, serial, nullptr))
      return 4;
    // Only the first certificate with this issuer and serial is left out; a second copy in the
    // bundle would be kept.
    if (!removed && pEntry->issuer == issuer && !memcmp(pEntry->serial, serial, 20))
      removed = true;
    else
      kept.push_back(std::move(c));
  }
  // The file on disk no longer holds the certificate, so there is nothing to rewrite.
  if (!removed) return 5;
  if (kept.empty()) {
    // As in DeleteCertificate, the entry is detached so that DropFile does not free it while the
    // caller still uses it.
    pEntry->pFile = nullptr;
    DropFile(pRecord, true);
    return 0;
  }
  // A new SignedData with everything of the old one but that certificate.
  PKIRef<IPKISignedData> rebuilt;
  PKIRef<IPKIContentInfo> wrapper;
  if (pLibrary->CreateInstance(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, rebuilt.outVoid()) != 0 || !rebuilt ||
      pLibrary->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, wrapper.outVoid()) != 0 || !wrapper)
    return 4;
  char contentType[128] = {};
  if (old->GetContentType(contentType, sizeof contentType) != 0 || rebuilt->SetContentType(contentType) != 0)
    return 4;
  BOOL hasContent = FALSE;
  if (old->HasContent(&hasContent) == 0 && hasContent) {
    Blob content = {0, nullptr};
    if (old->GetContent(&content) != 0) return 4;
    const DWORD set = rebuilt->SetContent(&content);
    // This blob came from the library and goes back to it, while the file blob above was read and
    // freed through the formats object.
    pLibrary->FreeBlob(&content);
    if (set != 0) return 4;
  }
  DWORD digests = 0, signers = 0;
  if (old->GetDigestAlgorithmCount(&digests) != 0 || old->GetSignerCount(&signers) != 0) return 4;
  for (DWORD i = 0; i < digests; ++i) {
    char oid[128] = {};
    if (old->GetDigestAlgorithm(i, oid, sizeof oid) != 0 || rebuilt->AddDigestAlgorithm(oid) != 0) return 4;
  }
  for (auto& c : kept)
    if (rebuilt->AddCertificate(c.get()) != 0) return 4;
  for (DWORD i = 0; i < signers; ++i) {
    PKIRef<IPKISignerInfo> signer;
    if (old->GetSigner(i, signer.out()) != 0 || !signer || rebuilt->AddSigner(signer.get()) != 0) return 4;
  }
  Blob encoded = {0, nullptr};
  if (wrapper->SetType(kSignedDataOID) != 0 || wrapper->SetContent(rebuilt.get()) != 0 ||
      wrapper->Encode(&encoded) != 0)
    return 4;
  // The first write to disk in this path: each failure above returns with the old bundle file as
  // it was.
  const DWORD code = WriteNewFile(path, &encoded);
  pLibrary->FreeBlob(&encoded);
  if (code != 0) return code;
  // Takes the stamp of the rewritten file, so that the next rescan does not read it as changed.
  FileStamp(path, &pRecord->qwSize, &pRecord->ftLastWrite);
  return 0;
}

// Finds the entry by issuer and serial number, not by comparing encodings. The methods it calls
// take the lock again, which the recursive mutex allows.
DWORD FSCertificates::DeleteCertificateByData(IPKICertificate* pCertificate) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  char issuer[2048] = {};
  BYTE serial[20] = {};
  if (!pCertificate || !m_pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer, serial, nullptr)) return 4;
  FSCertificateEntry* e = nullptr;
  const DWORD code = FindByIssuerAndSerial(issuer, serial, &e);
  return code != 0 ? code : DeleteCertificate(e);
}

// ---- Searches -------------------------------------------------------------

template <class Match>
DWORD FSCertificates::Choose(const Bucket* pCandidates, Match&& match, const SYSTEMTIME* pTime,
                             FSCertificateEntry** ppEntry) {
  // Picks one entry from a bucket or, with a null bucket, from the whole list. The caller must
  // hold the lock and have checked ppEntry, which is written only on success.
  FSCertificateEntry* chosen = nullptr;
  bool timeOK = true;
  const ULONGLONG at = pTime ? Units(*pTime, &timeOK) : 0;
  ULONGLONG now = 0;  // read once, on first need
  auto consider = [&](FSCertificateEntry* e) {
    if (!match(e)) return;
    if (pTime) {
      // The latest start among those valid at the time; the last of equals.
      if (!timeOK || e->qwNotBefore > at || e->qwNotAfter < at) return;
      // Of two entries that start at 10 and 20 and are both valid at 25, the one from 20 wins. Of
      // equal starts, the one met last wins.
      if (!chosen || e->qwNotBefore >= chosen->qwNotBefore) chosen = e;
      return;
    }
    if (!chosen) {
      chosen = e;
    } else if (e->qwNotBefore > chosen->qwNotBefore) {
      // Without a given time, the first match is replaced by a later start only if that start has
      // passed. With starts 10, 30 and 20 and the clock at 25, the result is 20. End dates play no
      // part here.
      if (!now) now = NowUnits();
      if (e->qwNotBefore < now) chosen = e;
    }
  };
  if (pCandidates) {
    for (FSCertificateEntry* e : *pCandidates) consider(e);
  } else {
    for (auto& e : m_entries) consider(e.get());
  }
  if (!chosen) return 5;
  *ppEntry = chosen;
  return 0;
}

DWORD FSCertificates::FindByIssuerAndSerial(LPCSTR pszIssuer, const BYTE* pSerial, FSCertificateEntry** ppEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!pszIssuer || !pSerial || !ppEntry) return 4;
  const std::string issuer = pszIssuer;
  // Entries with an equal checksum share a bucket, so issuer and serial are compared before one is
  // accepted.
  if (const Bucket* same = BucketOf(m_byQuickKey, QuickKey(issuer, pSerial)))
    for (FSCertificateEntry* e : *same)
      if (e->issuer == issuer && !memcmp(e->serial, pSerial, 20)) {
        *ppEntry = e;
        return 0;
      }
  return 5;
}

DWORD FSCertificates::FindByKeyID(LPCSTR pszSubject, const BYTE* pKeyID, FSCertificateEntry** ppEntry,
                                  const SYSTEMTIME* pTime) {
  return FindByKeyIDEx(pszSubject, pKeyID, 0, 0, ppEntry, pTime);
}

// The key identifier picks the bucket when it is given, otherwise the subject does. With neither,
// all entries are considered. A missing bucket answers 5 without a walk.
DWORD FSCertificates::FindByKeyIDEx(LPCSTR pszSubject, const BYTE* pKeyID, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                                    FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!ppEntry) return 4;
  const Bucket* candidates = nullptr;
  if (pKeyID) {
    candidates = BucketOf(m_byKeyID, Key(pKeyID, 32));
    if (!candidates) return 5;
  } else if (pszSubject) {
    candidates = BucketOf(m_bySubject, std::string(pszSubject));
    if (!candidates) return 5;
  }
  // The bucket covers only one of the two criteria, so the filter tests both of them again,
  // together with key kind and usage.
  auto filter = [&](FSCertificateEntry* e) {
    return (!pszSubject || e->subject == pszSubject) && (!pKeyID || !memcmp(e->keyID, pKeyID, 32)) &&
           KeyKindAndUsage(e, dwKeyKind, qwKeyUsage);
  };
  return Choose(candidates, filter, pTime, ppEntry);
}

// Asks the adapter for a single subject field by leaving the other outputs null. The index must be
// 0 to 5, and the slots are passed in the adapter's order, in which the DNS name comes before the
// e-mail.
bool FSCertificates::ReadSubjectValue(FSCertificateEntry* e, int which, std::string& value) {
  char text[kText * 2] = {};
  LPSTR slots[6] = {};  // e-mail, DNS name, EDRPOU, DRFO, NBU, SPFM
  slots[which] = text;
  if (!m_pFormats->GetCertificateSubjectInfo(e->pCertificate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             slots[1], slots[0], slots[2], slots[3], slots[4], slots[5], nullptr,
                                             nullptr, nullptr, nullptr))
    return false;
  value = text;
  return true;
}

// Reads the usages by index until one matches or the adapter reports no more. The limit of 64
// bounds the loop.
bool FSCertificates::HasExtKeyUsage(FSCertificateEntry* e, const char* pszOID) {
  char oid[256];
  for (DWORD i = 0; i < 64; ++i) {
    oid[0] = 0;
    if (!m_pFormats->GetCertificateExtKeyUsage(e->pCertificate, i, oid)) return false;
    if (!strcmp(oid, pszOID)) return true;
  }
  return false;
}

bool FSCertificates::IsUser(FSCertificateEntry* e) {
  return m_pFormats->CertificateMatchesSubjectType(4, 0, e->pCertificate) != FALSE;
}

// Indexes into the slots of ReadSubjectValue; the two orders must stay the same.
enum { kEMail = 0, kDNS = 1, kEDRPOU = 2, kDRFO = 3, kNBU = 4, kSPFM = 5 };

// Shared by the searches by subject code and e-mail. No map covers these values, so every entry is
// considered; the stored key kind and usage are tested first because the other tests call the
// adapter.
DWORD FSCertificates::FindByCode(int which, LPCSTR pszCode, bool bNoCase, BOOL bEKU, bool bEKUNeedsSigning,
                                 DWORD dwKeyKind, ULONGLONG qwKeyUsage, FSCertificateEntry** ppEntry,
                                 const SYSTEMTIME* pTime) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!pszCode || !ppEntry) return 4;
  const bool userOnly = which == kEDRPOU || which == kDRFO;
  // With bEKUNeedsSigning the extended usage is tested only if usage bit 1 was asked for: a
  // request for 1 or 3 tests it, one for 2 does not. Without it, bEKU alone decides.
  const bool ekuTest = bEKU && (!bEKUNeedsSigning || (qwKeyUsage & 1));
  auto filter = [&](FSCertificateEntry* e) {
    if (!KeyKindAndUsage(e, dwKeyKind, qwKeyUsage)) return false;
    std::string value;
    if (!ReadSubjectValue(e, which, value)) return false;
    if (bNoCase ? !EqualNoCase(value, pszCode) : value != pszCode) return false;
    if (userOnly && !IsUser(e)) return false;
    return !ekuTest || HasExtKeyUsage(e, kCodeSigningEKU);
  };
  return Choose(nullptr, filter, pTime, ppEntry);
}

// The searches named AnyKey pass 0 for key kind and usage, which KeyKindAndUsage takes as no
// restriction.
DWORD FSCertificates::FindByNBUCodeAnyKey(LPCSTR pszCode, FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  return FindByCode(kNBU, pszCode, false, FALSE, false, 0, 0, ppEntry, pTime);
}
DWORD FSCertificates::FindBySPFMCodeAnyKey(LPCSTR pszCode, FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  return FindByCode(kSPFM, pszCode, false, FALSE, false, 0, 0, ppEntry, pTime);
}
DWORD FSCertificates::FindByEMailAnyKey(LPCSTR pszEMail, FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  return FindByCode(kEMail, pszEMail, false, FALSE, false, 0, 0, ppEntry, pTime);
}
DWORD FSCertificates::FindByEDRPOUCodeAnyKey(LPCSTR pszCode, BOOL bEKU, FSCertificateEntry** ppEntry,
                                             const SYSTEMTIME* pTime) {
  return FindByCode(kEDRPOU, pszCode, false, bEKU, false, 0, 0, ppEntry, pTime);
}
DWORD FSCertificates::FindByDRFOCodeAnyKey(LPCSTR pszCode, BOOL bEKU, FSCertificateEntry** ppEntry,
                                           const SYSTEMTIME* pTime) {
  return FindByCode(kDRFO, pszCode, false, bEKU, false, 0, 0, ppEntry, pTime);
}
DWORD FSCertificates::FindByEMail(LPCSTR pszEMail, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                                  FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  return FindByCode(kEMail, pszEMail, false, FALSE, false, dwKeyKind, qwKeyUsage, ppEntry, pTime);
}
DWORD FSCertificates::FindByNBUCode(LPCSTR pszCode, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                                    FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  // Compares without regard to ASCII case; the other wrappers around FindByCode compare exactly.
  return FindByCode(kNBU, pszCode, true, FALSE, false, dwKeyKind, qwKeyUsage, ppEntry, pTime);
}
DWORD FSCertificates::FindBySPFMCode(LPCSTR pszCode, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                                     FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  return FindByCode(kSPFM, pszCode, false, FALSE, false, dwKeyKind, qwKeyUsage, ppEntry, pTime);
}
DWORD FSCertificates::FindByEDRPOUCode(LPCSTR pszCode, BOOL bEKU, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                                       FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  return FindByCode(kEDRPOU, pszCode, false, bEKU, true, dwKeyKind, qwKeyUsage, ppEntry, pTime);
}
DWORD FSCertificates::FindByDRFOCode(LPCSTR pszCode, BOOL bEKU, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                                     FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  return FindByCode(kDRFO, pszCode, false, bEKU, true, dwKeyKind, qwKeyUsage, ppEntry, pTime);
}

DWORD FSCertificates::FindByIssuerAndCommonNameAnyKey(LPCSTR pszIssuer, LPCSTR pszCommonName,
                                                      FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  return FindByIssuerAndCommonName(pszIssuer, pszCommonName, 0, 0, ppEntry, pTime);
}

// The issuer's bucket is the starting set, and the common name is parsed out of each stored
// subject during the search.
DWORD FSCertificates::FindByIssuerAndCommonName(LPCSTR pszIssuer, LPCSTR pszCommonName, DWORD dwKeyKind,
                                                ULONGLONG qwKeyUsage, FSCertificateEntry** ppEntry,
                                                const SYSTEMTIME* pTime) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!pszIssuer || !pszCommonName || !ppEntry) return 4;
  const Bucket* candidates = BucketOf(m_byIssuer, std::string(pszIssuer));
  if (!candidates) return 5;
  auto filter = [&](FSCertificateEntry* e) {
    if (!KeyKindAndUsage(e, dwKeyKind, qwKeyUsage)) return false;
    // One zeroed block serves as ten outputs of 1024 bytes each. The common name is the seventh,
    // at offset 6144, and reads as empty when nothing is written there.
    std::vector<char> parts(10 * kText, 0);
    char* p = parts.data();
    m_pFormats->ParseDistinguishedName(e->subject.c_str(), p, p + kText, p + 2 * kText, p + 3 * kText, p + 4 * kText,
                                       p + 5 * kText, p + 6 * kText, p + 7 * kText, p + 8 * kText, p + 9 * kText);
    return strcmp(p + 6 * kText, pszCommonName) == 0;
  };
  return Choose(candidates, filter, pTime, ppEntry);
}

// Different serial numbers can share a tail; the entry added first is returned.
DWORD FSCertificates::FindBySerialTail(DWORD dwTail, FSCertificateEntry** ppEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!ppEntry) return 4;
  const Bucket* b = BucketOf(m_bySerialTail, (uint32_t)dwTail);
  if (!b) return 5;
  *ppEntry = b->front();
  return 0;
}

// Zero for a kind, key kind or usage, and null for the issuer or the authority key identifier,
// leave that criterion out. Without an issuer the whole list is walked.
DWORD FSCertificates::FindByIssuerAndAuthorityKeyID(LPCSTR pszIssuer, const BYTE* pAuthorityKeyID, DWORD dwKind,
                                                    DWORD dwSubKind, DWORD dwKeyKind, ULONGLONG qwKeyUsage,
                                                    FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!ppEntry) return 4;
  const Bucket* candidates = nullptr;
  if (pszIssuer) {
    candidates = BucketOf(m_byIssuer, std::string(pszIssuer));
    if (!candidates) return 5;
  }
  auto filter = [&](FSCertificateEntry* e) {
    if ((pszIssuer && e->issuer != pszIssuer) || (dwKind && e->dwKind != dwKind) ||
        (dwSubKind && e->dwSubKind != dwSubKind) || !KeyKindAndUsage(e, dwKeyKind, qwKeyUsage))
      return false;
    if (!pAuthorityKeyID) return true;
    // The authority key identifier is not stored in the entry, so it is read from the certificate,
    // and only after the cheaper tests have passed.
    BYTE id[32] = {};
    return m_pFormats->GetCertificateIssuerAndSerial(e->pCertificate, nullptr, nullptr, id) &&
           !memcmp(id, pAuthorityKeyID, 32);
  };
  return Choose(candidates, filter, pTime, ppEntry);
}

// Walks all entries, testing the stored kinds before asking the adapter for the name. The name
// must match exactly, including its case.
DWORD FSCertificates::FindByDNSName(LPCSTR pszDNSName, DWORD dwKind, DWORD dwSubKind, DWORD dwKeyKind,
                                    ULONGLONG qwKeyUsage, FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!pszDNSName || !ppEntry) return 4;
  auto filter = [&](FSCertificateEntry* e) {
    if ((dwKind && e->dwKind != dwKind) || (dwSubKind && e->dwSubKind != dwSubKind) ||
        !KeyKindAndUsage(e, dwKeyKind, qwKeyUsage))
      return false;
    std::string value;
    return ReadSubjectValue(e, kDNS, value) && value == pszDNSName;
  };
  return Choose(nullptr, filter, pTime, ppEntry);
}

// Returns every match instead of choosing one. If both codes are given, both must match; a null
// code is not tested.
DWORD FSCertificates::FindAllByCodes(LPCSTR pszEDRPOU, LPCSTR pszDRFO, BOOL bEKU, DWORD dwKeyKind,
                                     ULONGLONG qwKeyUsage, DWORD* pdwCount, FSCertificateEntry*** pppEntries,
                                     const SYSTEMTIME* pTime) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!pdwCount || !pppEntries) return 4;
  bool timeOK = true;
  const ULONGLONG at = pTime ? Units(*pTime, &timeOK) : 0;
  std::vector<FSCertificateEntry*> found;
  for (auto& holder : m_entries) {
    FSCertificateEntry* e = holder.get();
    if (!KeyKindAndUsage(e, dwKeyKind, qwKeyUsage)) continue;
    std::string value;
    if (pszEDRPOU && (!ReadSubjectValue(e, kEDRPOU, value) || value != pszEDRPOU)) continue;
    if (pszDRFO && (!ReadSubjectValue(e, kDRFO, value) || value != pszDRFO)) continue;
    SYSTEMTIME from, to;
    if (!m_pFormats->GetCertificateValidity(e->pCertificate, &from, &to, nullptr, nullptr, nullptr)) continue;
    if (!IsUser(e)) continue;
    if (bEKU && (qwKeyUsage & 1) && !HasExtKeyUsage(e, kCodeSigningEKU)) continue;
    // Both ends of the validity period count as valid. A time that did not convert matches
    // nothing.
    if (pTime && (!timeOK || Units(from) > at || Units(to) < at)) continue;
    found.push_back(e);
  }
  if (found.empty()) return 5;
  // The array comes from malloc, so it must be released with free, while the entries in it still
  // belong to the store and may be freed by a later rescan or deletion.
  auto** array = static_cast<FSCertificateEntry**>(malloc(found.size() * sizeof(FSCertificateEntry*)));
  if (!array) return 4;
  memcpy(array, found.data(), found.size() * sizeof(FSCertificateEntry*));
  *pdwCount = (DWORD)found.size();
  *pppEntries = array;
  return 0;
}

// ---- Fingerprints and hashes ----------------------------------------------

DWORD FSCertificates::SetCalculateFingerprints(BOOL bCalculate) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (bCalculate) {
    for (auto& holder : m_entries) {
      FSCertificateEntry* e = holder.get();
      // Entries that already have their hashes are passed over. If an earlier call stopped with 4
      // partway, the next one carries on with the rest.
      if (e->bFingerprints) continue;
      if (!m_pFormats->GetCertificateHashValue(e->pCertificate, 160, e->sha1) ||
          !m_pFormats->GetCertificateHashValue(e->pCertificate, 256, e->sha256))
        return 4;
      e->bFingerprints = true;
      IndexFingerprints(e);
    }
  } else {
    // Flags and maps are cleared together, so that Unindex does not look for these entries in maps
    // they have left.
    for (auto& e : m_entries) e->bFingerprints = false;
    m_bySHA1.clear();
    m_bySHA256.clear();
  }
  // Set last: AddEntry reads it to decide whether a new entry gets fingerprints.
  m_bFingerprints = bCalculate ? 1 : 0;
  return 0;
}

DWORD FSCertificates::IsCalculatingFingerprints() { return m_bFingerprints.load(); }

// Looks up a SHA-1 value, so the pointer must lead to 20 bytes. Answers 4 while fingerprints are
// switched off, as the map is then not kept.
DWORD FSCertificates::FindByFingerprint(const BYTE* pFingerprint, FSCertificateEntry** ppEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!pFingerprint || !ppEntry || !m_bFingerprints) return 4;
  const Bucket* b = BucketOf(m_bySHA1, Key(pFingerprint, 20));
  if (!b) return 5;
  *ppEntry = b->front();
  return 0;
}

// Takes a whole SHA-1 (160) or SHA-256 (256) value, or only its first bytes. Fingerprints must be
// switched on.
DWORD FSCertificates::FindByHash(DWORD dwHashID, const Blob* pValue, FSCertificateEntry** ppEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!ppEntry || !pValue || !pValue->data || pValue->length > 64 || (dwHashID != 160 && dwHashID != 256) ||
      !m_bFingerprints)
    return 4;
  const size_t full = dwHashID == 160 ? 20 : 32;
  const size_t n = (size_t)pValue->length;
  if (n >= full) {
    // A whole value is one lookup; a longer one cannot be a prefix of any.
    if (n > full) return 5;
    const Bucket* b = BucketOf(dwHashID == 160 ? m_bySHA1 : m_bySHA256, Key(pValue->data, full));
    if (!b) return 5;
    *ppEntry = b->front();
    return 0;
  }
  // A shorter value is compared as a prefix: four bytes match the first entry in list order whose
  // hash begins with them. The maps are keyed by whole values, so this needs a walk.
  for (auto& e : m_entries)
    if (!memcmp(dwHashID == 160 ? e->sha1 : e->sha256, pValue->data, n)) {
      *ppEntry = e.get();
      return 0;
    }
  return 5;
}

// Like FindByHash, but an ambiguous prefix is refused. FindByHash has already checked the value
// and its length, which the comparisons below rely on.
DWORD FSCertificates::FindOnlyByHash(DWORD dwHashID, const Blob* pValue, FSCertificateEntry** ppEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  FSCertificateEntry* pFound = nullptr;
  if (const DWORD r = FindByHash(dwHashID, pValue, &pFound))
    return r;
  const size_t full = dwHashID == 160 ? 20 : 32;
  auto hashOf = [&](const FSCertificateEntry* e) { return dwHashID == 160 ? e->sha1 : e->sha256; };
  // Another entry that begins with the same bytes but has a different full hash makes the value
  // ambiguous, and the answer is 5. An entry with the identical hash does not.
  for (auto& e : m_entries)
    if (!memcmp(hashOf(e.get()), pValue->data, (size_t)pValue->length) && memcmp(hashOf(e.get()), hashOf(pFound), full))
      return 5;
  *ppEntry = pFound;
  return 0;
}

// Fills the entry's cache of subject-name hashes for the identifiers asked for. Returning true
// does not mean that each one was computed, so the caller must test its bit in qwMask. The library
// pointer must not be null, which FindByHashOfType checks.
bool FSCertificates::ComputeHashes(FSCertificateEntry* e, const std::vector<DWORD>& ids) {
  IPKIFormatsLibrary* pLibrary = m_pFormats->GetPKIInterface();
  if (!e->pHashes) e->pHashes = std::make_unique<FSHashCache>(), memset(e->pHashes->values, 0, sizeof e->pHashes->values);
  FSHashCache& cache = *e->pHashes;
  bool missing = false;
  // The name is fetched only if some hash is still missing, so repeated searches are answered from
  // the cache.
  for (DWORD id : ids) missing = missing || !(cache.qwMask & id);
  if (!missing) return true;
  PKIRef<IPKIName> name;
  std::vector<WCHAR> text(4096, 0);
  DWORD chars = (DWORD)text.size();
  if (e->pCertificate->GetSubjectNameObject(name.out()) != 0 || !name ||
      e->pCertificate->GetSubjectName(text.data(), &chars) != 0)
    return false;
  for (DWORD id : ids) {
    int slot = HashSlot(id);
    if (slot < 0 || (cache.qwMask & id)) continue;
    BYTE* out = cache.values[slot];
    DWORD r = 1;
    switch (id) {
      case 1: r = pLibrary->HashNameGOST(text.data(), out); break;
      case 2: r = pLibrary->HashNameObjectGOST(name.get(), out); break;
      case 4: r = pLibrary->HashNameObjectGOSTForm(name.get(), 1, out); break;
      case 8: r = pLibrary->HashNameObjectGOSTForm(name.get(), 2, out); break;
      case 16: r = pLibrary->HashNameObjectSHA(name.get(), 160, out); break;
      case 32: r = pLibrary->HashNameObjectSHA(name.get(), 224, out); break;
      case 64: r = pLibrary->HashNameObjectSHA(name.get(), 256, out); break;
      case 128: r = pLibrary->HashNameObjectSHA(name.get(), 384, out); break;
      case 256: r = pLibrary->HashNameObjectSHA(name.get(), 512, out); break;
    }
    // The bit is set only on success; a hash that failed is tried again at the next search.
    if (r == 0) cache.qwMask |= id;
  }
  return true;
}

DWORD FSCertificates::FindByHashOfType(DWORD dwHashKind, const Blob* pValue, FSCertificateEntry** ppEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_bOpened) return 2;
  if (!ppEntry || !pValue || !pValue->data) return 4;
  IPKIFormatsLibrary* pLibrary = m_pFormats->GetPKIInterface();
  ULONGLONG version = 0;
  if (!pLibrary || pLibrary->GetVersion(&version) != 0) return 4;
  std::vector<DWORD> ids;
  switch (dwHashKind) {
    case 1: ids = {1, 2, 4, 8}; break;
    case 2: ids = {16}; break;
    case 3: ids = {32}; break;
    case 4: ids = {64}; break;
    case 5: ids = {128}; break;
    case 6: ids = {256}; break;
    default: return 5;
  }
  // Older library versions lack some hash functions, so a kind or identifier the version does not
  // offer is dropped before it could be called.
  if (dwHashKind >= 2 && version < 257) return 5;
  // For kind 1, version 260 leaves only identifier 1, version 261 leaves 1 and 2, and from 274 on
  // all four are tried.
  if (version < 261) ids.erase(std::remove(ids.begin(), ids.end(), 2u), ids.end());
  if (version < 274) {
    ids.erase(std::remove(ids.begin(), ids.end(), 4u), ids.end());
    ids.erase(std::remove(ids.begin(), ids.end(), 8u), ids.end());
  }
  const bool national = dwHashKind == 1;
  for (auto& holder : m_entries) {
    FSCertificateEntry* e = holder.get();
    if (e->dwKind != 1) continue;
    // Kind 1 looks only at entries of key kind 1, the other hash kinds only at key kinds 2 and 4.
    if (national ? e->dwKeyKind != 1 : (e->dwKeyKind != 2 && e->dwKeyKind != 4)) continue;
    if (!ComputeHashes(e, ids)) continue;
    // The computed bit and the exact length are tested before the bytes, so a failed hash or a
    // value of another size cannot match.
    for (DWORD id : ids)
      if ((e->pHashes->qwMask & id) && HashLength(id) == pValue->length &&
          !memcmp(e->pHashes->values[HashSlot(id)], pValue->data, (size_t)pValue->length)) {
        *ppEntry = e;
        return 0;
      }
  }
  return 5;
}
