/*
 * Runs the dialogs of the loaded library through shared steps: get the interface from TheGUI,
 * build a DialogBlock, add flags or text, call the dialog and, where a code is returned, map the
 * result through Answer. Building the block copies the proxy credentials out of the process-wide
 * cache and its destructor copies them back, so a change made in a dialog reaches the cache. The
 * block functions take the cache lock only for these copies, not while a dialog is open. Some
 * dialogs need a minimum interface version, below which the wrappers use an older dialog or give
 * up.
 */
#include "frame/GUIDialogs.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "SecureWipe.h"
#include "authui/AuthUIInterface.h"
#include "frame/GUIDialogBlock.h"
#include "frame/GUILibrary.h"
#include "ovsign.h"

namespace {

using ovgui::Answer;
using ovgui::DialogBlock;

const uint32_t kSettingsFlags = 0x809F;
const uint32_t kCertificateListFlags = 0x212;
const uint32_t kWindowKeyFlag = 0x1000;
const uint32_t kCertificateViewFlags = 0x10;

// Copies at most cbOut - 1 bytes and then terminates: into a 65-byte field a text of 70 bytes
// keeps its first 64. cbOut must be at least 1, or the subtraction wraps, and pszText must not be
// null.
void CopyCut(char* pszOut, size_t cbOut, const char* pszText) {
  size_t n = strnlen(pszText, cbOut - 1);
  memcpy(pszOut, pszText, n);
  pszOut[n] = '\0';
}

} // namespace

// The reference carries no lock of its own: code that reads or writes through it holds a
// ProxyCredentialsLock meanwhile, as the functions below do.
ProxyCredentialsCache& TheProxyCredentialsCache() {
  static ProxyCredentialsCache s_Cache = {};
  return s_Cache;
}

// Created at the first lock, so code that runs during static initialisation can already use it.
static std::recursive_mutex& ProxyCredentialsMutex() {
  static std::recursive_mutex s_Mutex;
  return s_Mutex;
}

ProxyCredentialsLock::ProxyCredentialsLock() {
  ProxyCredentialsMutex().lock();
}

ProxyCredentialsLock::~ProxyCredentialsLock() {
  ProxyCredentialsMutex().unlock();
}

void ClearProxyCredentialsCache() {
  ProxyCredentialsLock lock;
  ov::SecureWipe(&TheProxyCredentialsCache(), sizeof(ProxyCredentialsCache));
}

void FillGUIParameterBlock(const char* pszText, GUIParameterBlock* pBlock) {
  // The wipe comes first because FillBlock is optional and the text is copied only when given: a
  // field that nobody sets reads as zero, and szText as an empty string.
  ov::SecureWipe(pBlock, sizeof(*pBlock));
  if (TheGUIServiceObjects().FillBlock != nullptr)
    TheGUIServiceObjects().FillBlock(pBlock);
  // Taken only after FillBlock has returned, so that service does not run under the cache lock.
  ProxyCredentialsLock lock;
  const ProxyCredentialsCache& proxy = TheProxyCredentialsCache();
  pBlock->dwProxyKnown = proxy.dwKnown;
  CopyCut(pBlock->szProxyUser, sizeof(pBlock->szProxyUser), proxy.szUser);
  CopyCut(pBlock->szProxyPassword, sizeof(pBlock->szProxyPassword), proxy.szPassword);
  if (pszText != nullptr)
    CopyCut(pBlock->szText, sizeof(pBlock->szText), pszText);
}

void ReleaseGUIParameterBlock(GUIParameterBlock* pBlock, HWND hParent) {
  if (hParent != nullptr)
    UpdateWindow(hParent);
  if (TheGUIServiceObjects().RefreshFileStoreState != nullptr)
    TheGUIServiceObjects().RefreshFileStoreState();
  ProxyCredentialsLock lock;
  ProxyCredentialsCache& proxy = TheProxyCredentialsCache();
  // Whatever the block holds now replaces the cached values, whether the operator accepted or
  // refused.
  proxy.dwKnown = pBlock->dwProxyKnown;
  CopyCut(proxy.szUser, sizeof(proxy.szUser), pBlock->szProxyUser);
  CopyCut(proxy.szPassword, sizeof(proxy.szPassword), pBlock->szProxyPassword);
  // Must follow the copies above, which still read the user and password from this block.
  ov::SecureWipe(pBlock, sizeof(*pBlock));
}

DWORD ShowSettingsDialog(DWORD dwMode, void* pValue, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(nullptr, hParent);
  // Added with OR, so bits that FillBlock has put into dwFlags stay set.
  block.get()->dwFlags |= kSettingsFlags;
  if (TheGUIServiceObjects().KeyMediaExtensions != nullptr)
    block.get()->pKMExtension = TheGUIServiceObjects().KeyMediaExtensions();
  // The result is computed before the block's destructor runs, so the credentials are copied back
  // only after the dialog has returned.
  return Answer(pGUI->ShowSettingsDialog(block.get(), 0, dwMode, pValue, hParent));
}

