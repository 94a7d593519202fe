/*
 * Starts and stops the library as one ordered chain of components, called through the s_Components
 * table. OVInitialize takes the exclusive hold, goes through InitializeLibrary and
 * InitializeBaseLibraries to InitializeComponents, then loads the settings and starts the
 * remaining managers. A fatal failure on the way stops what was already started, newest first, and
 * OVFinalize takes the same chain backwards. LibraryStateHold gives a thread a shared hold on the
 * state, so the exclusive side waits until the other threads have let go of theirs.
 */
#include "frame/Library.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "certificates/FileStoreStartup.h"
#include "certificates/NetStartup.h"
#include "cms/CryptoOperationsStartup.h"
#include "contexts/CtxRegistriesStartup.h"
#include "documents/DocumentLibrariesStartup.h"
#include "formats/FormatsStartup.h"
#include "frame/EventsLogStartup.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/GUILibrary.h"
#include "frame/ModuleDirectorySwitch.h"
#include "frame/OperatorMessages.h"
#include "frame/SettingsStartup.h"
#include "keys/KeyMediaStartup.h"
#include "providers/ProviderStartup.h"
#include "remote/RemoteStartup.h"

HMODULE s_hModule = nullptr;
CRITICAL_SECTION s_csLibrary = {nullptr};
BYTE s_bInitialized = 0;
UINT s_bUIMode = 1;
UINT s_bKeyMediaSoftwareMode = 0;
UINT s_bForbidChdir = 0;
char s_szSettingsFilePath[OV_PATH_SIZE] = "";
HKEY s_hSettingsRootKey = nullptr;
char s_szSettingsRegPath[OV_PATH_SIZE] = "";
DWORD s_dwLoadedSettings = 0;
DWORD s_dwUnsavedSettings = 0;
// 4095 is 0xFFF, all twelve low bits set; OVFinalize puts the same value back.
DWORD s_dwSaveSettings = 4095;
// Windows code page numbers: 1251 is Cyrillic, and 65001 below is UTF-8.
DWORD s_dwStringEncoding = 1251;
DWORD s_dwLogEncoding = 65001;

// The entries are positional and must follow the field order of LibraryComponents; two swapped
// entries of the same signature would still compile.
#define OV_DEFAULT_COMPONENTS                                                                                  \
  {                                                                                                            \
    CSPCreateAndInitialize, CSPDestroy, CSPICreateAndInitialize, CSPIDestroy, FormatsCreate, FormatsDestroy,   \
        CASettingsInitialize, CASettingsFinalize, InitializeCryptoOperations, FinalizeCryptoOperations,        \
        FileStoreInitialize, FileStoreFinalize, KeyMediaInitialize, KeyMediaFinalize, NetInitialize,           \
        NetFinalize, LoadGUI, UnloadGUI, IsDialogLibraryLoaded, IsCryptoOperationsInitialized,                 \
        XMLLibraryInitialize, XMLLibraryFinalize, PDFLibraryInitialize, PDFLibraryFinalize, FileStoreRefresh,  \
        OVSettingsInitialize, OVSettingsFinalize, SCCManagerCreate, SCCManagerRelease, CtxRegistriesCreate,    \
        CtxRegistriesDestroy, RemsigClientInitialize, RemsigClientFinalize                                     \
  }

LibraryComponents s_Components = OV_DEFAULT_COMPONENTS;
const LibraryComponents s_DefaultComponents = OV_DEFAULT_COMPONENTS;

namespace {

// Only the first InitializeBaseLibraries works; later calls count.
DWORD s_dwBaseLibrariesRefCount = 0;
// The module whose directory ApplyUIMode loads the dialog library from.
HMODULE s_hBaseModule = nullptr;

// The hold on the library's state: shared by exports, exclusive for
// OVInitialize and OVFinalize. A waiting exclusive holder goes first, so that
// a stream of exports cannot starve it.
class StateLock {
 public:
  void LockShared() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_bExclusive && m_nExclusiveWaiting == 0; });
    m_nShared++;
  }
  void UnlockShared() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the last shared holder can unblock an exclusive waiter, so earlier ones wake nobody.
    if (--m_nShared == 0)
      m_cv.notify_all();
  }
  void Lock() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counted before the wait, because LockShared turns newcomers away as soon as this is nonzero.
    m_nExclusiveWaiting++;
    m_cv.wait(lock, [this] { return !m_bExclusive && m_nShared == 0; });
    m_nExclusiveWaiting--;
    m_bExclusive = true;
  }
  void Unlock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bExclusive = false;
    // Shared and exclusive waiters sleep on the same condition variable, so all are woken and each
    // tests its own condition again.
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  size_t m_nShared = 0;
  size_t m_nExclusiveWaiting = 0;
  bool m_bExclusive = false;
};

