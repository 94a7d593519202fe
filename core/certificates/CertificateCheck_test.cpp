// The check engine over a world of the test's own: certificates are small
// records, the store, the trusted lists, the OCSP server and the in-store
// check answer what each row chooses, and count how often they are asked.
#include "certificates/CertificateCheck.h"

#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>

#include "certificates/CertificateStatusCache.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

// A certificate reduced to what the engine can ask of it. The tag serves twice: repeated 20 times
// it is the cache key, and as the last serial byte it finds the store entry, so two fakes with the
// same tag count as the same certificate in both places. Companions are borrowed pointers, with
// null for an empty slot; slot 1 is reported as the RSA certificate and slot 2 as the ECDSA one.
struct FakeCertificate {
  BYTE tag;
  bool bUnreadable;
  FakeCertificate* companions[3];
};

// A store entry as the test sets it up. The engine itself changes only bChecked, through
// SetEntryStatusChecked; the other fields stay as the row chose them, so a test can read bChecked
// afterwards to see whether a success was recorded.
struct FakeEntry {
  FakeCertificate* pCertificate;
  bool bChecked;
  bool bSame;
  bool bUnreadable;
};

// One row's answers and counters. A fresh World has services up, the store open, every setting off
// and each source answering 0, while the store, the trusted list and the OCSP answer hold no
// certificate. A row therefore sets only what differs, and assigning World() also clears the
// counters.
struct World {
  CertificateCheckSettings settings = {};
  bool bServices = true;
  bool bOpened = true;
  std::map<BYTE, FakeEntry> entries;
  FakeCertificate* pListed = nullptr;  // the trusted list's certificate
  // Given back by the trusted list lookup only while pListed is null; with a listed certificate
  // the lookup answers 0.
  DWORD dwListFind = OV_ERROR_CERTIFICATE_NOT_FOUND;
  DWORD dwListService = 0;
  BOOL bListOwn = FALSE;
  FakeCertificate* pAnswered = nullptr;  // what OCSP hands out by issuer and serial
  DWORD dwOCSP = 0;
  DWORD dwStore = 0;
  BOOL bOCSPAvailable = TRUE;
  DWORD dwSignerKind = 0;
  bool bDirectoryLoaded = false;
  DWORD dwDirectory = 0;
  int directoryCalls = 0;
  bool bDialogs = false;
  DWORD dwDialog = 0;
  int ocspCalls = 0, storeCalls = 0, listCalls = 0, releases = 0, logs = 0, dialogCalls = 0;
  DWORD dwLogged = 0;
  std::string lastText;
};

// The hooks are lambdas without captures, so they reach the current row's state through this
// global.
World g_World;

// Turns back a pointer made by AsCertificate. No real certificate object stands behind it, so it
// may be passed through the engine and compared, but no method may be called on it.
FakeCertificate* Fake(IPKICertificate* p) {
  return reinterpret_cast<FakeCertificate*>(p);
}

IPKICertificate* AsCertificate(FakeCertificate* p) {
  return reinterpret_cast<IPKICertificate*>(p);
}

// Just a non-null address that tells the engine a signer is present. The hooks ignore it and take
// the signer's revocation kind from dwSignerKind.
IPKISignerInfo* const kSigner = reinterpret_cast<IPKISignerInfo*>(&g_World);
const char kIssuer[] = "CN=Test CA";

FSCertificateEntry* AsEntry(FakeEntry* p) {
  return reinterpret_cast<FSCertificateEntry*>(p);
}

FakeEntry* Entry(FSCertificateEntry* p) {
  return reinterpret_cast<FakeEntry*>(p);
}

