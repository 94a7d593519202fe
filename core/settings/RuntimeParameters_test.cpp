/*
 * Checks the runtime parameter table and the two exports over it, first with the library stopped
 * and then with it started on test doubles. Plain tests cover the table's contents, the order of
 * the checks and the values stored. The fixture starts the library with chosen components, and its
 * tests swap hooks, connectors and store state to reach each answer. The state under test is
 * shared by the whole process, so the tests put changed values back for those that follow.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificates/stores/FileStoreStartup.h"
#include "frame/OperatorMessages.h"
#include "frame/RuntimeHooks.h"
#include "frame/testing/FrameDoubles.h"
#include "library/Library.h"
#include "settings/RuntimeParameters.h"
#include "settings/SettingsStartup.h"
#include "settings/testing/SettingsTestSupport.h"


namespace {

// The expected side of the comparison: the fields of RuntimeParameter without its function, since
// a function's effect needs tests of its own.
struct Row {
  const char* name;
  RuntimeCondition condition;
  RuntimeValueKind kind;
};

// The names in the order they are recognised, with when they may be set and
// what values they take.
const Row kTable[] = {
    {"ResolveOIDs", RT_ANY, RT_BOOLEAN},
    {"SaveSettings", RT_ANY, RT_INTEGER},
    {"UIMode", RT_ANY, RT_BOOLEAN},
    {"ShowErrors", RT_ANY, RT_BOOLEAN},
    {"MakePKeyPFXContainer", RT_INITIALIZED, RT_BOOLEAN},
    {"NoCSPSelfTests", RT_ANY, RT_BOOLEAN},
    {"SignIncludeContentTimeStamp", RT_INITIALIZED, RT_BOOLEAN},
    {"SignType", RT_INITIALIZED, RT_INTEGER},
    {"SignIncludeCACertificates", RT_INITIALIZED, RT_BOOLEAN},
    {"FSCalculateFingerprint", RT_INITIALIZED, RT_BOOLEAN},
    {"FPReset", RT_ANY, RT_IGNORED},
    {"ProxyType", RT_ANY, RT_PROXY_TYPE},
    {"KMSoftwareMode", RT_NOT_INITIALIZED, RT_BOOLEAN},
    {"ForbidChdir", RT_NOT_INITIALIZED, RT_BOOLEAN},
    {"ReturnNamedKeyError", RT_ANY, RT_BOOLEAN},
    {"ForceUseTSPFromSettings", RT_ANY, RT_BOOLEAN},
    {"LogEncoding", RT_ANY, RT_CODE_PAGE},
    {"StringEncoding", RT_ANY, RT_CODE_PAGE},
    {"UseUTCTime", RT_INITIALIZED, RT_BOOLEAN},
    {"CheckCertChainOnSignTime", RT_INITIALIZED, RT_BOOLEAN},
    {"ConnectionsTimeout", RT_INITIALIZED, RT_INTEGER},
    {"LogEventsThreshold", RT_INITIALIZED, RT_INTEGER},
    {"ForceFastHardwarePFX", RT_ANY, RT_BOOLEAN},
    {"UseTessgatePrivateKey", RT_ANY, RT_BOOLEAN},
    {"AllowInvalidCRLs", RT_ANY, RT_BOOLEAN},
    {"NoCACertStatusCheck", RT_ANY, RT_BOOLEAN},
    {"DownloadCertCRLs", RT_ANY, RT_BOOLEAN},
    {"NBUDefaultSBoxFallback", RT_ANY, RT_BOOLEAN},
    {"RemsigWaitTimeout", RT_ANY, RT_INTEGER},
};

// Passes the address of its own copy of the value. The default size of 4 is the one the export
// accepts; another size can be given to provoke a refusal.
DWORD Set(const char* pszName, UINT value, DWORD dwSize = 4) {
  return OVSetRuntimeParameter(pszName, &value, dwSize);
}

// Compares by position, so adding, moving or changing an entry in the table needs the same change
// in kTable.
TEST(RuntimeParameters, TableMatchesTheList) {
  size_t n = 0;
  const RuntimeParameter* p = GetRuntimeParameters(&n);
  // A fatal check, because the loop below indexes kTable by the real table's count.
  ASSERT_EQ(n, sizeof(kTable) / sizeof(kTable[0]));
  for (size_t i = 0; i < n; i++) {
    EXPECT_STREQ(p[i].pszName, kTable[i].name);
    EXPECT_EQ(p[i].condition, kTable[i].condition) << kTable[i].name;
    EXPECT_EQ(p[i].kind, kTable[i].kind) << kTable[i].name;
  }
}

// Relies on the library being stopped; the fatal check stops the test at once if another test left
// it running.
TEST(RuntimeParameters, ConditionsAndSizesBeforeInitialization) {
  ASSERT_FALSE(OVIsInitialized());
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    // A size of 8 is larger than this variable, but the export refuses it before it reads any
    // bytes.
    UINT value = 0;
    // The initialised test comes before the size test.
    EXPECT_EQ(OVSetRuntimeParameter(row.name, &value, 8), row.condition == RT_INITIALIZED ? 1u : 2u);
    // With the right size the answer is still 1, which shows that it came from the state and not
    // from the size.
    if (row.condition == RT_INITIALIZED) {
      EXPECT_EQ(Set(row.name, 1), 1u);
    }
  }
  // Names are compared with their case, so this spelling is unknown.
  EXPECT_EQ(Set("resolveoids", 1), 2u);
  EXPECT_EQ(OVSetRuntimeParameter(nullptr, nullptr, 4), 2u);
  EXPECT_EQ(OVSetRuntimeParameter("UIMode", nullptr, 4), 2u);
}

TEST(RuntimeParameters, ValuesAndEffects) {
  // A boolean given as 7 is stored as 1.
  EXPECT_EQ(Set("AllowInvalidCRLs", 7), 0u);
  EXPECT_EQ(TheRuntimeValues().bAllowInvalidCRLs, 1u);
  EXPECT_EQ(Set("AllowInvalidCRLs", 0), 0u);
  EXPECT_EQ(TheRuntimeValues().bAllowInvalidCRLs, 0u);
  EXPECT_EQ(Set("NoCSPSelfTests", 1), 0u);
  // The sum is 2 only when both slots hold 1.
  EXPECT_EQ(TheRuntimeValues().NoSelfTests[0] + TheRuntimeValues().NoSelfTests[1], 2u);
  Set("NoCSPSelfTests", 0);
  EXPECT_EQ(Set("FPReset", 12345), 0u);
  // Showing errors and suppressing them are opposites, so 0 here must read back as 1 below.
  EXPECT_EQ(Set("ShowErrors", 0), 0u);
  EXPECT_EQ(IsErrorDisplaySuppressed(), 1u);
  Set("ShowErrors", 1);
  EXPECT_EQ(IsErrorDisplaySuppressed(), 0u);

  // Code pages: 0 means 1251 for strings; others are refused.
  UINT value = 0;
  EXPECT_EQ(Set("StringEncoding", 0), 0u);
  ASSERT_EQ(OVGetRuntimeParameter("StringEncoding", &value, 4), 0u);
  EXPECT_EQ(value, 1251u);
  // A refused code page must leave the earlier one in force, which the next check confirms.
  EXPECT_EQ(Set("StringEncoding", 866), 2u);
  EXPECT_EQ(TheLibraryState().StringEncoding(), 1251u);
  EXPECT_EQ(Set("StringEncoding", 65001), 0u);
  OVGetRuntimeParameter("StringEncoding", &value, 4);
  EXPECT_EQ(value, 65001u);
  Set("StringEncoding", 1251);
  // The getter has the same size rule as the setter, and it knows no name but StringEncoding.
  EXPECT_EQ(OVGetRuntimeParameter("StringEncoding", &value, 8), 2u);
  EXPECT_EQ(OVGetRuntimeParameter("LogEncoding", &value, 4), 2u);
  EXPECT_EQ(Set("LogEncoding", 1252), 2u);
  EXPECT_EQ(Set("LogEncoding", 1251), 0u);
  EXPECT_EQ(TheLibraryState().LogEncoding(), 1251u);
  Set("LogEncoding", 65001);

  // The proxy type changes only when the settings mark it changeable.
  TheSettingsCaches().ProxyType = {0, 0};
  // With neither the present flag nor the changeable mark, even a valid type is refused.
  EXPECT_EQ(Set("ProxyType", 1), 2u);
  TheSettingsCaches().ProxyType = {1, 0x80000000UL};
  // This refusal comes from the range rule, since the group is now present and marked changeable.
  EXPECT_EQ(Set("ProxyType", 3), 2u);
  EXPECT_EQ(Set("ProxyType", 2), 0u);
  // The unary plus gives the macro a copy of the number instead of a reference to the field. The
  // value is the new type 2 together with the kept mark.
  EXPECT_EQ(+TheSettingsCaches().ProxyType.dwValue, 0x80000002UL);
  TheSettingsCaches().ProxyType = {0, 0};

  // An integer parameter is kept bit for bit, so the mask reads back as 0x21; the full mask is put
  // back afterwards.
  EXPECT_EQ(Set("SaveSettings", 0x21), 0u);
  EXPECT_EQ(TheSettingsMasks().ToSave(), 0x21u);
  TheSettingsMasks().SetToSave(OV_SETTINGS_ALL);
}

// The library started over the doubles; stopped and restored after the test.
class RuntimeParametersWhileInitialized : public ::testing::Test {
 protected:
  // The components must be in place before OVInitialize uses them. A fatal check here leaves only
  // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void Start(const LibraryComponents& components) {
    TheComponents() = components;
    TheLibraryState().SetUIMode(0);
    ASSERT_EQ(OVInitialize(), 0u);
  }
  // A test may have stopped the library itself, hence the check. The default components return
  // only after OVFinalize, so the library stops with the set it was started with.
  void TearDown() override {
    if (OVIsInitialized())
      OVFinalize();
    TheComponents() = TheDefaultComponents();
    TheLibraryState().SetUIMode(1);
  }
  // The members are built before the test body and destroyed after TearDown, so both outlast the
  // running library.
  settingstest::TempSettingsFile file{"runtime"};
  frametest::DoubleBinding doubles;
};

TEST_F(RuntimeParametersWhileInitialized, ConditionsAndSigningOptions) {
  ASSERT_NO_FATAL_FAILURE(Start(settingstest::PretendingComponents()));
  // Parameters reserved for the time before initialization answer 2 while the library runs.
  EXPECT_EQ(Set("ForbidChdir", 1), 2u);
  EXPECT_EQ(Set("KMSoftwareMode", 1), 2u);
  EXPECT_EQ(Set("SignType", 5), 0u);
  EXPECT_EQ(TheSettingsCaches().SignOptions[1], 5u);
  EXPECT_EQ(Set("SignIncludeCACertificates", 0), 0u);
  EXPECT_EQ(TheSettingsCaches().SignOptions[2], 0u);
  OVFinalize();
  // The same call succeeds once the library has been stopped.
  EXPECT_EQ(Set("ForbidChdir", 1), 0u);
  EXPECT_EQ(TheLibraryState().ForbidChdir(), 1u);
  Set("ForbidChdir", 0);
}

// The connector parameters by the connectors in force: none, a version
// below the one that knows the parameter, a version that knows it, and
// connectors that refuse the value.
TEST_F(RuntimeParametersWhileInitialized, ConnectorParametersFollowTheConnectors) {
  LibraryComponents components = settingstest::PretendingComponents();
  // The network start is left out: the test loads the connectors itself.
  components.NetInitialize = [](BOOL, DWORD) { return DWORD(0); };
  components.NetFinalize = [] {};
  ASSERT_NO_FATAL_FAILURE(Start(components));
  // Confirms that no connectors are loaded, which the answers of 1 below depend on.
  ASSERT_EQ(GetConnectorsVersion(), 0u);
  const DWORD dwTimeout = TheRuntimeValues().dwConnectionsTimeout;
  const DWORD dwThreshold = TheRuntimeValues().dwLogEventsThreshold;
  EXPECT_EQ(Set("ConnectionsTimeout", 30), 1u);
  EXPECT_EQ(Set("LogEventsThreshold", 3), 1u);

  // Connectors that cannot tell their version count as version 7.
  doubles.Bind(TheOutsideLibraries().ConnectorsLibrary, "/partial", "authlink.dylib");
  ASSERT_TRUE(LoadConnectorsLibrary());
  ASSERT_EQ(GetConnectorsVersion(), 7u);
  // Version 7 is below both minimums, 10 and 11, so neither value may change.
  EXPECT_EQ(Set("ConnectionsTimeout", 30), 65534u);
  EXPECT_EQ(Set("LogEventsThreshold", 3), 65534u);
  EXPECT_EQ(TheRuntimeValues().dwConnectionsTimeout, dwTimeout);
  EXPECT_EQ(TheRuntimeValues().dwLogEventsThreshold, dwThreshold);
  UnloadConnectorsLibrary();

  doubles.Bind(TheOutsideLibraries().ConnectorsLibrary, "", "authlink.dylib");
  ASSERT_TRUE(LoadConnectorsLibrary());
  // Version 11 is just enough for LogEventsThreshold and more than ConnectionsTimeout needs.
  ASSERT_EQ(GetConnectorsVersion(), 11u);
  EXPECT_EQ(Set("ConnectionsTimeout", 30), 0u);
  EXPECT_EQ(TheRuntimeValues().dwConnectionsTimeout, 30u);
  EXPECT_EQ(Set("LogEventsThreshold", 3), 0u);
  EXPECT_EQ(TheRuntimeValues().dwLogEventsThreshold, 3u);
  const RuntimeHooks saved = TheRuntimeHooks();
  TheRuntimeHooks().SetConnectionsTimeout = [](DWORD) { return 0; };
  TheRuntimeHooks().SetLogEventsThreshold = [](DWORD) { return 0; };
  EXPECT_EQ(Set("ConnectionsTimeout", 40), 2u);
  EXPECT_EQ(Set("LogEventsThreshold", 4), 2u);
  // The accepted 30 and 3 must survive the refused 40 and 4.
  EXPECT_EQ(TheRuntimeValues().dwConnectionsTimeout, 30u);
  EXPECT_EQ(TheRuntimeValues().dwLogEventsThreshold, 3u);
  TheRuntimeHooks() = saved;
  UnloadConnectorsLibrary();
  TheRuntimeValues().dwConnectionsTimeout = dwTimeout;
  TheRuntimeValues().dwLogEventsThreshold = dwThreshold;
}

// "FSCalculateFingerprint" by the state of the certificate store.
TEST_F(RuntimeParametersWhileInitialized, FingerprintsFollowTheCertificateStore) {
  ASSERT_NO_FATAL_FAILURE(Start(settingstest::PretendingComponents()));
  // A count already at zero would make the first answer below prove nothing.
  ASSERT_NE(TheFileStoreState().dwRefCount, 0u);
  const DWORD dwRefCount = TheFileStoreState().dwRefCount;
  const UINT bOpened = TheFileStoreState().bOpened, bFingerprints = TheRuntimeValues().bFSCalculateFingerprint;

  // The count is tested before the open flag, so zero gives 1 whatever the flag holds.
  TheFileStoreState().dwRefCount = 0;
  EXPECT_EQ(Set("FSCalculateFingerprint", 1), 1u);
  TheFileStoreState().dwRefCount = dwRefCount;
  // With the count back and the store closed, the answer changes to 49.
  TheFileStoreState().bOpened = 0;
  EXPECT_EQ(Set("FSCalculateFingerprint", 1), 49u);
  EXPECT_EQ(TheRuntimeValues().bFSCalculateFingerprint, bFingerprints);
  // The stores here have no formats object and never open: the store's
  // own answer comes from a stand-in hook.
  const RuntimeHooks saved = TheRuntimeHooks();
  TheRuntimeHooks().SetCalculateFingerprints = [](UINT) { return 1; };
  TheFileStoreState().bOpened = 1;
  // The 7 becomes 1 before it reaches the hook, and 1 is what is stored once the hook agrees.
  EXPECT_EQ(Set("FSCalculateFingerprint", 7), 0u);
  EXPECT_EQ(TheRuntimeValues().bFSCalculateFingerprint, 1u);
  TheRuntimeHooks().SetCalculateFingerprints = [](UINT) { return 0; };
  // The refusal must leave the stored 1 in place although 0 was asked for.
  EXPECT_EQ(Set("FSCalculateFingerprint", 0), 49u);
  EXPECT_EQ(TheRuntimeValues().bFSCalculateFingerprint, 1u);
  TheRuntimeHooks() = saved;
  TheFileStoreState().bOpened = bOpened;
  TheRuntimeValues().bFSCalculateFingerprint = bFingerprints;
}

} // namespace