StateLock& TheStateLock() {
  static StateLock s_Lock;
  return s_Lock;
}

// How many guarded exports the calling thread is inside.
thread_local unsigned t_nExports = 0;

// OVInitialize and OVFinalize hold the state exclusively and s_csLibrary. The
// export's own shared hold gives way while this is held and comes back when it
// is left. Inside another export of the same thread the exclusive hold would
// wait for that export forever, so it is not taken there.
class LibraryLock {
 public:
  // A count of 1 means the thread is inside this export alone; 2 or more means a nested call,
  // where the exclusive hold is not taken.
  LibraryLock() : m_bHeld(t_nExports == 1) {
    if (!m_bHeld)
      return;
    // The thread's own shared hold must go first, or Lock would wait for it forever. Another
    // thread may initialize or finalize in the gap, so callers test s_bInitialized only after this
    // constructor.
    TheStateLock().UnlockShared();
    TheStateLock().Lock();
    EnterCriticalSection(&s_csLibrary);
  }
  ~LibraryLock() { Leave(); }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
  bool Held() const { return m_bHeld; }
  // May be called early, before a failure is reported; the destructor then finds m_bHeld false and
  // does nothing. The shared hold is taken back at the end because LibraryStateHold will still
  // release it.
  void Leave() {
    if (!m_bHeld)
      return;
    m_bHeld = false;
    LeaveCriticalSection(&s_csLibrary);
    TheStateLock().Unlock();
    TheStateLock().LockShared();
  }

 private:
  bool m_bHeld;
};

void ReportInitializationFailure(DWORD dwCode) {
  ReportError(OV_TEXT("Виникла помилка при ініціалізації криптографічної бібліотеки"), dwCode, FALSE);
}

DWORD StartSettingsService(DWORD dwFlags, HKEY hRootKey, const char* pszRegPath, BOOL bUseSettingsPath,
                           const char* pszSettingsPath) {
  DWORD dwForbidChdir = dwFlags & OV_INIT_FORBID_CHDIR;
  // The fifth argument tells the service about the ban on directory changes. Without the ban, the
  // ScopedDirectory object below lives until the service has returned.
  if (dwForbidChdir != 0)
    return s_Components.CASettingsInitialize(hRootKey, pszRegPath, bUseSettingsPath, pszSettingsPath, 1,
                                             bUseSettingsPath);
  ov::ScopedDirectory directory(pszSettingsPath);
  return s_Components.CASettingsInitialize(hRootKey, pszRegPath, bUseSettingsPath, pszSettingsPath, 0,
                                           bUseSettingsPath);
}

} // namespace

// Only the outermost hold of a thread takes the lock. A nested LockShared would block behind a
// waiting exclusive holder, which itself waits for this thread's first hold.
LibraryStateHold::LibraryStateHold() : m_bTaken(t_nExports == 0) {
  if (m_bTaken)
    TheStateLock().LockShared();
  t_nExports++;
}

LibraryStateHold::~LibraryStateHold() {
  t_nExports--;
  if (m_bTaken)
    TheStateLock().UnlockShared();
}

DWORD InitializeComponents(DWORD dwFlags, HKEY hRootKey, const char* pszRegPath, BOOL bUseSettingsPath,
                           const char* pszSettingsPath, DWORD dwLogCodePage) {
  LibraryComponents& c = s_Components;
  DWORD r = StartSettingsService(dwFlags, hRootKey, pszRegPath, bUseSettingsPath, pszSettingsPath);
  // Unreadable settings do not stop the start: the remaining components come up and the code is
  // returned at the end.
  if (r != 0 && r != OV_ERROR_READ_SETTINGS)
    return r;
  // Kept apart because r is reused by each step below.
  const DWORD dwResult = r;

  // What a later failure has to stop, newest last. The network and dialog
  // stops go in whether or not their flag started them: both are harmless
  // when not started.
  void (*stops[6])();
  size_t nStops = 0;
  // Runs the recorded stops from the newest down and passes the code through. If
  // KeyMediaInitialize fails, three are recorded: file store, crypto operations and settings are
  // stopped in that order.
  auto unwind = [&](DWORD dwCode) {
    while (nStops != 0)
      stops[--nStops]();
    return dwCode;
  };

  // The lambdas capture nothing, which lets them convert to plain function pointers, and they drop
  // whatever the stop returns.
  stops[nStops++] = [] { s_Components.CASettingsFinalize(); };
  if ((r = c.InitializeCryptoOperations()) != 0)
    return unwind(r);
  stops[nStops++] = [] { s_Components.FinalizeCryptoOperations(); };
  if ((r = c.FileStoreInitialize(dwFlags)) != 0)
    return unwind(r);
  stops[nStops++] = [] { s_Components.FileStoreFinalize(); };
  if ((r = c.KeyMediaInitialize(dwFlags)) != 0)
    return unwind(r);
  stops[nStops++] = [] { s_Components.KeyMediaFinalize(); };
  if ((dwFlags & OV_INIT_NETWORK) != 0 &&
      (r = c.NetInitialize((dwFlags & OV_INIT_NETWORK_PROGRESS) != 0, dwLogCodePage)) != 0)
    return unwind(r);
  stops[nStops++] = [] { s_Components.NetFinalize(); };
  if ((dwFlags & OV_INIT_DIALOGS) != 0 && (r = c.LoadGUI()) != 0)
    return unwind(r);

  // The document libraries are optional, and the store may have no
  // directory yet.
  c.XMLLibraryInitialize();
  c.PDFLibraryInitialize();
  c.FileStoreRefresh(TRUE);
  return dwResult;
}

