/*
 * Keeps copied byte blocks in a circular doubly linked list around a sentinel, with one critical
 * section guarding the links and the count. Additions go in before the sentinel, searches walk
 * from the front, and both deletion and Clear go through Unlink before the release callback and
 * free.
 */
#include "GenericList.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "winport.h"

// An empty list is the sentinel linked to itself, so linking and unlinking need no null checks.
GenericList::GenericList(GenericListRelease pfnRelease) : m_nCount(0), m_Head{}, m_pfnRelease(pfnRelease) {
  m_Head.pPrev = &m_Head;
  m_Head.pNext = &m_Head;
  InitializeCriticalSection(&m_Lock);
}

GenericList::~GenericList() {
  Clear();
  DeleteCriticalSection(&m_Lock);
}

GenericListItem* GenericList::AddItem(const void* pData, size_t cbData) {
  // The item and its copy of the data share one allocation, whose size must
  // not wrap around.
  if (cbData > SIZE_MAX - sizeof(GenericListItem) - 1)
    return nullptr;
  auto* pItem = static_cast<GenericListItem*>(malloc(sizeof(GenericListItem) + cbData + 1));
  if (pItem == nullptr)
    return nullptr;
  pItem->pData = reinterpret_cast<BYTE*>(pItem) + sizeof(GenericListItem);
  pItem->cbData = cbData;
  if (cbData != 0 && pData != nullptr)
    memcpy(pItem->pData, pData, cbData);
  // The extra zero byte is not counted in cbData. It is written before the item is linked, so
  // other threads find only finished items.
  static_cast<BYTE*>(pItem->pData)[cbData] = 0;
  EnterCriticalSection(&m_Lock);
  pItem->pNext = &m_Head;
  pItem->pPrev = m_Head.pPrev;
  m_Head.pPrev->pNext = pItem;
  m_Head.pPrev = pItem;
  m_nCount++;
  LeaveCriticalSection(&m_Lock);
  return pItem;
}

int GenericList::GetCount() const {
  EnterCriticalSection(&m_Lock);
  const int n = m_nCount;
  LeaveCriticalSection(&m_Lock);
  return n;
}

GenericListItem* GenericList::GetItem(int nIndex) {
  GenericListItem* pFound = nullptr;
  EnterCriticalSection(&m_Lock);
  if (nIndex >= 0 && nIndex < m_nCount) {
    pFound = m_Head.pNext;
    while (nIndex-- > 0)
      pFound = pFound->pNext;
  }
  LeaveCriticalSection(&m_Lock);
  return pFound;
}

GenericListItem* GenericList::FindItem(const void* pData, size_t cbData) {
  GenericListItem* pFound = nullptr;
  EnterCriticalSection(&m_Lock);
  for (GenericListItem* p = m_Head.pNext; p != &m_Head; p = p->pNext)
    if (p->cbData == cbData && (cbData == 0 || memcmp(p->pData, pData, cbData) == 0)) {
      pFound = p;
      break;
    }
  LeaveCriticalSection(&m_Lock);
  return pFound;
}

// The caller must hold m_Lock; the item itself is not freed.
void GenericList::Unlink(GenericListItem* pItem) {
  pItem->pPrev->pNext = pItem->pNext;
  pItem->pNext->pPrev = pItem->pPrev;
  m_nCount--;
}

int GenericList::DeleteItem(GenericListItem* pItem) {
  if (pItem == nullptr)
    return 0;
  EnterCriticalSection(&m_Lock);
  Unlink(pItem);
  LeaveCriticalSection(&m_Lock);
  if (m_pfnRelease != nullptr)
    m_pfnRelease(pItem->pData, pItem->cbData);
  free(pItem);
  return 1;
}

int GenericList::DeleteItem(const void* pData, size_t cbData) {
  // Holding the lock across search and deletion keeps another thread from freeing the found item
  // in between. The nested calls enter it again, which a critical section allows its owner.
  EnterCriticalSection(&m_Lock);
  int r = DeleteItem(FindItem(pData, cbData));
  LeaveCriticalSection(&m_Lock);
  return r;
}

void GenericList::Clear() {
  EnterCriticalSection(&m_Lock);
  while (m_Head.pNext != &m_Head) {
    GenericListItem* pItem = m_Head.pNext;
    Unlink(pItem);
    if (m_pfnRelease != nullptr)
      m_pfnRelease(pItem->pData, pItem->cbData);
    free(pItem);
  }
  m_nCount = 0;
  LeaveCriticalSection(&m_Lock);
}

BOOL StringList::AddItem(const char* pszText) {
  if (pszText == nullptr)
    return FALSE;
  const size_t cchMax = size_t(1) << 24;
  // One byte past the limit is scanned: a result of cchMax + 1 means no NUL was found in range.
  size_t cch = strnlen(pszText, cchMax + 1);
  if (cch > cchMax)
    return FALSE;
  return GenericList::AddItem(pszText, cch + 1) != nullptr;
}