// Points the status cache's and the engine's hooks at g_World. The hooks read it at call time, so
// replacing g_World between rows changes their answers without installing them again.
void InstallWorld() {
  StatusCacheEnvironment& cache = TheStatusCacheEnvironment();
  cache.IsServicesInitialized = [] { return BOOL(g_World.bServices); };
  // The cache sees an open store even when bOpened is false, so a closed store is noticed only
  // through the engine's own hook.
  cache.IsStoreOpened = [] { return BOOL(TRUE); };
  cache.GetStoreExpireTime = [] { return DWORD(3600); };
  // The clock stands still, so no cached status grows old between two checks of a test.
  cache.GetFileTimeNow = [] { return ULONGLONG(130000000000000000ull); };
  // The key depends on the tag alone: tag 7 gives twenty bytes of 7, whichever FakeCertificate
  // object carries it.
  cache.GetCertificateKey = [](IPKICertificate* p, BYTE* pKey) -> DWORD {
    memset(pKey, Fake(p)->tag, 20);
    return 0;
  };
  cache.GetCompanions = [](IPKICertificate* p, IPKICertificate* out[3]) {
    for (int i = 0; i < 3; ++i)
      out[i] = AsCertificate(Fake(p)->companions[i]);
  };
  // Fakes are local variables of the tests, so there is nothing to free. Companion releases made
  // by the cache are not counted in releases either.
  cache.ReleaseCompanion = [](IPKICertificate*) {};

  CertificateCheckEnvironment& e = TheCertificateCheckEnvironment();
  // Starts from a newly constructed environment, so a hook not set below keeps its constructed
  // value and not the one installed when the library was loaded.
  e = CertificateCheckEnvironment();
  e.IsServicesInitialized = [] { return BOOL(g_World.bServices); };
  e.IsStoreOpened = [] { return BOOL(g_World.bOpened); };
  e.AreCertificateDialogsOn = [] { return BOOL(g_World.bDialogs); };
  // Leaves the certificate pointer alone. In dialog mode a certificate handed out in these tests
  // was therefore found by the engine or given by the caller, not supplied by the dialog.
  e.CheckByDialog = [](IPKICertificate**, IPKISignerInfo*, IPKICertificate*, LPCSTR, const BYTE*, DWORD,
                       const SYSTEMTIME*, DWORD, BOOL, BOOL) -> DWORD {
    ++g_World.dialogCalls;
    return g_World.dwDialog;
  };
  e.IsDirectoryClientLoaded = [] { return BOOL(g_World.bDirectoryLoaded); };
  e.FindInDirectory = [](LPCSTR, const BYTE*, IPKICertificate** pp, char*, size_t) -> DWORD {
    ++g_World.directoryCalls;
    *pp = g_World.dwDirectory == 0 ? AsCertificate(g_World.pAnswered) : nullptr;
    return g_World.dwDirectory;
  };
  e.ReadSettings = [](CertificateCheckSettings* p) { *p = g_World.settings; };
  // Looks only at the last serial byte and ignores the issuer, so the serial must have its full 20
  // bytes. The entry handed out points into the map; std::map keeps that address valid until the
  // element is erased or the map is replaced.
  e.FindStoreEntry = [](LPCSTR, const BYTE* pSerial, FSCertificateEntry** pp) -> DWORD {
    auto it = g_World.entries.find(pSerial[19]);
    *pp = it == g_World.entries.end() ? nullptr : AsEntry(&it->second);
    return *pp != nullptr ? 0 : OV_ERROR_CERTIFICATE_NOT_FOUND;
  };
  e.IsEntryStatusChecked = [](FSCertificateEntry* p) { return BOOL(Entry(p)->bChecked); };
  e.SetEntryStatusChecked = [](FSCertificateEntry* p) { Entry(p)->bChecked = true; };
  e.IsEntrySameCertificate = [](FSCertificateEntry* p, IPKICertificate*) { return BOOL(Entry(p)->bSame); };
  e.GetEntryCertificate = [](FSCertificateEntry* p, IPKICertificate** pp) -> DWORD {
    if (Entry(p)->bUnreadable)
      return OV_ERROR_FILE_STORE;
    *pp = AsCertificate(Entry(p)->pCertificate);
    return 0;
  };
  // Produces what FindStoreEntry expects: for tag 7, nineteen zero bytes followed by 7. This is
  // how a certificate given without issuer and serial still reaches its store entry.
  e.GetIssuerAndSerial = [](IPKICertificate* p, char* pszIssuer, size_t, BYTE* pSerial) -> BOOL {
    if (Fake(p)->bUnreadable)
      return FALSE;
    strcpy(pszIssuer, kIssuer);
    memset(pSerial, 0, 20);
    pSerial[19] = Fake(p)->tag;
    return TRUE;
  };
  // The engine and the cache must see the same companions, or a check could confirm one set and
  // cache another.
  e.GetCompanions = cache.GetCompanions;
  e.ReleaseCertificate = [](IPKICertificate*) { ++g_World.releases; };
  e.FindCertificateInTrustedList = [](LPCSTR, const BYTE*, IPKICertificate** pp) -> DWORD {
    ++g_World.listCalls;
    *pp = AsCertificate(g_World.pListed);
    return g_World.pListed != nullptr ? 0 : g_World.dwListFind;
  };
  // Shares listCalls with the certificate lookup above, so a zero count means that neither use of
  // the trusted list took place.
  e.FindTrustedListService = [](IPKICertificate*, BOOL, BOOL, BOOL* pbOwn, char*, size_t) -> DWORD {
    ++g_World.listCalls;
    *pbOwn = g_World.bListOwn;
    return g_World.dwListService;
  };
  // A null *pp asks for a certificate by issuer and serial, which is handed out only on success. A
  // certificate already there is left in place, so the same hook serves both given and searched
  // certificates.
  e.CheckOCSPStatus = [](IPKICertificate*, LPCSTR, const BYTE*, DWORD, IPKICertificate** pp, const SYSTEMTIME*,
                         IPKISignerInfo*, BOOL, char*, char*, ULONGLONG* pqwStatus, char*, size_t, BOOL) -> DWORD {
    ++g_World.ocspCalls;
    if (*pp == nullptr && g_World.dwOCSP == 0)
      *pp = AsCertificate(g_World.pAnswered);
    if (pqwStatus != nullptr)
      *pqwStatus = g_World.dwOCSP == OV_ERROR_CERTIFICATE_REVOKED_OCSP ? 2 : 0;
    return g_World.dwOCSP;
  };
  e.IsOCSPCheckAvailable = [](IPKICertificate*) { return g_World.bOCSPAvailable; };
  e.CheckByStore = [](IPKICertificate*, const SYSTEMTIME*, char*, size_t, BOOL, IPKISignerInfo*) -> DWORD {
    ++g_World.storeCalls;
    return g_World.dwStore;
  };
  e.GetSignerRevocationKind = [](IPKISignerInfo*, IPKICertificate*, DWORD* pdwKind) -> BOOL {
    *pdwKind = g_World.dwSignerKind;
    return TRUE;
  };
  // Copies the message alone, without the code or the certificate, so that tests can compare
  // lastText with the engine's own wording.
  e.WriteFailureText = [](DWORD, const char* pszMessage, IPKICertificate*, LPCSTR, const BYTE*, char* pszText,
                          size_t cbText) { snprintf(pszText, cbText, "%s", pszMessage); };
  e.LogCheck = [](DWORD dwCode, const char* pszText, IPKICertificate*) {
    ++g_World.logs;
    g_World.dwLogged = dwCode;
    g_World.lastText = pszText;
  };
}

