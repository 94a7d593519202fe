// CRL file names and the choice of download addresses, with a recording
// transfer double (the transfers themselves are tested against a file server
// in tests/interop).

#include "certificates/CRLChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "certificates/stores/FSCRLs.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

TEST(CRLFileNames, AreOnePlainSegmentOfTheAddress) {
  struct Row {
    const char* address;
    const char* name;  // null: refused
  } rows[] = {
      {"http://ca.test/crl/CA-Full.crl", "CA-Full.crl"},
      {"http://ca.test/download/crls/CA-1A2B-Delta-S2.crl", "CA-1A2B-Delta-S2.crl"},
      {"http://acsk.example.ua/get?x=1", "acsk.crl"},
      {"http://localhost/list", "localhost.crl"},
      {"http://127.0.0.1:8080/c", "127.crl"},
      {"http://ca.test/a/..crl", nullptr},
      {"http://ca.test/a/.hidden.crl", nullptr},
      {"http://ca.test/a\\..\\x.crl", nullptr},
      {"http://ca.test/x.crl/", nullptr},
      {"http://ca.test/x y.crl", nullptr},
      {"http://ca.test/x%2F.crl", nullptr},
      {"http://ca.test/x:y.crl", nullptr},
      {"http://.crl", nullptr},
      {"ftp://ca.test/x", nullptr},
  };
  for (const Row& row : rows) {
    // The buffer starts as "junk" so that the check for an empty text proves a refusal clears it,
    // and does not merely leave it alone.
    char name[CRL_FILE_NAME_MAX + 1] = "junk";
    const BOOL ok = CRLFileNameForAddress(row.address, name, sizeof(name));
    if (row.name == nullptr) {
      EXPECT_FALSE(ok) << row.address << " gave " << name;
      EXPECT_STREQ(name, "") << row.address;
    } else {
      EXPECT_TRUE(ok) << row.address;
      EXPECT_STREQ(name, row.name) << row.address;
    }
  }
  // The name is 264 characters long and would fit the 400-byte buffer, so the refusal has to come
  // from the limit on names, not from lack of room.
  const std::string longName = "http://ca.test/" + std::string(260, 'a') + ".crl";
  char name[400];
  EXPECT_FALSE(CRLFileNameForAddress(longName.c_str(), name, sizeof(name)));
}

// Host and directory do not count, only the last segment does. Two equal bare names still do not
// match, because neither is an address, and a null address matches nothing.
TEST(CRLFileNames, MirrorsShareTheirLastSegment) {
  EXPECT_TRUE(IsSameCRLFileName("http://a.test/x/CA.crl", "http://b.test/CA.crl"));
  EXPECT_FALSE(IsSameCRLFileName("http://a.test/x/CA-Full.crl", "http://a.test/x/CA-Delta.crl"));
  EXPECT_FALSE(IsSameCRLFileName("CA.crl", "CA.crl"));
  EXPECT_FALSE(IsSameCRLFileName("http://a.test/CA.crl", nullptr));
}

// The transfer double: records every address and answers with its failure.
std::vector<std::string> g_Asked;
// Any non-zero answer is a failed transfer; the rows below expect this same 10 back from the
// download.
DWORD g_dwAnswer = 10;
CRLStoreSettings g_Settings = {};

// The answer is emptied before returning, so the code under test never sees an uninitialised
// length or pointer.
DWORD RecordingGet(const char* pszURL, NetBlob* pAnswer, DWORD) {
  g_Asked.push_back(pszURL);
  pAnswer->cbData = 0;
  pAnswer->pbData = nullptr;
  return g_dwAnswer;
}

class CRLDownloadAddresses : public spkitest::FormatsFixture {
 protected:
  void SetUp() override {
    FormatsFixture::SetUp();
    // The environment is shared by the whole process, so it is saved before the first hook is
    // replaced and put back in TearDown.
    m_saved = TheCRLEnvironment();
    CRLEnvironment& env = TheCRLEnvironment();
    env.LoadSettings = [](BOOL) -> DWORD { return 0; };
    env.GetStoreSettings = [](CRLStoreSettings* p) -> BOOL {
      *p = g_Settings;
      return TRUE;
    };
    env.HTTPGet = RecordingGet;
    env.FreeAnswer = [](NetBlob*) -> DWORD { return 0; };
    g_Asked.clear();
    g_dwAnswer = 10;
    // The store is built on m_pFormats, so it can only be created after the base SetUp and must be
    // gone before the base TearDown.
    m_store = std::make_unique<FSCRLs>(m_pFormats);
  }
  void TearDown() override {
    TheCRLEnvironment() = m_saved;
    m_store.reset();
    FormatsFixture::TearDown();
  }
  DWORD Download(const char* pszFull, const char* pszDelta) {
    CRLServices services = {TRUE, m_pFormats, m_store.get()};
    return DownloadCRLs(services, pszFull, pszDelta, TRUE, nullptr, nullptr, 0);
  }

  CRLEnvironment m_saved = {};
  std::unique_ptr<FSCRLs> m_store;
};

TEST_F(CRLDownloadAddresses, OnlyPlainHttpAddressesAreFetchedInOrder) {
  struct Row {
    const char* full;
    const char* delta;
    DWORD result;
    std::vector<std::string> asked;
  } rows[] = {
      {nullptr, nullptr, 2, {}},
      {"", nullptr, 0, {}},
      {"", "", 0, {}},
      {"https://ca.test/CA.crl", nullptr, 2, {}},
      {"HTTP://ca.test/CA.crl", "", 2, {}},
      {"file:///etc/passwd", "ldap://ca.test/x", 2, {}},
      // The full one's failure ends the download: the delta is another file.
      {"http://ca.test/Full.crl", "http://ca.test/Delta.crl", 10, {"http://ca.test/Full.crl"}},
      {"http://ca.test/Full.crl", "https://ca.test/Delta.crl", 10, {"http://ca.test/Full.crl"}},
      {"https://ca.test/Full.crl", "http://ca.test/Delta.crl", 10, {"http://ca.test/Delta.crl"}},
      // Mirrors: the second is tried when the first fails.
      {"http://a.test/CA.crl", "http://b.test/CA.crl", 10, {"http://a.test/CA.crl", "http://b.test/CA.crl"}},
  };
  for (const Row& row : rows) {
    // The list is shared by all rows, so without this a row would also see the addresses of the
    // rows before it.
    g_Asked.clear();
    EXPECT_EQ(Download(row.full, row.delta), row.result) << (row.full ? row.full : "null");
    EXPECT_EQ(g_Asked, row.asked) << (row.full ? row.full : "null");
  }
}

// The two checks run before any transfer: services that are not initialised give 1, and a failed
// settings load returns its own code, here 4. The empty list proves that nothing was fetched in
// either case.
TEST_F(CRLDownloadAddresses, NotInitialisedAndUnreadableSettingsComeFirst) {
  CRLServices none = {FALSE, m_pFormats, m_store.get()};
  EXPECT_EQ(DownloadCRLs(none, "http://ca.test/CA.crl", nullptr, TRUE, nullptr, nullptr, 0), 1u);
  TheCRLEnvironment().LoadSettings = [](BOOL) -> DWORD { return 4; };
  EXPECT_EQ(Download("http://ca.test/CA.crl", nullptr), 4u);
  EXPECT_TRUE(g_Asked.empty());
}

}  // namespace
