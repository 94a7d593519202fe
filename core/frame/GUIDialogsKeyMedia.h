#ifndef OVSIGN_FRAME_GUIDIALOGSKEYMEDIA_H
#define OVSIGN_FRAME_GUIDIALOGSKEYMEDIA_H

// The key-medium dialogs of the dialog library: 9 while it is not loaded,
// 0 when the operator accepts, 12 when they refuse. The preset is the
// key-media settings the dialog starts from: the caller's, else what the
// library's key-media settings hold. The choice dialogs keep an accepted
// medium (never its password) in those settings. The selection the dialog fills is zeroed before and wiped after
// every dialog; type, device and the password (65 bytes, the caller wipes
// it) reach the caller only on acceptance, and only where the caller gives
// a place for them.

#include "authui/KeyMediaSelection.h"
#include "winport.h"

struct KeyMediaChoice {
  DWORD* pdwTypeIndex;
  DWORD* pdwDevIndex;
  char* pszPassword;  // 65 bytes
};

// The key-medium choice (flags 0x500, with the key-media extensions). The
// WithSettings form passes the caller's extra values to libraries above
// version 36 and falls back to the plain one on older libraries.
DWORD ShowKeyMediaDialog(void* pPreset, DWORD dwValue1, DWORD dwValue2, void* pValue, const KeyMediaChoice& choice,
                         HWND hParent);
DWORD ShowKeyMediaDialogWithSettings(void* pPreset, DWORD dwValue1, DWORD dwValue2, void* pValue, void* pExtra,
                                     const KeyMediaChoice& choice, HWND hParent);
// The medium to write to. Libraries above version 38 get flag 0x400, plus
// 0x800 when the caller asks for the extra choice, which comes back as that
// bit; older ones get the flags word 1 or 0 and give the whole word back.
DWORD ShowWriteKeyMediaDialog(void* pPreset, BOOL bAskExtra, BOOL* pbExtra, void* pValue,
                              const KeyMediaChoice& choice, HWND hParent);
// The password change of a medium (flags 0x500).
DWORD ShowChangePasswordDialogBasic(void* pPreset, DWORD dwValue, void* pValue, const KeyMediaChoice& choice,
                                    HWND hParent);
// The password of a medium (flags 0x400) under a caption, by default the one
// of the key destruction.
DWORD ShowKeyMediaPasswordDialog(void* pPreset, void* pValue, const char* pszCaption, const KeyMediaChoice& choice,
                                 HWND hParent);

// The newer generations over the caller's full record (2 without one), with
// the full preset the caller gives, else the full key-media settings. On
// libraries too old for them the record's mask keeps only the fields the
// older dialog knows, which must all be given (else 65534), and the
// record's password buffers are wiped; the older dialog then starts from
// the preset's type and device when the preset gives both, and writes the
// choice (and its password) into the record.
// The key-medium choice: version above 40 (flags 0xA500, with extensions);
// an accepted record is kept in the full key-media settings.
DWORD ShowKeyMediaDialogEx(KeyMediaRecord* pRecord, KeyMediaRecord* pPreset, DWORD dwValue1, DWORD dwValue2,
                           void* pValue, void* pExtra, HWND hParent);
// The medium to write to: above 41 (0x2400); a record giving field 0x01 or
// 0x40 is its own preset when the caller gives none, and a preset read from
// the settings carries the record's value of field 0x20.
DWORD ShowWriteKeyMediaDialogEx(KeyMediaRecord* pRecord, KeyMediaRecord* pPreset, void* pValue,
                                HWND hParent);
// The password change: above 42 (0x2500); older libraries need fields 0x17
// and fill neither password buffer.
DWORD ShowChangePasswordDialog(KeyMediaRecord* pRecord, KeyMediaRecord* pPreset, void* pValue,
                               HWND hParent);
// The password of a medium: above 43 (0x2400); a preset of the files form
// is not handed on.
DWORD ShowKeyMediaPasswordDialogEx(KeyMediaRecord* pRecord, KeyMediaRecord* pPreset, void* pValue,
                                   const char* pszCaption, HWND hParent);

#endif
