#ifndef AUTHUI_KEYMEDIASELECTION_H
#define AUTHUI_KEYMEDIASELECTION_H

// What a key-medium dialog of authui hands back: the chosen key-media type
// and device and the password typed. 81 bytes; ovsign zeroes it before the
// dialog and wipes it after.

#include <stddef.h>

#include "winport.h"

#pragma pack(push, 1)
struct KeyMediaSelection {
  DWORD dwTypeIndex;
  DWORD dwDevIndex;
  char szPassword[65];
};
// The full key-medium record the newer dialogs take (140 bytes): the mask
// says which fields are given. The settings keep type, device and the three
// texts and the file list; the rest is this library's: the caller's
// password buffers (65 bytes each) and a value the write dialog carries.
struct KeyMediaRecord {
  DWORD dwMask;           // 0
  DWORD dwTypeIndex;      // 8, field 0x01
  DWORD dwDevIndex;       // 16, field 0x02
  char* pszPassword;      // 24, field 0x04
  char* pszNewPassword;   // 32, field 0x10
  DWORD dwValue;          // 40, field 0x20
  BYTE abReserved1[12];
  char* pszTypeName;      // 60, field 0x40
  DWORD dwTypeNameSize;
  char* pszDeviceName;    // 76, field 0x80
  DWORD dwDeviceNameSize;
  char* pFiles;           // 92, field 0x100
  DWORD dwFilesSize;
  BYTE abReserved2[16];
  char* pszKeyName;       // 124, field 0x400
  DWORD dwKeyNameSize;
};
#pragma pack(pop)

static_assert(sizeof(KeyMediaSelection) == 81, "the selection is 81 bytes");
static_assert(offsetof(KeyMediaSelection, szPassword) == 2 * sizeof(DWORD), "password after the two indexes");
static_assert(sizeof(KeyMediaRecord) == 140, "the full record is 140 bytes");
static_assert(offsetof(KeyMediaRecord, dwTypeIndex) == 8 && offsetof(KeyMediaRecord, dwDevIndex) == 16,
              "type at 8, device at 16");
static_assert(offsetof(KeyMediaRecord, pszTypeName) == 60 && offsetof(KeyMediaRecord, pszDeviceName) == 76 &&
                  offsetof(KeyMediaRecord, pFiles) == 92 && offsetof(KeyMediaRecord, pszKeyName) == 124,
              "the texts where the settings keep them");

// The fields of the full record.
#define KEY_MEDIA_RECORD_TYPE 0x01
#define KEY_MEDIA_RECORD_DEVICE 0x02
#define KEY_MEDIA_RECORD_PASSWORD 0x04
#define KEY_MEDIA_RECORD_NEW_PASSWORD 0x10
#define KEY_MEDIA_RECORD_VALUE 0x20
#define KEY_MEDIA_RECORD_TYPE_NAME 0x40
#define KEY_MEDIA_RECORD_DEVICE_NAME 0x80
#define KEY_MEDIA_RECORD_FILES 0x100
#define KEY_MEDIA_RECORD_KEY_NAME 0x400
// The password buffers the record points to.
#define KEY_MEDIA_PASSWORD_SIZE 65

#endif
