/*
 * Holds parsed trusted lists in memory, in step with a folder of *.xml files. Open and the
 * watcher's rescan both run Scan, which marks items still backed by a file, parses new or changed
 * files and lists at most one item per identity; Open then drops the unmarked ones. SaveTSL takes
 * the same parse, identity and IsNewer steps for a downloaded list, but writes the file before it
 * touches the item list. Finders hand out borrowed item pointers, and the calls that take one back
 * first check that it is still listed. Methods that read or change the items hold the recursive
 * m_lock, while the watcher is ended outside it.
 */
#include "certificates/stores/FSTSLs.h"

#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include "RefHolder.h"
#include "providers/CSPI.h"

using storefiles::JoinPath;

namespace {

// The item list holds 8-byte item pointers and one reference each.
void ReleaseItem(void* pData, size_t cbData) {
  // Entries of another size are not item pointers and hold no reference to drop.
  if (cbData != sizeof(FSTSLItem*)) return;
  FSTSLItem* item = nullptr;
  memcpy(&item, pData, sizeof item);
  if (item) item->Release();
}

// Appends at most `most` characters, low byte first: "UA" gives 55 00 00 00 41 00 00 00. A null
// text adds nothing. The fixed four bytes keep the checksum independent of the width of wchar_t.
void AppendWide(std::vector<BYTE>& out, LPCWSTR text, size_t most) {
  for (size_t i = 0; text && i < most && text[i]; ++i) {
    uint32_t c = (uint32_t)text[i];
    for (int k = 0; k < 4; ++k) out.push_back((BYTE)(c >> (8 * k)));
  }
}

// Only a territory of two capital letters names a file we write.
bool IsTerritoryCode(LPCWSTR t) {
  // The tests run left to right and stop at the terminator, so a short text is not read past its
  // end: "U" fails at t[1], "UAX" at t[2].
  return t && t[0] >= L'A' && t[0] <= L'Z' && t[1] >= L'A' && t[1] <= L'Z' && t[2] == 0;
}

// Case-sensitive; a null equals nothing, not even another null.
bool SameText(LPCWSTR a, LPCWSTR b) { return a && b && wcscmp(a, b) == 0; }

}  // namespace

// The count starts at zero, so the creator must call AddRef before sharing the item, as MakeItem
// does. The item keeps its own reference to the list.
FSTSLItem::FSTSLItem(IXMLTSL* pList, uint64_t identity, const std::string& fileName, bool bNoFile)
    : m_fileName(fileName), m_bNoFile(bNoFile), m_identity(identity), m_pList(pList) {
  if (m_pList) m_pList->AddRef();
}

FSTSLItem::~FSTSLItem() {
  if (m_pList) m_pList->Release();
}

ULONG FSTSLItem::Release() {
  // The decremented value is kept in n because the item may be gone once the count has dropped.
  ULONG n = --m_nRefs;
  if (n == 0) delete this;
  return n;
}

bool FSTSLItem::TakeList(IXMLTSL** ppList) const {
  if (!ppList || !m_pList) return false;
  m_pList->AddRef();
  *ppList = m_pList;
  return true;
}

void FSTSLItem::ReplaceList(IXMLTSL* pList) {
  // The new list is referenced before the old one is released, so passing the list already held
  // does not destroy it.
  if (pList) pList->AddRef();
  if (m_pList) m_pList->Release();
  m_pList = pList;
}

// Both raw pointers are borrowed: the store never releases them, so they must outlive it.
// ReleaseItem is what gives back the list's reference when an entry goes.
FSTSLs::FSTSLs(ISPKIFormats* pFormats, CSPI* pCSPI, TSLParseFunction pParse)
    : m_pFormats(pFormats), m_pCSPI(pCSPI), m_pParse(std::move(pParse)), m_items(ReleaseItem) {}

// The watcher's callback captures `this`, so the thread has to end before the members are
// destroyed.
FSTSLs::~FSTSLs() { Close(); }

uint32_t FSTSLs::ListIdentity(IXMLTSL* pList) {
  std::vector<BYTE> bytes;
  // Characters after the second do not count, so "UA" and "UAX" with the same first point share an
  // identity.
  AppendWide(bytes, pList->GetSchemeTerritory(), 2);
  if (pList->GetDistributionPointsCount() > 0) AppendWide(bytes, pList->GetDistributionPoint(0), 256);
  return bytes.empty() ? 0 : storefiles::Crc32(bytes.data(), bytes.size());
}

