// The input as a dense parameter record and as a request for a dense key:
// parameters written from a record read back to a record that writes the
// same parameters again.

#include <cstdlib>

#include "Certificate.h"
#include "DenseParameters.h"

void FuzzDenseKeys(const uint8_t* data, size_t size) {
  asn::der::Bytes input(data, data + size), parameters, record, again;
  if (asn::EncodeDenseParameters(input, parameters)) {
    if (!asn::DenseRecordOfParameters(parameters, record) || !asn::EncodeDenseParameters(record, again) ||
        again != parameters)
      abort();
  }
  asn::DenseRecordOfParameters(input, record);
  asn::DenseScalarBytes(input);
  asn::Ref<asn::CertificateRequest> request(new asn::CertificateRequest);
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  if (request->Decode(&in) != 0) return;
  PKIBlob key = {0, nullptr};
  asn::Ref<IPKIPublicValue> object;
  if (request->GetDensePublicKey(&key, object.out()) == 0) {
    request->VerifyDense(key.data, key.length, object.get());
    asn::FreeLibraryBlob(&key);
  }
}
