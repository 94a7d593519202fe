/*
 * Drives the certificate dialogs of the loaded library: each call takes the library, builds a
 * DialogBlock, adds the list flags and runs one operation on that block. Select and List hold this
 * pattern and get the operation as a pointer to member, so the public wrappers differ in the
 * operation and the arguments they hand over. The list forms pass the library's result through
 * Answer, while the choice forms return what the dialog wrote and the key form returns the
 * library's own value.
 */
#include "frame/GUIDialogsLists.h"

#include "authui/AuthUIInterface.h"
#include "frame/GUIDialogBlock.h"
#include "frame/GUILibrary.h"

namespace {

using ovgui::Answer;
using ovgui::DialogBlock;

const uint32_t kListFlags = 0x212;
const uint32_t kExtraChoiceFlag = 0x20;
const uint32_t kCheckedOnlyFlag = 0x40;

typedef int (IAuthUI::*SelectOperation)(GUIParameterBlock*, DWORD, void*, DWORD*, HWND);

// The operation's return value is not looked at: dwAnswer starts as the refusal, and whatever the
// dialog writes there comes back unmapped, 77 as 77.
DWORD Select(SelectOperation operation, DWORD dwCheck, void* pValue, BOOL bExtraChoice, BOOL bCheckedOnly,
             HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(nullptr, hParent);
  block.get()->dwFlags |= kListFlags;
  // The flags add up: 0x212 becomes 0x232 with the extra choice, 0x252 with checked only and 0x272
  // with both.
  if (bExtraChoice)
    block.get()->dwFlags |= kExtraChoiceFlag;
  if (bCheckedOnly)
    block.get()->dwFlags |= kCheckedOnlyFlag;
  // A dialog that writes no answer has not let the certificate be used.
  DWORD dwAnswer = OV_ERROR_CANCELED;
  (pGUI->*operation)(block.get(), dwCheck, pValue, &dwAnswer, hParent);
  return dwAnswer;
}

} // namespace

namespace {

typedef int (IAuthUI::*ListOperation)(GUIParameterBlock*, DWORD, void*, void**, HWND);

DWORD List(ListOperation operation, const char* pszIssuer, void* pCertificateStore, DWORD dwValue, void* pValue,
           void** ppResult, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  // Checked after the library, so a null place gives 9 while nothing is loaded. Clearing it next
  // leaves null after a refusal.
  if (ppResult == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *ppResult = nullptr;
  DialogBlock block(pszIssuer, hParent);
  block.get()->dwFlags |= kListFlags;
  if (pCertificateStore != nullptr)
    block.get()->pCertificates = pCertificateStore;
  return Answer((pGUI->*operation)(block.get(), dwValue, pValue, ppResult, hParent));
}

} // namespace

DWORD ShowCertificateListDialog(const char* pszIssuer, DWORD dwValue, void* pValue, void** ppResult, HWND hParent) {
  return List(&IAuthUI::ShowCertificateListDialog, pszIssuer, nullptr, dwValue, pValue, ppResult, hParent);
}

DWORD ShowCertificateListDialogEx(const char* pszIssuer, void* pCertificateStore, DWORD dwValue, void* pValue,
                                  void** ppResult, HWND hParent) {
  return List(&IAuthUI::ShowCertificateListDialogEx, pszIssuer, pCertificateStore, dwValue, pValue, ppResult,
              hParent);
}

void FreeCertificateListResult(void* pResult) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr || pResult == nullptr)
    return;
  pGUI->FreeCertificateListResult(pResult);
}

DWORD ShowSelectCertificateDialog(DWORD dwCheck, void* pValue, BOOL bExtraChoice, BOOL bCheckedOnly, HWND hParent) {
  return Select(&IAuthUI::ShowSelectCertificateDialog, dwCheck, pValue, bExtraChoice, bCheckedOnly, hParent);
}

DWORD ShowSelectCertificateDialogEx(DWORD dwCheck, void* pValue, BOOL bExtraChoice, BOOL bCheckedOnly,
                                    HWND hParent) {
  DWORD dwVersion = GetGUIInterfaceVersion();
  // The comparisons are strict: 35 takes the 34 form, 33 and 34 the 32 form, and 32 the plain one.
  SelectOperation operation = dwVersion > 34   ? &IAuthUI::ShowSelectCertificateDialog34
                              : dwVersion > 32 ? &IAuthUI::ShowSelectCertificateDialog32
                                               : &IAuthUI::ShowSelectCertificateDialog;
  return Select(operation, dwCheck, pValue, bExtraChoice, bCheckedOnly, hParent);
}

DWORD ShowKeyCertificatesDialog(void* pKeys, void* pCertificates, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(nullptr, hParent);
  block.get()->dwFlags |= kListFlags;
  return static_cast<DWORD>(pGUI->ShowKeyCertificatesDialog(block.get(), pKeys, pCertificates, hParent));
}