// The exact reverse of the start order in InitializeComponents, so a component stops before those
// it was started after.
DWORD FinalizeComponents() {
  LibraryComponents& c = s_Components;
  c.PDFLibraryFinalize();
  c.XMLLibraryFinalize();
  c.UnloadGUI();
  c.NetFinalize();
  c.KeyMediaFinalize();
  c.FileStoreFinalize();
  c.FinalizeCryptoOperations();
  c.CASettingsFinalize();
  return 0;
}

DWORD InitializeBaseLibraries(HMODULE hModule, DWORD dwFlags, HKEY hRootKey, const char* pszRegPath,
                              const char* pszSettingsPath, BOOL bUseSettingsPath) {
  // Later calls ignore their arguments and only add a count, which FinalizeBaseLibraries must
  // balance: after three calls, the third finalize does the work.
  if (s_dwBaseLibrariesRefCount != 0) {
    s_dwBaseLibrariesRefCount++;
    return 0;
  }
  LibraryComponents& c = s_Components;
  s_hBaseModule = hModule;
  // Restored when this returns, whatever step fails.
  ModuleDirectorySwitch directory(hModule, (dwFlags & OV_INIT_FORBID_CHDIR) != 0);
  RegisterEventsSource(OV_TEXT("Бібліотека підпису"));

  DWORD r = c.CSPCreateAndInitialize();
  if (r != 0)
    return r;
  if ((r = c.CSPICreateAndInitialize()) != 0) {
    c.CSPDestroy();
    return r;
  }
  if ((r = c.FormatsCreate()) != 0) {
    c.CSPIDestroy();
    c.CSPDestroy();
    return r;
  }
  r = InitializeComponents(dwFlags, hRootKey, pszRegPath, bUseSettingsPath, pszSettingsPath, s_dwLogEncoding);
  if (r != 0 && r != OV_ERROR_READ_SETTINGS) {
    c.FormatsDestroy();
    c.CSPIDestroy();
    c.CSPDestroy();
    return r;
  }
  // Set only after success, so a failed start can be repeated and a finalize after it does
  // nothing. OV_ERROR_READ_SETTINGS counts as started.
  s_dwBaseLibrariesRefCount = 1;
  return r;
}

DWORD FinalizeBaseLibraries() {
  if (s_dwBaseLibrariesRefCount == 0 || --s_dwBaseLibrariesRefCount != 0)
    return 0;
  LibraryComponents& c = s_Components;
  // Logged while the components are still running.
  LogEvent(OV_EVENT_FINALIZE, 0);
  FinalizeComponents();
  c.FormatsDestroy();
  c.CSPIDestroy();
  c.CSPDestroy();
  return 0;
}

DWORD InitializeLibrary(HMODULE hModule, DWORD dwFlags, HKEY hRootKey, const char* pszRegPath,
                        const char* pszSettingsPath, BOOL bUseSettingsPath) {
  DWORD r = InitializeBaseLibraries(hModule, dwFlags, hRootKey, pszRegPath, pszSettingsPath, bUseSettingsPath);
  // Written for failure as well as success, with the result code in the entry.
  WriteEventsLog(OV_EVENT_INITIALIZE, r, "", "", TRUE);
  return r;
}

