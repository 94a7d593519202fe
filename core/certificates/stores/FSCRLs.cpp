/*
 * Keeps certificate revocation lists in memory, each as an entry with its issuer, key ID, number,
 * series and revoked serials sorted for binary search, and answers from them whether a serial was
 * revoked at a given time. The entries come from the *.crl files of a folder or, without a folder,
 * from encoded lists handed in. Either way the decoded list goes through BuildEntry and ends in
 * Install, which drops the entry it replaces. Queries need a successful Open first, and the
 * folder's watcher calls Open again to rescan. The lock is recursive because methods holding it
 * call one another.
 */
#include "certificates/stores/FSCRLs.h"

#include <algorithm>
#include <cstring>

#include "RefHolder.h"

using storefiles::JoinPath;

namespace {

constexpr size_t kIssuerField = 2048;
constexpr size_t kTextBytes = 1024;

// Only a quick filter: different issuers can share a CRC, so the lookups also compare the full
// text.
uint32_t IssuerKey(const std::string& issuer) {
  return issuer.empty() ? 0 : storefiles::Crc32(issuer.data(), issuer.size());
}

// The issuer in a zero-padded field and the CRL number, as one key.
uint32_t QuickKey(const std::string& issuer, const BYTE* number) {
  // The fixed width keeps the number at offset 2048 whatever the issuer's length, 2068 bytes in
  // all. An issuer beyond 2048 bytes is cut here, and FindByIssuerAndNumber compares the full
  // issuer and number after the key matches.
  std::vector<BYTE> field(kIssuerField + 20, 0);
  memcpy(field.data(), issuer.data(), std::min(issuer.size(), kIssuerField));
  memcpy(field.data() + kIssuerField, number, 20);
  return storefiles::Crc32(field.data(), field.size());
}

// The sort in BuildEntry and the binary search in CheckRevocationOfSeriesAt must both use this
// order, or serials would be missed.
bool SerialLess(const FSRevokedRecord& a, const FSRevokedRecord& b) { return memcmp(a.serial, b.serial, 20) < 0; }

DWORD SuffixNumber(ISPKIFormats* f, const char* name) {
  int32_t n = 0;
  // A null or empty name, a name without a suffix and a number of zero or below all give series 0.
  return name && *name && f->ParseNameSuffixNumber(name, nullptr, &n) && n > 0 ? (DWORD)n : 0;
}

// Copies into a caller's path buffer (MAX_PATH bytes).
bool CopyPath(const std::string& s, LPSTR out) {
  // The terminating zero needs room too: with MAX_PATH 260, a path of 259 characters fits and one
  // of 260 is refused.
  if (!out || s.size() >= MAX_PATH) return false;
  memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

FSCRLEntry::~FSCRLEntry() {
  if (pCRL) pCRL->Release();
}

// The cursor starts at the end, so EnumNext without EnumFirst gives 6 rather than reading an unset
// iterator.
FSCRLs::FSCRLs(ISPKIFormats* pFormats) : m_pFormats(pFormats), m_cursor(m_entries.end()) {}

FSCRLs::~FSCRLs() { Close(); }

void FSCRLs::CloseLocked() {
  m_bOpened = 0;
  m_entries.clear();
  m_members.clear();
  // Clearing the entries invalidates a cursor that stood on one of them, so it is set to the end
  // again.
  m_cursor = m_entries.end();
  m_dwCount = 0;
}

void FSCRLs::EndWatcher() { storefiles::EndWatcher(m_watcher); }

// A store without a folder has nothing to watch and counts as started. The callback passes a null
// directory, which makes Open rescan the current folder and keep unchanged entries instead of
// starting over.
bool FSCRLs::StartWatcher() {
  return !m_bHasDirectory ||
         storefiles::StartWatcher(m_watcher, m_directory, m_bOpened, m_bAutoRefresh,
                                  [this] { return Open(nullptr, TRUE, TRUE); });
}

DWORD FSCRLs::Open(LPCSTR pszDirectory, BOOL bAutoRefresh, BOOL) {
  // Another folder: the old folder's watcher ends before the lock is taken.
  if (pszDirectory) EndWatcher();
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_bAutoRefresh = bAutoRefresh ? 1 : 0;
  if (pszDirectory) {
    CloseLocked();
    m_directory = pszDirectory;
    m_bHasDirectory = true;
  } else if (!m_bHasDirectory) {
    // A store held in memory only: it opens at once and keeps the entries it already has.
    m_bOpened = 1;
    return 0;
  }
  // Mark and sweep: the marks are cleared, Scan sets them for files it finds, and entries still
  // unmarked afterwards belong to files that are gone.
  for (auto& e : m_entries) e->bSeen = false;
  DWORD rc = Scan();
  if (rc >= 2) {
    // A folder that cannot be listed closes the store even on a refresh, so queries give 2 instead
    // of answering from a partial scan.
    CloseLocked();
    return rc;
  }
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    // The following position is taken before Erase, which invalidates the current one.
    auto next = std::next(it);
    if (!(*it)->bSeen) Erase(it);
    it = next;
  }
  // Set before the watcher is started, because StartWatcher passes this flag on.
  m_bOpened = 1;
  // Without its watcher the store would go stale: it is closed again.
  if (!StartWatcher()) CloseLocked();
  // This is 0 even when the watcher did not start, so a caller learns from IsOpened whether the
  // store stayed open.
  return 0;
}

UINT FSCRLs::IsOpened() { return m_bOpened; }

// Gives 3 when the file cannot be read and 4 when it does not decode; on 0 the caller owns the
// reference.
DWORD FSCRLs::ReadCRLFile(const std::string& path, IPKICRL** ppCRL) {
  *ppCRL = nullptr;
  Blob bytes = {0, nullptr};
  if (!m_pFormats->ReadFileToBlob(path.c_str(), &bytes)) return 3;
  BOOL ok = m_pFormats->DecodeCRL(&bytes, ppCRL);
  m_pFormats->FreeBlob(&bytes);
  return ok && *ppCRL ? 0 : 4;
}

DWORD FSCRLs::Scan() {
  WIN32_FIND_DATA data;
  HANDLE h = FindFirstFile(JoinPath(m_directory, "*.crl").c_str(), &data);
  // A folder without a matching file is an empty store, not a failure.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 3;
  do {
    // Inside do-while, continue jumps to the FindNextFile condition, so skipping an item still
    // moves on to the next.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = data.cFileName;
    const std::string path = JoinPath(m_directory, name);
    storefiles::FileStamp now;
    now.size = ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    now.time = data.ftLastWriteTime;
    FSCRLEntry* known = nullptr;
    // Entries without a file have an empty name and are passed over, so a file cannot match them.
    for (auto& e : m_entries)
      if (!e->bNoFile && e->fileName == name) {
        known = e.get();
        break;
      }
    if (known) {
      // Marked before the file is read, so an entry whose file is unreadable at the moment
      // survives the sweep in Open.
      known->bSeen = true;
      if (!storefiles::Changed(known->stamp, now)) continue;
    }
    // A file that cannot be read or decoded (still being copied, PEM, or
    // damaged) is left alone, and the entry it had keeps its data.
    IPKICRL* crl = nullptr;
    if (ReadCRLFile(path, &crl) != 0) continue;
    std::unique_ptr<FSCRLEntry> entry;
    // BuildEntry owns the list from here on, also when it fails, so there is nothing to release.
    if (BuildEntry(crl, path, 0, false, entry) != 0) continue;
    entry->stamp = now;
    Install(std::move(entry), path);
  } while (FindNextFile(h, &data));
  // Read before FindClose, which could overwrite the error that tells a finished listing from a
  // broken one.
  DWORD last = GetLastError();
  FindClose(h);
  return last == ERROR_NO_MORE_FILES ? 0 : 3;
}

// Finds the series from the first source that applies: the suffix number of the freshest CRL
// point, then the series of the full CRL a delta names as its base, then the suffix of the file
// name.
DWORD FSCRLs::SeriesOf(IPKICRL* pCRL, const std::string& issuer, const std::string& fileName, DWORD* pdwSeries) {
  *pdwSeries = 0;
  uint32_t present = 0;
  char point[kTextBytes] = {};
  if (!m_pFormats->GetCRLFreshestCRLPoint(pCRL, &present, point)) return 4;
  if (present) {
    *pdwSeries = SuffixNumber(m_pFormats, point);
    return 0;
  }
  ov::RefHolder<IPKICRLNumber> base;
  DWORD r = pCRL->GetDeltaIndicator(base.out());
  if (r != 0 && r != PKI_E_ABSENT) return 4;
  if (r == 0 && base) {
    BYTE number[20];
    if (base->GetNumber(number) != 0) return 4;
    FSCRLEntry* full = nullptr;
    // The lookup gives 2 while the store is not open, as in the first scan of a folder; the
    // delta's series then comes from its file name.
    if (FindByIssuerAndNumber(issuer.c_str(), number, &full) == 0 && full) {
      *pdwSeries = full->dwSeries;
      return 0;
    }
  }
  *pdwSeries = SuffixNumber(m_pFormats, fileName.c_str());
  return 0;
}

DWORD FSCRLs::BuildEntry(IPKICRL* pCRL, const std::string& path, ULONGLONG kind, bool bNoFile,
                         std::unique_ptr<FSCRLEntry>& out) {
  // Takes over the caller's reference: each early return below releases the list, and only success
  // hands it to the entry.
  ov::RefHolder<IPKICRL> crl(pCRL);
  auto e = std::make_unique<FSCRLEntry>();
  char issuer[kTextBytes] = {};
  ULONGLONG flags = 0;
  if (!m_pFormats->GetCRLInfo(pCRL, issuer, &e->thisUpdate, &e->nextUpdate, e->keyID, e->number, &flags)) return 4;
  if (pCRL->GetSignatureKind(&e->dwAlgorithm) != 0) return 4;
  e->issuer = issuer;
  // The caller's kind is only a starting value. A freshest CRL point makes it 1 (full) and a delta
  // indicator makes it 2, which wins when both are present; 0 stays when neither is there.
  e->kind = kind;
  uint32_t freshest = 0;
  char point[kTextBytes] = {};
  if (!m_pFormats->GetCRLFreshestCRLPoint(pCRL, &freshest, point)) return 4;
  if (freshest) e->kind = 1;
  ov::RefHolder<IPKICRLNumber> base;
  DWORD r = pCRL->GetDeltaIndicator(base.out());
  // Absence of the indicator is normal for a full CRL. Any other error is refused, and so is
  // success without a number object.
  if (r == 0 && base)
    e->kind = 2;
  else if (r != PKI_E_ABSENT)
    return 4;
  e->fileName = bNoFile ? std::string() : storefiles::FileName(path);
  DWORD rc = SeriesOf(pCRL, e->issuer, e->fileName, &e->dwSeries);
  if (rc != 0) return rc;
  e->issuerKey = IssuerKey(e->issuer);
  e->quickKey = QuickKey(e->issuer, e->number);
  e->bNoFile = bNoFile;
  e->bSeen = true;
  DWORD count = 0;
  if (pCRL->GetEntryCount(&count) != 0) return 4;
  e->revoked.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    FSRevokedRecord rec{};
    DWORD reason = 0;
    ULONGLONG entryFlags = 0;
    if (!m_pFormats->GetCRLEntry(pCRL, i, rec.serial, &rec.date, &reason, nullptr, &entryFlags)) continue;
    // The reason is valid only when its flag bit is set; otherwise the record is revoked with
    // reason 0.
    rec.reason = (entryFlags & 0x1) ? reason : 0;
    e->revoked.push_back(rec);
  }
  // Stable, so records with the same serial keep their order in the list; the revocation check
  // prefers the later one when dates are equal.
  std::stable_sort(e->revoked.begin(), e->revoked.end(), SerialLess);
  e->pCRL = crl.Detach();
  out = std::move(e);
  return 0;
}

