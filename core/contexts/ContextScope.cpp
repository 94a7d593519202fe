#include "contexts/ContextScope.h"

#include "contexts/OVContext.h"
#include "contexts/PrivateKeyContext.h"
#include "frame/CtxRegistriesStartup.h"
#include "keys/CurrentPrivateKey.h"
#include "ovsign.h"

namespace {

// A context key is usable when its own certificate is (a key read without
// one has nothing more to look at).
DWORD ContextKeyUsable(const HeldKey& key) {
  if (key.Key() == nullptr)
    return OV_ERROR_BAD_CERTIFICATE;
  if (key.Certificate() == nullptr)
    return 0;
  DWORD dwResult = 0;
  if (CheckOwnCertificateUsable(key.Certificate(), &dwResult))
    return 0;
  return dwResult != 0 ? dwResult : OV_ERROR_BAD_CERTIFICATE;
}

} // namespace

OperationScope ContextOperationScope(const OVContext& context, const OVPrivateKeyContext* pKeyContext) {
  if (!CtxRegistriesReady())
    return OperationScope();
  // The settings and reports are the library's; the rest the context's.
  OperationScope scope = LibraryOperationScope();
  scope.bReady = true;
  if (pKeyContext != nullptr) {
    scope.key = HeldKey::Referencing(pKeyContext->GetPrivateKeyForUsage(0), pKeyContext->GetCertificateForUsage(0));
    if (context.GetUseCouplePrivateKey() != 0) {
      HeldKey second =
          HeldKey::Referencing(pKeyContext->GetPrivateKeyForUsage(1), pKeyContext->GetCertificateForUsage(1));
      if (!second.Same(scope.key))
        scope.second = second;
    }
  }
  scope.CheckKeyUsable = ContextKeyUsable;
  scope.pCSP = context.GetCSP();
  scope.pCSPI = context.GetCSPI();
  scope.pFormats = context.GetPKIFormats();
  scope.options.bCheckPrivateKey = context.GetCheckPrivateKey() != 0;
  scope.options.bResolveOIDs = context.GetResolveOIDs() != 0;
  scope.options.bEncodeECDSASignValue = context.GetEncodeECDSASignValue() != 0;
  return scope;
}