bool FSTSLs::DerivedFileName(IXMLTSL* pList, uint32_t identity, std::string& name) {
  LPCWSTR territory = pList->GetSchemeTerritory();
  std::string t;
  for (size_t i = 0; territory && territory[i]; ++i) {
    // Blanks, control characters and non-ASCII are refused, but '/' and '.' pass, so SaveTSL
    // applies IsTerritoryCode first. A null territory leaves that part of the name empty.
    if (territory[i] <= 0x20 || territory[i] >= 0x7F) return false;
    t.push_back((char)territory[i]);
  }
  char hex[16];
  snprintf(hex, sizeof hex, "%08X", identity);
  name = "TSL-" + t + "-" + hex + ".xml";
  return name.size() <= 1041;
}

// Returns a borrowed pointer, and null past the last entry, which is what ends the loops over the
// items.
FSTSLItem* FSTSLs::ItemAt(int index) {
  GenericListItem* it = m_items.GetItem(index);
  if (!it || it->cbData != sizeof(FSTSLItem*)) return nullptr;
  FSTSLItem* item = nullptr;
  memcpy(&item, it->pData, sizeof item);
  return item;
}

FSTSLItem* FSTSLs::FindIdentity(uint64_t identity) {
  for (int i = 0; FSTSLItem* item = ItemAt(i); ++i)
    if (item->GetIdentity() == identity) return item;
  return nullptr;
}

bool FSTSLs::Contains(const FSTSLItem* pItem) {
  // The lookup uses the pointer's own bytes and does not read the item, so callers can test a
  // pointer before they dereference it.
  return pItem && m_items.FindItem(&pItem, sizeof pItem) != nullptr;
}

void FSTSLs::Remove(FSTSLItem* pItem) { m_items.DeleteItem(&pItem, sizeof pItem); }

// The caller holds m_lock. The folder name is kept, so a later Open(nullptr) reads the same folder
// again.
void FSTSLs::CloseLocked() {
  m_bOpened = 0;
  m_items.Clear();
}

void FSTSLs::EndWatcher() { storefiles::EndWatcher(m_watcher); }

bool FSTSLs::StartWatcher() {
  // A store without a folder has nothing to watch and counts as success. The callback passes no
  // folder, so the rescan does not try to end the thread it runs on.
  return !m_bHasDirectory ||
         storefiles::StartWatcher(m_watcher, m_directory, m_bOpened, m_bAutoRefresh,
                                  [this] { return Open(nullptr, TRUE, TRUE); });
}

DWORD FSTSLs::Open(LPCSTR pszDirectory, BOOL bAutoRefresh, BOOL) {
  // Another folder: the old folder's watcher ends before the lock is taken.
  if (pszDirectory) EndWatcher();
  m_bAutoRefresh = bAutoRefresh ? 1 : 0;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (pszDirectory) {
    CloseLocked();
    m_directory = pszDirectory;
    m_bHasDirectory = true;
  } else if (!m_bHasDirectory) {
    // A store without a folder opens as it is and keeps the items it already has.
    m_bOpened = 1;
    return 0;
  }
  // Mark and sweep: marks are cleared, Scan sets them for files it meets, and items left unmarked
  // have lost their file. New items start out marked, so the sweep spares them.
  for (int i = 0; FSTSLItem* item = ItemAt(i); ++i) item->SetSeen(false);
  DWORD rc = Scan();
  if (rc >= 2) {
    CloseLocked();
    return rc;
  }
  // The index moves only past kept items, because a removal brings the next item to the same
  // position.
  for (int i = 0; FSTSLItem* item = ItemAt(i);) {
    if (!item->GetSeen())
      Remove(item);
    else
      ++i;
  }
  m_bOpened = 1;
  // Without its watcher the store would go stale: it is closed again.
  if (!StartWatcher()) CloseLocked();
  return 0;
}

UINT FSTSLs::IsOpened() { return m_bOpened; }

DWORD FSTSLs::ParseFile(const std::string& path, IXMLTSL** ppList) {
  *ppList = nullptr;
  Blob bytes = {0, nullptr};
  if (!m_pFormats->ReadFileToBlob(path.c_str(), &bytes)) return 3;
  const DWORD rc = Parse(bytes.data, bytes.length, ppList);
  // The file's bytes are freed whether or not they parsed.
  m_pFormats->FreeBlob(&bytes);
  return rc;
}

