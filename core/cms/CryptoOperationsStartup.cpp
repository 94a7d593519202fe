#include "cms/CryptoOperationsStartup.h"

int s_nStreamOperation = 0;

namespace {

DWORD s_dwCryptoOperationsRefCount = 0;

} // namespace

// TODO: the first call puts the default GOST 28147 parameters into the
// national parameter store.
DWORD InitializeCryptoOperations() {
  s_dwCryptoOperationsRefCount++;
  return 0;
}

void FinalizeCryptoOperations() {
  if (s_dwCryptoOperationsRefCount != 0)
    s_dwCryptoOperationsRefCount--;
}

BOOL IsCryptoOperationsInitialized() {
  return s_dwCryptoOperationsRefCount != 0;
}

// TODO: OVCtxFreeHash on s_pImplicitHashContext and FreeOperationContext on
// s_pImplicitSignContext and s_pImplicitVerifyContext, clearing each.
void ResetImplicitOperations() {
  s_nStreamOperation = 0;
}
