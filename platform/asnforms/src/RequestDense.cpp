// The dense national key of a decoded request and the check of its
// self-signature with it.

#include "Certificate.h"
#include "DenseKeyInfo.h"
#include "DenseParameters.h"
#include "KeyInfo.h"
#include "ProviderBridge.h"

namespace asn {

namespace {

using der::Bytes;

// The DSTU 7564 hash size a signature algorithm names (32 when it names none).
DWORD DenseHashBytes(const Bytes& algorithm) {
  der::Reader r(algorithm.data(), algorithm.size()), seq;
  std::string oid, hash;
  // Zero stands for an algorithm or hash that is not supported here; VerifyDense turns it into
  // PKI_E_NOT_SUPPORTED.
  if (!r.EnterSequence(seq) || !seq.ReadOid(oid) || oid != "1.2.804.2.1.1.1.1.3.6.1.1") return 0;
  // SignDense writes no hash OID for a 32-byte hash, so its absence has to mean 32.
  if (seq.AtEnd()) return 32;
  if (!seq.ReadOid(hash)) return 0;
  if (hash == "1.2.804.2.1.1.1.1.2.2.1") return 32;
  if (hash == "1.2.804.2.1.1.1.1.2.2.2") return 48;
  if (hash == "1.2.804.2.1.1.1.1.2.2.3") return 64;
  return 0;
}

}  // namespace

DWORD CertificateRequest::GetDensePublicKey(PKIBlob* key, IPKIPublicValue** parameters) {
  return Guarded([&]() -> DWORD {
    // Cleared before any check, so the caller does not see an old pointer when the call fails
    // early.
    if (parameters) *parameters = nullptr;
    if (!key) return PKI_E_INVALID_ARG;
    if (!m_decoded) return PKI_E_EMPTY;
    return DensePublicKeyOf(m_value.key, key, parameters);
  });
}

DWORD CertificateRequest::VerifyDense(const BYTE* key, DWORD length, IPKIPublicValue* parameters) {
  return Guarded([&]() -> DWORD {
    if (!key || !length || !parameters) return PKI_E_INVALID_ARG;
    if (!m_decoded) return PKI_E_EMPTY;
    const DWORD hashBytes = DenseHashBytes(m_value.signatureAlgorithm);
    if (!hashBytes) return PKI_E_NOT_SUPPORTED;
    Bytes record, signature;
    DWORD r = RecordOfPublicValue(parameters, record);
    if (r) return r;
    der::Reader bits(m_value.signature.data(), m_value.signature.size());
    // The bit string must hold exactly one nonempty OCTET STRING. Anything else counts as a bad
    // signature, not a bad encoding; the empty bits left by PrepareUnsigned end here too.
    if (!bits.ReadOctetString(signature) || !bits.AtEnd() || signature.empty()) return PKI_E_SIGNATURE;
    BYTE hash[64];
    // The hash runs over the info bytes as they were decoded, not over a new encoding, since the
    // signature covers those exact bytes. The 64-byte buffer fits the largest of the three sizes.
    if ((r = bridge::DSTU7564Hash(m_value.info.data(), m_value.info.size(), hashBytes, hash)) != 0) return r;
    return bridge::DSTU4145VerifyHashDense(hash, hashBytes, record, key, length, signature.data(),
                                           (DWORD)signature.size());
  });
}

}  // namespace asn
