#ifndef OVSIGN_KEYS_PRIVATEKEYGENERATION_H
#define OVSIGN_KEYS_PRIVATEKEYGENERATION_H

// A new private key on a key medium (or handed back as data) with its
// certificate requests: the medium is opened, an existing key on it is
// replaced or extended only when the caller or the operator says so, the
// pairs are made (KeyGeneration.h), the container and the private-key
// information record are written, and the request files are named.

#include <stdint.h>

#include "formats/ISPKIFormats.h"
#include "winport.h"

class IKMDeviceType;

// The private-key information record: version 1 (112 bytes) or 2 (144).
#define OV_KEY_INFO_SIZE_V1 112
#define OV_KEY_INFO_SIZE_V2 144
// The record's 32-bit words are little-endian.
inline void PutKeyInfoWord(BYTE* p, uint32_t v) {
  p[0] = (BYTE)v;
  p[1] = (BYTE)(v >> 8);
  p[2] = (BYTE)(v >> 16);
  p[3] = (BYTE)(v >> 24);
}
inline uint32_t GetKeyInfoWord(const BYTE* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
// The data kind of the record on a medium.
#define OV_KEY_INFO_DATA_KIND 17
// The buffer of a request file name, its zero included.
#define OV_REQUEST_FILE_NAME_SIZE 1041

// Everything one generation is asked for. Blobs are formats blobs (freed
// with FreeBlob); null outputs are not made.
struct PrivateKeyGeneration {
  DWORD dwKeyKind = 6;
  BOOL bChooseMedium = FALSE;
  DWORD dwTypeIndex = 0;
  DWORD dwDevIndex = 0;
  const char* pszPassword = nullptr;
  DWORD dwDSTUKeyType = 0;
  DWORD dwSignatureKind = 0;
  DWORD dwKeyAgreementKind = 0;
  const char* pszDSTUDirectory = nullptr;
  DWORD dwInternational = 0;
  DWORD dwRSAKind = 0;
  const char* pszRSADirectory = nullptr;
  DWORD dwECDSAKind = 0;
  const char* pszECDSADirectory = nullptr;
  // Given: the container comes back instead of being written (protected as
  // the medium protects its keys, unless bContainerAsData).
  Blob* pContainer = nullptr;
  Blob* pKeyInfo = nullptr;
  Blob* pSignatureRequest = nullptr;
  char* pszSignatureRequestName = nullptr;
  Blob* pKeyAgreementRequest = nullptr;
  char* pszKeyAgreementRequestName = nullptr;
  Blob* pRSARequest = nullptr;
  char* pszRSARequestName = nullptr;
  Blob* pECDSARequest = nullptr;
  char* pszECDSARequestName = nullptr;
  BOOL bSilent = FALSE;
  HWND hParent = nullptr;
  BOOL bAddValueToNames = FALSE;
  BOOL bContainerAsData = FALSE;  // no medium at all: the keys are made in software (needs pContainer)
  IPKIPrivateKey** ppKey = nullptr;
  // The medium keeps its current signature keys while its device makes the
  // new ones (needs ppKey and pContainer).
  BOOL bKeepCurrentKeys = FALSE;
  DWORD* pdwChosenType = nullptr;
  DWORD* pdwChosenDevice = nullptr;
  char* pszChosenPassword = nullptr;  // 65 bytes
  IPKICertificate* pCertificate = nullptr;
  IPKIGeneratorSeed* pPRNGSource = nullptr;  // for the certificate kinds
  const char* pszNamedKey = nullptr;
  const char* pszNamedKeyLabel = nullptr;
  IKMDeviceType* pOpenDevice = nullptr;
  BOOL bCleanMedium = FALSE;
  BOOL bStandardOIDs = FALSE;
  const char* pszDefaultKeyName = nullptr;
  // An unattended call replaces a key already on the medium only with this
  // (or bCleanMedium); it never extends one.
  BOOL bOverwrite = FALSE;
};

// GeneratePrivateKeyCore makes the key as asked: 0 with every output asked
// for, or a code (already reported unless silent; 12, the operator's
// cancel, never); on failure no output is left.
DWORD GeneratePrivateKeyCore(const PrivateKeyGeneration& g);

// BuildPrivateKeyInfo: the private-key information record of a key object
// into a new formats blob, of version 1 or (when asked and the key has an
// ECDSA key) 2. 0; 6; 33.
DWORD BuildPrivateKeyInfo(IPKIPrivateKey* pKey, Blob* pInfo, DWORD dwVersion);

// MakeCertRequestFileName: "<file store>/<key kind>[-KEP|-RSA|-ECDSA][-<hex>].p10"
// into OV_REQUEST_FILE_NAME_SIZE bytes; dwKeyClass 0 national or RSA, 4
// ECDSA. 0; 2; 33 the request cannot be read.
DWORD MakeCertRequestFileName(DWORD dwKeyKind, BOOL bNational, BOOL bKeyAgreement, BOOL bAddValue,
                              const Blob* pRequest, char* pszName, DWORD dwKeyClass);

// FindDeviceIndexByName: the index of the device of that name among the
// named type's devices. 0; 2 a name missing; the enumeration's code
// otherwise (7 when no device has the name).
DWORD FindDeviceIndexByName(const char* pszTypeName, const char* pszDeviceName, DWORD* pdwDevIndex);

#endif
