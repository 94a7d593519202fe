#ifndef OVSIGN_KEYS_KEYPROGRESS_H
#define OVSIGN_KEYS_KEYPROGRESS_H

// The progress window of a key step: shown unless silent, closed at the
// end of its scope or earlier by Close.

#include "frame/GUIDialogs.h"
#include "winport.h"

class KeyProgress {
 public:
  KeyProgress(DWORD dwKind, BOOL bSilent, const char* pszText, HWND hParent) : m_bShown(!bSilent) {
    if (m_bShown)
      ShowProgressWindow(dwKind, pszText, FALSE, 0, hParent);
  }
  ~KeyProgress() { Close(); }
  KeyProgress(const KeyProgress&) = delete;
  KeyProgress& operator=(const KeyProgress&) = delete;
  void Close() {
    if (m_bShown)
      CloseProgressWindow(nullptr);
    m_bShown = false;
  }

 private:
  bool m_bShown;
};

#endif
