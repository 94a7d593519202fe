// The file store facade in a started library: the stores open on the
// settings' path (its missing folders made), follow a new path, count their
// references, and leave no watcher thread behind.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "certificates/FSCRLs.h"
#include "certificates/FSCertificates.h"
#include "certificates/FSTSLs.h"
#include "certificates/FileStoreStartup.h"
#include "cms/CryptoExportsTestSupport.h"
#include "ovsign.h"
#include "settings/CASettings.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

std::string StoreDirectory() {
  char sz[MAX_PATH] = {};
  TheStoreCertificates()->GetDirectory(sz);
  return sz;
}

DWORD StoreCount() {
  DWORD n = 0;
  EXPECT_EQ(TheStoreCertificates()->GetCount(&n, FALSE, 0, 0), 0u);
  return n;
}

class FileStoreFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cryptotest::RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    LibraryComponents c = cryptotest::RealCryptoComponents();
    c.FileStoreInitialize = TheDefaultComponents().FileStoreInitialize;
    c.FileStoreFinalize = TheDefaultComponents().FileStoreFinalize;
    TheComponents() = c;
    TheLibraryState().SetUIMode(0);
    ASSERT_TRUE(m_files.Run("mkdir other && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                            "-keyout k.pem -subj /CN=facade -days 2 -outform DER -out other/user.cer 2>/dev/null"));
    // A thread made and joined first, so that a runtime's own helper
    // thread (the thread sanitizer starts one with the first thread) is
    // already in the count.
    std::thread([] {}).join();
    m_threadsBefore = ThreadCount();
  }
  void TearDown() override {
    OVFinalize();
    TheComponents() = TheDefaultComponents();
    TheLibraryState().SetUIMode(1);
  }
  // The five basic groups, so that a store change re-opens the stores.
  void StoreSettings(const std::string& path, UINT bAutoRefresh) {
    CASettings settings(nullptr, nullptr, FALSE, "", FALSE);
    FileStoreSettings fileStore = {"", 0, bAutoRefresh, 1, 0, 0, 1, 3600};
    ASSERT_LT(path.size(), sizeof(fileStore.szPath));
    path.copy(fileStore.szPath, path.size());
    ProxySettings proxy = {};
    TSPSettings tsp = {};
    OCSPSettings ocsp = {};
    LDAPSettings ldap = {};
    ASSERT_TRUE(settings.SetFileStoreSettings(&fileStore) && settings.SetProxySettings(&proxy) &&
                settings.SetTSPSettings(&tsp) && settings.SetOCSPSettings(&ocsp) && settings.SetLDAPSettings(&ldap));
  }
  settingstest::TempSettingsFile m_settings{"filestorefacade"};
  ovtest::TempFolder m_files{"ovfacade_"};
  size_t m_threadsBefore = 0;
};

TEST_F(FileStoreFacade, InitializeCreatesTheNestedPathAndOpensTheThreeStores) {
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
  Blob blob = {DWORD(der.size()), der.data()};
  ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&blob, nullptr), 0u);
  EXPECT_TRUE(m_files.Run("ls a/b/c/*.cer"));
}

TEST_F(FileStoreFacade, ReferencesAreCountedAndClosingIsReported) {
  StoreSettings(m_files.Path("store"), 0);
  ASSERT_EQ(OVInitialize(), 0u);
  FSCertificates* pStore = TheStoreCertificates();
  ASSERT_EQ(FileStoreInitialize(0), 0u);
  FileStoreFinalize();
  EXPECT_EQ(TheStoreCertificates(), pStore);
  EXPECT_NE(pStore->IsOpened(), 0u);
  // Closed: a re-scan refuses, a full refresh opens again.
  EXPECT_EQ(FileStoreClose(), 0u);
  EXPECT_EQ(FileStoreClose(), 49u);
  EXPECT_EQ(FileStoreRefresh(FALSE), 49u);
  EXPECT_EQ(FileStoreRefresh(TRUE), 0u);
  EXPECT_EQ(FileStoreRefresh(FALSE), 0u);
  EXPECT_EQ(FileStoreOpen(), 0u);
  OVFinalize();
  EXPECT_EQ(TheFileStoreState().dwRefCount.load(), 0u);
  EXPECT_EQ(TheStoreCertificates(), nullptr);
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
  ASSERT_EQ(OVSetFileStoreSettings(other.c_str(), FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, 3600), 0u);
  EXPECT_EQ(StoreDirectory(), other);
  EXPECT_EQ(StoreCount(), 1u);
  EXPECT_NE(TheStoreCRLs()->IsOpened(), 0u);
  EXPECT_NE(TheStoreTSLs()->IsOpened(), 0u);
}

// The certificate store without a directory keeps what it is given in
// memory; the CRL and trusted-list stores still use the path.
TEST_F(FileStoreFacade, CertificatesWithoutDirectoryStayInMemory) {
  TheComponents().FileStoreInitialize = [](DWORD dwFlags) { return FileStoreInitialize(dwFlags | 0x1000); };
  StoreSettings(m_files.Path("store"), 0);
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_EQ(StoreDirectory(), "");
  std::vector<uint8_t> der = m_files.Read("other/user.cer");
  Blob blob = {DWORD(der.size()), der.data()};
  ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&blob, nullptr), 0u);
  EXPECT_EQ(StoreCount(), 1u);
  EXPECT_TRUE(IsFolder(m_files.Path("store")));
  EXPECT_FALSE(m_files.Run("ls store/*.cer"));
  char sz[MAX_PATH] = {};
  TheStoreCRLs()->GetDirectory(sz);
  EXPECT_NE(std::string(sz), "");
}

TEST_F(FileStoreFacade, RunTimeValuesKeepTheirLimits) {
  StoreSettings(m_files.Path("store"), 0);
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_EQ(SetOCSPResponseExpireTime(2400), 0u);
  EXPECT_EQ(SetOCSPResponseExpireTime(2401), 2u);
  EXPECT_EQ(GetOCSPResponseExpireTime(), 2400u);
  EXPECT_EQ(FileStoreSetCalculateFingerprints(TRUE), 0u);
  EXPECT_NE(TheStoreCertificates()->IsCalculatingFingerprints(), 0u);
  FileStoreClose();
  EXPECT_EQ(FileStoreSetCalculateFingerprints(FALSE), 49u);
}

// Watchers run while the stores refresh themselves; stopping them, and the
// last finalisation, leave no thread behind while files keep arriving.
class FileStoreFacadeThreads : public FileStoreFacade {};

TEST_F(FileStoreFacadeThreads, WatchersEndBeforeTheStoresGo) {
  StoreSettings(m_files.Path("other"), 1);
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(OVInitialize(), 0u);
    EXPECT_GT(ThreadCount(), m_threadsBefore);
    std::thread copier([this, round] {
      for (int i = 0; i < 5; i++)
        m_files.Run("cp other/user.cer other/copy" + std::to_string(round) + "_" + std::to_string(i) + ".cer");
    });
    if (round == 1) {
      FileStoreStopWatchers();
      EXPECT_LE(ThreadCount(), m_threadsBefore + 1);  // the copier at most
    }
    OVFinalize();
    copier.join();
    EXPECT_EQ(ThreadCount(), m_threadsBefore);
    EXPECT_EQ(TheStoreCertificates(), nullptr);
  }
}

} // namespace