bool FSCRLs::IsSameCRL(const FSCRLEntry& old, const FSCRLEntry& fresh, const std::string& path) const {
  // Between two files the path alone decides, so a rewritten file replaces its own entry even when
  // its content belongs to another issuer.
  if (!path.empty() && !old.bNoFile) return JoinPath(m_directory, old.fileName) == path;
  // Without a file on either side, a list replaces one of the same issuer, key, algorithm and
  // kind, whatever its number. Kind 0 never matches, so such lists are added beside each other.
  return old.issuerKey == fresh.issuerKey && fresh.kind != 0 && fresh.kind == old.kind &&
         old.dwAlgorithm == fresh.dwAlgorithm && memcmp(old.keyID, fresh.keyID, 32) == 0;
}

FSCRLEntry* FSCRLs::Install(std::unique_ptr<FSCRLEntry> entry, const std::string& path) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
    if (IsSameCRL(**it, *entry, path)) {
      // The replaced entry is destroyed here, and callers' pointers to it are refused by Find from
      // then on.
      Erase(it);
      break;
    }
  FSCRLEntry* p = entry.get();
  m_entries.push_back(std::move(entry));
  m_members.insert(p);
  m_dwCount = (DWORD)m_entries.size();
  return p;
}

FSCRLs::Entries::iterator FSCRLs::Find(const FSCRLEntry* pEntry) {
  // Looks the address up without dereferencing it, so a pointer to an entry already erased gives
  // the end instead of a read of freed memory.
  if (!pEntry || m_members.count(pEntry) == 0) return m_entries.end();
  return std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.get() == pEntry; });
}

