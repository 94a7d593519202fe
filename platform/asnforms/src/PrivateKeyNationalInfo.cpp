// The national signing key as a PKCS #8 PrivateKeyInfo, for the key bags of
// a PFX: the DSTU 4145 algorithm with its parameters exactly as a
// certificate of the key writes them, and as the private key an OCTET
// STRING holding d in the byte order the algorithm names (the order of the
// certificate's public key). Every copy of d is wiped. A dense key goes the
// same way with the explicit curve its requests write and its own value; its
// whole dense record rides along as a key attribute, so that the key comes
// back dense and with the record as it was.

// ov: own unit (file-local names shared with other files)
#include <algorithm>
#include <cstring>

#include "DenseParameters.h"
#include "KeyInfo.h"
#include "KeyObjects.h"
#include "PrivateKey.h"
#include "SecureWipe.h"

namespace asn {

namespace {

using der::Bytes;

struct Wiped {
  Bytes b;
  ~Wiped() {
    if (!b.empty()) ov::SecureWipe(b.data(), b.size());
  }
};

// The attribute of a PrivateKeyInfo that holds a dense key's record.
constexpr const char* kDenseRecordOid = "1.3.6.1.4.1.19398.2.12.4";
// Bytes of the record's cofactor and value words, which the written-out
// curve does not carry.
constexpr size_t kDerivedFrom = 20, kDerivedTo = 28;

// The record of the attributes' content ([0] IMPLICIT SET OF Attribute); an
// empty `record` when no attribute names one, false when one is malformed.
bool DenseRecordAttribute(const Bytes& attributes, Bytes& record) {
  record.clear();
  der::Reader r(attributes.data(), attributes.size());
  while (!r.AtEnd()) {
    der::Reader attribute, values;
    std::string type;
    if (!r.EnterSequence(attribute) || !attribute.ReadOid(type)) return false;
    if (type != kDenseRecordOid) continue;
    if (!attribute.Enter(der::SetTag(), values) || !attribute.AtEnd() || !values.ReadOctetString(record) ||
        !values.AtEnd() || record.empty())
      return false;
    return true;
  }
  return true;
}

// Whether the kept record is the curve the parameters write out.
bool SameCurve(const Bytes& kept, const Bytes& written) {
  if (kept.size() != written.size() || kept.size() < kDerivedTo) return false;
  return std::equal(kept.begin(), kept.begin() + kDerivedFrom, written.begin()) &&
         std::equal(kept.begin() + kDerivedTo, kept.end(), written.begin() + kDerivedTo);
}

}  // namespace

DWORD PrivateKey::EncodeDenseInfo(SecretBytes& out) const {
  // A dense key held on a device has no value to write.
  if (m_denseSigning.value.Empty()) return PKI_E_ABSENT;
  Bytes record, parameters;
  DWORD r = RecordOfPublicValue(m_denseSigning.parameters.get(), record);
  if (r) return r;
  if (!EncodeDenseParameters(record, parameters)) return PKI_E_NOT_SUPPORTED;
  Wiped inner, outer, info;
  inner.b = der::EncodeOctetString(m_denseSigning.value.Data(), m_denseSigning.value.Size());
  outer.b = der::EncodeOctetString(inner.b);
  Bytes algorithm = der::EncodeSequence({der::EncodeOidElement(oids::kDstu4145Le), parameters});
  Bytes attribute = der::EncodeSequence(
      {der::EncodeOidElement(kDenseRecordOid), der::EncodeSet({der::EncodeOctetString(record)}, true)});
  info.b = der::EncodeSequence(
      {der::EncodeInteger(0), algorithm, outer.b, der::Encode(der::Context(0, true), attribute)});
  out.Assign(info.b.data(), info.b.size());
  return PKI_OK;
}

DWORD PrivateKey::LoadDense(const Bytes& record, const Bytes& key) {
  der::Reader reader(key.data(), key.size());
  Wiped value;
  if (!reader.ReadOctetString(value.b) || !reader.AtEnd() || value.b.empty() ||
      value.b.size() != DenseScalarBytes(record))
    return PKI_E_BAD_ENCODING;
  Ref<IPKIPublicValue> made;
  DWORD r = NewPublicValue(record, made.out());
  if (r) return r;
  return SetDense(m_denseSigning, value.b.data(), (DWORD)value.b.size(), made.get());
}

DWORD PrivateKey::EncodeNationalInfo(SecretBytes& out) const {
  if (m_signing.value.Empty()) return m_denseSigning.parameters ? EncodeDenseInfo(out) : PKI_E_ABSENT;
  if (!m_signing.parameters) return PKI_E_ABSENT;
  PKIDSTU4145Curve curve;
  PKIBlob encoded = {0, nullptr};
  DWORD r = m_signing.parameters->GetParameters(&curve, &encoded, nullptr);
  if (r) return r;
  Bytes parameters(encoded.data, encoded.data + encoded.length);
  FreeLibraryBlob(&encoded);
  if (parameters.empty()) return PKI_E_ABSENT;
  Wiped d;
  d.b.assign(m_signing.value.Data(), m_signing.value.Data() + m_signing.value.Size());
  if (!curve.littleEndian) std::reverse(d.b.begin(), d.b.end());
  Wiped inner, outer, info;
  inner.b = der::EncodeOctetString(d.b);
  outer.b = der::EncodeOctetString(inner.b);
  Bytes algorithm = der::EncodeSequence({der::EncodeOidElement(NationalAlgorithm(curve)), parameters});
  info.b = der::EncodeSequence({der::EncodeInteger(0), algorithm, outer.b});
  out.Assign(info.b.data(), info.b.size());
  return PKI_OK;
}

DWORD PrivateKey::LoadNational(const std::string& algorithm, const Bytes& parameters, const Bytes& key,
                               const Bytes& attributes) {
  Bytes kept, written;
  if (!DenseRecordAttribute(attributes, kept)) return PKI_E_BAD_ENCODING;
  const bool dense = algorithm == oids::kDstu4145Le && DenseRecordOfParameters(parameters, written);
  if (!kept.empty()) return dense && SameCurve(kept, written) ? LoadDense(kept, key) : (DWORD)PKI_E_BAD_ENCODING;
  PublicKeyInfo info;
  info.algorithm = algorithm;
  info.parameters = parameters;
  info.kind = PKI_KEY_NATIONAL;
  Ref<IPKIKeyParameters> made;
  DWORD r = MakeNationalParameters(info, made.out());
  // A curve only the dense form holds, written by another tool.
  if (r && dense) return LoadDense(written, key);
  if (r) return r;
  PKIDSTU4145Curve curve;
  if ((r = made->GetParameters(&curve, nullptr, nullptr)) != PKI_OK) return r;
  der::Reader reader(key.data(), key.size());
  Wiped d;
  if (!reader.ReadOctetString(d.b) || !reader.AtEnd() || d.b.empty()) return PKI_E_BAD_ENCODING;
  if (!curve.littleEndian) std::reverse(d.b.begin(), d.b.end());
  return SetNationalKey(d.b.data(), (DWORD)d.b.size(), made.get());
}

DWORD PrivateKey::SetNationalIdentifier(const BYTE id[32]) {
  return Guarded([&]() -> DWORD {
    Ref<IPKIKeyIdentifier> made;
    DWORD r = CreateKeyData(PKI_IID_KEY_IDENTIFIER, made.outVoid());
    if (r) return r;
    Bytes encoded = der::EncodeOctetString(id, 32);
    PKIBlob b = {encoded.size(), encoded.data()};
    if ((r = made->Decode(&b)) != PKI_OK) return r;
    return SetKeyData(made.get());
  });
}

}  // namespace asn