// Runs each test on fake hooks and a new status cache, then puts back the hooks that were there
// before. Both environments are shared by the whole process, so without the restore later tests
// would run against the fakes.
class CertificateCheckEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks must be saved before InstallWorld overwrites them, and the cache is rebuilt only
    // afterwards so that it starts under the fakes.
    m_savedCache = TheStatusCacheEnvironment();
    m_savedEngine = TheCertificateCheckEnvironment();
    g_World = World();
    InstallWorld();
    DestroyCertificateStatusCache();
    ASSERT_EQ(InitializeCertificateStatusCache(16, 600), 0u);
  }
  void TearDown() override {
    // The cache goes first, while the fake hooks are still in place, so the restored hooks never
    // meet a cache filled with fake certificates.
    DestroyCertificateStatusCache();
    TheStatusCacheEnvironment() = m_savedCache;
    TheCertificateCheckEnvironment() = m_savedEngine;
  }

  // A given certificate with an unconfirmed store entry.
  DWORD CheckGiven(FakeCertificate* pCertificate, BOOL bNoNetwork = FALSE, IPKISignerInfo* pSigner = nullptr) {
    // Issuer and serial are passed as null, so the engine has to read them from the certificate.
    // The pointer is a local copy; tests that care what is handed out call CheckCertificate
    // themselves.
    IPKICertificate* p = AsCertificate(pCertificate);
    return CheckCertificate(nullptr, nullptr, 0, &p, nullptr, 0, nullptr, bNoNetwork, FALSE, nullptr, pSigner);
  }

  StatusCacheEnvironment m_savedCache = {};
  CertificateCheckEnvironment m_savedEngine = {};
};

