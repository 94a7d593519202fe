/*
 * Runs the dialogs in which the operator picks a key medium or gives or changes its password. Two
 * data forms exist: the short KeyMediaSelection, handled by KeyMediaDialog, and the masked
 * KeyMediaRecord, handled by RecordDialog. Short-form wrappers let the dialog fill a private
 * selection and copy it to the caller on acceptance, while record wrappers hand over the caller's
 * record itself. On an older library the record wrappers narrow the mask, wipe the passwords and
 * call a short-form wrapper that writes back into the record. A preset the caller leaves out can
 * come from the key-media settings.
 */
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
const DWORD kFilesPresetField = KEY_MEDIA_RECORD_TYPE;
const char kDestroyKeyCaption[] = "Знищення особистого ключа";

// The selection of one dialog, wiped whatever way the wrapper leaves.
class Selection {
 public:
  // Fields the dialog leaves alone are then delivered as zeros and an empty password, not as old
  // stack contents.
  Selection() { ov::SecureWipe(&m_Selection, sizeof(m_Selection)); }
  ~Selection() { ov::SecureWipe(&m_Selection, sizeof(m_Selection)); }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  KeyMediaSelection* get() { return &m_Selection; }

  // The operator's choice to the caller, on acceptance only.
  DWORD Deliver(DWORD dwResult, const KeyMediaChoice& choice) {
    // A refusal or an error leaves the caller's variables as they were. On acceptance each null
    // pointer in the choice is skipped, so a caller can ask for some of the values only.
    if (dwResult != 0)
      return dwResult;
    if (choice.pdwTypeIndex != nullptr)
      *choice.pdwTypeIndex = m_Selection.dwTypeIndex;
    if (choice.pdwDevIndex != nullptr)
      *choice.pdwDevIndex = m_Selection.dwDevIndex;
    if (choice.pszPassword != nullptr) {
      // The search stops one byte short of the field, so the copy and its terminator take at most
      // sizeof(szPassword) bytes, which is the room the caller's buffer must have.
      size_t n = strnlen(m_Selection.szPassword, sizeof(m_Selection.szPassword) - 1);
      memcpy(choice.pszPassword, m_Selection.szPassword, n);
      choice.pszPassword[n] = '\0';
    }
    return 0;
  }

 private:
  KeyMediaSelection m_Selection;
};

// Decides which settings function ShortPreset reads from and whether its destructor has anything
// to free.
enum class PresetKind { kPlain, kFiles };

// The preset of a key-medium dialog: the caller's, else what the key-media
// settings hold (the files form is freed when the dialog is done).
class ShortPreset {
 public:
  ShortPreset(void* pCaller, PresetKind kind) : m_pPreset(pCaller), m_Kind(kind) {
    memset(&m_Read, 0, sizeof(m_Read));
    // Without the dialog library there is no dialog to start.
    if (m_pPreset != nullptr || TheGUI() == nullptr)
      return;
    const GUIServiceObjects& objects = TheGUIServiceObjects();
    BOOL (*get)(KeyMediaSelection*) =
        kind == PresetKind::kFiles ? objects.GetKeyMediaFilesSettings : objects.GetKeyMediaSettings;
    // With no such service, or when it returns FALSE, get() stays null and the dialog starts
    // without a preset.
    if (get != nullptr && get(&m_Read)) {
      m_pPreset = &m_Read;
      m_bRead = true;
    }
  }
  ~ShortPreset() {
    // m_bRead tells a preset read here from one the caller passed in: the caller's is not freed
    // here, and neither is the plain form.
    if (m_bRead && m_Kind == PresetKind::kFiles && TheGUIServiceObjects().FreeKeyMediaFilesSettings != nullptr)
      TheGUIServiceObjects().FreeKeyMediaFilesSettings(&m_Read);
  }
  // m_pPreset may point at this object's own m_Read, so a copy would point into the first object
  // and free the same settings data twice.
  ShortPreset(const ShortPreset&) = delete;
  ShortPreset& operator=(const ShortPreset&) = delete;
  void* get() const { return m_pPreset; }

 private:
  void* m_pPreset;
  PresetKind m_Kind;
  // The settings write the packed records through DWORD pointers.
  alignas(8) KeyMediaSelection m_Read;
  bool m_bRead = false;
};

const DWORD kFullPresetFields = KEY_MEDIA_RECORD_TYPE | KEY_MEDIA_RECORD_DEVICE | KEY_MEDIA_RECORD_TYPE_NAME |
                                KEY_MEDIA_RECORD_DEVICE_NAME | KEY_MEDIA_RECORD_KEY_NAME;

