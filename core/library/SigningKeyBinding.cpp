// The signing exports sign with the library's current key; the key layer
// that holds it and the signing frame meet here, where both are in reach.

// ov: own unit (file-local names shared with other files)
#include "cms/signing/SigningExportFrame.h"
#include "keys/CurrentPrivateKey.h"
#include "ovsign.h"

namespace {

HeldKey CurrentKey() {
  return HoldCurrentPrivateKey();
}

DWORD HeldKeyUsable(const HeldKey& key) {
  DWORD dwResult = 0;
  if (CheckPrivateKeyUsable(key, &dwResult))
    return 0;
  return dwResult != 0 ? dwResult : OV_ERROR_BAD_CERTIFICATE;
}

[[maybe_unused]] const bool s_bBound = [] {
  SigningKeyEnvironment& env = TheSigningKeyEnvironment();
  env.HoldCurrentKey = CurrentKey;
  env.CheckPrivateKeyUsable = HeldKeyUsable;
  return true;
}();

}  // namespace