// One combination of settings and source answers, with the result it must give. The last two
// fields are expected call counts: they prove which sources were asked, which the result code
// alone cannot show.
struct MatrixRow {
  const char* name;
  BOOL bUseOCSP, bBefore, bCheckCRLs, bOffline, bNoNetwork;
  DWORD dwSignerKind;
  BOOL bUseTSL, bListOwn;
  DWORD dwListService;
  BOOL bAvailable;
  DWORD dwOCSP, dwStore;
  DWORD dwExpected;
  int ocspCalls, storeCalls;
};

// Code 53 from the store is final, while 55 lets OCSP decide if it may be used. From OCSP, 83 is
// final, but after 81 the store is asked when CRLs are on. In the row where both fail, OCSP gives
// 81, the store 55, and OCSP is asked once more and gives 81 again: two OCSP calls, one store
// call, and the store's 55 is the result. A trusted list failure, 52, ends the check before either
// source.
const MatrixRow kMatrix[] = {
    {"store only", FALSE, FALSE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 0, 0, 0, 0, 1},
    {"store only, revoked", FALSE, FALSE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 0, 53, 53, 0, 1},
    {"ocsp first, good", TRUE, TRUE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 0, 0, 0, 1, 0},
    {"ocsp first, revoked", TRUE, TRUE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 83, 0, 83, 1, 0},
    {"ocsp first unreachable, crls", TRUE, TRUE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 81, 0, 0, 1, 1},
    {"ocsp first unreadable, no crls", TRUE, TRUE, FALSE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 82, 0, 82, 1, 0},
    {"ocsp first unreachable, store fails", TRUE, TRUE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 81, 55, 55, 2,
     1},
    {"store first, good", TRUE, FALSE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 0, 0, 0, 0, 1},
    {"store fails, ocsp good", TRUE, FALSE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 0, 55, 0, 1, 1},
    {"store fails, ocsp unreachable", TRUE, FALSE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 81, 55, 55, 1, 1},
    {"store fails, ocsp revoked", TRUE, FALSE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 83, 55, 83, 1, 1},
    {"crl revocation is final", TRUE, FALSE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, TRUE, 0, 53, 53, 0, 1},
    {"offline", TRUE, TRUE, TRUE, TRUE, FALSE, 0, FALSE, FALSE, 0, TRUE, 0, 55, 55, 0, 1},
    {"no network", TRUE, TRUE, TRUE, FALSE, TRUE, 0, FALSE, FALSE, 0, TRUE, 0, 55, 55, 0, 1},
    {"ocsp not available", TRUE, TRUE, TRUE, FALSE, FALSE, 0, FALSE, FALSE, 0, FALSE, 0, 55, 55, 0, 1},
    {"signer carries ocsp", FALSE, FALSE, TRUE, FALSE, FALSE, 1, FALSE, FALSE, 0, TRUE, 81, 0, 81, 1, 0},
    {"signer carries ocsp, good", FALSE, FALSE, TRUE, TRUE, FALSE, 1, FALSE, FALSE, 0, TRUE, 0, 55, 0, 1, 0},
    {"signer carries crl", TRUE, TRUE, TRUE, FALSE, FALSE, 2, FALSE, FALSE, 0, TRUE, 0, 55, 55, 0, 1},
    {"listed identity skips ocsp", TRUE, TRUE, TRUE, FALSE, FALSE, 0, TRUE, TRUE, 0, TRUE, 0, 55, 55, 0, 1},
    {"listed search fails", TRUE, TRUE, TRUE, FALSE, FALSE, 0, TRUE, FALSE, 52, TRUE, 0, 0, 52, 0, 0},
    {"listed issuer, ocsp first", TRUE, TRUE, TRUE, FALSE, FALSE, 0, TRUE, FALSE, 0, TRUE, 0, 55, 0, 1, 0},
};

