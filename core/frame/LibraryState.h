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

// LibraryState: the state of the library as a whole. It is written by the
// start and the stop (under LibraryLock) and, before the start, by the
// run-time parameters and the settings location.
class LibraryState {
 public:
  HMODULE Module() const { return m_hModule; }
  void SetModule(HMODULE hModule) { m_hModule = hModule; }
  // Held only by OVInitialize and OVFinalize.
  CRITICAL_SECTION* StartLock() { return &m_csLibrary; }
  bool Initialized() const { return m_bInitialized != 0; }
  void SetInitialized(bool bInitialized) { m_bInitialized = bInitialized ? 1 : 0; }

  // UI mode: operator message boxes appear only while it is nonzero.
  UINT UIMode() const { return m_bUIMode; }
  void SetUIMode(UINT bUIMode) { m_bUIMode = bUIMode; }
  UINT KeyMediaSoftwareMode() const { return m_bKeyMediaSoftwareMode; }
  void SetKeyMediaSoftwareMode(UINT bMode) { m_bKeyMediaSoftwareMode = bMode; }
  UINT ForbidChdir() const { return m_bForbidChdir; }
  void SetForbidChdir(UINT bForbid) { m_bForbidChdir = bForbid; }

  // Where OVInitialize takes the settings from: the settings file (empty:
  // the working directory) and the registry root and path of the groups.
  // The setters cut what does not fit OV_PATH_SIZE.
  const char* SettingsFilePath() const { return m_szSettingsFilePath; }
  HKEY SettingsRootKey() const { return m_hSettingsRootKey; }
  const char* SettingsRegPath() const { return m_szSettingsRegPath; }
  void SetSettingsFilePath(const char* pszPath) { CopyPath(m_szSettingsFilePath, pszPath); }
  void SetSettingsRegistry(HKEY hRootKey, const char* pszRegPath) {
    m_hSettingsRootKey = hRootKey;
    CopyPath(m_szSettingsRegPath, pszRegPath);
  }

  // The code pages of the texts handed to the XML library and of the events
  // log.
  DWORD StringEncoding() const { return m_dwStringEncoding; }
  void SetStringEncoding(DWORD dwCodePage) { m_dwStringEncoding = dwCodePage; }
  DWORD LogEncoding() const { return m_dwLogEncoding; }
  void SetLogEncoding(DWORD dwCodePage) { m_dwLogEncoding = dwCodePage; }

 private:
  static void CopyPath(char (&szTarget)[OV_PATH_SIZE], const char* pszSource) {
    size_t n = 0;
    while (n < OV_PATH_SIZE - 1 && pszSource[n] != '\0')
      n++;
    for (size_t i = 0; i < n; i++)
      szTarget[i] = pszSource[i];
    szTarget[n] = '\0';
  }

  HMODULE m_hModule = nullptr;
  CRITICAL_SECTION m_csLibrary = {nullptr};
  BYTE m_bInitialized = 0;
  UINT m_bUIMode = 1;
  UINT m_bKeyMediaSoftwareMode = 0;
  UINT m_bForbidChdir = 0;
  char m_szSettingsFilePath[OV_PATH_SIZE] = "";
  HKEY m_hSettingsRootKey = nullptr;
  char m_szSettingsRegPath[OV_PATH_SIZE] = "";
  DWORD m_dwStringEncoding = 1251;
  DWORD m_dwLogEncoding = 65001;
};

// TheLibraryState: the process's one.
LibraryState& TheLibraryState();

// LibraryLock is the hold of OVInitialize and OVFinalize: the state
// exclusively and the start lock. The export's own shared hold gives way while it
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
  // Whether a lock taken now would be held: the caller is no nested export.
  static bool WouldHold();

 private:
  bool m_bHeld;
};

#endif
