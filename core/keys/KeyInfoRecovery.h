#ifndef OVSIGN_KEYS_KEYINFORECOVERY_H
#define OVSIGN_KEYS_KEYINFORECOVERY_H

// The private-key information record of an existing key, recomputed from
// the keys themselves (keys opened from media, container data or files),
// and the info record of a key-media type.

#include "formats/ISPKIFormats.h"
#include "tokenio/KeyMediaInterface.h"

// GetKeyMediaTypeInfo: the info record of a key-media type (its device-type
// object asked without opening a device). 0; 1 not started; 2 no record;
// 17 no such type or its info fails; 65534 no key-media library.
DWORD GetKeyMediaTypeInfo(DWORD dwTypeIndex, DWORD dwIgnored, KMDeviceInfo* pInfo);

// RecoverPrivateKeyInfo recomputes the record (version 1, 112 bytes, or
// with dwVersion 2 and an ECDSA key version 2, 144 bytes) into a new formats
// blob when pInfo is given. A key object of one key takes the kinds from its
// flags (offsets 4 and 12); a key list, from its entries. With bWriteBack
// the keys of a list are taken into the key object (which must accept them).
// 0; 6; 33.
DWORD RecoverPrivateKeyInfo(IPKIPrivateKey* pKey, Blob* pInfo, BOOL bWriteBack, DWORD dwVersion);

// GetContainerKeyInfo: the record the key generation writes (version 1, or
// 2 when asked and an ECDSA key is there) of a container opened with the
// password. 0; 24 it does not open; 6; 33.
DWORD GetContainerKeyInfo(const Blob* pContainer, const char* pszPassword, Blob* pInfo, DWORD dwVersion);
// RecoverContainerKeyInfo: RecoverPrivateKeyInfo (version 1) of a container
// opened with the password. 0; 24; 6; 33.
DWORD RecoverContainerKeyInfo(const Blob* pContainer, const char* pszPassword, Blob* pInfo, BOOL bWriteBack);

#endif
