// The signing exports sign with the library's current key; the key layer
// that holds it and the signing frame meet here, where both are in reach.

// ov: own unit (file-local names shared with other files)
#include "cms/SigningExportFrame.h"
#include "keys/CurrentPrivateKey.h"
#include "ovsign.h"

namespace {

BOOL CurrentKey(IPKIPrivateKey** ppKey, IPKICertificate** ppCertificate) {
  *ppKey = GetCurrentPrivateKey();
  *ppCertificate = GetOwnCertificate();
  return *ppKey != nullptr && *ppCertificate != nullptr;
}

DWORD CurrentKeyUsable() {
  DWORD dwResult = 0;
  if (CheckPrivateKeyUsable(&dwResult))
    return 0;
  return dwResult != 0 ? dwResult : OV_ERROR_BAD_CERTIFICATE;
}

[[maybe_unused]] const bool s_bBound = [] {
  SigningKeyEnvironment& env = TheSigningKeyEnvironment();
  env.GetCurrentKey = CurrentKey;
  env.CheckPrivateKeyUsable = CurrentKeyUsable;
  return true;
}();

}  // namespace
