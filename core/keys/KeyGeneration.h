#ifndef OVSIGN_KEYS_KEYGENERATION_H
#define OVSIGN_KEYS_KEYGENERATION_H

// Making the key pairs of a new private key: DSTU 4145 signature and
// key-agreement pairs, RSA and ECDSA pairs, each from a parameter set named
// by a small number (its kind), stored in a key object with the generator
// keys the key needs later, and the self-signed request of each new public
// key. Pairs are made by the providers, or by the medium's key device when
// it can make them: national pairs on a medium that works the algorithms
// itself, RSA and ECDSA pairs on a device for international keys (the
// private key stays there; the key object keeps the public part and the
// device signs the request). Such a medium is never given a software key
// without the operator's consent; an unattended call fails instead.
//
// The parameter files are looked for in one folder: the caller's (an
// absolute path), else the installation's setting; never a search path or
// the current folder.

#include <stdint.h>

#include "algobase/Dstu4145Records.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

class IKMDeviceType;
class IKeyDeviceI;
struct AlgorithmParametersBinding;

// The settings of key generation, under HKEY_LOCAL_MACHINE: "Directory" (a
// REG_SZ, the absolute folder of the parameter files) and "AllowLegacyKeys"
// (a REG_DWORD; nonzero lets new keys use RSA-1024 with a 160-bit hash and
// ECDSA P-192).
#define OV_KEY_GENERATION_REG_PATH "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\Libraries\\Sign\\Parameters"

// The buffer of a parameter directory, its zero included.
#define OV_PARAMETER_DIRECTORY_SIZE 1041

// DSTU 4145 key types: none, the usual key, the key whose key-agreement
// parameters may come in the compact form.
#define OV_DSTU_KEY_NONE 0
#define OV_DSTU_KEY_USUAL 1
#define OV_DSTU_KEY_COMPACT 8

// The parameter kinds that name a parameter file and a certificate's key
// (the certificate of the generation, or for key agreement, RSA and ECDSA
// also the certificate it links to).
#define OV_KIND_FILE_SIGNATURE 5
#define OV_KIND_FILE_AGREEMENT 4
#define OV_KIND_FILE_INTERNATIONAL 5
#define OV_KIND_CERTIFICATE_SIGNATURE 6
#define OV_KIND_CERTIFICATE_AGREEMENT 5
#define OV_KIND_CERTIFICATE_INTERNATIONAL 6

// International key bits.
#define OV_KEYS_RSA 2
#define OV_KEYS_ECDSA 4

// GetParameterDirectory: the caller's folder when given (it must be
// absolute, else 2), else the "Directory" setting (absolute; a relative one
// counts as none) into a buffer of OV_PARAMETER_DIRECTORY_SIZE bytes. 0, or
// 2 when there is none.
DWORD GetParameterDirectory(const char* pszCallerDirectory, char* pszBuffer);

// IsRestrictedKeyMode: the "Mode" group's value "T" of the settings.
bool IsRestrictedKeyMode();
// AllowsLegacyKeys: the "AllowLegacyKeys" setting.
bool AllowsLegacyKeys();

// Built-in parameter sets of the kinds that name one. Each is false for a
// kind that names none (a file, a certificate or nothing).
bool GetSignatureCurve(DWORD dwKind, DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord);
bool GetKeyAgreementCurve(DWORD dwKind, DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord);
// RSA kinds 1 to 4: {modulus bits, hash bits}.
bool GetRSAKindParameters(DWORD dwKind, uint32_t pRecord[2]);
// ECDSA kinds 1 to 4: the index of the provider's built-in curve.
bool GetECDSAKindCurveIndex(DWORD dwKind, DWORD* pdwIndex);

// What the generators share with their caller.
struct KeyPairGeneration {
  // The medium's key device works the national algorithms: the key object
  // is bound to it (its binding carries the device).
  BOOL bHardware = FALSE;
  // The medium's device for international keys (open for the call, bound
  // to the international provider), or null: RSA and ECDSA pairs it can make are
  // made there and their private keys stay on it.
  IKeyDeviceI* pInternationalDevice = nullptr;
  const char* pszDirectory = nullptr;  // the caller's parameter folder, or null
  BOOL bSilent = FALSE;
  HWND hParent = nullptr;
  IPKICertificate* pCertificate = nullptr;  // for the certificate kinds
  // With a certificate kind, the PRNG S-box of the new key comes from here
  // (its seeds are not taken: the key's generator keys are drawn anew).
  IPKIGeneratorSeed* pPRNGSource = nullptr;
  // The medium keeps its current signature keys while new ones are made on
  // its key device: a device that cannot is refused (65534).
  BOOL bKeepCurrentKeys = FALSE;
  BOOL bStandardOIDs = FALSE;
  const char* pszDefaultKeyName = nullptr;
};

