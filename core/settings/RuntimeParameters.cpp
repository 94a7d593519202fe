/*
 * Keeps a table of named 4-byte switches and the exports that set and read them. A set request
 * finds its entry by exact name, passes the checks on library state and size, has its value
 * checked or normalised by the entry's kind, and only then reaches the entry's function. Those
 * functions write process-wide state: the runtime values kept here, the settings caches and masks,
 * or the library state. Some also pass the value on through hooks, which may be null. Reading back
 * works for one name, StringEncoding.
 */
#include "settings/RuntimeParameters.h"

#include <cstring>

#include "frame/ExportGuard.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "frame/OutsideLibraries.h"
#include "frame/RuntimeHooks.h"
#include "settings/SettingsMasks.h"
#include "settings/SettingsStartup.h"

namespace {
RuntimeHooks s_RuntimeHooks = {};
FileStoreState s_FileStoreState;
RuntimeValues s_RuntimeValues;
} // namespace

RuntimeHooks& TheRuntimeHooks() {
  return s_RuntimeHooks;
}

FileStoreState& TheFileStoreState() {
  return s_FileStoreState;
}

RuntimeValues& TheRuntimeValues() {
  return s_RuntimeValues;
}

// This setter and the three after it store the flag as given. The reduction to 0 or 1 happens in
// OVSetRuntimeParameter, so a direct caller that passes 7 stores 7.
void SetAllowInvalidCRLs(UINT bFlag) {
  TheRuntimeValues().bAllowInvalidCRLs = bFlag;
}
void SetNoCACertStatusCheck(UINT bFlag) {
  TheRuntimeValues().bNoCACertStatusCheck = bFlag;
}
void SetDownloadCertCRLs(UINT bFlag) {
  TheRuntimeValues().bDownloadCertCRLs = bFlag;
}
// One flag fills both slots, so the pair stays equal when it is set through here.
void SetNoSelfTests(UINT bFlag) {
  TheRuntimeValues().NoSelfTests[0] = TheRuntimeValues().NoSelfTests[1] = bFlag;
}

// Any nonzero mode passes the whole OV_UI_MODE_FLAGS set to the hook, and zero passes 0.
void ApplyUIModeFlag(UINT bUIMode) {
  if (TheRuntimeHooks().ApplyUIMode != nullptr)
    TheRuntimeHooks().ApplyUIMode(bUIMode ? OV_UI_MODE_FLAGS : 0);
}

