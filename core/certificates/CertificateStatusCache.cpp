// ov: own unit (file-local names shared with other files)
#include "certificates/CertificateStatusCache.h"

#include <string.h>

#include <memory>
#include <mutex>

#include "HashTable.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/ExportGuard.h"
#include "ovsign.h"
#include "providers/CSPI.h"

namespace {

const ULONGLONG kFileTimeUnitsPerSecond = 10000000ull;
const ULONGLONG kMaxLifetimeSeconds = 3600;
// The table is made for the expected count at once: far more than a store
// ever holds is a caller's mistake, not a size to allocate.
const DWORD kMaxExpectedCount = 1ul << 20;
// SHA-1 gives 160 bits, so 20 bytes; the key buffers of the lookup and the addition have this
// size, and GetCertificateKey must fill exactly that much.
const DWORD kKeySize = 20;

// The table and the lifetime; the table locks itself, the pointer and the
// lifetime are set by the initialisation, which runs before checks begin,
// and are read under this lock.
std::mutex s_CacheLock;
std::shared_ptr<DataHashTable> s_pCertStatusCache;
// Kept in file-time units, not seconds, so that it compares directly with an entry's age: 600
// seconds are stored as 6000000000.
ULONGLONG s_qwLifetime = 0;

// Both halves are needed: CertificateKey uses the formats object, and a nonzero reference count
// shows that the file store has been started.
BOOL ServicesInitialized() {
  return ThePKIFormats() != nullptr && TheFileStoreState().dwRefCount != 0;
}

BOOL StoreOpened() {
  return TheFileStoreState().bOpened != 0;
}

// Stands in until the settings side installs its own entry. With an open store, 0 makes the
// initialisation refuse any nonzero lifetime, since 0 is below it.
DWORD NoExpireTime() {
  return 0;
}

ULONGLONG FileTimeNow() {
  SYSTEMTIME now = {};
  GetSystemTime(&now);
  FILETIME ft = {};
  SystemTimeToFileTime(&now, &ft);
  return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Hashes the encoding into pKey, which must have room for 20 bytes. The blob comes from the
// formats object and goes back to it whether or not the hash succeeded, so the result is kept in
// bHashed first.
DWORD CertificateKey(IPKICertificate* pCertificate, BYTE* pKey) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  Blob encoded = {};
  if (!pFormats->EncodeObject(pCertificate, &encoded))
    return OV_ERROR_DATA_FORMAT;
  const bool bHashed = pFormats->GetCSPI()->SHAHashData(encoded.data, encoded.length, 160, pKey) == 0;
  pFormats->FreeBlob(&encoded);
  return bHashed ? 0 : OV_ERROR_CRYPTO;
}

// Fills all three slots, null where there is no companion. Detach moves the reference from the
// holder to the slot; without it the holder would release the companion on return and leave the
// caller a dead pointer.
void Companions(IPKICertificate* pCertificate, IPKICertificate* pCompanions[3]) {
  pCompanions[0] = pCompanions[1] = pCompanions[2] = nullptr;
  PKIRef<IPKICertificate> agreement;
  if (pCertificate->GetKeyAgreementCertificate(agreement.out()) == 0 && agreement)
    pCompanions[0] = agreement.Detach();
  PKIRef<IPKICertificate> rsa;
  if (pCertificate->GetRSACertificate(rsa.out()) == 0 && rsa)
    pCompanions[1] = rsa.Detach();
  SPKIFormats* pFormats = ThePKIFormats();
  IPKICertificate* pECDSA = pFormats != nullptr ? pFormats->GetLinkedCertificate(pCertificate) : nullptr;
  // The ECDSA link is borrowed: take a reference so that all three are
  // released alike.
  if (pECDSA != nullptr) {
    pECDSA->AddRef();
    pCompanions[2] = pECDSA;
  }
}

void ReleaseCertificate(IPKICertificate* pCompanion) {
  if (pCompanion != nullptr)
    pCompanion->Release();
}

struct CacheView {
  std::shared_ptr<DataHashTable> pTable;
  ULONGLONG qwLifetime = 0;
};

// Copies pointer and lifetime under one lock, so they belong together. The copied shared_ptr keeps
// the table alive for the caller even if DestroyCertificateStatusCache runs in the meantime.
CacheView TakeCache() {
  std::lock_guard<std::mutex> lock(s_CacheLock);
  return {s_pCertStatusCache, s_qwLifetime};
}

// The table and the certificate's key, or the failure code.
DWORD Prepare(IPKICertificate* pCertificate, CacheView* pView, BYTE* pKey) {
  const StatusCacheEnvironment& env = TheStatusCacheEnvironment();
  // The order of the tests decides the code: without services or table a null certificate gives 1,
  // and only with both does it give 2. The key is computed last, as it needs a certificate that is
  // not null.
  if (!env.IsServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  *pView = TakeCache();
  if (!pView->pTable)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  return env.GetCertificateKey(pCertificate, pKey);
}

// Runs step on the certificate itself first, then on the companions until one fails. A null
// certificate gets whatever code step returns for it and never reaches GetCompanions.
template <class Step>
DWORD OverGroup(IPKICertificate* pCertificate, Step step) {
  const DWORD dwFirst = step(pCertificate);
  if (dwFirst != 0 || pCertificate == nullptr)
    return dwFirst;
  const StatusCacheEnvironment& env = TheStatusCacheEnvironment();
  IPKICertificate* companions[3] = {nullptr, nullptr, nullptr};
  env.GetCompanions(pCertificate, companions);
  DWORD dwResult = 0;
  // The loop does not break; it skips the remaining steps. If key agreement gives 7, RSA and ECDSA
  // are not asked and 7 is returned.
  for (IPKICertificate* pCompanion : companions) {
    if (pCompanion != nullptr && dwResult == 0)
      dwResult = step(pCompanion);
  }
  // Runs after a failed step too, since each companion present carries a reference of ours.
  for (IPKICertificate* pCompanion : companions)
    env.ReleaseCompanion(pCompanion);
  return dwResult;
}

} // namespace

StatusCacheEnvironment DefaultStatusCacheEnvironment() {
  StatusCacheEnvironment e = {};
  e.IsServicesInitialized = ServicesInitialized;
  e.IsStoreOpened = StoreOpened;
  e.GetStoreExpireTime = NoExpireTime;
  e.GetFileTimeNow = FileTimeNow;
  e.GetCertificateKey = CertificateKey;
  e.GetCompanions = Companions;
  e.ReleaseCompanion = ReleaseCertificate;
  return e;
}

// Made on first use, so code that runs while the library loads can write its entries here whatever
// the order of static initialisation.
StatusCacheEnvironment& TheStatusCacheEnvironment() {
  static StatusCacheEnvironment s_Environment = DefaultStatusCacheEnvironment();
  return s_Environment;
}

DWORD InitializeCertificateStatusCache(DWORD dwExpectedCount, ULONGLONG qwLifetimeSeconds) {
  const StatusCacheEnvironment& env = TheStatusCacheEnvironment();
  if (qwLifetimeSeconds > kMaxLifetimeSeconds || dwExpectedCount > kMaxExpectedCount)
    return OV_ERROR_BAD_PARAMETER;
  const BOOL bOpened = env.IsStoreOpened();
  const ULONGLONG qwExpireTime = env.GetStoreExpireTime();
  // An entry must not outlive the store's own check interval: with 1800 in the store, 1800 is
  // accepted and 3600 refused. A request of 0 passes here and is resolved below.
  if (bOpened && qwExpireTime < qwLifetimeSeconds)
    return OV_ERROR_BAD_PARAMETER;
  if (qwLifetimeSeconds == 0) {
    if (!bOpened)
      return OV_ERROR_FILE_STORE;
    qwLifetimeSeconds = qwExpireTime;
  }
  std::lock_guard<std::mutex> lock(s_CacheLock);
  // The expected count matters only when the table is made; a later call changes nothing but the
  // lifetime.
  if (!s_pCertStatusCache)
    s_pCertStatusCache = std::make_shared<DataHashTable>(dwExpectedCount);
  // Cannot overflow: even the largest DWORD of seconds times 10000000 is about 4.3e16, well inside
  // 64 bits.
  s_qwLifetime = qwLifetimeSeconds * kFileTimeUnitsPerSecond;
  return 0;
}

// A lookup already under way finishes on its own copy of the pointer; later ones find no table and
// return 1 until the next initialisation.
void DestroyCertificateStatusCache() {
  std::lock_guard<std::mutex> lock(s_CacheLock);
  s_pCertStatusCache.reset();
  s_qwLifetime = 0;
}

DWORD IsCertificateStatusCached(IPKICertificate* pCertificate) {
  CacheView view;
  BYTE key[kKeySize] = {};
  const DWORD dwPrepared = Prepare(pCertificate, &view, key);
  if (dwPrepared != 0)
    return dwPrepared;
  HashTableData data(key, kKeySize);
  // The length is tested before the copy below, which reads eight bytes whatever the entry holds.
  if (!view.pTable->Get(data) || data.GetValueLength() != sizeof(ULONGLONG))
    return OV_ERROR_END_OF_ENUM;
  ULONGLONG qwConfirmed = 0;
  memcpy(&qwConfirmed, data.GetValue(), sizeof(qwConfirmed));
  // Unsigned: a clock set back makes the age huge, so the entry is expired.
  const ULONGLONG qwAge = TheStatusCacheEnvironment().GetFileTimeNow() - qwConfirmed;
  // The limit itself still counts as fresh: with 600 seconds an age of 6000000000 units hits and
  // 6000000001 misses.
  return qwAge <= view.qwLifetime ? 0 : OV_ERROR_END_OF_ENUM;
}

DWORD AddCertificateStatusToCache(IPKICertificate* pCertificate) {
  CacheView view;
  BYTE key[kKeySize] = {};
  const DWORD dwPrepared = Prepare(pCertificate, &view, key);
  if (dwPrepared != 0)
    return dwPrepared;
  // The time is taken when the entry is added, so a caller should add a certificate right after
  // confirming it; a delay would lengthen the entry's life by as much.
  const ULONGLONG qwNow = TheStatusCacheEnvironment().GetFileTimeNow();
  BYTE value[sizeof(ULONGLONG)];
  memcpy(value, &qwNow, sizeof(value));
  HashTableData data(key, kKeySize, value, sizeof(value));
  return view.pTable->Set(data) ? 0 : OV_ERROR_MEMORY;
}

DWORD IsCertificateGroupStatusCached(IPKICertificate* pCertificate) {
  return OverGroup(pCertificate, IsCertificateStatusCached);
}

DWORD AddCertificateGroupStatusToCache(IPKICertificate* pCertificate) {
  return OverGroup(pCertificate, AddCertificateStatusToCache);
}

OV_EXPORT OVErrorCode OVInitializeCertificateStatusCache(DWORD dwExpectedCount, ULONGLONG qwLifetimeSeconds) {
  return OVGuard([&]() -> DWORD { return InitializeCertificateStatusCache(dwExpectedCount, qwLifetimeSeconds); });
}
