#ifndef OVSIGN_FRAME_OUTSIDELIBRARIES_H
#define OVSIGN_FRAME_OUTSIDELIBRARIES_H

// Loaders of the outside libraries that ovsign reaches by file name: each
// keeps the library handle, its entry points and a load count, loads on first
// use and frees the library when the count returns to zero. They hold no
// lock: initialisation and finalisation, which call them, are serialised.

#include "winport.h"

// One library bound by file name. The file name is data so that tests can
// bind a double in place of the real library.
struct OutsideLibrary {
  const char* pszFileName;
  HMODULE hModule;
  DWORD dwLoadCount;
};

// Every library ovsign binds by file name; the dialog library, the
// key-media library and docseal have their loaders in their own subsystems.
struct OutsideLibraries {
  OutsideLibrary PKILibrary = {"asnforms.dylib", nullptr, 0};
  OutsideLibrary XMLLibrary = {"ovdsig.dylib", nullptr, 0};
  OutsideLibrary ConnectorsLibrary = {"authlink.dylib", nullptr, 0};
  OutsideLibrary LDAPLibrary = {"dirclient.dylib", nullptr, 0};
  OutsideLibrary GUILibrary = {"authui.dylib", nullptr, 0};
  OutsideLibrary KeyMediaLibrary = {"tokenio.dylib", nullptr, 0};
  OutsideLibrary PDFLibrary = {"docseal.dylib", nullptr, 0};
};

// TheOutsideLibraries: the process's bindings.
OutsideLibraries& TheOutsideLibraries();

// OwnFolderLibraryPath: where a library bound by file name is loaded from,
// an absolute path: the name itself when it is absolute (tests bind doubles
// so), else that name in the folder of ovsign's own module (its private
// "ovsign" folder beside it when installed so; the suite's library folder
// when ovsign is linked into a program). False when no folder is known or
// the path does not fit.
bool OwnFolderLibraryPath(const char* pszName, char* pszPath, size_t cbPath);

// ---- asnforms -------------------------------------------------------------

// LoadPKILibrary loads asnforms on first use and calls its PKIInitialize on
// every call. Returns PKIInitialize's result, or 5 when the file or one of
// its three entry points is missing (nothing stays loaded then). A load
// whose PKIInitialize fails is not counted, so it needs no unload.
DWORD LoadPKILibrary();

// UnloadPKILibrary balances one successful LoadPKILibrary; the last one calls
// PKIFinalize, frees the library and returns PKIFinalize's result. Returns 0
// when not loaded or other loads remain.
DWORD UnloadPKILibrary();

// PKILibraryGetInterface calls PKIGetInterface; 6 when asnforms is not loaded.
DWORD PKILibraryGetInterface(void** ppInterface);

// ---- ovdsig, authlink, dirclient ------------------------------------------

// Load*Library load on first use and count every successful call; FALSE when
// the file or the required entry point is missing (nothing stays loaded).
// Every start loads ovdsig, whose XMLGetInterface may not be there yet: its
// absence goes to the events log only through ReportXMLLibraryUnavailable,
// when an XML operation needs the library.
BOOL LoadXMLLibrary();
BOOL LoadConnectorsLibrary();
BOOL LoadLDAPLibrary();
void ReportXMLLibraryUnavailable();

// The libraries' get-interface entry points; 0 when the library is not loaded.
DWORD GetXMLInterface(void** ppInterface);
DWORD ConnectorsGetInterface(void** ppInterface);
DWORD LDAPLibraryGetInterface(void** ppInterface);

// GetConnectorsVersion: 0 when not loaded, 7 when authlink cannot tell.
DWORD GetConnectorsVersion();
// GetLDAPInterfaceVersion: 0 when not loaded, 1 when dirclient cannot tell.
DWORD GetLDAPInterfaceVersion();

// Unload*Library balance one successful load each; the last frees the library.
void UnloadXMLLibrary();
void UnloadConnectorsLibrary();
void UnloadLDAPLibrary();

#endif
