// The trusted-list store over a temporary folder, with lists written by the
// tests; list identities against Python's zlib.crc32 and list hashes against
// sha256sum.

#include "certificates/stores/FSTSLs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "TempFolder.h"
#include "VirtualSlot.h"
#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "providers/ProviderStartup.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tsltest::ListSpec;

Bytes ListBytes(const ListSpec& spec) {
  std::string xml = tsltest::MakeList(spec);
  return Bytes(xml.begin(), xml.end());
}

ListSpec Spec(const std::string& sequence, const std::string& issued, const std::string& territory = "UA") {
  ListSpec s;
  s.sequence = sequence;
  s.issued = issued;
  s.territory = territory;
  return s;
}

// The identity as Python computes it: CRC-32 of the territory and first
// distribution point in UTF-32LE.
std::string PythonIdentity(const std::string& territory, const std::string& point) {
  // Python cuts nothing, so the result matches the store only for a territory of at most two
  // characters and a point of at most 256. Both stand in single quotes in the shell and must not
  // contain one.
  std::string out = ovtest::Shell("/usr/bin/python3 -c \"import zlib,sys; print('%08X' % zlib.crc32((sys.argv[1] + "
                                  "sys.argv[2]).encode('utf-32-le')))\" '" +
                                  territory + "' '" + point + "'");
  // Drops the newline that print adds.
  return out.empty() ? out : out.substr(0, out.size() - 1);
}

class TSLStore : public spkitest::FormatsFixture {
 protected:
  // The provider is set up once for the suite, and SetUp fails each test when that did not work.
  static void SetUpTestSuite() { s_bCSPI = CSPICreateAndInitialize() == 0; }
  static void TearDownTestSuite() {
    if (s_bCSPI) CSPIDestroy();
  }
  void SetUp() override {
    ASSERT_TRUE(s_bCSPI) << "the international provider is not available";
    FormatsFixture::SetUp();
    ASSERT_FALSE(m_folder.Dir().empty());
    m_store = std::make_unique<FSTSLs>(m_pFormats, ProviderFacades::International(), tsltest::OwnParser(m_pFormats));
  }
  void TearDown() override {
    // The store borrows m_pFormats, so it has to go before the base fixture tears that down.
    m_store.reset();
    FormatsFixture::TearDown();
  }
  DWORD Save(const Bytes& bytes) {
    // The cast is needed because a Blob's data pointer is not const; SaveTSL takes the blob as
    // const.
    Blob blob = {bytes.size(), const_cast<BYTE*>(bytes.data())};
    return m_store->SaveTSL(&blob);
  }
  // The returned items are borrowed and last only while the store lists them, unless a test adds a
  // reference.
  std::vector<FSTSLItem*> All(const wchar_t* territory = L"UA") {
    DWORD count = 0;
    FSTSLItem** items = nullptr;
    std::vector<FSTSLItem*> out;
    if (m_store->FindAllByTerritory(territory, &count, &items) == 0) out.assign(items, items + count);
    // Also reached after a failure, when the finder has set the pointer to null and there is
    // nothing to delete.
    m_store->FreeItemArray(items);
    return out;
  }
  // Each name is followed by one blank, so a single file reads "name " and an empty folder "". A
  // leftover temporary with a visible name would show up here.
  std::string Files() { return ovtest::Shell("ls " + m_folder.Dir() + " | tr '\\n' ' '"); }

  static bool s_bCSPI;
  ovtest::TempFolder m_folder{"fstsl_"};
  std::unique_ptr<FSTSLs> m_store;
};

bool TSLStore::s_bCSPI = false;

