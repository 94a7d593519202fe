// Key-agreement records for keys the records cannot hold as a value: keys
// longer than the record's fixed field, and keys that stay behind a
// parameter binding (on a key device).

#include "formats/envelopes/Envelope.h"
#include "formats/envelopes/EnvelopeRecords.h"
#include "providers/AlgorithmParametersBinding.h"
#include "SecureBuffer.h"
#include "SecureWipe.h"

using namespace spkienv;

namespace {

void ClearOutputs(Blob* pLongKey, IPKIKeyParameters** ppParameters) {
  if (pLongKey) {
    pLongKey->length = 0;
    pLongKey->data = nullptr;
  }
  if (ppParameters) *ppParameters = nullptr;
}

}  // namespace

BOOL SPKIFormats::PrepareLongKeyAgreement(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, Blob* pLongKey,
                                          IPKIKeyParameters** ppParameters) {
  ClearOutputs(pLongKey, ppParameters);
  if (!pKey || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* cert = KeyAgreementCertificate(pCertificate, hold);
    if (!CertificateHasKeyUsage(16, cert)) return FALSE;
    uint32_t dual = 0;
    DWORD same = 0;
    if (!CertificateHasSignatureAndAgreementUsage(cert, &dual) || dual) return FALSE;
    if (!KeyMatchesCertificateKeyID(pKey, cert, &same)) return FALSE;
    PKIRef<IPKIPrivateKeyDense> dense;
    if (pKey->QueryInterface(PKI_IID_PRIVATE_KEY_DENSE, dense.outVoid()) != 0 || !dense) return FALSE;
    // The certificate's own key sits at the signing position, another one's
    // at the key-agreement position; either must be held only densely.
    ov::SecureBytes plain(PKI_NATIONAL_KEY_MAX);
    DWORD length = PKI_NATIONAL_KEY_MAX;
    PKIRef<IPKIKeyParameters> plainParameters;
    DWORD r = same ? pKey->GetNationalKey(plain.data(), &length, plainParameters.out())
                   : pKey->GetKeyAgreementKey(plain.data(), &length);
    if (r != PKI_E_LONG_FORM) return FALSE;
    Blob value = {0, nullptr}, certificateKey = {0, nullptr};
    PKIRef<IPKICertificateDense> denseCertificate;
    PKIRef<IPKIPublicValue> parameters;
    r = same ? dense->GetDenseKey(&value, nullptr) : dense->GetDenseKeyAgreementKey(&value, nullptr);
    bool ok = r == 0 && cert->QueryInterface(PKI_IID_CERTIFICATE_DENSE, denseCertificate.outVoid()) == 0 &&
              denseCertificate && denseCertificate->GetDensePublicKey(&certificateKey, parameters.out()) == 0 &&
              parameters;
    FreeBlob(&certificateKey);
    if (ok) {
      // The parameters take the provider set the key is bound to.
      AlgorithmParametersBinding binding;
      AlgorithmParametersBinding::BindCSP(&binding, m_pCSP, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 0);
      ok = binding.ApplyToObject(reinterpret_cast<IPKIParameterObject*>(parameters.get())) == 1;
    }
    if (!ok || !pLongKey) {
      if (value.data) ov::SecureWipe(value.data, (size_t)value.length);
      FreeBlob(&value);
    }
    if (!ok) return FALSE;
    if (pLongKey) *pLongKey = value;
    if (ppParameters) *ppParameters = parameters.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::PrepareLongCertificateKey(IPKICertificate* pCertificate, Blob* pLongKey,
                                            IPKIKeyParameters** ppParameters) {
  ClearOutputs(pLongKey, ppParameters);
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!CertificateHasKeyUsage(16, pCertificate)) return FALSE;
    // Only a key the fixed field cannot hold is a long key; the plain read
    // hands back its parameters, which are not wanted then.
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    PKIRef<IPKIKeyParameters> plain;
    if (pCertificate->GetNationalPublicKey(key, &length, plain.out()) != PKI_E_LONG_FORM) return FALSE;
    PKIRef<IPKICertificateDense> dense;
    PKIRef<IPKIPublicValue> parameters;
    Blob value = {0, nullptr};
    if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE_DENSE, dense.outVoid()) != 0 || !dense ||
        dense->GetDensePublicKey(&value, parameters.out()) != 0 || !parameters) {
      FreeBlob(&value);
      return FALSE;
    }
    if (pLongKey)
      *pLongKey = value;
    else
      FreeBlob(&value);
    if (ppParameters) *ppParameters = parameters.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::MakePrivateKeyAgreementRecordForBinding(AlgorithmParametersBinding* pBinding,
                                                          IPKICertificate* pCertificate,
                                                          PrivateKeyAgreementRecord* pRecord) {
  if (!pRecord) return FALSE;
  ov::SecureWipe(pRecord, sizeof *pRecord);
  if (!pBinding || !pCertificate) return FALSE;
  BOOL ok = SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* cert = KeyAgreementCertificate(pCertificate, hold);
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    if (cert->GetNationalPublicKey(key, &length, &pRecord->parameters) != 0 || !pRecord->parameters) return FALSE;
    // The parameters object now carries the binding's set: the key agreement
    // runs on its key device, the record holds no key value.
    return pBinding->ApplyToObject(reinterpret_cast<IPKIParameterObject*>(pRecord->parameters)) == 1;
  });
  if (!ok) FreePrivateKeyAgreementRecord(pRecord);
  return ok;
}
