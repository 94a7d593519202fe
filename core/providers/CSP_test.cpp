/*
 * Checks the CSP facade against fake provider libraries that record their calls. The interface
 * tests expand CSP.def several times under different macros and compare the results with an
 * expected list and hand-written position tables, so a moved operation shows up. The load tests
 * hold their own handle on a fake library, which makes the facade's loads and releases visible as
 * changes in the load count. The remaining tests start from an initialised facade and read call
 * counts and arguments back from the fakes, the random sources and the key devices.
 */
#include "CSP.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "providers/testing/CSPTestSupport.h"
#include "LibraryLoading.h"
#include "ExpectedOrder.h"
#include "VirtualSlot.h"

using namespace csptest;

namespace {

using ovtest::VirtualSlot;

}  // namespace

// The facade's name table follows the interface order as the formats
// library calls it.
TEST(CSPInterfaceTest, OperationNamesFollowTheFixedOrder) {
  const std::vector<ovtest::ExpectedEntry> expected = ovtest::ReadExpectedOrder(ovtest::ExpectedOrderPath("CSP"));
  // The literal pins the count, since two lists that had both lost the same entry would still
  // agree with each other. These are assertions that end the test because the loop indexes both
  // tables with the same counter.
  ASSERT_EQ(expected.size(), 193u);
  ASSERT_EQ(CSP::s_dwOperationCount, expected.size());
  for (DWORD i = 0; i < CSP::s_dwOperationCount; ++i) {
    EXPECT_EQ(expected[i].position, static_cast<long>(i));
    EXPECT_EQ(CSP::s_szOperationNames[i], expected[i].name) << "position " << i;
  }
}

TEST(CSPInterfaceTest, EveryOperationSitsInItsVtableSlot) {
  // Every kind of CSP.def line expands to one slot number here, so a line's rank in the list is
  // its index in the vector. The slot must equal that rank: if the operations ranked 5 and 6 had
  // each other's slots, slots[5] would be 6 and the check would fail.
  std::vector<long> slots = {
#define CSP_OP(position, ret, name, params) VirtualSlot(&CSP::name),
#define CSP_PLAIN(position, name, twin, params, args) VirtualSlot(&CSP::name),
#define CSP_ALIAS(position, name, target, params, args) VirtualSlot(&CSP::name),
#include "facades/CSP.def"
#undef CSP_OP
#undef CSP_PLAIN
#undef CSP_ALIAS
  };
  ASSERT_EQ(slots.size(), 193u);
  ASSERT_EQ(slots.size(), static_cast<size_t>(CSP::s_dwOperationCount));
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<long>(i)) << CSP::s_szOperationNames[i];
}

namespace {

// Looks a name up in the facade's own table. An unknown name gives the largest DWORD, which is no
// valid position, so a misspelt operation or twin fails the comparison instead of matching
// something by chance.
DWORD Position(const char* pszName) {
  for (DWORD i = 0; i < CSP::s_dwOperationCount; ++i)
    if (strcmp(CSP::s_szOperationNames[i], pszName) == 0) return i;
  return ~0UL;
}

}  // namespace