TEST_F(CertificateCheckEngine, SettingsMatrix) {
  for (const MatrixRow& row : kMatrix) {
    SCOPED_TRACE(row.name);
    // Every row uses tag 7, so a success left in the cache would answer the next row without
    // asking any source.
    DestroyCertificateStatusCache();
    ASSERT_EQ(InitializeCertificateStatusCache(16, 600), 0u);
    g_World = World();
    CertificateCheckSettings& s = g_World.settings;
    s.bUseOCSP = row.bUseOCSP;
    s.bOCSPBeforeStore = row.bBefore;
    s.bCheckCRLs = row.bCheckCRLs;
    s.bOffline = row.bOffline;
    s.bUseTSL = row.bUseTSL;
    g_World.dwSignerKind = row.dwSignerKind;
    g_World.bListOwn = row.bListOwn;
    g_World.dwListService = row.dwListService;
    g_World.bOCSPAvailable = row.bAvailable;
    g_World.dwOCSP = row.dwOCSP;
    g_World.dwStore = row.dwStore;
    FakeCertificate leaf = {7, false, {}};
    // The entry matches the certificate but is not yet confirmed, which forces the engine on to
    // its sources.
    g_World.entries[7] = {&leaf, false, true, false};
    // A signer is passed only for rows with a kind. Kind 1 makes OCSP the sole source, even
    // offline or with OCSP switched off, and its failure does not fall back to the store; kind 2
    // uses the store alone, even with OCSP set to go first.
    EXPECT_EQ(CheckGiven(&leaf, row.bNoNetwork, row.dwSignerKind != 0 ? kSigner : nullptr), row.dwExpected);
    EXPECT_EQ(g_World.ocspCalls, row.ocspCalls);
    EXPECT_EQ(g_World.storeCalls, row.storeCalls);
    EXPECT_EQ(g_World.logs, 1);
    EXPECT_EQ(g_World.dwLogged, row.dwExpected);
    // Only a success marks the entry and fills the cache.
    EXPECT_EQ(g_World.entries[7].bChecked, row.dwExpected == 0);
    // IsCertificateStatusCached answers 0 for a cached certificate, hence the comparison of two
    // conditions.
    EXPECT_EQ(IsCertificateStatusCached(AsCertificate(&leaf)) == 0, row.dwExpected == 0);
    // The caller owns a given certificate, so the engine must not release it, whatever the result.
    EXPECT_EQ(g_World.releases, 0);
  }
}

// A success covers the companions too: the agreement certificate's entry is marked and its status
// cached although only the leaf was passed in. The second check then has to succeed with no source
// left to help it.
TEST_F(CertificateCheckEngine, SecondCheckAnsweredFromCache) {
  g_World.settings.bUseOCSP = TRUE;
  g_World.settings.bOCSPBeforeStore = TRUE;
  FakeCertificate agreement = {8, false, {}};
  FakeCertificate leaf = {7, false, {&agreement, nullptr, nullptr}};
  g_World.entries[7] = {&leaf, false, true, false};
  g_World.entries[8] = {&agreement, false, true, false};
  ASSERT_EQ(CheckGiven(&leaf), 0u);
  EXPECT_TRUE(g_World.entries[8].bChecked);
  EXPECT_EQ(IsCertificateStatusCached(AsCertificate(&agreement)), 0u);
  // The responder and the store are gone: the cache answers, the log still hears of it.
  g_World.dwOCSP = OV_ERROR_OCSP;
  g_World.dwStore = OV_ERROR_FILE_STORE;
  g_World.ocspCalls = g_World.storeCalls = 0;
  // With the entries gone, a second check that went back to the store would find nothing and could
  // not pass as confirmed.
  g_World.entries.clear();
  EXPECT_EQ(CheckGiven(&leaf), 0u);
  EXPECT_EQ(g_World.ocspCalls + g_World.storeCalls, 0);
  EXPECT_EQ(g_World.logs, 2);
  EXPECT_EQ(g_World.lastText, "");
}

