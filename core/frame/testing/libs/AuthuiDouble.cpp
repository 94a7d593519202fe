// Double of authui: a library without AUTHUIGetInterfaceVersion, so it gets
// the oldest generation of every operation. Its dialog object records its
// release and the objects handed to it, and refuses every dialog.
#include "DoubleLog.h"
#include "authui/AuthUIInterface.h"
#include "authui/EventsLogInterface.h"

// Stands in for the dialog library with one static object, which AUTHUIGetInterface hands out and
// the caller then drives through the IAuthUI virtual methods. Release, the setters and the service
// start each leave a line in the event log, while the dialogs answer at once and leave none. The
// only state is the events log pointer: SetEventsLog stores it and Release gives it up, so a log
// handed over must stay alive until then.
DOUBLE_LIBRARY("authui")

namespace {

class AuthUIDouble final : public IAuthUI {
 public:
  // Nothing is deleted here, because the object is static and a later AUTHUIGetInterface hands out
  // the same one.
  void Release() override {
    DoubleRecord("AuthUI::Release");
    // Null when no log was set, when null was set, or after an earlier Release.
    if (m_pEventsLog != nullptr)
      m_pEventsLog->Release();
    // Cleared so that a second Release records its line but does not release the log twice.
    m_pEventsLog = nullptr;
  }
  // Zero is the refusal here and in the other dialogs; the setters below answer 1. The parameters
  // are unnamed, so nothing is written through the caller's pointers.
  int ShowSettingsDialog(GUIParameterBlock*, DWORD, DWORD, void*, HWND) override { return 0; }
  int ShowProxyAuthenticationDialog(GUIParameterBlock*, char*, char*, void*, HWND) override { return 0; }
  void ShowProgressWindow(GUIParameterBlock*, DWORD, const char*, BOOL, DWORD, HWND) override {}
  void CloseProgressWindow(GUIParameterBlock*) override {}
  int ShowCertificatesDialog(GUIParameterBlock*, DWORD, DWORD, void*, HWND) override { return 0; }
  int ShowCRLsDialog(GUIParameterBlock*, DWORD, void*, HWND) override { return 0; }
  int ShowCertificateDialog(GUIParameterBlock*, void*, DWORD, void*, HWND) override { return 0; }
  int ShowSignInfoDialog(GUIParameterBlock*, void*, DWORD, void*, HWND) override { return 0; }
  int ShowKeyInfoDialog(GUIParameterBlock*, void*, DWORD, void*, HWND) override { return 0; }
  int ShowSignInfoDialogEx(GUIParameterBlock*, void*, DWORD, void*, HWND) override { return 0; }
  int ShowCertificateListDialog(GUIParameterBlock*, DWORD, void*, void**, HWND) override { return 0; }
  // Empty because the list dialogs above hand out no result that would need freeing.
  void FreeCertificateListResult(void*) override {}
  int ShowSelectCertificateDialog(GUIParameterBlock*, DWORD, void*, DWORD*, HWND) override { return 0; }
  int ShowKeyCertificatesDialog(GUIParameterBlock*, void*, void*, HWND) override { return 0; }
  int ShowCertificateListDialogEx(GUIParameterBlock*, DWORD, void*, void**, HWND) override { return 0; }
  int ShowSelectCertificateDialog32(GUIParameterBlock*, DWORD, void*, DWORD*, HWND) override { return 0; }
  int ShowSelectCertificateDialog34(GUIParameterBlock*, DWORD, void*, DWORD*, HWND) override { return 0; }
  int ShowKeyMediaDialog(GUIParameterBlock*, KeyMediaSelection*, void*, DWORD, DWORD, void*, HWND) override {
    return 0;
  }
  int ShowWriteKeyMediaDialog(GUIParameterBlock*, KeyMediaSelection*, void*, void*, HWND) override { return 0; }
  int ShowChangePasswordDialogBasic(GUIParameterBlock*, KeyMediaSelection*, void*, DWORD, void*, HWND) override {
    return 0;
  }
  int ShowKeyMediaPasswordDialog(GUIParameterBlock*, KeyMediaSelection*, void*, void*, const char*, HWND) override {
    return 0;
  }
  int ShowKeyMediaDialogWithSettings(GUIParameterBlock*, KeyMediaSelection*, void*, DWORD, DWORD, void*, void*,
                                     HWND) override {
    return 0;
  }
  int ShowKeyMediaDialogEx(GUIParameterBlock*, KeyMediaRecord*, KeyMediaRecord*, void*, HWND) override {
    return 0;
  }
  int ShowWriteKeyMediaDialogEx(GUIParameterBlock*, KeyMediaRecord*, KeyMediaRecord*, void*, HWND) override {
    return 0;
  }
  int ShowChangePasswordDialog(GUIParameterBlock*, KeyMediaRecord*, KeyMediaRecord*, void*, HWND) override {
    return 0;
  }
  int ShowKeyMediaPasswordDialogEx(GUIParameterBlock*, KeyMediaRecord*, KeyMediaRecord*, const char*,
                                   HWND) override {
    return 0;
  }
  // Only the call is recorded; the manager itself is not kept.
  int SetPrivateKeyManager(void*) override {
    DoubleRecord("AuthUI::SetPrivateKeyManager");
    return 1;
  }
  int SetEventsLog(void* pEventsLog) override {
    // Null gets a line of its own, so the log tells clearing from setting.
    DoubleRecord(pEventsLog ? "AuthUI::SetEventsLog" : "AuthUI::SetEventsLog null");
    // The cast from void* adjusts nothing, so the caller must have passed a pointer that was an
    // ICAEventsLog* before it became void*.
    m_pEventsLog = static_cast<ICAEventsLog*>(pEventsLog);
    return 1;
  }
  int ShowSecureConfirmDialog(GUIParameterBlock*, DWORD, HANDLE, const char*, HWND) override { return 0; }
  int ShowSecureConfirmDialogEx(GUIParameterBlock*, DWORD, HANDLE, const char*, DWORD, void*, HWND) override {
    return 0;
  }
  int SetPrivateKeyManagerEx(DWORD, void*) override {
    DoubleRecord("AuthUI::SetPrivateKeyManagerEx");
    return 1;
  }
  int StartKeyManagerServices() override {
    DoubleRecord("AuthUI::StartKeyManagerServices");
    return 1;
  }
  int ShowSignServerWaitWindow(GUIParameterBlock*, const char*, DWORD, void*, HWND) override { return 0; }
  void CloseSignServerWaitWindow(GUIParameterBlock*) override {}

 private:
  // No reference is added when it is stored; Release gives up the one the caller handed over.
  ICAEventsLog* m_pEventsLog = nullptr;
};

AuthUIDouble s_AuthUI;

} // namespace

DOUBLE_EXPORT int AUTHUIGetInterface(void** ppInterface) {
  // Recorded before the failure check, so a call that is made to fail still shows in the log.
  DoubleRecord("AUTHUIGetInterface");
  // A forced failure returns 0 and leaves *ppInterface as it was.
  if (DoubleFails("AUTHUIGetInterface"))
    return 0;
  *ppInterface = static_cast<IAuthUI*>(&s_AuthUI);
  return 1;
}
