// Certification requests (PKCS #10) built here: the bare request of a newly
// made key, self-signed with that key. What is given before signing is kept
// apart; signing makes the encoding, which is then read like any other.

#include <cstring>

#include "Certificate.h"
#include "DenseParameters.h"
#include "ProviderBridge.h"
#include "KeyInfo.h"
#include "SignedObject.h"
#include "algointl/IntlRecords.h"

namespace asn {

namespace {

using der::Bytes;

constexpr const char* kExtensionRequest = "1.2.840.113549.1.9.14";
constexpr const char* kSubjectKeyIdentifier = "2.5.29.14";
constexpr const char* kExtKeyUsage = "2.5.29.37";
constexpr const char* kRequestSubjectTypeAttribute = "1.3.6.1.4.1.19398.1.1.9";

// A SubjectPublicKeyInfo from a ready algorithm identifier and the raw content of its bit string;
// the 0 means no unused bits, so keys are whole bytes.
Bytes KeyInfo(const Bytes& algorithm, const Bytes& key) {
  return der::EncodeSequence({algorithm, der::EncodeBitString(key.data(), key.size(), 0)});
}

// Replaces the first entry with the same OID where it stands, so the order of the list is kept,
// and appends only when there is none. Setting an extension twice therefore does not write it
// twice.
void PutBuiltExtension(std::vector<Extension>& list, Extension x) {
  for (auto& e : list)
    if (e.oid == x.oid) {
      e = std::move(x);
      return;
    }
  list.push_back(std::move(x));
}

}  // namespace

DWORD CertificateRequest::SetRSAPublicKey(const BYTE* key, DWORD length) {
  return Guarded([&]() -> DWORD {
    // The key must be one whole DER element. It goes into the bit string as given, with no further
    // wrapping.
    if (!key || !length || !der::ValidateSingle(key, length, der::Rules::DER)) return PKI_E_INVALID_ARG;
    Bytes algorithm = der::EncodeSequence({der::EncodeOidElement(oids::kRsaEncryption), der::EncodeNull()});
    m_builtKeyInfo = KeyInfo(algorithm, Bytes(key, key + length));
    return PKI_OK;
  });
}

DWORD CertificateRequest::SetECDSAPublicKey(const BYTE* point, DWORD length, const BYTE* domain) {
  return Guarded([&]() -> DWORD {
    // 0x04 marks an uncompressed point; the compressed forms are refused. The curve is written by
    // its OID, so a domain record that matches no known curve gives PKI_E_NOT_SUPPORTED.
    if (!point || !length || !domain || point[0] != 0x04) return PKI_E_INVALID_ARG;
    const char* curve = EcCurveOidOfDomain(domain);
    if (!curve) return PKI_E_NOT_SUPPORTED;
    Bytes algorithm = der::EncodeSequence({der::EncodeOidElement(oids::kEcPublicKey), der::EncodeOidElement(curve)});
    m_builtKeyInfo = KeyInfo(algorithm, Bytes(point, point + length));
    return PKI_OK;
  });
}

DWORD CertificateRequest::SetNationalPublicKey(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    if (!key || !length || length > PKI_NATIONAL_KEY_MAX || !parameters) return PKI_E_INVALID_ARG;
    PKIDSTU4145Curve curve;
    DWORD flag = 0, r = parameters->GetParameters(&curve, nullptr, nullptr);
    if (r) return r;
    Bytes dke;
    // dke stays empty unless the parameters flag an S-box of their own; only then are its packed
    // bytes, at most 64, passed on to the encoder.
    if (parameters->GetFlag(&flag) == PKI_OK && flag) {
      BYTE own[64];
      DWORD n = sizeof own;
      if ((r = parameters->GetOwnSBox(own, &n)) != PKI_OK) return r;
      dke.assign(own, own + n);
    }
    Bytes encoded;
    if (!EncodeNationalParameters(curve, dke, encoded)) return PKI_E_NOT_SUPPORTED;
    Bytes algorithm = der::EncodeSequence({der::EncodeOidElement(NationalAlgorithm(curve)), encoded});
    // The national key sits in an OCTET STRING inside the bit string, unlike the RSA and ECDSA
    // keys above, which fill the bit string directly.
    m_builtKeyInfo = KeyInfo(algorithm, der::EncodeOctetString(key, length));
    return PKI_OK;
  });
}

