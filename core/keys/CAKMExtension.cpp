/*
 * Keeps the key-media types added by applications in a list of fixed-size records, each with a
 * name and a factory. AddKeyMediaType appends a record; lookups go by index for names and by name
 * for devices, where the first match wins.
 */
#include "keys/CAKMExtension.h"

#include <string.h>

namespace {

struct KMTypeEntry {
  char szName[256];
  KMDeviceTypeFactory pfnFactory;
};

} // namespace

void CAKMExtension::Release() {
  delete this;
}

DWORD CAKMExtension::GetKeyMediaTypeName(DWORD dwIndex, char* pszName) {
  if (pszName == nullptr || dwIndex >= static_cast<DWORD>(m_Types.GetCount()))
    return 1;
  GenericListItem* pItem = m_Types.GetItem(static_cast<int>(dwIndex));
  if (pItem == nullptr)
    return 1;
  const auto* pEntry = static_cast<const KMTypeEntry*>(pItem->pData);
  // Copies the whole 256-byte field whatever the name's length, so pszName must have room for 256
  // bytes.
  memcpy(pszName, pEntry->szName, sizeof(pEntry->szName));
  return 0;
}

IKMDeviceType* CAKMExtension::GetKeyMediaType(const char* pszName) {
  if (pszName == nullptr)
    return nullptr;
  for (int i = 0;; i++) {
    GenericListItem* pItem = m_Types.GetItem(i);
    if (pItem == nullptr)
      return nullptr;
    KMTypeEntry entry;
    memcpy(&entry, pItem->pData, sizeof(entry));
    if (strcmp(entry.szName, pszName) == 0)
      return entry.pfnFactory(entry.szName);
  }
}

int CAKMExtension::AddKeyMediaType(const char* pszName, KMDeviceTypeFactory pfnFactory) {
  if (pszName == nullptr || pfnFactory == nullptr)
    return 0;
  KMTypeEntry entry = {};
  // The record starts zeroed, so 255 characters still leave a terminator.
  strncpy(entry.szName, pszName, sizeof(entry.szName) - 1);
  entry.pfnFactory = pfnFactory;
  return m_Types.AddItem(&entry, sizeof(entry)) != nullptr ? 1 : 0;
}
