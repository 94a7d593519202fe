// ov: own unit (file-local names shared with other files)
// The trusted-list refresh over a real store in a temporary folder, with the
// settings and the transfers replaced: the address setting's entries, the
// order in which addresses are gathered, and what the two transfers accept.

#include "certificates/TrustedListRefresh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "TempFolder.h"
#include "certificates/stores/FSTSLs.h"
#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "providers/ProviderStartup.h"

namespace {

// The replaced entries are plain function pointers and cannot capture the fixture, so their inputs
// and records are globals. SetUp resets them before each test.
std::string g_Setting;
BOOL g_bUse = TRUE, g_bAuto = TRUE, g_bOffline = FALSE;
DWORD g_dwSettingsResult = 0;
std::map<std::string, std::string> g_Served;
// The requested addresses in order, including those that failed, so a test can also prove that
// nothing was requested.
std::vector<std::string> g_Asked;

// The request is recorded before the lookup. An address that is not served gives 10, a code the
// tests expect to come back unchanged from the transfer.
DWORD FakeGet(const char* pszURL, NetBlob* pAnswer, DWORD) {
  g_Asked.push_back(pszURL);
  auto it = g_Served.find(pszURL);
  if (it == g_Served.end()) return 10;
  pAnswer->cbData = it->second.size();
  // The extra byte lies beyond cbData and is not part of the answer.
  pAnswer->pbData = new BYTE[it->second.size() + 1];
  memcpy(pAnswer->pbData, it->second.data(), it->second.size());
  return 0;
}

// Matches the new[] in FakeGet, so both entries have to be replaced together.
DWORD FakeFree(NetBlob* pAnswer) {
  delete[] pAnswer->pbData;
  pAnswer->pbData = nullptr;
  return 0;
}

// Builds the XML of a list with its distribution points and, when given, its pointers to the lists
// of other territories.
std::string List(const std::string& territory, std::vector<std::string> points,
                 std::vector<tsltest::PointerSpec> pointers = {}) {
  tsltest::ListSpec spec;
  spec.territory = territory;
  spec.points = points;
  spec.pointers = pointers;
  return tsltest::MakeList(spec);
}

// Gives each test an opened store in its own folder and fake settings and transfers. Both
// environments are process-wide, so they are saved here and put back in TearDown.
class TrustedListRefresh : public spkitest::FormatsFixture {
 protected:
  // The provider is created once for all tests of the fixture, and is destroyed only if its
  // creation succeeded.
  static void SetUpTestSuite() { s_bCSPI = CSPICreateAndInitialize() == 0; }
  static void TearDownTestSuite() {
    if (s_bCSPI) CSPIDestroy();
  }
  void SetUp() override {
    ASSERT_TRUE(s_bCSPI) << "the international provider is not available";
    FormatsFixture::SetUp();
    m_savedLists = TheTrustedListEnvironment();
    m_savedRefresh = TheTrustedListRefreshEnvironment();
    // The refresh entry stays null, so no list check can start a refresh of its own during a test.
    TheTrustedListEnvironment() = {[] { return g_bUse; }, [] { return g_bAuto; }, nullptr};
    TheTrustedListRefreshEnvironment() = {
        [](BOOL) { return g_dwSettingsResult; }, [] { return g_bOffline; },
        [](char* p, size_t cb) {
          snprintf(p, cb, "%s", g_Setting.c_str());
          return TRUE;
        },
        FakeGet, FakeFree};
    g_Setting.clear();
    g_bUse = g_bAuto = TRUE;
    g_bOffline = FALSE;
    g_dwSettingsResult = 0;
    g_Served.clear();
    g_Asked.clear();
    m_store = std::make_unique<FSTSLs>(m_pFormats, ProviderFacades::International(), tsltest::OwnParser(m_pFormats));
    ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
    m_services = {TRUE, m_pFormats, m_store.get(), nullptr, L"", {}};
  }
  void TearDown() override {
    TheTrustedListEnvironment() = m_savedLists;
    TheTrustedListRefreshEnvironment() = m_savedRefresh;
    // The store was built on m_pFormats, so it goes before the base fixture takes its formats
    // down.
    m_store.reset();
    FormatsFixture::TearDown();
  }
  void Store(const std::string& xml) {
    Blob blob = {xml.size(), (BYTE*)xml.data()};
    // A failed ASSERT leaves only this helper; the calling test runs on with the failure recorded.
    ASSERT_EQ(m_store->SaveTSL(&blob), 0u);
  }
  std::vector<std::wstring> Collect(const wchar_t* territory, DWORD expected = 0) {
    GenericList list;
    EXPECT_EQ(CollectTSLURLs(m_services, territory, &list), expected);
    std::vector<std::wstring> out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back((const wchar_t*)list.GetItem(i)->pData);
    // The texts keep the order in which they were gathered, which the order test compares.
    return out;
  }

