// The run-time parameter the certificate info records read, which the
// settings below them own.
// ov: own unit (file-local names shared with other files)
#include "certificates/CertificateInfo.h"
#include "settings/RuntimeParameters.h"

namespace {

BOOL ResolveOIDs() {
  return TheRuntimeValues().bResolveOIDs != 0;
}

const bool s_bInstalled = [] {
  TheCertificateInfoEnvironment().ResolveOIDs = ResolveOIDs;
  return true;
}();

} // namespace