// A confirmed entry spares the revocation check only if it holds the very certificate being
// checked, and the same goes for each companion's entry. One mismatch gives 50, with a text that
// names the companion when it is the one that differs.
TEST_F(CertificateCheckEngine, ConfirmedEntryMustHoldTheSameCertificate) {
  struct Case {
    bool bLeafSame, bCompanionSame;
    DWORD dwExpected;
    const char* pszText;
  };
  const Case cases[] = {
      {true, true, 0, nullptr},
      {false, true, 50, OV_TEXT("Сертифікат з файлового сховища не співпадає")},
      {true, false, 50, OV_TEXT("сертифіката відкр. ключа RSA. Сертифікат з файлового сховища не співпадає")},
  };
  for (const Case& c : cases) {
    DestroyCertificateStatusCache();
    ASSERT_EQ(InitializeCertificateStatusCache(16, 600), 0u);
    g_World = World();
    FakeCertificate rsa = {9, false, {}};
    // The RSA companion sits in slot 1, and the engine picks the wording of the failure by that
    // position.
    FakeCertificate leaf = {7, false, {nullptr, &rsa, nullptr}};
    g_World.entries[7] = {&leaf, true, c.bLeafSame, false};
    g_World.entries[9] = {&rsa, true, c.bCompanionSame, false};
    g_World.dwStore = OV_ERROR_FILE_STORE;  // a confirmed pair never reaches the store check
    EXPECT_EQ(CheckGiven(&leaf), c.dwExpected);
    EXPECT_EQ(g_World.storeCalls, 0);
    if (c.pszText == nullptr) {
      EXPECT_EQ(g_World.lastText, "");
    } else {
      EXPECT_NE(g_World.lastText.find(c.pszText), std::string::npos);
    }
  }
}

// A parsing failure gives 50 before any missing store entry matters: neither certificate here has
// an entry, yet the text speaks of parsing and names the ECDSA companion in the second case.
TEST_F(CertificateCheckEngine, UnreadableCertificates) {
  FakeCertificate broken = {7, true, {}};
  EXPECT_EQ(CheckGiven(&broken), 50u);
  EXPECT_EQ(g_World.lastText, OV_TEXT("Виникла помилка при розборі сертифіката"));
  FakeCertificate ecdsa = {9, true, {}};
  FakeCertificate leaf = {7, false, {nullptr, nullptr, &ecdsa}};
  EXPECT_EQ(CheckGiven(&leaf), 50u);
  EXPECT_EQ(g_World.lastText, OV_TEXT("Виникла помилка при розборі сертифіката відкр. ключа ECDSA"));
}

// The store is still closed when the services are taken away, so the second result shows that 1
// takes precedence over 49.
TEST_F(CertificateCheckEngine, ServicesAndStoreState) {
  FakeCertificate leaf = {7, false, {}};
  g_World.bOpened = false;
  EXPECT_EQ(CheckGiven(&leaf), 49u);
  g_World.bServices = false;
  EXPECT_EQ(CheckGiven(&leaf), 1u);
  EXPECT_EQ(g_World.storeCalls, 0);
}

// One search by issuer and serial: where the certificate can be found, how the sources answer, and
// what the caller must end up holding.
struct FindRow {
  const char* name;
  bool bInStore, bEntryUnreadable, bListed;
  BOOL bUseOCSP, bOffline;
  DWORD dwOCSP, dwStore;
  DWORD dwExpected;
  bool bHandedOut;
  int releases, ocspCalls;
};

