#ifndef OVSIGN_FORMATS_OPERATIONSCOPE_H
#define OVSIGN_FORMATS_OPERATIONSCOPE_H

// OperationScope: everything one operation may read, taken once by its
// frame: the key and its certificate (and a second key where the owner has
// one), the settings, the providers and the formats object, where failures
// are reported, and the options its output follows. A global export's frame
// builds it from the library's current state; a context export's frame from
// its library context and private-key context. The cores under a frame read
// only from the scope, so one core serves both forms.

#include "formats/keys/HeldKey.h"
#include "winport.h"

class CSP;
class CSPI;
class IFSCertificates;
class IFSTSLs;
class SPKIFormats;
struct SettingsCaches;

// The options an operation's output follows: a library context's
// parameters, or the library's own (all on) for the global exports.
struct ScopeOutputOptions {
  bool bCheckPrivateKey = true;
  bool bResolveOIDs = true;
  bool bEncodeECDSASignValue = true;
};

// The settings an operation reads. The caches are the settings service's
// own (read under its lock); online-OCSP-first mode is asked when needed.
struct ScopeSettings {
  const SettingsCaches* pCaches = nullptr;
  BOOL (*IsOnlineOCSPFirstMode)() = nullptr;
  bool OnlineOCSPFirstMode() const { return IsOnlineOCSPFirstMode != nullptr && IsOnlineOCSPFirstMode() != 0; }
};

// Where an operation's failures go (the message box follows the library's
// UI mode; the events log is written by the steps themselves).
struct ScopeReporter {
  int (*Report)(const char* pszMessage, DWORD dwCode, BOOL bSilent) = nullptr;
  // Fail reports the text with the code (not silently) and returns the code.
  DWORD Fail(const char* pszMessage, DWORD dwCode) const {
    if (Report != nullptr)
      Report(pszMessage, dwCode, FALSE);
    return dwCode;
  }
};

// The file store's trusted lists and certificates, while it is open (both
// null otherwise): what issuer search and chain building walk.
struct ScopeStores {
  IFSTSLs* pLists = nullptr;
  IFSCertificates* pCertificates = nullptr;
};

struct OperationScope {
  // The owner is ready (the library initialised, or the context registries
  // made); nothing else of a scope that is not ready is filled.
  bool bReady = false;
  // The key and its own certificate, held for the whole operation, and the
  // second key where the owner has one.
  HeldKey key;
  HeldKey second;
  // Whether a key the scope holds may sign now: 0, or a code. Null: no check
  // (a context that does not check its private key).
  DWORD (*CheckKeyUsable)(const HeldKey& key) = nullptr;
  ScopeSettings settings;
  CSP* pCSP = nullptr;
  CSPI* pCSPI = nullptr;
  SPKIFormats* pFormats = nullptr;
  ScopeStores stores;
  ScopeReporter reporter;
  ScopeOutputOptions options;

  // KeyUsable: 0 when the key may sign (or the scope does not check), else
  // the check's code.
  DWORD KeyUsable(const HeldKey& held) const {
    return options.bCheckPrivateKey && CheckKeyUsable != nullptr ? CheckKeyUsable(held) : 0;
  }
};

// LibraryOperationScope: the library's settings, providers, formats object
// and operator reports, without a key and not marked ready: the part of the
// default scope that is no key's (the key-taking frames add the key).
OperationScope LibraryOperationScope();

// SetScopeStoresSource: where LibraryOperationScope finds the file store.
// The certificate services sit above this folder and put it here when
// linked in; until then a scope has no stores.
void SetScopeStoresSource(ScopeStores (*source)());

#endif