TEST(CSPInterfaceTest, PlainFormsAndAliasesRunTheirTwins) {
  // Plain position -> position of the operation it runs on the default set.
  const std::vector<std::pair<DWORD, DWORD>> kPlain = {
      {1, 60},    {3, 62},    {4, 57},    {5, 63},    {13, 64},   {15, 73},   {16, 74},   {17, 75},   {18, 76},
      {19, 77},   {20, 78},   {21, 79},   {22, 80},   {24, 65},   {25, 66},   {26, 67},   {27, 68},   {30, 69},
      {31, 70},   {32, 71},   {33, 72},   {34, 81},   {35, 82},   {36, 83},   {38, 84},   {44, 85},   {45, 86},
      {46, 87},   {47, 88},   {48, 89},   {49, 90},   {52, 91},   {53, 92},   {95, 96},   {97, 98},   {99, 100},
      {101, 102}, {108, 109}, {140, 141}, {143, 144}, {163, 164}, {165, 167}, {166, 168}, {171, 174}, {179, 180},
      {181, 182}, {183, 184}, {186, 187}, {189, 190}, {191, 192}};
  // Operations of the CSP_OP and CSP_ALIAS kinds expand to nothing, leaving one pair of positions
  // for each plain line. The first two entries have to be added by name because they are not
  // CSP_PLAIN lines.
  std::vector<std::pair<DWORD, DWORD>> generated = {
      // The two that also adopt a new default generator are written by hand.
      {Position("InitializePRNG"), Position("InitializePRNGWithParams")},
      {Position("InitializePRNGEx"), Position("InitializePRNGExWithParams")},
#define CSP_OP(position, ret, name, params)
#define CSP_PLAIN(position, name, twin, params, args) {Position(#name), Position(#twin)},
#define CSP_ALIAS(position, name, target, params, args)
#include "facades/CSP.def"
#undef CSP_OP
#undef CSP_PLAIN
#undef CSP_ALIAS
  };
  // Pairs sort by their first member, which is the order of kPlain. Without this the two entries
  // added by hand would stay at the front and the vectors would differ.
  std::sort(generated.begin(), generated.end());
  EXPECT_EQ(generated, kPlain);

  // A target can itself be a plain form: 43 goes to 22, which kPlain pairs with 80. The aliases
  // are compared unsorted, so their lines in CSP.def must also keep this order.
  const std::vector<std::pair<DWORD, DWORD>> kAliases = {{29, 28}, {40, 18}, {41, 19}, {43, 22}};
  std::vector<std::pair<DWORD, DWORD>> aliases = {
#define CSP_OP(position, ret, name, params)
#define CSP_PLAIN(position, name, twin, params, args)
#define CSP_ALIAS(position, name, target, params, args) {Position(#name), Position(#target)},
#include "facades/CSP.def"
#undef CSP_OP
#undef CSP_PLAIN
#undef CSP_ALIAS
  };
  EXPECT_EQ(aliases, kAliases);
}

TEST(CSPInterfaceTest, ParameterStoreOperationsSitInTheirSlots) {
  const std::vector<ovtest::ExpectedEntry> expected =
      ovtest::ReadExpectedOrder(ovtest::ExpectedOrderPath("CSPParameters"));
  // Both lengths are settled before the loop, which indexes the two tables up to the literal 28.
  ASSERT_EQ(CSPParameters::s_dwOperationCount, 28u);
  ASSERT_EQ(expected.size(), 28u);
  for (DWORD i = 0; i < 28; ++i) EXPECT_EQ(CSPParameters::s_szOperationNames[i], expected[i].name);
  std::vector<long> slots = {
#define CSPP_OP(position, name, params) VirtualSlot(&CSPParameters::name),
#include "CSPParameters.def"
#undef CSPP_OP
  };
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<long>(i)) << CSPParameters::s_szOperationNames[i];
}

// ---- Loading ----

TEST(CSPLoadTest, BeforeInitializeOnlyTheStoringOperationsWork) {
  CSP csp(FullBase(), FullExtension());
  BYTE buffer[16];
  EXPECT_EQ(csp.GenerateRandom(buffer, sizeof(buffer)), CSP_NOT_INITIALIZED);
  DSTU4145Parameters p = SomeParameters();
  DSTU4145ParametersRecord r = {};
  EXPECT_EQ(csp.DSTU4145SignHash(buffer, &p, &r, buffer, buffer), CSP_NOT_INITIALIZED);
  EXPECT_EQ(csp.DSTU4145CheckParametersEx(&p, &r), CSP_NOT_INITIALIZED);
  EXPECT_EQ(csp.SetParametersPassword("secret"), CSP_OK);
  EXPECT_STREQ(csp.GetParametersPassword(), "secret");
  // A null password clears the stored one, so the getter goes back to null.
  EXPECT_EQ(csp.SetParametersPassword(nullptr), CSP_OK);
  EXPECT_EQ(csp.GetParametersPassword(), nullptr);
  RecordingDevice device;
  // The call returns the whole flags word, here the device bit alone (4), because nothing has set
  // the initialised bit yet.
  EXPECT_EQ(csp.SetKeyDevice(&device), static_cast<DWORD>(CSP_FLAG_KEY_DEVICE));
}

