#ifndef OV_WEB_RPCKEYQUESTION_H
#define OV_WEB_RPCKEYQUESTION_H

// The question before a page uses the private key the core library holds.
// The library has one current key for every page, so a page that signs,
// or opens what was enveloped to the key, does it only after the user
// allowed that site that use. The allowance is kept per session and per
// operation for the one key it was given for: the service numbers every key
// it lets the library load (each read, reset and new page), and a new
// number asks again. Methods that sign a value the page chose (a hash, a
// raw signature) or open data ask at every call.

#include <atomic>

#include "winport.h"

class OVRPCSession;

// When a method asks.
enum RPCKeyAsk : DWORD {
  RPC_KEY_ASK_NEVER = 0,
  // Before the first use of the loaded key in the session.
  RPC_KEY_ASK_ONCE = 1,
  // At every call.
  RPC_KEY_ASK_EVERY_CALL = 2,
};

// The operations a session was allowed for a key (kRPCKeyUse*).
constexpr DWORD kRPCKeyOperations = 4;

// The number of the key the core library holds. Changed under the service
// lock and compared there, so that a key allowed before the lock was taken
// is the one the call uses.
class RPCLoadedKey {
 public:
  ULONGLONG Get() const { return m_qwKey.load(std::memory_order_acquire); }
  // Changed: the library was given (or lost) a key.
  void Changed() { m_qwKey.fetch_add(1, std::memory_order_acq_rel); }

 private:
  // Numbers start at 1: 0 is no allowance.
  std::atomic<ULONGLONG> m_qwKey{1};
};

// What one session was allowed: per operation, the number of the key.
class RPCKeyAllowance {
 public:
  BOOL IsAllowed(ULONGLONG qwKey, DWORD dwOperation) const;
  void Allow(ULONGLONG qwKey, DWORD dwOperation);

 private:
  std::atomic<ULONGLONG> m_aqwKey[kRPCKeyOperations] = {};
};

// AskKeyUse: 1 when the session's page may use the key numbered qwKey for
// the operation: allowed before (RPC_KEY_ASK_ONCE) or Yes to the question
// naming pszOrigin (the request's Origin) and the operation. Never without
// a session or for an operation the question has no word for.
BOOL AskKeyUse(OVRPCSession* pSession, const char* pszOrigin, RPCKeyAsk dwAsk, DWORD dwOperation, ULONGLONG qwKey);

#endif