DWORD ShowProxyAuthenticationDialog(char* pszUser, char* pszPassword, void* pValue, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(nullptr, hParent);
  return Answer(pGUI->ShowProxyAuthenticationDialog(block.get(), pszUser, pszPassword, pValue, hParent));
}

void ShowProgressWindow(DWORD dwKind, const char* pszText, BOOL bFlag, DWORD dwValue, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return;
  // Lets the parent paint what is pending before the new window goes up; releasing the block does
  // it once more after the call.
  if (hParent != nullptr)
    UpdateWindow(hParent);
  DialogBlock block(nullptr, hParent);
  pGUI->ShowProgressWindow(block.get(), dwKind, pszText, bFlag, dwValue, hParent);
}

void CloseProgressWindow(HWND hWindow) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return;
  // The window serves here only to be repainted when the block is released; the library's close
  // call does not receive it.
  DialogBlock block(nullptr, hWindow);
  pGUI->CloseProgressWindow(block.get());
}

DWORD ShowSecureConfirmDialog(DWORD dwArguments, HANDLE hHandle, const char* pszText, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(nullptr, hParent);
  return Answer(pGUI->ShowSecureConfirmDialog(block.get(), dwArguments, hHandle, pszText, hParent));
}

DWORD ShowSecureConfirmDialogEx(DWORD dwArguments, HANDLE hHandle, const char* pszText, DWORD dwExtra,
                                void* pExtra, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  // Version 33 takes the plain dialog, which drops dwExtra and pExtra, and 34 goes on. Testing
  // before the block is built keeps the fall-back from filling two blocks.
  if (GetGUIInterfaceVersion() <= 33)
    return ShowSecureConfirmDialog(dwArguments, hHandle, pszText, hParent);
  DialogBlock block(nullptr, hParent);
  return Answer(
      pGUI->ShowSecureConfirmDialogEx(block.get(), dwArguments, hHandle, pszText, dwExtra, pExtra, hParent));
}

DWORD ShowCertificatesDialog(const char* pszIssuer, HWND hWindowKey, DWORD dwValue, void* pValue, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(pszIssuer, hParent);
  block.get()->dwFlags |= kCertificateListFlags;
  if (hWindowKey != nullptr) {
    block.get()->dwFlags |= kWindowKeyFlag;
    // Overwrites the issuer name that the block's constructor copied into szText; without a window
    // key that name stays.
    snprintf(block.get()->szText, sizeof(block.get()->szText), "####%p", static_cast<void*>(hWindowKey));
  }
  return Answer(pGUI->ShowCertificatesDialog(block.get(), 0, dwValue, pValue, hParent));
}

DWORD ShowCRLsDialog(const char* pszIssuer, DWORD dwValue, void* pValue, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(pszIssuer, hParent);
  return Answer(pGUI->ShowCRLsDialog(block.get(), dwValue, pValue, hParent));
}

DWORD ShowCertificateDialog(void* pCertificate, DWORD dwValue, void* pValue, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(nullptr, hParent);
  block.get()->dwFlags |= kCertificateViewFlags;
  return Answer(pGUI->ShowCertificateDialog(block.get(), pCertificate, dwValue, pValue, hParent));
}

DWORD ShowKeyInfoDialog(void* pKeyInfo, DWORD dwValue, void* pValue, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(nullptr, hParent);
  return Answer(pGUI->ShowKeyInfoDialog(block.get(), pKeyInfo, dwValue, pValue, hParent));
}

DWORD ShowSignInfoDialog(void* pSignInfo, DWORD dwValue, void* pValue, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(nullptr, hParent);
  return Answer(pGUI->ShowSignInfoDialog(block.get(), pSignInfo, dwValue, pValue, hParent));
}

DWORD ShowSignInfoDialogEx(void* pSignInfo, DWORD dwValue, void* pValue, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  // On version 39 a null record gives 0, the same code as acceptance, with no dialog shown; from
  // 40 on the null goes to the library.
  if (GetGUIInterfaceVersion() <= 39)
    return pSignInfo != nullptr ? ShowSignInfoDialog(pSignInfo, dwValue, pValue, hParent) : 0;
  DialogBlock block(nullptr, hParent);
  return Answer(pGUI->ShowSignInfoDialogEx(block.get(), pSignInfo, dwValue, pValue, hParent));
}

DWORD ShowSignServerWaitWindow(const char* pszText, DWORD dwValue, void* pValue, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  if (GetGUIInterfaceVersion() < 46)
    return OV_ERROR_NOT_SUPPORTED;
  if (hParent != nullptr)
    UpdateWindow(hParent);
  DialogBlock block(nullptr, hParent);
  return Answer(pGUI->ShowSignServerWaitWindow(block.get(), pszText, dwValue, pValue, hParent));
}

void CloseSignServerWaitWindow() {
  IAuthUI* pGUI = TheGUI();
  // The same limit as in ShowSignServerWaitWindow: on version 45 that wrapper opens nothing, so
  // there is nothing to close.
  if (pGUI == nullptr || GetGUIInterfaceVersion() < 46)
    return;
  DialogBlock block(nullptr, nullptr);
  pGUI->CloseSignServerWaitWindow(block.get());
}
