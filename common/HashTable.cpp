/*
 * Stores entries in one circular doubly linked list in which the entries of a bucket stand side by
 * side as a sorted run. HashTableRuns manages the links, the bucket array and the load, while
 * HashTable and DataHashTable own the entries and supply HashOf and InsertionPoint. HashTable maps
 * a number, a name or both to a pointer and calls back on additions and releases; DataHashTable
 * keeps copies of key and value bytes. An addition builds its entry, takes the lock, searches the
 * run, links the entry in and then checks the load. The HashTableRuns methods take no lock
 * themselves.
 */
#include "HashTable.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "winport.h"

namespace {

// Locks a table's critical section for a scope; null locks nothing.
class HashTableLock {
 public:
  explicit HashTableLock(CRITICAL_SECTION* p) : m_p(p) {
    if (m_p)
      EnterCriticalSection(m_p);
  }
  ~HashTableLock() {
    if (m_p)
      LeaveCriticalSection(m_p);
  }
  HashTableLock(const HashTableLock&) = delete;
  HashTableLock& operator=(const HashTableLock&) = delete;

 private:
  CRITICAL_SECTION* m_p;
};

const ULONGLONG kHashStart = 0x811C9DC5ULL;
const ULONGLONG kHashFactor = 0x01000193ULL;
const size_t kMaxNameLength = 1048576;

// The state is 64 bits wide and wraps on overflow. The multiplication comes before the XOR, so a
// name without units hashes to kHashStart itself.
inline ULONGLONG HashStep(ULONGLONG state, LONGLONG unit) {
  return (state * kHashFactor) ^ static_cast<ULONGLONG>(unit);
}

// Units of a stored or sought name, sign-extended as the hash takes them.
inline LONGLONG NameUnit(const void* p, int cbChar, size_t i) {
  // The letter 'a' gives 97 in either width, so "ab" and L"ab" hash alike and can match. Byte 0xE9
  // gives -23 but the wide unit 0xE9 gives 233, so those two stay different names.
  if (cbChar == 1)
    return static_cast<signed char>(static_cast<const char*>(p)[i]);
  return static_cast<int32_t>(static_cast<const WCHAR*>(p)[i]);
}

template <class Char>
size_t NameLength(const Char* p) {
  // Counting stops at kMaxNameLength, so a longer name is hashed, stored and compared by its first
  // 1048576 units.
  size_t n = 0;
  while (n < kMaxNameLength && p[n] != 0)
    n++;
  return n;
}

template <class Char>
ULONGLONG HashUnits(const Char* p, size_t n) {
  ULONGLONG state = kHashStart;
  for (size_t i = 0; i < n; i++)
    state = HashStep(state, NameUnit(p, sizeof(Char) == 1 ? 1 : 4, i));
  return state;
}

void* AllocOrThrow(size_t cb) {
  void* p = malloc(cb);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Runs

HashTableRuns::HashTableRuns(DWORD dwInitialBuckets, bool bLocked)
    : m_Head{&m_Head, &m_Head},
      m_pRuns(nullptr),
      m_dwInitialBuckets(dwInitialBuckets),
      m_dwBuckets(0),
      m_dwCount(0),
      m_fMaxLoad(32.0f),
      m_fMinLoad(0.5f),
      m_bLocked(bLocked),
      m_Lock{} {
  // m_pRuns is still null at this point, so ResetBuckets finds no old array to free.
  ResetBuckets(dwInitialBuckets);
  if (m_bLocked)
    InitializeCriticalSection(&m_Lock);
}

HashTableRuns::~HashTableRuns() {
  // The inline array is part of the object and must not reach delete[]. Entries are not freed here
  // because this class does not know their layout; the derived destructors have run by now and
  // done it.
  if (m_pRuns != m_InlineRuns)
    delete[] m_pRuns;
  if (m_bLocked)
    DeleteCriticalSection(&m_Lock);
}

// Only the low 31 bits of the key choose the bucket, so keys 5 and 0x100000005 share one and are
// told apart by the full comparison in the run. The quotient and remainder step computes 16807 * x
// modulo 2^31 - 1 without a large product. Key 0 gives q = 12431, r = 98748 and y = 1624403320,
// which is bucket 0 of 8. The final mask requires dwBuckets to be a power of two.
DWORD HashTableRuns::BucketOf(ULONGLONG key, DWORD dwBuckets) {
  DWORD x = (static_cast<DWORD>(key) & 0x7FFFFFFFU) ^ 0x5EADBEEFU;
  DWORD q = x / 127773U, r = x % 127773U;
  LONGLONG y = 16807LL * r - 2836LL * q;
  if (y < 0)
    y += 0x7FFFFFFF;
  return static_cast<DWORD>(y) & (dwBuckets - 1);
}

void HashTableRuns::ResetBuckets(DWORD dwBuckets) {
  Run* pRuns = dwBuckets <= kInlineBuckets ? m_InlineRuns : new Run[dwBuckets];
  // A run whose ends both point at the list head is empty. Entries are not touched, so the caller
  // must have emptied the list or taken its chain away first.
  for (DWORD i = 0; i < dwBuckets; i++)
    pRuns[i] = {&m_Head, &m_Head};
  if (m_pRuns != m_InlineRuns)
    delete[] m_pRuns;
  m_pRuns = pRuns;
  m_dwBuckets = dwBuckets;
}

// pBefore must be an entry of this run, the entry just behind it, or the list head when the run is
// empty. Inserting in the middle leaves both ends of the run as they are; otherwise the first or
// last pointer moves to the new entry.
void HashTableRuns::InsertAt(HashTableLink* pEntry, DWORD dwBucket, HashTableLink* pBefore) {
  pEntry->pNext = pBefore;
  pEntry->pPrev = pBefore->pPrev;
  pBefore->pPrev->pNext = pEntry;
  pBefore->pPrev = pEntry;
  Run& run = m_pRuns[dwBucket];
  if (run.pFirst == &m_Head) {
    run.pFirst = run.pLast = pEntry;
  } else if (pBefore == run.pFirst) {
    run.pFirst = pEntry;
  } else if (pEntry->pPrev == run.pLast) {
    run.pLast = pEntry;
  }
}

// The run's ends are corrected while pEntry's links are still valid, since its neighbours become
// the new ends. dwBucket must be the entry's bucket under the current bucket count. Neither the
// count nor the entry's memory is changed.
void HashTableRuns::Unlink(HashTableLink* pEntry, DWORD dwBucket) {
  Run& run = m_pRuns[dwBucket];
  if (run.pFirst == pEntry && run.pLast == pEntry)
    run = {&m_Head, &m_Head};
  else if (run.pFirst == pEntry)
    run.pFirst = pEntry->pNext;
  else if (run.pLast == pEntry)
    run.pLast = pEntry->pPrev;
  pEntry->pPrev->pNext = pEntry->pNext;
  pEntry->pNext->pPrev = pEntry->pPrev;
  pEntry->pNext = pEntry->pPrev = nullptr;
}

// pNew must belong in the same bucket and sort position as pOld. Both ends are tested separately
// because in a run of one entry pOld is first and last at once.
void HashTableRuns::ReplaceWith(HashTableLink* pOld, HashTableLink* pNew, DWORD dwBucket) {
  pNew->pNext = pOld->pNext;
  pNew->pPrev = pOld->pPrev;
  pOld->pPrev->pNext = pNew;
  pOld->pNext->pPrev = pNew;
  Run& run = m_pRuns[dwBucket];
  if (run.pFirst == pOld)
    run.pFirst = pNew;
  if (run.pLast == pOld)
    run.pLast = pNew;
}

void HashTableRuns::Place(HashTableLink* pEntry) {
  // The bucket is worked out anew from HashOf, because a changed bucket count changes the mask. An
  // entry opening an empty run goes to the end of the whole list.
  DWORD b = BucketOf(HashOf(pEntry), m_dwBuckets);
  HashTableLink* pBefore = m_pRuns[b].pFirst == &m_Head ? &m_Head : InsertionPoint(pEntry, b);
  InsertAt(pEntry, b, pBefore);
}

void HashTableRuns::Rebuild(DWORD dwBuckets) {
  // Re-inserting from the front of the old list keeps the order in which the
  // new runs first appear equal to the old list order.
  HashTableLink* pChain = m_Head.pNext;
  // The ring is cut open so that the old chain ends in null and can be walked while the head
  // already collects the new list. The list must not be empty here, or pChain would be the head
  // itself.
  m_Head.pPrev->pNext = nullptr;
  m_Head.pNext = m_Head.pPrev = &m_Head;
  ResetBuckets(dwBuckets);
  while (pChain != nullptr) {
    // Place overwrites the entry's links, so the next one is read first.
    HashTableLink* pNext = pChain->pNext;
    Place(pChain);
    pChain = pNext;
  }
}

void HashTableRuns::CheckLoad(bool bShrink) {
  // With the constructor's limits, 8 buckets become 64 at the 257th entry, and 64 become 8 again
  // at 31 entries. Both steps land near a load of 4, far from either limit, so the table does not
  // flip back and forth. Growth ends above 0x10000000 buckets, since eight times that is
  // 0x80000000, the largest power of two a DWORD holds.
  float load = static_cast<float>(m_dwCount) / static_cast<float>(m_dwBuckets);
  if (load > m_fMaxLoad && m_dwBuckets <= 0x10000000U)
    Rebuild(m_dwBuckets * 8);
  else if (bShrink && load < m_fMinLoad && m_dwBuckets > m_dwInitialBuckets)
    Rebuild(m_dwBuckets / 8);
}

// ---------------------------------------------------------------------------
// HashTable

struct HashTable::Entry {
  // The link must stay the first member: the list hands out HashTableLink pointers, and they are
  // cast straight to Entry and back.
  HashTableLink link;
  ULONGLONG key;
  void* pValue;
  size_t cchName;
  int cbChar;  // 0: no name, 1: 8-bit name, 4: wide name
  bool bSourced;  // from the table's entry source, not the heap
  // the name's units follow
  const void* Name() const { return this + 1; }
};

struct HashTable::Probe {
  ULONGLONG key;
  const void* pName;
  size_t cchName;
  int cbChar;

  // An entry without a name matches only a probe without one, so a plain key and the same key with
  // a name are separate entries. Names of equal width are compared as bytes, mixed widths unit by
  // unit.
  bool NameMatches(const Entry* e) const {
    if (cbChar == 0 || e->cbChar == 0)
      return cbChar == e->cbChar;
    if (cchName != e->cchName)
      return false;
    if (cbChar == e->cbChar)
      return memcmp(pName, e->Name(), cchName * cbChar) == 0;
    for (size_t i = 0; i < cchName; i++)
      if (NameUnit(pName, cbChar, i) != NameUnit(e->Name(), e->cbChar, i))
        return false;
    return true;
  }

  static Probe Key(ULONGLONG key) { return {key, nullptr, 0, 0}; }
  static Probe Name(const char* p) {
    size_t n = NameLength(p);
    return {HashUnits(p, n), p, n, 1};
  }
  static Probe Name(const WCHAR* p) {
    size_t n = NameLength(p);
    return {HashUnits(p, n), p, n, 4};
  }
  // The key is taken as given rather than hashed from the name; the name only tells apart entries
  // under that key.
  static Probe Named(ULONGLONG key, const char* p) { return {key, p, NameLength(p), 1}; }
};

ULONGLONG HashTable::NameHash(const char* pszName) { return HashUnits(pszName, NameLength(pszName)); }
ULONGLONG HashTable::NameHash(const WCHAR* pszName) { return HashUnits(pszName, NameLength(pszName)); }
ULONGLONG HashTable::DataHash(const BYTE* pData, DWORD cbData) {
  return HashUnits(reinterpret_cast<const char*>(pData), cbData);
}

HashTable::HashTable(bool bLocked)
    : HashTableRuns(8, bLocked), m_pfnOnAdd(nullptr), m_pfnOnRelease(nullptr), m_pSource(nullptr) {}

// The source is asked first, and a null answer falls back to the heap. bSourced records which it
// was, because FreeEntry may pass only heap memory to free. The caller fills in the other fields.
HashTable::Entry* HashTable::NewEntry(size_t cb) {
  if (m_pSource != nullptr) {
    if (void* p = m_pSource->TakeEntryMemory(cb)) {
      auto* e = static_cast<Entry*>(p);
      e->bSourced = true;
      return e;
    }
  }
  auto* e = static_cast<Entry*>(AllocOrThrow(cb));
  e->bSourced = false;
  return e;
}

void HashTable::FreeEntry(Entry* e) {
  if (!e->bSourced)
    free(e);
}

// Runs while the base's bucket array still exists, which ReleaseAll needs to reset the runs.
HashTable::~HashTable() { ReleaseAll(); }

void HashTable::SetCallbacks(HashTableCallback pfnOnAdd, HashTableCallback pfnOnRelease) {
  HashTableLock lock(Lock());
  m_pfnOnAdd = pfnOnAdd;
  m_pfnOnRelease = pfnOnRelease;
}

ULONGLONG HashTable::HashOf(const HashTableLink* pEntry) const {
  return reinterpret_cast<const Entry*>(pEntry)->key;
}

// Same keys but other names sort after the sought one, so a new name goes
// in before them.
HashTable::Entry* HashTable::Lookup(const Probe& probe, DWORD dwBucket, HashTableLink** ppBefore) {
  return reinterpret_cast<Entry*>(FindInRun(
      dwBucket,
      [&](const HashTableLink* p) {
        const Entry* e = reinterpret_cast<const Entry*>(p);
        // The result places the entry relative to the sought one: negative before it, zero for a
        // match, positive after it. Runs are therefore kept in ascending key order.
        if (e->key < probe.key)
          return -1;
        return e->key == probe.key && probe.NameMatches(e) ? 0 : 1;
      },
      ppBefore));
}

HashTableLink* HashTable::InsertionPoint(const HashTableLink* pEntry, DWORD dwBucket) {
  const Entry* e = reinterpret_cast<const Entry*>(pEntry);
  Probe probe = {e->key, e->Name(), e->cchName, e->cbChar};
  HashTableLink* pBefore = &m_Head;
  Lookup(probe, dwBucket, &pBefore);
  return pBefore;
}

BOOL HashTable::AddProbe(const Probe& probe, void* pValue, BOOL* pbExisted) {
  // The entry is allocated and filled before the lock is taken, which keeps the lock short and
  // means a failed allocation throws with the table unchanged.
  size_t cbName = probe.cchName * probe.cbChar;
  Entry* e = NewEntry(sizeof(Entry) + cbName);
  e->key = probe.key;
  e->pValue = pValue;
  e->cchName = probe.cchName;
  e->cbChar = probe.cbChar;
  if (cbName)
    memcpy(e + 1, probe.pName, cbName);
  HashTableLock lock(Lock());
  DWORD b = BucketOf(probe.key, m_dwBuckets);
  HashTableLink* pBefore = &m_Head;
  Entry* pFound = Lookup(probe, b, &pBefore);
  if (pFound != nullptr) {
    FreeEntry(e);
    // For an existing entry the stored value stays and pValue is not stored. With pbExisted the
    // call reports FALSE and runs no callback; without it the add callback runs for the stored
    // value and the call returns TRUE.
    if (pbExisted != nullptr) {
      *pbExisted = TRUE;
      return FALSE;
    }
    if (m_pfnOnAdd)
      m_pfnOnAdd(pFound->pValue);
    return TRUE;
  }
  InsertAt(&e->link, b, pBefore);
  m_dwCount++;
  CheckLoad(true);
  if (m_pfnOnAdd)
    m_pfnOnAdd(pValue);
  return TRUE;
}

BOOL HashTable::AddEntry(ULONGLONG key, void* pValue) { return AddProbe(Probe::Key(key), pValue, nullptr); }
BOOL HashTable::AddByName(const char* pszName, void* pValue) {
  return pszName ? AddProbe(Probe::Name(pszName), pValue, nullptr) : FALSE;
}
BOOL HashTable::AddByName(const WCHAR* pszName, void* pValue) {
  return pszName ? AddProbe(Probe::Name(pszName), pValue, nullptr) : FALSE;
}
BOOL HashTable::AddNamed(ULONGLONG key, const char* pszName, void* pValue) {
  return pszName ? AddProbe(Probe::Named(key, pszName), pValue, nullptr) : FALSE;
}

BOOL HashTable::AddIfAbsentProbe(const Probe& probe, void* pValue, BOOL* pbExisted) {
  // The local flag selects the insert-if-absent branch of AddProbe even when the caller passes
  // null. The caller's flag is written only when the entry existed, so it has to be set to FALSE
  // beforehand.
  BOOL bExisted = FALSE;
  BOOL r = AddProbe(probe, pValue, &bExisted);
  if (bExisted && pbExisted)
    *pbExisted = TRUE;
  return r;
}
BOOL HashTable::AddIfAbsent(ULONGLONG key, void* pValue, BOOL* pbExisted) {
  return AddIfAbsentProbe(Probe::Key(key), pValue, pbExisted);
}
BOOL HashTable::AddIfAbsentByName(const char* pszName, void* pValue, BOOL* pbExisted) {
  return pszName ? AddIfAbsentProbe(Probe::Name(pszName), pValue, pbExisted) : FALSE;
}
BOOL HashTable::AddIfAbsentByName(const WCHAR* pszName, void* pValue, BOOL* pbExisted) {
  return pszName ? AddIfAbsentProbe(Probe::Name(pszName), pValue, pbExisted) : FALSE;
}

BOOL HashTable::FindProbe(const Probe& probe, int nIndex, void** ppValue) {
  // Index 0 is the only one that can give a result, so a caller counting upwards stops at 1.
  if (nIndex != 0)
    return FALSE;
  HashTableLock lock(Lock());
  Entry* e = Lookup(probe, BucketOf(probe.key, m_dwBuckets), nullptr);
  if (e == nullptr)
    return FALSE;
  // With a null ppValue the call is a pure existence test: no value is handed out and the add
  // callback does not run.
  if (ppValue != nullptr) {
    *ppValue = e->pValue;
    if (m_pfnOnAdd)
      m_pfnOnAdd(e->pValue);
  }
  return TRUE;
}

BOOL HashTable::FindEntry(ULONGLONG key, int nIndex, void** ppValue) {
  return FindProbe(Probe::Key(key), nIndex, ppValue);
}
BOOL HashTable::FindByName(const char* pszName, int nIndex, void** ppValue) {
  return pszName ? FindProbe(Probe::Name(pszName), nIndex, ppValue) : FALSE;
}
BOOL HashTable::FindByName(const WCHAR* pszName, int nIndex, void** ppValue) {
  return pszName ? FindProbe(Probe::Name(pszName), nIndex, ppValue) : FALSE;
}
BOOL HashTable::FindNamed(ULONGLONG key, const char* pszName, void** ppValue) {
  return pszName ? FindProbe(Probe::Named(key, pszName), 0, ppValue) : FALSE;
}

BOOL HashTable::Contains(ULONGLONG key, void* pValue) {
  HashTableLock lock(Lock());
  Entry* e = Lookup(Probe::Key(key), BucketOf(key, m_dwBuckets), nullptr);
  return e != nullptr && e->pValue == pValue;
}

BOOL HashTable::AcquireItem(void* pItem) {
  HashTableLock lock(Lock());
  // Check and callback happen under one lock, so in a locked table no other thread can remove the
  // item between them.
  if (!ContainsItem(pItem))
    return FALSE;
  if (m_pfnOnAdd)
    m_pfnOnAdd(pItem);
  return TRUE;
}

// Only runs the release callback; the entry, if there is one, stays in the table.
void HashTable::Release(void* pValue) {
  HashTableLock lock(Lock());
  if (m_pfnOnRelease)
    m_pfnOnRelease(pValue);
}

BOOL HashTable::RemoveProbe(const Probe& probe, bool bAnyValue, void* pValue) {
  HashTableLock lock(Lock());
  DWORD b = BucketOf(probe.key, m_dwBuckets);
  Entry* e = Lookup(probe, b, nullptr);
  // Remove passes a value that must equal the stored one; the other removals accept any value.
  if (e == nullptr || (!bAnyValue && e->pValue != pValue))
    return FALSE;
  Unlink(&e->link, b);
  m_dwCount--;
  // The value is saved because the entry is freed before the callback runs. Bucket index b is not
  // used after this point, since CheckLoad may rebuild the table with another bucket count.
  void* pOld = e->pValue;
  FreeEntry(e);
  CheckLoad(true);
  if (m_pfnOnRelease)
    m_pfnOnRelease(pOld);
  return TRUE;
}

BOOL HashTable::Remove(ULONGLONG key, void* pValue) { return RemoveProbe(Probe::Key(key), false, pValue); }
BOOL HashTable::RemoveKey(ULONGLONG key) { return RemoveProbe(Probe::Key(key), true, nullptr); }
BOOL HashTable::RemoveByName(const char* pszName) {
  return pszName ? RemoveProbe(Probe::Name(pszName), true, nullptr) : FALSE;
}
BOOL HashTable::RemoveByName(const WCHAR* pszName) {
  return pszName ? RemoveProbe(Probe::Name(pszName), true, nullptr) : FALSE;
}
BOOL HashTable::RemoveNamed(ULONGLONG key, const char* pszName) {
  return pszName ? RemoveProbe(Probe::Named(key, pszName), true, nullptr) : FALSE;
}

// Takes no lock; Clear holds it around the call. The table is emptied before the first callback,
// so a callback that looks into it finds no entries that are about to be freed. The detached chain
// still ends at the head, which stops the loop.
void HashTable::ReleaseAll() {
  HashTableLink* p = m_Head.pNext;
  m_Head.pNext = m_Head.pPrev = &m_Head;
  for (DWORD i = 0; i < m_dwBuckets; i++)
    m_pRuns[i] = {&m_Head, &m_Head};
  m_dwCount = 0;
  while (p != &m_Head) {
    HashTableLink* pNext = p->pNext;
    Entry* e = reinterpret_cast<Entry*>(p);
    void* pValue = e->pValue;
    FreeEntry(e);
    if (m_pfnOnRelease)
      m_pfnOnRelease(pValue);
    p = pNext;
  }
}

void HashTable::Clear() {
  HashTableLock lock(Lock());
  ReleaseAll();
  // The runs are empty already; this returns a grown table to its starting size.
  ResetBuckets(m_dwInitialBuckets);
}

BOOL HashTable::ForEach(HashTableForEachCallback pfnCallback, void* pContext) {
  if (pfnCallback == nullptr)
    return FALSE;
  HashTableLock lock(Lock());
  for (HashTableLink* p = m_Head.pNext; p != &m_Head;) {
    // The next link is read before the callback, so the step does not touch an entry the callback
    // may have removed. Entries come in list order, bucket by bucket, not in the order they were
    // added. A zero answer ends the walk with FALSE, and an empty table gives TRUE.
    HashTableLink* pNext = p->pNext;
    if (!pfnCallback(pContext, reinterpret_cast<Entry*>(p)->pValue))
      return FALSE;
    p = pNext;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// HashTableData

HashTableData::HashTableData(const BYTE* pKey, DWORD cbKey)
    : m_nRefs(1), m_cbKey(0), m_cbValue(0), m_pKey(nullptr), m_pValue(nullptr) {
  SetKey(pKey, cbKey);
}

HashTableData::HashTableData(const BYTE* pKey, DWORD cbKey, const BYTE* pValue, DWORD cbValue)
    : HashTableData(pKey, cbKey) {
  // The delegated constructor has finished by now, so if this allocation throws, the destructor
  // runs and frees the key.
  SetValue(pValue, cbValue);
}

HashTableData::~HashTableData() {
  free(m_pKey);
  free(m_pValue);
}

LONGLONG HashTableData::Release() {
  // The result is kept in a local because the object may be gone by the return. The count starts
  // at 1, so a new object is deleted by its first Release unless a reference was added.
  LONGLONG n = --m_nRefs;
  if (n == 0)
    delete this;
  return n;
}

int HashTableData::Copy(BYTE** ppBuffer, DWORD* pcb, const BYTE* pData, DWORD cbData) {
  // The old buffer goes first, so pData must not point into it. If the allocation then throws, the
  // field is left as null with length 0, which the destructor can handle. Empty or null input just
  // clears the field and answers 0.
  free(*ppBuffer);
  *ppBuffer = nullptr;
  *pcb = 0;
  if (cbData == 0 || pData == nullptr)
    return 0;
  *ppBuffer = static_cast<BYTE*>(AllocOrThrow(cbData));
  memcpy(*ppBuffer, pData, cbData);
  *pcb = cbData;
  return 1;
}

int HashTableData::SetKey(const BYTE* pKey, DWORD cbKey) { return Copy(&m_pKey, &m_cbKey, pKey, cbKey); }
int HashTableData::SetValue(const BYTE* pValue, DWORD cbValue) {
  return Copy(&m_pValue, &m_cbValue, pValue, cbValue);
}

// ---------------------------------------------------------------------------
// DataHashTable

struct DataHashTable::Entry {
  // As in HashTable, the link must come first. The key bytes follow the struct directly and the
  // value bytes follow the key, so one free releases everything.
  HashTableLink link;
  DWORD cbKey;
  DWORD cbValue;
  const BYTE* Key() const { return reinterpret_cast<const BYTE*>(this + 1); }
  const BYTE* Value() const { return Key() + cbKey; }
};

namespace {

DWORD DataInitialBuckets(DWORD dwExpected) {
  // 1000 expected entries give want = 31 and 32 buckets; 10000 give 312 and 512. That is close to
  // the maximum load of 32, so a table filled as expected seldom needs a rebuild.
  if (dwExpected < 256)
    return 8;
  // The bucket index is a mask, so the count is rounded up to a power of two.
  DWORD want = dwExpected / 32, n = 8;
  while (n < want && n < 0x10000000U)
    n <<= 1;
  return n;
}

// Order inside a run: by key length, then by the key bytes.
int CompareKeys(const BYTE* a, DWORD ca, const BYTE* b, DWORD cb) {
  // Length decides before content, so "zz" sorts ahead of "aaa". The order only has to be
  // consistent, not alphabetical. Two empty keys are equal without memcmp seeing their pointers,
  // which may be null.
  if (ca != cb)
    return ca < cb ? -1 : 1;
  return ca ? memcmp(a, b, ca) : 0;
}

}  // namespace

DataHashTable::DataHashTable(DWORD dwExpectedCount) : HashTableRuns(DataInitialBuckets(dwExpectedCount), true) {}

DataHashTable::~DataHashTable() { FreeAll(); }

ULONGLONG DataHashTable::HashOf(const HashTableLink* pEntry) const {
  const Entry* e = reinterpret_cast<const Entry*>(pEntry);
  // The hash is not stored in the entry, so a rebuild hashes the bytes of each key again.
  return HashTable::DataHash(e->Key(), e->cbKey);
}

DataHashTable::Entry* DataHashTable::Lookup(const BYTE* pKey, DWORD cbKey, DWORD dwBucket,
                                            HashTableLink** ppBefore) {
  return reinterpret_cast<Entry*>(FindInRun(
      dwBucket,
      [&](const HashTableLink* p) {
        const Entry* e = reinterpret_cast<const Entry*>(p);
        return CompareKeys(e->Key(), e->cbKey, pKey, cbKey);
      },
      ppBefore));
}

HashTableLink* DataHashTable::InsertionPoint(const HashTableLink* pEntry, DWORD dwBucket) {
  const Entry* e = reinterpret_cast<const Entry*>(pEntry);
  HashTableLink* pBefore = &m_Head;
  Lookup(e->Key(), e->cbKey, dwBucket, &pBefore);
  return pBefore;
}

BOOL DataHashTable::Set(const HashTableData& data) {
  DWORD cbKey = data.GetKeyLength(), cbValue = data.GetValueLength();
  // Widening cbKey first makes the sum run in size_t instead of DWORD. As in AddProbe, the entry
  // is complete before the lock is taken.
  auto* e = static_cast<Entry*>(AllocOrThrow(sizeof(Entry) + size_t(cbKey) + cbValue));
  e->cbKey = cbKey;
  e->cbValue = cbValue;
  BYTE* pBytes = reinterpret_cast<BYTE*>(e + 1);
  if (cbKey)
    memcpy(pBytes, data.GetKey(), cbKey);
  if (cbValue)
    memcpy(pBytes + cbKey, data.GetValue(), cbValue);
  HashTableLock lock(&m_Lock);
  DWORD b = BucketOf(HashTable::DataHash(data.GetKey(), cbKey), m_dwBuckets);
  HashTableLink* pBefore = &m_Head;
  Entry* pOld = Lookup(data.GetKey(), cbKey, b, &pBefore);
  if (pOld != nullptr) {
    // The new entry takes the old one's place in the run.
    ReplaceWith(&pOld->link, &e->link, b);
    // The old entry is freed only after the links and run ends have moved to the new one. The
    // count is unchanged, so the load needs no check.
    free(pOld);
    return TRUE;
  }
  InsertAt(&e->link, b, pBefore);
  m_dwCount++;
  // This table grows but does not shrink on its own; Remove skips the load check, and Clear
  // restores the starting size.
  CheckLoad(false);
  return TRUE;
}

BOOL DataHashTable::Get(HashTableData& data) {
  HashTableLock lock(&m_Lock);
  DWORD b = BucketOf(HashTable::DataHash(data.GetKey(), data.GetKeyLength()), m_dwBuckets);
  Entry* e = Lookup(data.GetKey(), data.GetKeyLength(), b, nullptr);
  if (e == nullptr)
    return FALSE;
  // The value is copied while the lock is held, because another thread could free the entry right
  // after. SetValue answers 0 for no bytes, so a key stored with an empty value gives FALSE here,
  // while Contains reports it.
  return data.SetValue(e->Value(), e->cbValue) ? TRUE : FALSE;
}

BOOL DataHashTable::Contains(const HashTableData& data) {
  HashTableLock lock(&m_Lock);
  DWORD b = BucketOf(HashTable::DataHash(data.GetKey(), data.GetKeyLength()), m_dwBuckets);
  return Lookup(data.GetKey(), data.GetKeyLength(), b, nullptr) != nullptr;
}

BOOL DataHashTable::Remove(const HashTableData& data) {
  HashTableLock lock(&m_Lock);
  DWORD b = BucketOf(HashTable::DataHash(data.GetKey(), data.GetKeyLength()), m_dwBuckets);
  Entry* e = Lookup(data.GetKey(), data.GetKeyLength(), b, nullptr);
  if (e == nullptr)
    return FALSE;
  Unlink(&e->link, b);
  free(e);
  m_dwCount--;
  return TRUE;
}

// The runs still point at freed entries afterwards, so Clear must reset the buckets before the
// table is used again. The destructor can leave them, as the table ends there. The caller holds
// the lock or is the destructor.
void DataHashTable::FreeAll() {
  HashTableLink* p = m_Head.pNext;
  while (p != &m_Head) {
    HashTableLink* pNext = p->pNext;
    free(p);
    p = pNext;
  }
  m_Head.pNext = m_Head.pPrev = &m_Head;
  m_dwCount = 0;
}

void DataHashTable::Clear() {
  HashTableLock lock(&m_Lock);
  FreeAll();
  ResetBuckets(m_dwInitialBuckets);
}