// The .def file is expanded three times in the same order, so index i means the same operation in
// the names, the interface and the class. Reordering or inserting an operation would break callers
// that rely on the slot numbers.
TEST(TSLStoreOrder, EveryOperationSitsInItsVtableSlot) {
  const char* const names[] = {
#define FSTSLS_OP(position, ret, name, params) #name,
#include "certificates/stores/IFSTSLs.def"
#undef FSTSLS_OP
  };
  std::vector<long> declared = {
#define FSTSLS_OP(position, ret, name, params) ovtest::VirtualSlot(&IFSTSLs::name),
#include "certificates/stores/IFSTSLs.def"
#undef FSTSLS_OP
  };
  std::vector<long> built = {
#define FSTSLS_OP(position, ret, name, params) ovtest::VirtualSlot(&FSTSLs::name),
#include "certificates/stores/IFSTSLs.def"
#undef FSTSLS_OP
  };
  ASSERT_EQ(declared.size(), 19u);
  for (size_t i = 0; i < declared.size(); ++i) {
    // Checked on the interface and on the class, as an override must land in the slot its base
    // declares.
    EXPECT_EQ(declared[i], (long)i) << names[i];
    EXPECT_EQ(built[i], (long)i) << names[i];
  }
}

// Of two files with lists of one identity, the newer stays in the store; both
// files stay in the folder. Files that do not parse stay too.
TEST_F(TSLStore, TheNewestListOfAnIdentityWins) {
  struct Case {
    const char* what;
    const char* seqA;
    const char* seqB;
    ULONGLONG kept;
  } cases[] = {
      {"higher sequence number", "3", "5", 5},
      {"higher sequence number read first", "7", "4", 7},
  };
  // The issue times are equal, so the sequence number alone decides. For 7 and 4, the 4 is refused
  // if it is read second and replaced if it is read first, so the result is 7 in either reading
  // order.
  for (const Case& c : cases) {
    ovtest::TempFolder folder("fstsl_scan_");
    folder.Write("a.xml", ListBytes(Spec(c.seqA, "2024-01-01T00:00:00Z")));
    folder.Write("b.xml", ListBytes(Spec(c.seqB, "2024-01-01T00:00:00Z")));
    folder.Write("junk.xml", Bytes{'<', 'x'});
    FSTSLs store(m_pFormats, ProviderFacades::International(), tsltest::OwnParser(m_pFormats));
    ASSERT_EQ(store.Open(folder.Dir().c_str(), FALSE, TRUE), 0u) << c.what;
    DWORD count = 0;
    FSTSLItem** items = nullptr;
    ASSERT_EQ(store.FindAllByTerritory(L"UA", &count, &items), 0u) << c.what;
    ASSERT_EQ(count, 1u) << c.what;
    EXPECT_EQ(items[0]->GetList()->GetSequenceNumber(), c.kept) << c.what;
    store.FreeItemArray(items);
    EXPECT_FALSE(folder.Read("a.xml").empty());
    EXPECT_FALSE(folder.Read("b.xml").empty());
    EXPECT_FALSE(folder.Read("junk.xml").empty());
  }
}

