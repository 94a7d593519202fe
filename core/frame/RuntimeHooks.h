#ifndef OVSIGN_FRAME_RUNTIMEHOOKS_H
#define OVSIGN_FRAME_RUNTIMEHOOKS_H

// Where settings and run-time parameters reach objects of other subsystems:
// each subsystem puts its entry here when it starts. An entry left null means
// the object does not exist, and the value is only kept in the flag.

#include "winport.h"

struct RuntimeHooks {
  // SPKIFormats::SetMakePFXContainer and SPKIFormats::SetUseUTCTime.
  void (*SetMakePFXContainer)(UINT bValue);
  void (*SetUseUTCTime)(UINT bValue);
  // FSCertificates::SetCalculateFingerprints; nonzero on success.
  int (*SetCalculateFingerprints)(UINT bValue);
  // ICAConnectors::SetConnectionsTimeout and SetLogEventsThreshold; nonzero
  // on success.
  int (*SetConnectionsTimeout)(DWORD dwValue);
  int (*SetLogEventsThreshold)(DWORD dwValue);
  // The settings dialog of the dialog library: 0, 12 when cancelled, or a
  // failure code.
  DWORD (*ShowSettingsDialog)(DWORD dwMode);
  // GetCertificateOwner's subject text of a certificate object.
  BOOL (*GetCertificateSubject)(void* pCertificate, char* pszOwner);
  // The library's switch of the dialog library for a UI mode (its flags, or
  // 0 for off); put in place by the library's first start.
  DWORD (*ApplyUIMode)(DWORD dwFlags);
};

// TheRuntimeHooks: the process's entries.
RuntimeHooks& TheRuntimeHooks();

#endif
