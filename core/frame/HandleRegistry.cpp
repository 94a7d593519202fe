#include "frame/HandleRegistry.h"

#include <stdint.h>

namespace {

// The table's own reference on each member, and the one a lookup hands out.
void TakeReference(void* pValue) {
  static_cast<OVObject*>(pValue)->AddRef();
}
void DropReference(void* pValue) {
  static_cast<OVObject*>(pValue)->Release();
}

ULONGLONG KeyOf(const void* hHandle) {
  return static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(hHandle));
}

} // namespace

HandleRegistry::HandleRegistry() {
  m_Objects.SetCallbacks(TakeReference, DropReference);
}

bool HandleRegistry::Add(OVObject* pObject) {
  if (pObject == nullptr)
    return false;
  BOOL bExisted = FALSE;
  return m_Objects.AddIfAbsent(KeyOf(pObject), pObject, &bExisted) && !bExisted;
}

OVObject* HandleRegistry::AcquireItem(const void* hHandle) {
  // Only compared as a key until the table has found it.
  void* pItem = const_cast<void*>(hHandle);
  return m_Objects.AcquireItem(pItem) ? static_cast<OVObject*>(pItem) : nullptr;
}

bool HandleRegistry::Remove(const void* hHandle) {
  return m_Objects.Remove(KeyOf(hHandle), const_cast<void*>(hHandle)) != FALSE;
}

void HandleRegistry::Clear() {
  m_Objects.Clear();
}
