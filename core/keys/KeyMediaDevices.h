#ifndef OVSIGN_KEYS_KEYMEDIADEVICES_H
#define OVSIGN_KEYS_KEYMEDIADEVICES_H

// Every operation on a key-media device: opening a (type, device) pair
// with its password, named keys, device extensions, the data objects a
// device stores (key containers under their key kind, 6 the user's, and the
// key-information record, kind 17), password changes of stored containers
// (on devices and in key files) and the password-attempt counters.
//
// The device operations take (type index, device index, password, kind,
// ..., named-key name, label). They open and close the device themselves,
// unless the device index is KM_OPEN_DEVICE_INDEX and an open device is
// handed in: its name then comes from the key-media password cache (17
// without a record) and it stays open. A password of the form
// "##name##label" selects a named key, unless the caller gives name and
// label as arguments. Every operation answers 1 while key media are not
// started. Results are library result codes.

#include <stdint.h>

#include "formats/ISPKIFormats.h"
#include "keys/KeyFileLists.h"
#include "tokenio/KeyMediaInterface.h"

struct AlgorithmParametersBinding;

// Protection kinds of a medium (GetKeyContainerProtection).
#define KM_PROTECTION_USER_PASSWORD 0
#define KM_PROTECTION_DEVICE 1
#define KM_PROTECTION_PROTECTED_DEVICE 2

// GetKeyContainerProtection: 0 for info flag 0x2, else 2 for 0x100, else 1.
DWORD GetKeyContainerProtection(DWORD dwInfoFlags);

// OpenKeyMediaDevice opens a device of a tokenio type and checks its
// password. ppDevice null: open, check and close again; *ppDevice null: open
// and hand the open device back (recorded in the key-media password cache;
// the caller closes and releases it and removes the record); *ppDevice set:
// work on that open device. With bClean the medium is cleaned (while
// opening where the device allows it). With bBind and a protected device
// (or one with a random source) the national provider binding is made for
// pKey (or the defaults) into pCSPBinding when given; with pbImplements the
// device's international interface is asked for, and bound likewise into
// pCSPIBinding. *pbProtected: the info flag 0x100. 2 without pbProtected;
// 17 type or device not found, or their info; 18 / 17 a refused opening
// (17 for another failure where the device tells wrong passwords with 6);
// 23 cleaning; 34 a provider binding; the named-key codes.
DWORD OpenKeyMediaDevice(DWORD dwKind, DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword,
                         uint32_t* pbProtected, BOOL bBind, IKMDeviceType** ppDevice, IPKIPrivateKey* pKey,
                         BOOL bClean, AlgorithmParametersBinding* pCSPBinding, const char* pszNamedKey,
                         const char* pszLabel, uint32_t* pbImplements, AlgorithmParametersBinding* pCSPIBinding);

// GetDeviceExtension hands back an extension of a device: 0; 2 no name; 17
// no device, its info fails or a null interface; 65534 the device has no
// extensions or not this one.
DWORD GetDeviceExtension(IKMDeviceType* pDevice, const char* pszExtension, void** ppInterface);

// ParseNamedKeyString: *pbNamed = 1 with the name and the label of a
// "##name##label" text (allocated with the formats object's AllocMemory,
// the caller frees them with its FreeMemory), else 0 and nulls. 0, or 6
// out of memory.
DWORD ParseNamedKeyString(const char* pszText, uint32_t* pbNamed, char** ppszName, char** ppszLabel);

// SelectNamedKey selects a named key and sets its label: 0; 17 refused; the
// code of GetDeviceExtension (65534 without "NamedKeyExtension").
DWORD SelectNamedKey(IKMDeviceType* pDevice, const char* pszName, const char* pszLabel);
// SetNamedKeyPassword selects the key (when a name and label are given) and
// sets its password: 0; 65534 an extension below version 6; 17 refused.
DWORD SetNamedKeyPassword(IKMDeviceType* pDevice, const char* pszName, const char* pszLabel,
                          const char* pszPassword);

// ReadKeyFromDevice: the object of a kind into a blob of the formats object
// (freed with its FreeBlob). Kind 17 is read without opening. 0; 6; 19.
DWORD ReadKeyFromDevice(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, DWORD dwKind,
                        IKMDeviceType* pOpenDevice, Blob* pData, const char* pszNamedKey, const char* pszLabel);
// WriteKeyToDevice stores an object of a kind: 0; 20 writing fails; 19 the
// written object cannot be read back.
DWORD WriteKeyToDevice(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, DWORD dwKind,
                       IKMDeviceType* pOpenDevice, const Blob* pData, DWORD dwWriteMode, const char* pszNamedKey,
                       const char* pszLabel);
