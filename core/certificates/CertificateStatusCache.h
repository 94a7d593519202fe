#ifndef OVSIGN_CERTIFICATES_CERTIFICATESTATUSCACHE_H
#define OVSIGN_CERTIFICATES_CERTIFICATESTATUSCACHE_H

// The certificate status cache: certificates whose status was confirmed a
// short while ago, so that repeated checks of one certificate skip the
// store, the trusted lists and the network. An entry is keyed by the SHA-1
// of the certificate's encoding and holds the file time (100 ns units, UTC)
// of its confirmation; one lifetime applies to all entries. The table has
// its own lock: lookups and additions may come from any thread.

#include "winport.h"

struct IPKICertificate;

// What the cache takes from the rest of the certificate services; tests put
// their own in place.
struct StatusCacheEnvironment {
  // Whether the certificate services are initialised.
  BOOL (*IsServicesInitialized)();
  // Whether the file store is opened, and its status-check interval
  // ("ExpireTime", seconds).
  BOOL (*IsStoreOpened)();
  DWORD (*GetStoreExpireTime)();
  // The current system time as a file time.
  ULONGLONG (*GetFileTimeNow)();
  // The 20-byte key of a certificate: 0, 33 when it cannot be encoded, 34
  // when hashing fails.
  DWORD (*GetCertificateKey)(IPKICertificate* pCertificate, BYTE* pKey);
  // The companions of a certificate in group order (key agreement, RSA,
  // ECDSA), each null when absent; the caller releases them with
  // ReleaseCompanion.
  void (*GetCompanions)(IPKICertificate* pCertificate, IPKICertificate* pCompanions[3]);
  void (*ReleaseCompanion)(IPKICertificate* pCompanion);
};

// TheStatusCacheEnvironment: the process's entries.
StatusCacheEnvironment& TheStatusCacheEnvironment();
// DefaultStatusCacheEnvironment: the certificate services' own entries.
StatusCacheEnvironment DefaultStatusCacheEnvironment();

// InitializeCertificateStatusCache creates the table on the first call (a
// later call keeps it and its entries) and sets the lifetime: 0; 2 above
// 3600 seconds or above the store's "ExpireTime" while the store is open;
// with 0 the "ExpireTime" is the lifetime, 49 when the store is not open.
DWORD InitializeCertificateStatusCache(DWORD dwExpectedCount, ULONGLONG qwLifetimeSeconds);
// DestroyCertificateStatusCache drops the table and its entries.
void DestroyCertificateStatusCache();

// IsCertificateStatusCached: 0 when the certificate's entry is at most the
// lifetime old; 7 when absent, malformed or older; 1 without services or
// table; 2 for a null certificate; 33 or 34 as GetCertificateKey.
DWORD IsCertificateStatusCached(IPKICertificate* pCertificate);
// AddCertificateStatusToCache stores the certificate with the current time,
// replacing an older entry: 0; 6 when the table cannot take it; 1, 2, 33,
// 34 as above.
DWORD AddCertificateStatusToCache(IPKICertificate* pCertificate);
// The group forms run over the certificate and each companion present, in
// group order, and return the first nonzero result.
DWORD IsCertificateGroupStatusCached(IPKICertificate* pCertificate);
DWORD AddCertificateGroupStatusToCache(IPKICertificate* pCertificate);

#endif
