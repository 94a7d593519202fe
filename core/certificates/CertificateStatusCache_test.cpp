// The status cache over certificates of the test's own: a certificate is a
// small record whose key and companions the test chooses, and the clock is
// the test's.
#include "certificates/CertificateStatusCache.h"

#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

namespace {

// Passed to the cache under a cast as IPKICertificate. That works because the cache hands the
// pointer only to environment entries, which cast it back; an entry left at its default would call
// methods on a record that has none.
struct CachedCertificate {
  BYTE key[20];
  DWORD dwKeyResult;  // what reading the key gives
  // Group order as in GetCompanions: 0 key agreement, 1 RSA, 2 ECDSA; null means absent.
  CachedCertificate* companions[3];
};

// The state behind the fixture's environment entries. The defaults describe running services and
// an open store that allows the full 3600 seconds.
struct Clock {
  ULONGLONG now = 130000000000000000ull;
  BOOL bOpened = TRUE;
  DWORD dwExpireTime = 3600;
  BOOL bServices = TRUE;
};

// Global because the entries are plain function pointers: a lambda converts to one only when it
// captures nothing.
Clock g_Clock;

CachedCertificate* Cached(IPKICertificate* p) {
  return reinterpret_cast<CachedCertificate*>(p);
}

IPKICertificate* AsCachedCertificate(CachedCertificate* p) {
  return reinterpret_cast<IPKICertificate*>(p);
}

// Fills all 20 key bytes with the tag, so different tags give different entries; companions and
// key result start at zero.
CachedCertificate MakeCertificate(BYTE tag) {
  CachedCertificate c = {};
  memset(c.key, tag, sizeof(c.key));
  return c;
}

// File-time units in one second, for moving the test clock.
const ULONGLONG kSecond = 10000000ull;

// Swaps in the test's environment and drops the table before and after each test, since both are
// shared by the whole process.
class StatusCache : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = TheStatusCacheEnvironment();
    // Resets what an earlier test changed, such as bServices or the time.
    g_Clock = Clock();
    StatusCacheEnvironment& e = TheStatusCacheEnvironment();
    e.IsServicesInitialized = [] { return g_Clock.bServices; };
    e.IsStoreOpened = [] { return g_Clock.bOpened; };
    e.GetStoreExpireTime = [] { return g_Clock.dwExpireTime; };
    e.GetFileTimeNow = [] { return g_Clock.now; };
    e.GetCertificateKey = [](IPKICertificate* p, BYTE* pKey) -> DWORD {
      if (Cached(p)->dwKeyResult != 0)
        return Cached(p)->dwKeyResult;
      memcpy(pKey, Cached(p)->key, 20);
      return 0;
    };
    e.GetCompanions = [](IPKICertificate* p, IPKICertificate* out[3]) {
      for (int i = 0; i < 3; ++i)
        out[i] = AsCachedCertificate(Cached(p)->companions[i]);
    };
    e.ReleaseCompanion = [](IPKICertificate*) {};
    // The next initialisation must make a new table; an existing one would be kept with its
    // entries.
    DestroyCertificateStatusCache();
  }
  void TearDown() override {
    DestroyCertificateStatusCache();
    TheStatusCacheEnvironment() = m_saved;
  }
  StatusCacheEnvironment m_saved = {};
};

// One initialisation: the state of the store, the lifetime asked for, the code expected and the
// lifetime that should result.
struct LifetimeCase {
  BOOL bOpened;
  DWORD dwExpireTime;
  ULONGLONG qwLifetime;
  DWORD dwResult;
  ULONGLONG qwEffectiveSeconds;  // checked when the result is 0
};

class StatusCacheLifetimes : public StatusCache, public ::testing::WithParamInterface<LifetimeCase> {};

// Finds the effective lifetime from outside: an entry must hit at exactly that age and miss one
// 100 ns unit later. For a refused call the addition returns 1, as there is no table.
TEST_P(StatusCacheLifetimes, InitialisationRules) {
  const LifetimeCase& c = GetParam();
  g_Clock.bOpened = c.bOpened;
  g_Clock.dwExpireTime = c.dwExpireTime;
  ASSERT_EQ(InitializeCertificateStatusCache(100, c.qwLifetime), c.dwResult);
  CachedCertificate cert = MakeCertificate(1);
  if (c.dwResult != 0) {
    EXPECT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&cert)), 1u);  // no table was made
    return;
  }
  ASSERT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&cert)), 0u);
  g_Clock.now += c.qwEffectiveSeconds * kSecond;
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 0u);
  g_Clock.now += 1;
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 7u);
}