DWORD CertificateRequest::SetKeyIdentifier(const BYTE* id, DWORD length) {
  return Guarded([&]() -> DWORD {
    if (!id || (length != 20 && length != 32)) return PKI_E_INVALID_ARG;
    PutBuiltExtension(m_builtExtensions, {kSubjectKeyIdentifier, false, der::EncodeOctetString(id, length)});
    return PKI_OK;
  });
}

DWORD CertificateRequest::AddExtKeyUsage(LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    if (!oid || !*oid) return PKI_E_INVALID_ARG;
    // The extension is built with this single usage, so a later call replaces the usage set by an
    // earlier one.
    PutBuiltExtension(m_builtExtensions, {kExtKeyUsage, false, der::EncodeSequence({der::EncodeOidElement(oid)})});
    return PKI_OK;
  });
}

// Shared end of the signing methods. It builds the request info from the m_built fields, lets
// `sign` fill in the algorithm and the signature bits, joins the three and decodes the result into
// m_value. A public key must have been set first, or the call ends with PKI_E_EMPTY. The m_built
// fields are left as they are, so the same request can be changed and signed again.
template <class F>
DWORD CertificateRequest::SignBuilt(F sign) {
  return Guarded([&]() -> DWORD {
    if (m_builtKeyInfo.empty()) return PKI_E_EMPTY;
    // The attributes are laid end to end as bare elements, because the [0] tag put around them
    // below stands in place of the SET tag.
    Bytes attributes;
    if (!m_builtSubjectType.empty())
      attributes = der::EncodeSequence({der::EncodeOidElement(kRequestSubjectTypeAttribute),
                                        der::EncodeSet({der::EncodeOidElement(m_builtSubjectType)}, false)});
    if (!m_builtExtensions.empty()) {
      Bytes value = EncodeExtensionList(m_builtExtensions);
      Bytes extensions =
          der::EncodeSequence({der::EncodeOidElement(kExtensionRequest), der::EncodeSet({value}, false)});
      attributes.insert(attributes.end(), extensions.begin(), extensions.end());
    }
    // Version 0 comes first. An unset subject becomes an empty SEQUENCE, and the [0] element is
    // written even with no attributes, then as A0 00.
    Bytes info = der::EncodeSequence({der::EncodeInteger(0),
                                      m_builtSubject.empty() ? der::EncodeSequence({}) : m_builtSubject,
                                      m_builtKeyInfo, der::Encode(der::Context(0, true), attributes)});
    SignatureValue s;
    // The signer passes in its algorithm identifier to get the bytes to sign. It is ignored here
    // because a PKCS #10 info does not contain the signature algorithm. The same `info` bytes go
    // into the final encoding, so what was signed is what is stored.
    DWORD r = sign([&](const Bytes&) { return info; }, s);
    if (r) return r;
    Bytes encoding =
        der::EncodeSequence({info, s.algorithm, der::EncodeBitString(s.bits.data(), s.bits.size(), 0)});
    // The new encoding is decoded into a local value first; if that fails, m_value still holds the
    // previous request.
    RequestValue v;
    if (!v.Decode(encoding.data(), encoding.size())) return PKI_E_FAIL;
    m_value = std::move(v);
    m_decoded = true;
    return PKI_OK;
  });
}

DWORD CertificateRequest::SignRSA(const BYTE* key, const uint32_t record[2]) {
  if (!key || !record) return PKI_E_INVALID_ARG;
  return SignBuilt([&](const SignedPart& tbs, SignatureValue& s) { return SignRSAOver(tbs, key, record, s); });
}

DWORD CertificateRequest::SignECDSA(const BYTE* key, DWORD length, const BYTE* domain) {
  if (!key || !length || !domain) return PKI_E_INVALID_ARG;
  // The hash size comes from the domain record itself, so the curve decides the digest. The record
  // is copied into a struct because `domain` is a plain byte pointer with no promised alignment;
  // it must cover the whole struct.
  IntlECDSAParameters d;
  memcpy(&d, domain, sizeof d);
  return SignBuilt(
      [&](const SignedPart& tbs, SignatureValue& s) { return SignECDSAOver(tbs, key, length, domain, d.dwHashBits, s); });
}

DWORD CertificateRequest::SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  // A key needs a nonzero length. A null key is accepted only when the parameters carry a device
  // set, whose key device then signs with its own key.
  if (!parameters || (key ? !length : !DeviceSetOfParameters(parameters))) return PKI_E_INVALID_ARG;
  return SignBuilt(
      [&](const SignedPart& tbs, SignatureValue& s) { return SignNationalOver(tbs, key, length, parameters, s); });
}

