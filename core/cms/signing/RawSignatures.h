#ifndef OVSIGN_CMS_RAWSIGNATURES_H
#define OVSIGN_CMS_RAWSIGNATURES_H

// Bare national signatures without CMS: a DSTU 4145 signature of a 32-byte
// GOST 34.311 hash as the provider writes it, made with a private key
// object and checked with a certificate's public key; and the raw signature
// format that puts a 12-byte header (the signer certificate's serial tail
// and the signing time) in front of one.

#include "formats/ISPKIFormats.h"
#include "formats/OperationScope.h"
#include "winport.h"

struct AlgorithmParametersBinding;

constexpr DWORD kRawHeaderSize = 12;
// The longest signature part a raw signature or a check takes.
constexpr DWORD kBareSignatureMax = 152;
constexpr DWORD kGOST34311HashSize = 32;

// A bare signature and the key's field degree.
struct BareSignature {
  BYTE value[kBareSignatureMax] = {};
  DWORD dwLength = 0;
  DWORD dwFieldDegree = 0;
};

// BareSigningKey: the national key of a private key object with its curve
// and S-box, wiped at scope end. Read: 0, or 33 when the key or its
// parameters cannot be read; with bCheckParameters the provider must accept
// the parameters too (33).
class BareSigningKey {
 public:
  BareSigningKey();
  BareSigningKey(const BareSigningKey&) = delete;
  BareSigningKey& operator=(const BareSigningKey&) = delete;
  ~BareSigningKey();
  DWORD Read(IPKIPrivateKey* pKey, bool bCheckParameters);
  // ReadOpened: a key kept on its device, signing through `pBinding` (not
  // owned; it outlives this) on the curve of the certificate's public key.
  // 0, or 33 when that curve cannot be read.
  DWORD ReadOpened(IPKICertificate* pCertificate, AlgorithmParametersBinding* pBinding);
  DWORD FieldDegree() const;
  // The signature's length as the provider writes it.
  DWORD SignatureLength() const;
  // HashData: GOST 34.311 under the key's S-box and the zero start vector; 0 or 34.
  DWORD HashData(const BYTE* pData, DWORD dwLength, BYTE* pHash) const;
  // SignHash signs a 32-byte GOST 34.311 hash through a binding of the key;
  // SignHashEx a DSTU 7564 hash of 32, 48 or 64 bytes. 0 or 34.
  DWORD SignHash(const BYTE* pHash, BareSignature* pSignature) const;
  DWORD SignHashEx(DWORD dwHashLength, const BYTE* pHash, BareSignature* pSignature) const;

 private:
  DWORD ReadCurve(IPKIKeyParameters* pParameters, BYTE* pSBox);
  // dwHashLength 0: the GOST 34.311 form.
  DWORD Sign(DWORD dwHashLength, const BYTE* pHash, BareSignature* pSignature) const;
  struct State;
  State* m_p;
};

// VerifyBareSignature checks a signature (the provider's bytes, at most
// kBareSignatureMax) over a 32-byte hash with the certificate's public key:
// 0; 50 when the key or its parameters cannot be read; 35 when wrong.
DWORD VerifyBareSignature(IPKICertificate* pCertificate, const BYTE* pHash, const BYTE* pSignature,
                          DWORD dwSignatureLength);
// VerifyBareSignatureEx: the same over a DSTU 7564 hash of 32, 48 or 64
// bytes (another length: 35).
DWORD VerifyBareSignatureEx(IPKICertificate* pCertificate, DWORD dwHashLength, const BYTE* pHash,
                            const BYTE* pSignature, DWORD dwSignatureLength);

// MakeRawSignature: the raw signature of the data (or, when pHash is given,
// of that 32-byte hash) with the key, named by the certificate's serial tail
// and stamped with the system time, as a blob of the formats adapter. 0; 50
// for a serial that cannot be read; 33 for an unreadable key; 34; 6.
DWORD MakeRawSignature(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                       const Blob* pData, const BYTE* pHash, Blob* pOut);
// The signature part's length: the provider's (the raw form), or 2 x
// ceil(m / 8) bytes of its record for a field of degree m (the update
// blocks devices take).
enum class RawSignatureLength { kProvider, kField };
DWORD MakeRawSignature(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                       const Blob* pData, const BYTE* pHash, RawSignatureLength length, Blob* pOut);

// What a raw signature's check is given: the data or a 32-byte hash, the
// signature, and the DER certificate or none (then the store's).
struct RawCheck {
  const Blob* pData;
  const BYTE* pHash;
  const Blob* pSignature;
  const Blob* pCertificate;
};

// VerifyRawSignature checks a raw signature. Its header is not signed, so
// the certificate is checked now (not at the header's time) and a store
// candidate counts as the signer only when its key verifies the signature.
// 0 with the header's time (UTC) and, when asked, the signer's certificate
// (a reference); 35 for 12 bytes or less or a wrong signature; 33 for a
// signature part over kBareSignatureMax or a certificate that does not
// decode; 50 a given certificate of another serial tail; 34; else the
// search's and check's codes, with *pbLookupCode set (not to be reported).
DWORD VerifyRawSignature(const OperationScope& scope, const RawCheck& check, SYSTEMTIME* pSigningTime,
                         IPKICertificate** ppSigner, BOOL* pbLookupCode);

#endif
