#include "library/Library.h"

#include <cstring>

#include "SecureWipe.h"
#include "certificates/NetFacade.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/CryptoOperationsStartup.h"
#include "documents/DocumentLibrariesStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/CtxRegistriesStartup.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/GUILibrary.h"
#include "frame/ModuleDirectorySwitch.h"
#include "frame/OperatorMessages.h"
#include "frame/RuntimeHooks.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaStartup.h"
#include "library/CMPAccount.h"
#include "providers/ProviderStartup.h"
#include "remote/RemoteStartup.h"
#include "settings/EventsLogStartup.h"
#include "settings/SettingsMasks.h"
#include "settings/SettingsStartup.h"

// The production table, each entry by its name.
constexpr LibraryComponents ProductionComponents() {
  LibraryComponents c = {};
  c.CSPCreateAndInitialize = CSPCreateAndInitialize;
  c.CSPDestroy = CSPDestroy;
  c.CSPICreateAndInitialize = CSPICreateAndInitialize;
  c.CSPIDestroy = CSPIDestroy;
  c.FormatsCreate = FormatsCreate;
  c.FormatsDestroy = FormatsDestroy;
  c.CASettingsInitialize = CASettingsInitialize;
  c.CASettingsFinalize = CASettingsFinalize;
  c.InitializeCryptoOperations = InitializeCryptoOperations;
  c.FinalizeCryptoOperations = FinalizeCryptoOperations;
  c.FileStoreInitialize = FileStoreInitialize;
  c.FileStoreFinalize = FileStoreFinalize;
  c.KeyMediaInitialize = KeyMediaInitialize;
  c.KeyMediaFinalize = KeyMediaFinalize;
  c.NetInitialize = NetInitialize;
  c.NetFinalize = NetFinalize;
  c.LoadGUI = LoadGUI;
  c.UnloadGUI = UnloadGUI;
  c.IsDialogLibraryLoaded = IsDialogLibraryLoaded;
  c.IsCryptoOperationsInitialized = IsCryptoOperationsInitialized;
  c.XMLLibraryInitialize = XMLLibraryInitialize;
  c.XMLLibraryFinalize = XMLLibraryFinalize;
  c.PDFLibraryInitialize = PDFLibraryInitialize;
  c.PDFLibraryFinalize = PDFLibraryFinalize;
  c.FileStoreRefresh = FileStoreRefresh;
  c.OVSettingsInitialize = OVSettingsInitialize;
  c.OVSettingsFinalize = OVSettingsFinalize;
  c.SCCManagerCreate = SCCManagerCreate;
  c.SCCManagerRelease = SCCManagerRelease;
  c.CtxRegistriesCreate = CtxRegistriesCreate;
  c.CtxRegistriesDestroy = CtxRegistriesDestroy;
  c.RemsigClientInitialize = RemsigClientInitialize;
  c.RemsigClientFinalize = RemsigClientFinalize;
  return c;
}