DWORD ApplyUIMode(DWORD dwFlags) {
  LibraryComponents& c = s_Components;
  // Before the start there is nothing to switch; OVInitialize later builds its flags from
  // s_bUIMode.
  if (!c.IsCryptoOperationsInitialized())
    return 0;
  if ((dwFlags & OV_INIT_DIALOGS) == 0) {
    // The load below is also guarded by this test, so mode changes do not pile up counts and one
    // UnloadGUI is enough.
    if (c.IsDialogLibraryLoaded()) {
      DWORD r = c.UnloadGUI();
      if (r != 0)
        return r;
    }
  } else if (!c.IsDialogLibraryLoaded()) {
    // "ForbidChdir" holds here too: authui is found beside winport anyway.
    ModuleDirectorySwitch directory(s_hBaseModule, s_bForbidChdir != 0);
    DWORD r = c.LoadGUI();
    // The directory is put back before the result is examined and before the settings below are
    // applied.
    directory.Restore();
    if (r != 0)
      return r;
  }
  SetCertificateDialogs((dwFlags & OV_INIT_CERTIFICATE_DIALOGS) != 0);
  NetSetShowProgress((dwFlags & OV_INIT_NETWORK_PROGRESS) != 0);
  return 0;
}

bool OVCheckInitialized() {
  if (s_bInitialized)
    return true;
  ReportError(OV_TEXT("Криптографічну бібліотеку не ініціалізовано"), 0, FALSE);
  return false;
}

OV_EXPORT BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
  (void)lpvReserved;
  OVGuardVoid([&] {
    if (fdwReason == DLL_PROCESS_ATTACH) {
      // Kept for OVInitialize, which passes it down as the module whose directory is used during
      // the start.
      s_hModule = hinstDLL;
      // Has to exist before the first LibraryLock enters it.
      InitializeCriticalSection(&s_csLibrary);
    } else if (fdwReason == DLL_PROCESS_DETACH) {
      FileStoreDetach();
      // The lock would outlive the unloaded library otherwise.
      DeleteCriticalSection(&s_csLibrary);
    }
  });
  return TRUE;
}
WP_DLLMAIN(DllMain)