void FSCRLs::Erase(Entries::iterator it) {
  // An enumeration standing on this entry moves to the next one and can go on after the deletion.
  if (m_cursor == it) ++m_cursor;
  m_members.erase(it->get());
  m_entries.erase(it);
  m_dwCount = (DWORD)m_entries.size();
}

BOOL FSCRLs::HasCRL(LPCSTR pszIssuer, const BYTE* pKeyID, DWORD dwAlgorithm, BOOL bAny) {
  return HasCRLAt(pszIssuer, pKeyID, dwAlgorithm, nullptr, bAny);
}

BOOL FSCRLs::HasCRLAt(LPCSTR pszIssuer, const BYTE* pKeyID, DWORD dwAlgorithm, const SYSTEMTIME* pTime, BOOL bAny) {
  return HasCRLOfSeriesAt(pszIssuer, pKeyID, dwAlgorithm, 0, pTime, bAny);
}

BOOL FSCRLs::HasCRLOfSeries(LPCSTR pszIssuer, const BYTE* pKeyID, DWORD dwAlgorithm, DWORD dwSeries, BOOL bAny) {
  return HasCRLOfSeriesAt(pszIssuer, pKeyID, dwAlgorithm, dwSeries, nullptr, bAny);
}

// With bAny one current matching CRL is enough. Otherwise two are needed that differ in number,
// and in kind unless the first is kind 0: a full CRL number 5 with a delta number 6 passes, two
// full CRLs do not. A CRL counts as current up to and including its nextUpdate.
BOOL FSCRLs::HasCRLOfSeriesAt(LPCSTR pszIssuer, const BYTE* pKeyID, DWORD dwAlgorithm, DWORD dwSeries,
                              const SYSTEMTIME* pTime, BOOL bAny) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened || !pszIssuer) return 0;
  const std::string issuer = pszIssuer;
  const uint32_t key = IssuerKey(issuer);
  const SYSTEMTIME at = pTime ? *pTime : storefiles::NowUTC();
  const FSCRLEntry* first = nullptr;
  for (const auto& e : m_entries) {
    if (e->issuerKey != key || (pKeyID && memcmp(e->keyID, pKeyID, 32) != 0) ||
        (dwAlgorithm && e->dwAlgorithm != dwAlgorithm) || e->dwSeries != dwSeries || e->issuer != issuer ||
        storefiles::CompareTimes(e->nextUpdate, at) < 0)
      continue;
    if (bAny) return 1;
    if (!first) {
      first = e.get();
      continue;
    }
    // A current full CRL together with a current delta CRL of another number.
    if (memcmp(e->number, first->number, 20) != 0 && (first->kind == 0 || first->kind != e->kind)) return 1;
  }
  // Nothing sufficed under this key ID, so the search is repeated for the issuer alone, in series
  // 0. The null key ID ends the recursion there.
  if (pKeyID) return HasCRLAt(pszIssuer, nullptr, dwAlgorithm, pTime, bAny);
  return 0;
}

