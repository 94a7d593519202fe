#ifndef OVSIGN_CMS_SIGNEDDATABUILDER_H
#define OVSIGN_CMS_SIGNEDDATABUILDER_H

// The builder of national CMS SignedData (DSTU 4145 with GOST 34.311 or
// DSTU 7564 digests) and the key-held signing cores over it. The cores take
// their key object (or key binding) and certificate as arguments, never the
// library's current key, so that the context API, sessions and the document
// bridges sign through them with their own keys.
//
// Every blob handed out is the formats adapter's, freed with
// SPKIFormats::FreeBlob (exports pass it on to be freed with OVFreeMemory).
// No output is written on failure.

#include "formats/ISPKIFormats.h"
#include "formats/OperationScope.h"
#include "winport.h"

struct AlgorithmParametersBinding;
struct SigningKey;

// Builder flags of MakeSignedData.
// The signature covers the data blob; clear: it covers the given hash.
constexpr ULONGLONG SIGNED_DATA_DATA_MODE = 1;
// A bare SignedData out (and in, when appending) instead of a ContentInfo.
constexpr ULONGLONG SIGNED_DATA_BARE = 2;
// The data stays outside the SignedData; always so in hash mode.
constexpr ULONGLONG SIGNED_DATA_DETACHED = 4;
constexpr ULONGLONG SIGNED_DATA_NO_CONTENT_TIME_STAMP = 8;
constexpr ULONGLONG SIGNED_DATA_ADD_CERTIFICATE = 16;
constexpr ULONGLONG SIGNED_DATA_ADD_LINKED_CERTIFICATE = 32;
// Add the signer to the existing SignedData given.
constexpr ULONGLONG SIGNED_DATA_APPEND = 64;

// Hash kinds: GOST 34.311 (32 bytes), the SHA family (size in bits, RSA and
// ECDSA roads only), DSTU 7564 (32, 48 or 64 bytes).
constexpr ULONGLONG HASH_KIND_GOST34311 = 1;
constexpr ULONGLONG HASH_KIND_SHA = 2;
constexpr ULONGLONG HASH_KIND_DSTU7564 = 3;

// Signing levels: 0 takes the run-time parameter "SignType".
constexpr ULONGLONG SIGN_LEVEL_BASIC = 1;
constexpr ULONGLONG SIGN_LEVEL_TIME_STAMP = 4;
constexpr ULONGLONG SIGN_LEVEL_CERTIFICATE_REFS = 8;
constexpr ULONGLONG SIGN_LEVEL_VALUES = 16;
constexpr ULONGLONG SIGN_LEVEL_FULL = 144;
// With this bit the signature time stamp carries its own validation data.
constexpr ULONGLONG SIGN_LEVEL_TOKEN_VALIDATION_BIT = 128;

// The signing options of the run-time parameters.
ULONGLONG SignTypeOption();
BOOL SignIncludeContentTimeStampOption();
BOOL SignIncludeCACertificatesOption();
// EffectiveSignLevel: the level, or "SignType" for 0.
ULONGLONG EffectiveSignLevel(ULONGLONG qwSignLevel);

// GetSignHashAlgorithm: the hash a national signer certificate signs with.
// GOST 34.311 certificates give kind 1 and size 0; DSTU 7564 ones (codes 7
// to 9) kind 3 with the size their key's field degree calls for (32 below
// 384, 48 below 512, else 64), or kind 1 and size 0 when bForceGOST34311 is
// set. FALSE for any other key or when the certificate cannot be read.
BOOL GetSignHashAlgorithm(IPKICertificate* pCertificate, ULONGLONG* pqwHashKind, DWORD* pdwHashSize,
                          BOOL bForceGOST34311);

