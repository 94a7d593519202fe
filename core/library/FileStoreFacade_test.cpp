// The file store facade in a started library: the stores open on the
// settings' path (its missing folders made), follow a new path, count their
// references, leave no watcher thread behind, and answer the store bodies
// with the library's codes.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DerBuilder.h"
#include "TempFolder.h"
#include "certificates/stores/FSCRLs.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FSTSLs.h"
#include "certificates/stores/FileStoreStartup.h"
#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

// A missing path and any other stat failure both count as no folder; stat follows links, so a link
// to a folder passes.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Linux lists one entry for each thread of the process in this folder, named by the thread's
// number; the dot entries are left out. The result is 0 when the folder cannot be opened.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A joined thread can still be listed for a moment after its join: the count
// is read again until it is no more than `most` (or the test's time-out).
size_t ThreadCountOnceAtMost(size_t most) {
  size_t n = ThreadCount();
  while (n > most) {
    // Lets the ending threads run instead of holding the processor while waiting for them.
    std::this_thread::yield();
    n = ThreadCount();
  }
  return n;
}

// Needs a live store, so call it only between OVInitialize and OVFinalize. The zeroed buffer makes
// a store without a directory read as an empty string.
std::string StoreDirectory() {
  char sz[MAX_PATH] = {};
  TheStoreCertificates()->GetDirectory(sz);
  return sz;
}

// A failing GetCount is recorded as a test failure here, but the caller still receives n, which is
// 0 unless the store wrote to it.
DWORD StoreCount() {
  DWORD n = 0;
  EXPECT_EQ(TheStoreCertificates()->GetCount(&n, FALSE, 0, 0), 0u);
  return n;
}

// The subject-directory-attributes extension naming an EDRPOU code, as
// openssl's extension file takes it.
std::string EDRPOUExtension(const std::string& code) {
  using namespace ovtest;
  // The outer sequence is the list of attributes, the inner one a single attribute: its
  // identifier, then a SET (tag 0x31) holding the code as a printable string.
  const std::vector<uint8_t> der =
      Seq({Seq({Oid("1.2.804.2.1.1.1.11.1.4.2.1"), Tlv(0x31, Printable(code))})});
  std::string hex;
  for (uint8_t b : der) {
    char sz[3];
    // Two digits for every byte, zero-padded, so that 5 becomes "05" and the digit pairs stay
    // aligned; the third character is the terminator.
    snprintf(sz, sizeof(sz), "%02X", b);
    hex += sz;
  }
  return "2.5.29.9=DER:" + hex + "\n";
}

// SetUp prepares files but does not start the library. Each test first writes its settings through
// StoreSettings, may replace a component, and then calls OVInitialize, because the path and the
// flags are used at the start. TearDown stops the library even when a test left early on a failed
// assertion.
class FileStoreFacade : public ::testing::Test {
 protected:
  // Without the XML library the lists are parsed and verified by the core.
  tsltest::OwnListChecksInHooks m_ownListChecks;
  void SetUp() override {
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    // The key is written beside the folder and not into it, so "other" holds exactly one
    // certificate; the test that moves the stores there counts on finding 1.
    ASSERT_TRUE(m_files.Run("mkdir other && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                            "-keyout k.pem -subj /CN=facade -days 2 -outform DER -out other/user.cer 2>/dev/null"));
    // A thread made and joined first, so that a runtime's own helper
    // thread (the thread sanitizer starts one with the first thread) is
    // already in the count.
    std::thread([] {}).join();
    // Taken before the library starts, so threads above this number belong to the library or to
    // the test itself.
    m_threadsBefore = ThreadCount();
  }
  void TearDown() override { filestoretest::StopLibrary(); }
  // A failed assertion in here leaves only this helper; the calling test carries on with the
  // failure recorded.
  void StoreSettings(const std::string& path, UINT bAutoRefresh) {
    ASSERT_TRUE(filestoretest::WriteBasicSettings(path, bAutoRefresh));
  }
  settingstest::TempSettingsFile m_settings{"filestorefacade"};
  ovtest::TempFolder m_files{"ovfacade_"};
  size_t m_threadsBefore = 0;
};

TEST_F(FileStoreFacade, InitializeCreatesTheNestedPathAndOpensTheThreeStores) {
  // None of the three folders exists yet, so the start has to make the parents as well as the last
  // one.
  const std::string nested = m_files.Path("a/b/c");
  StoreSettings(nested, 0);
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_TRUE(IsFolder(nested));
  EXPECT_EQ(TheFileStoreState().bOpened.load(), 1u);
  ASSERT_NE(TheStoreCertificates(), nullptr);
  EXPECT_NE(TheStoreCertificates()->IsOpened(), 0u);
  EXPECT_NE(TheStoreCRLs()->IsOpened(), 0u);
  EXPECT_NE(TheStoreTSLs()->IsOpened(), 0u);
  EXPECT_EQ(StoreDirectory(), nested);
  // A saved certificate lands in the new folder.
  std::vector<uint8_t> der = m_files.Read("other/user.cer");
  // The blob only points into der, so the vector has to outlive the call.
  Blob blob = {DWORD(der.size()), der.data()};
  ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&blob, nullptr), 0u);
  EXPECT_TRUE(m_files.Run("ls a/b/c/*.cer"));
}

