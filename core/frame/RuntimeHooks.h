#ifndef OVSIGN_FRAME_RUNTIMEHOOKS_H
#define OVSIGN_FRAME_RUNTIMEHOOKS_H

// Where settings and run-time parameters reach objects of other subsystems:
// each subsystem puts its entry here when it starts. An entry left null means
// the object does not exist, and the value is only kept in the flag.

#include <atomic>

#include "winport.h"

class IXMLSignatureStore;
class IXMLTSL;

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
  // Stops the certificate file stores' watchers and re-opens the stores on
  // the settings' path, after a settings change.
  void (*ReopenFileStore)();
  // ICAConnectors::SetCodePage through the network facade: 0, or why the
  // connectors did not take it.
  DWORD (*SetConnectorsCodePage)(DWORD dwCodePage);
  // Passes a run-time parameter to the XML library: 0, 1 while it is not
  // loaded.
  DWORD (*SetXMLParameter)(const char* pszName, const void* pValue, DWORD dwSize);
  // The XML library's trusted-list parser and list-signature check (only
  // the signature: the signer is the caller's to vet), as the certificate
  // services use them: 0, 1 while it is not loaded, else its failure as a
  // library code.
  DWORD (*ParseTSL)(const BYTE* pbList, ULONGLONG qwList, IXMLTSL** ppList);
  DWORD (*VerifyTSL)(const BYTE* pbList, ULONGLONG qwList, IXMLSignatureStore** ppStore);
};

// TheRuntimeHooks: the process's entries.
RuntimeHooks& TheRuntimeHooks();

// The certificate file store's state as the run-time parameters see it; the
// store's start and stop write it under the store's lock, readers take it
// without.
struct FileStoreState {
  // 0 while the store is not initialised.
  std::atomic<DWORD> dwRefCount{0};
  // 1 while the three stores are open.
  std::atomic<UINT> bOpened{0};
};

// TheFileStoreState: the process's one.
FileStoreState& TheFileStoreState();

#endif