namespace {

// The connector parameters: 1 without the connectors, 65534 below the
// version that knows them, 2 when the connectors refuse.
DWORD SetConnectorsValue(DWORD dwMinVersion, int (*pfnSet)(DWORD), DWORD* pdwStored, UINT value) {
  // The version is asked for on each call, so the answer follows the connectors loaded at that
  // moment.
  DWORD dwVersion = GetConnectorsVersion();
  if (dwVersion == 0)
    return OV_ERROR_NOT_INITIALIZED;
  // With connectors of version 7 and a minimum of 10 the call ends here, and the stored value
  // stays as it was.
  if (dwVersion < dwMinVersion)
    return OV_ERROR_NOT_SUPPORTED;
  // A null setter counts as consent and the value is still stored. A setter that returns 0
  // refuses, and the old stored value is kept.
  if (pfnSet != nullptr && !pfnSet(value))
    return OV_ERROR_BAD_PARAMETER;
  *pdwStored = value;
  return 0;
}

// The lambdas capture nothing, so they convert to the plain function pointer in Apply. The form
// "return x = v, 0" assigns and then returns 0 for success. ShowErrors is inverted: value 0
// switches the suppression of errors on.
const RuntimeParameter s_Parameters[] = {
    {"ResolveOIDs", RT_ANY, RT_BOOLEAN, [](UINT v) -> DWORD { return TheRuntimeValues().bResolveOIDs = v, 0; }},
    {"SaveSettings", RT_ANY, RT_INTEGER, [](UINT v) -> DWORD {
       // The lock is held until the lambda returns, so the mask is changed under it.
       SettingsLock lock;
       TheSettingsMasks().SetToSave(v);
       return 0;
     }},
    {"UIMode", RT_ANY, RT_BOOLEAN,
     [](UINT v) -> DWORD {
       // The mode is recorded in the library state first; with a null hook that record is the
       // call's only effect.
       TheLibraryState().SetUIMode(v);
       ApplyUIModeFlag(v);
       return 0;
     }},
    {"ShowErrors", RT_ANY, RT_BOOLEAN, [](UINT v) -> DWORD { return SetErrorDisplaySuppressed(v == 0), 0; }},
    {"MakePKeyPFXContainer", RT_INITIALIZED, RT_BOOLEAN,
     [](UINT v) -> DWORD {
       TheRuntimeValues().bMakePFXContainer = v;
       if (TheRuntimeHooks().SetMakePFXContainer != nullptr)
         TheRuntimeHooks().SetMakePFXContainer(v);
       return 0;
     }},
    {"NoCSPSelfTests", RT_ANY, RT_BOOLEAN, [](UINT v) -> DWORD { return SetNoSelfTests(v), 0; }},
    {"SignIncludeContentTimeStamp", RT_INITIALIZED, RT_BOOLEAN, [](UINT v) -> DWORD { return TheSettingsCaches().SignOptions[0] = v, 0; }},
    {"SignType", RT_INITIALIZED, RT_INTEGER, [](UINT v) -> DWORD { return TheSettingsCaches().SignOptions[1] = v, 0; }},
    {"SignIncludeCACertificates", RT_INITIALIZED, RT_BOOLEAN, [](UINT v) -> DWORD { return TheSettingsCaches().SignOptions[2] = v, 0; }},
    {"FSCalculateFingerprint", RT_INITIALIZED, RT_BOOLEAN,
     [](UINT v) -> DWORD {
       // A store with no references is reported as not initialized, and one that is referenced but
       // not open as a file store error.
       if (TheFileStoreState().dwRefCount == 0)
         return OV_ERROR_NOT_INITIALIZED;
       if (!TheFileStoreState().bOpened)
         return OV_ERROR_FILE_STORE;
       // The hook is asked before the value is stored, so a refusal leaves the recorded flag as it
       // was.
       if (TheRuntimeHooks().SetCalculateFingerprints != nullptr && !TheRuntimeHooks().SetCalculateFingerprints(v))
         return OV_ERROR_FILE_STORE;
       TheRuntimeValues().bFSCalculateFingerprint = v;
       return 0;
     }},
    {"FPReset", RT_ANY, RT_IGNORED, [](UINT) -> DWORD { return 0; }},
    {"ProxyType", RT_ANY, RT_PROXY_TYPE,
     [](UINT v) -> DWORD {
       // Only a type the settings mark as changeable may change.
       if (!TheSettingsCaches().ProxyType.bPresent || (TheSettingsCaches().ProxyType.dwValue & 0x80000000UL) == 0)
         return OV_ERROR_BAD_PARAMETER;
       // The top bit is the changeable mark and must be put back, or the next change would be
       // refused. Type 2 is stored as 0x80000002; the kind's limit of 3 keeps the value clear of
       // that bit.
       TheSettingsCaches().ProxyType.dwValue = v | 0x80000000UL;
       return 0;
     }},
    {"KMSoftwareMode", RT_NOT_INITIALIZED, RT_BOOLEAN,
     [](UINT v) -> DWORD { return TheLibraryState().SetKeyMediaSoftwareMode(v), 0; }},
    {"ForbidChdir", RT_NOT_INITIALIZED, RT_BOOLEAN,
     [](UINT v) -> DWORD { return TheLibraryState().SetForbidChdir(v), 0; }},
    {"ReturnNamedKeyError", RT_ANY, RT_BOOLEAN,
     [](UINT v) -> DWORD {
       TheRuntimeValues().bReturnNamedKeyError = v;
       return 0;
     }},
    {"ForceUseTSPFromSettings", RT_ANY, RT_BOOLEAN,
     [](UINT v) -> DWORD { return TheSettingsCaches().bForceUseTSPFromSettings = v, 0; }},
    {"LogEncoding", RT_ANY, RT_CODE_PAGE,
     [](UINT v) -> DWORD {
       // Unlike StringEncoding, a value of 0 is stored and passed on as 0.
       TheLibraryState().SetLogEncoding(v);
       if (TheRuntimeHooks().SetConnectorsCodePage != nullptr)
         TheRuntimeHooks().SetConnectorsCodePage(v);
       return 0;
     }},
    {"StringEncoding", RT_ANY, RT_CODE_PAGE,
     [](UINT v) -> DWORD {
       // The replacement comes before the value is stored, so reading StringEncoding back after
       // setting 0 gives 1251.
       if (v == 0)
         v = 1251;
       TheLibraryState().SetStringEncoding(v);
       // Before initialization the value is only recorded in the library state.
       if (!TheLibraryState().Initialized())
         return 0;
       if (TheRuntimeHooks().SetXMLParameter == nullptr)
         return OV_ERROR_NOT_INITIALIZED;
       // The hook's own code becomes the result of the export.
       return TheRuntimeHooks().SetXMLParameter("StringEncoding", &v, sizeof(v));
     }},
    {"UseUTCTime", RT_INITIALIZED, RT_BOOLEAN,
     [](UINT v) -> DWORD {
       TheRuntimeValues().bUseUTCTime = v;
       if (TheRuntimeHooks().SetUseUTCTime != nullptr)
         TheRuntimeHooks().SetUseUTCTime(v);
       return 0;
     }},
    {"CheckCertChainOnSignTime", RT_INITIALIZED, RT_BOOLEAN,
     [](UINT v) -> DWORD { return TheRuntimeValues().bCheckCertChainOnSignTime = v, 0; }},
    {"ConnectionsTimeout", RT_INITIALIZED, RT_INTEGER,
     [](UINT v) -> DWORD {
       // The minimum version is 10 here and 11 for LogEventsThreshold. The hook is read at each
       // call, so a replaced hook counts at once.
       return SetConnectorsValue(10, TheRuntimeHooks().SetConnectionsTimeout, &TheRuntimeValues().dwConnectionsTimeout, v);
     }},
    {"LogEventsThreshold", RT_INITIALIZED, RT_INTEGER,
     [](UINT v) -> DWORD {
       return SetConnectorsValue(11, TheRuntimeHooks().SetLogEventsThreshold, &TheRuntimeValues().dwLogEventsThreshold, v);
     }},
    {"ForceFastHardwarePFX", RT_ANY, RT_BOOLEAN,
     [](UINT v) -> DWORD {
       TheRuntimeValues().bForceFastHardwarePFX = v;
       return 0;
     }},
    {"UseTessgatePrivateKey", RT_ANY, RT_BOOLEAN,
     [](UINT v) -> DWORD { return TheRuntimeValues().bUseTessgatePrivateKey = v, 0; }},
    {"AllowInvalidCRLs", RT_ANY, RT_BOOLEAN, [](UINT v) -> DWORD { return SetAllowInvalidCRLs(v), 0; }},
    {"NoCACertStatusCheck", RT_ANY, RT_BOOLEAN, [](UINT v) -> DWORD { return SetNoCACertStatusCheck(v), 0; }},
    {"DownloadCertCRLs", RT_ANY, RT_BOOLEAN, [](UINT v) -> DWORD { return SetDownloadCertCRLs(v), 0; }},
    {"NBUDefaultSBoxFallback", RT_ANY, RT_BOOLEAN,
     [](UINT v) -> DWORD { return TheRuntimeValues().bNBUDefaultSBoxFallback = v, 0; }},
    {"RemsigWaitTimeout", RT_ANY, RT_INTEGER,
     [](UINT v) -> DWORD { return s_RuntimeValues.dwRemsigWaitSeconds = v, 0; }},
};

} // namespace

