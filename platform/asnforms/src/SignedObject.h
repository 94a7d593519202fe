#pragma once
// Signatures over the signed part of a certificate, CRL or OCSP response:
// checks with the issuer's key of each kind and the signing that makes the
// algorithm identifier and the BIT STRING value.

#include <functional>
#include <string>

#include "Certificate.h"
#include "Object.h"
#include "der/Der.h"

namespace asn {

// Checks of `bits` (the BIT STRING content) over `tbs` with the algorithm
// element and OID the object carries; PKI_E_SIGNATURE when it does not verify.
DWORD VerifyNationalOver(const der::Bytes& tbs, const der::Bytes& algorithm, const std::string& oid,
                         const der::Bytes& bits, const BYTE* key, DWORD length, IPKIKeyParameters* parameters);
DWORD VerifyRSAOver(const der::Bytes& tbs, const der::Bytes& algorithm, const std::string& oid, const der::Bytes& bits,
                    const BYTE* key, DWORD length);
DWORD VerifyECDSAOver(const der::Bytes& tbs, const der::Bytes& algorithm, const std::string& oid,
                      const der::Bytes& bits, const BYTE* key, DWORD length, const BYTE* domain);

// A signature made here: the AlgorithmIdentifier element, its OID and the
// BIT STRING content. The signed part names the algorithm, so the signers
// ask for it with the algorithm element they chose.
struct SignatureValue {
  der::Bytes algorithm;
  std::string oid;
  der::Bytes bits;
};
using SignedPart = std::function<der::Bytes(const der::Bytes& algorithm)>;
// DSTU 4145 with GOST 34.311 under the parameters' S-box, or, with
// `dstu7564Bytes` 32, 48 or 64, with DSTU 7564 of that size.
DWORD SignNationalOver(const SignedPart& tbsOf, const BYTE* key, DWORD length, IPKIKeyParameters* parameters,
                       SignatureValue& out, DWORD dstu7564Bytes = 0);
// RSA PKCS #1 v1.5: record {modulus bits, hash bits}.
DWORD SignRSAOver(const SignedPart& tbsOf, const BYTE* key, const uint32_t record[2], SignatureValue& out);
// ECDSA with SHA of `bits`.
DWORD SignECDSAOver(const SignedPart& tbsOf, const BYTE* key, DWORD length, const BYTE* domain, DWORD bits,
                    SignatureValue& out);

// Signs a copy of `value` (a certificate or CRL value: its signed part names
// the algorithm) with `sign` (SignedPart, SignatureValue&) -> result, and
// keeps the copy only when signing succeeds.
template <class V, class F>
DWORD SignValue(V& value, F sign) {
  V v = value;
  SignatureValue s;
  DWORD r = sign(
      [&](const der::Bytes& algorithm) {
        v.tbsSignatureAlgorithm = algorithm;
        return v.EncodeTbs();
      },
      s);
  if (r) return r;
  v.signatureAlgorithm = s.algorithm;
  v.signatureOid = s.oid;
  v.signature = std::move(s.bits);
  value = std::move(v);
  return PKI_OK;
}

// Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension, each type once,
// FALSE criticality left out.
bool ReadExtensionList(der::Reader& r, std::vector<Extension>& out);
der::Bytes EncodeExtensionList(const std::vector<Extension>& list);

}  // namespace asn