DWORD FSTSLs::Parse(const BYTE* pbList, ULONGLONG qwList, IXMLTSL** ppList) {
  *ppList = nullptr;
  // The model keeps the raw list with a 32-bit length.
  if (!m_pParse || !pbList || qwList > 0xFFFFFFFFull) return 4;
  IXMLTSL* list = nullptr;
  if (m_pParse(pbList, qwList, &list) != 0 || !list) {
    // A parser that fails but still hands out an object must not leak it.
    if (list) list->Release();
    return 4;
  }
  *ppList = list;
  return 0;
}

bool FSTSLs::IsNewer(IXMLTSL* fresh, IXMLTSL* held) {
  SYSTEMTIME a{}, b{};
  // An unreadable time on either side keeps the held list.
  if (fresh->GetListIssueDateTime(&a) != 0 || held->GetListIssueDateTime(&b) != 0) return false;
  // Both conditions must hold, and equality passes: number 3 of 15 January does not replace number
  // 2 of 1 February, but the same list saved again does.
  return fresh->GetSequenceNumber() >= held->GetSequenceNumber() && m_pFormats->CompareSystemTimes(&a, &b) >= 0;
}

DWORD FSTSLs::Scan() {
  WIN32_FIND_DATA data;
  HANDLE h = FindFirstFile(JoinPath(m_directory, "*.xml").c_str(), &data);
  // No match is an empty folder and succeeds; other errors give 3, on which Open closes the store.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 3;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = data.cFileName;
    storefiles::FileStamp now;
    now.size = ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    now.time = data.ftLastWriteTime;
    FSTSLItem* known = nullptr;
    for (int i = 0; FSTSLItem* item = ItemAt(i); ++i)
      if (!item->GetNoFile() && item->GetFileName() == name) {
        known = item;
        break;
      }
    if (known) {
      // Marked before parsing, so an item whose changed file no longer parses stays with its old
      // list. Its stamp stays old too, and the next scan tries the file again.
      known->SetSeen(true);
      if (!storefiles::Changed(known->GetStamp(), now)) continue;
    }
    IXMLTSL* list = nullptr;
    if (ParseFile(JoinPath(m_directory, name), &list) != 0) continue;
    const uint32_t identity = ListIdentity(list);
    // The held item may come from this same file or from another one with the same identity.
    FSTSLItem* held = FindIdentity(identity);
    // An older list of the same identity stays out (and its file stays).
    if (!held || IsNewer(list, held->GetList())) {
      // The new item is made before the held one is removed, so a failure here loses nothing.
      if (FSTSLItem* item = MakeItem(list, identity, name, false, false)) {
        item->SetStamp(now);
        if (held) Remove(held);
        ListItem(item);
      }
    }
    // The item has its own reference, so the one from the parser is dropped in every case.
    list->Release();
  } while (FindNextFile(h, &data));
  // Read before FindClose, which could overwrite the error code.
  DWORD last = GetLastError();
  FindClose(h);
  return last == ERROR_NO_MORE_FILES ? 0 : 3;
}

FSTSLItem* FSTSLs::MakeItem(IXMLTSL* pList, uint32_t identity, const std::string& fileName, bool bNoFile,
                            bool bFresh) {
  if (!m_pCSPI) return nullptr;
  // Zeroed because all 64 bytes are compared later, while a SHA-256 digest fills only 32;
  // ParseHashText leaves the same zeros.
  BYTE hash[64] = {};
  if (m_pCSPI->SHAHashData(pList->GetData(), pList->GetDataLength(), 256, hash) != 0) return nullptr;
  std::string name = fileName;
  if (name.empty() && !DerivedFileName(pList, identity, name)) return nullptr;
  FSTSLItem* item = new FSTSLItem(pList, identity, name, bNoFile);
  item->AddRef();
  SYSTEMTIME now = storefiles::NowUTC();
  // A fresh item's time is the moment it expires: with 3600 seconds, now plus 36000000000 units.
  // Otherwise it is the load time with the flag unset, which IsExpired reports as expired.
  if (bFresh) {
    SYSTEMTIME until{};
    if (m_pFormats->AddTimeUnitsToSystemTime(&now, (LONGLONG)m_qwExpireSeconds.load() * 10000000LL, &until)) {
      now = until;
      item->SetExpirySet(true);
    }
  }
  item->SetTime(now);
  item->SetHash(hash);
  return item;
}