DWORD FSCRLs::EnumFirst(FSCRLEntry** ppEntry) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (ppEntry) *ppEntry = nullptr;
  if (!m_bOpened) return 2;
  // The store has this one cursor, so starting an enumeration restarts any other that is under
  // way.
  m_cursor = m_entries.begin();
  return EnumNext(ppEntry);
}

DWORD FSCRLs::EnumNext(FSCRLEntry** ppEntry) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!ppEntry) return 4;
  *ppEntry = nullptr;
  if (!m_bOpened) return 2;
  if (m_cursor == m_entries.end()) return 6;
  *ppEntry = (m_cursor++)->get();
  return 0;
}

DWORD FSCRLs::FindByIssuerAndNumber(LPCSTR pszIssuer, const BYTE* pNumber, FSCRLEntry** ppEntry) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (ppEntry) *ppEntry = nullptr;
  if (!m_bOpened) return 2;
  if (!pszIssuer || !pNumber || !ppEntry) return 4;
  const std::string issuer = pszIssuer;
  const uint32_t key = QuickKey(issuer, pNumber);
  // The key rejects most entries cheaply; the text and number comparisons settle a CRC collision.
  for (const auto& e : m_entries)
    if (e->quickKey == key && e->issuer == issuer && memcmp(e->number, pNumber, 20) == 0) {
      *ppEntry = e.get();
      return 0;
    }
  return 5;
}