// The cases sit on the limits. With the store closed 3600 passes and 3601 fails; with it open at
// 1800, 3600 fails, and 0 takes over the 1800. A closed store cannot supply a value for 0, hence
// 49, and an interval of 86400 does not lift the 3600 ceiling.
INSTANTIATE_TEST_SUITE_P(Edges, StatusCacheLifetimes,
                         ::testing::Values(LifetimeCase{FALSE, 0, 3600, 0, 3600},
                                           LifetimeCase{FALSE, 0, 3601, 2, 0},
                                           LifetimeCase{TRUE, 1800, 3600, 2, 0},
                                           LifetimeCase{TRUE, 1800, 1800, 0, 1800},
                                           LifetimeCase{TRUE, 1800, 0, 0, 1800},
                                           LifetimeCase{FALSE, 1800, 0, 49, 0},
                                           LifetimeCase{TRUE, 86400, 3601, 2, 0}));

// The table is sized for the expected count at once: a count no store
// reaches is refused before anything is allocated, and a later refusal
// keeps the cache as it was.
TEST_F(StatusCache, ExpectedCountIsBounded) {
  struct Case {
    DWORD dwCount;
    DWORD dwResult;
  } const cases[] = {{0, 0},         {1, 0},          {1000, 0},           {1ul << 20, 0},
                     {(1ul << 20) + 1, 2}, {0xFFFFFFFFul, 2}, {~0ul, 2}};
  CachedCertificate cert = MakeCertificate(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwCount);
    // Each case needs a missing table, or the addition below would succeed on the table of the
    // case before.
    DestroyCertificateStatusCache();
    EXPECT_EQ(InitializeCertificateStatusCache(c.dwCount, 600), c.dwResult);
    EXPECT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&cert)), c.dwResult == 0 ? 0u : 1u);
  }
  ASSERT_EQ(InitializeCertificateStatusCache(10, 600), 0u);
  ASSERT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&cert)), 0u);
  // The refusal comes before table and lifetime are touched, so the entry stored above still hits.
  EXPECT_EQ(InitializeCertificateStatusCache(~0ul, 600), 2u);
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 0u);
}

// Entries hold their confirmation time, not an expiry, so a new lifetime applies to those already
// stored. At 900 seconds the entry misses under 600 and hits under 1200; at 1900 it misses again.
TEST_F(StatusCache, ASecondInitialisationKeepsEntriesAndChangesTheirFreshness) {
  ASSERT_EQ(InitializeCertificateStatusCache(10, 600), 0u);
  CachedCertificate cert = MakeCertificate(2);
  ASSERT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&cert)), 0u);
  g_Clock.now += 900 * kSecond;
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 7u);
  ASSERT_EQ(InitializeCertificateStatusCache(10, 1200), 0u);
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 0u);
  // A newer confirmation replaces the entry.
  g_Clock.now += 1000 * kSecond;
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 7u);
  ASSERT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&cert)), 0u);
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 0u);
}

// One unit back is enough: the age becomes 0 - 1, which is 2^64 - 1 as an unsigned number and far
// above any lifetime.
TEST_F(StatusCache, AClockSetBackExpiresTheEntry) {
  ASSERT_EQ(InitializeCertificateStatusCache(10, 600), 0u);
  CachedCertificate cert = MakeCertificate(3);
  ASSERT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&cert)), 0u);
  g_Clock.now -= 1;
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 7u);
}

// Follows the order of the checks in Prepare: table, null certificate, key, and last a lookup that
// finds nothing.
TEST_F(StatusCache, FailureCodes) {
  CachedCertificate cert = MakeCertificate(4);
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 1u);  // no table yet
  ASSERT_EQ(InitializeCertificateStatusCache(10, 600), 0u);
  EXPECT_EQ(IsCertificateStatusCached(nullptr), 2u);
  EXPECT_EQ(AddCertificateStatusToCache(nullptr), 2u);
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 7u);
  // Key failures come back unchanged from both calls, before the table is used.
  for (DWORD dwKeyResult : {33u, 34u}) {
    cert.dwKeyResult = dwKeyResult;
    EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), dwKeyResult);
    EXPECT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&cert)), dwKeyResult);
  }
  // The table still exists, so the 1 can come only from the services check.
  g_Clock.bServices = FALSE;
  cert.dwKeyResult = 0;
  EXPECT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&cert)), 1u);
}

