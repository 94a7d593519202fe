#ifndef OV_COMMON_HASHTABLE_H
#define OV_COMMON_HASHTABLE_H

// The keyed collections of the suite: handle registries, name caches, the
// members of JSON objects (HashTable) and the certificate-status cache
// (DataHashTable). Both keep all entries on one list, each bucket a
// contiguous run of it, so that the order of a walk follows only from the
// keys, the bucket count and the order of insertion. Every public operation
// holds the table's own re-entrant lock (callbacks run inside it), unless
// the table was made unlocked for an owner that is never shared between
// threads while it changes.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "winport/WPTypes.h"

// The link every entry starts with; the list is circular through a sentinel.
struct HashTableLink {
  HashTableLink* pNext;
  HashTableLink* pPrev;
};

// The bucket runs, counts and load rules both tables share.
class HashTableRuns {
 public:
  HashTableRuns(DWORD dwInitialBuckets, bool bLocked);
  ~HashTableRuns();
  HashTableRuns(const HashTableRuns&) = delete;
  HashTableRuns& operator=(const HashTableRuns&) = delete;

  // Bucket of a key hash (Park-Miller step over its low 31 bits).
  static DWORD BucketOf(ULONGLONG key, DWORD dwBuckets);
  DWORD GetBucketCount() const { return m_dwBuckets; }

 protected:
  struct Run {
    HashTableLink* pFirst;
    HashTableLink* pLast;
  };
  // Links the entry before pBefore and widens the bucket's run over it.
  void InsertAt(HashTableLink* pEntry, DWORD dwBucket, HashTableLink* pBefore);
  // Puts pNew where pOld is, in the list and in the run.
  void ReplaceWith(HashTableLink* pOld, HashTableLink* pNew, DWORD dwBucket);
  // Takes the entry out of the list and narrows its bucket's run.
  void Unlink(HashTableLink* pEntry, DWORD dwBucket);
  // Grows or shrinks the buckets after the count changed; bShrink is false
  // where removal must not shrink the table.
  void CheckLoad(bool bShrink);
  // Empties the buckets at dwBuckets (the list must already be empty).
  void ResetBuckets(DWORD dwBuckets);
  // The table's lock, or null for an unlocked table.
  CRITICAL_SECTION* Lock() { return m_bLocked ? &m_Lock : nullptr; }
  // Walks the bucket's run backwards from its last entry. cmp(entry) is
  // below 0 for an entry that sorts before the sought one, 0 for the hit
  // and above 0 otherwise. Returns the hit, or null with the insertion
  // point in *ppBefore (when given).
  template <class Cmp>
  HashTableLink* FindInRun(DWORD dwBucket, Cmp&& cmp, HashTableLink** ppBefore) {
    const Run& run = m_pRuns[dwBucket];
    HashTableLink* pBefore = &m_Head;
    HashTableLink* pHit = nullptr;
    if (run.pFirst != &m_Head) {
      for (HashTableLink* p = run.pLast;; p = p->pPrev) {
        int c = cmp(p);
        if (c == 0) {
          pHit = p;
          break;
        }
        if (c < 0) {
          pBefore = p->pNext;
          break;
        }
        if (p == run.pFirst) {
          pBefore = p;
          break;
        }
      }
    }
    if (ppBefore)
      *ppBefore = pBefore;
    return pHit;
  }
  // Implemented by each table: where the entry goes in bucket dwBucket of
  // the current runs, found as its lookup would (the run is never empty).
  virtual HashTableLink* InsertionPoint(const HashTableLink* pEntry, DWORD dwBucket) = 0;
  virtual ULONGLONG HashOf(const HashTableLink* pEntry) const = 0;

  HashTableLink m_Head;
  Run* m_pRuns;
  DWORD m_dwInitialBuckets;
  DWORD m_dwBuckets;
  DWORD m_dwCount;
  float m_fMaxLoad;
  float m_fMinLoad;
  bool m_bLocked;
  CRITICAL_SECTION m_Lock;

