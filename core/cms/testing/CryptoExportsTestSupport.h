#ifndef OVSIGN_CMS_CRYPTOEXPORTSTESTSUPPORT_H
#define OVSIGN_CMS_CRYPTOEXPORTSTESTSUPPORT_H

// The library as the crypto export tests run it: the real providers, formats
// adapter and context registries, every other outside component pretending,
// UI mode off, settings in a temporary file.

#include <gtest/gtest.h>

#include "library/Library.h"
#include "settings/testing/SettingsTestSupport.h"
#include "winport.h"

namespace cryptotest {

inline bool RealProvidersPresent() {
  HMODULE h = LoadLibrary("algobase.dylib");
  bool bReal = h && GetProcAddress(h, "DSTU4145SignHash");
  if (h)
    FreeLibrary(h);
  return bReal;
}

// Every outside component but the providers, the formats adapter and the
// context registries pretends in `c`.
inline LibraryComponents WithOutsideComponentsPretending(LibraryComponents c) {
  c.FileStoreInitialize = [](DWORD) { return DWORD(0); };
  c.FileStoreFinalize = [] {};
  c.KeyMediaInitialize = [](DWORD) { return DWORD(0); };
  c.KeyMediaFinalize = [] {};
  c.NetInitialize = [](BOOL, DWORD) { return DWORD(0); };
  c.NetFinalize = [] {};
  c.LoadGUI = [] { return DWORD(0); };
  c.UnloadGUI = [] { return DWORD(0); };
  c.XMLLibraryInitialize = [] { return DWORD(0); };
  c.XMLLibraryFinalize = [] {};
  c.PDFLibraryInitialize = [] { return DWORD(0); };
  c.PDFLibraryFinalize = [] {};
  c.SCCManagerCreate = [] { return DWORD(0); };
  c.SCCManagerRelease = [] {};
  c.RemsigClientInitialize = [] { return DWORD(0); };
  c.RemsigClientFinalize = [] {};
  return c;
}

inline LibraryComponents RealCryptoComponents() {
  return WithOutsideComponentsPretending(TheDefaultComponents());
}

// Starts the library for one test and stops it after.
class CryptoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    TheComponents() = RealCryptoComponents();
    TheLibraryState().SetUIMode(0);
    ASSERT_EQ(OVInitialize(), 0u);
  }
  void TearDown() override {
    OVFinalize();
    TheComponents() = TheDefaultComponents();
    TheLibraryState().SetUIMode(1);
  }
  settingstest::TempSettingsFile m_file{"cryptoexports"};
};

} // namespace cryptotest

#endif