// The table is static: the caller must not free it, and the pointer stays good for the life of the
// process.
const RuntimeParameter* GetRuntimeParameters(size_t* pnCount) {
  *pnCount = sizeof(s_Parameters) / sizeof(s_Parameters[0]);
  return s_Parameters;
}

// The first entry with the same name, case included, decides the result; an unknown name is a bad
// parameter.
OV_EXPORT OVErrorCode OVSetRuntimeParameter(const char* pszName, const void* pValue, DWORD dwSize) {
  return OVGuard([&]() -> DWORD {
    if (pszName == nullptr || pValue == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    for (const RuntimeParameter& p : s_Parameters) {
      if (strcmp(p.pszName, pszName) != 0)
        continue;
      // This test precedes the size test, so a wrong size sent too early is answered with the
      // state error.
      if (p.condition == RT_INITIALIZED && !TheLibraryState().Initialized())
        return OV_ERROR_NOT_INITIALIZED;
      // The size must be checked before the copy below, which reads exactly four bytes.
      if (dwSize != sizeof(UINT))
        return OV_ERROR_BAD_PARAMETER;
      // Setting such a parameter too late is reported as a bad parameter, not with a state error
      // of its own.
      if (p.condition == RT_NOT_INITIALIZED && TheLibraryState().Initialized())
        return OV_ERROR_BAD_PARAMETER;
      UINT value;
      // Copying the bytes lets the caller's pointer have any alignment.
      memcpy(&value, pValue, sizeof(value));
      switch (p.kind) {
        case RT_BOOLEAN:
          value = value != 0;
          break;
        case RT_CODE_PAGE:
          if (value != 0 && value != 1251 && value != 65001)
            return OV_ERROR_BAD_PARAMETER;
          break;
        case RT_PROXY_TYPE:
          // The value is unsigned, so -1 arrives as 4294967295 and is refused too.
          if (value >= 3)
            return OV_ERROR_BAD_PARAMETER;
          break;
        default:
          break;
      }
      return p.Apply(value);
    }
    return OV_ERROR_BAD_PARAMETER;
  });
}

// A null pointer, a wrong size and any other name all give the same bad parameter code, and the
// output is then left untouched.
OV_EXPORT OVErrorCode OVGetRuntimeParameter(const char* pszName, void* pValue, DWORD dwSize) {
  return OVGuard([&]() -> DWORD {
    if (pszName == nullptr || pValue == nullptr || dwSize != sizeof(UINT) || strcmp(pszName, "StringEncoding") != 0)
      return OV_ERROR_BAD_PARAMETER;
    UINT value = static_cast<UINT>(TheLibraryState().StringEncoding());
    memcpy(pValue, &value, sizeof(value));
    return 0;
  });
}