namespace {

LibraryComponents s_Components = ProductionComponents();
const LibraryComponents s_DefaultComponents = ProductionComponents();

// Only the first InitializeBaseLibraries works; later calls count.
DWORD s_dwBaseLibrariesRefCount = 0;
// The module whose directory ApplyUIMode loads the dialog library from.
HMODULE s_hBaseModule = nullptr;

void ReportInitializationFailure(DWORD dwCode) {
  ReportError(OV_TEXT("Виникла помилка при ініціалізації криптографічної бібліотеки"), dwCode, FALSE);
}

// What the steps of a start are given.
struct StartContext {
  DWORD dwFlags;
  HKEY hRootKey;
  const char* pszRegPath;
  BOOL bUseSettingsPath;
  const char* pszSettingsPath;
  DWORD dwLogCodePage;
};

DWORD StartSettingsService(const StartContext& x) {
  if ((x.dwFlags & OV_INIT_FORBID_CHDIR) != 0)
    return TheComponents().CASettingsInitialize(x.hRootKey, x.pszRegPath, x.bUseSettingsPath, x.pszSettingsPath, 1,
                                             x.bUseSettingsPath);
  ov::ScopedDirectory directory(x.pszSettingsPath);
  return TheComponents().CASettingsInitialize(x.hRootKey, x.pszRegPath, x.bUseSettingsPath, x.pszSettingsPath, 0,
                                           x.bUseSettingsPath);
}

// What follows the library settings: the key medium read without asking
// (defaults written when it cannot be read), the UI mode it stores, and the
// library marked as running.
DWORD StartKeyMediaSettings(const StartContext&) {
  if (!ReloadKeyMediaSettings(FALSE))
    SaveDefaultKeyMediaSettings();
  // The pass phrase of containers on media that guard access themselves
  // comes with the installation, protected in the storage.
  char szPassPhrase[65];
  if (ReadProtectedStorageParameter("KeyContainerPassPhrase", szPassPhrase, sizeof(szPassPhrase)))
    SetKeyContainerPassPhrase(szPassPhrase);
  ov::SecureWipe(szPassPhrase, sizeof(szPassPhrase));
  TheSettingsMasks().AddLoaded(LoadSettingsGroups(OV_SETTINGS_KEY_MEDIA));
  TheLibraryState().SetUIMode(TheKeyMediaSettingsCache().Record.bShowErrors);
  ApplyUIMode(TheLibraryState().UIMode() ? OV_UI_MODE_FLAGS : 0);
  TheLibraryState().SetInitialized(1);
  TheSettingsMasks().ForgetUnsaved();
  return 0;
}

// The components' part (InitializeBaseLibraries, reference counted) and the
// session's part (OVInitialize) of a start.
enum class StepStage { Components, Session };

// How a step's start result counts.
enum class StepResult {
  Required,       // a failure unwinds the stage
  IncompleteOk,   // OV_ERROR_READ_SETTINGS goes on and is the stage's result
  Ignored,        // optional libraries, and a store that may have no directory
};

// One step of the library's start and stop. A stage starts its steps in this
// order; a failing step stops those of its stage before it, newest first,
// and the stop of the stage stops all of them, newest first.
struct LibraryStep {
  const char* pszName;
  StepStage stage;
  StepResult result;
  DWORD (*Start)(const StartContext& x); // null: nothing to start
  void (*Stop)();                        // null: nothing to stop
  // Stopped only by the stop of the stage, not when a start fails.
  bool bStopOnlyAtEnd;
};

// The network and dialog stops run whether or not their flag started them:
// both are harmless when not started.
const LibraryStep s_Steps[] = {
    {"CSP", StepStage::Components, StepResult::Required, [](const StartContext&) {
       return TheComponents().CSPCreateAndInitialize();
     }, [] { TheComponents().CSPDestroy(); }, false},
    {"CSPI", StepStage::Components, StepResult::Required, [](const StartContext&) {
       return TheComponents().CSPICreateAndInitialize();
     }, [] { TheComponents().CSPIDestroy(); }, false},
    {"Formats", StepStage::Components, StepResult::Required, [](const StartContext&) {
       return TheComponents().FormatsCreate();
     }, [] { TheComponents().FormatsDestroy(); }, false},
    {"CASettings", StepStage::Components, StepResult::IncompleteOk, StartSettingsService,
     [] { TheComponents().CASettingsFinalize(); }, false},
    {"CryptoOperations", StepStage::Components, StepResult::Required, [](const StartContext&) {
       return TheComponents().InitializeCryptoOperations();
     }, [] { TheComponents().FinalizeCryptoOperations(); }, false},
    {"FileStore", StepStage::Components, StepResult::Required, [](const StartContext& x) {
       return TheComponents().FileStoreInitialize(x.dwFlags);
     }, [] { TheComponents().FileStoreFinalize(); }, false},
    {"KeyMedia", StepStage::Components, StepResult::Required, [](const StartContext& x) {
       return TheComponents().KeyMediaInitialize(x.dwFlags);
     }, [] { TheComponents().KeyMediaFinalize(); }, false},
    {"Net", StepStage::Components, StepResult::Required, [](const StartContext& x) -> DWORD {
       if ((x.dwFlags & OV_INIT_NETWORK) == 0)
         return 0;
       return TheComponents().NetInitialize((x.dwFlags & OV_INIT_NETWORK_PROGRESS) != 0, x.dwLogCodePage);
     }, [] { TheComponents().NetFinalize(); }, false},
    {"GUI", StepStage::Components, StepResult::Required, [](const StartContext& x) -> DWORD {
       return (x.dwFlags & OV_INIT_DIALOGS) != 0 ? TheComponents().LoadGUI() : 0;
     }, [] { TheComponents().UnloadGUI(); }, false},
    {"XML", StepStage::Components, StepResult::Ignored, [](const StartContext&) {
       return TheComponents().XMLLibraryInitialize();
     }, [] { TheComponents().XMLLibraryFinalize(); }, false},
    {"PDF", StepStage::Components, StepResult::Ignored, [](const StartContext&) {
       return TheComponents().PDFLibraryInitialize();
     }, [] { TheComponents().PDFLibraryFinalize(); }, false},
    {"FileStoreRefresh", StepStage::Components, StepResult::Ignored, [](const StartContext&) {
       return TheComponents().FileStoreRefresh(TRUE);
     }, nullptr, false},

    {"OVSettings", StepStage::Session, StepResult::Required, [](const StartContext& x) -> DWORD {
       const UINT bForbidChdir = TheLibraryState().ForbidChdir();
       return TheComponents().OVSettingsInitialize(x.hRootKey, x.pszRegPath, x.bUseSettingsPath, x.pszSettingsPath,
                                                bForbidChdir) ? 0 : OV_ERROR_MEMORY;
     }, [] { TheComponents().OVSettingsFinalize(); }, false},
    {"KeyMediaSettings", StepStage::Session, StepResult::Required, StartKeyMediaSettings,
     ReleaseCurrentPrivateKey, true},
    {"SCCManager", StepStage::Session, StepResult::Required, [](const StartContext&) {
       return TheComponents().SCCManagerCreate();
     }, [] { TheComponents().SCCManagerRelease(); }, false},
    {"CtxRegistries", StepStage::Session, StepResult::Required, [](const StartContext&) {
       return TheComponents().CtxRegistriesCreate();
     }, [] { TheComponents().CtxRegistriesDestroy(); }, false},
    {"Remsig", StepStage::Session, StepResult::Required, [](const StartContext&) {
       return TheComponents().RemsigClientInitialize();
     }, [] { TheComponents().RemsigClientFinalize(); }, false},
    {"ImplicitOperations", StepStage::Session, StepResult::Required, nullptr, ResetImplicitOperations, true},
    {"CMPAccount", StepStage::Session, StepResult::Required, nullptr, ReleaseOwnOrvelParamsCache, true},
};

// StartStage starts the steps of a stage in order. Returns 0, the stage's
// incomplete-settings result, or the failing step's code with the stage's
// earlier steps stopped again.
DWORD StartStage(StepStage stage, const StartContext& x) {
  const size_t n = sizeof(s_Steps) / sizeof(s_Steps[0]);
  DWORD dwResult = 0;
  for (size_t i = 0; i < n; i++) {
    const LibraryStep& step = s_Steps[i];
    if (step.stage != stage || step.Start == nullptr)
      continue;
    const DWORD r = step.Start(x);
    if (r == 0 || step.result == StepResult::Ignored)
      continue;
    if (step.result == StepResult::IncompleteOk && r == OV_ERROR_READ_SETTINGS) {
      dwResult = r;
      continue;
    }
    while (i-- != 0)
      if (s_Steps[i].stage == stage && s_Steps[i].Stop != nullptr && !s_Steps[i].bStopOnlyAtEnd)
        s_Steps[i].Stop();
    return r;
  }
  return dwResult;
}

// StopStage stops every step of a stage, newest first.
void StopStage(StepStage stage) {
  for (size_t i = sizeof(s_Steps) / sizeof(s_Steps[0]); i-- != 0;)
    if (s_Steps[i].stage == stage && s_Steps[i].Stop != nullptr)
      s_Steps[i].Stop();
}

} // namespace

