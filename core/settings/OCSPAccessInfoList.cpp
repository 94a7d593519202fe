/*
 * Keeps OCSP responder records in a generic list and guards each lookup or change with one
 * critical section. Lookups build a probe record whose flags say which fields must agree; FindItem
 * walks the list and lets Matches compare each item. Callers get copies of records, so no pointer
 * into the list leaves the class.
 */
#include "settings/OCSPAccessInfoList.h"

#include <cstring>

namespace {

class Hold {
 public:
  // Enters the section for the lifetime of the object, so every return path of a method leaves it
  // again.
  explicit Hold(CRITICAL_SECTION* p) : m_p(p) { EnterCriticalSection(m_p); }
  ~Hold() { LeaveCriticalSection(m_p); }

 private:
  CRITICAL_SECTION* m_p;
};

// Only the probe's flags choose the fields; the item's own flags are ignored. Flagged fields must
// all agree: a probe with name and port set rejects an item with the same name on another port.
bool Matches(const OCSPAccessInfo* pItem, const OCSPAccessInfo* pProbe) {
  if ((pProbe->dwFlags & (OV_OCSP_ACCESS_NAME | OV_OCSP_ACCESS_ADDRESS | OV_OCSP_ACCESS_PORT)) == 0)
    return false;
  if ((pProbe->dwFlags & OV_OCSP_ACCESS_NAME) && strncmp(pItem->szName, pProbe->szName, sizeof(pItem->szName)) != 0)
    return false;
  if ((pProbe->dwFlags & OV_OCSP_ACCESS_ADDRESS) &&
      strncmp(pItem->Server.szAddress, pProbe->Server.szAddress, sizeof(pItem->Server.szAddress)) != 0)
    return false;
  if ((pProbe->dwFlags & OV_OCSP_ACCESS_PORT) &&
      strncmp(pItem->Server.szPort, pProbe->Server.szPort, sizeof(pItem->Server.szPort)) != 0)
    return false;
  return true;
}

} // namespace

OCSPAccessInfoList::OCSPAccessInfoList() {
  InitializeCriticalSection(&m_Lock);
}

OCSPAccessInfoList::~OCSPAccessInfoList() {
  m_List.Clear();
  DeleteCriticalSection(&m_Lock);
}

BOOL OCSPAccessInfoList::Add(const OCSPAccessInfo* p) {
  if ((p->dwFlags & OV_OCSP_ACCESS_NAME) && p->szName[0] == '\0')
    return FALSE;
  Hold hold(&m_Lock);
  return m_List.AddItem(p, sizeof(*p)) != nullptr;
}

DWORD OCSPAccessInfoList::Get(DWORD dwIndex, OCSPAccessInfo* p) {
  Hold hold(&m_Lock);
  // The bound keeps the cast to int from turning a large index negative.
  GenericListItem* pItem = dwIndex < 0x7FFFFFFF ? m_List.GetItem(static_cast<int>(dwIndex)) : nullptr;
  if (pItem == nullptr)
    return 7;
  memcpy(p, pItem->pData, sizeof(*p));
  return 0;
}

// The caller must hold m_Lock and go on holding it while using the returned item. The scan ends at
// the first match or at the null that GetItem gives past the end, so null means not found.
GenericListItem* OCSPAccessInfoList::FindItem(const OCSPAccessInfo* pProbe) {
  for (int i = 0;; i++) {
    GenericListItem* pItem = m_List.GetItem(i);
    if (pItem == nullptr || Matches(static_cast<const OCSPAccessInfo*>(pItem->pData), pProbe))
      return pItem;
  }
}

BOOL OCSPAccessInfoList::Find(OCSPAccessInfo* pProbe) {
  Hold hold(&m_Lock);
  GenericListItem* pItem = FindItem(pProbe);
  if (pItem == nullptr)
    return FALSE;
  memcpy(pProbe, pItem->pData, sizeof(*pProbe));
  return TRUE;
}

BOOL OCSPAccessInfoList::SetByName(const OCSPAccessInfo* p) {
  OCSPAccessInfo probe = {};
  probe.dwFlags = OV_OCSP_ACCESS_NAME;
  memcpy(probe.szName, p->szName, sizeof(probe.szName));
  Hold hold(&m_Lock);
  GenericListItem* pItem = FindItem(&probe);
  if (pItem != nullptr) {
    // The whole record is replaced, flags and server included, not just the fields that p flags.
    memcpy(pItem->pData, p, sizeof(*p));
    return TRUE;
  }
  // Add enters m_Lock a second time; a critical section lets the thread that owns it do so.
  return Add(p);
}

BOOL OCSPAccessInfoList::DeleteByName(const char* pszName) {
  OCSPAccessInfo probe = {};
  probe.dwFlags = OV_OCSP_ACCESS_NAME;
  // At most sizeof - 1 characters are copied into the zeroed probe, so its name stays terminated.
  // A null name leaves it empty, which matches only a record whose name is empty.
  if (pszName != nullptr)
    memcpy(probe.szName, pszName, strnlen(pszName, sizeof(probe.szName) - 1));
  Hold hold(&m_Lock);
  return m_List.DeleteItem(FindItem(&probe));
}

void OCSPAccessInfoList::Clear() {
  Hold hold(&m_Lock);
  m_List.Clear();
}
