#include "frame/HandleRegistry.h"

#include <stdint.h>

#include <new>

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

// Out of memory is a refusal here: the caller still owns the object then.
bool HandleRegistry::Store(ULONGLONG key, OVObject* pValue) {
  if (m_bRefuse)
    return false;
  BOOL bExisted = FALSE;
  try {
    return m_Objects.AddIfAbsent(key, pValue, &bExisted) && !bExisted;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool HandleRegistry::Add(OVObject* pObject) {
  return pObject != nullptr && Store(KeyOf(pObject), pObject);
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

bool HandleRegistry::AddChild(const void* hChild, OVObject* pOwner) {
  return hChild != nullptr && pOwner != nullptr && Store(KeyOf(hChild), pOwner);
}

OVObject* HandleRegistry::FindOwner(const void* hChild) {
  void* pOwner = nullptr;
  return m_Objects.Find(KeyOf(hChild), 0, &pOwner) ? static_cast<OVObject*>(pOwner) : nullptr;
}

bool HandleRegistry::RemoveChild(const void* hChild, OVObject* pOwner) {
  return m_Objects.Remove(KeyOf(hChild), pOwner) != FALSE;
}
