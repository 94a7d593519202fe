// The generic binder over the fake provider libraries, and the fakes against
// algobase's entry list they are built from.
#include "ProviderBinder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algobase/AlgobaseEntries.h"
#include "providers/testing/CSPTestSupport.h"

namespace {

using csptest::FakeLog;
using csptest::FullBase;

struct ListedEntry {
  const char* pszName;
  bool bRequired;
};

const ListedEntry kAlgobaseList[] = {
#define ALGOBASE_REQUIRED(ret, name, params) {#name, true},
#define ALGOBASE_OPTIONAL(ret, name, params) {#name, false},
#include "algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
};

// Three entries: present, absent from the noreq fake, present.
struct Slots {
  PFN_DSTU4145SelfTest DSTU4145SelfTest;
  PFN_DSTU4145Trace DSTU4145Trace;
  PFN_GOST28147SelfTest GOST28147SelfTest;
};
const ProviderEntry<Slots> kSlots[] = {PROVIDER_ENTRY(Slots, DSTU4145SelfTest), PROVIDER_ENTRY(Slots, DSTU4145Trace),
                                       PROVIDER_ENTRY(Slots, GOST28147SelfTest)};

BOOL Untouched() { return FALSE; }
BOOL UntouchedTrace(const void*, UINT*, HANDLE) { return FALSE; }

struct BindCase {
  const char* pszLibrary;
  bool bRequired;
  size_t nExpected;                 // what BindEntries returns
  std::vector<bool> bound;          // per slot: bound (true) or null / untouched (false)
  bool bLastUntouched;              // the last slot keeps its previous value
};

class ProviderBinderTest : public ::testing::TestWithParam<BindCase> {};

TEST_P(ProviderBinderTest, BindsByNameAndReportsTheFirstMissing) {
  const BindCase& c = GetParam();
  FakeLog lib(c.pszLibrary, "FakeBase");
  ASSERT_TRUE(lib.Loaded());
  lib.Reset();
  Slots slots = {Untouched, UntouchedTrace, Untouched};
  EXPECT_EQ(BindEntries(lib.Module(), slots, kSlots, c.bRequired), c.nExpected);
  EXPECT_EQ(slots.DSTU4145SelfTest != nullptr, c.bound[0]);
  EXPECT_EQ(slots.DSTU4145Trace != nullptr, c.bound[1]);
  if (c.bLastUntouched) {
    EXPECT_EQ(slots.GOST28147SelfTest, &Untouched);
  } else {
    ASSERT_NE(slots.GOST28147SelfTest, nullptr);
    EXPECT_NE(slots.GOST28147SelfTest, &Untouched);
    EXPECT_TRUE(slots.GOST28147SelfTest());  // the bound pointer is the library's entry point
    EXPECT_EQ(lib.Calls("GOST28147SelfTest"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fakes, ProviderBinderTest,
    ::testing::Values(BindCase{"csptest/full/algobase.dylib", true, 3, {true, true}, false},
                      BindCase{"csptest/noreq/algobase.dylib", true, 1, {true, false}, true},
                      BindCase{"csptest/noreq/algobase.dylib", false, 1, {true, false}, false}));

struct VariantCase {
  const char* pszLibrary;
  bool bOptional;              // the optional entries are there
  const char* pszLeftOut;      // one required entry left out, or null
};

class FakeAlgobaseListTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(FakeAlgobaseListTest, HasTheListedEntriesOfItsVariant) {
  const VariantCase& c = GetParam();
  FakeLog lib(c.pszLibrary, "FakeBase");
  ASSERT_TRUE(lib.Loaded());
  for (const ListedEntry& e : kAlgobaseList) {
    bool bExpected = e.bRequired ? (c.pszLeftOut == nullptr || std::string(e.pszName) != c.pszLeftOut) : c.bOptional;
    EXPECT_EQ(GetProcAddress(lib.Module(), e.pszName) != nullptr, bExpected) << e.pszName;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, FakeAlgobaseListTest,
                         ::testing::Values(VariantCase{"csptest/full/algobase.dylib", true, nullptr},
                                           VariantCase{"csptest/noopt/algobase.dylib", false, nullptr},
                                           VariantCase{"csptest/noreq/algobase.dylib", true, "DSTU4145Trace"}));

// The answering entry points follow the recorder's rules like the toy ones.
TEST(FakeAlgobaseAnswers, CountAndFailAsTold) {
  FakeLog lib(FullBase(), "FakeBase");
  ASSERT_TRUE(lib.Loaded());
  lib.Reset();
  auto pfnHalfTrace = reinterpret_cast<PFN_DSTU4145HalfTrace>(GetProcAddress(lib.Module(), "DSTU4145HalfTrace"));
  ASSERT_NE(pfnHalfTrace, nullptr);
  lib.SetFail("DSTU4145HalfTrace", 1);
  BYTE x[76] = {}, y[76] = {};
  EXPECT_FALSE(pfnHalfTrace(x, y, nullptr));
  EXPECT_TRUE(pfnHalfTrace(x, y, nullptr));
  EXPECT_EQ(lib.Calls("DSTU4145HalfTrace"), 2);
}

}  // namespace
