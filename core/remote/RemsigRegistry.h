#ifndef OVSIGN_REMOTE_REMSIGREGISTRY_H
#define OVSIGN_REMOTE_REMSIGREGISTRY_H

// The remote signing client's one piece of state between operations: for
// each client id, the last token the server returned with a finished
// signing, sent back with that client's next "sign".

#include <atomic>
#include <mutex>
#include <optional>

#include "HashTable.h"
#include "winport.h"

// The longest client id and token the registry keeps (terminator excluded).
#define REMSIG_CLIENT_ID_CHARS 64
#define REMSIG_TOKEN_CHARS 36

// RemsigClientSession: one client's record, reference counted; the registry
// holds one reference, each lookup another.
class RemsigClientSession {
 public:
  RemsigClientSession() = default;
  virtual ~RemsigClientSession() = default;
  RemsigClientSession(const RemsigClientSession&) = delete;
  RemsigClientSession& operator=(const RemsigClientSession&) = delete;

  ULONGLONG AddRef() { return ++m_qwRefs; }
  // Release deletes the record when the count reaches 0.
  ULONGLONG Release();
  // SetClientId and SetToken copy a text of at most 64 (36) characters and
  // ignore a null or longer one.
  void SetClientId(const char* pszClientId);
  void SetToken(const char* pszToken);
  // CopyToken writes the token (37 bytes with its terminator); the copy is
  // whole also while another thread stores a new one.
  void CopyToken(char* pszToken);

 private:
  std::atomic<ULONGLONG> m_qwRefs{0};
  char m_szClientId[REMSIG_CLIENT_ID_CHARS + 1] = "";
  char m_szToken[REMSIG_TOKEN_CHARS + 1] = "";
  std::mutex m_tokenLock;
};

// RemsigClientRegistry: the records by client id over a HashTable whose
// callbacks hold the registry's references.
class RemsigClientRegistry {
 public:
  RemsigClientRegistry() = default;
  ~RemsigClientRegistry() { Finalize(); }
  RemsigClientRegistry(const RemsigClientRegistry&) = delete;
  RemsigClientRegistry& operator=(const RemsigClientRegistry&) = delete;

  // Initialize makes the table once; 0 (6 when it cannot be made).
  DWORD Initialize();
  // Finalize releases every record and clears the flag.
  void Finalize();
  BOOL IsInitialized() const { return m_bInitialized.load() ? TRUE : FALSE; }
  // GetToken: 0 with the token copied (37 bytes) when a buffer is given; 1
  // not initialised; 2 no record for the client id.
  DWORD GetToken(const char* pszClientId, char* pszToken);
  // SetToken: 0 stored, or nothing to store (a token null or not of 36
  // characters); 1; 2 client id null or of 65 characters or more; 6 the
  // record cannot be registered.
  DWORD SetToken(const char* pszClientId, const char* pszToken);
  // Remove: 0 removed; 1; 2 no record.
  DWORD Remove(const char* pszClientId);

 private:
  std::mutex m_lock;
  std::optional<HashTable> m_table;
  std::atomic<bool> m_bInitialized{false};
};

#endif
