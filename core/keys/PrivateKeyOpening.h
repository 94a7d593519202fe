#ifndef OVSIGN_KEYS_PRIVATEKEYOPENING_H
#define OVSIGN_KEYS_PRIVATEKEYOPENING_H

// Turning a key medium and a password into an opened private key object
// the providers can use: reading the container from key files (or a
// device), finding the password that opens it, upgrading old container
// forms, binding the key to its device's algorithms, seeding the random
// generators, and releasing keys again. The signing, session, context and
// document layers open and release their keys here too.
//
// A key object is the formats library's, reference counted. A key read from
// a device is tied to that device here (the device stays open while the key
// lives); a key from files or data has no device.

#include <string>

#include "formats/ISPKIFormats.h"
#include "winport.h"

class IKMDeviceType;

// The key kind every read of the library's own key uses.
#define OV_KEY_KIND_USER 6
// The device index that names an open device handed in by the caller.
#define OV_KEY_MEDIA_OPEN_DEVICE 0x20000000UL

// KeyReadFailureText: the report text of a failed key read, "Виникла
// помилка при зчитуванні особистого ключа" and what the code's own text
// does not tell: a medium that turned its password down as wrong (18), a
// container (when given) that is a Java KeyStore of keytool's (24).
std::string KeyReadFailureText(DWORD dwCode, const Blob* pContainer);

// OpenPrivateKey reads and opens the key of `dwKind` on the medium (a
// negative type index: key files, whose list the pair carries), seeds the
// generators, finds the key's certificates when asked, and writes the
// key-reading event (kind 3) with a text of the medium. *ppKey gets a new
// reference; *ppCertificates (when given) a list the caller releases. 0 or a
// code; on failure nothing is handed out.
DWORD OpenPrivateKey(DWORD dwTypeIndex, DWORD dwDeviceIndex, const char* pszPassword, DWORD dwKind,
                     IKMDeviceType* pOpenDevice, IPKIPrivateKey** ppKey, IPKISignedData** ppCertificates,
                     HWND hParent, const char* pszNamedKey, const char* pszNamedKeyLabel);

// OpenPrivateKeyFromFiles opens every key file of the list (names each
// ended by a zero byte, the list by an empty name) with the password into
// one key object. A file of the older own container form (kind 1) is
// stored again as a PFX through a temporary file that replaces it only when
// wholly written. 0; 2 no list; 18 a file cannot be opened or is 4 GiB or
// larger; 19 a read fails; 19 an empty list; 24 a file does not open with
// the password; 33 the key object cannot be made or take a key; 6 memory.
DWORD OpenPrivateKeyFromFiles(const char* pList, const char* pszPassword, IPKIPrivateKey** ppKey);

// RewriteKeyFile replaces the file with `pContainer` through a temporary
// file beside it (read-only, as key files are kept); on any failure the
// original is left as it was. 0, or 20 when the new file could not be
// written or put in place.
DWORD RewriteKeyFile(const char* pszPath, const Blob* pContainer);

// PreparePrivateKey seeds the key's generators (its own parameters, else the
// provider's standard S-box), checks that the container holds a private key
// unless the device works the algorithms itself, and finds the key's
// certificates when asked. Texts of failures go into pszEventText (1025
// bytes) when given. 0, 19, 33 or 34.
DWORD PreparePrivateKey(IPKIPrivateKey* pKey, BOOL bDeviceWorksAlgorithms, DWORD dwKind,
                        IPKISignedData** ppCertificates, HWND hParent, char* pszEventText);

// ReleasePrivateKey drops one reference of a key (null: nothing). The last
// one closes its device and forgets what the password caches hold for it.
void ReleasePrivateKey(IPKIPrivateKey* pKey);

// BindPrivateKeyToProviders hands a key's device (its algorithm interface
// and random source) to the providers: 0, also for a key without a device;
// 17 the device no longer answers; 34 the providers refuse it.
DWORD BindPrivateKeyToProviders(IPKIPrivateKey* pKey);
// UnbindPrivateKeyFromProviders takes the key's device from the providers
// and the key (which is not released) and returns it, or null.
IKMDeviceType* UnbindPrivateKeyFromProviders(IPKIPrivateKey* pKey);
// The device a key was read from (no reference), or null; whether it has one.
IKMDeviceType* GetPrivateKeyDevice(IPKIPrivateKey* pKey);
BOOL IsPrivateKeyOnDevice(IPKIPrivateKey* pKey);
// SetPrivateKeyDevice ties a key to the device it lives on (null unties it).
void SetPrivateKeyDevice(IPKIPrivateKey* pKey, IKMDeviceType* pDevice);
// ReleaseKeyDevice takes a device from the providers; with bDrop it also
// forgets its password-cache record, closes and releases it.
void ReleaseKeyDevice(IKMDeviceType* pDevice, BOOL bDrop);

// ReadValidPrivateKey reads a key for certificate renewal: from container
// data with the password, else from the medium of the record, else (no
// record) from the open device handed in; *ppCertificates (when asked) gets
// the certificates kept with it. Unless silent, the reading is shown and a
// failure reported. 0 or a code (1 while key media are not started); on
// failure nothing is handed out.
struct OrvelKeyMedia;
DWORD ReadValidPrivateKey(const OrvelKeyMedia* pMedium, const Blob* pContainer, IKMDeviceType* pOpenDevice,
                          const char* pszPassword, const char* pszNamedKey, const char* pszNamedKeyLabel, DWORD dwKind,
                          IPKIPrivateKey** ppKey, IPKISignedData** ppCertificates, BOOL bSilent, HWND hParent);

// FindPrivateKeyCertificate: the public-key identifiers of key entry
// dwEntry of the key (32 bytes each, at most *pdwCount of them into pIDs)
// and, of the first of them that has a certificate (in the list given, else
// in the file store), that certificate's key-usage bits into *pqwKeyUsage
// (when given). On success *pdwCount is the number of identifiers written,
// which is then 1 when a certificate was found. 0; 7 past the last entry;
// 33; 50 the key usage cannot be read.
DWORD FindPrivateKeyCertificate(IPKIPrivateKey* pKey, IPKISignedData* pCertificates, DWORD dwEntry,
                                DWORD* pdwCount, BYTE* pIDs, ULONGLONG* pqwKeyUsage);

#endif