TEST_F(FileStoreFacade, ReferencesAreCountedAndClosingIsReported) {
  StoreSettings(m_files.Path("store"), 0);
  ASSERT_EQ(OVInitialize(), 0u);
  FSCertificates* pStore = TheStoreCertificates();
  // A second reference on top of the one OVInitialize took. The finalisation that follows only
  // gives it back, so the same store object must still be there and open.
  ASSERT_EQ(FileStoreInitialize(0), 0u);
  FileStoreFinalize();
  EXPECT_EQ(TheStoreCertificates(), pStore);
  EXPECT_NE(pStore->IsOpened(), 0u);
  // Closed: a re-scan refuses, a full refresh opens again.
  EXPECT_EQ(FileStoreClose(), 0u);
  // 49 is the answer of an existing store that is closed. Both the second close and the re-scan
  // (FALSE) get it, while the refresh with TRUE opens the stores again and lets the next re-scan
  // succeed.
  EXPECT_EQ(FileStoreClose(), 49u);
  EXPECT_EQ(FileStoreRefresh(FALSE), 49u);
  EXPECT_EQ(FileStoreRefresh(TRUE), 0u);
  EXPECT_EQ(FileStoreRefresh(FALSE), 0u);
  // Opening stores that are already open is not an error.
  EXPECT_EQ(FileStoreOpen(), 0u);
  OVFinalize();
  EXPECT_EQ(TheFileStoreState().dwRefCount.load(), 0u);
  EXPECT_EQ(TheStoreCertificates(), nullptr);
  // With the last reference gone there is no store object left, so the answers change from 49 for
  // closed to 1 for not initialised, and even a full refresh cannot reopen anything.
  EXPECT_EQ(FileStoreRefresh(TRUE), 1u);
  EXPECT_EQ(FileStoreOpen(), 1u);
  EXPECT_EQ(FileStoreClose(), 1u);
  FileStoreFinalize();  // harmless at zero
}

TEST_F(FileStoreFacade, ANewPathReopensTheStoresThere) {
  StoreSettings(m_files.Path("store"), 1);
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_EQ(StoreCount(), 0u);
  const std::string other = m_files.Path("other");
  // The path changes while the library is running, with no restart between. The count then goes
  // from 0 to 1, because "other" already holds user.cer, which shows that the new folder was also
  // read.
  ASSERT_EQ(OVSetFileStoreSettings(other.c_str(), FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, 3600), 0u);
  EXPECT_EQ(StoreDirectory(), other);
  EXPECT_EQ(StoreCount(), 1u);
  EXPECT_NE(TheStoreCRLs()->IsOpened(), 0u);
  EXPECT_NE(TheStoreTSLs()->IsOpened(), 0u);
}