// The full preset of a newer dialog: the caller's, else the full key-media
// settings (type, device and the three names), freed when the dialog is
// done.
class FullPreset {
 public:
  explicit FullPreset(KeyMediaRecord* pCaller) : m_pPreset(pCaller) {
    memset(&m_Read, 0, sizeof(m_Read));
    // There is no test of TheGUI here, unlike in ShortPreset: the record wrappers return before
    // they build this object when the library is not loaded.
    if (m_pPreset != nullptr || TheGUIServiceObjects().GetKeyMediaFullSettings == nullptr)
      return;
    // The record goes in with the wanted fields in its mask and with buffers and sizes for the
    // names. The buffers are members, so the pointers in m_Read stay valid as long as the preset
    // lives; for the same reason the object cannot be copied.
    m_Read.dwMask = kFullPresetFields;
    m_Read.pszTypeName = m_szTypeName;
    m_Read.dwTypeNameSize = sizeof(m_szTypeName);
    m_Read.pszDeviceName = m_szDeviceName;
    m_Read.dwDeviceNameSize = sizeof(m_szDeviceName);
    m_Read.pszKeyName = m_szKeyName;
    m_Read.dwKeyNameSize = sizeof(m_szKeyName);
    if (TheGUIServiceObjects().GetKeyMediaFullSettings(&m_Read)) {
      m_pPreset = &m_Read;
      m_bRead = true;
    }
  }
  ~FullPreset() {
    if (m_bRead && TheGUIServiceObjects().FreeKeyMediaFullSettings != nullptr)
      TheGUIServiceObjects().FreeKeyMediaFullSettings(&m_Read);
  }
  FullPreset(const FullPreset&) = delete;
  FullPreset& operator=(const FullPreset&) = delete;
  KeyMediaRecord* get() const { return m_pPreset; }
  // The settings do not keep the record's own value: a preset read from
  // them carries the caller's.
  void CarryValue(const KeyMediaRecord& record) {
    // With the caller's own preset m_bRead is false and nothing is changed, so this never writes
    // into a record the caller owns.
    if (!m_bRead || (record.dwMask & KEY_MEDIA_RECORD_VALUE) == 0)
      return;
    // The mask bit and the value go together: the value alone would not be marked as present.
    m_Read.dwMask |= KEY_MEDIA_RECORD_VALUE;
    m_Read.dwValue = record.dwValue;
  }

 private:
  KeyMediaRecord* m_pPreset;
  alignas(8) KeyMediaRecord m_Read;
  char m_szTypeName[257] = {};
  char m_szDeviceName[257] = {};
  char m_szKeyName[64] = {};
  bool m_bRead = false;
};

