/*
 * Turns the public key of a national key info into the little-endian dense form, and tells when
 * that form alone can hold its curve. There are two sources for the curve: parameters written out
 * in the key info, read straight into a dense record, and the fixed curve record from
 * MakeNationalParameters, converted here. DensePublicKeyOf tries the first and falls back to the
 * second.
 */
#include "DenseKeyInfo.h"

#include <algorithm>

#include "DenseParameters.h"

namespace asn {

namespace {

using der::Bytes;

void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

// The low `bytes` bytes of a right-aligned big-endian 72-byte field,
// little-endian.
void PutField(Bytes& out, const BYTE field[72], size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(field[71 - i]);
}

// The dense record of a polynomial-basis curve of the fixed record; the
// cofactor and the value word are left for the provider, as in the records
// read from written-out parameters.
bool DenseRecordOfCurve(const PKIDSTU4145Curve& c, Bytes& record) {
  // The fixed fields are 72 bytes, or 576 bits; a larger m would make PutField index before the
  // start of the field.
  if (c.normalBasis || c.m < 2 || c.m > 576) return false;
  const size_t eb = (c.m + 7) / 8;
  size_t nStart = 0;
  while (nStart < 72 && c.n[nStart] == 0) ++nStart;
  if (nStart == 72) return false;
  // The order is written without its leading zero bytes: with 50 of them, nBytes is 22.
  const size_t nBytes = 72 - nStart;
  Bytes out;
  PutLe32(out, c.m);
  PutLe32(out, c.a);
  for (DWORD k : c.k) PutLe32(out, k);
  PutLe32(out, 0);
  PutLe32(out, 0);
  PutLe32(out, (uint32_t)nBytes);
  PutField(out, c.b, eb);
  PutField(out, c.n, nBytes);
  PutField(out, c.basePoint, eb);
  record = std::move(out);
  return true;
}

}  // namespace

DWORD CheckPlainNationalForm(const PublicKeyInfo& info) {
  if (info.kind != PKI_KEY_NATIONAL || info.key.empty()) return PKI_OK;
  Ref<IPKIKeyParameters> plain;
  if (MakeNationalParameters(info, plain.out()) == PKI_OK) return PKI_OK;
  Bytes record;
  if (info.algorithm == oids::kDstu4145Le && DenseRecordOfParameters(info.parameters, record)) return PKI_E_LONG_FORM;
  return PKI_OK;
}

DWORD DensePublicKeyOf(const PublicKeyInfo& info, PKIBlob* key, IPKIPublicValue** parameters) {
  if (parameters) *parameters = nullptr;
  if (!key) return PKI_E_INVALID_ARG;
  if (info.kind != PKI_KEY_NATIONAL || info.key.empty()) return PKI_E_NOT_SUPPORTED;
  Bytes record, value = info.key;
  if (info.algorithm != oids::kDstu4145Le || !DenseRecordOfParameters(info.parameters, record)) {
    Ref<IPKIKeyParameters> plain;
    PKIDSTU4145Curve curve;
    if (MakeNationalParameters(info, plain.out()) != PKI_OK ||
        plain->GetParameters(&curve, nullptr, nullptr) != PKI_OK || !DenseRecordOfCurve(curve, record))
      return PKI_E_NOT_SUPPORTED;
    // The dense key is little-endian, so the key bytes of a big-endian curve are turned round
    // here.
    if (!curve.littleEndian) std::reverse(value.begin(), value.end());
  }
  Ref<IPKIPublicValue> object;
  DWORD r = parameters ? NewPublicValue(record, object.out()) : PKI_OK;
  if (!r) r = BlobFromBytes(value.data(), value.size(), key);
  if (r) return r;
  // Detached only after the key blob exists, so on failure *parameters stays null and the Ref
  // drops the object.
  if (parameters) *parameters = object.Detach();
  return PKI_OK;
}

}  // namespace asn