LibraryComponents& TheComponents() {
  return s_Components;
}

const LibraryComponents& TheDefaultComponents() {
  return s_DefaultComponents;
}

DWORD InitializeBaseLibraries(HMODULE hModule, DWORD dwFlags, HKEY hRootKey, const char* pszRegPath,
                              const char* pszSettingsPath, BOOL bUseSettingsPath) {
  if (s_dwBaseLibrariesRefCount != 0) {
    s_dwBaseLibrariesRefCount++;
    return 0;
  }
  s_hBaseModule = hModule;
  TheRuntimeHooks().ApplyUIMode = ApplyUIMode;
  // The formats object exists only while initialised: the flags reach it
  // when it is there and stay in the parameters' own flags otherwise.
  TheRuntimeHooks().SetMakePFXContainer = [](UINT bValue) {
    if (SPKIFormats* pFormats = ThePKIFormats()) pFormats->SetMakePFXContainer(bValue);
  };
  TheRuntimeHooks().SetUseUTCTime = [](UINT bValue) {
    if (SPKIFormats* pFormats = ThePKIFormats()) pFormats->SetUseUTCTime(bValue);
  };
  // Restored when this returns, whatever step fails.
  ModuleDirectorySwitch directory(hModule, (dwFlags & OV_INIT_FORBID_CHDIR) != 0);
  RegisterEventsSource(OV_TEXT("Бібліотека підпису"));

  const StartContext x = {dwFlags,         hRootKey,         pszRegPath, bUseSettingsPath,
                          pszSettingsPath, TheLibraryState().LogEncoding()};
  DWORD r = StartStage(StepStage::Components, x);
  if (r != 0 && r != OV_ERROR_READ_SETTINGS)
    return r;
  s_dwBaseLibrariesRefCount = 1;
  return r;
}