DWORD FSCRLs::GetCRL(FSCRLEntry* pEntry, IPKICRL** ppCRL) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (ppCRL) *ppCRL = nullptr;
  if (!m_bOpened) return 2;
  // Find must come before the entry is touched, since the pointer may be stale.
  if (Find(pEntry) == m_entries.end()) return 5;
  if (!ppCRL || !pEntry->pCRL) return 4;
  // The caller gets its own reference, which outlives the entry if a rescan replaces it.
  pEntry->pCRL->AddRef();
  *ppCRL = pEntry->pCRL;
  return 0;
}

DWORD FSCRLs::DeleteCRL(FSCRLEntry* pEntry) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened) return 2;
  auto it = Find(pEntry);
  if (it == m_entries.end()) return 5;
  // The file goes first, while the entry still exists to give its name; Erase destroys it.
  if (!pEntry->bNoFile && m_bHasDirectory) DeleteFile(JoinPath(m_directory, pEntry->fileName).c_str());
  Erase(it);
  return 0;
}

DWORD FSCRLs::GetCheckedFlag(FSCRLEntry* pEntry) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened || Find(pEntry) == m_entries.end()) return 0;
  return pEntry->dwChecked;
}

void FSCRLs::SetCheckedFlag(FSCRLEntry* pEntry, DWORD dwValue) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened || Find(pEntry) == m_entries.end()) return;
  pEntry->dwChecked = dwValue;
}

DWORD FSCRLs::CheckRevocation(LPCSTR pszIssuer, const BYTE* pKeyID, DWORD dwAlgorithm, const BYTE* pSerial,
                              DWORD* pdwStatus) {
  ULONGLONG reason = 0;
  return CheckRevocationAt(pszIssuer, pKeyID, dwAlgorithm, pSerial, pdwStatus, nullptr, &reason);
}

DWORD FSCRLs::CheckRevocationAt(LPCSTR pszIssuer, const BYTE* pKeyID, DWORD dwAlgorithm, const BYTE* pSerial,
                                DWORD* pdwStatus, const SYSTEMTIME* pTime, ULONGLONG* pqwReason) {
  return CheckRevocationOfSeriesAt(pszIssuer, pKeyID, dwAlgorithm, 0, pSerial, pdwStatus, pTime, pqwReason);
}