DWORD CertificateRequest::SignDSTU7564(const BYTE* key, DWORD length, IPKIKeyParameters* parameters,
                                       DWORD hashBytes) {
  if (!parameters || (key ? !length : !DeviceSetOfParameters(parameters))) return PKI_E_INVALID_ARG;
  // The sizes in bytes of DSTU 7564-256, 384 and 512. The size is handed on to SignNationalOver,
  // which SignNational calls without one.
  if (hashBytes != 32 && hashBytes != 48 && hashBytes != 64) return PKI_E_INVALID_ARG;
  return SignBuilt([&](const SignedPart& tbs, SignatureValue& s) {
    return SignNationalOver(tbs, key, length, parameters, s, hashBytes);
  });
}

}  // namespace asn

namespace asn {

// Makes a complete request with an empty signature, so that its info can be signed elsewhere and
// the result put in with SetSignatureValue. The algorithm identifier holds the OID alone, without
// parameters.
DWORD CertificateRequest::PrepareUnsigned(LPCSTR signatureOid) {
  if (!signatureOid || !*signatureOid) return PKI_E_INVALID_ARG;
  return SignBuilt([&](const SignedPart&, SignatureValue& s) -> DWORD {
    s.oid = signatureOid;
    s.algorithm = der::EncodeSequence({der::EncodeOidElement(s.oid)});
    s.bits.clear();
    return PKI_OK;
  });
}

DWORD CertificateRequest::SetSignatureValue(const BYTE* value, DWORD length, DWORD national) {
  return Guarded([&]() -> DWORD {
    if (!value || !length) return PKI_E_INVALID_ARG;
    if (!m_decoded) return PKI_E_EMPTY;
    // A nonzero `national` wraps the value in an OCTET STRING within the bit string, the form
    // SignDense also writes; otherwise the bytes go in as they are.
    Bytes bits = national ? der::EncodeOctetString(value, length) : Bytes(value, value + length);
    // The info and the algorithm are reused byte for byte from the decoded request, so a signature
    // made over that info still matches it. Only the bit string changes.
    Bytes encoding = der::EncodeSequence(
        {m_value.info, m_value.signatureAlgorithm, der::EncodeBitString(bits.data(), bits.size(), 0)});
    RequestValue v;
    if (!v.Decode(encoding.data(), encoding.size())) return PKI_E_FAIL;
    m_value = std::move(v);
    return PKI_OK;
  });
}

}  // namespace asn

namespace asn {

namespace {

constexpr const char* kDstu4145WithDstu7564Oid = "1.2.804.2.1.1.1.1.3.6.1.1";

}  // namespace

DWORD CertificateRequest::SetDensePublicKey(const BYTE* key, DWORD length, IPKIPublicValue* parameters) {
  return Guarded([&]() -> DWORD {
    if (!key || !length || !parameters) return PKI_E_INVALID_ARG;
    Bytes record, encoded;
    // The parameter object is first turned into the provider's dense record, then into its DER
    // form. Parameters with no such encoding give PKI_E_NOT_SUPPORTED and leave the key info set
    // earlier.
    DWORD r = RecordOfPublicValue(parameters, record);
    if (r) return r;
    if (!EncodeDenseParameters(record, encoded)) return PKI_E_NOT_SUPPORTED;
    Bytes algorithm = der::EncodeSequence({der::EncodeOidElement(oids::kDstu4145Le), encoded});
    m_builtKeyInfo = KeyInfo(algorithm, der::EncodeOctetString(key, length));
    return PKI_OK;
  });
}

DWORD CertificateRequest::SignDense(const BYTE* key, DWORD length, IPKIPublicValue* parameters, DWORD hashBytes) {
  if (!key || !length || !parameters) return PKI_E_INVALID_ARG;
  if (hashBytes != 32 && hashBytes != 48 && hashBytes != 64) return PKI_E_INVALID_ARG;
  return SignBuilt([&](const SignedPart& tbsOf, SignatureValue& s) -> DWORD {
    Bytes record;
    DWORD r = RecordOfPublicValue(parameters, record);
    if (r) return r;
    // The length in bytes of one signature half. The signature is r and s together, so 2 * half is
    // asked of the provider below; zero means the record gives no usable size.
    const DWORD half = DenseScalarBytes(record);
    if (!half) return PKI_E_INVALID_ARG;
    s.oid = kDstu4145WithDstu7564Oid;
    std::vector<Bytes> parts{der::EncodeOidElement(s.oid)};
    // The hash OID is written only for 48 and 64 bytes. A 32-byte hash is left implicit, and
    // DenseHashBytes reads an identifier without a hash OID as 32, so the two must change
    // together.
    if (hashBytes != 32)
      parts.push_back(der::EncodeOidElement(hashBytes == 48 ? "1.2.804.2.1.1.1.1.2.2.2" : "1.2.804.2.1.1.1.1.2.2.3"));
    s.algorithm = der::EncodeSequence(parts);
    Bytes tbs = tbsOf(s.algorithm);
    BYTE hash[64];
    if ((r = bridge::DSTU7564Hash(tbs.data(), tbs.size(), hashBytes, hash)) != 0) return r;
    Bytes signature;
    const AlgorithmParameterSet* set = KeptSetOfParameters(parameters);
    if ((r = bridge::DSTU4145SignHashDense(hash, hashBytes, record, key, length, 2 * half, signature, set)) != 0)
      return r;
    // The OCTET STRING wrapping is what VerifyDense unpacks before it checks the signature.
    s.bits = der::EncodeOctetString(signature);
    return PKI_OK;
  });
}

}  // namespace asn