// CheckStoredKeyPassword: a medium without a password of its own (info
// flag 0x2) opens with any password; the user's key stored on it (kind 6)
// carries the password instead, and the password an operation on the medium
// is given must open that key. 0 also on other media (their opening checks
// the password) and when no user's key is stored; 18 a password the key
// refuses, as a refused opening of a medium with a password; 19 the key
// cannot be read. CheckStoredKeyPasswordOn does it for a pair, opened for
// the check and closed again (0 for a named key, whose password the device
// checks).
DWORD CheckStoredKeyPassword(IKMDeviceType* pDevice, const char* pszDeviceName, DWORD dwInfoFlags,
                             const char* pszPassword);
DWORD CheckStoredKeyPasswordOn(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, const char* pszNamedKey,
                               const char* pszLabel);
// IsKeyOnDevice: *pbExists = 1 when an object of the kind is stored.
DWORD IsKeyOnDevice(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, DWORD dwKind,
                    IKMDeviceType* pOpenDevice, uint32_t* pbExists, const char* pszNamedKey, const char* pszLabel);
// DestroyKeyOnDevice deletes the object of a kind (for kind 6 also the
// key-information record, kind 17); a device that deletes by cleaning, and
// kind 0, clean the medium. 0; 18, 19, 36 a named key that cannot be read;
// 21 no deleting; 22 deleting fails (also for the kind-17 record of a
// kind-6 key); 23 cleaning fails.
DWORD DestroyKeyOnDevice(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, DWORD dwKind,
                         IKMDeviceType* pOpenDevice, const char* pszNamedKey, const char* pszLabel);
// ChangeKeyContainerPasswordOnDevice stores the container of a kind (the
// one handed in, else the one on the device) under the new password, and
// changes the medium's own password where it has one. 0; 33 the container
// does not open or cannot be written; 20 storing fails (passwords changed
// are set back); 17; 18, 19, 36.
DWORD ChangeKeyContainerPasswordOnDevice(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszOldPassword,
                                         DWORD dwKind, const char* pszNewPassword, IKMDeviceType* pOpenDevice,
                                         const Blob* pData, const char* pszNamedKey, const char* pszLabel);
// ChangeKeyFilePassword: the containers of every file of a key-file list
// under the new password. Every file is prepared beside itself first and
// the files are replaced only when all of them were; a failure leaves each
// file as it was (its mode is kept). 0; 18 opening or sizing a file; 19
// reading; 33 the container; 20 writing.
DWORD ChangeKeyFilePassword(const char* pList, const char* pszOldPassword, const char* pszNewPassword);
// ChangePrivateKeyPasswordOnMedia: key files for the file-system type,
// else ChangeKeyContainerPasswordOnDevice. 1; 2 a password missing or a
// pair that names no key-file list.
DWORD ChangePrivateKeyPasswordOnMedia(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszOldPassword,
                                      const char* pszNewPassword, DWORD dwKind, const char* pszNamedKey,
                                      const char* pszLabel);

// ReprotectKeyContainer opens a container (protection kinds 1 and 2: with
// the device name, the built-in pass phrase or the old password; kind 0:
// the old password) and writes it, of its own container kind, under the
// target password (the pass phrase for kinds 1 and 2, the new password for
// kind 0) into a blob of the formats object. *pbSamePassword: the password
// that opened it is the target. 0 or 33.
DWORD ReprotectKeyContainer(const Blob* pContainer, DWORD dwProtection, const char* pszDeviceName,
                            const char* pszOldPassword, const char* pszNewPassword, Blob* pNewContainer,
                            uint32_t* pbSamePassword, DWORD* pdwContainerKind);

// ReadDeviceObject reads an object of a kind of an open device (its name
// from the key-media password cache) into a formats blob. 0; 17 no record;
// 19; 6.
DWORD ReadDeviceObject(IKMDeviceType* pDevice, DWORD dwKind, DWORD dwFlag, Blob* pData);

// The password-attempt counters of a device.
struct PasswordAttemptsInfo {
  bool bAttemptsKnown;
  DWORD dwLeft;
  DWORD dwAllowed;
  bool bPresenceKnown;
  BOOL bKeysPresent;
};
// GetPasswordAttemptsInfo: 0 with what the device's "DeviceInfoExtension"
// tells; 17; the extension's code when it has none.
DWORD GetPasswordAttemptsInfo(DWORD dwTypeIndex, DWORD dwDevIndex, PasswordAttemptsInfo* pInfo);
// AppendPasswordAttemptsText appends the text of the counters at cchUsed
// of a buffer of cbSize bytes (cut to end in "..." when it does not fit).
void AppendPasswordAttemptsText(DWORD dwTypeIndex, DWORD dwDevIndex, char* pszText, size_t cchUsed, size_t cbSize);

// The built-in pass phrase of containers on media that guard access
// themselves: the installation's "KeyContainerPassPhrase" setting (at most
// 64 characters). False when it is not set.
bool GetKeyContainerPassPhrase(char* pszPassPhrase, size_t cbPassPhrase);
// SetKeyContainerPassPhrase puts the value in force for the process (the
// settings and tests do); null or empty clears it.
void SetKeyContainerPassPhrase(const char* pszPassPhrase);

#endif
