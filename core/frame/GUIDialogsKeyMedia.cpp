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

// One key-medium dialog: the block with its flags (and the extensions
// where asked), a fresh selection, and the choice on acceptance.
template <typename Call>
DWORD KeyMediaDialog(uint32_t dwFlags, bool bExtensions, const KeyMediaChoice& choice, HWND hParent, Call call) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  Selection selection;
  DialogBlock block(nullptr, hParent);
  block.get()->dwFlags |= dwFlags;
  if (bExtensions && TheGUIServiceObjects().KeyMediaExtensions != nullptr)
    block.get()->pKMExtension = TheGUIServiceObjects().KeyMediaExtensions();
  return selection.Deliver(Answer(call(pGUI, block.get(), selection.get())), choice);
}

} // namespace

DWORD ShowKeyMediaDialog(void* pPreset, DWORD dwValue1, DWORD dwValue2, void* pValue, const KeyMediaChoice& choice,
                         HWND hParent) {
  return KeyMediaDialog(kKeyMediaFlags, true, choice, hParent,
                        [&](IAuthUI* pGUI, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection) {
                          return pGUI->ShowKeyMediaDialog(pBlock, pSelection, pPreset, dwValue1, dwValue2, pValue,
                                                          hParent);
                        });
}

DWORD ShowKeyMediaDialogWithSettings(void* pPreset, DWORD dwValue1, DWORD dwValue2, void* pValue, void* pExtra,
                                     const KeyMediaChoice& choice, HWND hParent) {
  if (TheGUI() != nullptr && GetGUIInterfaceVersion() <= 36)
    return ShowKeyMediaDialog(pPreset, dwValue1, dwValue2, pValue, choice, hParent);
  return KeyMediaDialog(kKeyMediaFlags, false, choice, hParent,
                        [&](IAuthUI* pGUI, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection) {
                          return pGUI->ShowKeyMediaDialogWithSettings(pBlock, pSelection, pPreset, dwValue1,
                                                                      dwValue2, pValue, pExtra, hParent);
                        });
}

DWORD ShowWriteKeyMediaDialog(void* pPreset, BOOL bAskExtra, BOOL* pbExtra, void* pValue,
                              const KeyMediaChoice& choice, HWND hParent) {
  // Older libraries take and give the extra choice as the whole flags word.
  const bool bFlagBits = GetGUIInterfaceVersion() > 38;
  const uint32_t dwFlags = bFlagBits ? kWriteFlags | (bAskExtra ? kWriteExtraFlag : 0) : (bAskExtra ? 1 : 0);
  return KeyMediaDialog(dwFlags, false, choice, hParent,
                        [&](IAuthUI* pGUI, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection) {
                          int nResult = pGUI->ShowWriteKeyMediaDialog(pBlock, pSelection, pPreset, pValue, hParent);
                          if (pbExtra != nullptr)
                            *pbExtra = bFlagBits ? (pBlock->dwFlags & kWriteExtraFlag) != 0 : pBlock->dwFlags != 0;
                          return nResult;
                        });
}

DWORD ShowChangePasswordDialogBasic(void* pPreset, DWORD dwValue, void* pValue, const KeyMediaChoice& choice,
                                    HWND hParent) {
  return KeyMediaDialog(kKeyMediaFlags, false, choice, hParent,
                        [&](IAuthUI* pGUI, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection) {
                          return pGUI->ShowChangePasswordDialogBasic(pBlock, pSelection, pPreset, dwValue, pValue,
                                                                     hParent);
                        });
}

DWORD ShowKeyMediaPasswordDialog(void* pPreset, void* pValue, const char* pszCaption, const KeyMediaChoice& choice,
                                 HWND hParent) {
  const char* pszShown = pszCaption != nullptr ? pszCaption : kDestroyKeyCaption;
  return KeyMediaDialog(kWriteFlags, false, choice, hParent,
                        [&](IAuthUI* pGUI, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection) {
                          return pGUI->ShowKeyMediaPasswordDialog(pBlock, pSelection, pPreset, pValue, pszShown,
                                                                  hParent);
                        });
}