// The certificate store without a directory keeps what it is given in
// memory; the CRL and trusted-list stores still use the path.
TEST_F(FileStoreFacade, CertificatesWithoutDirectoryStayInMemory) {
  // The replacement adds one bit to the flags the library passes and calls the real function for
  // the rest. It must be installed before OVInitialize, which is what calls it.
  TheComponents().FileStoreInitialize = [](DWORD dwFlags) { return FileStoreInitialize(dwFlags | 0x1000); };
  StoreSettings(m_files.Path("store"), 0);
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_EQ(StoreDirectory(), "");
  std::vector<uint8_t> der = m_files.Read("other/user.cer");
  Blob blob = {DWORD(der.size()), der.data()};
  ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&blob, nullptr), 0u);
  EXPECT_EQ(StoreCount(), 1u);
  EXPECT_TRUE(IsFolder(m_files.Path("store")));
  // With no match the shell hands the pattern to ls as it stands, ls fails and Run answers false:
  // the certificate was counted in the store but not written to the folder.
  EXPECT_FALSE(m_files.Run("ls store/*.cer"));
  char sz[MAX_PATH] = {};
  TheStoreCRLs()->GetDirectory(sz);
  EXPECT_NE(std::string(sz), "");
}

TEST_F(FileStoreFacade, RunTimeValuesKeepTheirLimits) {
  StoreSettings(m_files.Path("store"), 0);
  ASSERT_EQ(OVInitialize(), 0u);
  // 2400 is the largest value accepted. 2401 is refused with 2 and leaves the earlier value in
  // place, as the read after it shows.
  EXPECT_EQ(SetOCSPResponseExpireTime(2400), 0u);
  EXPECT_EQ(SetOCSPResponseExpireTime(2401), 2u);
  EXPECT_EQ(GetOCSPResponseExpireTime(), 2400u);
  EXPECT_EQ(FileStoreSetCalculateFingerprints(TRUE), 0u);
  EXPECT_NE(TheStoreCertificates()->IsCalculatingFingerprints(), 0u);
  FileStoreClose();
  // The setting belongs to an open store, so after the close it answers 49 like the other store
  // calls.
  EXPECT_EQ(FileStoreSetCalculateFingerprints(FALSE), 49u);
}

// The library's start loads the directory client and hands it, with the
// formats object and the certificate store, to the LDAP search; a start
// without the LDAP flag leaves the search without a client.
TEST_F(FileStoreFacade, TheLDAPFlagHandsTheDirectoryClientToTheSearch) {
  StoreSettings(m_files.Path("store"), 0);
  ASSERT_EQ(OVInitialize(), 0u);
  // This is a copy, so it does not follow later changes; it is fetched again after each start and
  // finalisation below.
  LDAPSearchServices services = TheLDAPSearchServices();
  EXPECT_TRUE(services.bInitialized);
  ASSERT_NE(services.pClient, nullptr);
  EXPECT_GE(services.dwClientVersion, 2u);
  EXPECT_EQ(services.pFormats, ThePKIFormats());
  // Compared as the interface pointer, the form in which the search is given the store.
  EXPECT_EQ(services.pStore, static_cast<IFSCertificates*>(TheStoreCertificates()));
  // The settings name no server: the client itself refuses.
  EXPECT_EQ(CheckDirectoryConnection(services), 97u);
  OVFinalize();
  services = TheLDAPSearchServices();
  EXPECT_FALSE(services.bInitialized);
  EXPECT_EQ(services.pClient, nullptr);
  EXPECT_EQ(services.pStore, nullptr);

  // Only the LDAP bit is cleared, the other flags pass through, so the stores and the formats
  // still start as usual.
  TheComponents().FileStoreInitialize = [](DWORD dwFlags) { return FileStoreInitialize(dwFlags & ~DWORD(OV_INIT_LDAP)); };
  ASSERT_EQ(OVInitialize(), 0u);
  services = TheLDAPSearchServices();
  // Being initialised and having a client are separate states: this start gives the first without
  // the second.
  EXPECT_TRUE(services.bInitialized);
  EXPECT_EQ(services.pClient, nullptr);
  // 65534 stands for no client at all, unlike the 97 above, which came from a loaded client that
  // had no server to use.
  EXPECT_EQ(CheckDirectoryConnection(services), 65534u);
  // Naming a server and port in the call does not help, since there is no client to contact them
  // with.
  EXPECT_EQ(GetCertificatesFromLDAPByEDRPOU(services, "12345678", 0, 0, "127.0.0.1", "389", FALSE, nullptr), 65534u);
}