TEST(CSPLoadTest, SecondInitializeLoadsNothing) {
  // This handle lives outside the inner block, so the fake and its log outlast the facade. It
  // accounts for one load by itself, which is why the count is 2 while the facade is loaded and 1
  // afterwards.
  FakeLog base(FullBase(), "FakeBase");
  ASSERT_TRUE(base.Loaded());
  {
    CSP csp(FullBase(), FullExtension());
    ASSERT_EQ(csp.Initialize(), CSP_OK);
    EXPECT_EQ(WPGetLoadCount(base.Module()), 2u);
    EXPECT_EQ(csp.Initialize(), CSP_OK);
    EXPECT_EQ(WPGetLoadCount(base.Module()), 2u);
    // Clearing the log here leaves only the destructor's calls to be counted below.
    base.Reset();
  }
  // Two Initialize calls are matched by a single finalize and a single release, because the second
  // one returned early without taking another load.
  EXPECT_EQ(base.Calls("CSPFinalize"), 1);
  EXPECT_EQ(WPGetLoadCount(base.Module()), 1u);
}

// A null pszLogged means that the captured failures are not compared at all, not that none are
// expected: the row with the missing base entry point fails to load and still has null here.
struct LoadCase {
  const char* pszBase;
  const char* pszExtension;
  CSPResult expected;
  const char* pszLogged;  // the loader failure told to the events log, or null
};

// Kept at namespace scope because the sink function receives only the file name and the reason,
// with no argument through which to reach the test.
std::vector<std::string> g_LoaderFailures;

void CaptureLoaderFailure(const char* pszFileName, const char* pszReason) {
  g_LoaderFailures.push_back(std::string(pszFileName) + ": " + pszReason);
}

class CSPLoadCaseTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(CSPLoadCaseTest, LoadsOrLeavesNothingLoaded) {
  const LoadCase& c = GetParam();
  // Opened before the facade, so that a count of 1 after a failed load means only these handles
  // are left.
  FakeLog base(c.pszBase, "FakeBase"), ext(c.pszExtension, "FakeExt");
  ASSERT_TRUE(base.Loaded() && ext.Loaded());
  g_LoaderFailures.clear();
  ov::SetLibraryFailureSink(CaptureLoaderFailure);
  testing::internal::CaptureStderr();
  CSPResult r;
  {
    CSP csp(c.pszBase, c.pszExtension);
    r = csp.Initialize();
    // A failure goes to the events log, never to the program's standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Removed before the first assertion that can end the test early; otherwise the capture
    // function would stay installed for later tests.
    ov::SetLibraryFailureSink(nullptr);
    if (c.pszLogged) {
      ASSERT_EQ(g_LoaderFailures.size(), 1u);
      EXPECT_EQ(g_LoaderFailures[0], c.pszLogged);
    }
    if (r != CSP_OK) {
      // Nothing of the failed load is held.
      EXPECT_EQ(WPGetLoadCount(base.Module()), 1u);
      EXPECT_EQ(WPGetLoadCount(ext.Module()), 1u);
      BYTE b[8];
      EXPECT_EQ(csp.GenerateRandom(b, 8), CSP_NOT_INITIALIZED);
    }
  }
  EXPECT_EQ(r, c.expected);
}

// Names go by row index, so this array must keep the order and length of the list below. A fifth
// row without a fifth name would read past the end.
std::string LoadCaseName(const ::testing::TestParamInfo<LoadCase>& info) {
  static const char* const kNames[] = {"Full", "NoOptional", "MissingRequired", "MissingExtensionName"};
  return kNames[info.index];
}

// The noopt library lacks only optional entry points and still loads. The noreq one lacks
// DSTU4145Trace and missingext lacks BSReleaseStatistic, both required, so either is enough to
// fail the whole load.
INSTANTIATE_TEST_SUITE_P(
    Libraries, CSPLoadCaseTest,
    ::testing::Values(LoadCase{"csptest/full/algobase.dylib", "csptest/full/algoext.dylib", CSP_OK, nullptr},
                      LoadCase{"csptest/noopt/algobase.dylib", "csptest/full/algoext.dylib", CSP_OK, nullptr},
                      LoadCase{"csptest/noreq/algobase.dylib", "csptest/full/algoext.dylib", CSP_LOAD_FAILED, nullptr},
                      LoadCase{"csptest/full/algobase.dylib", "csptest/missingext/algoext.dylib", CSP_LOAD_FAILED,
                               "csptest/missingext/algoext.dylib: no entry point BSReleaseStatistic"}),
    LoadCaseName);

TEST(CSPLoadTest, MissingExtensionLibraryFails) {
  CSP csp(FullBase(), "csptest/absent/algoext.dylib");
  EXPECT_EQ(csp.Initialize(), CSP_LOAD_FAILED);
}