// MakeSignedData builds or extends a national SignedData and signs it with
// the key object, or with the key binding when the key object is null.
// `pHash` holds 32 bytes for kind 1 and dwHashSize bytes for kind 3; in data
// mode `pData` is the data (null when appending to a SignedData that carries
// its content). Every call, success included, writes one signing record to
// the events log. Codes: 0; 2 a bad flag combination, hash kind or argument;
// 33 a SignedData that does not decode, a certificate that already signed
// it, or a step of the adapter that fails; those of the time-stamp and
// validation-data steps. The crypto-operations count is the callers' test.
// The formats object, the settings and the validation sources come from the
// scope.
DWORD MakeSignedData(const OperationScope& scope, IPKIPrivateKey* pKey, AlgorithmParametersBinding* pBinding,
                     IPKICertificate* pCertificate, ULONGLONG qwSignLevel, ULONGLONG qwFlags, ULONGLONG qwHashKind,
                     DWORD dwHashSize, const Blob* pData, const BYTE* pHash, const Blob* pSignedData, Blob* pOut);
// The positional form, in the library's scope.
DWORD MakeSignedData(IPKIPrivateKey* pKey, AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                     ULONGLONG qwSignLevel, ULONGLONG qwFlags, ULONGLONG qwHashKind, DWORD dwHashSize,
                     const Blob* pData, const BYTE* pHash, const Blob* pSignedData, Blob* pOut);

// AddSignedDataCertificates puts into the SignedData's certificate set, each
// when asked: the certificate; its general linked certificate (when it has
// one); its RSA certificate (itself when RSA, else its linked RSA one); its
// ECDSA certificate (itself when ECDSA, else its linked ECDSA one). 0; 1
// when the crypto-operations count is zero; 33 when a certificate cannot be
// read or added.
DWORD AddSignedDataCertificates(IPKISignedData* pSignedData, IPKICertificate* pCertificate, BOOL bCertificate,
                                BOOL bLinkedCertificate, BOOL bRSACertificate, BOOL bECDSACertificate);

// The key-held signing cores. Each returns 1 while the crypto-operations
// count is zero, then checks the certificate (validity and status, one
// certificate-check record in the events log) and returns that check's code
// when it fails, then runs MakeSignedData at signing level 0.

// How SignDataWithKey signs: the data outside the SignedData or inside, the
// signer's certificate added, the content time stamp left out.
struct SignDataOptions {
  bool bDetached = true;
  bool bAddCertificate = true;
  bool bNoContentTimeStamp = false;
};

// SignDataWithKey signs data with the frame's key (its key object,
// certificate and hash), reading the formats object from the key's scope
// (the library's when the key names none).
DWORD SignDataWithKey(const SigningKey& key, const Blob* pData, const SignDataOptions& options, Blob* pOut);
// The positional form, in the library's scope.
DWORD SignDataWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                      Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp, ULONGLONG qwHashKind,
                      DWORD dwHashSize);
// SignHashWithKey signs a hash of the kind and size given, in the scope.
DWORD SignHashWithKey(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                      ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash, Blob* pOut, BOOL bAddCertificate);
// SignHashValueWithKey signs a 32-byte GOST 34.311 hash in the library's
// scope.
DWORD SignHashValueWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pHash, Blob* pOut,
                           BOOL bAddCertificate);
// AppendSignWithKey adds a signer over the data (null: the data inside the
// existing SignedData), in the scope.
DWORD AppendSignWithKey(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                        const Blob* pData, BOOL bDetached, const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate,
                        BOOL bNoContentTimeStamp, ULONGLONG qwHashKind, DWORD dwHashSize);
DWORD AppendSignHashWithKey(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                            ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash, const Blob* pSignedData,
                            Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp);
// AppendSignHashValueWithKey: AppendSignHashWithKey of a 32-byte GOST 34.311
// hash in the library's scope.
DWORD AppendSignHashValueWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pHash,
                                 const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp);
// The binding forms: 2 for a null binding; bSkipCertificateCheck leaves the
// certificate check out.
DWORD SignHashValueWithKeyBinding(AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                                  const BYTE* pHash, Blob* pOut, BOOL bNoContentTimeStamp, BOOL bAddCertificate,
                                  BOOL bSkipCertificateCheck);
DWORD SignHashWithKeyBinding(AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                             ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash, Blob* pOut,
                             BOOL bNoContentTimeStamp, BOOL bAddCertificate, BOOL bSkipCertificateCheck);

#endif
