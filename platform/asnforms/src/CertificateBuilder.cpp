// The setters and signers of a certificate being issued. Every change works
// on a copy of the value and lands only when it succeeds.

#include <cstring>

#include "Certificate.h"
#include "CmsCommon.h"
#include "Extensions.h"
#include "KeyInfo.h"
#include "SignedObject.h"

namespace asn {

// The body is a single macro argument, so a comma outside parentheses, as in a declaration of two
// variables, would split it and fail to compile; braces do not protect it.
#define DECODED_GUARD(body)             \
  Guarded([&]() -> DWORD {              \
    if (!m_decoded) return PKI_E_EMPTY; \
    body                                \
  })

namespace {
using der::Bytes;

// One of our own Name objects gives its value directly; another implementation of the interface
// goes through its encoding. The result is decoded into a local first, so out keeps its old value
// on failure, and the blob is freed before the outcome is looked at.
bool NameValueOf(IPKIName* name, NameValue& out) {
  if (!name) return false;
  if (const NameValue* own = Name::ValueOf(name)) {
    out = *own;
    return true;
  }
  PKIBlob b = {};
  if (name->Encode(&b) != 0) return false;
  NameValue v;
  bool ok = v.Decode(b.data, b.length);
  FreeLibraryBlob(&b);
  if (ok) out = std::move(v);
  return ok;
}

// The list still belongs to source, so the pointer holds only while that object lives and its
// extensions are unchanged. A null source fails both casts and gives nullptr.
const std::vector<Extension>* ExtensionsOf(IPKIObject* source) {
  if (auto* c = dynamic_cast<Certificate*>(source)) return &c->Value().extensions;
  if (auto* r = dynamic_cast<CertificateRequest*>(source)) return &r->Value().extensions;
  return nullptr;
}

}  // namespace

// Runs change on a copy of the value and stores the copy when change returns zero. An error or an
// exception from change therefore leaves value, signature and stored encoding as they were. A
// certificate neither decoded nor initialized is refused before change sees its arguments.
template <class F>
DWORD Certificate::Change(F change) {
  return Guarded([&]() -> DWORD {
    if (!m_decoded) return PKI_E_EMPTY;
    CertificateValue v = m_value;
    DWORD r = change(v);
    if (r) return r;
    v.signature.clear();  // no longer over these contents
    m_value = std::move(v);
    // Encode hands out the decoded bytes while they are kept, so they must go or the change would
    // not show.
    m_encoding.clear();
    return PKI_OK;
  });
}

DWORD Certificate::Initialize() {
  return Guarded([&]() -> DWORD {
    DropCompanions();
    m_value = CertificateValue();
    m_encoding.clear();
    // X.509 counts versions from zero: 2 stands for v3, the version that may carry extensions.
    m_value.version = 2;
    // Lets the setters work on a blank value that no Decode has filled.
    m_decoded = true;
    return PKI_OK;
  });
}

DWORD Certificate::SetSerialNumber(const BYTE serial[20]) {
  return Change([&](CertificateValue& v) -> DWORD {
    if (!serial) return PKI_E_INVALID_ARG;
    if (serial[0] & 0x80) return PKI_E_INVALID_ARG;  // a negative INTEGER
    // The 20 bytes are big-endian; DER wants the shortest form. Nineteen zeros and 0x80 become 80,
    // then 00 80 to stay positive. The result fits 20 bytes, since a zero is put back only where
    // at least one was stripped.
    size_t first = 0;
    while (first < 20 && serial[first] == 0) ++first;
    if (first == 20) return PKI_E_INVALID_ARG;  // RFC 5280 4.1.2.2: positive
    Bytes content(serial + first, serial + 20);
    if (content[0] & 0x80) content.insert(content.begin(), 0);
    v.serial = std::move(content);
    return PKI_OK;
  });
}

DWORD Certificate::SetIssuerName(IPKIName* name) {
  return Change([&](CertificateValue& v) -> DWORD { return NameValueOf(name, v.issuer) ? PKI_OK : PKI_E_INVALID_ARG; });
}

DWORD Certificate::SetSubjectName(IPKIName* name) {
  return Change(
      [&](CertificateValue& v) -> DWORD { return NameValueOf(name, v.subject) ? PKI_OK : PKI_E_INVALID_ARG; });
}

DWORD Certificate::SetValidity(const SYSTEMTIME* notBefore, const SYSTEMTIME* notAfter) {
  return Change([&](CertificateValue& v) -> DWORD {
    if (!notBefore || !notAfter) return PKI_E_INVALID_ARG;
    v.notBefore = cms::FromSystemTime(*notBefore);
    v.notAfter = cms::FromSystemTime(*notAfter);
    return PKI_OK;
  });
}

DWORD Certificate::SetPublicKeyInfo(const PKIBlob* info) {
  return Change([&](CertificateValue& v) -> DWORD {
    if (!info || !info->data) return PKI_E_INVALID_ARG;
    Bytes spki(info->data, info->data + info->length);
    // These bytes go into the certificate as they stand, so they must be one whole DER element and
    // also parse to a key of a known kind. Bytes and parsed key are then replaced together, so
    // that they describe the same key.
    if (!der::ValidateSingle(spki.data(), spki.size(), der::Rules::DER)) return PKI_E_BAD_ENCODING;
    PublicKeyInfo key;
    if (!ParsePublicKeyInfo(spki, key) || !key.kind) return PKI_E_BAD_ENCODING;
    v.publicKeyInfo = std::move(spki);
    v.key = std::move(key);
    return PKI_OK;
  });
}

DWORD Certificate::SetExtension(LPCSTR oid, BOOL critical, const PKIBlob* value) {
  return Change([&](CertificateValue& v) -> DWORD {
    Bytes content;
    // The OID is encoded just to check its syntax; content is not used further.
    if (!oid || !value || !value->data || !der::EncodeOid(oid, content)) return PKI_E_INVALID_ARG;
    Extension x{oid, critical != FALSE, Bytes(value->data, value->data + value->length)};
    if (!der::ValidateSingle(x.value.data(), x.value.size(), der::Rules::DER) || !KnownExtensionParses(x.oid, x.value))
      return PKI_E_BAD_ENCODING;
    // An extension with the same OID is replaced where it stands, which keeps the order and avoids
    // a second entry. The return follows at once because x has been moved from.
    for (auto& e : v.extensions)
      if (e.oid == x.oid) {
        e = std::move(x);
        return PKI_OK;
      }
    v.extensions.push_back(std::move(x));
    return PKI_OK;
  });
}

DWORD Certificate::RemoveExtension(LPCSTR oid) {
  return Change([&](CertificateValue& v) -> DWORD {
    if (!oid) return PKI_E_INVALID_ARG;
    for (auto it = v.extensions.begin(); it != v.extensions.end(); ++it)
      if (it->oid == oid) {
        v.extensions.erase(it);
        return PKI_OK;
      }
    // An error here makes Change drop its copy, so asking to remove an absent extension does not
    // cost the signature.
    return PKI_E_ABSENT;
  });
}

DWORD Certificate::GetExtension(LPCSTR oid, BOOL* critical, PKIBlob* value) {
  return DECODED_GUARD({
    if (!oid || !value) return PKI_E_INVALID_ARG;
    const Extension* x = m_value.Find(oid);
    if (!x) return PKI_E_ABSENT;
    if (critical) *critical = x->critical ? TRUE : FALSE;
    return BlobFromBytes(x->value.data(), x->value.size(), value);
  });
}

DWORD Certificate::CopyExtension(IPKIObject* source, LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    if (!oid) return PKI_E_INVALID_ARG;
    const std::vector<Extension>* list = ExtensionsOf(source);
    if (!list) return PKI_E_NO_INTERFACE;
    for (const auto& x : *list)
      if (x.oid == oid) {
        // The blob borrows the source's bytes; SetExtension copies them before it stores anything,
        // so source may even be this certificate. Its checks apply to the copied extension too.
        PKIBlob b = {(DWORD)x.value.size(), const_cast<BYTE*>(x.value.data())};
        return SetExtension(oid, x.critical ? TRUE : FALSE, &b);
      }
    return PKI_E_ABSENT;
  });
}

