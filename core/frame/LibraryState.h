#ifndef OVSIGN_FRAME_LIBRARYSTATE_H
#define OVSIGN_FRAME_LIBRARYSTATE_H

// The library-wide state of ovsign: the flags its start hands to every
// component, what the applications set before the start, and the hold that
// serialises the start and the stop against the exports.

#include "ovsign.h"

// Initialisation flags handed to every component.
#define OV_INIT_DIALOGS 0x1
#define OV_INIT_LDAP 0x2
#define OV_INIT_NETWORK 0x4
#define OV_INIT_CERTIFICATE_DIALOGS 0x100
#define OV_INIT_NETWORK_PROGRESS 0x200
#define OV_INIT_KEY_MEDIA_SOFTWARE 0x800
#define OV_INIT_FORBID_CHDIR 0x4000

// The flags of UI mode on when it is switched later (dialogs, certificate
// dialogs, progress windows).
#define OV_UI_MODE_FLAGS 0x301

#define OV_PATH_SIZE 1041

extern HMODULE s_hModule;
// Held only by OVInitialize and OVFinalize.
extern CRITICAL_SECTION s_csLibrary;
extern BYTE s_bInitialized;
extern UINT s_bKeyMediaSoftwareMode;
extern UINT s_bForbidChdir;
extern char s_szSettingsFilePath[OV_PATH_SIZE];
extern HKEY s_hSettingsRootKey;
extern char s_szSettingsRegPath[OV_PATH_SIZE];
extern DWORD s_dwStringEncoding;
extern DWORD s_dwLogEncoding;

// LibraryLock is the hold of OVInitialize and OVFinalize: the state
// exclusively and s_csLibrary. The export's own shared hold gives way while it
// is held and comes back when it is left. Inside another export of the same
// thread the exclusive hold would wait for that export forever, so it is not
// taken there (Held() is false).
class LibraryLock {
 public:
  LibraryLock();
  ~LibraryLock() { Leave(); }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
  bool Held() const { return m_bHeld; }
  void Leave();

 private:
  bool m_bHeld;
};

#endif
