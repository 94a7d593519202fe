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
const uint32_t kKeyMediaExFlags = 0xA500;
const uint32_t kRecordWriteFlags = 0x2400;
const uint32_t kRecordPasswordChangeFlags = 0x2500;
const DWORD kFilesPresetField = 0x1;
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

// One newer key-medium dialog over the caller's record.
template <typename Call>
DWORD RecordDialog(uint32_t dwFlags, bool bExtensions, HWND hParent, Call call) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  DialogBlock block(nullptr, hParent);
  block.get()->dwFlags |= dwFlags;
  if (bExtensions && TheGUIServiceObjects().KeyMediaExtensions != nullptr)
    block.get()->pKMExtension = TheGUIServiceObjects().KeyMediaExtensions();
  return Answer(call(pGUI, block.get()));
}

// The older dialog's view of a full record: the mask keeps the fields it
// knows, which must all be there; the choice goes back into the record.
bool KeepOlderFields(KeyMediaRecordHead* pRecord, DWORD dwFields) {
  pRecord->dwMask &= dwFields;
  return pRecord->dwMask == dwFields;
}

const uint32_t kTypeAndDevice = 0x3;

// The older dialog's preset: type and device of the full preset when it
// gives both.
void* OlderPreset(const KeyMediaRecordHead* pPreset, KeyMediaSelection* pOlder) {
  if (pPreset == nullptr || (pPreset->dwMask & kTypeAndDevice) != kTypeAndDevice)
    return nullptr;
  pOlder->dwTypeIndex = pPreset->dwTypeIndex;
  pOlder->dwDevIndex = pPreset->dwDevIndex;
  return pOlder;
}

KeyMediaChoice IntoRecord(KeyMediaRecordHead* pRecord) {
  return {&pRecord->dwTypeIndex, &pRecord->dwDevIndex, nullptr};
}

const DWORD kOlderFields = 0x7;
const DWORD kOlderPasswordChangeFields = 0x17;
const DWORD kOwnPresetFields = 0x41;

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

DWORD ShowKeyMediaDialogEx(KeyMediaRecordHead* pRecord, KeyMediaRecordHead* pPreset, DWORD dwValue1, DWORD dwValue2,
                           void* pValue, void* pExtra, HWND hParent) {
  if (TheGUI() == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  if (pRecord == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (GetGUIInterfaceVersion() > 40)
    return RecordDialog(kKeyMediaExFlags, true, hParent, [&](IAuthUI* pGUI, GUIParameterBlock* pBlock) {
      return pGUI->ShowKeyMediaDialogEx(pBlock, pRecord, pPreset, pValue, hParent);
    });
  if (!KeepOlderFields(pRecord, kOlderFields))
    return OV_ERROR_NOT_SUPPORTED;
  KeyMediaSelection older = {};
  return ShowKeyMediaDialogWithSettings(OlderPreset(pPreset, &older), dwValue1, dwValue2, pValue, pExtra,
                                        IntoRecord(pRecord), hParent);
}

DWORD ShowWriteKeyMediaDialogEx(KeyMediaRecordHead* pRecord, KeyMediaRecordHead* pPreset, void* pValue,
                                HWND hParent) {
  if (TheGUI() == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  if (pRecord == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (GetGUIInterfaceVersion() > 41) {
    if (pPreset == nullptr && (pRecord->dwMask & kOwnPresetFields) != 0)
      pPreset = pRecord;
    return RecordDialog(kRecordWriteFlags, false, hParent, [&](IAuthUI* pGUI, GUIParameterBlock* pBlock) {
      return pGUI->ShowWriteKeyMediaDialogEx(pBlock, pRecord, pPreset, pValue, hParent);
    });
  }
  if (!KeepOlderFields(pRecord, kOlderFields))
    return OV_ERROR_NOT_SUPPORTED;
  KeyMediaSelection older = {};
  return ShowWriteKeyMediaDialog(OlderPreset(pPreset, &older), FALSE, nullptr, pValue, IntoRecord(pRecord), hParent);
}

DWORD ShowChangePasswordDialog(KeyMediaRecordHead* pRecord, KeyMediaRecordHead* pPreset, void* pValue,
                               HWND hParent) {
  if (TheGUI() == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  if (pRecord == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (GetGUIInterfaceVersion() > 42)
    return RecordDialog(kRecordPasswordChangeFlags, false, hParent, [&](IAuthUI* pGUI, GUIParameterBlock* pBlock) {
      return pGUI->ShowChangePasswordDialog(pBlock, pRecord, pPreset, pValue, hParent);
    });
  if (!KeepOlderFields(pRecord, kOlderPasswordChangeFields))
    return OV_ERROR_NOT_SUPPORTED;
  KeyMediaSelection older = {};
  return ShowChangePasswordDialogBasic(OlderPreset(pPreset, &older), 0, pValue, IntoRecord(pRecord), hParent);
}

DWORD ShowKeyMediaPasswordDialogEx(KeyMediaRecordHead* pRecord, KeyMediaRecordHead* pPreset, void* pValue,
                                   const char* pszCaption, HWND hParent) {
  if (TheGUI() == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  if (pRecord == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (GetGUIInterfaceVersion() > 43) {
    // A preset of the files form (its type's top bit set) is not handed on.
    if (pPreset != nullptr && (pPreset->dwMask & kFilesPresetField) != 0 && static_cast<long>(pPreset->dwTypeIndex) < 0)
      pPreset = nullptr;
    const char* pszShown = pszCaption != nullptr ? pszCaption : kDestroyKeyCaption;
    return RecordDialog(kRecordWriteFlags, false, hParent, [&](IAuthUI* pGUI, GUIParameterBlock* pBlock) {
      return pGUI->ShowKeyMediaPasswordDialogEx(pBlock, pRecord, pPreset, pszShown, hParent);
    });
  }
  if (!KeepOlderFields(pRecord, kOlderFields))
    return OV_ERROR_NOT_SUPPORTED;
  KeyMediaSelection older = {};
  return ShowKeyMediaPasswordDialog(OlderPreset(pPreset, &older), pValue, pszCaption, IntoRecord(pRecord), hParent);
}