 private:
  // Small tables (most of them) keep their buckets inside the object.
  static const DWORD kInlineBuckets = 8;
  Run m_InlineRuns[kInlineBuckets];

  void Rebuild(DWORD dwBuckets);
  void Place(HashTableLink* pEntry);
};

typedef void (*HashTableCallback)(void* pValue);
typedef int (*HashTableForEachCallback)(void* pContext, void* pValue);

// A table of values under 64-bit keys, one value per key (no table of the
// suite keeps several). Entries added by
// name also keep the name, and a lookup by name matches it as well as its
// hash: two names with one hash are two entries (a key-only entry and a
// named one never match each other).
class HashTable : public HashTableRuns {
 public:
  // Memory for entries from elsewhere than the heap (an arena that outlives
  // the table). Take answers null when it has none; entries it gave are
  // never freed one by one.
  class EntrySource {
   public:
    virtual void* TakeEntryMemory(size_t cb) = 0;

   protected:
    ~EntrySource() = default;
  };

  // bLocked false: no lock, for an owner that never changes the table from
  // two threads at once (reading from several is fine).
  explicit HashTable(bool bLocked = true);
  ~HashTable();

  // Set before the first entry is added.
  void SetEntrySource(EntrySource* pSource) { m_pSource = pSource; }

  // The name hash: a 64-bit FNV-style state over the bytes (sign-extended)
  // or wide characters, at most 1,048,576 of them.
  static ULONGLONG NameHash(const char* pszName);
  static ULONGLONG NameHash(const WCHAR* pszName);
  static ULONGLONG DataHash(const BYTE* pData, DWORD cbData);

  void SetCallbacks(HashTableCallback pfnOnAdd, HashTableCallback pfnOnRelease);

  // TRUE both when added and when the key was present (the stored value
  // stays and gets the on-add call).
  BOOL AddEntry(ULONGLONG key, void* pValue);
  BOOL Add(ULONGLONG key, void* pValue) { return AddEntry(key, pValue); }
  BOOL AddItem(void* pItem) { return AddEntry(ItemKey(pItem), pItem); }
  BOOL AddByName(const char* pszName, void* pValue);
  BOOL AddByName(const WCHAR* pszName, void* pValue);
  // FALSE with *pbExisted = 1 when the key is present; else AddEntry.
  BOOL AddIfAbsent(ULONGLONG key, void* pValue, BOOL* pbExisted);
  BOOL AddIfAbsentByName(const char* pszName, void* pValue, BOOL* pbExisted);
  BOOL AddIfAbsentByName(const WCHAR* pszName, void* pValue, BOOL* pbExisted);

  // The value under the key (index 0 only); with an output it is stored
  // there and gets the on-add call, without one this is a presence test.
  BOOL FindEntry(ULONGLONG key, int nIndex, void** ppValue);
  BOOL Find(ULONGLONG key, int nIndex, void** ppValue) { return FindEntry(key, nIndex, ppValue); }
  BOOL FindByName(const char* pszName, int nIndex, void** ppValue);
  BOOL FindByName(const WCHAR* pszName, int nIndex, void** ppValue);
  BOOL ContainsKey(ULONGLONG key) { return FindEntry(key, 0, nullptr); }
  BOOL ContainsName(const char* pszName) { return FindByName(pszName, 0, nullptr); }

  BOOL Contains(ULONGLONG key, void* pValue);
  BOOL ContainsItem(void* pItem) { return Contains(ItemKey(pItem), pItem); }
  // Contains (item, item) and, when so, the on-add call, in one locked step.
  BOOL AcquireItem(void* pItem);
  // The on-release call under the lock.
  void Release(void* pValue);

  BOOL Remove(ULONGLONG key, void* pValue);
  BOOL RemoveItem(void* pItem) { return Remove(ItemKey(pItem), pItem); }
  BOOL RemoveKey(ULONGLONG key);
  BOOL RemoveByName(const char* pszName);
  BOOL RemoveByName(const WCHAR* pszName);
  void Clear();

