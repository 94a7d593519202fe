#ifndef OV_WEB_RPCMETHODTABLE_H
#define OV_WEB_RPCMETHODTABLE_H

// The service's JSON-RPC methods by name. Every record is one member of the
// service object; the table holds one reference to each and a lookup hands
// out one more. Lookups compare the stored name byte for byte.

#include <atomic>
#include <cstdint>

#include "HashTable.h"
#include "JSONRPCMessage.h"
#include "winport.h"

class OVSignRPC;

// The longest method name a record holds.
constexpr DWORD kRPCMaxMethodRecordName = 263;

typedef DWORD (OVSignRPC::*RPCMethodHandler)(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);

class IRPCMethod {
 public:
  virtual const char* GetName() = 0;
  virtual DWORD Invoke(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) = 0;
  virtual ~IRPCMethod() = default;
};

class OVRPCMethod : public IRPCMethod {
 public:
  OVRPCMethod(const char* pszName, OVSignRPC* pOwner, RPCMethodHandler pfnHandler);
  const char* GetName() override { return m_szName; }
  // Invoke calls the handler on the owner and gives its code unchanged.
  DWORD Invoke(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) override;

  int64_t AddRef() { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }
  int64_t Release();

 private:
  std::atomic<int64_t> m_cRef{0};
  char m_szName[kRPCMaxMethodRecordName + 1] = {};
  OVSignRPC* m_pOwner;
  RPCMethodHandler m_pfnHandler;
};

class RPCMethodTable {
 public:
  RPCMethodTable();
  ~RPCMethodTable();
  RPCMethodTable(const RPCMethodTable&) = delete;
  RPCMethodTable& operator=(const RPCMethodTable&) = delete;

  // Add stores the record under its own name (the table takes its
  // reference).
  BOOL Add(OVRPCMethod* pMethod);
  // Find: the record of exactly that name with a reference taken, or 0;
  // give it back with Release.
  BOOL Find(const char* pszName, OVRPCMethod** ppMethod);
  void Release(OVRPCMethod* pMethod);
  DWORD GetCount() const { return m_Table.GetCount(); }

 private:
  HashTable m_Table;
};

// RegisterMethods puts every method of RPCMethods.def into the table, in its
// order, with the service object as the owner.
void RegisterMethods(RPCMethodTable* pTable, OVSignRPC* pOwner);

#endif
