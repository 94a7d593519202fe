#ifndef OVSIGN_FRAME_GUILIBRARY_H
#define OVSIGN_FRAME_GUILIBRARY_H

// Binding of the dialog library authui, loaded while UI mode is on.

#include "frame/OutsideLibraries.h"

// LoadGUILibrary loads authui on first use and counts every call; 0 when the
// file or AUTHUIGetInterface is missing (nothing stays loaded).
int LoadGUILibrary();
// GUILibraryGetInterface: AUTHUIGetInterface; 0 when authui is not loaded.
int GUILibraryGetInterface(void** ppInterface);
// GetGUIInterfaceVersion: 0 when authui or AUTHUIGetInterfaceVersion is
// missing.
DWORD GetGUIInterfaceVersion();
// UnloadGUILibrary balances one LoadGUILibrary.
void UnloadGUILibrary();

// LoadGUI loads authui and takes its interface on the first call (3 when the
// library or its entry point is missing, 65535 when it gives no interface);
// counts every successful call; 0.
DWORD LoadGUI();
// UnloadGUI drops one count; the last releases the interface and unloads
// authui. 0.
DWORD UnloadGUI();
int IsDialogLibraryLoaded();
int IsDialogSupported();

#endif
