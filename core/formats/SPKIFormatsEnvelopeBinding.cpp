// Key-agreement records for keys the records cannot hold as a value: keys
// longer than the record's fixed field, and keys that stay behind a
// parameter binding (on a key device).

#include "formats/SPKIFormatsEnvelope.h"
#include "formats/SPKIFormatsEnvelopeRecords.h"
#include "providers/AlgorithmParametersBinding.h"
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
    // A value longer than the fixed field would come from the key's long-key
    // interface and its parameters from the certificate's; this formats
    // library has neither, as its national keys always fit the field.
    return FALSE;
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
