#ifndef OVSIGN_KEYS_KEYLAYER_H
#define OVSIGN_KEYS_KEYLAYER_H

// Three small services of the key layer: the names of the keys a device
// keeps under names, the composed message of a failed key-media operation,
// and the two run-time switches of the key-opening code.

#include <stddef.h>

#include "tokenio/KeyMediaInterface.h"

// EnumNamedPrivateKeys: the name (65 bytes) of the named key at an index of
// a device, on an opened device-type object when one is given (nothing is
// opened or closed then), else opening the device with the password. 0; 1
// not started; 2 no buffer; 7 no key at the index; 17; 18; 65534 no
// tokenio binding or no enumeration (extension below version 7).
DWORD EnumNamedPrivateKeys(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, DWORD dwKeyIndex,
                           IKMDeviceType* pOpenType, char* pszName);
// EnumNamedKeyOnDevice: the same on an open device. 0, 7, 17, 65534, or the
// code of GetDeviceExtension.
DWORD EnumNamedKeyOnDevice(IKMDeviceType* pDevice, DWORD dwKeyIndex, char* pszName);

// FormatKeyMediaErrorMessage writes the message and ".\n", the label and
// the text of a nonzero code and ".\n", and for code 18 the device's
// password-attempt text, into a buffer of cbBuffer bytes; pieces that do not
// fit are cut so that "..." and the zero byte still fit. Returns the buffer.
char* FormatKeyMediaErrorMessage(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszMessage, DWORD dwCode,
                                 char* pszBuffer, size_t cbBuffer);

// The run-time parameters "ReturnNamedKeyError" and "ForceFastHardwarePFX",
// 0 by default.
void SetReturnNamedKeyError(UINT bValue);
void SetForceFastHardwarePFX(UINT bValue);
UINT GetReturnNamedKeyError();
UINT GetForceFastHardwarePFX();

#endif
