#ifndef OVSIGN_KEYS_CURRENTPRIVATEKEY_H
#define OVSIGN_KEYS_CURRENTPRIVATEKEY_H

// The library's one current private key and its own certificate, which the
// global (context-free) signing, enveloping and session exports use. They
// are set by the read exports, replaced by the next successful read and
// cleared by OVResetPrivateKey and finalisation. Reads, resets and the
// operations may run on any threads: an operation holds the key it started
// with (HoldCurrentPrivateKey) to its end, and a key replaced meanwhile is
// freed only when the last such operation ends.

#include "formats/ISPKIFormats.h"
#include "formats/keys/HeldKey.h"

struct OrvelOwnerInfo;

// HoldCurrentPrivateKey: the current key and its own certificate, held for
// as long as the holder or a copy lives; empty when no key is read.
HeldKey HoldCurrentPrivateKey();
// RebindCurrentPrivateKey hands the current key's device to the providers
// again after a key generation bound them to the new key's; nothing
// without a current key.
void RebindCurrentPrivateKey();

// GetCurrentPrivateKey: the current key object, null when none is read.
// GetOwnCertificate: its own certificate (its key-agreement companion
// linked to it when the key has one), null when none. No reference is
// added: a look for a caller that knows no other thread replaces the key
// (an operation holds it instead).
IPKIPrivateKey* GetCurrentPrivateKey();
IPKICertificate* GetOwnCertificate();
// The second key and its certificate read from the same device when the
// run-time parameter "UseTessgatePrivateKey" is on; null otherwise.
IPKIPrivateKey* GetTessgatePrivateKey();
IPKICertificate* GetTessgateCertificate();

// CheckPrivateKeyUsable: 1 when a key and its own certificate are present and
// the certificate is usable now, else 0. *pdwResult (when given) gets 0, 50
// for no key or no certificate (the operator is told "Особистий ключ не
// зчитано"), or the certificate check's code. With UI mode on, a certificate
// whose private-key usage period has ended goes to the certificate dialog,
// whose answer decides. The second form checks a key an operation holds.
BOOL CheckPrivateKeyUsable(DWORD* pdwResult);
BOOL CheckPrivateKeyUsable(const HeldKey& key, DWORD* pdwResult);

// CheckOwnCertificateUsable: the certificate part of CheckPrivateKeyUsable
// for any key's own certificate (not null): 1 when it is usable now, else 0
// with the check's code in *pdwResult (when given).
BOOL CheckOwnCertificateUsable(IPKICertificate* pCertificate, DWORD* pdwResult);
// TellPrivateKeyNotRead warns the operator "Особистий ключ не зчитано".
void TellPrivateKeyNotRead();

// CompletePrivateKeyRead finishes a read of the current key: finds its own
// certificate, checks it (asking the operator whether to go on without a
// usable one, when a box can be shown), warns of its end, downloads its CRLs
// in online-OCSP-first mode with CRL checks, and fills the owner info when
// given. 0, or a code with the own certificate cleared.
DWORD CompletePrivateKeyRead(OrvelOwnerInfo* pOwnerInfo);

// The steps of a read on a key that is not (or not yet) current, shared by
// the current key's reads and the context API's key contexts.
// FindOwnCertificateOfKey: the key's own certificate (a new reference), the
// entries of a container assigned to the positions it asks for. 0 or a code.
DWORD FindOwnCertificateOfKey(IPKIPrivateKey* pKey, IPKICertificate** ppCertificate);
// FindAndCheckOwnCertificate: what CompletePrivateKeyRead does, on that key:
// the own certificate (a new reference) found, checked, warned of and its
// CRLs downloaded; the owner info filled when given. 0 or a code.
DWORD FindAndCheckOwnCertificate(IPKIPrivateKey* pKey, IPKICertificate** ppCertificate, OrvelOwnerInfo* pOwnerInfo);
// WarnKeyCertificateExpiry: WarnOwnCertificateExpiry for that key and
// certificate (the operator is told "Особистий ключ не зчитано" and 0 comes
// back when either is missing).
BOOL WarnKeyCertificateExpiry(IPKIPrivateKey* pKey, IPKICertificate* pCertificate);
// OpenPrivateKeyFromBinary: the key of the data as ReadPrivateKeyFromBinary
// takes it (a new reference, not made current) and the medium's indexes (0
// for a container). 0 or a code; a container's failure is reported.
DWORD OpenPrivateKeyFromBinary(const BYTE* pData, DWORD dwLength, const char* pszPassword, IPKIPrivateKey** ppKey,
                               DWORD* pdwTypeIndex, DWORD* pdwDeviceIndex);

// WarnOwnCertificateExpiry tells the operator when the own certificate or
// the key's usage period ends within 10 days; 1, or 0 on an error.
BOOL WarnOwnCertificateExpiry();

// LogPrivateKeyRead writes the events-log record of a read key (kind 3): the
// medium's type and device names when bHasMedium, and the serial and issuer
// of the certificate. dwIgnored and pKeyContext are kept for the context API
// and do not reach the record.
void LogPrivateKeyRead(BOOL bHasMedium, DWORD dwTypeIndex, DWORD dwDeviceIndex, DWORD dwIgnored,
                       IPKICertificate* pCertificate, const void* pKeyContext);

// ReadPrivateKeyFromBinary reads a key into a new current key: data shorter
// than 64 bytes names a medium ("type<separator>device", both names whole,
// case ignored), longer data is a key container. On success the previous
// key, its device and its own certificate are released and the indexes of
// the medium (0 for a container) are handed out. 0 or a code; a failure
// leaves the previous key in place.
DWORD ReadPrivateKeyFromBinary(const BYTE* pData, DWORD dwLength, const char* pszPassword, DWORD* pdwTypeIndex,
                               DWORD* pdwDeviceIndex);

// ReadCurrentPrivateKey: the whole read of OVReadPrivateKeyBinary. The key
// of the data (as ReadPrivateKeyFromBinary takes it) with its own
// certificate becomes current only when both were read and the read was
// completed (CompletePrivateKeyRead); then the previous key is released and
// the read is logged. 0 or a code; a failure leaves the previous key.
DWORD ReadCurrentPrivateKey(const BYTE* pData, DWORD dwLength, const char* pszPassword, OrvelOwnerInfo* pOwnerInfo);

// ReadCurrentPrivateKeyFromMedium: the same for a key medium (OpenPrivateKey
// with the user's key kind), with the second key of "UseTessgatePrivateKey"
// read from the same device when it is on. 0 or a code; a failure leaves
// the previous key.
DWORD ReadCurrentPrivateKeyFromMedium(DWORD dwTypeIndex, DWORD dwDeviceIndex, const char* pszPassword,
                                      OrvelOwnerInfo* pOwnerInfo);
// IsCurrentPrivateKeyFrom: 1 when the current key was read from that device.
BOOL IsCurrentPrivateKeyFrom(DWORD dwTypeIndex, DWORD dwDeviceIndex);
// FillOwnerInfoFromOwnCertificate fills the record from the own certificate;
// 0 when there is none or it cannot be described.
BOOL FillOwnerInfoFromOwnCertificate(OrvelOwnerInfo* pOwnerInfo);

// ResetCurrentPrivateKey: what OVResetPrivateKey does; harmless when nothing
// is held.
void ResetCurrentPrivateKey();

// SetImplicitOperationsReset: the routine that ends the implicit stream
// operation and frees its contexts, run by ResetCurrentPrivateKey (the layer
// that owns those streams registers it).
void SetImplicitOperationsReset(void (*pfnReset)());

#endif