// A certificate found and then refused with 55 is released once and not handed out. When nothing
// is found locally, an unreachable OCSP server (81) turns into 51, but a revocation (83) is
// reported as it is. In the last row the store would answer 55 and the result is still 0, so the
// OCSP answer that supplied the certificate also settles its status.
const FindRow kFind[] = {
    {"from the store", true, false, false, FALSE, FALSE, 0, 0, 0, true, 0, 0},
    {"store entry unreadable", true, true, false, FALSE, FALSE, 0, 0, 49, false, 0, 0},
    {"from the store, then refused", true, false, false, FALSE, FALSE, 0, 55, 55, false, 1, 0},
    {"from the trusted list", false, false, true, TRUE, FALSE, 0, 0, 0, true, 0, 0},
    {"nowhere, offline", false, false, false, TRUE, TRUE, 0, 0, 51, false, 0, 0},
    {"nowhere, ocsp unreachable", false, false, false, TRUE, FALSE, 81, 0, 51, false, 0, 1},
    {"nowhere, ocsp revoked", false, false, false, TRUE, FALSE, 83, 0, 83, false, 0, 1},
    {"answered by ocsp", false, false, false, TRUE, FALSE, 0, 55, 0, true, 0, 1},
};

TEST_F(CertificateCheckEngine, FindByIssuerAndSerial) {
  for (const FindRow& row : kFind) {
    SCOPED_TRACE(row.name);
    DestroyCertificateStatusCache();
    ASSERT_EQ(InitializeCertificateStatusCache(16, 600), 0u);
    g_World = World();
    FakeCertificate agreement = {8, false, {}};
    FakeCertificate leaf = {7, false, {&agreement, nullptr, nullptr}};
    if (row.bInStore)
      g_World.entries[7] = {&leaf, false, true, row.bEntryUnreadable};
    g_World.pListed = row.bListed ? &leaf : nullptr;
    g_World.pAnswered = &leaf;
    // bOCSPBeforeStore stays off, so a certificate found in the trusted list is checked by the
    // store first. The store's 0 ends the check, and that row expects no OCSP call.
    g_World.settings.bUseOCSP = row.bUseOCSP;
    g_World.settings.bOffline = row.bOffline;
    g_World.settings.bUseTSL = TRUE;
    g_World.dwOCSP = row.dwOCSP;
    g_World.dwStore = row.dwStore;
    BYTE serial[20] = {};
    serial[19] = 7;
    // A null certificate is what makes the engine search by issuer and serial.
    IPKICertificate* p = nullptr;
    EXPECT_EQ(CheckCertificate(kIssuer, serial, 1, &p, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr),
              row.dwExpected);
    EXPECT_EQ(p, row.bHandedOut ? AsCertificate(&leaf) : nullptr);
    EXPECT_EQ(g_World.releases, row.releases);
    EXPECT_EQ(g_World.ocspCalls, row.ocspCalls);
    if (row.dwExpected == 51) {
      EXPECT_EQ(g_World.lastText, OV_TEXT("Виникла помилка при пошуку сертифіката у файловому сховищі"));
    }
  }
  // What the OCSP server vouched for is cached alone, without its companions.
  FakeCertificate agreement = {8, false, {}};
  // Depends on the last row of kFind, as the cache is rebuilt for each row. The new object stands
  // for that row's companion because the key comes from tag 8 alone.
  EXPECT_NE(IsCertificateStatusCached(AsCertificate(&agreement)), 0u);
}

