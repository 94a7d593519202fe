#ifndef OVSIGN_FRAME_GUIDIALOGS_H
#define OVSIGN_FRAME_GUIDIALOGS_H

// The dialogs of the dialog library, one wrapper each. Every wrapper that
// returns a code gives 9 while the dialog library is not loaded (UI mode
// off), 0 when the operator accepts and 12 when they refuse; the windows do
// nothing then. Each dialog gets a freshly filled parameter block, which is
// zeroed again before the wrapper returns (the proxy password it carried
// does not stay on the stack).

#include <stdint.h>

#include "authui/GUIParameterBlock.h"
#include "winport.h"

// The proxy credentials the network code caches; a dialog sees them in its
// block and may change them.
struct ProxyCredentialsCache {
  uint32_t dwKnown;
  char szUser[65];
  char szPassword[65];
};
ProxyCredentialsCache& TheProxyCredentialsCache();
// ProxyCredentialsLock holds the cache's lock while it lives: downloads on
// several threads and the dialogs read and write the cache under it. It is
// recursive.
class ProxyCredentialsLock {
 public:
  ProxyCredentialsLock();
  ~ProxyCredentialsLock();
  ProxyCredentialsLock(const ProxyCredentialsLock&) = delete;
  ProxyCredentialsLock& operator=(const ProxyCredentialsLock&) = delete;
};
// ClearProxyCredentialsCache wipes the cached credentials.
void ClearProxyCredentialsCache();

// FillGUIParameterBlock zeroes the block and fills in the library's service
// objects and the cached proxy credentials; a given text (the issuer name of
// a certificate, or a window key) goes into the text area, cut to fit.
void FillGUIParameterBlock(const char* pszText, GUIParameterBlock* pBlock);
// ReleaseGUIParameterBlock refreshes the parent window when given and the
// file-store state, copies the proxy credentials back into the cache and
// zeroes the block.
void ReleaseGUIParameterBlock(GUIParameterBlock* pBlock, HWND hParent);

// The settings dialog (flags 0x809F, with the key-media extensions).
DWORD ShowSettingsDialog(DWORD dwMode, void* pValue, HWND hParent);
// The proxy log-in: user and password into the caller's 65-byte buffers.
DWORD ShowProxyAuthenticationDialog(char* pszUser, char* pszPassword, void* pValue, HWND hParent);
void ShowProgressWindow(DWORD dwKind, const char* pszText, BOOL bFlag, DWORD dwValue, HWND hParent);
void CloseProgressWindow(HWND hWindow);
// The secure confirmation: 0 confirmed, 12 refused. The Ex form needs a
// library above version 33 and falls back to the plain one.
DWORD ShowSecureConfirmDialog(DWORD dwArguments, HANDLE hHandle, const char* pszText, HWND hParent);
DWORD ShowSecureConfirmDialogEx(DWORD dwArguments, HANDLE hHandle, const char* pszText, DWORD dwExtra,
                                void* pExtra, HWND hParent);
// The certificate viewers. The block's text carries the issuer name of the
// certificate the caller names (null: none); with a window handle the
// certificates dialog gets flag 0x1000 and the window key "####%p" in the
// text area instead.
DWORD ShowCertificatesDialog(const char* pszIssuer, HWND hWindowKey, DWORD dwValue, void* pValue, HWND hParent);
DWORD ShowCRLsDialog(const char* pszIssuer, DWORD dwValue, void* pValue, HWND hParent);
DWORD ShowCertificateDialog(void* pCertificate, DWORD dwValue, void* pValue, HWND hParent);
DWORD ShowKeyInfoDialog(void* pKeyInfo, DWORD dwValue, void* pValue, HWND hParent);
// The sign-info views: the Ex form needs a library above version 39 and
// falls back to the plain view when a record is given (else nothing: 0).
DWORD ShowSignInfoDialog(void* pSignInfo, DWORD dwValue, void* pValue, HWND hParent);
DWORD ShowSignInfoDialogEx(void* pSignInfo, DWORD dwValue, void* pValue, HWND hParent);
// The remote signing wait: libraries from version 46 only (else 65534; the
// close does nothing then).
DWORD ShowSignServerWaitWindow(const char* pszText, DWORD dwValue, void* pValue, HWND hParent);
void CloseSignServerWaitWindow();

#endif
