#include "frame/GUIDialogsKeyMedia.h"

#include <string.h>

#include "SecureWipe.h"
#include "authui/AuthUIInterface.h"
#include "authui/KeyMediaSelection.h"
#include "frame/GUIDialogBlock.h"
#include "frame/GUILibrary.h"

namespace {

using ovgui::Answer;
using ovgui::DialogBlock;

const uint32_t kKeyMediaFlags = 0x500;
const uint32_t kWriteFlags = 0x400;
const uint32_t kWriteExtraFlag = 0x800;
const char kDestroyKeyCaption[] = "Знищення особистого ключа";

// The selection of one dialog, wiped whatever way the wrapper leaves.
class Selection {
 public:
  Selection() { ov::SecureWipe(&m_Selection, sizeof(m_Selection)); }
  ~Selection() { ov::SecureWipe(&m_Selection, sizeof(m_Selection)); }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  KeyMediaSelection* get() { return &m_Selection; }

  // The operator's choice to the caller, on acceptance only.
  DWORD Deliver(DWORD dwResult, const KeyMediaChoice& choice) {
    if (dwResult != 0)
      return dwResult;
    if (choice.pdwTypeIndex != nullptr)
      *choice.pdwTypeIndex = m_Selection.dwTypeIndex;
    if (choice.pdwDevIndex != nullptr)
      *choice.pdwDevIndex = m_Selection.dwDevIndex;
    if (choice.pszPassword != nullptr) {
      size_t n = strnlen(m_Selection.szPassword, sizeof(m_Selection.szPassword) - 1);
      memcpy(choice.pszPassword, m_Selection.szPassword, n);
      choice.pszPassword[n] = '\0';
    }
    return 0;
  }

 private:
  KeyMediaSelection m_Selection;
};

void PutExtensions(GUIParameterBlock* pBlock) {
  if (TheGUIServiceObjects().KeyMediaExtensions != nullptr)
    pBlock->pKMExtension = TheGUIServiceObjects().KeyMediaExtensions();
}

} // namespace

DWORD ShowKeyMediaDialog(void* pPreset, DWORD dwValue1, DWORD dwValue2, void* pValue, const KeyMediaChoice& choice,
                         HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  Selection selection;
  DialogBlock block(nullptr, hParent);
  block.get()->dwFlags |= kKeyMediaFlags;
  PutExtensions(block.get());
  int nResult = pGUI->ShowKeyMediaDialog(block.get(), selection.get(), pPreset, dwValue1, dwValue2, pValue, hParent);
  return selection.Deliver(Answer(nResult), choice);
}

DWORD ShowKeyMediaDialogWithSettings(void* pPreset, DWORD dwValue1, DWORD dwValue2, void* pValue, void* pExtra,
                                     const KeyMediaChoice& choice, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  if (GetGUIInterfaceVersion() <= 36)
    return ShowKeyMediaDialog(pPreset, dwValue1, dwValue2, pValue, choice, hParent);
  Selection selection;
  DialogBlock block(nullptr, hParent);
  block.get()->dwFlags |= kKeyMediaFlags;
  int nResult = pGUI->ShowKeyMediaDialogWithSettings(block.get(), selection.get(), pPreset, dwValue1, dwValue2,
                                                     pValue, pExtra, hParent);
  return selection.Deliver(Answer(nResult), choice);
}

DWORD ShowWriteKeyMediaDialog(void* pPreset, BOOL bAskExtra, BOOL* pbExtra, void* pValue,
                              const KeyMediaChoice& choice, HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  const bool bFlagBits = GetGUIInterfaceVersion() > 38;
  Selection selection;
  DialogBlock block(nullptr, hParent);
  if (bFlagBits)
    block.get()->dwFlags |= kWriteFlags | (bAskExtra ? kWriteExtraFlag : 0);
  else
    block.get()->dwFlags = bAskExtra ? 1 : 0;
  int nResult = pGUI->ShowWriteKeyMediaDialog(block.get(), selection.get(), pPreset, pValue, hParent);
  if (pbExtra != nullptr)
    *pbExtra = bFlagBits ? (block.get()->dwFlags & kWriteExtraFlag) != 0 : block.get()->dwFlags != 0;
  return selection.Deliver(Answer(nResult), choice);
}

DWORD ShowChangePasswordDialogBasic(void* pPreset, DWORD dwValue, void* pValue, const KeyMediaChoice& choice,
                                    HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  Selection selection;
  DialogBlock block(nullptr, hParent);
  block.get()->dwFlags |= kKeyMediaFlags;
  int nResult = pGUI->ShowChangePasswordDialogBasic(block.get(), selection.get(), pPreset, dwValue, pValue, hParent);
  return selection.Deliver(Answer(nResult), choice);
}

DWORD ShowKeyMediaPasswordDialog(void* pPreset, void* pValue, const char* pszCaption, const KeyMediaChoice& choice,
                                 HWND hParent) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  Selection selection;
  DialogBlock block(nullptr, hParent);
  block.get()->dwFlags |= kWriteFlags;
  int nResult = pGUI->ShowKeyMediaPasswordDialog(block.get(), selection.get(), pPreset, pValue,
                                                 pszCaption != nullptr ? pszCaption : kDestroyKeyCaption, hParent);
  return selection.Deliver(Answer(nResult), choice);
}
