#ifndef OVSIGN_FRAME_HANDLEREGISTRY_H
#define OVSIGN_FRAME_HANDLEREGISTRY_H

// HandleRegistry: the handles of one kind of context object that the library
// handed out. The registry holds one reference on each registered object;
// a caller's handle is only ever used after the registry has found it, so a
// freed or foreign handle is refused instead of being dereferenced. The
// last reference may go while the table's lock is held, so an object's
// destructor must not use its own registry.

#include <atomic>

#include "HashTable.h"
#include "frame/OVObject.h"

class HandleRegistry {
 public:
  HandleRegistry();
  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;
  ~HandleRegistry() { Clear(); }

  // Add registers the object with a reference of its own; false when it
  // cannot be stored (the object is left as it was).
  bool Add(OVObject* pObject);
  // AcquireItem takes a reference for the caller on a registered handle;
  // null when the handle is not registered. The caller gives it back with
  // Release.
  OVObject* AcquireItem(const void* hHandle);
  static void Release(OVObject* pObject) {
    if (pObject != nullptr)
      pObject->Release();
  }
  // Remove unregisters the handle and drops the registry's reference; false
  // when it was not registered.
  bool Remove(const void* hHandle);
  // Clear drops every registered object.
  void Clear();
  // While set, Add and AddChild refuse as they do out of memory (for the
  // tests of that path).
  void RefuseNewEntries(bool bRefuse) { m_bRefuse = bRefuse; }

  // A child registry keys a child's handle to its owner: the entry holds a
  // reference on the owner, not on the child. AddChild is false when the
  // pair cannot be stored; FindOwner takes a reference for the caller on
  // the owner of a registered child (null when the handle is not one);
  // RemoveChild drops the entry and its reference.
  bool AddChild(const void* hChild, OVObject* pOwner);
  OVObject* FindOwner(const void* hChild);
  bool RemoveChild(const void* hChild, OVObject* pOwner);
  // ForEachEntry hands every held value to `visit` (called under the
  // table's lock; it must not use this registry).
  template <class Visit>
  void ForEachEntry(Visit&& visit) {
    m_Objects.ForEach(
        [](void* pContext, void* pValue) -> int {
          (*static_cast<Visit*>(pContext))(static_cast<OVObject*>(pValue));
          return 1;
        },
        &visit);
  }

 private:
  bool Store(ULONGLONG key, OVObject* pValue);

  HashTable m_Objects;
  std::atomic<bool> m_bRefuse{false};
};

#endif