DWORD FinalizeBaseLibraries() {
  if (s_dwBaseLibrariesRefCount == 0 || --s_dwBaseLibrariesRefCount != 0)
    return 0;
  LogEvent(OV_EVENT_FINALIZE, 0);
  StopStage(StepStage::Components);
  return 0;
}

DWORD InitializeLibrary(HMODULE hModule, DWORD dwFlags, HKEY hRootKey, const char* pszRegPath,
                        const char* pszSettingsPath, BOOL bUseSettingsPath) {
  DWORD r = InitializeBaseLibraries(hModule, dwFlags, hRootKey, pszRegPath, pszSettingsPath, bUseSettingsPath);
  // Incomplete settings (a first start) are no failure: the entry tells
  // what OVInitialize answers, not the settings service's 4.
  WriteEventsLog(OV_EVENT_INITIALIZE, r == OV_ERROR_READ_SETTINGS ? 0 : r, "", "", TRUE);
  return r;
}

DWORD ApplyUIMode(DWORD dwFlags) {
  LibraryComponents& c = TheComponents();
  if (!c.IsCryptoOperationsInitialized())
    return 0;
  if ((dwFlags & OV_INIT_DIALOGS) == 0) {
    if (c.IsDialogLibraryLoaded()) {
      DWORD r = c.UnloadGUI();
      if (r != 0)
        return r;
    }
  } else if (!c.IsDialogLibraryLoaded()) {
    // "ForbidChdir" holds here too: authui is found beside winport anyway.
    ModuleDirectorySwitch directory(s_hBaseModule, TheLibraryState().ForbidChdir() != 0);
    DWORD r = c.LoadGUI();
    directory.Restore();
    if (r != 0)
      return r;
  }
  SetCertificateDialogs((dwFlags & OV_INIT_CERTIFICATE_DIALOGS) != 0);
  NetSetShowProgress((dwFlags & OV_INIT_NETWORK_PROGRESS) != 0);
  return 0;
}

OV_EXPORT BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
  (void)lpvReserved;
  OVGuardVoid([&] {
    if (fdwReason == DLL_PROCESS_ATTACH) {
      TheLibraryState().SetModule(hinstDLL);
      InitializeCriticalSection(TheLibraryState().StartLock());
    } else if (fdwReason == DLL_PROCESS_DETACH) {
      FileStoreDetach();
      // The lock would outlive the unloaded library otherwise.
      DeleteCriticalSection(TheLibraryState().StartLock());
    }
  });
  return TRUE;
}
WP_DLLMAIN(DllMain)

