// The agent's settings stores over the registry of this test process.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "OVSASettings.h"
#include "OVSATrustedSitesList.h"

namespace {

// Both tests open their stores here instead of at the default path.
const char kPath[] = "SOFTWARE\\Orvel Tests\\Sign Agent";

TEST(OVSATrustedSitesList, PatternsCoverWhatTheirSchemeAndLabelsSay) {
  struct Row {
    const char* pattern;
    const char* url;
    BOOL match;
  };
  const Row rows[] = {
      {"*.b.c", "https://a.b.c", 1},
      {"*.b.c", "b.c", 0},
      {"*.b.c", ".b.c", 0},
      {"http://*", "http://a", 1},
      {"http://*", "https://a", 0},
      {"http://*", "http://", 0},
      {"https://*.b.c", "HTTPS://a.b.c", 1},
      {"https://*.b.c", "https://A.b.c", 1},
      {"https://*.b.c", "https://a.B.c", 0},
      {"https://a.*.c", "https://a.b.c", 1},
      {"https://a.*.c", "https://a.xyz.c", 1},
      {"https://a.*.c", "https://a..c", 1},
      {"https://a.*.c", "https://a.x.y.c", 0},
      {"https://ab*.c", "https://abx.c", 0},
      // Without a scheme a pattern stands for "https://" only, and the lone
      // "*" covers nothing.
      {"*.b.c", "x.y.b.c", 0},
      {"*.b.c", "http://a.b.c", 0},
      {"*", "https://a.b.c", 0},
      {"*", "http://a", 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(OVSATrustedSitesList::IsSiteMatch(row.url, row.pattern), row.match) << row.pattern << " " << row.url;
  EXPECT_EQ(OVSATrustedSitesList::IsSiteMatch(nullptr, "*.b.c"), 0);
  EXPECT_EQ(OVSATrustedSitesList::IsSiteMatch("https://a.b.c", nullptr), 0);
}

TEST(OVSATrustedSitesList, SitesWithSlashesColonsAndStarsAreSubkeys) {
  OVSATrustedSitesList* pList = nullptr;
  ASSERT_TRUE(OVSATrustedSitesListInitialize(nullptr, kPath, &pList));
  // Needs a path without subkeys, since each subkey counts as a site.
  EXPECT_EQ(pList->CountSites(), 0);
  const char* sites[] = {"https://exact.test:8443", "https://*.wild.test", "http://localhost:9000"};
  for (const char* site : sites)
    ASSERT_TRUE(pList->AddSite(site)) << site;
  // Refused before the registry is touched, so the count further down stays at 3.
  EXPECT_FALSE(pList->AddSite("https://a\\b"));
  EXPECT_TRUE(pList->IsSiteExists("https://exact.test:8443"));
  // A name without a star must equal the URL in full, so the closing slash is enough to miss.
  EXPECT_FALSE(pList->IsSiteExists("https://exact.test:8443/"));
  EXPECT_FALSE(pList->IsSiteExists("http://exact.test:8443"));
  EXPECT_TRUE(pList->IsSiteExists("https://a.wild.test"));
  EXPECT_FALSE(pList->IsSiteExists("https://wild.test"));

  // A new object reads the same names back from the registry.
  OVSATrustedSitesList* pAgain = nullptr;
  ASSERT_TRUE(OVSATrustedSitesListInitialize(nullptr, kPath, &pAgain));
  StringList* pNames = nullptr;
  ASSERT_TRUE(pAgain->EnumSites(&pNames));
  // The names are joined and searched, so their order doesn't matter; the space after each marks
  // its end, so a longer name with the same start isn't taken for it.
  std::string names;
  for (int i = 0; i < pNames->GetCount(); ++i)
    names += std::string(pNames->GetString(i)) + " ";
  delete pNames;
  for (const char* site : sites)
    EXPECT_NE(names.find(std::string(site) + " "), std::string::npos) << names;
  EXPECT_EQ(pAgain->CountSites(), 3);
  EXPECT_TRUE(pAgain->IsSiteExists("https://b.wild.test"));

  EXPECT_TRUE(pAgain->DeleteSite("https://*.wild.test"));
  EXPECT_FALSE(pAgain->DeleteSite("https://*.wild.test"));
  EXPECT_FALSE(pAgain->IsSiteExists("https://b.wild.test"));
  EXPECT_TRUE(pAgain->DeleteSites());
  EXPECT_EQ(pAgain->CountSites(), 0);
  delete pAgain;
  delete pList;
  // The old pList still had its three names in memory; a new object is needed to show that the
  // registry is empty.
  ASSERT_TRUE(OVSATrustedSitesListInitialize(nullptr, kPath, &pList));
  EXPECT_EQ(pList->CountSites(), 0);
  delete pList;
}

TEST(OVSASettings, CommonGroupIsWholeOrAbsent) {
  OVSASettings* pSettings = nullptr;
  ASSERT_TRUE(OVSASettingsInitialize(nullptr, kPath, &pSettings));
  OVSA_SETTINGS_COMMON c = {};
  EXPECT_FALSE(pSettings->GetCommon(&c));
  c.bAutoRun = 1;
  c.bCertImportedSystem = 1;
  strcpy(c.szHTTPPort, "8081");
  strcpy(c.szHTTPSPort, "8083");
  strcpy(c.szPrivKeyPath, "/a/OVSignAgent.pem");
  strcpy(c.szCACertPath, "/a/OVSignAgentCA.cer");
  ASSERT_TRUE(pSettings->SetCommon(&c));
  OVSA_SETTINGS_COMMON back;
  // The filler shows up any byte GetCommon leaves unwritten, including those behind the short
  // texts, which are zero in c.
  memset(&back, 0x5A, sizeof(back));
  ASSERT_TRUE(pSettings->GetCommon(&back));
  EXPECT_EQ(memcmp(&back, &c, sizeof(c)), 0);
  // Without a buffer the call just tells whether the group is whole.
  EXPECT_TRUE(pSettings->GetCommon(nullptr));
  // Nothing has set this value yet, so the default applies.
  EXPECT_EQ(pSettings->GetMaxRequestSize(), OVSA_DEFAULT_MAX_REQUEST_SIZE);
  ASSERT_TRUE(pSettings->SetDWORD("Common", "MaxRequestSize", 4096));
  EXPECT_EQ(pSettings->GetMaxRequestSize(), 4096u);

  // A port of six characters, or one value missing, makes the group absent.
  ASSERT_TRUE(pSettings->SetString("Common", "HTTPSPort", "808300"));
  EXPECT_FALSE(pSettings->GetCommon(&back));
  // Writing the whole group again leaves AutoRun as the single cause of the next failure.
  ASSERT_TRUE(pSettings->SetCommon(&c));
  // The value is present, but as text where the group holds a number.
  ASSERT_TRUE(pSettings->SetString("Common", "AutoRun", "1"));
  EXPECT_FALSE(pSettings->GetCommon(nullptr));
  delete pSettings;
}

}  // namespace
