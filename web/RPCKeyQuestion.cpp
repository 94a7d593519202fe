// The private-key question and what a session was allowed.
#include "RPCKeyQuestion.h"

#include "OVRPCSession.h"

static_assert(kRPCKeyUseEnveloping + 1 == kRPCKeyOperations, "one allowance per operation of the question");

BOOL RPCKeyAllowance::IsAllowed(ULONGLONG qwKey, DWORD dwOperation) const {
  // The range test comes first to keep the index inside the array. Zero is refused because unused
  // slots hold 0 and would match.
  return dwOperation < kRPCKeyOperations && qwKey != 0 &&
                 m_aqwKey[dwOperation].load(std::memory_order_acquire) == qwKey
             ? TRUE
             : FALSE;
}

void RPCKeyAllowance::Allow(ULONGLONG qwKey, DWORD dwOperation) {
  // One slot per operation: allowing a newer key replaces the older number.
  if (dwOperation < kRPCKeyOperations)
    m_aqwKey[dwOperation].store(qwKey, std::memory_order_release);
}

BOOL AskKeyUse(OVRPCSession* pSession, const char* pszOrigin, RPCKeyAsk dwAsk, DWORD dwOperation, ULONGLONG qwKey) {
  if (dwAsk == RPC_KEY_ASK_NEVER)
    return TRUE;
  if (pSession == nullptr || dwOperation >= kRPCKeyOperations || qwKey == 0)
    return FALSE;
  RPCKeyAllowance* pAllowance = pSession->GetKeyAllowance();
  if (dwAsk == RPC_KEY_ASK_ONCE && pAllowance->IsAllowed(qwKey, dwOperation))
    return TRUE;
  if (!pSession->AskPrivateKeyUsage(pszOrigin, dwOperation))
    return FALSE;
  // A Yes given under the every-call mode is not stored, so a later ask-once call still asks.
  if (dwAsk == RPC_KEY_ASK_ONCE)
    pAllowance->Allow(qwKey, dwOperation);
  return TRUE;
}
