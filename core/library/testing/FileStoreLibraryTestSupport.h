#ifndef OVSIGN_LIBRARY_FILESTORELIBRARYTESTSUPPORT_H
#define OVSIGN_LIBRARY_FILESTORELIBRARYTESTSUPPORT_H

// For tests of a started library with the real file store: the crypto
// components with the file store's own start and stop, UI mode off, and
// the five basic settings groups written for a store path.

#include <string>

#include "cms/testing/CryptoExportsTestSupport.h"
#include "settings/CASettings.h"

namespace filestoretest {

// The components a test starts the library with; false without the real
// providers (the test skips then). `bWithNet` adds the real network start and
// stop, for tests against servers on 127.0.0.1.
inline bool UseRealFileStore(bool bWithNet = false) {
  if (!cryptotest::RealProvidersPresent())
    return false;
  LibraryComponents c = cryptotest::RealCryptoComponents();
  c.FileStoreInitialize = TheDefaultComponents().FileStoreInitialize;
  c.FileStoreFinalize = TheDefaultComponents().FileStoreFinalize;
  if (bWithNet) {
    c.NetInitialize = TheDefaultComponents().NetInitialize;
    c.NetFinalize = TheDefaultComponents().NetFinalize;
  }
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

// The five basic groups with the given file store group (its path set to
// `path`), OCSP and LDAP groups; no proxy and no time-stamp server.
inline bool WriteSettings(const std::string& path, FileStoreSettings fileStore, OCSPSettings ocsp = {},
                          LDAPSettings ldap = {}) {
  CASettings settings(nullptr, nullptr, FALSE, "", FALSE);
  if (path.size() >= sizeof(fileStore.szPath))
    return false;
  path.copy(fileStore.szPath, path.size());
  fileStore.szPath[path.size()] = 0;
  ProxySettings proxy = {};
  TSPSettings tsp = {};
  return settings.SetFileStoreSettings(&fileStore) && settings.SetProxySettings(&proxy) &&
         settings.SetTSPSettings(&tsp) && settings.SetOCSPSettings(&ocsp) && settings.SetLDAPSettings(&ldap);
}

// The five basic groups, so that a store change re-opens the stores.
inline bool WriteBasicSettings(const std::string& path, UINT bAutoRefresh, LDAPSettings ldap = {}) {
  return WriteSettings(path, {"", 0, bAutoRefresh, 1, 0, 0, 1, 3600}, {}, ldap);
}

}  // namespace filestoretest

#endif