// With dialogs on, a confirmed store entry is enough and the checker is not asked: those rows set
// its answer to 12 and still expect 0. Otherwise the checker's code is the result, even with the
// store closed, where the ordinary mode gives 49.
TEST_F(CertificateCheckEngine, DialogModeAsksTheDialogCheckerOnlyWhenTheStoreCannotVouch) {
  struct Case {
    const char* what;
    bool bOpened, bGiven, bInStore, bConfirmed;
    DWORD dwDialog;
    DWORD dwExpected;
    int dialogCalls;
    bool bHandedOut;
  };
  const Case cases[] = {
      {"store closed, checker accepts", false, true, false, false, 0, 0, 1, true},
      {"given, store confirmed", true, true, true, true, 12, 0, 0, true},
      {"given, not confirmed, checker refuses", true, true, true, false, 12, 12, 1, true},
      {"found, confirmed", true, false, true, true, 12, 0, 0, true},
      {"found, checker refuses", true, false, true, false, 12, 12, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DestroyCertificateStatusCache();
    ASSERT_EQ(InitializeCertificateStatusCache(16, 600), 0u);
    g_World = World();
    g_World.bDialogs = true;
    g_World.bOpened = c.bOpened;
    g_World.dwDialog = c.dwDialog;
    g_World.dwStore = OV_ERROR_FILE_STORE;  // the engine's own sources are not asked
    FakeCertificate leaf = {7, false, {}};
    if (c.bInStore)
      g_World.entries[7] = {&leaf, c.bConfirmed, true, false};
    BYTE serial[20] = {};
    serial[19] = 7;
    IPKICertificate* p = c.bGiven ? AsCertificate(&leaf) : nullptr;
    EXPECT_EQ(CheckCertificate(kIssuer, serial, 0, &p, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr),
              c.dwExpected);
    EXPECT_EQ(g_World.dialogCalls, c.dialogCalls);
    EXPECT_EQ(p != nullptr, c.bHandedOut);
    EXPECT_EQ(g_World.storeCalls + g_World.ocspCalls + g_World.listCalls, 0);
    // Only a certificate the engine found itself and then withheld is released. A given one stays
    // with the caller even when the checker refuses it.
    EXPECT_EQ(g_World.releases, !c.bGiven && !c.bHandedOut ? 1 : 0);
  }
}

// The directory is asked only with the lookup setting on, the client loaded and the network
// allowed; if one of these is missing the result is 51 and no call is made. A directory failure
// such as 97 comes back unchanged.
TEST_F(CertificateCheckEngine, DirectoryLookupOnlyWhenAskedAndOnline) {
  struct Case {
    const char* what;
    BOOL bLookup, bLoaded, bOffline;
    DWORD dwDirectory;
    DWORD dwExpected;
    int calls;
  };
  const Case cases[] = {
      {"fetched, then checked", TRUE, TRUE, FALSE, 0, 0, 1},
      {"the directory fails", TRUE, TRUE, FALSE, 97, 97, 1},
      {"lookup off", FALSE, TRUE, FALSE, 0, 51, 0},
      {"no client", TRUE, FALSE, FALSE, 0, 51, 0},
      {"offline", TRUE, TRUE, TRUE, 0, 51, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cache is not rebuilt here. The first row caches the leaf, but the later rows never
    // obtain a certificate whose key could be looked up. A second successful row would be answered
    // from the cache and miss its expected store call.
    g_World = World();
    FakeCertificate leaf = {7, false, {}};
    g_World.pAnswered = &leaf;
    g_World.settings.bUseLDAP = TRUE;
    g_World.settings.bLDAPLookupCert = c.bLookup;
    g_World.settings.bOffline = c.bOffline;
    g_World.bDirectoryLoaded = c.bLoaded;
    g_World.dwDirectory = c.dwDirectory;
    BYTE serial[20] = {};
    serial[19] = 7;
    IPKICertificate* p = nullptr;
    EXPECT_EQ(CheckCertificate(kIssuer, serial, 0, &p, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr),
              c.dwExpected);
    EXPECT_EQ(g_World.directoryCalls, c.calls);
    EXPECT_EQ(p != nullptr, c.dwExpected == 0);
    // A certificate fetched from the directory still has to pass the store check.
    EXPECT_EQ(g_World.storeCalls, c.dwExpected == 0 ? 1 : 0);
  }
}

// The engine needs either a certificate or an issuer and serial to search by, and a place to hand
// the certificate out.
TEST_F(CertificateCheckEngine, MissingArguments) {
  IPKICertificate* p = nullptr;
  EXPECT_EQ(CheckCertificate(nullptr, nullptr, 0, &p, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr),
            OV_ERROR_BAD_PARAMETER);
  EXPECT_EQ(CheckCertificate(kIssuer, nullptr, 0, nullptr, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr),
            OV_ERROR_BAD_PARAMETER);
}

}  // namespace
