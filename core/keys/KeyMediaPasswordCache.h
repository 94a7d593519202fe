#ifndef OVSIGN_KEYS_KEYMEDIAPASSWORDCACHE_H
#define OVSIGN_KEYS_KEYMEDIAPASSWORDCACHE_H

// The two password caches of the key-media layer: for a device that stays
// open (keyed by its device-type object) and for a key read from one key
// file (keyed by the key object), where it came from and, in some cases,
// the password that opened it. They exist while key media are started;
// every record is wiped when it is removed, cleared or the caches go.
//
// Each operation returns 1 when key media are not started and 65534 when
// the cache does not exist. Texts longer than their field are cut.

#include <stddef.h>

#include "winport.h"

class IKMDeviceType;
struct IPKIPrivateKey;

#define KM_NAMED_KEY_SIZE 65
#define KM_PASSWORD_SIZE 65
#define KM_PATH_SIZE 1041

#pragma pack(push, 1)
struct KeyMediaPasswordRecord {
  char szTypeName[257];
  char szDeviceName[257];
  char szNamedKey[KM_NAMED_KEY_SIZE];
  char szPassword[KM_PASSWORD_SIZE];
};
struct KeyFilePasswordRecord {
  char szPath[KM_PATH_SIZE];
  char szPassword[KM_PASSWORD_SIZE];
};
#pragma pack(pop)

// AddCachedKeyMediaPassword records an open device; 0, 6 when it cannot be
// stored. A device that has a record keeps the one it has.
DWORD AddCachedKeyMediaPassword(IKMDeviceType* pDevice, const char* pszTypeName, const char* pszDeviceName,
                                const char* pszNamedKey, const char* pszPassword);
// GetCachedKeyMediaPassword copies the record into the outputs given (257,
// 257, 65 and 65 bytes); 7 when the device has none (outputs untouched).
DWORD GetCachedKeyMediaPassword(IKMDeviceType* pDevice, char* pszTypeName, char* pszDeviceName, char* pszNamedKey,
                                char* pszPassword);
// RemoveCachedKeyMediaPassword drops (and wipes) the record; 0 or 7.
DWORD RemoveCachedKeyMediaPassword(IKMDeviceType* pDevice);
// ClearCachedKeyMediaPassword wipes the record's password; 0 or 7.
DWORD ClearCachedKeyMediaPassword(IKMDeviceType* pDevice);

// The same for the key-file cache (path output 1041 bytes).
DWORD AddCachedKeyFilePassword(IPKIPrivateKey* pKey, const char* pszPath, const char* pszPassword);
DWORD GetCachedKeyFilePassword(IPKIPrivateKey* pKey, char* pszPath, char* pszPassword);
DWORD RemoveCachedKeyFilePassword(IPKIPrivateKey* pKey);
DWORD ClearCachedKeyFilePassword(IPKIPrivateKey* pKey);

// Made and destroyed by the key-media start and stop; destroying wipes
// every record left.
bool CreateKeyMediaPasswordCaches();
void DestroyKeyMediaPasswordCaches();

// Tests watch the records as they are freed: the observer sees each one
// after its wipe, just before its memory goes. Null stops watching.
typedef void (*PasswordRecordFreeObserver)(const void* pRecord, size_t cbRecord);
void SetPasswordRecordFreeObserver(PasswordRecordFreeObserver pfnObserver);

#endif