// Collects the records of the serial from all matching CRLs, full and delta, and lets the latest
// one dated no later than the given time decide. With a hold (6) on day 1 and a removal (8) on day
// 5, day 3 gives status 1 with reason 6, and day 6 gives status 0 with reason 8.
DWORD FSCRLs::CheckRevocationOfSeriesAt(LPCSTR pszIssuer, const BYTE* pKeyID, DWORD dwAlgorithm, DWORD dwSeries,
                                        const BYTE* pSerial, DWORD* pdwStatus, const SYSTEMTIME* pTime,
                                        ULONGLONG* pqwReason) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened) return 2;
  if (pqwReason) *pqwReason = 0;
  if (!pszIssuer || !pSerial || !pdwStatus) return 4;
  const std::string issuer = pszIssuer;
  const uint32_t key = IssuerKey(issuer);
  const SYSTEMTIME at = pTime ? *pTime : storefiles::NowUTC();
  FSRevokedRecord probe{};
  memcpy(probe.serial, pSerial, 20);
  bool found = false;
  const FSRevokedRecord* chosen = nullptr;
  for (const auto& e : m_entries) {
    if (e->issuerKey != key || e->issuer != issuer || (pKeyID && memcmp(e->keyID, pKeyID, 32) != 0) ||
        (dwAlgorithm && e->dwAlgorithm != dwAlgorithm) || e->dwSeries != dwSeries)
      continue;
    found = true;
    auto range = std::equal_range(e->revoked.begin(), e->revoked.end(), probe, SerialLess);
    for (auto r = range.first; r != range.second; ++r) {
      if (storefiles::CompareTimes(r->date, at) > 0) continue;
      // On equal dates the record met later wins, so the order of the entries matters here.
      if (!chosen || storefiles::CompareTimes(r->date, chosen->date) >= 0) chosen = &*r;
    }
  }
  // A CRL under the key ID settles the answer even when it does not list the serial. Without a key
  // ID, status 0 also results when no CRL matched at all; HasCRL and its variants tell whether one
  // is there.
  if (!pKeyID || found) {
    const ULONGLONG reason = chosen ? chosen->reason : 0;
    // removeFromCRL takes a certificate off hold: it is not revoked.
    *pdwStatus = reason == 8 ? 0 : (reason != 0 || chosen) ? 1 : 0;
    if (pqwReason) *pqwReason = reason;
    return 0;
  }
  // No CRL carries this key ID, so the issuer alone decides, in series 0; that call has a null key
  // ID and cannot come back here.
  return CheckRevocationAt(pszIssuer, nullptr, dwAlgorithm, pSerial, pdwStatus, pTime, pqwReason);
}

// Builds the file name from the first eight hex digits of the key ID: digits starting 0A1B2C3D
// give CA-0A1B2C3D-Full.crl for a full CRL, to which the series is then applied as a suffix.
bool FSCRLs::DerivedName(const BYTE* pKeyID, bool bFull, DWORD dwSeries, std::string& name) {
  char hex[65] = {};
  if (!m_pFormats->FormatKeyIDHex(pKeyID, FALSE, hex)) return false;
  char base[64];
  snprintf(base, sizeof base, "CA-%.8s-%s.crl", hex, bFull ? "Full" : "Delta");
  char text[96] = {};
  if (!m_pFormats->MakeNameWithSuffix(base, (int32_t)dwSeries, text)) return false;
  name = text;
  return true;
}

DWORD FSCRLs::SaveCRL(const Blob* pEncoded, BOOL bFull) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened) return 2;
  if (!pEncoded || !pEncoded->data) return 4;
  IPKICRL* decoded = nullptr;
  if (!m_pFormats->DecodeCRL(pEncoded, &decoded) || !decoded) return 4;
  ov::RefHolder<IPKICRL> crl(decoded);
  const ULONGLONG kind = bFull ? 1 : 2;
  if (!m_bHasDirectory) {
    std::unique_ptr<FSCRLEntry> entry;
    // Detach gives the reference to BuildEntry; keeping it in the holder as well would release the
    // list twice.
    DWORD rc = BuildEntry(crl.Detach(), std::string(), kind, true, entry);
    if (rc != 0) return rc;
    Install(std::move(entry), std::string());
    return 0;
  }
  char issuer[kTextBytes] = {};
  BYTE keyID[32], number[20];
  if (!m_pFormats->GetCRLInfo(crl.get(), issuer, nullptr, nullptr, keyID, number, nullptr)) return 4;
  DWORD series = 0;
  // The file has no name yet, so the series can come only from the freshest CRL point or the base
  // CRL, else it is 0.
  DWORD rc = SeriesOf(crl.get(), issuer, std::string(), &series);
  if (rc != 0) return rc;
  std::string name;
  if (!DerivedName(keyID, bFull != 0, series, name)) return 4;
  const std::string path = JoinPath(m_directory, name);
  // The derived name does not contain the CRL number, so a newer CRL with the same name overwrites
  // the older file and its entry.
  return AddWrittenFile(path, *pEncoded, kind);
}

