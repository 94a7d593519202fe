#ifndef OVSIGN_SETTINGS_OCSPACCESSINFOLIST_H
#define OVSIGN_SETTINGS_OCSPACCESSINFOLIST_H

// The OCSP responders of the settings, one list per process; every operation
// holds the list's own lock.

#include "GenericList.h"
#include "settings/SettingsRecords.h"

class OCSPAccessInfoList {
 public:
  OCSPAccessInfoList();
  ~OCSPAccessInfoList();

  // Add appends a copy; refused for a record that names an empty name.
  BOOL Add(const OCSPAccessInfo* p);
  // Get copies the record at an index: 0, or 7 past the end.
  DWORD Get(DWORD dwIndex, OCSPAccessInfo* p);
  // Find copies the first record that matches the probe on every field its
  // flags name; a probe without flags finds nothing.
  BOOL Find(OCSPAccessInfo* pProbe);
  // SetByName replaces the record of that name or appends it.
  BOOL SetByName(const OCSPAccessInfo* p);
  BOOL DeleteByName(const char* pszName);
  void Clear();
  int GetCount() { return m_List.GetCount(); }

 private:
  GenericListItem* FindItem(const OCSPAccessInfo* pProbe);

  GenericList m_List;
  CRITICAL_SECTION m_Lock;
};

#endif
