// The dense national key of a decoded certificate.

#include "Certificate.h"
#include "DenseKeyInfo.h"

namespace asn {

DWORD Certificate::GetDensePublicKey(PKIBlob* key, IPKIPublicValue** parameters) {
  return Guarded([&]() -> DWORD {
    if (parameters) *parameters = nullptr;
    if (!key) return PKI_E_INVALID_ARG;
    if (!m_decoded) return PKI_E_EMPTY;
    return DensePublicKeyOf(m_value.key, key, parameters);
  });
}

}  // namespace asn