DWORD FSTSLs::ListItem(FSTSLItem* pItem) {
  // The list takes over the item's first reference.
  if (m_items.AddItem(&pItem, sizeof pItem)) return 0;
  // On failure the item is released here, so the caller must not use it again.
  pItem->Release();
  return 3;
}

DWORD FSTSLs::FindByTerritory(LPCWSTR pszTerritory, FSTSLItem** ppItem) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (ppItem) *ppItem = nullptr;
  if (!m_bOpened) return 2;
  if (!pszTerritory || !ppItem) return 4;
  for (int i = 0; FSTSLItem* item = ItemAt(i); ++i) {
    IXMLTSL* list = item->GetList();
    // Matches only a list that belongs to the territory and also holds a pointer to that same
    // territory.
    if (list && XMLTSLFindOtherTSLPointer(list, pszTerritory, nullptr) == 0 &&
        SameText(list->GetSchemeTerritory(), pszTerritory)) {
      *ppItem = item;
      return 0;
    }
  }
  return 5;
}

DWORD FSTSLs::FindByTerritoryAndDistributionPoint(LPCWSTR pszTerritory, LPCWSTR pszURI, FSTSLItem** ppItem) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (ppItem) *ppItem = nullptr;
  if (!m_bOpened) return 2;
  if (!pszTerritory || !ppItem) return 4;
  for (int i = 0; FSTSLItem* item = ItemAt(i); ++i) {
    IXMLTSL* list = item->GetList();
    if (!list || !SameText(list->GetSchemeTerritory(), pszTerritory)) continue;
    DWORD n = list->GetDistributionPointsCount();
    // A list without points matches any address; with a null pszURI, only such lists match.
    bool listed = n == 0;
    for (DWORD k = 0; k < n && !listed; ++k) listed = SameText(list->GetDistributionPoint(k), pszURI);
    if (listed) {
      *ppItem = item;
      return 0;
    }
  }
  return 5;
}

void FSTSLs::FreeItemArray(FSTSLItem** ppItems) { delete[] ppItems; }

// The array is the caller's to free with FreeItemArray, but the items in it carry no added
// reference. A null pppItems asks only for the count.
DWORD FSTSLs::FindAllByTerritory(LPCWSTR pszTerritory, DWORD* pdwCount, FSTSLItem*** pppItems) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (pdwCount) *pdwCount = 0;
  if (pppItems) *pppItems = nullptr;
  if (!m_bOpened) return 2;
  if (!pszTerritory) return 4;
  std::vector<FSTSLItem*> found;
  for (int i = 0; FSTSLItem* item = ItemAt(i); ++i)
    if (item->GetList() && SameText(item->GetList()->GetSchemeTerritory(), pszTerritory)) found.push_back(item);
  if (found.empty()) return 5;
  if (pdwCount) *pdwCount = (DWORD)found.size();
  if (pppItems) {
    *pppItems = new FSTSLItem*[found.size()];
    memcpy(*pppItems, found.data(), found.size() * sizeof(FSTSLItem*));
  }
  return 0;
}

DWORD FSTSLs::GetTSL(FSTSLItem* pItem, IXMLTSL** ppList) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (ppList) *ppList = nullptr;
  if (!m_bOpened) return 2;
  if (!Contains(pItem)) return 5;
  // The caller gets a reference of its own and must release it; the list then outlives the item.
  return pItem->TakeList(ppList) ? 0 : 4;
}

DWORD FSTSLs::DeleteTSL(FSTSLItem* pItem) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened) return 2;
  if (!Contains(pItem)) return 5;
  // The file goes first because Remove may destroy the item that holds its name.
  if (m_bHasDirectory && !pItem->GetNoFile()) DeleteFile(JoinPath(m_directory, pItem->GetFileName()).c_str());
  Remove(pItem);
  return 0;
}

BOOL FSTSLs::GetCheckedFlag(FSTSLItem* pItem) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_bOpened && Contains(pItem) && pItem->GetChecked();
}

void FSTSLs::SetCheckedFlag(FSTSLItem* pItem) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_bOpened && Contains(pItem)) pItem->SetChecked(true);
}

