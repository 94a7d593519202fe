/*
 * Keeps a mutex-guarded set of object pointers, holding one reference to each, so that a raw
 * handle from a caller is looked up before it is used as an object.
 */
#include "contexts/HandleRegistry.h"

#include <new>
#include <vector>

bool HandleRegistry::Add(OVObject* pObject) {
  if (pObject == nullptr)
    return false;
  try {
    std::lock_guard<std::mutex> hold(m_Lock);
    // A duplicate leaves here before AddRef, so each entry holds one reference.
    if (!m_Objects.insert(pObject).second)
      return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  pObject->AddRef();
  return true;
}

OVObject* HandleRegistry::AcquireItem(const void* hHandle) {
  // Held through AddRef, so Remove cannot drop the registry's reference in between. The caller
  // must release the result.
  std::lock_guard<std::mutex> hold(m_Lock);
  auto it = m_Objects.find(static_cast<OVObject*>(const_cast<void*>(hHandle)));
  if (it == m_Objects.end())
    return nullptr;
  (*it)->AddRef();
  return *it;
}

bool HandleRegistry::Remove(const void* hHandle) {
  OVObject* pObject = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    auto it = m_Objects.find(static_cast<OVObject*>(const_cast<void*>(hHandle)));
    if (it == m_Objects.end())
      return false;
    pObject = *it;
    m_Objects.erase(it);
  }
  // Released outside the lock: the destructor may take other locks.
  pObject->Release();
  return true;
}

void HandleRegistry::Clear() {
  std::vector<OVObject*> objects;
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    // Copied before the clear, so a failed allocation leaves the set intact.
    objects.assign(m_Objects.begin(), m_Objects.end());
    m_Objects.clear();
  }
  for (OVObject* p : objects)
    p->Release();
}
