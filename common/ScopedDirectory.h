#ifndef OV_COMMON_SCOPEDDIRECTORY_H
#define OV_COMMON_SCOPEDDIRECTORY_H

// The one "change the working directory and restore it" of the suite.

#include "winport.h"

namespace ov {

// ScopedDirectory makes a directory the working one until Restore or its
// end, whichever comes first, on every path out of the scope. When the
// current directory cannot be saved, it does not switch at all, so it never
// leaves the process somewhere it cannot come back from.
class ScopedDirectory {
 public:
  // The longest working directory that is saved, with its NUL.
  static constexpr DWORD kSavedSize = 1041;

  ScopedDirectory() = default;
  explicit ScopedDirectory(const char* pszPath) { Switch(pszPath); }
  ~ScopedDirectory() { Restore(); }
  ScopedDirectory(const ScopedDirectory&) = delete;
  ScopedDirectory& operator=(const ScopedDirectory&) = delete;

  // Switch saves the working directory and makes `pszPath` the working one;
  // false (nothing changed) for a null or empty path, a directory that could
  // not be saved or one that could not be entered. Only the first switch of
  // a scope counts.
  bool Switch(const char* pszPath) {
    if (m_bSwitched || pszPath == nullptr || *pszPath == '\0')
      return false;
    DWORD cch = GetCurrentDirectory(kSavedSize - 1, m_szSaved);
    if (cch == 0 || cch >= kSavedSize - 1)
      return false;
    m_bSwitched = SetCurrentDirectory(pszPath) != FALSE;
    return m_bSwitched;
  }

  // Restore makes the saved directory the working one again, when it
  // switched; false when the saved directory could not be entered.
  bool Restore() {
    if (!m_bSwitched)
      return true;
    m_bSwitched = false;
    return SetCurrentDirectory(m_szSaved) != FALSE;
  }

  bool Switched() const { return m_bSwitched; }

 private:
  char m_szSaved[kSavedSize] = {};
  bool m_bSwitched = false;
};

}  // namespace ov

#endif
