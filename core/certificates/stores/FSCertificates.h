#ifndef OVSIGN_CERTIFICATES_FSCERTIFICATES_H
#define OVSIGN_CERTIFICATES_FSCERTIFICATES_H

// FSCertificates: every certificate of the store folder (".cer" and ".crt"
// files, ".p7b" bundles) in memory, found by many keys, saved to and deleted
// from the folder, with a per-entry status confirmation and a watcher thread
// that rescans the folder when it changes. Temporary stores have no folder.
//
// Entries are kept in the order they were added; the keyed searches go
// through hash indexes whose buckets keep that order, so "the first match"
// means the same as a walk of the list.

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "certificates/stores/IFSCertificates.h"
#include "certificates/stores/StoreWatcher.h"

// Binary keys (identifiers and fingerprints), zero-padded to 32 bytes.
using FSBinaryKey = std::array<BYTE, 32>;
struct FSBinaryKeyHash {
  size_t operator()(const FSBinaryKey& k) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
  }
};

// One file of the folder that gave entries.
struct FSFileRecord {
  std::string name;  // within the folder
  ULONGLONG qwSize = 0;
  FILETIME ftLastWrite = {0, 0};
  uint32_t dwSeen = 0;
};

// Name hashes of a CA entry, computed on first need.
struct FSHashCache {
  BYTE values[9][64];
  ULONGLONG qwMask = 0;
};

struct FSCertificateEntry {
  IPKICertificate* pCertificate = nullptr;  // one reference, the store's
  std::string issuer;
  std::string subject;
  BYTE serial[20] = {};
  BYTE keyID[32] = {};
  SYSTEMTIME notBefore = {};
  SYSTEMTIME notAfter = {};
  ULONGLONG qwNotBefore = 0;  // the two as FILETIME units, for the choice by validity
  ULONGLONG qwNotAfter = 0;
  uint32_t dwQuickKey = 0;
  uint32_t dwStatusChecked = 0;
  SYSTEMTIME confirmedUntil = {};
  FSFileRecord* pFile = nullptr;
  DWORD dwKind = 0;
  DWORD dwSubKind = 0;
  DWORD dwKeyKind = 0;
  ULONGLONG qwKeyUsage = 0;
  BYTE sha1[20] = {};
  BYTE sha256[32] = {};
  bool bFingerprints = false;
  std::unique_ptr<FSHashCache> pHashes;
  std::list<std::unique_ptr<FSCertificateEntry>>::iterator self;
};

class FSCertificates final : public IFSCertificates {
 public:
  // The formats object is not owned and outlives the store.
  explicit FSCertificates(ISPKIFormats* pFormats);
  ~FSCertificates() override;
  FSCertificates(const FSCertificates&) = delete;
  FSCertificates& operator=(const FSCertificates&) = delete;

#define FSC_OP(position, ret, name, params) ret name params override;
#include "certificates/stores/IFSCertificates.def"
#undef FSC_OP

  // FindOnlyByHash: as FindByHash, for a value that must name one
  // certificate: 5 also when the hashes of more than one certificate begin
  // with it (copies of one certificate count once).
  DWORD FindOnlyByHash(DWORD dwHashID, const Blob* pValue, FSCertificateEntry** ppEntry);

  // QuickKey: CRC-32 of the issuer text in a 2048-byte zero-padded field
  // followed by the 20-byte serial.
  static uint32_t QuickKey(const std::string& issuer, const BYTE* pSerial);
  // The watcher, for the tests that follow its rescans.
  const StoreWatcher& Watcher() const { return m_watcher; }

 private:
  using Entries = std::list<std::unique_ptr<FSCertificateEntry>>;
  using Bucket = std::vector<FSCertificateEntry*>;

  DWORD OpenLocked(LPCSTR pszDirectory, BOOL bAutoRefresh);
  void CloseLocked();
  DWORD ScanSingles(const char* pszExtension);
  DWORD ScanBundles();
  bool FileChanged(const WIN32_FIND_DATA& data);
  DWORD FindOrAddFile(const std::string& path, const WIN32_FIND_DATA* pData, FSFileRecord** ppRecord);
  void DropFile(FSFileRecord* pRecord, bool bDeleteFile);
  DWORD AddSignedDataCertificates(IPKISignedData* pSignedData, FSFileRecord* pRecord);
  DWORD AddEntry(IPKICertificate* pCertificate, FSFileRecord* pRecord, FSCertificateEntry** ppEntry);
  bool ReadKeyUsage(IPKICertificate* pCertificate, ULONGLONG* pBits);
  void Index(FSCertificateEntry* pEntry);
  void Unindex(FSCertificateEntry* pEntry);
  void IndexFingerprints(FSCertificateEntry* pEntry);
  void FreeEntry(FSCertificateEntry* pEntry);
  bool IsMember(FSCertificateEntry* pEntry) const { return pEntry && m_members.count(pEntry) != 0; }
  DWORD WriteNewFile(const std::string& path, const Blob* pEncoded);
  DWORD SaveOne(const std::string* pPath, const Blob* pEncoded, FSCertificateEntry** ppEntry);
  DWORD RewriteBundle(FSCertificateEntry* pEntry);
  std::string PathOf(const std::string& name) const;
  // The search over candidates in list order with the choice by validity.
  template <class Match>
  DWORD Choose(const Bucket* pCandidates, Match&& match, const SYSTEMTIME* pTime, FSCertificateEntry** ppEntry);
  DWORD FindByCode(int which, LPCSTR pszCode, bool bNoCase, BOOL bEKU, bool bEKUNeedsSigning, DWORD dwKeyKind,
                   ULONGLONG qwKeyUsage, FSCertificateEntry** ppEntry, const SYSTEMTIME* pTime);
  bool ReadSubjectValue(FSCertificateEntry* pEntry, int which, std::string& value);
  bool HasExtKeyUsage(FSCertificateEntry* pEntry, const char* pszOID);
  bool IsUser(FSCertificateEntry* pEntry);
  bool ComputeHashes(FSCertificateEntry* pEntry, const std::vector<DWORD>& ids);

  StoreWatcher m_watcher;
  std::atomic<uint32_t> m_bAutoRefresh{0};
  mutable std::recursive_mutex m_lock;
  ISPKIFormats* m_pFormats;
  std::atomic<uint32_t> m_bOpened{0};
  std::string m_directory;
  bool m_bHasDirectory = false;
  Entries m_entries;
  Entries::iterator m_cursor;
  std::list<FSFileRecord> m_files;
  std::unordered_map<std::string, FSFileRecord*> m_fileByName;
  ULONGLONG m_qwInterval = 3600;
  uint32_t m_bInitialLoad = 1;
  std::atomic<uint32_t> m_bFingerprints{0};

  std::atomic<size_t> m_count{0};
  std::unordered_set<FSCertificateEntry*> m_members;
  std::unordered_map<uint32_t, Bucket> m_byQuickKey;
  std::unordered_map<FSBinaryKey, Bucket, FSBinaryKeyHash> m_byKeyID;
  std::unordered_map<std::string, Bucket> m_bySubject;
  std::unordered_map<std::string, Bucket> m_byIssuer;
  std::unordered_map<uint32_t, Bucket> m_bySerialTail;
  std::unordered_map<FSBinaryKey, Bucket, FSBinaryKeyHash> m_bySHA1;
  std::unordered_map<FSBinaryKey, Bucket, FSBinaryKeyHash> m_bySHA256;
};

#endif