namespace asn {

// Copies the decoded request into the m_built fields, so that the setters can change it and a
// signing method can issue it anew. It overwrites whatever those fields held, so it belongs before
// the setters. While m_editing is set, further calls return at once and keep the edits made so
// far.
DWORD CertificateRequest::EditDecoded() {
  return Guarded([&]() -> DWORD {
    if (m_editing) return PKI_OK;
    if (!m_decoded) return PKI_E_EMPTY;
    m_editing = true;
    m_builtKeyInfo = m_value.publicKeyInfo;
    m_builtExtensions = m_value.extensions;
    m_builtSubject = m_value.subject.Encode();
    m_builtSubjectType = m_value.subjectType;
    return PKI_OK;
  });
}

DWORD CertificateRequest::ClearExtensions() {
  return Guarded([&]() -> DWORD {
    m_builtExtensions.clear();
    return PKI_OK;
  });
}

DWORD CertificateRequest::SetSubjectNameObject(IPKIName* name) {
  return Guarded([&]() -> DWORD {
    if (!name) return PKI_E_INVALID_ARG;
    PKIBlob b = {0, nullptr};
    DWORD r = name->Encode(&b);
    if (r) return r;
    Bytes encoded(b.data, b.data + b.length);
    // The blob is copied and freed before the check, so the return on a bad name has nothing left
    // to release.
    FreeLibraryBlob(&b);
    NameValue check;
    if (!check.Decode(encoded.data(), encoded.size())) return PKI_E_INVALID_ARG;
    m_builtSubject = std::move(encoded);
    return PKI_OK;
  });
}

DWORD CertificateRequest::PutExtension(LPCSTR oid, DWORD critical, const BYTE* value, DWORD length) {
  return Guarded([&]() -> DWORD {
    if (!oid || !*oid || !value || !length || !der::ValidateSingle(value, length, der::Rules::DER))
      return PKI_E_INVALID_ARG;
    // The encoder serves as the check of the OID text: an empty result means it could not be
    // encoded. The value must likewise be one whole DER element.
    Bytes check = der::EncodeOidElement(oid);
    if (check.empty()) return PKI_E_INVALID_ARG;
    PutBuiltExtension(m_builtExtensions, {oid, critical != 0, Bytes(value, value + length)});
    return PKI_OK;
  });
}

DWORD CertificateRequest::SetRequestType(DWORD type) {
  return Guarded([&]() -> DWORD {
    if (type > 7) return PKI_E_INVALID_ARG;
    // The type becomes the last arc of the OID: type 3 gives 1.3.6.1.4.1.19398.1.1.9.3. Type 0
    // empties the string, and SignBuilt then leaves the attribute out.
    m_builtSubjectType = type == 0 ? std::string() : std::string(kRequestSubjectTypeAttribute) + "." + std::to_string(type);
    return PKI_OK;
  });
}

DWORD CertificateRequest::GetExtensionValue(LPCSTR oid, PKIBlob* value, DWORD* critical) {
  return Guarded([&]() -> DWORD {
    if (!oid || !value) return PKI_E_INVALID_ARG;
    // This searches the extensions being built, not those in m_value. For a request that was only
    // decoded they appear here after EditDecoded has copied them.
    for (const Extension& e : m_builtExtensions)
      if (e.oid == oid) {
        if (critical) *critical = e.critical ? 1 : 0;
        return BlobFromBytes(e.value.data(), e.value.size(), value);
      }
    return PKI_E_ABSENT;
  });
}

}  // namespace asn
