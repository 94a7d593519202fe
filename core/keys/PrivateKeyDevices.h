#ifndef OVSIGN_KEYS_PRIVATEKEYDEVICES_H
#define OVSIGN_KEYS_PRIVATEKEYDEVICES_H

// Private keys on key-media devices, and the device objects of the second
// key of "UseTessgatePrivateKey" and of certificate renewal.

#include "formats/ISPKIFormats.h"
#include "winport.h"

class IKMDeviceType;

// OpenPrivateKeyOnDevice reads the container of `dwKind` from an open
// device and opens it: on media that guard access themselves (protection
// kinds 1 and 2) with the built-in pass phrase first, on media of kind 1
// then with the device's name, last with the password; stores older forms
// again (the whole new container is written before the old one goes, and
// the read does not depend on it); binds the key to the device's
// algorithms and ties it to the device; with bCache records the device in
// the key-media password cache. *pbWorksAlgorithms: the device computes with
// the key itself. 0; 17; 18 (36 with "ReturnNamedKeyError") a named key
// that cannot be read; 19; 24 no password opens it; 6.
DWORD OpenPrivateKeyOnDevice(IKMDeviceType* pDevice, BOOL bCache, const char* pszTypeName, const char* pszDeviceName,
                             const char* pszPassword, DWORD dwKind, const char* pszNamedKey, const char* pszLabel,
                             IPKIPrivateKey** ppKey, BOOL* pbWorksAlgorithms);

// RewriteKeyContainerOnDevice stores the key again as a PFX (kind 3) under
// the password: only a container of kind 1, or with bForce or a device that
// allows it, others; 0 also when nothing is done; 33; 20 the device refused
// (its stored container stays as it was).
DWORD RewriteKeyContainerOnDevice(DWORD dwContainerKind, IPKIPrivateKey* pKey, const char* pszPassword,
                                  IKMDeviceType* pDevice, const char* pszDeviceName, DWORD dwKind, BOOL bForce);

// OpenPrivateKeyFromDevice: the key kept in the device's kind-6 object (its
// embedded container, opened with the password when the medium has none of
// its own, else the pass phrase) and its certificate. 0, 1, 2, 17, 19, 24,
// 33, 51; on failure nothing is handed out.
DWORD OpenPrivateKeyFromDevice(IKMDeviceType* pDevice, const char* pszPassword, IPKIPrivateKey** ppKey,
                               IPKICertificate** ppCertificate);
// GetDeviceCertificate: the RSA certificate kept after the device's
// key-information record (checked), else the stored one of the RSA key's
// identifier. 0, 51 or the check's code.
DWORD GetDeviceCertificate(IKMDeviceType* pDevice, IPKICertificate** ppCertificate);
// CheckDeviceCertificateRecord: 0 when the key-information record names an
// RSA key, else 51. CheckDeviceKeyContainer: 0 when the kind-6 object's
// container opens; 24, 33, 17.
DWORD CheckDeviceCertificateRecord(IKMDeviceType* pDevice);
DWORD CheckDeviceKeyContainer(IKMDeviceType* pDevice);

#endif
