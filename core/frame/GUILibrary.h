#ifndef OVSIGN_FRAME_GUILIBRARY_H
#define OVSIGN_FRAME_GUILIBRARY_H

// Binding of the dialog library authui, loaded while UI mode is on.

#include "authui/GUIParameterBlock.h"
#include "authui/KeyMediaSelection.h"
#include "frame/OutsideLibraries.h"

class IAuthUI;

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
// library or its entry point is missing, 65535 when it gives no interface),
// then hands it the private-key manager (operation 37 with generation 34
// above version 37, else operation 27; operation 38 from version 39) and a
// new events log (operation 29). Counts every successful call; 0.
DWORD LoadGUI();
// UnloadGUI drops one count; the last releases the interface and unloads
// authui. 0.
DWORD UnloadGUI();
int IsDialogLibraryLoaded();
int IsDialogSupported();
// TheGUI: the dialog interface while UI mode holds it, else null.
IAuthUI* TheGUI();

// What the dialog library is given of objects that layers above the frame
// own; the library's start fills it in. A null entry gives nothing.
struct GUIServiceObjects {
  // The private-key manager handed over by LoadGUI (the dialog library
  // keeps it).
  void* (*CreatePrivateKeyManager)();
  // A new events log handed over by LoadGUI (the dialog library releases it).
  void* (*CreateEventsLog)();
  // Puts the library's service objects into a zeroed parameter block.
  void (*FillBlock)(GUIParameterBlock* pBlock);
  // The key-media extension registry for the settings and key-medium
  // dialogs.
  void* (*KeyMediaExtensions)();
  // Recomputes the file-store state after a dialog that may change it.
  void (*RefreshFileStoreState)();
  // The key-media settings: what a key-medium dialog starts from when the
  // caller gives no preset, and where an accepted choice is kept. A Get
  // answers nonzero when it read the settings; what the files and full
  // forms read goes back to their Free.
  BOOL (*GetKeyMediaSettings)(KeyMediaSelection* pPreset);
  BOOL (*GetKeyMediaFilesSettings)(KeyMediaSelection* pPreset);
  void (*FreeKeyMediaFilesSettings)(KeyMediaSelection* pPreset);
  BOOL (*SetKeyMediaFilesSettings)(const KeyMediaSelection* pChoice);
  BOOL (*GetKeyMediaFullSettings)(KeyMediaRecord* pPreset);
  void (*FreeKeyMediaFullSettings)(KeyMediaRecord* pPreset);
  BOOL (*SetKeyMediaFullSettings)(const KeyMediaRecord* pRecord);
};
GUIServiceObjects& TheGUIServiceObjects();

#endif
