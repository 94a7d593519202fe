// Trusted lists in a started library with the real file store and the real
// connectors: the refresh of a territory against a file server on 127.0.0.1
// whose published hashes sha256sum makes, and a root that only a stored
// list vouches for passing the in-store check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "OpenSSLFolder.h"
#include "RefHolder.h"
#include "TempFolder.h"
#include "certificates/InStoreCheck.h"
#include "certificates/NetFacade.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/TrustedListRefresh.h"
#include "certificates/stores/FSTSLs.h"
#include "certificates/stores/FileStoreStartup.h"
#include "documents/testing/TrustedListSigningTestSupport.h"
#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/OutsideLibraries.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The paths the refresh asked for, in order.
std::vector<std::string> s_fetched;

DWORD RecordingGet(const char* pszURL, NetBlob* pAnswer, DWORD dwExtra) {
  std::string url = pszURL;
  const size_t path = url.find('/', strlen("http://"));
  s_fetched.push_back(path == std::string::npos ? url : url.substr(path));
  return NetHTTPGet(pszURL, pAnswer, dwExtra);
}

std::string Now() {
  char text[32];
  const time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

class TrustedListLibrary : public ::testing::Test {
 protected:
  // Without the XML library the lists are parsed and verified by the core.
  tsltest::OwnListChecksInHooks m_ownListChecks;
  void SetUp() override {
    if (!filestoretest::UseRealFileStore()) GTEST_SKIP() << "no real algobase";
    TheComponents().NetInitialize = TheDefaultComponents().NetInitialize;
    TheComponents().NetFinalize = TheDefaultComponents().NetFinalize;
    m_savedFile = TheOutsideLibraries().ConnectorsLibrary.pszFileName;
    m_library = std::string(OV_LIB_DIR) + "/authlink.dylib";
    TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_library.c_str();
    m_savedRefresh = TheTrustedListRefreshEnvironment();
    TheTrustedListRefreshEnvironment().HTTPGet = RecordingGet;
    s_fetched.clear();
    ASSERT_TRUE(m_files.Run("mkdir served store"));
  }
  void TearDown() override {
    filestoretest::StopLibrary();
    TheTrustedListRefreshEnvironment() = m_savedRefresh;
    if (m_savedFile) TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_savedFile;
  }
  void Start(const std::string& tslAddress, BOOL bAutoDownload = TRUE) {
    ASSERT_TRUE(filestoretest::WriteBasicSettings(m_files.Path("store"), 0));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_EQ(OVSetModeSettings(FALSE), 0u);
    ASSERT_EQ(OVSetTSLSettings(TRUE, bAutoDownload, tslAddress.c_str()), 0u);
    ASSERT_TRUE(TheTrustedListServices().bInitialized);
  }
  // A served list of a territory published at `url`.
  void Serve(const std::string& file, const std::string& url, const std::string& sequence,
             const std::string& territory = "UA", const std::string& nextUpdate = "2099-01-01T00:00:00Z",
             std::vector<tsltest::PointerSpec> pointers = {}) {
    tsltest::ListSpec spec;
    spec.territory = territory;
    spec.sequence = sequence;
    spec.nextUpdate = nextUpdate;
    spec.points = {url};
    spec.pointers = pointers;
    const std::string xml = tsltest::MakeList(spec);
    m_files.Write("served/" + file, Bytes(xml.begin(), xml.end()));
  }
  // The published hash of a served file, as sha256sum prints it (the hex
  // digits and a line end) or as its 32 raw bytes.
  void PublishHash(const std::string& file, const std::string& hashFile, bool raw) {
    const std::string hex = "sha256sum served/" + file + " | cut -c1-64";
    ASSERT_TRUE(m_files.Run(raw ? hex + " | xxd -r -p > served/" + hashFile
                                : "(printf ' '; " + hex + ") > served/" + hashFile));
  }
  FSTSLItem* Item(const wchar_t* territory) {
    FSTSLItem* item = nullptr;
    DWORD count = 0;
    FSTSLItem** items = nullptr;
    if (TheStoreTSLs()->FindAllByTerritory(territory, &count, &items) == 0 && count == 1) item = items[0];
    TheStoreTSLs()->FreeItemArray(items);
    return item;
  }
  ULONGLONG Sequence(const wchar_t* territory) {
    FSTSLItem* item = Item(territory);
    return item && item->GetList() ? item->GetList()->GetSequenceNumber() : 0;
  }
  DWORD Refresh(const wchar_t* territory) {
    s_fetched.clear();
    return TheTrustedListEnvironment().RefreshTSLs(territory);
  }

  settingstest::TempSettingsFile m_settings{"trustedlist_library"};
  ovtest::TempFolder m_files{"ovtslref_"};
  const char* m_savedFile = nullptr;
  std::string m_library;
  TrustedListRefreshEnvironment m_savedRefresh{};
};

using Paths = std::vector<std::string>;

// Missing: fetched; fresh: nothing fetched; re-check due: only the hash,
// in either form, while it matches; changed or unpublished hash: fetched
// again; a passed next update: fetched without asking for the hash.
TEST_F(TrustedListLibrary, RefreshFetchesOnlyWhatIsMissingStaleOrChanged) {
  ovtest::LocalServer server({"files", m_files.Path("served")});
  ASSERT_FALSE(server.Port().empty());
  const std::string url = server.URL("/UA.xml");
  Serve("UA.xml", url, "1");
  Start("UA:" + url);

  EXPECT_EQ(Refresh(L"UA"), 0u);
  EXPECT_EQ(s_fetched, Paths{"/UA.xml"}) << "missing";
  EXPECT_EQ(Sequence(L"UA"), 1u);

  EXPECT_EQ(Refresh(L"UA"), 0u);
  EXPECT_EQ(s_fetched, Paths{}) << "fresh";

  for (bool raw : {false, true}) {
    PublishHash("UA.xml", "UA.sha2", raw);
    TheStoreTSLs()->SetExpired(Item(L"UA"), TRUE);
    EXPECT_EQ(Refresh(L"UA"), 0u);
    EXPECT_EQ(s_fetched, Paths{"/UA.sha2"}) << (raw ? "raw hash" : "hex hash");
    EXPECT_FALSE(TheStoreTSLs()->IsExpired(Item(L"UA"))) << "fresh for another interval";
    EXPECT_EQ(Refresh(L"UA"), 0u);
    EXPECT_EQ(s_fetched, Paths{});
  }

  // While the published hash is the stored list's, a changed list is not
  // noticed; once its own hash is published, it is fetched.
  Serve("UA.xml", url, "2");
  TheStoreTSLs()->SetExpired(Item(L"UA"), TRUE);
  EXPECT_EQ(Refresh(L"UA"), 0u);
  EXPECT_EQ(s_fetched, Paths{"/UA.sha2"});
  EXPECT_EQ(Sequence(L"UA"), 1u);
  PublishHash("UA.xml", "UA.sha2", false);
  TheStoreTSLs()->SetExpired(Item(L"UA"), TRUE);
  EXPECT_EQ(Refresh(L"UA"), 0u);
  EXPECT_EQ(s_fetched, (Paths{"/UA.sha2", "/UA.xml"})) << "changed";
  EXPECT_EQ(Sequence(L"UA"), 2u);

  // No hash published counts as changed.
  ASSERT_TRUE(m_files.Run("rm served/UA.sha2"));
  Serve("UA.xml", url, "3", "UA", "2020-01-01T00:00:00Z");
  TheStoreTSLs()->SetExpired(Item(L"UA"), TRUE);
  EXPECT_EQ(Refresh(L"UA"), 0u);
  EXPECT_EQ(s_fetched, (Paths{"/UA.sha2", "/UA.xml"})) << "no hash";
  EXPECT_EQ(Sequence(L"UA"), 3u);

  // Its next update has passed: fetched each time.
  Serve("UA.xml", url, "4");
  EXPECT_EQ(Refresh(L"UA"), 0u);
  EXPECT_EQ(s_fetched, Paths{"/UA.xml"}) << "next update passed";
  EXPECT_EQ(Sequence(L"UA"), 4u);

  // A list the server no longer has is the download's failure.
  ASSERT_TRUE(m_files.Run("rm served/UA.xml"));
  TheStoreTSLs()->SetExpired(Item(L"UA"), TRUE);
  EXPECT_EQ(Refresh(L"UA"), 10u);
}

TEST_F(TrustedListLibrary, OfflineNothingIsFetched) {
  ovtest::LocalServer server({"files", m_files.Path("served")});
  ASSERT_FALSE(server.Port().empty());
  const std::string url = server.URL("/UA.xml");
  Serve("UA.xml", url, "1");
  PublishHash("UA.xml", "UA.sha2", false);
  Start("UA:" + url);
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  const std::wstring wide(url.begin(), url.end());
  BYTE hash[64];
  EXPECT_EQ(GetTSLHash(TheTrustedListServices(), wide.c_str(), hash), 13u);
  EXPECT_EQ(DownloadTSL(TheTrustedListServices(), wide.c_str()), 13u);
  EXPECT_EQ(Refresh(L"UA"), 13u);
  EXPECT_EQ(s_fetched, Paths{});
  EXPECT_EQ(Item(L"UA"), nullptr);

  // Back online the same refresh stores the list.
  ASSERT_EQ(OVSetModeSettings(FALSE), 0u);
  EXPECT_EQ(Refresh(L"UA"), 0u);
  EXPECT_EQ(Sequence(L"UA"), 1u);
}

// A territory without an address of its own is found through the list of
// lists, which is fetched first.
TEST_F(TrustedListLibrary, TheListOfListsIsFetchedFirst) {
  ovtest::LocalServer server({"files", m_files.Path("served")});
  ASSERT_FALSE(server.Port().empty());
  const std::string lists = server.URL("/EU.xml");
  const std::string national = server.URL("/UA.xml");
  Serve("EU.xml", lists, "1", "EU", "2099-01-01T00:00:00Z", {{national, "UA", ""}});
  Serve("UA.xml", national, "5");
  Start("EU:" + lists);
  EXPECT_EQ(Refresh(L"UA"), 0u);
  EXPECT_EQ(s_fetched, (Paths{"/EU.xml", "/UA.xml"}));
  EXPECT_EQ(Sequence(L"EU"), 1u);
  EXPECT_EQ(Sequence(L"UA"), 5u);
  // Now the stored lists know the address: the list of lists is left alone.
  TheStoreTSLs()->SetExpired(Item(L"UA"), TRUE);
  PublishHash("UA.xml", "UA.sha2", false);
  EXPECT_EQ(Refresh(L"UA"), 0u);
  EXPECT_EQ(s_fetched, Paths{"/UA.sha2"});
}

// A root "UA" certificate and a list published at `url`, signed by "rsa",
// that names it as a granted service.
bool MakeRootAndList(const ovtest::OpenSSLFolder& dir, const std::string& url, Bytes* pList) {
  if (!ovtest::MakeOpenSSLSigners(dir, {"rsa"}) ||
      !dir.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 -subj "
               "'/C=UA/CN=Listed Root' -addext 'keyUsage=keyCertSign,cRLSign' && openssl x509 -in root.pem "
               "-outform DER -out root.der && openssl x509 -in rsa.pem -outform DER -out rsa.der"))
    return false;
  tsltest::ListSpec spec;
  spec.points = {url};
  tsltest::ServiceSpec service;
  service.certificateBase64 = tsltest::Base64(dir.Read("root.der"));
  spec.services = {service};
  tsltest::SigningSpec signing;
  signing.key = "rsa.key";
  signing.certificate = "rsa.pem";
  signing.ecdsa = false;
  signing.signingTime = Now();
  *pList = tsltest::SignList(dir, tsltest::MakeList(spec), signing);
  return !pList->empty();
}

