/*
 * Keeps the set of live streaming contexts and tests handles against it by address, so a stale or
 * foreign pointer is refused without being read. A context enters the set when it is made, is
 * filled in by its owner, and leaves the set before what it holds is released. One mutex guards
 * the set; the two implicit pointers lie outside it and are handed out by reference, so callers
 * assign them directly.
 */
#include "cms/streaming/OperationContext.h"

#include <mutex>
#include <unordered_set>

namespace {

OrvelOperationContext* s_pImplicitSignContext = nullptr;
OrvelOperationContext* s_pImplicitVerifyContext = nullptr;

// The live contexts; handles are checked here before they are read.
struct Registry {
  std::mutex lock;
  std::unordered_set<OrvelOperationContext*> live;
};

// Allocated once and never deleted, so the set still exists for calls made during static
// destruction.
Registry& TheRegistry() {
  static Registry* s_pRegistry = new Registry();
  return *s_pRegistry;
}

template <class T>
void ReleaseHeld(T*& p) {
  if (p != nullptr)
    p->Release();
  p = nullptr;
}

} // namespace

OrvelOperationContext* NewOperationContext(ULONGLONG qwKind) {
  OrvelOperationContext* pContext = new OrvelOperationContext();
  pContext->qwKind = qwKind;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.live.insert(pContext);
  return pContext;
}

void FreeOperationContext(OrvelOperationContext* pContext) {
  if (pContext == nullptr)
    return;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    // The erase is both check and claim: a second free finds no entry and stops before the
    // releases.
    if (registry.live.erase(pContext) == 0)
      return;
  }
  ReleaseHeld(pContext->pStreamSigner);
  ReleaseHeld(pContext->pVerifier);
  ReleaseHeld(pContext->pCertificate);
  pContext->began.Reset();
  // An implicit pointer left set would dangle after the delete.
  if (s_pImplicitSignContext == pContext)
    s_pImplicitSignContext = nullptr;
  if (s_pImplicitVerifyContext == pContext)
    s_pImplicitVerifyContext = nullptr;
  delete pContext;
}

bool IsOperationContext(OrvelOperationContext* pContext, ULONGLONG qwKind) {
  if (pContext == nullptr)
    return false;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // The lookup must come first: marker and kind may be read only from a live context.
  if (registry.live.count(pContext) == 0 || pContext->qwMarker != OPERATION_CONTEXT_MARKER ||
      pContext->qwKind != qwKind)
    return false;
  // A registered context that is not yet filled in fails here.
  return qwKind == OPERATION_SIGNING ? pContext->pStreamSigner != nullptr
                                     : pContext->pVerifier != nullptr && pContext->pCertificate != nullptr;
}

void RecordSigningStart(OrvelOperationContext* pContext, DWORD dwSignerKind, const HeldKey& key,
                        ULONGLONG qwHashKind, DWORD dwHashSize) {
  pContext->dwSignerKind = dwSignerKind;
  pContext->began = key;
  pContext->qwHashKind = qwHashKind;
  pContext->dwHashSize = dwHashSize;
}

OrvelOperationContext*& ImplicitSignContext() {
  return s_pImplicitSignContext;
}

OrvelOperationContext*& ImplicitVerifyContext() {
  return s_pImplicitVerifyContext;
}
