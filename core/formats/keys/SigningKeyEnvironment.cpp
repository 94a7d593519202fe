// ov: own unit (file-local names shared with other files)
#include "formats/keys/SigningKeyEnvironment.h"

#include "ovsign.h"
#include "settings/CASettings.h"

namespace {

// Keeps one process-wide table of signing-key entry points, built on first use from defaults that
// hold no key and answer the usability check with OV_ERROR_BAD_CERTIFICATE.
HeldKey NoCurrentKey() {
  return HeldKey();
}

DWORD NoUsableKey(const HeldKey&) {
  return OV_ERROR_BAD_CERTIFICATE;
}

} // namespace

SigningKeyEnvironment DefaultSigningKeyEnvironment() {
  return {NoCurrentKey, NoUsableKey, IsOnlineOCSPFirstMode};
}

SigningKeyEnvironment& TheSigningKeyEnvironment() {
  static SigningKeyEnvironment s_environment = DefaultSigningKeyEnvironment();
  return s_environment;
}
