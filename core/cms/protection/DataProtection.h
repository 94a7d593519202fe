#ifndef OVSIGN_CMS_DATAPROTECTION_H
#define OVSIGN_CMS_DATAPROTECTION_H

// Password-protected data: a byte string protected with GOST 28147 under a
// password or a raw 32-byte key, laid out as
//   ciphertext head (n) | ciphertext tail (s) | s (1 byte) | MAC (4 bytes)
// with s = (8 - n mod 8) mod 8. The cipher work is the national provider's
// (CSP::ProtectData / CSP::UnprotectData).
//
// Every function returns a library result code: 0 success, 1 the
// crypto-operations layer is not started, 2 malformed input or a buffer too
// small, 34 the provider failed (a wrong password or key and a corrupted blob
// included). A failed call leaves no output.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// Value name of the 32-byte data-protection key (REG_BINARY) under
// HKEY_LOCAL_MACHINE\<CSP_PROTECTION_REG_PATH>. Data protected without a
// password can be opened only by installations given the same value.
#define OV_DATA_PROTECTION_KEY_VALUE "DataProtectionKey"

// AllocDataBlob gives a zeroed blob of `size` bytes from the formats adapter's
// allocator (the C heap while it does not exist); FreeDataBlob wipes and
// frees it and clears the blob. FALSE when out of memory.
BOOL AllocDataBlob(Blob* pBlob, DWORD size);
void FreeDataBlob(Blob* pBlob);

// ProtectDataWithPassword protects the data under the GOST 34.311 hash of the
// password with the default S-box set; the result goes to a new blob that the
// caller frees with FreeDataBlob.
DWORD ProtectDataWithPassword(const char* pszPassword, const Blob* pData, Blob* pProtected);
// UnprotectDataWithPassword opens a blob of ProtectDataWithPassword into a new
// blob.
DWORD UnprotectDataWithPassword(const char* pszPassword, const Blob* pProtected, Blob* pData);

// ProtectDataWithKey / UnprotectDataWithKey: the same under a raw 32-byte key
// (null: the data-protection key) and a 64-byte S-box set (null: the default
// set).
DWORD ProtectDataWithKey(const BYTE* pKey, const BYTE* pSBox, const Blob* pData, Blob* pProtected);
DWORD UnprotectDataWithKey(const BYTE* pKey, const BYTE* pSBox, const Blob* pProtected, Blob* pData);

// ProtectTextByPassword protects the text and its NUL (with the password, or
// without one under the data-protection key) and writes the Base64 text of
// the result into pszOut, or over pszText when pszOut is null; cbOut is the
// size of that buffer, and a Base64 text with its NUL must be smaller than it.
DWORD ProtectTextByPassword(const char* pszText, char* pszOut, DWORD cbOut, const char* pszPassword);
// UnprotectTextByPassword reverses ProtectTextByPassword: the text with its
// NUL must fit into cbOut bytes of pszOut, or of the Base64 text itself when
// pszOut is null.
DWORD UnprotectTextByPassword(const char* pszText, char* pszOut, DWORD cbOut, const char* pszPassword);

// ComputeDataMAC gives the 4-byte MAC that ProtectDataWithPassword would write
// for the same password and data, as a new blob freed with FreeDataBlob. A
// null password fails with 34.
DWORD ComputeDataMAC(const char* pszPassword, const Blob* pData, Blob* pMAC);

// Base64 with "=" padding. EncodeBase64 writes the text and its NUL
// (Base64TextSize bytes) into a buffer of cbText bytes; DecodeBase64 fills
// pData (a new blob freed with FreeDataBlob). Both FALSE on failure.
DWORD Base64TextSize(DWORD cbData);
BOOL EncodeBase64(const BYTE* pData, DWORD cbData, char* pszText, DWORD cbText);
BOOL DecodeBase64(const char* pszText, Blob* pData);

#endif
