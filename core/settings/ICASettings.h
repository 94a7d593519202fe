#ifndef OVSIGN_SETTINGS_ICASETTINGS_H
#define OVSIGN_SETTINGS_ICASETTINGS_H

// The settings object's interface: its operations sit in the fixed order of
// ICASettings.def, the destructor after them.

#include "settings/SettingsRecords.h"

#define OV_KEY_MEDIA_FULL_TYPE 0x1
#define OV_KEY_MEDIA_FULL_DEVICE 0x2
#define OV_KEY_MEDIA_FULL_TYPE_NAME 0x40
#define OV_KEY_MEDIA_FULL_DEVICE_NAME 0x80
#define OV_KEY_MEDIA_FULL_FILES 0x100
#define OV_KEY_MEDIA_FULL_KEY_NAME 0x400
// The fields of the full record the settings keep.
#define OV_KEY_MEDIA_FULL_STORED 0x5C3

#pragma pack(push, 1)
// The dialog library's full key-medium record; the reserved fields are that
// library's and are left as they are. The text buffers are the caller's.
struct OrvelKeyMediaFull {
  DWORD dwMask;
  DWORD dwTypeIndex;
  DWORD dwDevIndex;
  BYTE abReserved1[36];
  char* pszTypeName;
  DWORD dwTypeNameSize;
  char* pszDeviceName;
  DWORD dwDeviceNameSize;
  char* pFiles;
  DWORD dwFilesSize;
  BYTE abReserved2[16];
  char* pszKeyName;
  DWORD dwKeyNameSize;
};
#pragma pack(pop)
static_assert(sizeof(OrvelKeyMediaFull) == 140, "full key-medium record");

class ICASettings {
 public:
#define CA_SETTINGS_OP(position, ret, name, params) virtual ret name params = 0;
#include "settings/ICASettings.def"
#undef CA_SETTINGS_OP
  virtual ~ICASettings() = default;
};

#endif
