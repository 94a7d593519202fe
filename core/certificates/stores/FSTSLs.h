#ifndef OVSIGN_CERTIFICATES_FSTSLS_H
#define OVSIGN_CERTIFICATES_FSTSLS_H

// FSTSLs: the trusted lists of the store folder (files "*.xml") as parsed
// list objects, only the newest of each list identity (territory and first
// distribution point), with the time each was loaded so that the checks
// know when to fetch it again.
//
// A downloaded list is stored only under a two-letter territory, never in
// the place of a list with a higher sequence number or a later issue time,
// and is written aside and renamed, so the folder never holds half a list
// under a list's name. Files that do not parse are skipped, never deleted.
//
// Lists are parsed by the function the store is made with (the XML
// library's parser in the library); without one nothing parses, so the
// store holds no list and leaves the folder as it is.

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "GenericList.h"
#include "certificates/stores/IFSTSLs.h"
#include "certificates/stores/StoreFiles.h"
#include "certificates/stores/StoreWatcher.h"

class CSPI;

// TSLParseFunction: 0 with a new list object for the bytes, else a failure.
using TSLParseFunction = std::function<DWORD(const BYTE* pbList, ULONGLONG qwList, IXMLTSL** ppList)>;

// One stored list; reference counted, the store's item list holds one.
class FSTSLItem {
 public:
  FSTSLItem(IXMLTSL* pList, uint64_t identity, const std::string& fileName, bool bNoFile);
  FSTSLItem(const FSTSLItem&) = delete;
  FSTSLItem& operator=(const FSTSLItem&) = delete;

  ULONG AddRef() { return ++m_nRefs; }
  ULONG Release();

  const std::string& GetFileName() const { return m_fileName; }
  const storefiles::FileStamp& GetStamp() const { return m_stamp; }
  void SetStamp(const storefiles::FileStamp& stamp) { m_stamp = stamp; }
  bool GetNoFile() const { return m_bNoFile; }
  bool GetSeen() const { return m_bSeen; }
  void SetSeen(bool bSeen) { m_bSeen = bSeen; }
  bool GetChecked() const { return m_bChecked; }
  void SetChecked(bool bChecked) { m_bChecked = bChecked; }
  uint64_t GetIdentity() const { return m_identity; }
  bool GetExpirySet() const { return m_bExpirySet; }
  void SetExpirySet(bool bSet) { m_bExpirySet = bSet; }
  const SYSTEMTIME& GetTime() const { return m_time; }
  void SetTime(const SYSTEMTIME& time) { m_time = time; }
  const BYTE* GetHash() const { return m_hash; }
  void SetHash(const BYTE* pHash) { memcpy(m_hash, pHash, sizeof m_hash); }
  // GetList: the list object, without a new reference.
  IXMLTSL* GetList() const { return m_pList; }
  // TakeList: a new reference to the list object; false when there is none.
  bool TakeList(IXMLTSL** ppList) const;
  void ReplaceList(IXMLTSL* pList);

 private:
  virtual ~FSTSLItem();

  std::atomic<ULONG> m_nRefs{0};
  bool m_bSeen = true;
  std::string m_fileName;
  storefiles::FileStamp m_stamp;
  bool m_bNoFile;
  bool m_bChecked = false;
  uint64_t m_identity;
  bool m_bExpirySet = false;
  SYSTEMTIME m_time{};
  BYTE m_hash[64] = {};
  IXMLTSL* m_pList;
};

class FSTSLs final : public IFSTSLs {
 public:
  FSTSLs(ISPKIFormats* pFormats, CSPI* pCSPI, TSLParseFunction pParse);
  ~FSTSLs();
  FSTSLs(const FSTSLs&) = delete;
  FSTSLs& operator=(const FSTSLs&) = delete;

#define FSTSLS_OP(position, Ret, Name, Params) Ret Name Params override;
#include "certificates/stores/IFSTSLs.def"
#undef FSTSLS_OP

  // Rescan reads the folder again as the watcher does after a change.
  DWORD Rescan() { return Open(nullptr, m_bAutoRefresh, TRUE); }
  // WatcherRunning: whether the folder's watcher thread runs.
  bool WatcherRunning() const { return m_watcher.Running(); }

  // ListIdentity: the CRC-32 of the territory's first two characters and
  // the first distribution point's first 256 (each character as 4 bytes,
  // little-endian); 0 when the list has neither.
  static uint32_t ListIdentity(IXMLTSL* pList);
  // DerivedFileName: "TSL-<territory>-<identity as 8 hex digits>.xml".
  bool DerivedFileName(IXMLTSL* pList, uint32_t identity, std::string& name);

 private:
  DWORD Scan();
  // MakeItem: a new item for a list (one reference, not listed yet), its
  // hash computed; with bFresh the list counts as fresh for one expiry
  // interval. Null on failure.
  FSTSLItem* MakeItem(IXMLTSL* pList, uint32_t identity, const std::string& fileName, bool bNoFile, bool bFresh);
  // ListItem appends the item, the list taking over its reference.
  DWORD ListItem(FSTSLItem* pItem);
  FSTSLItem* ItemAt(int index);
  FSTSLItem* FindIdentity(uint64_t identity);
  bool Contains(const FSTSLItem* pItem);
  void Remove(FSTSLItem* pItem);
  // IsNewer: whether `fresh` may take the place of `held` (a sequence
  // number not smaller and an issue time not earlier); false when a time
  // cannot be read.
  bool IsNewer(IXMLTSL* fresh, IXMLTSL* held);
  void CloseLocked();
  // EndWatcher ends the watcher thread (only asks, on the watcher itself);
  // never called with the store lock held, as the watcher's rescan takes it.
  void EndWatcher();
  // StartWatcher: with a folder and auto-refresh and no watcher yet, under
  // the lock; false when the thread cannot be made.
  bool StartWatcher();
  DWORD ParseFile(const std::string& path, IXMLTSL** ppList);
  // Parse: 0 with a new list object, 4 for bytes that give none.
  DWORD Parse(const BYTE* pbList, ULONGLONG qwList, IXMLTSL** ppList);

  ISPKIFormats* m_pFormats;
  CSPI* m_pCSPI;
  TSLParseFunction m_pParse;
  std::recursive_mutex m_lock;
  std::atomic<UINT> m_bAutoRefresh{0};
  std::atomic<UINT> m_bOpened{0};

  bool m_bHasDirectory = false;
  std::string m_directory;
  GenericList m_items;
  std::atomic<ULONGLONG> m_qwExpireSeconds{3600};
  StoreWatcher m_watcher;
};

#endif
