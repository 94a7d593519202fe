/*
 * Checks the start and stop of the ovsign library: the order of the steps, what a failing step
 * leaves behind, working directories, the UI mode, and the exports before and after
 * initialisation. The Lifecycle tests put a recording table in TheComponents(), so a call to
 * OVInitialize or OVFinalize passes through wrappers that log to the global g_Rec before most of
 * them go on to the production step. Doubles stand in for the outside libraries and keep a log of
 * their own. The RealStart tests use the production table over built libraries, and the last test
 * opens the shared library itself. Recorder, table and library state are process-wide, so each
 * Lifecycle test resets them in SetUp and puts the production table back in TearDown.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <thread>
#include <string>
#include <vector>

#include "frame/ExportGuard.h"
#include "frame/testing/FrameDoubles.h"
#include "frame/testing/FrameTestSupport.h"
#include "frame/OperatorMessages.h"
#include "library/Library.h"
#include "documents/DocumentLibrariesStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "settings/CASettings.h"
#include "settings/SettingsStartup.h"

using frametest::BoxCapture;
using frametest::DoubleBinding;
using Lines = std::vector<std::string>;

namespace {

// Every component step goes through a recorder: it notes the call and the
// working directory, fails when asked, and otherwise runs the production
// step (the providers and the formats adapter only pretend).
struct Recorder {
  // Starts and stops share this one list in the order they happen, told apart by the prefixes
  // "start:" and "stop:".
  std::vector<std::string> calls;
  // Starts not yet matched by a stop, by step name. After a complete teardown each count is back
  // at 0.
  std::map<std::string, int> started;
  // One entry per start, taken on entering the step. Stops add nothing here, so the index follows
  // the start order and not the index in calls.
  std::vector<std::string> directories;
  // The step that is to fail, by the name its wrapper passes to Enter; a name no wrapper uses
  // would inject nothing.
  std::string failStep;
  DWORD failCode = 0;
} g_Rec;

std::string CurrentDirectory() {
  char sz[PATH_MAX];
  return getcwd(sz, sizeof(sz)) ? sz : "";
}

// Logs the attempt before deciding its fate, so a step told to fail still appears among the
// starts. True means the caller must fail without running the step.
bool Enter(const char* pszStep) {
  g_Rec.calls.push_back(std::string("start:") + pszStep);
  g_Rec.directories.push_back(CurrentDirectory());
  return g_Rec.failStep == pszStep;
}

// Counts a step as started on 0 and also on OV_ERROR_READ_SETTINGS, because incomplete settings do
// not abort the start and the step still has to be stopped later. With another code, such as 3,
// the count stays as it was.
DWORD Done(const char* pszStep, DWORD r) {
  if (r == 0 || r == OV_ERROR_READ_SETTINGS)
    g_Rec.started[pszStep]++;
  return r;
}

// A stop is logged only against an earlier counted start. Teardown may therefore call the stop of
// a step that failed or never ran without adding a line that would upset the order comparison.
void Stop(const char* pszStep) {
  if (g_Rec.started[pszStep] > 0) {
    g_Rec.started[pszStep]--;
    g_Rec.calls.push_back(std::string("stop:") + pszStep);
  }
}

// The conditional evaluates the call only when Enter returns false, so an injected failure never
// reaches the production step and is not counted as started. It has to be a macro: as a function
// argument, the call would run before Enter had logged it.
#define FAIL_OR(step, call) (Enter(step) ? g_Rec.failCode : Done(step, (call)))
// At namespace scope so that the lambdas below can use it without a capture; a lambda with a
// capture would not convert to the plain function pointers of LibraryComponents.
const LibraryComponents& d = TheDefaultComponents();

// Begins with a copy of the production table, so entries not replaced here, such as
// IsDialogLibraryLoaded and FileStoreRefresh, keep their production functions.
LibraryComponents RecordingComponents() {
  LibraryComponents c = TheDefaultComponents();
  c.CSPCreateAndInitialize = [] { return FAIL_OR("CSP", 0); };
  c.CSPDestroy = [] { Stop("CSP"); };
  c.CSPICreateAndInitialize = [] { return FAIL_OR("CSPI", 0); };
  c.CSPIDestroy = [] { Stop("CSPI"); };
  c.FormatsCreate = [] { return FAIL_OR("Formats", 0); };
  c.FormatsDestroy = [] { Stop("Formats"); };
  c.CASettingsInitialize = [](HKEY h, const char* p, BOOL b, const char* s, DWORD u, BOOL m) -> DWORD {
    return FAIL_OR("CASettings", d.CASettingsInitialize(h, p, b, s, u, m));
  };
  // The stop is logged first and the production finaliser then runs whatever the count says. The
  // other wrappers that forward their stop work the same way.
  c.CASettingsFinalize = []() -> DWORD {
    Stop("CASettings");
    return d.CASettingsFinalize();
  };
  c.InitializeCryptoOperations = [] { return FAIL_OR("CryptoOperations", d.InitializeCryptoOperations()); };
  c.FinalizeCryptoOperations = [] {
    Stop("CryptoOperations");
    d.FinalizeCryptoOperations();
  };
  c.FileStoreInitialize = [](DWORD f) { return FAIL_OR("FileStore", d.FileStoreInitialize(f)); };
  c.FileStoreFinalize = [] {
    Stop("FileStore");
    d.FileStoreFinalize();
  };
  c.KeyMediaInitialize = [](DWORD f) { return FAIL_OR("KeyMedia", d.KeyMediaInitialize(f)); };
  c.KeyMediaFinalize = [] {
    Stop("KeyMedia");
    d.KeyMediaFinalize();
  };
  c.NetInitialize = [](BOOL b, DWORD cp) { return FAIL_OR("Net", d.NetInitialize(b, cp)); };
  c.NetFinalize = [] {
    Stop("Net");
    d.NetFinalize();
  };
  c.LoadGUI = [] { return FAIL_OR("GUI", d.LoadGUI()); };
  c.UnloadGUI = []() -> DWORD {
    Stop("GUI");
    return d.UnloadGUI();
  };
  c.XMLLibraryInitialize = [] { return FAIL_OR("XML", d.XMLLibraryInitialize()); };
  c.XMLLibraryFinalize = [] {
    Stop("XML");
    d.XMLLibraryFinalize();
  };
  // PDF pretends too: its start yields 0 or the injected code, and neither direction calls the
  // production step.
  c.PDFLibraryInitialize = [] { return FAIL_OR("PDF", 0); };
  c.PDFLibraryFinalize = [] { Stop("PDF"); };
  // This step reports success as a BOOL, so it cannot use FAIL_OR, where 0 means success. An
  // injected failure returns FALSE and ignores failCode. The start is counted before the
  // production call, whatever that call then returns.
  c.OVSettingsInitialize = [](HKEY h, const char* p, BOOL b, const char* s, BOOL f) -> BOOL {
    if (Enter("OVSettings"))
      return FALSE;
    Done("OVSettings", 0);
    return d.OVSettingsInitialize(h, p, b, s, f);
  };
  c.OVSettingsFinalize = []() -> BOOL {
    Stop("OVSettings");
    return d.OVSettingsFinalize();
  };
  c.SCCManagerCreate = [] { return FAIL_OR("SCCManager", d.SCCManagerCreate()); };
  c.SCCManagerRelease = [] {
    Stop("SCCManager");
    d.SCCManagerRelease();
  };
  c.CtxRegistriesCreate = [] { return FAIL_OR("CtxRegistries", d.CtxRegistriesCreate()); };
  c.CtxRegistriesDestroy = [] {
    Stop("CtxRegistries");
    d.CtxRegistriesDestroy();
  };
  c.RemsigClientInitialize = [] { return FAIL_OR("Remsig", d.RemsigClientInitialize()); };
  c.RemsigClientFinalize = [] {
    Stop("Remsig");
    d.RemsigClientFinalize();
  };
  return c;
}

// The names must match those passed to Enter, and the order is the one the start has to follow.
// Its size, 15, also serves as the expected number of stops after a full start.
const Lines kStartOrder = {"CSP",      "CSPI", "Formats", "CASettings", "CryptoOperations", "FileStore",
                           "KeyMedia", "Net",  "GUI",     "XML",        "PDF",              "OVSettings",
                           "SCCManager", "CtxRegistries", "Remsig"};

// The fixture for a start over doubles. m_doubles is a member, so it is built before SetUp and
// destroyed after TearDown; the OVFinalize in TearDown still finds the doubles bound.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Rec = Recorder();
    TheComponents() = RecordingComponents();
    TheLibraryState().SetUIMode(1);
    TheLibraryState().SetForbidChdir(0);
    TheLibraryState().SetKeyMediaSoftwareMode(0);
    // Taken before any start, since a start may change the working directory while its steps run.
    // TearDown and the directory tests compare with this value.
    m_cwd = CurrentDirectory();
    // Never the user's own settings.
    m_settings = ::testing::TempDir() + "frame_lifecycle_" + std::to_string(GetCurrentProcessId()) + ".reg";
    // The process id in the name keeps parallel runs apart, but ids are reused, so a file left by
    // an earlier run is removed before the settings code can read it.
    remove(m_settings.c_str());
    RegSetRegFilePath(m_settings.c_str());
  }
  // OVFinalize comes first, while the recording table is still in place, so that a test which
  // ended early at an ASSERT is stopped through the same wrappers that started it. After a test
  // that has already finalised, it does nothing more.
  void TearDown() override {
    OVFinalize();
    TheComponents() = TheDefaultComponents();
    TheLibraryState().SetUIMode(1);
    TheLibraryState().SetForbidChdir(0);
    EXPECT_EQ(CurrentDirectory(), m_cwd);
    // Repeats the restore even when the check above has failed, so one test that strays does not
    // move the tests after it.
    chdir(m_cwd.c_str());
    RegSetRegFilePath(nullptr);
    remove(m_settings.c_str());
  }
  // Picks the entries that begin with the prefix and cuts it off: with "start:", the entry
  // "start:GUI" gives "GUI" and "stop:GUI" is left out. Order and duplicates are kept.
  Lines Calls(const char* pszPrefix) const {
    Lines out;
    for (const std::string& call : g_Rec.calls)
      if (call.rfind(pszPrefix, 0) == 0)
        out.push_back(call.substr(strlen(pszPrefix)));
    return out;
  }
  // Looks at both sides of a teardown: the recorder's counts, and the module handles, which must
  // be null again once a library is unloaded.
  void ExpectNothingStarted() const {
    for (const auto& entry : g_Rec.started)
      EXPECT_EQ(entry.second, 0) << entry.first << " left started";
    EXPECT_EQ(TheOutsideLibraries().PKILibrary.hModule, nullptr);
    EXPECT_EQ(TheOutsideLibraries().XMLLibrary.hModule, nullptr);
    EXPECT_EQ(TheOutsideLibraries().ConnectorsLibrary.hModule, nullptr);
    EXPECT_EQ(TheOutsideLibraries().LDAPLibrary.hModule, nullptr);
    EXPECT_EQ(TheOutsideLibraries().KeyMediaLibrary.hModule, nullptr);
    EXPECT_EQ(TheOutsideLibraries().GUILibrary.hModule, nullptr);
    EXPECT_FALSE(OVIsInitialized());
  }

  DoubleBinding m_doubles;
  std::string m_cwd;
  std::string m_settings;
};

TEST_F(Lifecycle, StartsInOrderAndTearsDownInReverse) {
  BoxCapture capture;
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_TRUE(OVIsInitialized());
  EXPECT_EQ(Calls("start:"), kStartOrder);
  // A snapshot of the doubles' log. Its length later marks where the entries of the stop begin in
  // the full log.
  Lines doublesAfterStart = m_doubles.Log();
  OVFinalize();
  Lines stops = Calls("stop:");
  Lines started = Calls("start:");
  // The expected stops are built from the recorded starts read backwards, so the last step
  // started, Remsig, must be the first one stopped.
  EXPECT_EQ(stops, Lines(started.rbegin(), started.rend()));
  ExpectNothingStarted();
  EXPECT_TRUE(capture.boxes.empty());

  // The outside libraries come and go in the same orders.
  EXPECT_EQ(doublesAfterStart, (Lines{"load:dirclient", "LDAPClientGetInterface", "Directory::CancelSearches 0",
                                      "load:tokenio", "load:authlink",
                                      "CAConnectorsGetInterface", "load:authui", "AUTHUIGetInterface",
                                      "AuthUI::SetPrivateKeyManager", "AuthUI::SetEventsLog", "load:ovdsig",
                                      "XMLGetInterface", "IXML::Initialize"}));
  Lines all = m_doubles.Log();
  EXPECT_EQ(Lines(all.begin() + doublesAfterStart.size(), all.end()),
            (Lines{"Directory::CancelSearches 1", "IXML::Finalize", "unload:ovdsig", "AuthUI::Release", "unload:authui",
                   "unload:authlink", "KMFinalize",
                   "unload:tokenio", "unload:dirclient"}));
}

// ovdsig refusing to start is no failure of the library's start (as for the
// other document libraries), but it is stopped and unloaded at once, and the
// XML exports then find no library.
TEST_F(Lifecycle, AnXMLLibraryThatRefusesToStartIsStoppedAndUnloaded) {
  BoxCapture capture;
  m_doubles.Fail("IXML::Initialize");
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_EQ(TheOutsideLibraries().XMLLibrary.hModule, nullptr);
  // Points at itself just to be non-null; the null check after the call then proves that the
  // export cleared it.
  void* pXML = &pXML;
  EXPECT_EQ(XMLLibraryForOperation(&pXML), 1u);
  EXPECT_EQ(pXML, nullptr);
  Lines log = m_doubles.Log();
  auto at = std::find(log.begin(), log.end(), "XMLGetInterface");
  ASSERT_NE(at, log.end());
  // Takes four entries from the interface request on, or fewer if the log ends sooner, so a short
  // log fails the comparison instead of reading past its end.
  EXPECT_EQ(Lines(at, at + std::min<ptrdiff_t>(4, log.end() - at)),
            (Lines{"XMLGetInterface", "IXML::Initialize", "IXML::Finalize", "unload:ovdsig"}));
  OVFinalize();
  ExpectNothingStarted();
}

// Fails one step per case. The returned code is mostly the injected one, but OVSettings has only a
// BOOL to report and ends as 6, and the 1 from CtxRegistries and Remsig also becomes 6. XML and
// PDF are absent because their failure does not fail the start.
TEST_F(Lifecycle, AFailingStepReturnsItsCodeAndLeavesNothingStarted) {
  struct Case {
    const char* step;
    DWORD injected;
    DWORD expected;
  } cases[] = {
      {"CSP", 3, 3},           {"CSP", 34, 34},         {"CSPI", 3, 3},
      {"Formats", 3, 3},       {"Formats", 33, 33},     {"CASettings", 11, 11},
      {"CryptoOperations", 34, 34}, {"FileStore", 49, 49}, {"KeyMedia", 3, 3},
      {"Net", 65535, 65535},   {"GUI", 3, 3},           {"OVSettings", 0, 6},
      {"SCCManager", 6, 6},    {"CtxRegistries", 1, 6}, {"Remsig", 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    g_Rec = Recorder();
    g_Rec.failStep = c.step;
    g_Rec.failCode = c.injected;
    BoxCapture capture;
    EXPECT_EQ(OVInitialize(), c.expected);
    ExpectNothingStarted();
    Lines started = Calls("start:");
    // The failing step must be the last one attempted: the start goes no further after it.
    EXPECT_EQ(started.back(), c.step);
    ASSERT_EQ(capture.boxes.size(), 1u);
    // Only the beginning of the message is compared, as the error description that follows differs
    // from code to code.
    EXPECT_EQ(capture.boxes[0].text.rfind("Виникла помилка при ініціалізації криптографічної бібліотеки\n"
                                          "Опис помилки: ", 0), 0u)
        << capture.boxes[0].text;
    // The lock is free again and a clean start still works.
    g_Rec.failStep.clear();
    EXPECT_EQ(OVInitialize(), 0u);
    OVFinalize();
    ExpectNothingStarted();
  }
}

// The start must return 0 although the step gave 65534. The failed step was never counted, so the
// later stop leaves its count at 0.
TEST_F(Lifecycle, DocumentLibrariesMayFail) {
  for (const char* step : {"XML", "PDF"}) {
    g_Rec = Recorder();
    g_Rec.failStep = step;
    g_Rec.failCode = 65534;
    EXPECT_EQ(OVInitialize(), 0u) << step;
    OVFinalize();
    ExpectNothingStarted();
  }
}

// Here the doubles of the outside libraries fail, not the recorder, so the codes come from the
// production steps. The formats adapter is put back to production for the first part, and the UI
// mode is off to keep the dialog library out until its own cases.
TEST_F(Lifecycle, OutsideLibraryFailuresThroughTheRealSteps) {
  TheComponents().FormatsCreate = TheDefaultComponents().FormatsCreate;
  TheComponents().FormatsDestroy = TheDefaultComponents().FormatsDestroy;
  TheLibraryState().SetUIMode(0);

  m_doubles.Bind(TheOutsideLibraries().PKILibrary, "/none", "asnforms.dylib");
  EXPECT_EQ(OVInitialize(), 3u);
  ExpectNothingStarted();
  m_doubles.Bind(TheOutsideLibraries().PKILibrary, "/partial", "asnforms.dylib");
  EXPECT_EQ(OVInitialize(), 3u);
  ExpectNothingStarted();

  m_doubles.Bind(TheOutsideLibraries().PKILibrary, "", "asnforms.dylib");
  // Drops the entries of the two failed starts above, because the log is compared as a whole
  // below.
  m_doubles.ClearLog();
  m_doubles.Fail("PKIGetInterface");
  EXPECT_EQ(OVInitialize(), 33u);
  ExpectNothingStarted();
  // PKIInitialize had succeeded before the interface request failed, so it has to be undone by
  // PKIFinalize before the library is unloaded.
  EXPECT_EQ(m_doubles.Log(),
            (Lines{"load:asnforms", "PKIInitialize", "PKIGetInterface", "PKIFinalize", "unload:asnforms"}));

  // Without the key-media library or the connectors: their own codes.
  TheComponents().FormatsCreate = RecordingComponents().FormatsCreate;
  TheComponents().FormatsDestroy = RecordingComponents().FormatsDestroy;
  m_doubles.Fail("");
  m_doubles.Bind(TheOutsideLibraries().KeyMediaLibrary, "/none", "tokenio.dylib");
  EXPECT_EQ(OVInitialize(), 3u);
  ExpectNothingStarted();
  TheLibraryState().SetKeyMediaSoftwareMode(1);  // no key-media library needed then
  EXPECT_EQ(OVInitialize(), 0u);
  OVFinalize();
  TheLibraryState().SetKeyMediaSoftwareMode(0);
  m_doubles.Bind(TheOutsideLibraries().KeyMediaLibrary, "", "tokenio.dylib");
  m_doubles.Fail("CAConnectorsGetInterface");
  EXPECT_EQ(OVInitialize(), 65535u);
  ExpectNothingStarted();
  m_doubles.Fail("");
  TheLibraryState().SetUIMode(1);
  // The same library gives two codes: 65535 when it loads but hands out no interface, and 3 in the
  // next case, where it cannot be loaded at all.
  m_doubles.Fail("AUTHUIGetInterface");
  EXPECT_EQ(OVInitialize(), 65535u);
  ExpectNothingStarted();
  m_doubles.Bind(TheOutsideLibraries().GUILibrary, "/none", "authui.dylib");
  EXPECT_EQ(OVInitialize(), 3u);
  ExpectNothingStarted();
}

TEST_F(Lifecycle, IncompleteSettingsAreNoFailure) {
  const LibraryComponents saved = TheComponents();
  // Counts itself as started although it returns an error code, because the start carries on and
  // the matching stop must be recorded. The production step is not run, so this step reads no
  // settings groups.
  TheComponents().CASettingsInitialize = [](HKEY, const char*, BOOL, const char*, DWORD, BOOL) -> DWORD {
    Enter("CASettings");
    g_Rec.started["CASettings"]++;
    return OV_ERROR_READ_SETTINGS;
  };
  EXPECT_EQ(OVInitialize(), 0u);
  EXPECT_TRUE(OVIsInitialized());
  // The basic groups were not read by the settings service.
  EXPECT_EQ(TheSettingsMasks().Loaded() & 0x1F, 0u);
  OVFinalize();
  ExpectNothingStarted();
  TheComponents() = saved;
  // With the five basic groups stored the service reads them itself.
  {
    // Lives in its own block, so the object is gone before the library starts and reads the stored
    // groups.
    CASettings settings(nullptr, nullptr, FALSE, "", FALSE);
    FileStoreSettings fileStore = {"store", 0, 1, 1, 0, 0, 1, 3600};
    ProxySettings proxy = {};
    TSPSettings tsp = {};
    OCSPSettings ocsp = {};
    LDAPSettings ldap = {};
    ASSERT_TRUE(settings.SetFileStoreSettings(&fileStore) && settings.SetProxySettings(&proxy) &&
                settings.SetTSPSettings(&tsp) && settings.SetOCSPSettings(&ocsp) && settings.SetLDAPSettings(&ldap));
  }
  EXPECT_EQ(OVInitialize(), 0u);
  // 0x1F is the five lowest bits, one for each basic group stored above; with the step replaced,
  // the same mask gave 0. TearDown stops the library.
  EXPECT_EQ(TheSettingsMasks().Loaded() & 0x1F, 0x1Fu);
}

// A second OVInitialize succeeds without running a step and needs no OVFinalize of its own: one
// call stops the whole library, and a further one adds no stops.
TEST_F(Lifecycle, InitializeTwiceFinalizeOnce) {
  EXPECT_EQ(OVInitialize(), 0u);
  size_t nCalls = g_Rec.calls.size();
  EXPECT_EQ(OVInitialize(), 0u);
  EXPECT_EQ(g_Rec.calls.size(), nCalls);
  OVFinalize();
  ExpectNothingStarted();
  EXPECT_EQ(Calls("stop:").size(), kStartOrder.size());
  OVFinalize();  // nothing more
  EXPECT_EQ(Calls("stop:").size(), kStartOrder.size());
  // 4095 is 0xFFF, so the twelve lowest bits are set again once the library has stopped.
  EXPECT_EQ(TheSettingsMasks().ToSave(), 4095u);
}

TEST_F(Lifecycle, ConcurrentInitializeStartsOnce) {
  std::vector<std::thread> threads;
  // Filled with 99, so a thread that stored no result would show up. Each thread writes its own
  // element, and the vector is read only after the joins, so no lock is needed.
  std::vector<DWORD> results(4, 99);
  for (size_t i = 0; i < results.size(); i++)
    threads.emplace_back([&results, i] { results[i] = OVInitialize(); });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(results, std::vector<DWORD>(4, 0));
  EXPECT_EQ(Calls("start:"), kStartOrder);
  OVFinalize();
  ExpectNothingStarted();
}

TEST_F(Lifecycle, UIModeOffStoresDefaultsAndLoadsNoDialogs) {
  // Set before the start, when there is no dialog library to unload, so the call just stores the
  // mode and returns 0.
  ASSERT_EQ(OVSetUIMode(FALSE), 0u);
  EXPECT_EQ(OVInitialize(), 0u);
  EXPECT_EQ(TheKeyMediaSettingsCache().Record.dwSourceType, 1u);
  EXPECT_EQ(TheKeyMediaSettingsCache().Record.bShowErrors, 0u);
  Lines started = Calls("start:");
  EXPECT_EQ(std::count(started.begin(), started.end(), "GUI"), 0);
  EXPECT_EQ(TheOutsideLibraries().GUILibrary.hModule, nullptr);

  // Switching it on while initialised loads the dialog library; off unloads it.
  EXPECT_EQ(OVSetUIMode(TRUE), 0u);
  EXPECT_NE(TheOutsideLibraries().GUILibrary.hModule, nullptr);
  EXPECT_EQ(OVSetUIMode(FALSE), 0u);
  EXPECT_EQ(TheOutsideLibraries().GUILibrary.hModule, nullptr);

  // A dialog library that cannot be loaded: its code, the mode stays stored.
  m_doubles.Bind(TheOutsideLibraries().GUILibrary, "/none", "authui.dylib");
  // The load fails with 3, yet the mode reads 1 afterwards and the library goes on running; a
  // failed switch does not undo the start.
  EXPECT_EQ(OVSetUIMode(TRUE), 3u);
  EXPECT_EQ(TheLibraryState().UIMode(), 1u);
  EXPECT_TRUE(OVIsInitialized());
}

// readlink adds no terminating zero, so the string is built from the returned length. For
// /a/b/test the result is /a/b; if readlink fails, the result is empty.
std::string ProgramDirectory() {
  char sz[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", sz, sizeof(sz) - 1);
  std::string path(sz, n > 0 ? n : 0);
  return path.substr(0, path.rfind('/'));
}

TEST_F(Lifecycle, WorkingDirectory) {
  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_EQ(CurrentDirectory(), m_cwd);
  // The providers start in the library's directory, the settings service in
  // the settings path (the working directory here).
  ASSERT_GE(g_Rec.directories.size(), 4u);
  // realpath resolves symbolic links, so the two spellings of the directory can be compared as
  // text.
  char szReal[PATH_MAX];
  std::string moduleDir = realpath(ProgramDirectory().c_str(), szReal) ? szReal : "";
  // Index 0 is CSP and index 3 is CASettings, as in kStartOrder. A step inserted before them would
  // shift these numbers.
  EXPECT_EQ(g_Rec.directories[0], moduleDir);
  EXPECT_EQ(g_Rec.directories[3], m_cwd);
  OVFinalize();

  // Cleared after the stop, when no step is counted as started, so the loop below sees just the
  // directories of the second run.
  g_Rec = Recorder();
  TheLibraryState().SetForbidChdir(1);
  ASSERT_EQ(OVInitialize(), 0u);
  // Switching the dialogs off and on loads the dialog library again in a running library, which
  // adds one more recorded directory to the check.
  EXPECT_EQ(OVSetUIMode(FALSE), 0u);
  EXPECT_EQ(OVSetUIMode(TRUE), 0u);
  OVFinalize();
  for (const std::string& dir : g_Rec.directories)
    EXPECT_EQ(dir, m_cwd);
  EXPECT_EQ(CurrentDirectory(), m_cwd);
}

TEST_F(Lifecycle, ExportsBeforeInitialization) {
  BoxCapture capture;
  bool bRan = false;
  // Before initialisation the guard returns 1 and shows a message without running the body; bRan
  // proves the latter. Once the library runs, the body's own code passes through, bad_alloc
  // becomes 6 and any other exception 65535, so none leaves the export.
  EXPECT_EQ(OVExport([&]() -> DWORD {
              bRan = true;
              return 0;
            }),
            1u);
  EXPECT_FALSE(bRan);
  ASSERT_EQ(capture.boxes.size(), 1u);
  EXPECT_EQ(capture.boxes[0].text, "Криптографічну бібліотеку не ініціалізовано");
  OVFreeMemory(nullptr);
  EXPECT_FALSE(OVIsInitialized());

  ASSERT_EQ(OVInitialize(), 0u);
  EXPECT_EQ(OVExport([]() -> DWORD { return 35; }), 35u);
  EXPECT_EQ(OVExport([]() -> DWORD { throw std::bad_alloc(); }), 6u);
  EXPECT_EQ(OVExport([]() -> DWORD { throw 1; }), 65535u);
}

// Tests that the file exists, not that it can be loaded: "authui" is looked for as libauthui.so in
// OV_LIB_DIR.
bool LibraryBuilt(const char* pszName) {
  return access((std::string(OV_LIB_DIR) + "/lib" + pszName + ".so").c_str(), F_OK) == 0;
}

// Why the production steps cannot start over the libraries of build/lib
// (empty when they can); a library the tree builds but did not is a failure.
std::string RealStartMissing() {
  // Every library the tree builds for it, and at least the stand-ins.
  std::string libs = std::string(FRAME_REAL_START_LIBS) + ",";
  for (const char* name : {"asnforms", "authlink", "tokenio", "authui"})
    if (libs.find(std::string(name) + ",") == std::string::npos) return std::string(name) + " is not part of this tree";
  // Splits at commas. The comma appended to the list ends the last name too, so "a,b," yields "a"
  // and "b", and empty pieces are skipped.
  for (size_t pos = 0, next; (next = libs.find(',', pos)) != std::string::npos; pos = next + 1)
    if (next > pos) {
      // Records a failure without leaving the function, so several absent libraries are reported
      // in one run. The calling test then stops at its HasFailure check.
      EXPECT_TRUE(LibraryBuilt(libs.substr(pos, next - pos).c_str())) << libs.substr(pos, next - pos);
    }
  // The providers are not the frame's to test: without them there is nothing
  // to start over.
  DWORD rProviders = TheDefaultComponents().CSPCreateAndInitialize();
  // Destroy follows whether or not the creation succeeded, so the probe leaves no provider behind
  // for the real start. The second provider is probed only if the first one started.
  TheDefaultComponents().CSPDestroy();
  if (rProviders == 0) {
    rProviders = TheDefaultComponents().CSPICreateAndInitialize();
    TheDefaultComponents().CSPIDestroy();
  }
  if (rProviders != 0)
    return "the provider facades do not start over the built libraries: " + std::to_string(rProviders);
  return "";
}

// The production steps over the libraries of build/lib, stand-ins included.
TEST(RealStart, InitializesAndFinalizesOverTheBuiltLibraries) {
  std::string missing = RealStartMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  // Separates the two outcomes of the helper: a returned reason skips the test, while a library
  // that should have been built but is absent fails it.
  ASSERT_FALSE(HasFailure());
  std::string settings = ::testing::TempDir() + "frame_settings_" + std::to_string(GetCurrentProcessId());
  ASSERT_EQ(RegSetRegFilePath(settings.c_str()), (LSTATUS)ERROR_SUCCESS);
  BoxCapture capture;
  TheLibraryState().SetUIMode(1);
  DWORD r = OVInitialize();
  ASSERT_EQ(r, 0u) << (capture.boxes.empty() ? "" : capture.boxes[0].text);
  EXPECT_NE(TheOutsideLibraries().PKILibrary.hModule, nullptr);
  EXPECT_NE(TheOutsideLibraries().ConnectorsLibrary.hModule, nullptr);
  EXPECT_NE(TheOutsideLibraries().KeyMediaLibrary.hModule, nullptr);
  EXPECT_NE(TheOutsideLibraries().GUILibrary.hModule, nullptr);
  OVFinalize();
  EXPECT_FALSE(OVIsInitialized());
  EXPECT_EQ(TheOutsideLibraries().PKILibrary.hModule, nullptr);
  EXPECT_EQ(TheOutsideLibraries().ConnectorsLibrary.hModule, nullptr);
  EXPECT_EQ(TheOutsideLibraries().KeyMediaLibrary.hModule, nullptr);
  EXPECT_EQ(TheOutsideLibraries().GUILibrary.hModule, nullptr);
  EXPECT_TRUE(capture.boxes.empty());
  RegSetRegFilePath(nullptr);
  remove(settings.c_str());
}

// The settings value and the run-time parameters reach the formats object
// itself, not only the parameters' own flags.
TEST(RealStart, FormatsFlagsFollowSettingsAndRuntimeParameters) {
  std::string missing = RealStartMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  ASSERT_FALSE(HasFailure());
  std::string settings = ::testing::TempDir() + "frame_flags_" + std::to_string(GetCurrentProcessId());
  ASSERT_EQ(RegSetRegFilePath(settings.c_str()), (LSTATUS)ERROR_SUCCESS);
  {
    // The value is written before OVInitialize, so that the start itself has to carry it into the
    // formats object.
    CASettings store(nullptr, nullptr, 0, nullptr, 0);  // the library's own root
    MakePKeyPFXContainerSetting pfx = {1, 1};
    ASSERT_TRUE(store.SetMakePKeyPFXContainer(&pfx));
  }
  BoxCapture capture;
  TheLibraryState().SetUIMode(0);
  ASSERT_EQ(OVInitialize(), 0u);
  SPKIFormats* pFormats = ThePKIFormats();
  ASSERT_NE(pFormats, nullptr);
  EXPECT_EQ(pFormats->GetMakePFXContainer(), 1u);
  // The opposite of the stored 1, so the check below passes only if the running formats object
  // took the new value.
  UINT value = 0;
  ASSERT_EQ(OVSetRuntimeParameter("MakePKeyPFXContainer", &value, sizeof value), 0u);
  EXPECT_EQ(pFormats->GetMakePFXContainer(), 0u);

  SYSTEMTIME utc = {};
  // 10:00 UTC on a July day must come out as 13:00, a summer offset of three hours. With
  // UseUTCTime set to 1 the same input keeps its hour, 10.
  utc.wYear = 2024, utc.wMonth = 7, utc.wDay = 1, utc.wHour = 10;
  SYSTEMTIME out = {};
  ASSERT_TRUE(pFormats->UTCToLocalTime(&utc, &out));
  EXPECT_EQ(out.wHour, 13);
  value = 1;
  ASSERT_EQ(OVSetRuntimeParameter("UseUTCTime", &value, sizeof value), 0u);
  ASSERT_TRUE(pFormats->UTCToLocalTime(&utc, &out));
  EXPECT_EQ(out.wHour, 10);
  value = 0;
  ASSERT_EQ(OVSetRuntimeParameter("UseUTCTime", &value, sizeof value), 0u);
  OVFinalize();
  RegSetRegFilePath(nullptr);
  remove(settings.c_str());
}

TEST(SharedLibrary, ExportsByNameWithTheirSignatures) {
  // RTLD_LOCAL keeps the library's symbols out of the global scope, and each lookup goes through
  // this handle, so the functions found belong to the library and not to the test program.
  void* h = dlopen(OV_LIB_DIR "/libovsign.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
// The pointer type comes from the declaration in ovsign.h, so a listed name the header lacks does
// not compile. dlsym itself checks the name alone. EXPECT is used rather than ASSERT, so several
// missing exports are reported together.
#define CHECK_EXPORT(name)                                                  \
  decltype(&name) p##name = reinterpret_cast<decltype(&name)>(dlsym(h, #name)); \
  EXPECT_NE(p##name, nullptr) << #name;
  // Every export the list names as built, with the signature ovsign.h gives it.
#define EXPORT_OP(slot, name, source) CHECK_EXPORT(name)
// Pending entries expand to nothing and are not looked up.
#define EXPORT_PENDING(slot, name)
#define EXPORT_UNSLOTTED(name, source) CHECK_EXPORT(name)
#include "Exports.def"
#undef EXPORT_OP
#undef EXPORT_PENDING
#undef EXPORT_UNSLOTTED
#undef CHECK_EXPORT
  // The library's own copy answers before initialisation.
  if (pOVGetErrorLangDesc != nullptr) {
    EXPECT_STREQ(pOVGetErrorLangDesc(0, 3), "Executed successfully");
  }
  if (pOVIsInitialized != nullptr) {
    EXPECT_FALSE(pOVIsInitialized());
  }
  // Internal helpers stay hidden.
  EXPECT_EQ(dlsym(h, "_Z12GetErrorTextmm"), nullptr);
  EXPECT_EQ(dlsym(h, "InitializeBaseLibraries"), nullptr);
  // The p-pointers from the macro lead into the library, so they must not be called after this.
  dlclose(h);
}

} // namespace