// Watchers run while the stores refresh themselves; stopping them, and the
// last finalisation, leave no thread behind while files keep arriving.
class FileStoreFacadeThreads : public FileStoreFacade {};

TEST_F(FileStoreFacadeThreads, WatchersEndBeforeTheStoresGo) {
  // The watched folder is the one the copier writes to, so changes arrive while the watchers are
  // being stopped.
  StoreSettings(m_files.Path("other"), 1);
  // Round 1 stops the watchers explicitly before finalising; rounds 0 and 2 leave it to OVFinalize
  // alone. Repeating the start also shows that nothing left by one round hinders the next.
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(OVInitialize(), 0u);
    EXPECT_GT(ThreadCount(), m_threadsBefore);
    // The round is part of each name, for example copy1_3.cer, so every copy is a new file and not
    // an overwrite of an earlier round's.
    std::thread copier([this, round] {
      for (int i = 0; i < 5; i++)
        m_files.Run("cp other/user.cer other/copy" + std::to_string(round) + "_" + std::to_string(i) + ".cer");
    });
    if (round == 1) {
      FileStoreStopWatchers();
      EXPECT_LE(ThreadCountOnceAtMost(m_threadsBefore + 1), m_threadsBefore + 1);  // the copier at most
    }
    // Finalised before the copier is joined, on purpose: files may still be arriving while the
    // stores go. Joining first would remove the overlap that this test is for.
    OVFinalize();
    copier.join();
    // With the copier joined, no extra thread is allowed any more, so the limit is the bare
    // starting count and not one above it.
    EXPECT_EQ(ThreadCountOnceAtMost(m_threadsBefore), m_threadsBefore);
    EXPECT_EQ(TheStoreCertificates(), nullptr);
  }
}

} // namespace

