#ifndef OVSIGN_KEYS_PRIVATEKEYMEDIAACCESS_H
#define OVSIGN_KEYS_PRIVATEKEYMEDIAACCESS_H

// What opening a private key needs of the key-media layer: the key-file
// list a (type, device) pair names, keys on devices, the password caches
// and the providers' binding to a key's device.

#include <string>

#include "formats/ISPKIFormats.h"
#include "winport.h"

class IKMDeviceType;

// ResolveKeyFileList: the key-file list a pair of the file-system type
// names (a list the library registered; a pair is never read as an
// address), into *pList; false when it names none.
bool ResolveKeyFileList(DWORD dwTypeIndex, DWORD dwDeviceIndex, std::string* pList);

// OpenPrivateKeyOnDeviceIndex: the key of `dwKind` on a device (the one
// handed in for OV_KEY_MEDIA_OPEN_DEVICE), tied to the device, which stays
// open for it; *pbWorksAlgorithms tells whether the device computes with
// the key itself. 0 or a code of the key-media layer.
DWORD OpenPrivateKeyOnDeviceIndex(DWORD dwTypeIndex, DWORD dwDeviceIndex, const char* pszPassword, DWORD dwKind,
                                  IKMDeviceType* pOpenDevice, const char* pszNamedKey, const char* pszNamedKeyLabel,
                                  IPKIPrivateKey** ppKey, BOOL* pbWorksAlgorithms);

// The password caches of keys read from one key file and of open devices.
void CacheKeyFilePassword(IPKIPrivateKey* pKey, const char* pszPath, const char* pszPassword);
void ForgetKeyFilePassword(IPKIPrivateKey* pKey);
void ForgetKeyMediaPassword(IKMDeviceType* pDevice);

// BindKeyDeviceToProviders gives the providers the device's algorithm
// interfaces and random source for the key: 0; 17 the device does not
// answer; 34 the providers refuse.
DWORD BindKeyDeviceToProviders(IPKIPrivateKey* pKey, IKMDeviceType* pDevice);

// ReadTessgatePrivateKey: with the run-time parameter "UseTessgatePrivateKey"
// on, the second key and its certificate from the device of a key read from
// one (whose keys lack an RSA key); nothing otherwise. Its result does not
// count.
void ReadTessgatePrivateKey(IPKIPrivateKey* pKey, const char* pszPassword, IPKIPrivateKey** ppKey,
                            IPKICertificate** ppCertificate);
// ReadSecondPrivateKey: the same whatever the run-time parameter says (a key
// context asks by its own parameter).
void ReadSecondPrivateKey(IPKIPrivateKey* pKey, const char* pszPassword, IPKIPrivateKey** ppKey,
                          IPKICertificate** ppCertificate);

#endif
