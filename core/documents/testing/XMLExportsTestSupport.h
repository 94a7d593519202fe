#ifndef OVSIGN_DOCUMENTS_TESTING_XMLEXPORTSTESTSUPPORT_H
#define OVSIGN_DOCUMENTS_TESTING_XMLEXPORTSTESTSUPPORT_H

// For the tests of the XAdES and ASiC exports over the real ovdsig: data
// items as the exports take them; a library started over a copy of the
// shared fixtures' store with ovdsig bound (or pretending); and a library
// started with the national parties, their time-stamp and OCSP servers on
// 127.0.0.1, ovdsig bound and the signing frame's current key the parties'
// signer.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "cms/testing/LocalNationalServersTestSupport.h"
#include "documents/DocumentLibrariesStartup.h"
#include "documents/xml/XMLLibraryBinding.h"
#include "formats/keys/SigningKeyEnvironment.h"
#include "library/Library.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/testing/SettingsTestSupport.h"

namespace xmltest {

using Bytes = std::vector<uint8_t>;

// Take: bytes the library handed out, freed.
inline Bytes Take(BYTE* p, DWORD n) {
  Bytes out(p, p + n);
  OVFreeMemory(p);
  return out;
}

inline std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Data items as the exports take them: a name list and the parallel arrays
// of data pointers and 64-bit lengths.
struct Items {
  std::string names;
  std::vector<Bytes> data;
  std::vector<const BYTE*> pointers;
  std::vector<ULONGLONG> lengths;

  Items(std::initializer_list<std::pair<std::string, std::string>> items) {
    for (const auto& item : items) {
      names += item.first;
      names.push_back('\0');
      data.emplace_back(item.second.begin(), item.second.end());
    }
    names.push_back('\0');
    for (const Bytes& d : data) {
      pointers.push_back(d.data());
      lengths.push_back(d.size());
    }
  }
  // The arrays point into the items.
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  const char* Names() const { return names.c_str(); }
  const BYTE* const* Data() const { return pointers.data(); }
  const ULONGLONG* Lengths() const { return lengths.data(); }
};

// FixtureStoreXMLTest: a library started over a copy of the shared
// fixtures' store in m_dir, ovdsig bound unless WithXMLLibrary says not.
class FixtureStoreXMLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    m_pFixtures = ovtest::SigningFixtures::Get(&why);
    ASSERT_NE(m_pFixtures, nullptr) << why;
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    if (WithXMLLibrary()) {
      TheComponents().XMLLibraryInitialize = TheDefaultComponents().XMLLibraryInitialize;
      TheComponents().XMLLibraryFinalize = TheDefaultComponents().XMLLibraryFinalize;
    }
    ASSERT_TRUE(m_dir.Run("cp -r " + m_pFixtures->StoreDir() + " store"));
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    if (WithXMLLibrary()) {
      ASSERT_NE(XMLLibraryScope().pXML, nullptr) << "ovdsig is not bound";
    }
  }
  void TearDown() override {
    OVResetPrivateKey();
    filestoretest::StopLibrary();
  }
  virtual bool WithXMLLibrary() const { return true; }

  // The national fixture user's key as the current key.
  void ReadNationalKey() {
    ASSERT_EQ(OVReadPrivateKeyFile(
                  m_pFixtures->Container(ovtest::FixtureUser::NationalM257, ovtest::FixtureContainer::Own).c_str(),
                  ovtest::SigningFixtures::Password(), nullptr),
              0u);
  }

  const ovtest::SigningFixtures* m_pFixtures = nullptr;
  settingstest::TempSettingsFile m_file{"xmlexports"};
  ovtest::TempFolder m_dir{"ovxmlexports_"};
};

// NationalXMLTest: NationalServicesTest with ovdsig bound after the start
// (the parties' start binds no document library) and the parties' signer as
// the signing frame's current key.
class NationalXMLTest : public cmstest::NationalServicesTest {
 protected:
  void SetUp() override {
    NationalServicesTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(XMLLibraryInitialize(), 0u) << "ovdsig is not bound";
    m_bXML = true;
    m_saved = TheSigningKeyEnvironment();
    TheSigningKeyEnvironment() = {cmstest::CurrentTestKey, [](const HeldKey&) { return DWORD(0); },
                                  [] { return BOOL(FALSE); }};
    cmstest::CurrentTestParty() = &m_pki.Signer();
  }
  void TearDown() override {
    cmstest::CurrentTestParty() = nullptr;
    if (m_bXML) {
      TheSigningKeyEnvironment() = m_saved;
      XMLLibraryFinalize();
    }
    NationalServicesTest::TearDown();
  }

  bool m_bXML = false;
  SigningKeyEnvironment m_saved = TheSigningKeyEnvironment();
};

}  // namespace xmltest

#endif
