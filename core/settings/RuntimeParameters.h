#ifndef OVSIGN_SETTINGS_RUNTIMEPARAMETERS_H
#define OVSIGN_SETTINGS_RUNTIMEPARAMETERS_H

// Run-time parameters: named switches an application sets for the life of
// the process. The table below is the one list of their names, conditions
// and value rules; each entry's effect is a function of the 4-byte value.

#include "winport.h"

enum RuntimeCondition { RT_ANY, RT_INITIALIZED, RT_NOT_INITIALIZED };

enum RuntimeValueKind {
  RT_BOOLEAN,   // stored as 1 when nonzero
  RT_INTEGER,   // stored as given
  RT_CODE_PAGE, // 0, 1251 or 65001
  RT_PROXY_TYPE, // below 3
  RT_IGNORED,   // accepted, no effect
};

struct RuntimeParameter {
  const char* pszName;
  RuntimeCondition condition;
  RuntimeValueKind kind;
  DWORD (*Apply)(UINT value);
};

// The parameters in the order in which names are recognised.
const RuntimeParameter* GetRuntimeParameters(size_t* pnCount);

// The values the parameters keep, read by the subsystems they switch.
struct RuntimeValues {
  UINT bResolveOIDs = 1;
  UINT bUseTessgatePrivateKey = 0;
  UINT bAllowInvalidCRLs = 0;
  UINT bNoCACertStatusCheck = 0;
  UINT bDownloadCertCRLs = 0;
  UINT NoSelfTests[2] = {0, 0};
  UINT bReturnNamedKeyError = 0;
  UINT bForceFastHardwarePFX = 0;
  UINT bCheckCertChainOnSignTime = 0;
  UINT bMakePFXContainer = 0;
  UINT bUseUTCTime = 0;
  UINT bFSCalculateFingerprint = 0;
  // An NBU signature that fails under the certificate's S-box set may be
  // tried again under the library's default set only when this is on.
  UINT bNBUDefaultSBoxFallback = 0;
  DWORD dwConnectionsTimeout = 0;
  DWORD dwLogEventsThreshold = 0;
  // The longest a synchronous remote signing export waits for its server,
  // in seconds (0: the default of 120).
  DWORD dwRemsigWaitSeconds = 0;
};

// TheRuntimeValues: the process's values.
RuntimeValues& TheRuntimeValues();

void SetAllowInvalidCRLs(UINT bFlag);
void SetNoCACertStatusCheck(UINT bFlag);
void SetDownloadCertCRLs(UINT bFlag);
void SetNoSelfTests(UINT bFlag);

// ApplyUIModeFlag switches the dialog library for UI mode on (nonzero) or off
// once the library has started; before that it does nothing.
void ApplyUIModeFlag(UINT bUIMode);

#endif