// The store bodies through one store's life: each step's result code, in
// order, from saving to closing and finalising.
TEST_F(FileStoreFacade, StoreBodiesAnswerWithTheLibrarysCodes) {
  // Auto-refresh is off, so no watcher re-scans the folder while the steps below check exact
  // counts.
  StoreSettings(m_files.Path("store"), 0);
  ASSERT_TRUE(m_files.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k2.pem "
                          "-subj /CN=second -days 2 -outform DER -out second.cer 2>/dev/null"));
  // A CA with two users of different EDRPOU codes as one bundle, and a CRL
  // of the CA numbered 5.
  m_files.Write("12345678.ext", ovtest::Str(EDRPOUExtension("12345678")));
  m_files.Write("87654321.ext", ovtest::Str(EDRPOUExtension("87654321")));
  // The bundle holds three certificates: the CA, which has no code extension, and one user for
  // each code. That is why a search for one code finds 1 and a search for any code finds 2.
  ASSERT_TRUE(m_files.Run(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -subj /CN=bodies-ca "
      "-days 2 -out ca.pem 2>/dev/null && for c in 12345678 87654321; do openssl req -newkey ec -pkeyopt "
      "ec_paramgen_curve:P-256 -nodes -keyout $c.key -subj /CN=user$c -out $c.csr 2>/dev/null && openssl x509 -req "
      "-in $c.csr -CA ca.pem -CAkey ca.key -set_serial 0x$c -days 2 -extfile $c.ext -out $c.pem 2>/dev/null || exit 1;"
      " done && cat ca.pem 12345678.pem 87654321.pem > all.pem && openssl crl2pkcs7 -nocrl -certfile all.pem "
      "-outform DER -out bundle.p7b"));
  // The CRL is signed with the CA's key and carries the CA's subject as issuer; the steps below
  // read back that name and the number 5. Its dates span one day from now, so it is current when
  // saved.
  ASSERT_TRUE(m_files.Run(
      "python3 -c \"import datetime;from cryptography import x509;from cryptography.hazmat.primitives import hashes,"
      "serialization as s;ca=x509.load_pem_x509_certificate(open('ca.pem','rb').read());"
      "k=s.load_pem_private_key(open('ca.key','rb').read(),None);n=datetime.datetime.utcnow();"
      "b=x509.CertificateRevocationListBuilder().issuer_name(ca.subject).last_update(n)"
      ".next_update(n+datetime.timedelta(days=1)).add_extension(x509.CRLNumber(5),False)"
      ".add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(k.public_key()),False);"
      "open('ca.crl','wb').write(b.sign(k,hashes.SHA256()).public_bytes(s.Encoding.DER))\""));
  std::vector<uint8_t> bundle = m_files.Read("bundle.p7b");
  std::vector<uint8_t> crl = m_files.Read("ca.crl");
  const std::string listText = tsltest::MakeList(tsltest::ListSpec());
  std::vector<uint8_t> list(listText.begin(), listText.end());
  // Each 0x30 reads as a sequence tag or as a length of 48. The outer sequence fits into the 64
  // bytes, but the one inside it also claims 48 bytes where only 46 remain, so the nesting cannot
  // be decoded.
  std::vector<uint8_t> junk(64, 0x30);
  // The blobs borrow the vectors' memory, so the vectors must not be resized or destroyed while
  // the steps run.
  Blob bundleBlob = {DWORD(bundle.size()), bundle.data()};
  Blob crlBlob = {DWORD(crl.size()), crl.data()};
  Blob listBlob = {DWORD(list.size()), list.data()};
  Blob junkBlob = {DWORD(junk.size()), junk.data()};
  IPKICertificate** ppByCodes = nullptr;
  DWORD count = 0;
  // The certificates found by the codes, each released: their count, or
  // 1000 + the code.
  const auto byCodes = [&ppByCodes, &count](LPCSTR pszEDRPOU, LPCSTR pszDRFO) -> DWORD {
    // Adding 1000 keeps a failure apart from a count: 1051 is code 51, nothing found, and 1049 is
    // a closed store, while 1 or 2 is a number of certificates.
    const DWORD r = GetCertificatesByCodes(pszEDRPOU, pszDRFO, FALSE, 0, 0, &count, &ppByCodes, nullptr);
    for (DWORD i = 0; r == 0 && i < count; i++)
      ppByCodes[i]->Release();
    // The array itself goes back through free, after its certificates were released one by one.
    // The pointer is then cleared, so a later call that fails without setting it frees only a null
    // pointer.
    free(ppByCodes);
    ppByCodes = nullptr;
    return r == 0 ? count : 1000 + r;
  };
  // Filled by the step that reads the CRL's number and looked at by the step after it.
  char szIssuer[2048] = {};
  DWORD dwNumber = 0;
  SYSTEMTIME thisUpdate = {}, nextUpdate = {};

  ASSERT_EQ(OVInitialize(), 0u);
  // Switched on before the first save, ahead of the steps that look certificates up by their
  // hashes.
  ASSERT_EQ(FileStoreSetCalculateFingerprints(TRUE), 0u);
  std::vector<uint8_t> first = m_files.Read("other/user.cer");
  std::vector<uint8_t> second = m_files.Read("second.cer");
  Blob firstBlob = {DWORD(first.size()), first.data()};
  Blob secondBlob = {DWORD(second.size()), second.data()};
  // Both digests of the second certificate go into one file: 20 bytes of SHA-1 followed by 32 of
  // SHA-256, which gives the 52 checked below.
  ASSERT_TRUE(m_files.Run("python3 -c \"import hashlib,sys;d=open('second.cer','rb').read();"
                          "open('fp','wb').write(hashlib.sha1(d).digest()+hashlib.sha256(d).digest())\""));
  std::vector<uint8_t> fp = m_files.Read("fp");
  ASSERT_EQ(fp.size(), 52u);
  // Skips the SHA-1 part. The fingerprint steps pass the start of the same buffer instead.
  Blob sha256 = {32, fp.data() + 20};
  // As long as a SHA-1 digest, but not the digest of a certificate saved here.
  std::vector<uint8_t> unknown(20, 0xA5);

  PKIRef<IPKICertificate> found;
  // The store call is the argument, so it has already run and filled found when the body drops
  // that reference; its code is passed through. The step "by fingerprint" does without this
  // wrapper because the deletion after it still needs the certificate, and the deletion's own
  // wrapper releases it.
  const auto take = [&found](DWORD r) {
    found.Reset();
    return r;
  };
  // Answers 0 only when openssl lists exactly two subjects and one of them is "second"; 2000 means
  // that openssl disagreed, and 1000 plus the code that the export failed.
  const auto bundleCount = [this]() -> DWORD {
    Blob bundle = {};
    const DWORD r = GetStoreCertificatesBundle(&bundle);
    if (r != 0)
      return 1000 + r;
    // Overwrites the file made by openssl above. The later step that saves a bundle is not
    // affected, as its bytes were read into memory before.
    m_files.Write("bundle.p7b", std::vector<uint8_t>(bundle.data, bundle.data + bundle.length));
    // The bytes were allocated for the caller, who returns them through the formats adapter, so
    // this has to happen before the library is finalised.
    ThePKIFormats()->FreeBlob(&bundle);
    return m_files.Run("test $(openssl pkcs7 -inform DER -in bundle.p7b -print_certs | grep -c '^subject=') = 2 && "
                       "openssl pkcs7 -inform DER -in bundle.p7b -print_certs | grep -q 'CN *= *second'")
               ? 0
               : 2000;
  };
  // The work is kept as a function so that nothing runs while the table is being built; each step
  // acts when the loop reaches it.
  struct Step {
    const char* what;
    std::function<DWORD()> run;
    DWORD expected;
  };
  // The order matters, as each step relies on what the earlier ones left. Two certificates are
  // saved, one is deleted, and the bundle adds three: 2, then 1, then 4. "two counted" only reads
  // the variable that the step before it filled. Closing turns the answers into 49, and finalising
  // turns them into 1.
  const Step steps[] = {
      {"save one", [&] { return StoreSaveCertificate(&firstBlob); }, 0},
      {"save another", [&] { return StoreSaveCertificate(&secondBlob); }, 0},
      {"count", [&] { return GetStoreCertificatesCount(FALSE, 0, 0, &count); }, 0},
      {"two counted", [&] { return count; }, 2},
      {"enumerate first", [&] { return take(EnumStoreCertificatesFirst(FALSE, 0, 0, found.out())); }, 0},
      {"enumerate next", [&] { return take(EnumStoreCertificatesNext(FALSE, 0, 0, found.out())); }, 0},
      {"enumeration ends", [&] { return EnumStoreCertificatesNext(FALSE, 0, 0, found.out()); }, 7},
      {"no CRLs counted", [&] { return GetStoreCRLsCount(&count) == 0 ? count : 1000; }, 0},
      {"no CRL to enumerate", [&] { return EnumStoreCRLsFirst(nullptr, nullptr, nullptr, nullptr); }, 7},
      {"bundle read by openssl", bundleCount, 0},
      {"unknown fingerprint", [&] { return GetCertificateByFingerprint(unknown.data(), found.out()); }, 51},
      {"by SHA-256", [&] { return take(FindCertificateByHash(256, &sha256, found.out())); }, 0},
      {"by fingerprint", [&] { return GetCertificateByFingerprint(fp.data(), found.out()); }, 0},
      {"delete it", [&] { return take(StoreDeleteCertificate(found.get())); }, 0},
      {"gone by fingerprint", [&] { return GetCertificateByFingerprint(fp.data(), found.out()); }, 51},
      {"gone by hash", [&] { return FindCertificateByHash(256, &sha256, found.out()); }, 51},
      {"one left", [&] { return GetStoreCertificatesCount(FALSE, 0, 0, &count) == 0 ? count : 1000; }, 1},
      {"save a bundle", [&] { return StoreSaveCertificates(&bundleBlob); }, 0},
      {"bundle kept whole", [&] { return GetStoreCertificatesCount(FALSE, 0, 0, &count) == 0 ? count : 1000; }, 4},
      {"a bundle that does not parse", [&] { return StoreSaveCertificates(&junkBlob); }, 49},
      {"users of an EDRPOU code", [&] { return byCodes("12345678", nullptr); }, 1},
      {"users of any code", [&] { return byCodes(nullptr, nullptr); }, 2},
      {"an unknown code", [&] { return byCodes("11111111", nullptr); }, 1051},
      {"an unknown DRFO code", [&] { return byCodes("12345678", "1234567890"); }, 1051},
      {"codes without outputs",
       [&] { return GetCertificatesByCodes("12345678", nullptr, FALSE, 0, 0, nullptr, nullptr, nullptr); }, 2},
      {"save a CRL", [&] { return StoreSaveCRL(&crlBlob, TRUE); }, 0},
      {"one CRL counted", [&] { return GetStoreCRLsCount(&count) == 0 ? count : 1000; }, 1},
      {"the CRL's number",
       [&] { return EnumStoreCRLsFirst(szIssuer, &dwNumber, &thisUpdate, &nextUpdate) == 0 ? dwNumber : 1000; }, 5},
      {"the CRL's issuer", [&] { return DWORD(strstr(szIssuer, "bodies-ca") != nullptr); }, 1},
      {"a CRL that does not parse", [&] { return StoreSaveCRL(&junkBlob, TRUE); }, 49},
      {"save a trusted list", [&] { return StoreSaveTSL(&listBlob); }, 0},
      {"a list that does not parse", [&] { return StoreSaveTSL(&junkBlob); }, 49},
      {"closed: count", [&] { return FileStoreClose() == 0 ? GetStoreCertificatesCount(FALSE, 0, 0, &count) : 1000; },
       49},
      {"closed: enumerate", [&] { return EnumStoreCertificatesFirst(FALSE, 0, 0, found.out()); }, 49},
      {"closed: fingerprint", [&] { return GetCertificateByFingerprint(fp.data(), found.out()); }, 49},
      {"closed: save", [&] { return StoreSaveCertificate(&firstBlob); }, 49},
      {"closed: save a bundle", [&] { return StoreSaveCertificates(&bundleBlob); }, 49},
      {"closed: save a CRL", [&] { return StoreSaveCRL(&crlBlob, TRUE); }, 49},
      {"closed: save a list", [&] { return StoreSaveTSL(&listBlob); }, 49},
      {"closed: codes", [&] { return byCodes("12345678", nullptr); }, 1049},
      {"finalised: count",
       [&] {
         // The library ends inside this step, so a step that needs a live store, open or closed,
         // has to stand above it.
         OVFinalize();
         return GetStoreCertificatesCount(FALSE, 0, 0, &count);
       },
       1},
      {"finalised: save", [&] { return StoreSaveCertificate(&firstBlob); }, 1},
      {"finalised: save a bundle", [&] { return StoreSaveCertificates(&bundleBlob); }, 1},
      {"finalised: save a CRL", [&] { return StoreSaveCRL(&crlBlob, TRUE); }, 1},
      {"finalised: save a list", [&] { return StoreSaveTSL(&listBlob); }, 1},
      {"finalised: codes", [&] { return byCodes("12345678", nullptr); }, 1001},
      {"finalised: bundle", [&] { return GetStoreCertificatesBundle(nullptr); }, 1},
      {"finalised: CRLs", [&] { return EnumStoreCRLsNext(nullptr, nullptr, nullptr, nullptr); }, 1},
  };
  // A wrong code is reported under the step's name and the loop goes on, so the first failure
  // listed is the one to look at; later ones may only follow from it.
  for (const Step& step : steps)
    EXPECT_EQ(step.run(), step.expected) << step.what;
}
