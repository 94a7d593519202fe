// The input as a certificate for a national key: a key the plain read
// turns away as held only in the dense form must come from the dense read.

#include <cstdlib>

#include "Certificate.h"

void FuzzDenseCertificate(const uint8_t* data, size_t size) {
  asn::Ref<asn::Certificate> cert(new asn::Certificate);
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  if (cert->Decode(&in) != 0) return;
  BYTE plain[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof plain;
  const DWORD r = cert->GetNationalPublicKey(plain, &length, nullptr);
  PKIBlob key = {0, nullptr};
  asn::Ref<IPKIPublicValue> object;
  const DWORD d = cert->GetDensePublicKey(&key, object.out());
  if (d == 0) {
    PKIBlob record = {0, nullptr};
    if (!object || object->GetPublicValue(&record) != 0) abort();
    asn::FreeLibraryBlob(&record);
    asn::FreeLibraryBlob(&key);
  }
  if (r == PKI_E_LONG_FORM && length <= PKI_NATIONAL_KEY_MAX && d != 0) abort();
}