// A download is stored under the derived name; an older one (lower sequence
// number, or an earlier issue time) is refused and changes nothing.
TEST_F(TSLStore, SavedListsNeverReplaceNewerOnes) {
  // Auto-refresh is off, so no watcher thread rescans while the test looks at the folder.
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
  const Bytes second = ListBytes(Spec("2", "2024-02-01T00:00:00Z"));
  ASSERT_EQ(Save(second), 0u);
  const std::string identity = PythonIdentity("UA", "http://tsl.test/UA.xml");
  ASSERT_EQ(identity.size(), 8u);
  const std::string name = "TSL-UA-" + identity + ".xml";
  EXPECT_EQ(m_folder.Read(name), second);
  EXPECT_EQ(Files(), name + " ");

  // The rows build on each other, starting from number 2 of 1 February. Number 1 fails on the
  // sequence and number 3 of 15 January on the time; the same list passes because equal values do,
  // and number 3 of 1 March is higher on both.
  struct Case {
    const char* what;
    const char* sequence;
    const char* issued;
    DWORD rc;
  } cases[] = {
      {"lower sequence number", "1", "2024-03-01T00:00:00Z", 4},
      {"earlier issue time", "3", "2024-01-15T00:00:00Z", 4},
      {"the same list again", "2", "2024-02-01T00:00:00Z", 0},
      {"newer", "3", "2024-03-01T00:00:00Z", 0},
  };
  Bytes expected = second;
  for (const Case& c : cases) {
    const Bytes bytes = ListBytes(Spec(c.sequence, c.issued));
    EXPECT_EQ(Save(bytes), c.rc) << c.what;
    // Only an accepted list changes what the file must hold, so a refused one is also checked for
    // leaving every byte alone.
    if (c.rc == 0) expected = bytes;
    EXPECT_EQ(m_folder.Read(name), expected) << c.what;
    EXPECT_EQ(Files(), name + " ") << c.what;
    EXPECT_EQ(All().size(), 1u) << c.what;
  }

  // What a new store reads back is the newest.
  FSTSLs again(m_pFormats, ProviderFacades::International(), tsltest::OwnParser(m_pFormats));
  ASSERT_EQ(again.Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
  FSTSLItem* item = nullptr;
  ASSERT_EQ(again.FindByTerritoryAndDistributionPoint(L"UA", L"http://tsl.test/UA.xml", &item), 0u);
  EXPECT_EQ(item->GetList()->GetSequenceNumber(), 3u);
}

// The territory becomes part of a file name: only two capital letters do.
TEST_F(TSLStore, RefusesTerritoriesThatAreNotCodes) {
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
  // Covers path characters, lower case, and codes that are too long, too short or empty.
  for (const char* territory : {"../x", "..", "ua", "UAX", "U", "", "U/"}) {
    EXPECT_EQ(Save(ListBytes(Spec("9", "2024-01-01T00:00:00Z", territory))), 4u) << territory;
  }
  EXPECT_EQ(Files(), "");
  // The parent folder is searched as well, for a file that "../x" could have left there as
  // "x-….xml". With no match, grep -c prints 0.
  EXPECT_EQ(ovtest::Shell("ls " + m_folder.Dir() + "/.. | grep -c '^x-.*xml$'"), "0\n");
  EXPECT_EQ(Save(Bytes{'n', 'o'}), 4u);
}

TEST_F(TSLStore, ExpiryHashesAndDeletion) {
  m_folder.Write("loaded.xml", ListBytes(Spec("1", "2024-01-01T00:00:00Z", "DE")));
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
  // The territory differs from that of the loaded list, so the identities differ and both stay in
  // the store.
  ASSERT_EQ(Save(ListBytes(Spec("1", "2024-01-01T00:00:00Z"))), 0u);
  std::vector<FSTSLItem*> de = All(L"DE"), ua = All(L"UA");
  ASSERT_EQ(de.size(), 1u);
  ASSERT_EQ(ua.size(), 1u);
  EXPECT_TRUE(m_store->IsExpired(de[0]));  // loaded from the folder
  EXPECT_FALSE(m_store->IsExpired(ua[0]));  // just downloaded
  // Starts a new interval from now, 3600 seconds by default, although this item was never
  // downloaded.
  m_store->SetExpired(de[0], FALSE);
  EXPECT_FALSE(m_store->IsExpired(de[0]));
  m_store->SetExpired(ua[0], TRUE);
  EXPECT_TRUE(m_store->IsExpired(ua[0]));

  // The published hash of the file, as sha256sum gives it, broken by blanks.
  std::string text = ovtest::Shell("sha256sum " + m_folder.Path("loaded.xml") + " | cut -c1-64");
  ASSERT_GE(text.size(), 64u);
  // Adds four blanks in the middle and one at the end: 69 characters, of which 64 are digits.
  text = text.substr(0, 32) + " \r\n\t" + text.substr(32, 32) + "\n";
  BYTE hash[64];
  ASSERT_TRUE(m_store->ParseHashText(text.c_str(), (DWORD)text.size(), hash));
  EXPECT_TRUE(m_store->IsSameHash(de[0], hash));
  EXPECT_FALSE(m_store->IsSameHash(ua[0], hash));

  // The 63 digits with two spaces pass the length check at 65 characters and fail only on the
  // digit count.
  struct HashCase {
    std::string text;
    BOOL ok;
  } cases[] = {{std::string(64, 'a'), TRUE},
               {std::string(63, 'a'), FALSE},
               {std::string(65, 'a'), FALSE},
               {std::string(63, 'a') + "  ", FALSE},
               {std::string(32, 'F') + "\n" + std::string(32, '0'), TRUE}};
  for (const HashCase& c : cases) {
    BYTE out[64];
    // A filler other than zero, so that byte 40 proves the clearing. It lies past the 32 digest
    // bytes and must be zero after success and failure alike.
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(m_store->ParseHashText(c.text.c_str(), (DWORD)c.text.size(), out), c.ok) << c.text;
    EXPECT_EQ(out[40], 0) << "the output is cleared";
  }

  ASSERT_EQ(m_store->DeleteTSL(de[0]), 0u);
  EXPECT_NE(access(m_folder.Path("loaded.xml").c_str(), F_OK), 0);
  // The pointer is used here only as a value to look up; the list held the sole reference, so the
  // item must not be read any more.
  EXPECT_EQ(m_store->DeleteTSL(de[0]), 5u);
  // An item that is not listed counts as not expired, although this one had no expiry set when it
  // was loaded.
  EXPECT_FALSE(m_store->IsExpired(de[0]));
}

TEST_F(TSLStore, FindersByTerritoryPointerAndAddress) {
  ListSpec eu = Spec("4", "2024-01-01T00:00:00Z", "EU");
  eu.points = {"https://eu.test/lotl.xml"};
  // The list points to itself as well as to UA, and FindByTerritory needs that pointer to its own
  // territory.
  eu.pointers = {{"https://eu.test/lotl.xml", "EU", ""}, {"http://tsl.test/UA.xml", "UA", ""}};
  ListSpec bare = Spec("1", "2024-01-01T00:00:00Z", "PL");
  bare.points.clear();
  m_folder.Write("eu.xml", ListBytes(eu));
  m_folder.Write("ua.xml", ListBytes(Spec("1", "2024-01-01T00:00:00Z")));
  m_folder.Write("pl.xml", ListBytes(bare));
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);

  FSTSLItem* item = nullptr;
  ASSERT_EQ(m_store->FindByTerritory(L"EU", &item), 0u);
  EXPECT_EQ(item->GetFileName(), "eu.xml");
  EXPECT_EQ(m_store->FindByTerritory(L"UA", &item), 5u);  // UA has no pointer to itself
  ASSERT_EQ(m_store->FindByTerritoryAndDistributionPoint(L"UA", L"http://tsl.test/UA.xml", &item), 0u);
  EXPECT_EQ(item->GetFileName(), "ua.xml");
  EXPECT_EQ(m_store->FindByTerritoryAndDistributionPoint(L"UA", L"http://other.test/UA.xml", &item), 5u);
  // A list without distribution points answers for any address.
  ASSERT_EQ(m_store->FindByTerritoryAndDistributionPoint(L"PL", L"http://any.test/", &item), 0u);
  IXMLTSL* list = nullptr;
  ASSERT_EQ(m_store->GetTSL(item, &list), 0u);
  EXPECT_STREQ(list->GetSchemeTerritory(), L"PL");
  // GetTSL added this reference for the caller.
  list->Release();
  EXPECT_FALSE(m_store->GetCheckedFlag(item));
  m_store->SetCheckedFlag(item);
  EXPECT_TRUE(m_store->GetCheckedFlag(item));
  // A caller's reference keeps an item past a rescan that drops it.
  item->AddRef();
  ASSERT_EQ(unlink(m_folder.Path("pl.xml").c_str()), 0);
  // The two other files have unchanged stamps and keep their items; the item for PL is left
  // unmarked and is swept out.
  ASSERT_EQ(m_store->Rescan(), 0u);
  EXPECT_EQ(m_store->GetTSL(item, &list), 5u);
  // The item is still readable through the test's own reference, which is now the last one; the
  // Release below destroys it.
  EXPECT_EQ(item->GetFileName(), "pl.xml");
  item->Release();
  DWORD count = 0;
  EXPECT_EQ(m_store->FindAllByTerritory(L"PL", &count, nullptr), 5u);
  m_store->Close();
  // A closed store answers 2, which callers can tell from the 5 for a territory without a list.
  EXPECT_EQ(m_store->FindAllByTerritory(L"UA", &count, nullptr), 2u);
}

}  // namespace