  // callback(context, value) in list order; FALSE as soon as it returns 0.
  // The next entry is read before each call, so the callback may remove
  // the entry it is given.
  BOOL ForEach(HashTableForEachCallback pfnCallback, void* pContext);
  DWORD GetCount() const { return m_dwCount; }

  // Key-named adding for a name whose hash is already known (the lookups by
  // name use it); the name is compared, not only the key.
  BOOL AddNamed(ULONGLONG key, const char* pszName, void* pValue);
  BOOL FindNamed(ULONGLONG key, const char* pszName, void** ppValue);
  BOOL RemoveNamed(ULONGLONG key, const char* pszName);

 private:
  struct Entry;
  struct Probe;
  static ULONGLONG ItemKey(void* pItem) { return static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(pItem)); }
  Entry* Lookup(const Probe& probe, DWORD dwBucket, HashTableLink** ppBefore);
  BOOL AddProbe(const Probe& probe, void* pValue, BOOL* pbExisted);
  BOOL AddIfAbsentProbe(const Probe& probe, void* pValue, BOOL* pbExisted);
  BOOL FindProbe(const Probe& probe, int nIndex, void** ppValue);
  BOOL RemoveProbe(const Probe& probe, bool bAnyValue, void* pValue);
  void ReleaseAll();
  Entry* NewEntry(size_t cb);
  static void FreeEntry(Entry* e);
  HashTableLink* InsertionPoint(const HashTableLink* pEntry, DWORD dwBucket) override;
  ULONGLONG HashOf(const HashTableLink* pEntry) const override;

  HashTableCallback m_pfnOnAdd;
  HashTableCallback m_pfnOnRelease;
  EntrySource* m_pSource;
};

// A key and a value, both owned copies, carried in and out of a
// DataHashTable. Reference counted; the last Release deletes it.
class HashTableData {
 public:
  HashTableData(const BYTE* pKey, DWORD cbKey);
  HashTableData(const BYTE* pKey, DWORD cbKey, const BYTE* pValue, DWORD cbValue);
  virtual ~HashTableData();
  HashTableData(const HashTableData&) = delete;
  HashTableData& operator=(const HashTableData&) = delete;

  LONGLONG AddRef() { return ++m_nRefs; }
  LONGLONG Release();
  const BYTE* GetKey() const { return m_pKey; }
  DWORD GetKeyLength() const { return m_cbKey; }
  const BYTE* GetValue() const { return m_pValue; }
  DWORD GetValueLength() const { return m_cbValue; }
  // Replace the bytes with a copy; a length of 0 leaves no buffer and
  // returns 0, else 1.
  int SetKey(const BYTE* pKey, DWORD cbKey);
  int SetValue(const BYTE* pValue, DWORD cbValue);

 private:
  static int Copy(BYTE** ppBuffer, DWORD* pcb, const BYTE* pData, DWORD cbData);

  std::atomic<LONGLONG> m_nRefs;
  DWORD m_cbKey;
  DWORD m_cbValue;
  BYTE* m_pKey;
  BYTE* m_pValue;
};

// Copies of byte-string keys and values; keys in a run ordered by length,
// then bytes. Removal never shrinks it.
class DataHashTable final : public HashTableRuns {
 public:
  explicit DataHashTable(DWORD dwExpectedCount);
  ~DataHashTable();

  // Stores copies; an equal key is replaced in its place. Always 1.
  BOOL Set(const HashTableData& data);
  // Copies the stored value into the data; FALSE when absent or empty.
  BOOL Get(HashTableData& data);
  BOOL Contains(const HashTableData& data);
  BOOL Remove(const HashTableData& data);
  void Clear();
  DWORD GetCount() const { return m_dwCount; }

 private:
  struct Entry;
  Entry* Lookup(const BYTE* pKey, DWORD cbKey, DWORD dwBucket, HashTableLink** ppBefore);
  void FreeAll();
  HashTableLink* InsertionPoint(const HashTableLink* pEntry, DWORD dwBucket) override;
  ULONGLONG HashOf(const HashTableLink* pEntry) const override;
};

#endif
