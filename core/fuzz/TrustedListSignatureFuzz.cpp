// Any input is verified as a signed trusted list by the tests' own check: a
// failure hands nothing out, a success a signer certificate and a
// consistent signing time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "trustedlists/testing/OwnListSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Blob blob = {size, const_cast<uint8_t*>(data)};
  IXMLListSignature* store = nullptr;
  if (XMLVerifyTSL(nullptr, &blob, nullptr, 1, &store) != 0) {
    if (store) abort();
    return 0;
  }
  const BYTE* der = nullptr;
  DWORD length = 0;
  if (!store || !store->GetSignerCertificate(&der, &length) || !der || length == 0) abort();
  BOOL present = FALSE;
  SYSTEMTIME at{};
  if (XMLSignatureStoreGetSigningTime(store, &present, &at) != 0) abort();
  if (present && (at.wMonth < 1 || at.wMonth > 12)) abort();
  store->Release();
  return 0;
}