// The certificate and its key-agreement companion are cached one by one, the ECDSA companion is
// not, so the single lookup hits while the group gives 7. The empty RSA slot is passed over.
TEST_F(StatusCache, AGroupHitsOnlyWhenEveryCompanionHits) {
  ASSERT_EQ(InitializeCertificateStatusCache(10, 600), 0u);
  CachedCertificate agreement = MakeCertificate(10);
  CachedCertificate ecdsa = MakeCertificate(12);
  CachedCertificate cert = MakeCertificate(5);
  cert.companions[0] = &agreement;
  cert.companions[2] = &ecdsa;
  ASSERT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&cert)), 0u);
  ASSERT_EQ(AddCertificateStatusToCache(AsCachedCertificate(&agreement)), 0u);
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&cert)), 0u);
  EXPECT_EQ(IsCertificateGroupStatusCached(AsCachedCertificate(&cert)), 7u);
  ASSERT_EQ(AddCertificateGroupStatusToCache(AsCachedCertificate(&cert)), 0u);
  EXPECT_EQ(IsCertificateGroupStatusCached(AsCachedCertificate(&cert)), 0u);
  EXPECT_EQ(IsCertificateStatusCached(AsCachedCertificate(&ecdsa)), 0u);
  // The group addition stops at its first failure.
  CachedCertificate rsa = MakeCertificate(11);
  rsa.dwKeyResult = 33;
  CachedCertificate other = MakeCertificate(6);
  other.companions[1] = &rsa;
  other.companions[2] = &ecdsa;
  EXPECT_EQ(AddCertificateGroupStatusToCache(AsCachedCertificate(&other)), 33u);
  // The 33 also shows that the certificate itself was stored before the RSA companion failed; had
  // it not been, the group lookup would give 7.
  EXPECT_EQ(IsCertificateGroupStatusCached(AsCachedCertificate(&other)), 33u);
}

// Not on the fixture, so it saves and restores the environment itself. GetStoreExpireTime is left
// as it was: with the store reported closed and a lifetime of 600 its value has no effect.
TEST(StatusCacheThreads, ConcurrentLookupsAndAdditions) {
  StatusCacheEnvironment saved = TheStatusCacheEnvironment();
  StatusCacheEnvironment& e = TheStatusCacheEnvironment();
  e.IsServicesInitialized = []() -> BOOL { return TRUE; };
  e.IsStoreOpened = []() -> BOOL { return FALSE; };
  // A fixed time gives every entry age 0, so a miss can only mean that the table lost or damaged
  // an entry.
  e.GetFileTimeNow = []() -> ULONGLONG { return 130000000000000000ull; };
  e.GetCertificateKey = [](IPKICertificate* p, BYTE* pKey) -> DWORD {
    memcpy(pKey, Cached(p)->key, 20);
    return 0;
  };
  e.GetCompanions = [](IPKICertificate*, IPKICertificate* out[3]) { out[0] = out[1] = out[2] = nullptr; };
  e.ReleaseCompanion = [](IPKICertificate*) {};
  DestroyCertificateStatusCache();
  ASSERT_EQ(InitializeCertificateStatusCache(1000, 600), 0u);
  // Filled before the threads start: they keep pointers to the elements, which a growing vector
  // would move.
  std::vector<CachedCertificate> certs;
  for (int i = 0; i < 64; ++i)
    certs.push_back(MakeCertificate(BYTE(i)));
  std::vector<std::thread> threads;
  // Each thread counts in its own element, and the counts are read after the joins, so they need
  // no lock. Expectations are checked on the main thread.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Threads 0 and 2 share the even certificates, 1 and 3 the odd ones, so pairs of threads
        // write and read the same keys at once.
        for (int i = t; i < 64; i += 2) {
          IPKICertificate* p = AsCachedCertificate(&certs[i]);
          if (AddCertificateStatusToCache(p) != 0 || IsCertificateStatusCached(p) != 0)
            failures[t]++;
        }
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  for (int f : failures)
    EXPECT_EQ(f, 0);
  DestroyCertificateStatusCache();
  TheStatusCacheEnvironment() = saved;
}

}  // namespace
