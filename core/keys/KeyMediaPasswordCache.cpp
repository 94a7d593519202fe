/*
 * Remembers, for an open device or a loaded key, the names and password it was opened with. Two
 * tables, one for media and one for key files, share the same templates for adding, using and
 * removing records. They must be created before use; until then, or after they are destroyed,
 * calls return an error. Records are counted by reference, so one removed during a read lives
 * until that reader has finished, and it is wiped before its memory is freed.
 */
#include "keys/KeyMediaPasswordCache.h"

#include <string.h>

#include <atomic>
#include <new>

#include "HashTable.h"
#include "SecureWipe.h"
#include "keys/KeyMediaStartup.h"
#include "ovsign.h"

namespace {

// A cache is its table; held by value so that the table is deleted as what
// it is.
struct PasswordCache {
  HashTable table;
};

PasswordCache* s_pKeyMediaPasswords = nullptr;
PasswordCache* s_pKeyFilePasswords = nullptr;
// Atomic because it may be replaced while another thread is freeing a record.
std::atomic<PasswordRecordFreeObserver> s_pfnObserver{nullptr};

// A record in a table: the table holds one reference, a reader another
// while it copies; the last one wipes and frees it.
template <class Record>
struct Held {
  // Starts at 0 because the table's add callback makes the first count. A removal during a read
  // goes from 2 to 1, and the reader's release then reaches 0 and frees the record.
  std::atomic<LONG> nRefs{0};
  Record record;
};

template <class Record>
void Free(Held<Record>* p) {
  // The wipe comes before the observer call, so the observer is shown the record as it is after
  // wiping, and before the memory is given back.
  ov::SecureWipe(&p->record, sizeof(p->record));
  if (PasswordRecordFreeObserver pfn = s_pfnObserver.load())
    pfn(&p->record, sizeof(p->record));
  delete p;
}

template <class Record>
void OnAdd(void* pValue) {
  static_cast<Held<Record>*>(pValue)->nRefs++;
}

template <class Record>
void OnRelease(void* pValue) {
  auto* p = static_cast<Held<Record>*>(pValue);
  // The decrement and the comparison use one atomic result, so exactly one thread sees 0 and frees
  // the record.
  if (--p->nRefs == 0)
    Free(p);
}

// The callbacks must be the ones made for the record type this table stores, since they cast an
// untyped pointer back to it.
PasswordCache* NewCache(HashTableCallback pfnOnAdd, HashTableCallback pfnOnRelease) {
  PasswordCache* pCache = nullptr;
  try {
    pCache = new PasswordCache();
  } catch (...) {
    return nullptr;
  }
  pCache->table.SetCallbacks(pfnOnAdd, pfnOnRelease);
  return pCache;
}

HashTable* TableOf(PasswordCache* pCache) {
  return pCache != nullptr ? &pCache->table : nullptr;
}

// The key is the object's address alone; no reference to the object is taken. A record should
// therefore be removed before its object goes away, or a new object at that address would find it.
ULONGLONG KeyOf(const void* p) {
  return static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(p));
}

// Cuts the text to cbField - 1 bytes and terminates it. A null text leaves the field as it was,
// which is empty in a fresh record.
void CopyField(char* pszField, size_t cbField, const char* pszText) {
  if (pszText == nullptr)
    return;
  size_t n = strnlen(pszText, cbField - 1);
  memcpy(pszField, pszText, n);
  pszField[n] = '\0';
}

// Copies the full field width, whatever the length of the text, so the caller's buffer must be as
// large as the field. A null buffer skips that field.
void CopyOut(char* pszOut, const char* pszField, size_t cbField) {
  if (pszOut != nullptr)
    memcpy(pszOut, pszField, cbField);
}

// Tells two states apart: key media not started at all, and started but without this table.
DWORD Available(HashTable* pTable) {
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  return pTable == nullptr ? OV_ERROR_NOT_SUPPORTED : 0;
}

// Adding under an address that already has a record succeeds with 0 but keeps the old record; the
// new one is wiped and dropped.
template <class Record, class Fill>
DWORD AddRecord(HashTable* pTable, const void* pKey, Fill fill) {
  if (DWORD r = Available(pTable))
    return r;
  auto* p = new (std::nothrow) Held<Record>();
  if (p == nullptr)
    return OV_ERROR_MEMORY;
  // Readers receive whole fields, so the bytes behind each text must be zero and not leftovers
  // from the heap.
  memset(&p->record, 0, sizeof(p->record));
  fill(p->record);
  BOOL bExisted = FALSE;
  bool bAdded = false;
  try {
    bAdded = pTable->AddIfAbsent(KeyOf(pKey), p, &bExisted) != FALSE;
  } catch (...) {
    bAdded = false;
  }
  if (!bAdded) {
    // Freed directly because the table did not keep the record, so no release callback will do it.
    Free(p);
    return bExisted ? 0 : OV_ERROR_MEMORY;
  }
  return 0;
}

// Runs `use` on the held record; 7 when the key has none.
template <class Record, class Use>
DWORD UseRecord(HashTable* pTable, const void* pKey, Use use) {
  if (DWORD r = Available(pTable))
    return r;
  void* pValue = nullptr;
  if (!pTable->FindEntry(KeyOf(pKey), 0, &pValue) || pValue == nullptr)
    return OV_ERROR_END_OF_ENUM;
  use(static_cast<Held<Record>*>(pValue)->record);
  // Gives back the reference taken by the lookup; without it the count would not reach 0 and the
  // record would not be wiped.
  pTable->Release(pValue);
  return 0;
}

