#ifndef OVSIGN_SETTINGS_SETTINGSMASKS_H
#define OVSIGN_SETTINGS_SETTINGSMASKS_H

// The masks of the settings groups: read into their caches (loaded), changed
// in a cache but not in the store (unsaved), and written when changed (the
// run-time parameter "SaveSettings"). This object is their one writer; it is
// read and written under the settings lock.

#include "ovsign.h"
#include "settings/SettingsRecords.h"

class SettingsMasks {
 public:
  DWORD Loaded() const { return m_dwLoaded; }
  DWORD Unsaved() const { return m_dwUnsaved; }
  DWORD ToSave() const { return m_dwToSave; }
  bool IsUnsaved(DWORD dwGroup) const { return (m_dwUnsaved & dwGroup) != 0; }

  // SetLoaded replaces the mask of the groups read; AddLoaded adds to it.
  void SetLoaded(DWORD dwGroups) { m_dwLoaded = dwGroups; }
  void AddLoaded(DWORD dwGroups) { m_dwLoaded |= dwGroups; }
  // ForgetUnsaved: the caches are taken to match the store again.
  void ForgetUnsaved() { m_dwUnsaved = 0; }
  void SetToSave(DWORD dwGroups) { m_dwToSave = dwGroups; }
  // Reset: the masks of a library that is not running.
  void Reset() {
    m_dwLoaded = 0;
    m_dwUnsaved = 0;
    m_dwToSave = OV_SETTINGS_ALL;
  }

  // Store is the store step of a change to a group's cache: when the group
  // is written on change, write() (true on success) stores it and the group
  // counts as loaded; otherwise, or when the write fails, it counts as
  // unsaved. Returns 0, or 11 when the write failed; *pbWritten tells whether
  // the store now holds the change.
  template <class Write>
  DWORD Store(DWORD dwGroup, Write write, bool* pbWritten = nullptr) {
    const bool bToSave = (m_dwToSave & dwGroup) != 0;
    const bool bWritten = bToSave && write();
    if (pbWritten != nullptr)
      *pbWritten = bWritten;
    if (bWritten) {
      m_dwLoaded |= dwGroup;
      m_dwUnsaved &= ~dwGroup;
      return 0;
    }
    MarkUnsaved(dwGroup);
    return bToSave ? OV_ERROR_WRITE_SETTINGS : 0;
  }
  // MarkUnsaved: the group's cache holds a change the store does not.
  void MarkUnsaved(DWORD dwGroup) {
    m_dwUnsaved |= dwGroup;
    m_dwLoaded &= ~dwGroup;
  }

 private:
  DWORD m_dwLoaded = 0;
  DWORD m_dwUnsaved = 0;
  DWORD m_dwToSave = OV_SETTINGS_ALL;
};

// TheSettingsMasks: the process's masks.
SettingsMasks& TheSettingsMasks();

#endif
