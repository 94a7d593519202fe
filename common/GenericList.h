#ifndef OV_COMMON_GENERICLIST_H
#define OV_COMMON_GENERICLIST_H

// A small thread-safe list of byte blocks: each item is a private copy of
// the caller's bytes, kept in insertion order.

#include "winport/WPTypes.h"

struct GenericListItem {
  void* pData;
  size_t cbData;
  GenericListItem* pPrev;
  GenericListItem* pNext;
};

typedef void (*GenericListRelease)(void* pData, size_t cbData);

class GenericList {
 public:
  explicit GenericList(GenericListRelease pfnRelease = nullptr);
  ~GenericList();
  GenericList(const GenericList&) = delete;
  GenericList& operator=(const GenericList&) = delete;

  // AddItem appends a copy of the bytes; the new item, or null when memory
  // runs out or no allocation can hold that many bytes.
  GenericListItem* AddItem(const void* pData, size_t cbData);
  // GetItem: the item at a 0-based index, null when the index is not below
  // the count.
  GenericListItem* GetItem(int nIndex);
  // FindItem: the first item from the front with these bytes, null when none.
  GenericListItem* FindItem(const void* pData, size_t cbData);
  // DeleteItem unlinks and frees the item (after the release callback); 0
  // for a null item.
  int DeleteItem(GenericListItem* pItem);
  // DeleteItem by contents: 1 when an item with these bytes was deleted.
  int DeleteItem(const void* pData, size_t cbData);
  void Clear();
  // GetCount reads the count under the lock: readers may count while
  // another thread adds.
  int GetCount() const;

 private:
  void Unlink(GenericListItem* pItem);

  int m_nCount;
  // The chain is circular through this sentinel: its pNext is the first
  // item, its pPrev the last, and an empty list points back at it.
  GenericListItem m_Head;
  GenericListRelease m_pfnRelease;
  mutable CRITICAL_SECTION m_Lock;
};

// A GenericList of NUL-terminated texts (size = length + 1).
class StringList : public GenericList {
 public:
  // AddItem appends the text with its NUL; 0 for a null text or one without
  // a NUL in its first 2^24 + 1 bytes.
  BOOL AddItem(const char* pszText);
  using GenericList::AddItem;
  // GetString: the text at an index, null past the end.
  const char* GetString(int nIndex) {
    GenericListItem* pItem = GetItem(nIndex);
    return pItem != nullptr ? static_cast<const char*>(pItem->pData) : nullptr;
  }
};

#endif
