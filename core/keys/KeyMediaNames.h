#ifndef OVSIGN_KEYS_KEYMEDIANAMES_H
#define OVSIGN_KEYS_KEYMEDIANAMES_H

// Key media by name, for the texts of key-reading events and for the short
// medium texts a caller reads a key with.

#include <stddef.h>

#include "winport.h"

// FormatKeyMediumText writes "Інф. про носій ос. ключа: тип - %s, назва -
// %s" with the names of the type and device ("не визначено" for a name that
// cannot be had) into the buffer (cut with "..." when it does not fit).
void FormatKeyMediumText(DWORD dwTypeIndex, DWORD dwDeviceIndex, char* pszText, size_t cbText);

// AppendNamedKeyText appends ", ім'я користувача - %s" when the password has
// the named-key form, and ", ід. ключа - %s" with a named key given apart.
void AppendNamedKeyText(const char* pszPassword, const char* pszNamedKey, char* pszText, size_t cbText);

// AppendPasswordAttempts appends what the device tells of its remaining
// password attempts, when it tells anything.
void AppendPasswordAttempts(DWORD dwTypeIndex, DWORD dwDeviceIndex, char* pszText, size_t cbText);

// FindKeyMediumByText: the indexes of a medium named "type<one separator
// character>device" (the first dwLength bytes; names whole, case ignored).
// 0; 24 no type or no device of that name.
DWORD FindKeyMediumByText(const char* pszText, DWORD dwLength, DWORD* pdwTypeIndex, DWORD* pdwDeviceIndex);

#endif
