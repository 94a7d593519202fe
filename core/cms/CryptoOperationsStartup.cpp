#include "cms/CryptoOperationsStartup.h"

#include <string.h>

#include "BaseSettings.h"
#include "cms/hashing/HashStream.h"
#include "cms/protection/DataProtection.h"
#include "cms/streaming/OperationContext.h"
#include "providers/CSP.h"
#include "providers/CSPParametersData.h"
#include "providers/ProviderStartup.h"

namespace {

// Which implicit stream operation runs: 0 none, 1 signing, 2 verifying, 3
// hashing.
int s_nStreamOperation = 0;
void* s_pImplicitHashContext = nullptr;

DWORD s_dwCryptoOperationsRefCount = 0;
// Whether the settings store's text protection is ours to take back: a
// protection someone registered before us is left as it is.
bool s_bTextProtectionRegistered = false;

BYTE s_bDefaultSBox[64] = {};

// The built-in set 0 of the national parameter store; its table when the
// providers are not there.
void FillDefaultSBoxSet() {
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr || !pCSP->Parameters()->GetStandardSBox(0, s_bDefaultSBox))
    memcpy(s_bDefaultSBox, g_bStandardSBoxes[0], sizeof(s_bDefaultSBox));
}

} // namespace

DWORD InitializeCryptoOperations() {
  if (s_dwCryptoOperationsRefCount++ == 0) {
    FillDefaultSBoxSet();
    if (!IsTextProtectionAvailable()) {
      SetTextProtection(ProtectTextByPassword, UnprotectTextByPassword);
      s_bTextProtectionRegistered = true;
    }
  }
  return 0;
}

const BYTE* DefaultSBoxSet() {
  return s_bDefaultSBox;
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

void ResetImplicitOperations() {
  s_nStreamOperation = 0;
  if (s_pImplicitHashContext != nullptr)
    HashStreamFree(s_pImplicitHashContext);
  s_pImplicitHashContext = nullptr;
  FreeOperationContext(ImplicitSignContext());
  ImplicitSignContext() = nullptr;
  FreeOperationContext(ImplicitVerifyContext());
  ImplicitVerifyContext() = nullptr;
}

int& ImplicitStreamOperation() {
  return s_nStreamOperation;
}

void*& ImplicitHashContext() {
  return s_pImplicitHashContext;
}

std::mutex& ImplicitStreamLock() {
  static std::mutex* s_pLock = new std::mutex();
  return *s_pLock;
}
