// Requests for national keys held in the dense form: the public key with the
// record of its parameters, the DSTU 7564 identifier of the key, an optional
// key-storage usage, and the self-signature made with the dense private key.

// ov: own unit (file-local names shared with other files)
#include <cstring>

#include "formats/SPKIFormatsCms.h"
#include "formats/keys/KeyParts.h"
#include "providers/AlgorithmParametersBinding.h"

namespace {

// Key kind 7: a national key whose identifier is made with DSTU 7564.
const DWORD kNationalDSTU7564Kind = 7;
// The request is signed over DSTU 7564 of this size.
const DWORD kSignatureHashBytes = 32;

PKIRef<IPKICertificateRequestDense> DenseRequestOf(IPKICertificateRequest* pRequest) {
  PKIRef<IPKICertificateRequestDense> r;
  if (pRequest) pRequest->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_DENSE, r.outVoid());
  return r;
}

// Signs with the dense value; the public-value object first takes the
// binding's set, so that the signature draws its random where the key lives.
bool SignWithDenseValue(IPKICertificateRequestDense* pRequest, const Blob& value, IPKIPublicValue* pParameters,
                        AlgorithmParametersBinding* pBinding, DWORD dwHashBytes) {
  if (!pRequest || !pParameters || !value.data || !value.length) return false;
  if (pBinding && pBinding->ApplyToObject(reinterpret_cast<IPKIParameterObject*>(pParameters)) != 1) return false;
  return pRequest->SignDense(value.data, (DWORD)value.length, pParameters, dwHashBytes) == 0;
}

}  // namespace

BOOL SPKIFormats::BuildSeparatedKeyRequest(const BYTE* pPublicKey, DWORD dwLength, const Blob* pRecord, DWORD dwKind,
                                           LPCSTR pszUsage, IPKIKeyParameters** ppParameters,
                                           IPKICertificateRequest** ppRequest) {
  if (ppParameters) *ppParameters = nullptr;
  if (ppRequest) *ppRequest = nullptr;
  if (dwKind != kNationalDSTU7564Kind || !pPublicKey || !dwLength || !pRecord || !pRecord->data || !m_pLibrary)
    return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE id[32];
    PKIRef<IPKICertificateRequestDense> request;
    PKIRef<IPKIPublicValue> object;
    if (!spkikeys::DenseKeyIdentifier(m_pLibrary, pPublicKey, dwLength, id) ||
        m_pLibrary->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST_DENSE,
                                   request.outVoid()) != 0 ||
        !request || request->SetKeyIdentifier(id, 32) != 0 ||
        m_pLibrary->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, object.outVoid()) != 0 ||
        !object || object->SetPublicValue(pRecord->data, (DWORD)pRecord->length) != 0 ||
        request->SetDensePublicKey(pPublicKey, dwLength, object.get()) != 0 ||
        (pszUsage && request->AddExtKeyUsage(pszUsage) != 0))
      return FALSE;
    if (ppParameters) *ppParameters = object.Detach();
    if (ppRequest) *ppRequest = request.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::BuildSeparatedKeyRequestEncoded(const Blob* pValue, const BYTE* pPublicKey, DWORD dwLength,
                                                  const Blob* pRecord, LPCSTR pszUsage,
                                                  AlgorithmParametersBinding* pBinding, Blob* pEncoded) {
  if (!pValue || !pValue->data || !pValue->length || !pEncoded) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyParameters> parameters;
    PKIRef<IPKICertificateRequest> request;
    if (!BuildSeparatedKeyRequest(pPublicKey, dwLength, pRecord, kNationalDSTU7564Kind, pszUsage, parameters.out(),
                                  request.out()))
      return FALSE;
    PKIRef<IPKICertificateRequestDense> dense = DenseRequestOf(request.get());
    PKIRef<IPKIPublicValue> object = spkikeys::PublicValueOf(parameters.get());
    return SignWithDenseValue(dense.get(), *pValue, object.get(), pBinding, kSignatureHashBytes) &&
           dense->Encode(pEncoded) == 0;
  });
}

BOOL SPKIFormats::SignDenseRequest(IPKIPrivateKey* pKey, BOOL bAgreement, IPKICertificateRequestDense* pRequest,
                                   DWORD dwHashBytes) {
  if (!pKey || !pRequest) return FALSE;
  Blob value = {0, nullptr}, key = {0, nullptr};
  PKIRef<IPKIPublicValue> parameters;
  // The request's own curve: the key was matched with it on the key's record.
  BOOL ok = (bAgreement ? GetKeyObjectPrivatePartEx(pKey, &value, nullptr)
                        : GetKeyObjectPrivatePart(pKey, &value, nullptr)) &&
            pRequest->GetDensePublicKey(&key, parameters.out()) == 0;
  FreeBlob(&key);
  if (ok) {
    AlgorithmParametersBinding binding;
    AlgorithmParametersBinding::BindCSP(&binding, m_pCSP, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 0);
    ok = SPKIGuard(FALSE, [&]() -> BOOL {
      return SignWithDenseValue(pRequest, value, parameters.get(), &binding, dwHashBytes);
    });
  }
  if (value.data) ov::SecureWipe(value.data, (size_t)value.length);
  FreeBlob(&value);
  return ok;
}

BOOL SPKIFormats::GetCertificateRequestValue(IPKICertificateRequest* pRequest, Blob* pValue) {
  if (!pRequest || !pValue) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequestDense> dense = DenseRequestOf(pRequest);
    return dense && dense->GetDensePublicKey(pValue, nullptr) == 0;
  });
}