// One key-medium dialog: the block with its flags (and the extensions
// where asked), a fresh selection, and the choice on acceptance, which the
// choice dialogs also keep in the key-media settings.
template <typename Call>
DWORD KeyMediaDialog(uint32_t dwFlags, bool bExtensions, bool bStore, const KeyMediaChoice& choice, HWND hParent,
                     Call call) {
  IAuthUI* pGUI = TheGUI();
  if (pGUI == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  // Declared before the block, so it is destroyed after it; the wipe also comes after Deliver has
  // copied the choice out, because the return value is computed before the destructors run.
  Selection selection;
  DialogBlock block(nullptr, hParent);
  block.get()->dwFlags |= dwFlags;
  if (bExtensions && TheGUIServiceObjects().KeyMediaExtensions != nullptr)
    block.get()->pKMExtension = TheGUIServiceObjects().KeyMediaExtensions();
  const DWORD dwResult = Answer(call(pGUI, block.get(), selection.get()));
  // Only an accepted choice replaces the stored medium. The write and password wrappers pass
  // bStore as false and leave the settings alone.
  if (dwResult == 0 && bStore && TheGUIServiceObjects().SetKeyMediaFilesSettings != nullptr) {
    // The settings keep the medium, never the password typed for it.
    alignas(8) KeyMediaSelection kept = {};
    kept.dwTypeIndex = selection.get()->dwTypeIndex;
    kept.dwDevIndex = selection.get()->dwDevIndex;
    TheGUIServiceObjects().SetKeyMediaFilesSettings(&kept);
  }
  return selection.Deliver(dwResult, choice);
}

// One newer key-medium dialog over the caller's record.
template <typename Call>
DWORD RecordDialog(uint32_t dwFlags, bool bExtensions, HWND hParent, Call call) {
  // No Selection is needed here: the call works on the caller's record directly, so nothing has to
  // be copied out after acceptance.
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
bool KeepOlderFields(KeyMediaRecord* pRecord, DWORD dwFields) {
  // With dwFields 0x7 a mask of 0x1F becomes 0x7 and passes, while 0x15 becomes 0x5 and fails. The
  // mask stays narrowed in both cases.
  pRecord->dwMask &= dwFields;
  return pRecord->dwMask == dwFields;
}

const uint32_t kTypeAndDevice = 0x3;

// The older dialog's preset: type and device of the full preset when it
// gives both.
void* OlderPreset(const KeyMediaRecord* pPreset, KeyMediaSelection* pOlder) {
  // Both bits must be set: a mask of 0x1 gives null. The short-form wrapper that receives the null
  // then looks for a preset in the settings itself, through ShortPreset.
  if (pPreset == nullptr || (pPreset->dwMask & kTypeAndDevice) != kTypeAndDevice)
    return nullptr;
  // The result points at pOlder, so the caller keeps that selection alive until the dialog has
  // returned.
  pOlder->dwTypeIndex = pPreset->dwTypeIndex;
  pOlder->dwDevIndex = pPreset->dwDevIndex;
  return pOlder;
}

// The older dialog gives type, device and one password: they go into the
// record, the password into its password buffer when the record has one.
KeyMediaChoice IntoRecord(KeyMediaRecord* pRecord, bool bPassword) {
  // The pointers lead into the record, so Deliver writes the accepted values straight into it. A
  // null password pointer makes Deliver skip the password.
  return {&pRecord->dwTypeIndex, &pRecord->dwDevIndex, bPassword ? pRecord->pszPassword : nullptr};
}

// No password the caller had in the record outlives the fall-back to an
// older dialog.
void ClearPasswords(KeyMediaRecord* pRecord, bool bNewPassword) {
  // The whole KEY_MEDIA_PASSWORD_SIZE is wiped whatever the length of the text, so a buffer given
  // in the record must really have that size.
  if (pRecord->pszPassword != nullptr)
    ov::SecureWipe(pRecord->pszPassword, KEY_MEDIA_PASSWORD_SIZE);
  if (bNewPassword && pRecord->pszNewPassword != nullptr)
    ov::SecureWipe(pRecord->pszNewPassword, KEY_MEDIA_PASSWORD_SIZE);
}

const DWORD kOlderFields = 0x7;
// This is 0x7 with 0x10 added: a password-change record must have that further bit set as well
// before the older dialog is used.
const DWORD kOlderPasswordChangeFields = 0x17;
const DWORD kOwnPresetFields = KEY_MEDIA_RECORD_TYPE | KEY_MEDIA_RECORD_TYPE_NAME;

} // namespace

DWORD ShowKeyMediaDialog(void* pPreset, DWORD dwValue1, DWORD dwValue2, void* pValue, const KeyMediaChoice& choice,
                         HWND hParent) {
  // A local of the wrapper, so settings data read for the preset are freed only after the dialog
  // has returned. The record wrappers hold their FullPreset the same way.
  const ShortPreset preset(pPreset, PresetKind::kFiles);
  return KeyMediaDialog(kKeyMediaFlags, true, true, choice, hParent,
                        [&](IAuthUI* pGUI, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection) {
                          return pGUI->ShowKeyMediaDialog(pBlock, pSelection, preset.get(), dwValue1, dwValue2,
                                                          pValue, hParent);
                        });
}

DWORD ShowKeyMediaDialogWithSettings(void* pPreset, DWORD dwValue1, DWORD dwValue2, void* pValue, void* pExtra,
                                     const KeyMediaChoice& choice, HWND hParent) {
  // Version 36 takes the plain dialog, which drops pExtra and gets the key-media extensions; 37
  // goes on, passing pExtra and no extensions. Without the library the test fails and
  // KeyMediaDialog below returns the error.
  if (TheGUI() != nullptr && GetGUIInterfaceVersion() <= 36)
    return ShowKeyMediaDialog(pPreset, dwValue1, dwValue2, pValue, choice, hParent);
  const ShortPreset preset(pPreset, PresetKind::kFiles);
  return KeyMediaDialog(kKeyMediaFlags, false, true, choice, hParent,
                        [&](IAuthUI* pGUI, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection) {
                          return pGUI->ShowKeyMediaDialogWithSettings(pBlock, pSelection, preset.get(), dwValue1,
                                                                      dwValue2, pValue, pExtra, hParent);
                        });
}

DWORD ShowWriteKeyMediaDialog(void* pPreset, BOOL bAskExtra, BOOL* pbExtra, void* pValue,
                              const KeyMediaChoice& choice, HWND hParent) {
  // Older libraries take and give the extra choice as the whole flags word.
  const bool bFlagBits = GetGUIInterfaceVersion() > 38;
  // With bAskExtra set, version 39 gets 0x400 | 0x800 = 0xC00 and version 38 gets 1; without it
  // they get 0x400 and 0.
  const uint32_t dwFlags = bFlagBits ? kWriteFlags | (bAskExtra ? kWriteExtraFlag : 0) : (bAskExtra ? 1 : 0);
  const ShortPreset preset(pPreset, PresetKind::kPlain);
  return KeyMediaDialog(dwFlags, false, false, choice, hParent,
                        [&](IAuthUI* pGUI, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection) {
                          int nResult =
                              pGUI->ShowWriteKeyMediaDialog(pBlock, pSelection, preset.get(), pValue, hParent);
                          // Read inside the call because the block is wiped before KeyMediaDialog
                          // returns. Unlike the choice, this value is written on a refusal too.
                          if (pbExtra != nullptr)
                            *pbExtra = bFlagBits ? (pBlock->dwFlags & kWriteExtraFlag) != 0 : pBlock->dwFlags != 0;
                          return nResult;
                        });
}

DWORD ShowChangePasswordDialogBasic(void* pPreset, DWORD dwValue, void* pValue, const KeyMediaChoice& choice,
                                    HWND hParent) {
  const ShortPreset preset(pPreset, PresetKind::kFiles);
  return KeyMediaDialog(kKeyMediaFlags, false, false, choice, hParent,
                        [&](IAuthUI* pGUI, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection) {
                          return pGUI->ShowChangePasswordDialogBasic(pBlock, pSelection, preset.get(), dwValue,
                                                                     pValue, hParent);
                        });
}

DWORD ShowKeyMediaPasswordDialog(void* pPreset, void* pValue, const char* pszCaption, const KeyMediaChoice& choice,
                                 HWND hParent) {
  const char* pszShown = pszCaption != nullptr ? pszCaption : kDestroyKeyCaption;
  // The plain form is read here, so the preset's destructor has nothing to free.
  const ShortPreset preset(pPreset, PresetKind::kPlain);
  return KeyMediaDialog(kWriteFlags, false, false, choice, hParent,
                        [&](IAuthUI* pGUI, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection) {
                          return pGUI->ShowKeyMediaPasswordDialog(pBlock, pSelection, preset.get(), pValue, pszShown,
                                                                  hParent);
                        });
}

DWORD ShowKeyMediaDialogEx(KeyMediaRecord* pRecord, KeyMediaRecord* pPreset, DWORD dwValue1, DWORD dwValue2,
                           void* pValue, void* pExtra, HWND hParent) {
  // Tested before the record, so a caller with neither a library nor a record gets
  // OV_ERROR_NO_OPERATOR_DIALOG.
  if (TheGUI() == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  if (pRecord == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  FullPreset preset(pPreset);
  // From version 41 on the record dialog is used, and dwValue1, dwValue2 and pExtra play no part;
  // they matter only to the fall-back below.
  if (GetGUIInterfaceVersion() > 40) {
    const DWORD dwResult = RecordDialog(kKeyMediaExFlags, true, hParent, [&](IAuthUI* pGUI, GUIParameterBlock* pBlock) {
      return pGUI->ShowKeyMediaDialogEx(pBlock, pRecord, preset.get(), pValue, hParent);
    });
    // Only an accepted record reaches the full settings. On the fall-back path KeyMediaDialog
    // stores type and device through the files settings instead.
    if (dwResult == 0 && TheGUIServiceObjects().SetKeyMediaFullSettings != nullptr)
      TheGUIServiceObjects().SetKeyMediaFullSettings(pRecord);
    return dwResult;
  }
  // Checked before the wipe, so a record turned down here keeps its passwords.
  if (!KeepOlderFields(pRecord, kOlderFields))
    return OV_ERROR_NOT_SUPPORTED;
  ClearPasswords(pRecord, false);
  KeyMediaSelection older = {};
  // Versions 37 to 40 show the dialog with settings; on 36 or lower that wrapper passes the call
  // on to ShowKeyMediaDialog.
  return ShowKeyMediaDialogWithSettings(OlderPreset(preset.get(), &older), dwValue1, dwValue2, pValue, pExtra,
                                        IntoRecord(pRecord, true), hParent);
}

DWORD ShowWriteKeyMediaDialogEx(KeyMediaRecord* pRecord, KeyMediaRecord* pPreset, void* pValue, HWND hParent) {
  if (TheGUI() == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  if (pRecord == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // A record that names a type, by index or by name, serves as its own preset. This has to be
  // settled before FullPreset is built, which would otherwise read the settings.
  if (pPreset == nullptr && (pRecord->dwMask & kOwnPresetFields) != 0)
    pPreset = pRecord;
  FullPreset preset(pPreset);
  // Has an effect only when the preset came from the settings; a preset passed in, or the record
  // serving as its own, is left as it is.
  preset.CarryValue(*pRecord);
  if (GetGUIInterfaceVersion() > 41)
    return RecordDialog(kRecordWriteFlags, false, hParent, [&](IAuthUI* pGUI, GUIParameterBlock* pBlock) {
      return pGUI->ShowWriteKeyMediaDialogEx(pBlock, pRecord, preset.get(), pValue, hParent);
    });
  if (!KeepOlderFields(pRecord, kOlderFields))
    return OV_ERROR_NOT_SUPPORTED;
  ClearPasswords(pRecord, false);
  KeyMediaSelection older = {};
  // The extra choice is neither asked for nor reported on this path, hence FALSE and the null
  // pointer.
  return ShowWriteKeyMediaDialog(OlderPreset(preset.get(), &older), FALSE, nullptr, pValue,
                                 IntoRecord(pRecord, true), hParent);
}

DWORD ShowChangePasswordDialog(KeyMediaRecord* pRecord, KeyMediaRecord* pPreset, void* pValue, HWND hParent) {
  if (TheGUI() == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  if (pRecord == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  FullPreset preset(pPreset);
  // Version 43 is the first to get the record dialog; 42 and lower use the basic one below.
  if (GetGUIInterfaceVersion() > 42)
    return RecordDialog(kRecordPasswordChangeFlags, false, hParent, [&](IAuthUI* pGUI, GUIParameterBlock* pBlock) {
      return pGUI->ShowChangePasswordDialog(pBlock, pRecord, preset.get(), pValue, hParent);
    });
  if (!KeepOlderFields(pRecord, kOlderPasswordChangeFields))
    return OV_ERROR_NOT_SUPPORTED;
  // The older dialog changes the password itself: neither buffer is filled.
  ClearPasswords(pRecord, true);
  KeyMediaSelection older = {};
  // Only type and device come back into the record.
  return ShowChangePasswordDialogBasic(OlderPreset(preset.get(), &older), 0, pValue, IntoRecord(pRecord, false),
                                       hParent);
}

DWORD ShowKeyMediaPasswordDialogEx(KeyMediaRecord* pRecord, KeyMediaRecord* pPreset, void* pValue,
                                   const char* pszCaption, HWND hParent) {
  if (TheGUI() == nullptr)
    return OV_ERROR_NO_OPERATOR_DIALOG;
  if (pRecord == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  FullPreset preset(pPreset);
  if (GetGUIInterfaceVersion() > 43) {
    // A preset of the files form (its type's top bit set) is not handed on.
    KeyMediaRecord* pShown = preset.get();
    // The mask is tested first, since dwTypeIndex counts only when its bit is set. A long has 32
    // bits on Windows, in 64-bit programs too, so 0x80000001 turns negative and is held back,
    // while 0x00000001 is passed on.
    if (pShown != nullptr && (pShown->dwMask & kFilesPresetField) != 0 && static_cast<long>(pShown->dwTypeIndex) < 0)
      pShown = nullptr;
    const char* pszShown = pszCaption != nullptr ? pszCaption : kDestroyKeyCaption;
    return RecordDialog(kRecordWriteFlags, false, hParent, [&](IAuthUI* pGUI, GUIParameterBlock* pBlock) {
      return pGUI->ShowKeyMediaPasswordDialogEx(pBlock, pRecord, pShown, pszShown, hParent);
    });
  }
  if (!KeepOlderFields(pRecord, kOlderFields))
    return OV_ERROR_NOT_SUPPORTED;
  ClearPasswords(pRecord, false);
  KeyMediaSelection older = {};
  // When OlderPreset gives null, the called wrapper reads the plain settings form, as the write
  // fall-back does, and not the files form.
  return ShowKeyMediaPasswordDialog(OlderPreset(preset.get(), &older), pValue, pszCaption,
                                    IntoRecord(pRecord, true), hParent);
}
