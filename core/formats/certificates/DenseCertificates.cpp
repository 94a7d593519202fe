// National keys of certificates in the dense form: the key of any curve the
// certificate writes out, including one the fixed records cannot hold.

#include "formats/SPKIFormatsCms.h"

BOOL SPKIFormats::GetCertificateDensePublicKey(IPKICertificate* pCertificate, Blob* pKey) {
  if (pKey) {
    pKey->length = 0;
    pKey->data = nullptr;
  }
  if (!pCertificate || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateDense> dense;
    return pCertificate->QueryInterface(PKI_IID_CERTIFICATE_DENSE, dense.outVoid()) == 0 && dense &&
           dense->GetDensePublicKey(pKey, nullptr) == 0;
  });
}
