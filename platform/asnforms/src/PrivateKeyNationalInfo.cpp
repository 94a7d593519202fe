// The national signing key as a PKCS #8 PrivateKeyInfo, for the key bags of
// a PFX: the DSTU 4145 algorithm with its parameters exactly as a
// certificate of the key writes them, and as the private key an OCTET
// STRING holding d in the byte order the algorithm names (the order of the
// certificate's public key). Every copy of d is wiped.

#include <algorithm>
#include <cstring>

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

}  // namespace

DWORD PrivateKey::EncodeNationalInfo(SecretBytes& out) const {
  // A dense key has no fixed parameter record to write here.
  if (m_signing.value.Empty()) return m_denseSigning.parameters ? PKI_E_LONG_FORM : PKI_E_ABSENT;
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

DWORD PrivateKey::LoadNational(const std::string& algorithm, const Bytes& parameters, const Bytes& key) {
  PublicKeyInfo info;
  info.algorithm = algorithm;
  info.parameters = parameters;
  info.kind = PKI_KEY_NATIONAL;
  Ref<IPKIKeyParameters> made;
  DWORD r = MakeNationalParameters(info, made.out());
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