DWORD FSCRLs::AddWrittenFile(const std::string& path, const Blob& bytes, ULONGLONG kind) {
  // The new file is written aside and read back before it takes the place
  // of the file and the entry it replaces.
  std::string temporary;
  if (!storefiles::WriteTemporary(m_pFormats, path, bytes, temporary)) return 3;
  IPKICRL* readBack = nullptr;
  DWORD rc = ReadCRLFile(temporary, &readBack);
  std::unique_ptr<FSCRLEntry> entry;
  // The entry is built from the temporary file's content but gets the final path, because its file
  // name must be the one Scan will find.
  if (rc == 0) rc = BuildEntry(readBack, path, kind, false, entry);
  if (rc != 0) {
    // Nothing has been replaced yet, so the old file and its entry remain in use.
    storefiles::Discard(temporary);
    return rc;
  }
  // The stamp is read after the move into place, so the next scan sees the file as unchanged and
  // does not decode it again.
  if (!storefiles::Commit(temporary, path) || !storefiles::ReadStamp(path, entry->stamp)) return 3;
  Install(std::move(entry), path);
  return 0;
}

DWORD FSCRLs::AddCRLFile(LPCSTR pszPath, const Blob* pEncoded) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened) return 2;
  if (!pEncoded || !pEncoded->data) return 4;
  IPKICRL* decoded = nullptr;
  if (!m_pFormats->DecodeCRL(pEncoded, &decoded) || !decoded) return 4;
  if (!m_bHasDirectory) {
    std::unique_ptr<FSCRLEntry> entry;
    // Kind 0 leaves it to BuildEntry to tell full from delta by the list's own extensions.
    DWORD rc = BuildEntry(decoded, std::string(), 0, true, entry);
    if (rc != 0) return rc;
    Install(std::move(entry), std::string());
    return 0;
  }
  // Decoding served only to refuse bad bytes before anything is written; AddWrittenFile decodes
  // again from the file.
  decoded->Release();
  // The name comes from a download address: it must stay one file of the
  // store folder.
  const std::string path = pszPath ? pszPath : "";
  const std::string name = storefiles::FileName(path);
  if (!storefiles::IsPlainName(name) || JoinPath(m_directory, name) != path) return 4;
  return AddWrittenFile(path, *pEncoded, 0);
}

void FSCRLs::Close() {
  // Ended before the lock is taken, since the watcher's callback runs Open, which takes the same
  // lock.
  EndWatcher();
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  CloseLocked();
}

int FSCRLs::CompareTimes(const SYSTEMTIME* pA, const SYSTEMTIME* pB) {
  // A null time gives the same -1 as an earlier first time, so callers cannot tell the two apart.
  if (!pA || !pB) return -1;
  return storefiles::CompareTimes(*pA, *pB);
}

void FSCRLs::GetDirectory(LPSTR pszDirectory) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // The buffer is left untouched when there is no folder or its path does not fit.
  if (m_bHasDirectory) CopyPath(m_directory, pszDirectory);
}

DWORD FSCRLs::GetCRLFileName(FSCRLEntry* pEntry, LPSTR pszPath) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened) return 2;
  if (Find(pEntry) == m_entries.end()) return 5;
  std::string name = pEntry->fileName;
  // An entry held in memory has no file name, so it gets the one SaveCRL would derive; kinds 0 and
  // 1 both count as full.
  if (pEntry->bNoFile && !DerivedName(pEntry->keyID, pEntry->kind != 2, pEntry->dwSeries, name)) return 4;
  return CopyPath(m_bHasDirectory ? JoinPath(m_directory, name) : name, pszPath) ? 0 : 4;
}

void FSCRLs::StopWatcher() {
  // Cleared as well as ending the watcher, because StartWatcher passes this flag on.
  m_bAutoRefresh = 0;
  EndWatcher();
}

DWORD FSCRLs::GetTotalCount(DWORD* pdwCount) {
  if (!m_bOpened) return 2;
  if (!pdwCount) return 4;
  *pdwCount = m_dwCount;
  return 0;
}

// Entries and the open state stay. From here on DeleteCRL leaves files alone, new lists are kept
// in memory only, and Open with a null directory no longer scans.
void FSCRLs::ForgetDirectory() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_directory.clear();
  m_bHasDirectory = false;
}
