/*
 * Swaps core library handles for random tokens and back, using two maps that mirror each other:
 * token to handle, and per class handle to token. Issue adds to both and Revoke removes from both
 * under one lock, so a token resolves exactly while its handle is registered.
 */
#include "RPCHandleRegistry.h"

#include "RPCSession.h"

namespace {

// Also guards the index into m_ByHandle, which has 7 slots, with slot 0 unused.
bool IsClass(RPCHandleClass dwClass) { return dwClass >= RPC_HANDLE_CONTEXT && dwClass <= RPC_HANDLE_SESSION; }

}  // namespace

BOOL RPCHandleRegistry::Issue(RPCHandleClass dwClass, const void* hHandle, ULONGLONG* pqwToken) {
  if (!IsClass(dwClass) || pqwToken == nullptr)
    return FALSE;
  if (hHandle == nullptr) {
    *pqwToken = 0;
    return TRUE;
  }
  const uintptr_t uHandle = reinterpret_cast<uintptr_t>(hHandle);
  try {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto& byHandle = m_ByHandle[dwClass];
    auto found = byHandle.find(uHandle);
    if (found != byHandle.end()) {
      *pqwToken = found->second;
      return TRUE;
    }
    uint64_t qwToken = 0;
    // A draw that hits a token in use (or 0) draws again.
    while (qwToken == 0 || m_ByToken.count(qwToken) != 0)
      if (!DrawRandomBytes(reinterpret_cast<unsigned char*>(&qwToken), sizeof qwToken))
        return FALSE;
    // If the second insertion throws, the first is undone; otherwise a token nobody received would
    // stay resolvable and be counted.
    m_ByToken.emplace(qwToken, Entry{dwClass, uHandle});
    try {
      byHandle.emplace(uHandle, qwToken);
    } catch (...) {
      m_ByToken.erase(qwToken);
      throw;
    }
    *pqwToken = qwToken;
    return TRUE;
  } catch (...) {
    // A failed allocation ends here as FALSE, with *pqwToken untouched.
    return FALSE;
  }
}

BOOL RPCHandleRegistry::Resolve(ULONGLONG qwToken, RPCHandleClass dwClass, void** phHandle) {
  if (!IsClass(dwClass) || phHandle == nullptr)
    return FALSE;
  if (qwToken == 0) {
    *phHandle = nullptr;
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(m_Lock);
  auto found = m_ByToken.find(qwToken);
  // A token of another class fails just like an unknown one, and *phHandle keeps its value.
  if (found == m_ByToken.end() || found->second.dwClass != dwClass)
    return FALSE;
  *phHandle = reinterpret_cast<void*>(found->second.uHandle);
  return TRUE;
}

void RPCHandleRegistry::Revoke(RPCHandleClass dwClass, const void* hHandle) {
  if (!IsClass(dwClass) || hHandle == nullptr)
    return;
  std::lock_guard<std::mutex> lock(m_Lock);
  auto& byHandle = m_ByHandle[dwClass];
  auto found = byHandle.find(reinterpret_cast<uintptr_t>(hHandle));
  if (found == byHandle.end())
    return;
  // The token is read from the byHandle entry, so that entry must go last.
  m_ByToken.erase(found->second);
  byHandle.erase(found);
}

DWORD RPCHandleRegistry::GetCount() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return static_cast<DWORD>(m_ByToken.size());
}