OV_EXPORT OVErrorCode OVInitialize(void) {
  return OVGuard([]() -> DWORD {
    LibraryComponents& c = s_Components;
    LibraryLock lock;
    // Inside another export the start cannot run: the answer is 0 if the library is already up,
    // otherwise a refusal.
    if (!lock.Held())
      return s_bInitialized ? 0 : OV_ERROR_NOT_SUPPORTED;
    // Tested under the exclusive hold, since another thread may have finished the start while this
    // one waited.
    if (s_bInitialized)
      return 0;

    // Both values contain 0x6; UI mode adds 0x301.
    DWORD dwFlags = s_bUIMode ? 0x307 : 0x6;
    if (s_bKeyMediaSoftwareMode)
      dwFlags |= OV_INIT_KEY_MEDIA_SOFTWARE;
    if (s_bForbidChdir)
      dwFlags |= OV_INIT_FORBID_CHDIR;

    char szSettingsPath[OV_PATH_SIZE] = "";
    BOOL bUseSettingsPath = s_szSettingsFilePath[0] != '\0';
    if (bUseSettingsPath) {
      memcpy(szSettingsPath, s_szSettingsFilePath, sizeof(szSettingsPath));
      // The whole buffer is copied, so the terminator is forced in case the source fills it.
      szSettingsPath[OV_PATH_SIZE - 1] = '\0';
    } else {
      DWORD cch = GetCurrentDirectory(OV_PATH_SIZE - 1, szSettingsPath);
      // When the buffer is too small, GetCurrentDirectory returns the size it needs, so a result
      // at or above the limit means no usable path; the start goes on with an empty one.
      if (cch == 0 || cch >= OV_PATH_SIZE - 1)
        szSettingsPath[0] = '\0';
    }

    DWORD r = InitializeLibrary(s_hModule, dwFlags, s_hSettingsRootKey, s_szSettingsRegPath, szSettingsPath,
                                bUseSettingsPath);
    if (r != 0 && r != OV_ERROR_READ_SETTINGS) {
      // The exclusive hold is given up first, so that other exports are not held back while the
      // failure is reported.
      lock.Leave();
      ReportInitializationFailure(r);
      return r;
    }

    UINT dwStringEncoding = static_cast<UINT>(s_dwStringEncoding);
    XMLSetParameter("StringEncoding", &dwStringEncoding, sizeof(dwStringEncoding));
    // With r = 0 the settings service has just read the five basic groups.
    s_dwLoadedSettings = r == OV_ERROR_READ_SETTINGS ? LoadSettingsGroups(0xF7F) : (LoadSettingsGroups(0xF60) | 0x1F);

    auto fail = [&](DWORD dwCode) {
      lock.Leave();
      ReportInitializationFailure(dwCode);
      return dwCode;
    };
    if (!c.OVSettingsInitialize(s_hSettingsRootKey, s_szSettingsRegPath, bUseSettingsPath, szSettingsPath,
                                s_bForbidChdir)) {
      // The teardown must come before fail, which leaves the exclusive hold.
      FinalizeBaseLibraries();
      return fail(OV_ERROR_MEMORY);
    }
    // If the key-media settings cannot be loaded, a zeroed record with source type 1 and the
    // current UI mode is put in place and saved.
    if (!ReloadKeyMediaSettings(FALSE)) {
      memset(&s_KeyMediaSettings, 0, sizeof(s_KeyMediaSettings));
      s_KeyMediaSettings.dwSourceType = 1;
      s_KeyMediaSettings.bShowErrors = s_bUIMode;
      SaveKeyMediaSettings();
    }
    // Group 0x80 is missing from both masks used above and is loaded only after the key-media
    // settings; 0xF7F with 0x80 makes 0xFFF.
    s_dwLoadedSettings |= LoadSettingsGroups(0x80);
    // The loaded setting overrides the mode the components were started with. If s_bUIMode was 1
    // and bShowErrors is 0, the next call unloads the dialog library again.
    s_bUIMode = s_KeyMediaSettings.bShowErrors;
    ApplyUIMode(s_bUIMode ? OV_UI_MODE_FLAGS : 0);
    s_bInitialized = 1;
    s_dwUnsavedSettings = 0;

    // The steps after the components unwind in reverse order on failure.
    auto unwindAfterComponents = [&](int nStarted) {
      // nStarted tells how many of the steps below succeeded: a failing RemsigClientInitialize
      // passes 2, so the registries go first and then the manager.
      if (nStarted >= 2)
        c.CtxRegistriesDestroy();
      if (nStarted >= 1)
        c.SCCManagerRelease();
      c.OVSettingsFinalize();
      FinalizeBaseLibraries();
      s_bInitialized = 0;
      return fail(OV_ERROR_MEMORY);
    };
    if (c.SCCManagerCreate() != 0)
      return unwindAfterComponents(0);
    if (c.CtxRegistriesCreate() != 0)
      return unwindAfterComponents(1);
    if (c.RemsigClientInitialize() != 0)
      return unwindAfterComponents(2);
    // A start with unreadable settings also ends in 0; OV_ERROR_READ_SETTINGS is not passed to the
    // caller.
    return 0;
  });
}

OV_EXPORT void OVFinalize(void) {
  OVGuardVoid([] {
    LibraryComponents& c = s_Components;
    LibraryLock lock;
    // Called from inside another export, or without a completed start, this does nothing.
    if (!lock.Held() || !s_bInitialized)
      return;
    // These go before FinalizeBaseLibraries, while the components underneath are still up; the
    // middle three stops reverse the last steps of OVInitialize.
    ResetImplicitOperations();
    c.RemsigClientFinalize();
    c.CtxRegistriesDestroy();
    c.SCCManagerRelease();
    ReleaseCurrentPrivateKey();
    c.OVSettingsFinalize();
    FinalizeBaseLibraries();
    s_bInitialized = 0;
    // The settings masks return to their initial values, but s_bUIMode and the settings paths are
    // not reset here, so a later OVInitialize can start from them.
    s_dwUnsavedSettings = 0;
    s_dwLoadedSettings = 0;
    s_dwSaveSettings = 4095;
  });
}

OV_EXPORT BOOL OVIsInitialized(void) {
  return OVGuardValue<BOOL>(FALSE, [] { return s_bInitialized ? TRUE : FALSE; });
}

OV_EXPORT OVErrorCode OVSetUIMode(BOOL bUIMode) {
  return OVGuard([&]() -> DWORD {
    // The mode is stored first, so it is kept even when the library is not started yet or
    // ApplyUIMode fails.
    s_bUIMode = bUIMode ? 1 : 0;
    return ApplyUIMode(bUIMode ? OV_UI_MODE_FLAGS : 0);
  });
}

OV_EXPORT void OVFreeMemory(void* pMemory) {
  OVGuardVoid([&] {
    // The block goes back through the formats component, which runs only between start and
    // finalize; outside that span the call does nothing.
    if (s_bInitialized && pMemory != nullptr)
      FormatsFreeMemory(pMemory);
  });
}
