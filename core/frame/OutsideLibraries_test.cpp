/*
 * Runs the loaders against double libraries and checks load counts, return codes and the order of
 * recorded calls. Each test creates a DoubleBinding, which points the file names at the doubles
 * and puts the old names back when it ends. The handles and counts belong to the process, so each
 * test balances its successful loads before it finishes. A loader reads the file name only while
 * its handle is null, so a rebinding takes effect only after the library has been unloaded.
 */
#include <gtest/gtest.h>

#include "frame/OutsideLibraries.h"
#include "frame/testing/FrameDoubles.h"

using frametest::DoubleBinding;
using Lines = std::vector<std::string>;

namespace {

TEST(OutsideLibraries, AsnformsInitialisesOnEveryLoadAndFinalisesAtTheLast) {
  DoubleBinding doubles;
  void* pInterface = nullptr;
  EXPECT_EQ(PKILibraryGetInterface(&pInterface), 6u);
  ASSERT_EQ(LoadPKILibrary(), 0u);
  ASSERT_EQ(LoadPKILibrary(), 0u);
  EXPECT_EQ(PKILibraryGetInterface(&pInterface), 0u);
  EXPECT_NE(pInterface, nullptr);
  EXPECT_EQ(UnloadPKILibrary(), 0u);
  // The second load adds a PKIInitialize line but no load line, and the first unload adds nothing
  // because the count only drops from 2 to 1.
  EXPECT_EQ(doubles.Log(), (Lines{"load:asnforms", "PKIInitialize", "PKIInitialize", "PKIGetInterface"}));
  EXPECT_EQ(UnloadPKILibrary(), 0u);
  EXPECT_EQ(doubles.Log(), (Lines{"load:asnforms", "PKIInitialize", "PKIInitialize", "PKIGetInterface",
                                  "PKIFinalize", "unload:asnforms"}));
  EXPECT_EQ(TheOutsideLibraries().PKILibrary.hModule, nullptr);
  // A surplus unload finds no handle and returns 0 without touching the count.
  EXPECT_EQ(UnloadPKILibrary(), 0u);
  EXPECT_EQ(PKILibraryGetInterface(&pInterface), 6u);
}

TEST(OutsideLibraries, AsnformsFailuresLeaveNothingLoaded) {
  DoubleBinding doubles;
  // This build lacks PKIGetInterface, so the file opens but the set of three is incomplete.
  doubles.Bind(TheOutsideLibraries().PKILibrary, "/partial", "asnforms.dylib");
  EXPECT_EQ(LoadPKILibrary(), 5u);
  EXPECT_EQ(TheOutsideLibraries().PKILibrary.hModule, nullptr);
  doubles.Bind(TheOutsideLibraries().PKILibrary, "/none", "asnforms.dylib");
  EXPECT_EQ(LoadPKILibrary(), 5u);
  EXPECT_EQ(TheOutsideLibraries().PKILibrary.hModule, nullptr);

  // A failed PKIInitialize counts no load: nothing to unload afterwards.
  doubles.Bind(TheOutsideLibraries().PKILibrary, "", "asnforms.dylib");
  doubles.ClearLog();
  doubles.Fail("PKIInitialize");
  // The 1 is the double's own failure result, handed back unchanged.
  EXPECT_EQ(LoadPKILibrary(), 1u);
  EXPECT_EQ(TheOutsideLibraries().PKILibrary.hModule, nullptr);
  // No PKIFinalize appears, since initialisation never succeeded.
  EXPECT_EQ(doubles.Log(), (Lines{"load:asnforms", "PKIInitialize", "unload:asnforms"}));
}

TEST(OutsideLibraries, ConnectorsVersion) {
  DoubleBinding doubles;
  EXPECT_EQ(GetConnectorsVersion(), 0u);
  void* p = nullptr;
  EXPECT_EQ(ConnectorsGetInterface(&p), 0u);
  ASSERT_TRUE(LoadConnectorsLibrary());
  EXPECT_EQ(GetConnectorsVersion(), 11u);
  EXPECT_NE(ConnectorsGetInterface(&p), 0u);
  UnloadConnectorsLibrary();
  EXPECT_EQ(GetConnectorsVersion(), 0u);

  doubles.Bind(TheOutsideLibraries().ConnectorsLibrary, "/partial", "authlink.dylib");
  ASSERT_TRUE(LoadConnectorsLibrary());
  ASSERT_TRUE(LoadConnectorsLibrary());
  // The required entry point is there, so the load succeeds; only the version lookup came back
  // null, which gives 7.
  EXPECT_EQ(GetConnectorsVersion(), 7u);
  UnloadConnectorsLibrary();
  // One of the two loads is still counted, so the handle must survive.
  EXPECT_NE(TheOutsideLibraries().ConnectorsLibrary.hModule, nullptr);
  UnloadConnectorsLibrary();
  EXPECT_EQ(TheOutsideLibraries().ConnectorsLibrary.hModule, nullptr);
}

TEST(OutsideLibraries, DirclientWithoutItsInterfaceIsNotKept) {
  DoubleBinding doubles;
  ASSERT_TRUE(LoadLDAPLibrary());
  EXPECT_EQ(GetLDAPInterfaceVersion(), 3u);
  UnloadLDAPLibrary();
  doubles.Bind(TheOutsideLibraries().LDAPLibrary, "/partial", "dirclient.dylib");
  doubles.ClearLog();
  EXPECT_FALSE(LoadLDAPLibrary());
  EXPECT_EQ(TheOutsideLibraries().LDAPLibrary.hModule, nullptr);
  EXPECT_EQ(GetLDAPInterfaceVersion(), 0u);
  // The file is opened before its entry points are looked up, so a rejected library still leaves
  // both lines.
  EXPECT_EQ(doubles.Log(), (Lines{"load:dirclient", "unload:dirclient"}));
}

TEST(OutsideLibraries, XMLLibrary) {
  DoubleBinding doubles;
  void* p = nullptr;
  EXPECT_EQ(GetXMLInterface(&p), 0u);
  ASSERT_TRUE(LoadXMLLibrary());
  EXPECT_EQ(GetXMLInterface(&p), 1u);
  EXPECT_NE(p, nullptr);
  UnloadXMLLibrary();
  EXPECT_EQ(TheOutsideLibraries().XMLLibrary.hModule, nullptr);
  doubles.Bind(TheOutsideLibraries().XMLLibrary, "/none", "ovdsig.dylib");
  EXPECT_FALSE(LoadXMLLibrary());
}

} // namespace