// Serial, issuer, key and validity must be set first, in whatever order; a zero year counts as
// validity not set. An empty subject is let through. The old encoding is dropped once signing
// succeeds.
template <class F>
DWORD Certificate::SignWith(F sign) {
  return DECODED_GUARD({
    if (m_value.serial.empty() || m_value.issuer.Empty() || m_value.publicKeyInfo.empty() ||
        m_value.notBefore.year == 0)
      return PKI_E_EMPTY;
    DWORD r = SignValue(m_value, sign);
    if (!r) m_encoding.clear();
    return r;
  });
}

DWORD Certificate::SignRSA(const BYTE* key, const uint32_t record[2]) {
  return SignWith([&](const SignedPart& tbs, SignatureValue& s) { return SignRSAOver(tbs, key, record, s); });
}

DWORD Certificate::SignECDSA(const BYTE* key, DWORD length, const BYTE* domain, DWORD bits) {
  return SignWith(
      [&](const SignedPart& tbs, SignatureValue& s) { return SignECDSAOver(tbs, key, length, domain, bits, s); });
}

DWORD Certificate::SetECDSAPublicKey(const BYTE* point, DWORD length, const BYTE* domain) {
  // 0x04 marks an uncompressed point; compressed forms are refused. The curve comes from matching
  // the domain bytes, and the finished key info passes through SetPublicKeyInfo for the same
  // checks as a caller's own.
  if (!point || !length || !domain || point[0] != 0x04) return PKI_E_INVALID_ARG;
  const char* curve = EcCurveOidOfDomain(domain);
  if (!curve) return PKI_E_NOT_SUPPORTED;
  Bytes algorithm = der::EncodeSequence({der::EncodeOidElement(oids::kEcPublicKey), der::EncodeOidElement(curve)});
  Bytes spki = der::EncodeSequence({algorithm, der::EncodeBitString(point, length, 0)});
  PKIBlob info = {(DWORD)spki.size(), spki.data()};
  return SetPublicKeyInfo(&info);
}

DWORD Certificate::SignDSTU7564(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, DWORD hashBytes) {
  // Hash sizes in bytes, for 256, 384 and 512 bits; others are refused before the certificate's
  // state is looked at.
  if (hashBytes != 32 && hashBytes != 48 && hashBytes != 64) return PKI_E_INVALID_ARG;
  return SignWith([&](const SignedPart& tbs, SignatureValue& s) {
    return SignNationalOver(tbs, key, length, parameters, s, hashBytes);
  });
}

}  // namespace asn