OV_EXPORT OVErrorCode OVInitialize(void) {
  return OVGuard([]() -> DWORD {
    LibraryLock lock;
    if (!lock.Held())
      return TheLibraryState().Initialized() ? 0 : OV_ERROR_NOT_SUPPORTED;
    if (TheLibraryState().Initialized())
      return 0;

    DWORD dwFlags = OV_INIT_LDAP | OV_INIT_NETWORK;
    if (TheLibraryState().UIMode())
      dwFlags |= OV_INIT_DIALOGS | OV_INIT_CERTIFICATE_DIALOGS | OV_INIT_NETWORK_PROGRESS;
    if (TheLibraryState().KeyMediaSoftwareMode())
      dwFlags |= OV_INIT_KEY_MEDIA_SOFTWARE;
    if (TheLibraryState().ForbidChdir())
      dwFlags |= OV_INIT_FORBID_CHDIR;

    char szSettingsPath[OV_PATH_SIZE] = "";
    BOOL bUseSettingsPath = TheLibraryState().SettingsFilePath()[0] != '\0';
    if (bUseSettingsPath) {
      memcpy(szSettingsPath, TheLibraryState().SettingsFilePath(), sizeof(szSettingsPath));
      szSettingsPath[OV_PATH_SIZE - 1] = '\0';
    } else {
      DWORD cch = GetCurrentDirectory(OV_PATH_SIZE - 1, szSettingsPath);
      if (cch == 0 || cch >= OV_PATH_SIZE - 1)
        szSettingsPath[0] = '\0';
    }

    LibraryState& state = TheLibraryState();
    DWORD r = InitializeLibrary(state.Module(), dwFlags, state.SettingsRootKey(), state.SettingsRegPath(), szSettingsPath,
                                bUseSettingsPath);
    if (r != 0 && r != OV_ERROR_READ_SETTINGS) {
      lock.Leave();
      ReportInitializationFailure(r);
      return r;
    }

    UINT dwStringEncoding = static_cast<UINT>(TheLibraryState().StringEncoding());
    XMLSetParameter("StringEncoding", &dwStringEncoding, sizeof(dwStringEncoding));
    // With r = 0 the settings service has just read the five basic groups;
    // the key medium's group is read after the library settings.
    const DWORD dwLater = OV_SETTINGS_ALL & ~OV_SETTINGS_KEY_MEDIA;
    TheSettingsMasks().SetLoaded(r == OV_ERROR_READ_SETTINGS
                                     ? LoadSettingsGroups(dwLater)
                                     : (LoadSettingsGroups(dwLater & ~OV_SETTINGS_BASIC) | OV_SETTINGS_BASIC));

    const StartContext x = {dwFlags,          state.SettingsRootKey(), state.SettingsRegPath(), bUseSettingsPath,
                            szSettingsPath,   state.LogEncoding()};
    if (StartStage(StepStage::Session, x) != 0) {
      FinalizeBaseLibraries();
      TheLibraryState().SetInitialized(0);
      WriteEventsLog(OV_EVENT_INITIALIZE, OV_ERROR_MEMORY, "", "", TRUE);
      lock.Leave();
      ReportInitializationFailure(OV_ERROR_MEMORY);
      return OV_ERROR_MEMORY;
    }
    return 0;
  });
}

OV_EXPORT void OVFinalize(void) {
  OVGuardVoid([] {
    // The stop waits for the exports of other threads: their transfers end
    // now instead of at their deadlines.
    const bool bOutermost = LibraryLock::WouldHold();
    if (bOutermost && TheLibraryState().Initialized()) {
      NetCancelTransfers(TRUE);
      CancelDirectorySearches(TRUE);
    }
    {
      LibraryLock lock;
      if (lock.Held() && TheLibraryState().Initialized()) {
        StopStage(StepStage::Session);
        FinalizeBaseLibraries();
        TheLibraryState().SetInitialized(0);
        TheSettingsMasks().Reset();
      }
    }
    if (bOutermost) {
      NetCancelTransfers(FALSE);
      CancelDirectorySearches(FALSE);
    }
  });
}

OV_EXPORT BOOL OVIsInitialized(void) {
  return OVGuardValue<BOOL>(FALSE, [] { return TheLibraryState().Initialized() ? TRUE : FALSE; });
}

OV_EXPORT OVErrorCode OVSetUIMode(BOOL bUIMode) {
  return OVGuard([&]() -> DWORD {
    TheLibraryState().SetUIMode(bUIMode ? 1 : 0);
    return ApplyUIMode(bUIMode ? OV_UI_MODE_FLAGS : 0);
  });
}

OV_EXPORT void OVFreeMemory(void* pMemory) {
  OVGuardVoid([&] {
    if (TheLibraryState().Initialized() && pMemory != nullptr)
      FormatsFreeMemory(pMemory);
  });
}
