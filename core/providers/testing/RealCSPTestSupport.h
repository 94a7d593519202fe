#pragma once
// Test support for CSP over the real algobase and algoext: the initialised
// facade and the provider's S-boxes of the published GOST 28147 tables.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CSP.h"
#include "SBoxTables.h"
#include "VectorFile.h"

namespace realcsp {

class RealCSPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CSPResult r = csp.Initialize();
    if (r == CSP_LOAD_FAILED) GTEST_SKIP() << "algobase or algoext lacks required entry points";
    ASSERT_EQ(r, CSP_OK);
    ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
  }
  // Skips a test whose optional entry point algobase does not have yet.
  static bool Has(const char* pszName) {
    HMODULE h = LoadLibrary("algobase.dylib");
    bool b = h && GetProcAddress(h, pszName);
    if (h) FreeLibrary(h);
    return b;
  }
  // Skips the test (from SetUp) when algobase lacks the entry point.
  void RequireEntryPoint(const char* pszName) {
    if (!IsSkipped() && !Has(pszName)) GTEST_SKIP() << "algobase has no " << pszName;
  }
  CSP csp;
};

// The provider's 64-byte S-box of each table.
inline std::map<std::string, ovtest::Bytes> ProviderSBoxes() { return ovtest::SBoxTables(); }

}  // namespace realcsp
