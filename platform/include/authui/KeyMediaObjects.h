#ifndef AUTHUI_KEYMEDIAOBJECTS_H
#define AUTHUI_KEYMEDIAOBJECTS_H

// The two key-media objects ovsign hands to the dialog library in the
// parameter block: the key-media binding (pKeyMedia), which checks new
// passwords and names key kinds, and the registry of extra key-media types
// (pKMExtension). Their operations sit in these slots; the dialog library
// never deletes them.

#include "winport.h"

class IKMDeviceType;

// Buffers the texts of IKM are written into.
#define KM_KEY_KIND_NAME_SIZE 64
#define KM_PASSWORD_CHECK_TEXT_SIZE 1024
// Key-media type and device names are at most 256 characters.
#define KM_NAME_SIZE 257

// The quality mask of IKM::CheckPassword.
#define KM_PASSWORD_TOO_SHORT 0x1
#define KM_PASSWORD_TOO_LONG 0x2
#define KM_PASSWORD_KEYBOARD_RUN 0x4
#define KM_PASSWORD_REPEATED 0x8
#define KM_PASSWORD_OUTSIDE_SET 0x10

class IKM {
 public:
  // 0: 1 when no stretch of dwRunLength characters of the keyboard row
  // occurs in the upper-cased password (along the row or reversed), 0 when
  // one does.
  virtual DWORD LacksKeyboardRun(const char* pszUpperPassword, const char* pszRow, DWORD dwRunLength) = 0;
  // 1, 2: binding of the key-media library (1 loaded, 0 failed).
  virtual DWORD Load() = 0;
  virtual void Unload() = 0;
  // 3: the quality mask of a password (KM_PASSWORD_*); 0 for a good one.
  virtual DWORD CheckPassword(const char* pszPassword, DWORD dwMinLength, DWORD dwMaxLength, DWORD dwRunLength) = 0;
  // 4: the name of a key kind into KM_KEY_KIND_NAME_SIZE bytes.
  virtual void GetKeyKindName(DWORD dwKind, char* pszBuffer, BOOL bLowerCase, BOOL bIdentifier) = 0;
  // 5: the texts of a quality mask into KM_PASSWORD_CHECK_TEXT_SIZE bytes,
  // with the limits of this thread's last CheckPassword.
  virtual void GetPasswordCheckText(DWORD dwMask, char* pszBuffer) = 0;
  // 6 to 8: 0.
  virtual DWORD Reserved6() = 0;
  virtual DWORD Reserved7() = 0;
  virtual DWORD Reserved8() = 0;

 protected:
  ~IKM() = default;
};

// A factory of a registered key-media type: a new device-type object for
// the type name, or null.
typedef IKMDeviceType* (*KMDeviceTypeFactory)(const char* pszTypeName);

class ICAKMExtension {
 public:
  // 0: deletes the object.
  virtual void Release() = 0;
  // 1: 4.
  virtual DWORD GetVersion() = 0;
  // 2: the name (KM_NAME_SIZE bytes) of the type at an index; 1 past the
  // end, else 0.
  virtual DWORD GetKeyMediaTypeName(DWORD dwIndex, char* pszName) = 0;
  // 3: a new object of the first type named exactly so, or null.
  virtual IKMDeviceType* GetKeyMediaType(const char* pszName) = 0;
  // 4, 5.
  virtual ~ICAKMExtension() = default;
};

#endif