TEST(CSPLoadTest, MissingOptionalEntryPointsGive15) {
  // Loading succeeds with this library, so a missing optional entry point is noticed only when an
  // operation needs it.
  CSP csp("csptest/noopt/algobase.dylib", FullExtension());
  ASSERT_EQ(csp.Initialize(), CSP_OK);
  BYTE data[32] = {}, out[64] = {}, key[32] = {1};
  HANDLE h = nullptr;
  DSTU4145Parameters p = SomeParameters();
  DSTU4145ParametersRecord r = {};
  EXPECT_EQ(csp.GOST34311HMAC(data, 32, nullptr, nullptr, key, out), CSP_PROVIDER_FAILED);
  EXPECT_EQ(csp.DSTU7564HashData(data, 32, nullptr, 32, out), CSP_PROVIDER_FAILED);
  EXPECT_EQ(csp.DSTU7564HMACBegin(nullptr, key, 32, &h), CSP_PROVIDER_FAILED);
  EXPECT_EQ(csp.DSTU7624EncryptDataECB(data, 32, nullptr, key, 32, 32), CSP_PROVIDER_FAILED);
  EXPECT_EQ(csp.DSTU8845EncryptData(data, 32, nullptr, key, 32, key), CSP_PROVIDER_FAILED);
  EXPECT_EQ(csp.DSTU4145CoupleMakeCommonKey(&p, &r, out, out, out), CSP_PROVIDER_FAILED);
  EXPECT_EQ(csp.PKCS12PBKDFDSTU7564DeriveKey(data, 4, data, 4, 1, 1, out, 32), CSP_PROVIDER_FAILED);
  // The hardware-seeded generator does not need them.
  EXPECT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
  EXPECT_EQ(csp.InitializePRNGEx(1, nullptr, nullptr, nullptr), CSP_PROVIDER_FAILED);
}

// ---- The default parameter set ----

TEST_F(FakeCSPTest, PlainOperationsUseTheDefaultGenerator) {
  BYTE buffer[16];
  // The libraries are loaded, but the default set has neither a source nor a generator. The draw
  // tries one and then the other, and the result is that of the second attempt.
  EXPECT_EQ(csp.GenerateRandom(buffer, sizeof(buffer)), CSP_NO_PARAMETER);
  ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
  // Nothing was passed in and no source is set, so each part is a separate hardware draw of 8, 32
  // and 8 bytes. The extra value is then XORed into the seed.
  EXPECT_EQ(ext.Calls("TSCGGenerateSequence"), 3);  // seed, key, extra value
  EXPECT_EQ(csp.GenerateRandom(buffer, sizeof(buffer)), CSP_OK);
  // Arguments count from zero: buffer, length, then the generator handle.
  uintptr_t generator = base.Arg("DSTU4145PseudoRNGGenerateSequence", 2);
  EXPECT_NE(generator, 0u);

  // The same generator reaches key generation through the plain form.
  DSTU4145Parameters p = SomeParameters();
  DSTU4145ParametersRecord r = {};
  BYTE priv[32], pub[76];
  ASSERT_EQ(csp.DSTU4145GenerateKeys(&p, &r, priv, pub), CSP_OK);
  EXPECT_EQ(base.Arg("DSTU4145SetStateParameters.8", 1), generator);
  EXPECT_EQ(r.Value, 0x1234u);

  // A second default generator is not made: the first is re-seeded.
  ASSERT_EQ(csp.InitializePRNG(nullptr, nullptr, nullptr), CSP_OK);
  // The default set already carries a handle, so initialisation takes the re-seeding branch and
  // passes that handle as the fifth argument. Adoption then sees the handle it already holds and
  // releases nothing.
  EXPECT_EQ(base.Calls("DSTU4145PseudoRNGInitialize"), 1);
  EXPECT_EQ(base.Arg("DSTU4145PseudoRNGReinitialize", 4), generator);
}

TEST_F(FakeCSPTest, RandomSourceOnlyWhileFlagTwoIsSet) {
  // Seeding comes before the source is stored for two reasons: a stored source would be used for
  // the seed and add to its draw count, and the generator must exist for the draw made after the
  // source is removed.
  ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
  CountingSource source;
  BYTE buffer[32];
  EXPECT_EQ(csp.StoreRandomSource(&source), CSP_OK);
  EXPECT_EQ(csp.GenerateRandom(buffer, sizeof(buffer)), CSP_OK);
  EXPECT_EQ(source.nDraws, 1);
  EXPECT_EQ(csp.StoreRandomSource(nullptr), CSP_OK);
  EXPECT_EQ(csp.GenerateRandom(buffer, sizeof(buffer)), CSP_OK);
  // With the source gone the draw falls through to the generator, so it succeeds without touching
  // the source. GenerateSourceSequence has no such fallback and reports the missing source.
  EXPECT_EQ(source.nDraws, 1);
  EXPECT_EQ(csp.GenerateSourceSequence(buffer, sizeof(buffer)), CSP_NO_PARAMETER);
}