// GenerateDSTU4145Keys makes the signature pair (bSignature) and the
// key-agreement pair (bKeyAgreement) on the parameters of their kinds into
// the key object, and the self-signed request of each into the blob given
// (null: none). The signature key doubles as the key-agreement key when
// both are asked for and no key-agreement request blob is given. The
// requests are formats blobs the caller frees with FreeBlob; on failure
// neither is left. *pdwDeviceGenerated (when given) is 1 when every pair
// came from the key device. 0 or a code, reported unless silent.
DWORD GenerateDSTU4145Keys(const KeyPairGeneration& g, DWORD dwKeyType, DWORD dwSignatureKind,
                           DWORD dwKeyAgreementKind, BOOL bSignature, BOOL bKeyAgreement, IPKIPrivateKey* pKey,
                           Blob* pSignatureRequest, Blob* pKeyAgreementRequest, uint32_t* pdwDeviceGenerated);
// GenerateRSAKeys and GenerateECDSAKeys: the same for one pair of their kind.
DWORD GenerateRSAKeys(const KeyPairGeneration& g, DWORD dwKind, IPKIPrivateKey* pKey, Blob* pRequest,
                      uint32_t* pdwDeviceGenerated);
DWORD GenerateECDSAKeys(const KeyPairGeneration& g, DWORD dwKind, IPKIPrivateKey* pKey, Blob* pRequest,
                        uint32_t* pdwDeviceGenerated);

// CheckDeviceSignatureKeyParameters asks the key device of the key
// object's binding whether it makes signature keys on the parameters (and,
// when the key doubles as the key-agreement key, whether its signature key
// agrees keys): *pdwDeviceCan 1 when it does. When it does not, the operator
// is asked whether to make the keys in software: 0 with *pdwDeviceCan 0 on
// yes (and, unasked, when silent: the caller decides), 12 on no. 1 when key
// media are not started (reported unless silent).
DWORD CheckDeviceSignatureKeyParameters(IPKIPrivateKey* pKey, const DSTU4145Parameters* pParameters,
                                        const DSTU4145ParametersRecord* pRecord, BOOL bDoublesAsKeyAgreement,
                                        uint32_t* pdwDeviceCan, BOOL bSilent, HWND hParent);
// CheckDeviceKeyAgreementParameters: the same for key-agreement keys (the
// device must do key agreement at all and take the parameters).
DWORD CheckDeviceKeyAgreementParameters(IPKIPrivateKey* pKey, const DSTU4145Parameters* pParameters,
                                        const DSTU4145ParametersRecord* pRecord, uint32_t* pdwDeviceCan,
                                        BOOL bSilent, HWND hParent);

// FindStandardDSTU4145Parameters: the basis (0 normal, 1 polynomial) and
// index of the built-in curve equal to the parameters: 0, or 7 when none is.
DWORD FindStandardDSTU4145Parameters(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
                                     uint32_t* pdwBasis, ULONGLONG* pqwIndex);

// GetDeviceAlias: the device's "AliasExtension" alias into 257 bytes. 0;
// 17 no device, its info or the alias fails (or is longer than 256); 65534
// the device has no alias extension.
DWORD GetDeviceAlias(IKMDeviceType* pDevice, char* pszAlias);

// InitializeGenerationPRNG gives a binding with a parameter set of its own
// (a key tied to its key device) a generator of its own for the pairs made in
// software and the key's generator keys, under the PRNG S-box: seeded from
// the national provider's default generator when bFromDefault and there is
// one, else from the set's sources. A generator the set held is freed first.
// A binding on the provider's default set keeps the default generator. 0, or
// the provider's code.
DWORD InitializeGenerationPRNG(AlgorithmParametersBinding* pBinding, const BYTE* pSBox, bool bFromDefault);

// CheckPrivateKeyObject: 0 when the formats library accepts every key of
// the object, else 33.
DWORD CheckPrivateKeyObject(IPKIPrivateKey* pKey);

#endif
