#ifndef OVSIGN_LIBRARY_LIBRARY_H
#define OVSIGN_LIBRARY_LIBRARY_H

// The start and teardown of ovsign's process-wide objects and components.

#include "frame/LibraryState.h"

// InitializeLibrary: InitializeBaseLibraries and an initialisation entry in
// the events log with its result.
DWORD InitializeLibrary(HMODULE hModule, DWORD dwFlags, HKEY hRootKey, const char* pszRegPath,
                        const char* pszSettingsPath, BOOL bUseSettingsPath);

// InitializeBaseLibraries creates the providers and the formats adapter and
// starts the components, in the order of the library's table of steps
// (reference counted: only the first call works).
// Returns 0, 4 for incomplete settings, or the failing step's code with
// nothing left started.
DWORD InitializeBaseLibraries(HMODULE hModule, DWORD dwFlags, HKEY hRootKey, const char* pszRegPath,
                              const char* pszSettingsPath, BOOL bUseSettingsPath);
// FinalizeBaseLibraries undoes it at the last reference; returns 0.
DWORD FinalizeBaseLibraries();

// ApplyUIMode loads or unloads the dialog library for the flags (0x301 on,
// 0 off) once the library runs; before that it does nothing and returns 0.
DWORD ApplyUIMode(DWORD dwFlags);

// The entry points of the components as the start and stop call them. They
// go only through this table, so that tests can put doubles in place of
// single components.
struct LibraryComponents {
  DWORD (*CSPCreateAndInitialize)();
  void (*CSPDestroy)();
  DWORD (*CSPICreateAndInitialize)();
  void (*CSPIDestroy)();
  DWORD (*FormatsCreate)();
  void (*FormatsDestroy)();

  DWORD (*CASettingsInitialize)(HKEY hRootKey, const char* pszPath, BOOL bUnused, const char* pszSettingsPath,
                                DWORD dwUnused, BOOL bSettingsFileMode);
  DWORD (*CASettingsFinalize)();
  DWORD (*InitializeCryptoOperations)();
  void (*FinalizeCryptoOperations)();
  DWORD (*FileStoreInitialize)(DWORD dwFlags);
  void (*FileStoreFinalize)();
  DWORD (*KeyMediaInitialize)(DWORD dwFlags);
  void (*KeyMediaFinalize)();
  DWORD (*NetInitialize)(BOOL bShowProgress, DWORD dwCodePage);
  void (*NetFinalize)();
  DWORD (*LoadGUI)();
  DWORD (*UnloadGUI)();
  int (*IsDialogLibraryLoaded)();
  BOOL (*IsCryptoOperationsInitialized)();
  DWORD (*XMLLibraryInitialize)();
  void (*XMLLibraryFinalize)();
  DWORD (*PDFLibraryInitialize)();
  void (*PDFLibraryFinalize)();
  DWORD (*FileStoreRefresh)(BOOL bReopen);

  BOOL (*OVSettingsInitialize)(HKEY hRootKey, const char* pszPath, BOOL bUseSettingsPath,
                               const char* pszSettingsPath, BOOL bForbidChdir);
  BOOL (*OVSettingsFinalize)();
  DWORD (*SCCManagerCreate)();
  void (*SCCManagerRelease)();
  DWORD (*CtxRegistriesCreate)();
  void (*CtxRegistriesDestroy)();
  DWORD (*RemsigClientInitialize)();
  void (*RemsigClientFinalize)();
};

// TheComponents: the table the start and the stop call through.
LibraryComponents& TheComponents();
// TheDefaultComponents: the production table, for tests to restore.
const LibraryComponents& TheDefaultComponents();

#endif