TEST_F(FakeCSPTest, KeyDeviceOnlyWhileFlagFourIsSet) {
  RecordingDevice device;
  BYTE hash[32] = {1}, signature[64];
  DSTU4145Parameters p = SomeParameters();
  DSTU4145ParametersRecord r = {};
  // The whole flags word comes back: initialised, no random source, the device.
  EXPECT_EQ(csp.SetKeyDevice(&device), static_cast<DWORD>(CSP_FLAG_INITIALIZED | CSP_FLAG_KEY_DEVICE));
  // The private key is null, so the signature has to come from the device. It receives the
  // caller's own pointers unchanged, without a key among them.
  ASSERT_EQ(csp.DSTU4145SignHash(hash, &p, &r, nullptr, signature), CSP_OK);
  const RecordingDevice::Call* c = device.Last(2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->args, (std::vector<const void*>{&p, &r, hash, signature}));
  EXPECT_EQ(csp.SetKeyDevice(nullptr), static_cast<DWORD>(CSP_FLAG_INITIALIZED));
  // Neither a private key nor a device is left to sign with, and the device's count stays at one.
  EXPECT_EQ(csp.DSTU4145SignHash(hash, &p, &r, nullptr, signature), CSP_NO_PARAMETER);
  EXPECT_EQ(device.Count(2), 1);
}

TEST_F(FakeCSPTest, AnExceptionBecomes15) {
  // Sources are supplied by the caller and may throw. The exception has to come back as a result
  // code instead of leaving the facade.
  struct ThrowingSource : IRandomSource {
    BOOL GenerateSequence(BYTE*, DWORD) override { throw std::runtime_error("device gone"); }
  } source;
  AlgorithmParameterSet set = {&source, nullptr, nullptr};
  BYTE buffer[16];
  EXPECT_EQ(csp.GenerateSourceSequenceWithParams(&set, buffer, sizeof(buffer)), CSP_PROVIDER_FAILED);
  // StoreRandomSource only keeps the pointer, whereas SetRandomSource also exercises the source,
  // so the throw already surfaces while setting it.
  EXPECT_EQ(csp.SetRandomSource(&source), CSP_PROVIDER_FAILED);
}

TEST_F(FakeCSPTest, AliasesBehaveAsTheirTargets) {
  DSTU4145Parameters p = SomeParameters(), bad = {};
  bad.M = 0xDEAD;
  DSTU4145ParametersRecord r = {};
  EXPECT_EQ(csp.DSTU4145CheckParametersEx(&p, &r), csp.DSTU4145CheckParameters(&p, &r));
  EXPECT_EQ(csp.DSTU4145CheckParametersEx(&bad, &r), CSP_PARAMETERS_REJECTED);
  EXPECT_EQ(csp.DSTU4145CheckParameters(&bad, &r), CSP_PARAMETERS_REJECTED);
  EXPECT_EQ(base.Arg("DSTU4145AcquireState", 0), 1u);  // the stand-alone check uses mode 1
  BYTE key[32] = {1}, iv[8] = {2};
  GOST28147Context* pContext = nullptr;
  ASSERT_EQ(csp.GOST28147DecryptDataGOFBBegin(nullptr, key, iv, &pContext), CSP_OK);
  ASSERT_NE(pContext, nullptr);
  // The context was begun for decryption and is released through the encrypt form on purpose, to
  // show that both names accept the same state.
  EXPECT_EQ(csp.GOST28147ReleaseGOFBEncryptState(&pContext), CSP_OK);
  // A pointer to a null context and a null pointer are both accepted, so callers may release
  // without checking first.
  GOST28147Context* pNone = nullptr;
  EXPECT_EQ(csp.GOST28147ReleaseGOFBDecryptState(&pNone), CSP_OK);
  EXPECT_EQ(csp.GOST28147ReleaseGOFBDecryptState(nullptr), CSP_OK);
}
