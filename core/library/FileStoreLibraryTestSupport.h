#ifndef OVSIGN_LIBRARY_FILESTORELIBRARYTESTSUPPORT_H
#define OVSIGN_LIBRARY_FILESTORELIBRARYTESTSUPPORT_H

// For tests of a started library with the real file store: the crypto
// components with the file store's own start and stop, UI mode off, and
// the five basic settings groups written for a store path.

#include <string>

#include "cms/CryptoExportsTestSupport.h"
#include "settings/CASettings.h"

namespace filestoretest {

// The components a test starts the library with; false without the real
// providers (the test skips then).
inline bool UseRealFileStore() {
  if (!cryptotest::RealProvidersPresent())
    return false;
  LibraryComponents c = cryptotest::RealCryptoComponents();
  c.FileStoreInitialize = TheDefaultComponents().FileStoreInitialize;
  c.FileStoreFinalize = TheDefaultComponents().FileStoreFinalize;
  TheComponents() = c;
  TheLibraryState().SetUIMode(0);
  return true;
}

// Stops the library and puts the default components back.
inline void StopLibrary() {
  OVFinalize();
  TheComponents() = TheDefaultComponents();
  TheLibraryState().SetUIMode(1);
}

// The five basic groups, so that a store change re-opens the stores.
inline bool WriteBasicSettings(const std::string& path, UINT bAutoRefresh, LDAPSettings ldap = {}) {
  CASettings settings(nullptr, nullptr, FALSE, "", FALSE);
  FileStoreSettings fileStore = {"", 0, bAutoRefresh, 1, 0, 0, 1, 3600};
  if (path.size() >= sizeof(fileStore.szPath))
    return false;
  path.copy(fileStore.szPath, path.size());
  ProxySettings proxy = {};
  TSPSettings tsp = {};
  OCSPSettings ocsp = {};
  return settings.SetFileStoreSettings(&fileStore) && settings.SetProxySettings(&proxy) &&
         settings.SetTSPSettings(&tsp) && settings.SetOCSPSettings(&ocsp) && settings.SetLDAPSettings(&ldap);
}

}  // namespace filestoretest

#endif
