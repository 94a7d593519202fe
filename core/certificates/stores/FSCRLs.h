#ifndef OVSIGN_CERTIFICATES_FSCRLS_H
#define OVSIGN_CERTIFICATES_FSCRLS_H

// FSCRLs: the CRLs of the store folder (files "*.crl") in memory, each with
// its revoked serial numbers read once, answering presence and revocation
// questions without decoding a CRL again.
//
// A CRL takes the place of another only once the new one has been read
// back from its file and fully decoded, so a failed save or a damaged file
// never costs the revocation data already held. Files that do not decode
// are skipped, never deleted: a file being copied in, or a PEM file, stays.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "certificates/stores/IFSCRLs.h"
#include "certificates/stores/StoreFiles.h"
#include "certificates/stores/StoreWatcher.h"

// One revoked certificate of a CRL.
struct FSRevokedRecord {
  BYTE serial[20];
  SYSTEMTIME date;
  // The CRLReason of the entry (0 when it names none).
  ULONGLONG reason;
};

struct FSCRLEntry {
  IPKICRL* pCRL = nullptr;
  DWORD dwChecked = 0;
  std::string fileName;
  storefiles::FileStamp stamp;
  bool bSeen = false;
  uint32_t quickKey = 0;
  uint32_t issuerKey = 0;
  std::string issuer;
  SYSTEMTIME thisUpdate{};
  SYSTEMTIME nextUpdate{};
  BYTE keyID[32] = {};
  BYTE number[20] = {};
  DWORD dwAlgorithm = 0;
  DWORD dwSeries = 0;
  // 1 full, 2 delta, else the kind it was added with (0 for a scanned file).
  ULONGLONG kind = 0;
  bool bNoFile = false;
  // By serial number; records of one serial keep the CRL's order.
  std::vector<FSRevokedRecord> revoked;

  ~FSCRLEntry();
};

class FSCRLs final : public IFSCRLs {
 public:
  explicit FSCRLs(ISPKIFormats* pFormats);
  ~FSCRLs();
  FSCRLs(const FSCRLs&) = delete;
  FSCRLs& operator=(const FSCRLs&) = delete;

#define FSCRLS_OP(position, Ret, Name, Params) Ret Name Params override;
#include "certificates/stores/IFSCRLs.def"
#undef FSCRLS_OP

  // Rescan reads the folder again as the watcher does after a change.
  DWORD Rescan() { return Open(nullptr, m_bAutoRefresh, TRUE); }
  // WatcherRunning: whether the folder's watcher thread runs.
  bool WatcherRunning() const { return m_watcher.Running(); }

 private:
  using Entries = std::list<std::unique_ptr<FSCRLEntry>>;

  DWORD Scan();
  // BuildEntry reads everything an entry holds from a decoded CRL; the CRL
  // reference passes to the entry on success.
  DWORD BuildEntry(IPKICRL* pCRL, const std::string& path, ULONGLONG kind, bool bNoFile,
                   std::unique_ptr<FSCRLEntry>& out);
  DWORD SeriesOf(IPKICRL* pCRL, const std::string& issuer, const std::string& fileName, DWORD* pdwSeries);
  // Install puts a built entry in the list, in the place of the first entry
  // that is the same CRL (which is freed).
  FSCRLEntry* Install(std::unique_ptr<FSCRLEntry> entry, const std::string& path);
  bool IsSameCRL(const FSCRLEntry& old, const FSCRLEntry& fresh, const std::string& path) const;
  Entries::iterator Find(const FSCRLEntry* pEntry);
  void Erase(Entries::iterator it);
  bool DerivedName(const BYTE* pKeyID, bool bFull, DWORD dwSeries, std::string& name);
  DWORD ReadCRLFile(const std::string& path, IPKICRL** ppCRL);
  // AddWrittenFile stores the bytes under `path` and adds the entry.
  DWORD AddWrittenFile(const std::string& path, const Blob& bytes, ULONGLONG kind);
  void CloseLocked();
  // EndWatcher ends the watcher thread (only asks, on the watcher itself);
  // never called with the store lock held, as the watcher's rescan takes it.
  void EndWatcher();
  // StartWatcher: with a folder and auto-refresh and no watcher yet, under
  // the lock; false when the thread cannot be made.
  bool StartWatcher();

  ISPKIFormats* m_pFormats;
  std::recursive_mutex m_lock;
  std::atomic<UINT> m_bAutoRefresh{0};
  std::atomic<UINT> m_bOpened{0};

  bool m_bHasDirectory = false;
  std::string m_directory;
  Entries m_entries;
  std::unordered_set<const FSCRLEntry*> m_members;
  Entries::iterator m_cursor;
  std::atomic<DWORD> m_dwCount{0};
  StoreWatcher m_watcher;
};

#endif
