// Dense national keys of a private-key object: a private value of any length
// with the public-value object of its parameters, for each national position.
// Values are secrets and go out only in blobs the caller wipes.

#include <cstring>

#include "PrivateKey.h"

namespace asn {

// Stores a private value and its parameters object as a pair for the signing and the agreement
// position, and one extra value beside them. The public methods pick the position and run GetDense
// or SetDense inside Guarded. A pair counts as present when it has parameters, so its value may be
// empty.
DWORD PrivateKey::GetDense(const Dense& k, PKIBlob* value, IPKIPublicValue** parameters) {
  if (parameters) *parameters = nullptr;
  if (!value) return PKI_E_INVALID_ARG;
  value->length = 0;
  value->data = nullptr;
  if (!k.parameters) return PKI_E_ABSENT;
  DWORD r = BlobFromBytes(k.value.Data(), k.value.Size(), value);
  if (r) return r;
  if (parameters) {
    k.parameters->AddRef();
    *parameters = k.parameters.get();
  }
  return PKI_OK;
}

// The checks come before the first change, so refused parameters leave the stored pair as it was.
DWORD PrivateKey::SetDense(Dense& k, const BYTE* value, DWORD length, IPKIPublicValue* parameters) {
  if (!parameters || (!value && length)) return PKI_E_INVALID_ARG;
  // The parameters must be in the dense form.
  PKIBlob record = {0, nullptr};
  DWORD r = parameters->GetPublicValue(&record);
  FreeLibraryBlob(&record);
  // Parameters without a dense record are the caller's mistake here, hence the change of result.
  if (r) return r == PKI_E_ABSENT ? (DWORD)PKI_E_INVALID_ARG : r;
  k.value.Assign(value, value ? length : 0);
  // The new reference is taken before the old one is released, so passing the object already
  // stored does not destroy it.
  parameters->AddRef();
  k.parameters.Reset();
  *k.parameters.out() = parameters;
  return PKI_OK;
}

DWORD PrivateKey::GetDenseKey(PKIBlob* value, IPKIPublicValue** parameters) {
  return Guarded([&] { return GetDense(m_denseSigning, value, parameters); });
}

DWORD PrivateKey::GetDenseKeyAgreementKey(PKIBlob* value, IPKIPublicValue** parameters) {
  return Guarded([&] { return GetDense(m_denseAgreement, value, parameters); });
}

DWORD PrivateKey::SetDenseKey(const BYTE* value, DWORD length, IPKIPublicValue* parameters) {
  return Guarded([&] { return SetDense(m_denseSigning, value, length, parameters); });
}

DWORD PrivateKey::SetDenseKeyAgreementKey(const BYTE* value, DWORD length, IPKIPublicValue* parameters) {
  return Guarded([&] { return SetDense(m_denseAgreement, value, length, parameters); });
}

DWORD PrivateKey::GetPublicValue(PKIBlob* value) {
  return Guarded([&]() -> DWORD {
    if (!value) return PKI_E_INVALID_ARG;
    // The signing position wins; the agreement key's parameters are used only when it has none.
    const Dense& k = m_denseSigning.parameters ? m_denseSigning : m_denseAgreement;
    if (!k.parameters) return PKI_E_ABSENT;
    return k.parameters->GetPublicValue(value);
  });
}

DWORD PrivateKey::SetExtraValue(const BYTE* value, DWORD length) {
  return Guarded([&]() -> DWORD {
    if (!value && length) return PKI_E_INVALID_ARG;
    m_extra.Assign(value, value ? length : 0);
    // The flag tells an extra value of zero bytes from one never set.
    m_hasExtra = true;
    return PKI_OK;
  });
}

DWORD PrivateKey::GetExtraValue(PKIBlob* value) {
  return Guarded([&]() -> DWORD {
    if (!value) return PKI_E_INVALID_ARG;
    value->length = 0;
    value->data = nullptr;
    if (!m_hasExtra) return PKI_E_ABSENT;
    return BlobFromBytes(m_extra.Data(), m_extra.Size(), value);
  });
}

}  // namespace asn