// The in-store check of the root with the library's settings.
DWORD CheckRoot(const ovtest::OpenSSLFolder& dir) {
  const Bytes der = dir.Read("root.der");
  Blob blob = {der.size(), const_cast<BYTE*>(der.data())};
  IPKICertificate* root = nullptr;
  if (!ThePKIFormats()->DecodeCertificate(&blob, &root)) return 0xFFFF;
  ov::RefHolder<IPKICertificate> hold(root);
  char text[2048] = {};
  const DWORD r = CheckCertificateByStore(root, nullptr, TRUE, text, sizeof text, TRUE, nullptr, nullptr);
  EXPECT_TRUE(r == 0 || text[0] != '\0') << "a failure explains itself";
  return r;
}

// A root that is not in the certificate store passes the in-store check
// when a stored, signed list names it as a granted service (the list's
// signer is in the store); without the lists it is not found.
TEST_F(TrustedListLibrary, ARootVouchedByAStoredListPassesTheStoreCheck) {
  ovtest::OpenSSLFolder dir{"ovtslroot_"};
  Bytes list;
  ASSERT_TRUE(MakeRootAndList(dir, "http://tsl.test/UA.xml", &list)) << "openssl or xmlsec1 failed";
  m_files.Write("store/signer.cer", dir.Read("rsa.der"));
  m_files.Write("store/UA.xml", list);
  Start("", FALSE);
  EXPECT_EQ(CheckRoot(dir), 0u);
  ASSERT_EQ(OVSetTSLSettings(FALSE, FALSE, ""), 0u);
  EXPECT_EQ(CheckRoot(dir), 51u);
}

// With automatic download the check itself fetches the territory's list
// from the configured address first.
TEST_F(TrustedListLibrary, TheCheckDownloadsTheListThatVouchesForTheRoot) {
  ovtest::LocalServer server({"files", m_files.Path("served")});
  ASSERT_FALSE(server.Port().empty());
  const std::string url = server.URL("/UA.xml");
  ovtest::OpenSSLFolder dir{"ovtslroot_"};
  Bytes list;
  ASSERT_TRUE(MakeRootAndList(dir, url, &list)) << "openssl or xmlsec1 failed";
  m_files.Write("served/UA.xml", list);
  m_files.Write("store/signer.cer", dir.Read("rsa.der"));
  Start("UA:" + url, TRUE);
  s_fetched.clear();
  EXPECT_EQ(CheckRoot(dir), 0u);
  EXPECT_NE(std::find(s_fetched.begin(), s_fetched.end(), "/UA.xml"), s_fetched.end());
  EXPECT_NE(Item(L"UA"), nullptr);
}

}  // namespace