DWORD RemoveRecord(HashTable* pTable, const void* pKey) {
  if (DWORD r = Available(pTable))
    return r;
  // Drops only the table's own reference; a reader still copying keeps the record alive until its
  // release.
  return pTable->RemoveKey(KeyOf(pKey)) ? 0 : OV_ERROR_END_OF_ENUM;
}

} // namespace

DWORD AddCachedKeyMediaPassword(IKMDeviceType* pDevice, const char* pszTypeName, const char* pszDeviceName,
                                const char* pszNamedKey, const char* pszPassword) {
  return AddRecord<KeyMediaPasswordRecord>(TableOf(s_pKeyMediaPasswords), pDevice, [&](KeyMediaPasswordRecord& r) {
    CopyField(r.szTypeName, sizeof(r.szTypeName), pszTypeName);
    CopyField(r.szDeviceName, sizeof(r.szDeviceName), pszDeviceName);
    CopyField(r.szNamedKey, sizeof(r.szNamedKey), pszNamedKey);
    CopyField(r.szPassword, sizeof(r.szPassword), pszPassword);
  });
}

// Null may be passed for a part that is not wanted. When no record exists, the caller's buffers
// stay untouched.
DWORD GetCachedKeyMediaPassword(IKMDeviceType* pDevice, char* pszTypeName, char* pszDeviceName, char* pszNamedKey,
                                char* pszPassword) {
  return UseRecord<KeyMediaPasswordRecord>(TableOf(s_pKeyMediaPasswords), pDevice, [&](const KeyMediaPasswordRecord& r) {
    CopyOut(pszTypeName, r.szTypeName, sizeof(r.szTypeName));
    CopyOut(pszDeviceName, r.szDeviceName, sizeof(r.szDeviceName));
    CopyOut(pszNamedKey, r.szNamedKey, sizeof(r.szNamedKey));
    CopyOut(pszPassword, r.szPassword, sizeof(r.szPassword));
  });
}

DWORD RemoveCachedKeyMediaPassword(IKMDeviceType* pDevice) {
  return RemoveRecord(TableOf(s_pKeyMediaPasswords), pDevice);
}

// Wipes the password inside the stored record but keeps the names, so later lookups still succeed.
// Removing the record is a separate call.
DWORD ClearCachedKeyMediaPassword(IKMDeviceType* pDevice) {
  return UseRecord<KeyMediaPasswordRecord>(TableOf(s_pKeyMediaPasswords), pDevice, [](KeyMediaPasswordRecord& r) {
    ov::SecureWipe(r.szPassword, sizeof(r.szPassword));
  });
}

DWORD AddCachedKeyFilePassword(IPKIPrivateKey* pKey, const char* pszPath, const char* pszPassword) {
  return AddRecord<KeyFilePasswordRecord>(TableOf(s_pKeyFilePasswords), pKey, [&](KeyFilePasswordRecord& r) {
    CopyField(r.szPath, sizeof(r.szPath), pszPath);
    CopyField(r.szPassword, sizeof(r.szPassword), pszPassword);
  });
}

DWORD GetCachedKeyFilePassword(IPKIPrivateKey* pKey, char* pszPath, char* pszPassword) {
  return UseRecord<KeyFilePasswordRecord>(TableOf(s_pKeyFilePasswords), pKey, [&](const KeyFilePasswordRecord& r) {
    CopyOut(pszPath, r.szPath, sizeof(r.szPath));
    CopyOut(pszPassword, r.szPassword, sizeof(r.szPassword));
  });
}

DWORD RemoveCachedKeyFilePassword(IPKIPrivateKey* pKey) {
  return RemoveRecord(TableOf(s_pKeyFilePasswords), pKey);
}

// As with media, the path remains available after the password is gone.
DWORD ClearCachedKeyFilePassword(IPKIPrivateKey* pKey) {
  return UseRecord<KeyFilePasswordRecord>(TableOf(s_pKeyFilePasswords), pKey, [](KeyFilePasswordRecord& r) {
    ov::SecureWipe(r.szPassword, sizeof(r.szPassword));
  });
}

bool CreateKeyMediaPasswordCaches() {
  s_pKeyMediaPasswords = NewCache(OnAdd<KeyMediaPasswordRecord>, OnRelease<KeyMediaPasswordRecord>);
  s_pKeyFilePasswords = NewCache(OnAdd<KeyFilePasswordRecord>, OnRelease<KeyFilePasswordRecord>);
  if (s_pKeyMediaPasswords == nullptr || s_pKeyFilePasswords == nullptr) {
    // Handles a half-made pair: deleting a null pointer does nothing, so whichever cache was
    // created is released.
    DestroyKeyMediaPasswordCaches();
    return false;
  }
  return true;
}

void DestroyKeyMediaPasswordCaches() {
  // The key-file cache first, then the key-media one; each table's
  // destruction releases (and so wipes) the records it still holds.
  delete s_pKeyFilePasswords;
  // Reset so that later calls find no table and return an error, and a second destruction has
  // nothing to delete.
  s_pKeyFilePasswords = nullptr;
  delete s_pKeyMediaPasswords;
  s_pKeyMediaPasswords = nullptr;
}

// Passing null switches the observer off.
void SetPasswordRecordFreeObserver(PasswordRecordFreeObserver pfnObserver) {
  s_pfnObserver.store(pfnObserver);
}
