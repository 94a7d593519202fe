#ifndef OV_WEB_RPCHANDLEREGISTRY_H
#define OV_WEB_RPCHANDLEREGISTRY_H

// The handles of the core library that one session handed to its page.
// The page never sees an address: it gets a random 64-bit token for each
// handle, and a token comes back as the handle only in the session that
// issued it, for the class it was issued for, while it is alive. So a
// forged, stale or foreign value is refused before the core library could
// take it for one of its own records (operation contexts and sessions are
// plain addresses to it).

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "winport.h"

// The classes of handles a page holds.
enum RPCHandleClass : DWORD {
  RPC_HANDLE_CONTEXT = 1,
  RPC_HANDLE_HASH_CONTEXT = 2,
  RPC_HANDLE_PRIVATE_KEY_CONTEXT = 3,
  RPC_HANDLE_DEVICE_CONTEXT = 4,
  RPC_HANDLE_OPERATION_CONTEXT = 5,
  RPC_HANDLE_SESSION = 6,
};

class RPCHandleRegistry {
 public:
  RPCHandleRegistry() = default;
  RPCHandleRegistry(const RPCHandleRegistry&) = delete;
  RPCHandleRegistry& operator=(const RPCHandleRegistry&) = delete;

  // Issue gives the token of a handle of the class: the one it already has
  // while it is alive, else a new nonzero random one. A null handle is the
  // token 0 and is not kept. 0 when the random source or memory fails.
  BOOL Issue(RPCHandleClass dwClass, const void* hHandle, ULONGLONG* pqwToken);
  // Resolve gives the handle of a token issued here for that class and not
  // revoked; the token 0 is the null handle. 0 for any other token.
  BOOL Resolve(ULONGLONG qwToken, RPCHandleClass dwClass, void** phHandle);
  // Revoke forgets the handle of the class (the core library has freed
  // it); its token resolves no more.
  void Revoke(RPCHandleClass dwClass, const void* hHandle);
  DWORD GetCount();

 private:
  struct Entry {
    RPCHandleClass dwClass;
    uintptr_t uHandle;
  };
  // Two requests of one session run at once on the listener threads.
  std::mutex m_Lock;
  std::unordered_map<uint64_t, Entry> m_ByToken;
  // Per class, the token of each live handle, so that a handle written
  // twice keeps the token the page already holds.
  std::unordered_map<uintptr_t, uint64_t> m_ByHandle[RPC_HANDLE_SESSION + 1];
};

#endif
