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
    // The public-value object keeps the binding's set: the signature draws
    // its random where the key lives.
    if (pBinding && (!object || pBinding->ApplyToObject(reinterpret_cast<IPKIParameterObject*>(object.get())) != 1))
      return FALSE;
    return dense && object &&
           dense->SignDense(pValue->data, (DWORD)pValue->length, object.get(), kSignatureHashBytes) == 0 &&
           dense->Encode(pEncoded) == 0;
  });
}

BOOL SPKIFormats::GetCertificateRequestValue(IPKICertificateRequest* pRequest, Blob* pValue) {
  if (!pRequest || !pValue) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequestDense> dense = DenseRequestOf(pRequest);
    return dense && dense->GetDensePublicKey(pValue, nullptr) == 0;
  });
}
