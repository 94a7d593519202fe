#include "cms/CryptoOperationsStartup.h"

#include "BaseSettings.h"
#include "cms/DataProtection.h"
#include "contexts/HashStream.h"

namespace {

// Which implicit stream operation runs: 0 none, 1 signing, 2 verifying, 3
// hashing.
int s_nStreamOperation = 0;
void* s_pImplicitHashContext = nullptr;

DWORD s_dwCryptoOperationsRefCount = 0;
// Whether the settings store's text protection is ours to take back: a
// protection someone registered before us is left as it is.
bool s_bTextProtectionRegistered = false;

} // namespace

// TODO: the first call puts the default GOST 28147 parameters into the
// national parameter store.
DWORD InitializeCryptoOperations() {
  if (s_dwCryptoOperationsRefCount++ == 0 && !IsTextProtectionAvailable()) {
    SetTextProtection(ProtectTextByPassword, UnprotectTextByPassword);
    s_bTextProtectionRegistered = true;
  }
  return 0;
}

void FinalizeCryptoOperations() {
  if (s_dwCryptoOperationsRefCount == 0)
    return;
  if (--s_dwCryptoOperationsRefCount == 0 && s_bTextProtectionRegistered) {
    SetTextProtection(nullptr, nullptr);
    s_bTextProtectionRegistered = false;
  }
}

BOOL IsCryptoOperationsInitialized() {
  return s_dwCryptoOperationsRefCount != 0;
}

// TODO: FreeOperationContext on s_pImplicitSignContext and
// s_pImplicitVerifyContext, clearing each.
void ResetImplicitOperations() {
  s_nStreamOperation = 0;
  if (s_pImplicitHashContext != nullptr)
    HashStreamFree(s_pImplicitHashContext);
  s_pImplicitHashContext = nullptr;
}

int& ImplicitStreamOperation() {
  return s_nStreamOperation;
}

void*& ImplicitHashContext() {
  return s_pImplicitHashContext;
}
