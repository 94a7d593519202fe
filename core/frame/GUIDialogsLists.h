#ifndef OVSIGN_FRAME_GUIDIALOGSLISTS_H
#define OVSIGN_FRAME_GUIDIALOGSLISTS_H

// The certificate-list dialogs of the dialog library. Like every wrapper
// they give 9 while the dialog library is not loaded.

#include "winport.h"

// The list dialogs (flags 0x212): 0 with the list's result (a
// CertificateListResult, authui/CertificateListResult.h) in *ppResult,
// which the caller hands to FreeCertificateListResult; 12 when refused. The
// block's text carries the issuer name the caller gives (null: none). The Ex
// form puts a store the caller gives in place of the library's own.
DWORD ShowCertificateListDialog(const char* pszIssuer, DWORD dwValue, void* pValue, void** ppResult, HWND hParent);
DWORD ShowCertificateListDialogEx(const char* pszIssuer, void* pCertificateStore, DWORD dwValue, void* pValue,
                                  void** ppResult, HWND hParent);
void FreeCertificateListResult(void* pResult);

// The certificate choice: the operator's answer as the dialog library gives
// it (no mapping; 9 without the library; 12 when it gives none). As the
// certificate checker pValue is a CertificateCheckRequest. bExtraChoice adds flag 0x20,
// bCheckedOnly flags 0x252 in place of 0x212. The Ex form takes the newest
// generation the library has (34 above version 34, 32 above 32, else 12).
DWORD ShowSelectCertificateDialog(DWORD dwCheck, void* pValue, BOOL bExtraChoice, BOOL bCheckedOnly, HWND hParent);
DWORD ShowSelectCertificateDialogEx(DWORD dwCheck, void* pValue, BOOL bExtraChoice, BOOL bCheckedOnly,
                                    HWND hParent);

// The keys of a key container with their certificates (flags 0x212): the
// dialog library's answer as it is.
DWORD ShowKeyCertificatesDialog(void* pKeys, void* pCertificates, HWND hParent);

#endif
