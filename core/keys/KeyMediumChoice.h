#ifndef OVSIGN_KEYS_KEYMEDIUMCHOICE_H
#define OVSIGN_KEYS_KEYMEDIUMCHOICE_H

// Choosing the key medium a key is read from: the caller's, else the one
// the key-media settings name, else the operator's choice in the dialog.
// The current key's read and the key contexts' reads share it.

#include <functional>
#include <string>

#include "ovsign.h"
#include "winport.h"

// ChooseKeyMedium: the operator's choice of a medium (the dialog's code).
DWORD ChooseKeyMedium(DWORD dwOption, OrvelKeyMedia* pMedium);

// The texts and progress window of one kind of read.
struct KeyMediumReading {
  const char* pszProgress;  // shown while reading, in UI mode
  DWORD dwProgressKind;
  bool bShowProgress;  // the library's UI mode
  // The report text of a failed read with its code.
  std::function<std::string(DWORD)> failureText;
};

// ReadFromKeyMedium runs `read` on the medium: the given one once, else the
// settings' one once (their stored password, never logged), else the
// dialog's until a read succeeds or the operator cancels (12, not
// reported). A failed read is reported (the box follows the UI mode) with the reading's text. The
// medium's copies are wiped after use.
DWORD ReadFromKeyMedium(const OrvelKeyMedia* pGiven, const KeyMediumReading& reading,
                        const std::function<DWORD(const OrvelKeyMedia&)>& read);

#endif
