#pragma once
// Public keys of certificates: the algorithm families and the DSTU 4145
// parameters (named curves of the national standard or explicit ones).

#include <string>

#include "Object.h"
#include "der/Der.h"

namespace asn {

namespace oids {
constexpr const char* kDstu4145Le = "1.2.804.2.1.1.1.1.3.1.1";
constexpr const char* kDstu4145Be = "1.2.804.2.1.1.1.1.3.1.1.1.1";
constexpr const char* kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr const char* kRsaPss = "1.2.840.113549.1.1.10";
constexpr const char* kEcPublicKey = "1.2.840.10045.2.1";
}  // namespace oids

// Key kind of a public-key algorithm, of a signature algorithm; 0 unknown.
DWORD KeyKindOfAlgorithm(const std::string& oid);
DWORD SignatureKindOfAlgorithm(const std::string& oid);

struct PublicKeyInfo {
  std::string algorithm;
  der::Bytes parameters;  // the whole parameters element, or empty
  der::Bytes key;         // BIT STRING content
  DWORD kind = 0;
};
bool ParsePublicKeyInfo(const der::Bytes& spki, PublicKeyInfo& out);

// DSTU 4145 parameters object made from the algorithm's parameters.
DWORD MakeNationalParameters(const PublicKeyInfo& info, IPKIKeyParameters** out);
// The public key a parameters object of MakeNationalParameters came with;
// false for any other object.
bool PublicKeyOfParameters(IPKIKeyParameters* parameters, der::Bytes& key);
// The provider parameter set stored into a parameters object of this
// library when it names a key device; null otherwise.
const AlgorithmParameterSet* DeviceSetOfParameters(IPKIKeyParameters* parameters);
// The provider parameter set stored into a parameters object of this
// library when it holds any member (random source, key device or
// generator); null otherwise.
const AlgorithmParameterSet* KeptSetOfParameters(IPKIKeyParameters* parameters);
// An empty parameters object (filled by its op 7 or op 4).
DWORD CreateNationalParameters(DWORD iid, void** out);
// The algorithm parameters of a curve: the named curve or the explicit
// polynomial-basis curve in the curve's byte order, then the own S-box.
bool EncodeNationalParameters(const PKIDSTU4145Curve& curve, const der::Bytes& dke, der::Bytes& out);
// The algorithm OID of a curve's byte order.
const char* NationalAlgorithm(const PKIDSTU4145Curve& curve);
// Whether a national signature algorithm stores r || s little-endian: every
// one but the big-endian family's identifier does.
bool NationalSignatureLittleEndian(const std::string& signatureOid);

// algointl's 540-byte ECDSA domain record of a named curve or of explicit
// prime-field parameters (the ECParameters element); false for others.
bool EcDomainOfParameters(const der::Bytes& parameters, BYTE domain[540]);
// The OID of the named curve whose domain record this is; null for others.
const char* EcCurveOidOfDomain(const BYTE domain[540]);
// The hash bits the international parameter table pairs with a field size:
// those of the first curve not smaller than it (the last one's otherwise).
DWORD EcHashBitsOfFieldSize(DWORD bits);
// NationalOrderBits returns the bit length of the curve's order N (0 when
// N is zero).
size_t NationalOrderBits(const PKIDSTU4145Curve& curve);
// NationalKeyBytes returns L, the provider's length of a private key and of
// each signature half: 2 ceil(bits(N) / 16).
DWORD NationalKeyBytes(const PKIDSTU4145Curve& curve);
// ReduceNationalKey reads a private key d of `length` little-endian bytes
// and writes d mod N into `out` as the provider's L bytes (L the length of a
// signature half for the curve's order). Keys made elsewhere may be longer
// than L or hold d >= N; false (and `out` zeroed) when d mod N is 0 or the
// key is longer than PKI_NATIONAL_KEY_MAX bytes.
bool ReduceNationalKey(const PKIDSTU4145Curve& curve, const BYTE* key, DWORD length, BYTE out[PKI_NATIONAL_KEY_MAX],
                       DWORD* outLength);

// A named curve by OID; false when the standard has none of that name.
bool NamedDstu4145Curve(const std::string& oid, PKIDSTU4145Curve& curve);

}  // namespace asn
