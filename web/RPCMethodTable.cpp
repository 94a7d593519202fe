/*
 * Maps JSON-RPC method names to counted records, each calling one member function of the service
 * object. RegisterMethods builds the records from a compiled-in list and offers them to the table,
 * which counts references through the two callbacks. A record keeps a bare pointer to its owner,
 * so the owner has to outlive it.
 */
#include "RPCMethodTable.h"

#include <cstring>

#include "OVSignRPC.h"

namespace {

void OnAdd(void* pValue) { static_cast<OVRPCMethod*>(pValue)->AddRef(); }
void OnRelease(void* pValue) { static_cast<OVRPCMethod*>(pValue)->Release(); }

}  // namespace

OVRPCMethod::OVRPCMethod(const char* pszName, OVSignRPC* pOwner, RPCMethodHandler pfnHandler)
    : m_pOwner(pOwner), m_pfnHandler(pfnHandler) {
  // The buffer has 264 zeroed bytes and at most 263 are copied, so a longer name is cut and still
  // ends in a zero.
  strncpy(m_szName, pszName, kRPCMaxMethodRecordName);
}

DWORD OVRPCMethod::Invoke(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return (m_pOwner->*m_pfnHandler)(pMessage, pParams, pResult);
}

// fetch_sub gives the count before the subtraction: the caller that sees 1 gets n = 0 and deletes.
// The result is a local, so returning it does not touch the deleted record.
int64_t OVRPCMethod::Release() {
  const int64_t n = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0)
    delete this;
  return n;
}

// A record starts with a count of 0 and lives by the reference the table takes, so the callbacks
// are set before the first Add.
RPCMethodTable::RPCMethodTable() { m_Table.SetCallbacks(OnAdd, OnRelease); }

RPCMethodTable::~RPCMethodTable() { m_Table.Clear(); }

BOOL RPCMethodTable::Add(OVRPCMethod* pMethod) {
  BOOL bExisted = FALSE;
  return m_Table.AddIfAbsentByName(pMethod->GetName(), pMethod, &bExisted);
}

BOOL RPCMethodTable::Find(const char* pszName, OVRPCMethod** ppMethod) {
  void* pValue = nullptr;
  if (pszName == nullptr || ppMethod == nullptr || !m_Table.FindByName(pszName, 0, &pValue))
    return FALSE;
  *ppMethod = static_cast<OVRPCMethod*>(pValue);
  return TRUE;
}

void RPCMethodTable::Release(OVRPCMethod* pMethod) { m_Table.Release(pMethod); }

void RegisterMethods(RPCMethodTable* pTable, OVSignRPC* pOwner) {
  static const struct {
    const char* pszName;
    RPCMethodHandler pfnHandler;
  } kMethods[] = {
#define RPC_METHOD(position, name, handler) {#name, &OVSignRPC::handler},
#include "RPCMethods.def"
#undef RPC_METHOD
  };
  for (const auto& m : kMethods) {
    OVRPCMethod* pMethod = new OVRPCMethod(m.pszName, pOwner, m.pfnHandler);
    // A record the table does not take has no reference to give back.
    if (!pTable->Add(pMethod))
      delete pMethod;
  }
}