DWORD FSTSLs::SaveTSL(const Blob* pList) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened) return 2;
  if (!pList || !pList->data || pList->length > 0xFFFFFFFFull) return 4;
  IXMLTSL* parsed = nullptr;
  if (Parse(pList->data, pList->length, &parsed) != 0) return 4;
  ov::RefHolder<IXMLTSL> release(parsed);
  // The territory becomes part of a file name.
  if (!IsTerritoryCode(parsed->GetSchemeTerritory())) return 4;
  const uint32_t identity = ListIdentity(parsed);
  std::string name;
  if (!DerivedFileName(parsed, identity, name)) return 4;
  // This is borrowed from the item list and stays valid until Remove below, as the lock is held
  // throughout.
  FSTSLItem* held = FindIdentity(identity);
  // A download never takes the place of a newer list.
  if (held && held->GetList() && !IsNewer(parsed, held->GetList())) return 4;
  FSTSLItem* item = MakeItem(parsed, identity, m_bHasDirectory ? name : std::string(), !m_bHasDirectory, true);
  if (!item) return 4;
  if (m_bHasDirectory) {
    const std::string path = JoinPath(m_directory, name);
    std::string temporary;
    storefiles::FileStamp stamp;
    // The item list is still untouched here, so a failed write leaves the held list in place. The
    // stamp is read after the rename, so that the next scan finds the file unchanged and does not
    // parse it again.
    if (!storefiles::WriteTemporary(m_pFormats, path, *pList, temporary) || !storefiles::Commit(temporary, path) ||
        !storefiles::ReadStamp(path, stamp)) {
      item->Release();
      return 3;
    }
    item->SetStamp(stamp);
    // A held list loaded from, say, "a.xml" now lives under the derived name, so its former file
    // is removed.
    if (held && !held->GetNoFile() && held->GetFileName() != name)
      DeleteFile(JoinPath(m_directory, held->GetFileName()).c_str());
  }
  if (held) Remove(held);
  return ListItem(item);
}

void FSTSLs::Close() {
  // Ended before locking: the watcher's rescan needs the same lock, and waiting for it with the
  // lock held would deadlock.
  EndWatcher();
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  CloseLocked();
}

void FSTSLs::StopWatcher() {
  m_bAutoRefresh = 0;
  EndWatcher();
}

void FSTSLs::ForgetDirectory() {
  // Items and the open state stay; lists saved from now on are kept in memory only.
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_directory.clear();
  m_bHasDirectory = false;
}

// Affects later downloads and SetExpired calls; items already listed keep their times.
void FSTSLs::SetExpireInterval(ULONGLONG qwSeconds) { m_qwExpireSeconds = qwSeconds; }

BOOL FSTSLs::IsExpired(FSTSLItem* pItem) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened || !Contains(pItem)) return 0;
  if (!pItem->GetExpirySet()) return 1;
  return storefiles::CompareTimes(storefiles::NowUTC(), pItem->GetTime()) > 0;
}

void FSTSLs::SetExpired(FSTSLItem* pItem, BOOL bExpired) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened || !Contains(pItem)) return;
  SYSTEMTIME now = storefiles::NowUTC();
  // Clearing the flag is what makes IsExpired answer 1 at once, whatever the time says.
  if (bExpired) {
    pItem->SetExpirySet(false);
    pItem->SetTime(now);
    return;
  }
  SYSTEMTIME until{};
  if (!m_pFormats->AddTimeUnitsToSystemTime(&now, (LONGLONG)m_qwExpireSeconds.load() * 10000000LL, &until)) return;
  pItem->SetExpirySet(true);
  pItem->SetTime(until);
}

BOOL FSTSLs::IsSameHash(FSTSLItem* pItem, const BYTE* pHash) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_bOpened || !Contains(pItem) || !pHash) return 0;
  return memcmp(pItem->GetHash(), pHash, 64) == 0;
}

BOOL FSTSLs::ParseHashText(LPCSTR pszText, DWORD dwLength, BYTE* pHash) {
  if (!pHash) return 0;
  // Cleared before any check, so each failure after this leaves 64 zero bytes.
  memset(pHash, 0, 64);
  if (!pszText || dwLength < 64) return 0;
  std::string digits;
  for (DWORD i = 0; i < dwLength; ++i) {
    char c = pszText[i];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    digits.push_back(c);
    // Stops at the 65th digit. Blanks do not count: 69 characters with 5 blanks still give 64
    // digits.
    if (digits.size() > 64) return 0;
  }
  if (digits.size() != 64) return 0;
  // The low digit is passed first: for the text "3F" the call gets 'F', then '3'. Bytes 32 to 63
  // stay zero.
  for (size_t i = 0; i < 32; ++i) pHash[i] = m_pFormats->HexDigitPairToByte(digits[2 * i + 1], digits[2 * i]);
  return 1;
}