  static bool s_bCSPI;
  ovtest::TempFolder m_folder{"tslrefresh_"};
  std::unique_ptr<FSTSLs> m_store;
  TrustedListServices m_services{};
  TrustedListEnvironment m_savedLists{};
  TrustedListRefreshEnvironment m_savedRefresh{};
};

bool TrustedListRefresh::s_bCSPI = false;

// Entries in order; a malformed one ends the enumeration; the setting is in
// use only with the store opened and both flags on.
TEST_F(TrustedListRefresh, AddressSettingEntries) {
  // The zero results cover different ends: an index past the last entry, "ZZ" or "UAx" in the way
  // of a later entry, "UA:" with no address (length 3, below 4), and the empty piece after a
  // trailing ';'.
  struct Case {
    const char* setting;
    DWORD index;
    DWORD result;
    const wchar_t* territory;
    const wchar_t* address;
  } cases[] = {
      {"UA:http://a/UA.xml;EU:http://b/eu.xml", 0, 1, L"UA", L"http://a/UA.xml"},
      {"UA:http://a/UA.xml;EU:http://b/eu.xml", 1, 1, L"EU", L"http://b/eu.xml"},
      {"UA:http://a/UA.xml;EU:http://b/eu.xml", 2, 0, L"", L""},
      {"UA:x;ZZ;EU:y", 0, 1, L"UA", L"x"},
      {"UA:x;ZZ;EU:y", 2, 0, L"", L""},
      {"UAx;EU:y", 1, 0, L"", L""},
      {"UA:", 0, 0, L"", L""},
      {"UA:x;", 1, 0, L"", L""},
      {"", 0, 0, L"", L""},
  };
  wchar_t territory[3];
  wchar_t address[TSL_ADDRESS_MAX + 1];
  for (const Case& c : cases) {
    g_Setting = c.setting;
    EXPECT_EQ(GetTSLAddressEntry(m_services, c.index, territory, address), c.result) << c.setting << " " << c.index;
    // The buffers are not cleared between cases. After the case that yields "EU", the next one
    // expects empty texts, which proves that the function empties its outputs itself.
    EXPECT_STREQ(territory, c.territory) << c.setting;
    EXPECT_STREQ(address, c.address) << c.setting;
  }
  // The address has 260 characters, one more than the limit, and is asked for at index 1 so that a
  // good entry comes first.
  g_Setting = "UA:x;UA:" + std::string(TSL_ADDRESS_MAX + 1, 'a');
  EXPECT_EQ(GetTSLAddressEntry(m_services, 1, territory, address), 0u) << "over-long address";

  g_Setting = "UA:x";
  g_bAuto = FALSE;
  EXPECT_EQ(GetTSLAddressEntry(m_services, 0, territory, address), 0u);
  g_bAuto = TRUE;
  g_bUse = FALSE;
  EXPECT_EQ(GetTSLAddressEntry(m_services, 0, territory, address), 0u);
  g_bUse = TRUE;
  // A settings failure comes back as its own code, unlike the switched-off cases around it, which
  // read as no entry.
  g_dwSettingsResult = 4;
  EXPECT_EQ(GetTSLAddressEntry(m_services, 0, territory, address), 4u);
  g_dwSettingsResult = 0;
  // Closing comes last because nothing in this test opens the store again.
  m_store->Close();
  EXPECT_EQ(GetTSLAddressEntry(m_services, 0, territory, address), 0u);
}

// The setting's addresses, then the stored lists' own, then the list of
// lists' pointer; each once.
TEST_F(TrustedListRefresh, AddressesAreGatheredInOrderOnce) {
  // The UA address stands twice here and once more in the stored UA list, yet is expected only
  // once and in first place.
  g_Setting = "UA:http://s/UA.xml;EU:http://s/eu.xml;UA:http://s/UA.xml";
  Store(List("UA", {"http://s/UA.xml", "http://m/UA.xml"}));
  Store(List("EU", {"http://s/eu.xml"}, {{"http://p/UA.xml", "UA", ""}, {"http://p/PL.xml", "PL", ""}}));
  EXPECT_EQ(Collect(L"UA"), (std::vector<std::wstring>{L"http://s/UA.xml", L"http://m/UA.xml", L"http://p/UA.xml"}));
  EXPECT_EQ(Collect(L"EU"), (std::vector<std::wstring>{L"http://s/eu.xml"}));
  EXPECT_EQ(Collect(L"PL"), (std::vector<std::wstring>{L"http://p/PL.xml"}));
  // A territory that no source knows gives an empty list and 0, not an error.
  EXPECT_EQ(Collect(L"DE"), (std::vector<std::wstring>{}));
  m_store->Close();
  EXPECT_EQ(Collect(L"UA", 49), (std::vector<std::wstring>{}));
}

// What the hash fetch asks for and accepts, and the shared preconditions.
TEST_F(TrustedListRefresh, PublishedHashesAndTheirPreconditions) {
  // The digits mix lower and upper case, so the parser has to accept both.
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  std::string raw;
  // Each pair of digits becomes one byte: "11" at position 2 gives 0x11 as the second byte.
  for (size_t i = 0; i < 32; ++i) raw.push_back((char)std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  g_Served["http://s/raw.sha2"] = raw;
  // With its blank and two line breaks this answer has 67 characters, so it is not taken for a raw
  // hash and goes to the text parser, which has to skip the white space.
  g_Served["http://s/hex.sha2"] = " " + hex.substr(0, 30) + "\n" + hex.substr(30) + "\n";
  g_Served["http://s/bad.sha2"] = "not a hash";
  g_Served["http://s.sha2"] = raw;
  struct Case {
    const wchar_t* address;
    DWORD result;
    const char* asked;
  } cases[] = {
      {L"http://s/raw.xml", 0, "http://s/raw.sha2"},
      {L"http://s/hex.xml", 0, "http://s/hex.sha2"},
      // The text after the last '.' anywhere in the address is replaced.
      {L"http://s.d/x", 0, "http://s.sha2"},
      {L"http://s/bad.xml", 33, "http://s/bad.sha2"},
      {L"http://s/none.xml", 10, "http://s/none.sha2"},
      {L"http://s/nodot", 2, nullptr},
      {L"", 2, nullptr},
      {nullptr, 2, nullptr},
      {L"http://s/a b.xml", 2, nullptr},
      {L"http://s/\u0436.xml", 2, nullptr},
  };
  for (const Case& c : cases) {
    g_Asked.clear();
    BYTE hash[64];
    // The filler shows that the 32 zeros after the hash were written by the function and were not
    // there before.
    memset(hash, 0xEE, sizeof hash);
    EXPECT_EQ(GetTSLHash(m_services, c.address, hash), c.result) << (c.address ? "" : "null");
    // A case with no asked address must be refused before any transfer starts.
    EXPECT_EQ(g_Asked, c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
    if (c.result == 0) {
      EXPECT_EQ(std::string((const char*)hash, 32), raw);
      EXPECT_EQ(std::string((const char*)hash + 32, 32), std::string(32, '\0'));
    }
  }
  // The text has 9 + 259 + 4 = 272 characters, so the address is refused before the null hash
  // pointer is looked at.
  const std::wstring longest = L"http://s/" + std::wstring(TSL_ADDRESS_MAX, L'a') + L".xml";
  EXPECT_EQ(GetTSLHash(m_services, longest.c_str(), nullptr), 2u);

  struct Precondition {
    const char* what;
    void (*set)();
    DWORD result;
  } preconditions[] = {
      {"offline", [] { g_bOffline = TRUE; }, 13},
      {"settings", [] { g_dwSettingsResult = 4; }, 4},
  };
  BYTE hash[64];
  for (const Precondition& p : preconditions) {
    p.set();
    g_Asked.clear();
    EXPECT_EQ(GetTSLHash(m_services, L"http://s/raw.xml", hash), p.result) << p.what;
    EXPECT_EQ(DownloadTSL(m_services, L"http://s/UA.xml"), p.result) << p.what;
    EXPECT_TRUE(g_Asked.empty()) << p.what;
    // Both switches go back after each round, so each precondition is tested alone.
    g_bOffline = FALSE;
    g_dwSettingsResult = 0;
  }
  // A copy is changed, so m_services stays initialised for the closed-store checks below.
  TrustedListServices off = m_services;
  off.bInitialized = FALSE;
  EXPECT_EQ(GetTSLHash(off, L"http://s/raw.xml", hash), 1u);
  EXPECT_EQ(DownloadTSL(off, L"http://s/UA.xml"), 1u);
  EXPECT_EQ(RefreshTSLs(off, L"UA"), 1u);
  m_store->Close();
  EXPECT_EQ(GetTSLHash(m_services, L"http://s/raw.xml", hash), 49u);
  EXPECT_EQ(DownloadTSL(m_services, L"http://s/UA.xml"), 49u);
}

// A download that is not a list, or that the store refuses, is 49; a list
// is stored.
TEST_F(TrustedListRefresh, DownloadsAreStoredOnlyWhenTheyAreLists) {
  // This is well-formed XML without being a list, so the refusal has to come from the store. The
  // empty answer is turned down earlier, in DownloadTSL.
  g_Served["http://s/junk.xml"] = "<x/>";
  g_Served["http://s/empty.xml"] = "";
  g_Served["http://s/UA.xml"] = List("UA", {"http://s/UA.xml"});
  EXPECT_EQ(DownloadTSL(m_services, L"http://s/junk.xml"), 49u);
  EXPECT_EQ(DownloadTSL(m_services, L"http://s/empty.xml"), 49u);
  EXPECT_EQ(DownloadTSL(m_services, L"http://s/UA.xml"), 0u);
  FSTSLItem* item = nullptr;
  // The stored list is found by the distribution point inside its own XML, not by the address it
  // was fetched from; here both are the same.
  EXPECT_EQ(m_store->FindByTerritoryAndDistributionPoint(L"UA", L"http://s/UA.xml", &item), 0u);
  EXPECT_NE(item, nullptr);
}

TEST(WideStringList, HoldsEachTextWithItsTerminator) {
  GenericList list;
  EXPECT_FALSE(FindWideStringItem(&list, L"http://a"));
  EXPECT_TRUE(AddWideStringItem(&list, L"http://a"));
  EXPECT_TRUE(FindWideStringItem(&list, L"http://a"));
  // One text shorter and one longer than the stored one, so a comparison of beginnings alone would
  // fail in one of the two.
  EXPECT_FALSE(FindWideStringItem(&list, L"http://"));
  EXPECT_FALSE(FindWideStringItem(&list, L"http://ab"));
  EXPECT_FALSE(AddWideStringItem(nullptr, L"x"));
  EXPECT_FALSE(AddWideStringItem(&list, nullptr));
  // The two refused additions must leave the list as it was.
  EXPECT_EQ(list.GetCount(), 1);
}

}  // namespace
