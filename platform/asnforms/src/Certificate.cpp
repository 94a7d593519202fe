/*
 * Reads DER certificates and PKCS #10 requests into value structs, answers queries from those
 * structs and checks signatures made over them. Each object must be decoded first, since
 * DECODED_GUARD turns other calls away with PKI_E_EMPTY. A certificate is verified over a body
 * rebuilt from its fields, a request over the raw bytes kept at decoding, and both end in the same
 * three Verify...Over functions. Extension getters share one lookup that hands the stored value to
 * a parser. Two pieces of state span all certificates, each under its own mutex: the set of
 * signatures that verified, and the companion links between certificates.
 */
#include "Certificate.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "DenseKeyInfo.h"
#include "ProviderBridge.h"
#include "SignedObject.h"
#include "algointl/IntlRecords.h"

namespace asn {

namespace {
using der::Bytes;
using der::Element;
using der::Reader;

// A SEQUENCE OF Extension with at least one entry, each extension once.
bool ReadExtensions(Reader& r, std::vector<Extension>& out) {
  // On failure `out` may already hold some entries, so callers read into a value they throw away
  // when this returns false.
  Reader exts;
  // An empty list has to be refused here: EncodeTbs writes no [3] field when there are no
  // extensions, so a certificate with an empty one would not encode back to its own bytes.
  if (!r.EnterSequence(exts) || exts.AtEnd()) return false;
  std::set<std::string> seen;
  while (!exts.AtEnd()) {
    Reader x;
    Extension ext;
    if (!exts.EnterSequence(x) || !x.ReadOid(ext.oid)) return false;
    if (x.PeekTag(der::Universal(der::kBoolean))) {
      if (!x.ReadBoolean(ext.critical) || !ext.critical) return false;  // DER leaves out FALSE
    }
    // The OCTET STRING is kept without its header. Its content is the extension's own DER, which
    // the getters pass to their parsers later.
    if (!x.ReadOctetString(ext.value) || !x.AtEnd()) return false;
    if (!seen.insert(ext.oid).second) return false;  // one instance of each extension
    // The critical flag plays no part here: a known extension whose value does not parse refuses
    // the whole certificate or request.
    if (!KnownExtensionParses(ext.oid, ext.value)) return false;
    out.push_back(std::move(ext));
  }
  return true;
}
}  // namespace

// Reads the fields strictly in their order into a local value that replaces this one only at the
// end, so a failed decode leaves the old value whole. Several fields are kept as raw elements,
// because EncodeTbs must later give back exactly the bytes that were signed.
bool CertificateValue::Decode(const uint8_t* p, size_t n) {
  // Strict DER is what makes rebuilding possible: each value has one encoding only, so writing the
  // parsed fields again can match the input.
  if (!der::ValidateSingle(p, n, der::Rules::DER)) return false;
  CertificateValue v;
  Reader r(p, n), cert, tbs;
  if (!r.EnterSequence(cert) || !cert.EnterSequence(tbs)) return false;

  Reader ver;
  // The field holds the version less one: an INTEGER 2 inside [0] means v3. When [0] is missing,
  // v.version stays at its default and the reader has not moved.
  if (tbs.Enter(der::Context(0, true), ver)) {
    if (!ver.ReadSmallInteger(v.version) || !ver.AtEnd()) return false;
    if (v.version < 1 || v.version > 2) return false;  // v1 is the default and never written
  }
  Element serial, e;
  // The INTEGER content is kept as it stands, with a leading zero byte if there is one. EncodeTbs
  // writes it back unchanged, and only GetSerialNumber strips it.
  if (!tbs.ReadIntegerBytes(serial)) return false;
  v.serial.assign(serial.content, serial.content + serial.length);
  if (!tbs.Expect(der::SequenceTag(), e)) return false;
  // Raw() takes the tag and length along with the content, so parameters of any shape survive and
  // the comparison with the outer algorithm covers every byte.
  v.tbsSignatureAlgorithm = e.Raw();
  if (!v.issuer.Decode(tbs)) return false;
  Reader validity;
  if (!tbs.EnterSequence(validity) || !der::ReadTime(validity, v.notBefore) || !der::ReadTime(validity, v.notAfter) ||
      !validity.AtEnd())
    return false;
  if (!v.subject.Decode(tbs)) return false;
  if (!tbs.Expect(der::SequenceTag(), e)) return false;
  v.publicKeyInfo = e.Raw();
  if (!ParsePublicKeyInfo(v.publicKeyInfo, v.key)) return false;
  // Unique identifiers need v2 or v3. The checks for [1], [2] and [3] run once each in that order,
  // so with [2] ahead of [1] the [1] is left unread and the AtEnd test below refuses the
  // certificate.
  if (tbs.PeekTag(der::Context(1, false))) {
    if (v.version < 1 || !tbs.Read(e)) return false;
    v.issuerUniqueId = e.Raw();
  }
  if (tbs.PeekTag(der::Context(2, false))) {
    if (v.version < 1 || !tbs.Read(e)) return false;
    v.subjectUniqueId = e.Raw();
  }
  Reader extWrap;
  if (tbs.Enter(der::Context(3, true), extWrap)) {
    // Extensions belong to v3 alone, stored as 2; the same field in a v1 or v2 certificate is an
    // error, not something to skip.
    if (v.version != 2 || !ReadExtensions(extWrap, v.extensions) || !extWrap.AtEnd()) return false;
  }
  if (!tbs.AtEnd()) return false;

  if (!cert.Expect(der::SequenceTag(), e)) return false;
  v.signatureAlgorithm = e.Raw();
  if (v.signatureAlgorithm != v.tbsSignatureAlgorithm) return false;  // RFC 5280 4.1.1.2
  Reader alg(e.content, e.length);
  if (!alg.ReadOid(v.signatureOid)) return false;
  int unused = 0;
  // A signature is a whole number of bytes. Encode always writes zero unused bits, so any other
  // count could not be written back.
  if (!cert.ReadBitString(v.signature, unused) || unused != 0 || !cert.AtEnd()) return false;
  *this = std::move(v);
  return true;
}

// Rebuilds the signed part from the fields. SignNational hashes this result and the verifying
// methods check against it, so any change in order, in an omitted default or in a raw element
// breaks signatures of decoded certificates.
Bytes CertificateValue::EncodeTbs() const {
  std::vector<Bytes> items;
  // DER leaves out a default value, so v1, stored as 0, gets no [0] field. This mirrors the range
  // 1 to 2 that Decode accepts.
  if (version != 0) items.push_back(der::Encode(der::Context(0, true), der::EncodeInteger(version)));
  items.push_back(der::Encode(der::Universal(der::kInteger), serial));
  items.push_back(tbsSignatureAlgorithm);
  items.push_back(issuer.Encode());
  items.push_back(der::EncodeSequence({der::EncodeTime(notBefore), der::EncodeTime(notAfter)}));
  items.push_back(subject.Encode());
  items.push_back(publicKeyInfo);
  // These are stored as whole elements with their [1] and [2] tags, so they go in without another
  // wrapper.
  if (!issuerUniqueId.empty()) items.push_back(issuerUniqueId);
  if (!subjectUniqueId.empty()) items.push_back(subjectUniqueId);
  if (!extensions.empty()) {
    std::vector<Bytes> exts;
    for (const auto& x : extensions) {
      std::vector<Bytes> parts{der::EncodeOidElement(x.oid)};
      // FALSE is the default and must be left out, or the result would fail the check in
      // ReadExtensions.
      if (x.critical) parts.push_back(der::EncodeBoolean(true));
      parts.push_back(der::EncodeOctetString(x.value));
      exts.push_back(der::EncodeSequence(parts));
    }
    items.push_back(der::Encode(der::Context(3, true), der::EncodeSequence(exts)));
  }
  return der::EncodeSequence(items);
}

Bytes CertificateValue::Encode() const {
  return der::EncodeSequence(
      {EncodeTbs(), signatureAlgorithm, der::EncodeBitString(signature.data(), signature.size(), 0)});
}

// The pointer leads into the extensions vector and holds only until this value is changed,
// assigned or destroyed. It is null when no extension has the OID.
const Extension* CertificateValue::Find(const char* oid) const {
  for (const auto& x : extensions)
    if (x.oid == oid) return &x;
  return nullptr;
}

// The body of an operation that needs a decoded object.
#define DECODED_GUARD(body)             \
  Guarded([&]() -> DWORD {              \
    if (!m_decoded) return PKI_E_EMPTY; \
    body                                \
  })

namespace {

// Readers shared by certificates and requests.
template <class Value>
DWORD DecodeInto(const PKIBlob* in, Value& value, bool& decoded) {
  if (!in || !in->data) return PKI_E_INVALID_ARG;
  // Decoding goes into a fresh value, so on an error neither `value` nor `decoded` changes and an
  // earlier object stays usable.
  Value v;
  if (!v.Decode(in->data, in->length)) return PKI_E_BAD_ENCODING;
  value = std::move(v);
  decoded = true;
  return PKI_OK;
}

DWORD NameObject(const NameValue& value, IPKIName** name) {
  if (!name) return PKI_E_INVALID_ARG;
  *name = new Name(value);
  return PKI_OK;
}

DWORD KeyKindOf(const PublicKeyInfo& info, DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  // A zero kind means the key was read but is of no kind known here. That is reported as
  // unsupported, apart from a bad encoding.
  if (!info.kind) return PKI_E_NOT_SUPPORTED;
  *kind = info.kind;
  return PKI_OK;
}

DWORD SignatureKindOf(const std::string& oid, DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  DWORD k = SignatureKindOfAlgorithm(oid);
  if (!k) return PKI_E_NOT_SUPPORTED;
  *kind = k;
  return PKI_OK;
}

// All three outputs may be null. The length is written before the size check, so a caller told
// PKI_E_LONG_FORM still learns how large the key is. The key is copied only after everything that
// can fail, so on an error its buffer is untouched and the parameters pointer is null.
DWORD NationalKeyOf(const PublicKeyInfo& info, BYTE* key, DWORD* length, IPKIKeyParameters** parameters) {
  if (parameters) *parameters = nullptr;
  if (info.kind != PKI_KEY_NATIONAL) return PKI_E_NOT_SUPPORTED;
  const Bytes& k = info.key;
  if (length) *length = (DWORD)k.size();
  if (k.size() > PKI_NATIONAL_KEY_MAX) return PKI_E_LONG_FORM;
  if (DWORD r = CheckPlainNationalForm(info)) return r;
  // The holder owns the new parameters until Detach hands them to the caller, so an early return
  // cannot leak them.
  Ref<IPKIKeyParameters> p;
  if (parameters) {
    DWORD r = MakeNationalParameters(info, p.out());
    if (r) return r;
  }
  if (key) memcpy(key, k.data(), k.size());
  if (parameters) *parameters = p.Detach();
  return PKI_OK;
}

// Unlike NationalKeyOf, this needs both pointers and does not report the length of a key that is
// too long. The buffer must have room for PKI_RSA_KEY_MAX bytes, as its size is not passed in.
DWORD RSAKeyOf(const PublicKeyInfo& info, BYTE* key, DWORD* length) {
  if (!key || !length) return PKI_E_INVALID_ARG;
  if (info.kind != PKI_KEY_RSA) return PKI_E_NOT_SUPPORTED;
  const Bytes& k = info.key;
  if (k.size() > PKI_RSA_KEY_MAX) return PKI_E_LONG_FORM;
  memcpy(key, k.data(), k.size());
  *length = (DWORD)k.size();
  return PKI_OK;
}

DWORD ECDSAKeyOf(const PublicKeyInfo& info, BYTE* key, WORD* length, BYTE* domain) {
  if (info.kind != PKI_KEY_ECDSA) return PKI_E_NOT_SUPPORTED;
  const Bytes& k = info.key;
  // This bound comes before the copy and also before the cast to WORD below. The caller's buffer
  // is expected to hold PKI_ECDSA_KEY_MAX bytes.
  if (k.size() > PKI_ECDSA_KEY_MAX) return PKI_E_LONG_FORM;
  // The domain is worked out before the key is copied, so a curve that cannot be described leaves
  // the key buffer and length as they were.
  if (domain && !EcDomainOfParameters(info.parameters, domain)) return PKI_E_NOT_SUPPORTED;
  if (key) memcpy(key, k.data(), k.size());
  if (length) *length = (WORD)k.size();
  return PKI_OK;
}

}  // namespace

// A decoded certificate gives back the very bytes it was read from. After SignNational those bytes
// are cleared, and the encoding is built from the fields instead.
DWORD Certificate::Encode(PKIBlob* out) {
  return DECODED_GUARD({
    if (!out) return PKI_E_INVALID_ARG;
    if (!m_encoding.empty()) return BlobFromBytes(m_encoding.data(), m_encoding.size(), out);
    Bytes b = m_value.Encode();
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

DWORD Certificate::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    // The input is parsed completely before anything is dropped, so a bad encoding leaves the
    // present certificate and its companions in place.
    CertificateValue v;
    bool decoded = false;
    DWORD r = DecodeInto(in, v, decoded);
    if (r) return r;
    // Companions belonged to the certificate that was here.
    DropCompanions();
    m_encoding.assign(in->data, in->data + in->length);
    m_value = std::move(v);
    m_decoded = true;
    return PKI_OK;
  });
}

// Fills 20 bytes with the number aligned to the right. For the content 00 9A 01, the sign byte is
// skipped, n is 2, bytes 18 and 19 become 9A 01 and the first 18 are zero. A number longer than 20
// bytes without its sign byte is refused, not cut.
DWORD Certificate::GetSerialNumber(BYTE serial[20]) {
  return DECODED_GUARD({
    if (!serial) return PKI_E_INVALID_ARG;
    const Bytes& s = m_value.serial;
    size_t start = (s.size() > 1 && s[0] == 0) ? 1 : 0;  // the sign byte of a positive number
    size_t n = s.size() - start;
    if (n > 20) return PKI_E_NOT_SUPPORTED;
    memset(serial, 0, 20);
    memcpy(serial + 20 - n, s.data() + start, n);
    return PKI_OK;
  });
}

DWORD Certificate::GetIssuerName(LPWSTR text, DWORD* chars) {
  return DECODED_GUARD({ return CopyWide(m_value.issuer.Text(), text, chars); });
}

DWORD Certificate::GetSubjectName(LPWSTR text, DWORD* chars) {
  return DECODED_GUARD({ return CopyWide(m_value.subject.Text(), text, chars); });
}

DWORD Certificate::GetIssuerNameObject(IPKIName** name) {
  return DECODED_GUARD({ return NameObject(m_value.issuer, name); });
}

DWORD Certificate::GetSubjectNameObject(IPKIName** name) {
  return DECODED_GUARD({ return NameObject(m_value.subject, name); });
}

DWORD Certificate::GetValidity(SYSTEMTIME* notBefore, SYSTEMTIME* notAfter) {
  return DECODED_GUARD({
    if (!notBefore || !notAfter) return PKI_E_INVALID_ARG;
    TimeToSystemTime(m_value.notBefore, notBefore);
    TimeToSystemTime(m_value.notAfter, notAfter);
    return PKI_OK;
  });
}

DWORD Certificate::GetPublicKeyKind(DWORD* kind) {
  return DECODED_GUARD({ return KeyKindOf(m_value.key, kind); });
}

DWORD Certificate::GetSignatureKind(DWORD* kind) {
  return DECODED_GUARD({ return SignatureKindOf(m_value.signatureOid, kind); });
}

DWORD Certificate::GetNationalPublicKey(BYTE* key, DWORD* length, IPKIKeyParameters** parameters) {
  return DECODED_GUARD({ return NationalKeyOf(m_value.key, key, length, parameters); });
}

DWORD Certificate::GetRSAPublicKey(BYTE* key, DWORD* length) {
  return DECODED_GUARD({ return RSAKeyOf(m_value.key, key, length); });
}

DWORD Certificate::GetECDSAPublicKey(BYTE* key, WORD* length, BYTE* domain) {
  return DECODED_GUARD({ return ECDSAKeyOf(m_value.key, key, length, domain); });
}

namespace {

constexpr const char* kDstu7564Prefix = "1.2.804.2.1.1.1.1.2.2.";

struct SignatureDigest {
  const char* oid;
  DWORD code;
};
// RSA PKCS #1 v1.5 and ECDSA with SHA; the codes are the suite's digest codes.
const SignatureDigest kSignatureDigests[] = {
    {"1.2.840.113549.1.1.5", 2},  {"1.2.840.113549.1.1.14", 3}, {"1.2.840.113549.1.1.11", 4},
    {"1.2.840.113549.1.1.12", 5}, {"1.2.840.113549.1.1.13", 6}, {"1.2.840.10045.4.1", 2},
    {"1.2.840.10045.4.3.1", 3},   {"1.2.840.10045.4.3.2", 4},   {"1.2.840.10045.4.3.3", 5},
    {"1.2.840.10045.4.3.4", 6},
};

// Code 2 is SHA-1 and gets its 160 bits here; for the other codes the size in bytes is multiplied
// by 8, so SHA-256 with 32 bytes gives 256.
DWORD ShaBitsOfCode(DWORD code) { return code == 2 ? 160 : bridge::HashSizeOfCode(code) * 8; }

// The national signature value: an OCTET STRING of r || s inside the BIT STRING.
bool NationalSignatureValue(const Bytes& bits, Bytes& value) {
  // The OCTET STRING must fill the BIT STRING exactly and hold something; trailing bytes make the
  // value invalid.
  Reader r(bits.data(), bits.size());
  return r.ReadOctetString(value) && r.AtEnd() && !value.empty();
}

}  // namespace

// Takes the whole AlgorithmIdentifier, since the OID alone does not always settle the hash. Zero
// means no known digest; 1 and 7 to 9 go with national signatures, 2 to 6 with RSA and ECDSA.
DWORD Certificate::DigestCodeOfSignature(const Bytes& algorithm) {
  Reader r(algorithm.data(), algorithm.size()), seq;
  std::string oid;
  if (!r.EnterSequence(seq) || !seq.ReadOid(oid)) return 0;
  if (oid == oids::kDstu4145Le || oid == oids::kDstu4145Be) return 1;
  if (oid.compare(0, 21, "1.2.804.2.1.1.1.1.3.6") == 0) {
    // DSTU 4145 with DSTU 7564: the parameters may name the hash.
    std::string hash;
    // Without an OID as the first parameter the answer is 7. With one, the text after the DSTU
    // 7564 prefix is compared whole: an OID ending in 2.2.2 leaves "2" and gives 8, while one
    // ending in 2.2.12 leaves "12" and gives 0.
    if (seq.AtEnd() || !seq.PeekTag(der::Universal(der::kOid))) return 7;
    if (!seq.ReadOid(hash) || hash.compare(0, strlen(kDstu7564Prefix), kDstu7564Prefix) != 0) return 0;
    std::string tail = hash.substr(strlen(kDstu7564Prefix));
    return tail == "1" ? 7 : tail == "2" ? 8 : tail == "3" ? 9 : 0;
  }
  for (const auto& d : kSignatureDigests)
    if (oid == d.oid) return d.code;
  return 0;
}

DWORD Certificate::GetHashAlgorithm(DWORD* code) {
  return DECODED_GUARD({
    if (!code) return PKI_E_INVALID_ARG;
    DWORD c = DigestCodeOfSignature(m_value.signatureAlgorithm);
    if (!c) return PKI_E_NOT_SUPPORTED;
    *code = c;
    return PKI_OK;
  });
}

// Works on a copy of the value, so a failure at any step leaves the certificate as it was. The new
// algorithm must be set before EncodeTbs, because it is part of what gets signed; the same bytes
// then go outside, as Decode demands that the two agree. The signature is wrapped in an OCTET
// STRING, the form NationalSignatureValue expects. Clearing m_encoding last makes Encode build the
// signed form instead of returning the old bytes.
DWORD Certificate::SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return DECODED_GUARD({
    if (!key || !parameters) return PKI_E_INVALID_ARG;
    PKIDSTU4145Curve curve;
    BYTE sbox[64];
    DWORD r = parameters->GetParameters(&curve, nullptr, sbox);
    if (r) return r;
    CertificateValue v = m_value;
    v.tbsSignatureAlgorithm = der::EncodeSequence({der::EncodeOidElement(NationalAlgorithm(curve))});
    Bytes tbs = v.EncodeTbs();
    BYTE hash[32];
    r = bridge::GOST34311Hash(tbs.data(), tbs.size(), sbox, hash);
    if (r) return r;
    Bytes signature;
    r = bridge::DSTU4145SignHash(curve, hash, 32, key, length, signature);
    if (r) return r;
    v.signatureAlgorithm = v.tbsSignatureAlgorithm;
    v.signatureOid = NationalAlgorithm(curve);
    v.signature = der::EncodeOctetString(signature);
    m_value = std::move(v);
    m_encoding.clear();
    return PKI_OK;
  });
}

// Checks a national signature over any signed part, a certificate's or a request's. The caller
// supplies the issuer's key together with its parameters, from which both the curve and the S-box
// for the hash are taken.
DWORD VerifyNationalOver(const Bytes& tbs, const Bytes& algorithm, const std::string& oid, const Bytes& bits,
                         const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  if (!key || !parameters) return PKI_E_INVALID_ARG;
  if (SignatureKindOfAlgorithm(oid) != PKI_KEY_NATIONAL) return PKI_E_NOT_SUPPORTED;
  PKIDSTU4145Curve curve;
  BYTE sbox[64];
  DWORD r = parameters->GetParameters(&curve, nullptr, sbox);
  if (r) return r;
  DWORD code = Certificate::DigestCodeOfSignature(algorithm);
  // The digest must belong to the national family, which is code 1 or one of 7, 8 and 9; the SHA
  // codes between them are turned away.
  if (code != 1 && (code < 7 || code > 9)) return PKI_E_NOT_SUPPORTED;
  BYTE hash[64];
  DWORD size = 0;
  r = bridge::HashByCode(code, sbox, tbs.data(), tbs.size(), hash, &size);
  if (r) return r;
  Bytes value;
  // A wrongly wrapped value counts as a bad signature, not as a bad encoding: the certificate
  // itself has already decoded.
  if (!NationalSignatureValue(bits, value)) return PKI_E_SIGNATURE;
  // The key is in the issuer's byte order, the signature in the one its algorithm names.
  return bridge::DSTU4145VerifyHash(curve, hash, size, key, length, value.data(), (DWORD)value.size(),
                                    NationalSignatureLittleEndian(oid));
}

// The algorithm OID is checked against the key type first, so an RSA key is never tried on a
// signature of another kind. The BIT STRING content goes to the check unwrapped, unlike the
// national form.
DWORD VerifyRSAOver(const Bytes& tbs, const Bytes& algorithm, const std::string& oid, const Bytes& bits,
                    const BYTE* key, DWORD length) {
  if (!key || !length) return PKI_E_INVALID_ARG;
  if (SignatureKindOfAlgorithm(oid) != PKI_KEY_RSA) return PKI_E_NOT_SUPPORTED;
  DWORD code = Certificate::DigestCodeOfSignature(algorithm);
  if (code < 2 || code > 6) return PKI_E_NOT_SUPPORTED;
  BYTE hash[64];
  DWORD r = bridge::SHAHash(ShaBitsOfCode(code), tbs.data(), tbs.size(), hash);
  if (r) return r;
  return bridge::RSAVerifyHash(ShaBitsOfCode(code), hash, key, length, bits.data(), bits.size());
}

DWORD VerifyECDSAOver(const Bytes& tbs, const Bytes& algorithm, const std::string& oid, const Bytes& bits,
                      const BYTE* key, DWORD length, const BYTE* domain) {
  if (!key || !length || !domain) return PKI_E_INVALID_ARG;
  if (SignatureKindOfAlgorithm(oid) != PKI_KEY_ECDSA) return PKI_E_NOT_SUPPORTED;
  DWORD code = Certificate::DigestCodeOfSignature(algorithm);
  if (code < 2 || code > 6) return PKI_E_NOT_SUPPORTED;
  // 64 bytes hold the longest digest accepted here, SHA-512 under code 6.
  BYTE hash[64];
  DWORD r = bridge::SHAHash(ShaBitsOfCode(code), tbs.data(), tbs.size(), hash);
  if (r) return r;
  return bridge::ECDSAVerifyHash(hash, bridge::HashSizeOfCode(code), key, length, domain, bits.data(), bits.size());
}

namespace {

// Certificate signatures that verified, kept by every byte that went into
// the check: a chain is checked on each signing and verifying, and the same
// bytes under the same key give the same answer. Failures are not kept.
class VerifiedSignatures {
 public:
  // Builds the lookup key from everything the result depends on. The leading letter keeps national
  // and ECDSA entries apart, and `extra` carries the curve data.
  static std::string Entry(char kind, const Bytes& tbs, const Bytes& algorithm, const std::string& oid,
                           const Bytes& bits, const BYTE* key, DWORD length, const void* extra, size_t extraLength) {
    std::string e(1, kind);
    auto put = [&e](const void* p, size_t n) {
      // Each part is preceded by its length in 8 bytes. Without it "ab" then "c" would give the
      // same entry as "a" then "bc", and one check could answer for another.
      const uint64_t size = n;
      e.append(reinterpret_cast<const char*>(&size), sizeof size);
      if (n) e.append(static_cast<const char*>(p), n);
    };
    put(tbs.data(), tbs.size());
    put(algorithm.data(), algorithm.size());
    put(oid.data(), oid.size());
    put(bits.data(), bits.size());
    put(key, length);
    put(extra, extraLength);
    return e;
  }
  // The result of `verify`, skipped when `entry` verified before.
  template <class Verify>
  DWORD Check(const std::string& entry, Verify verify) {
    {
      // The lock is held for the lookup only, so a slow verification does not hold up other
      // threads. Two threads may then verify the same entry at once, which does no harm as the set
      // keeps one copy.
      std::lock_guard<std::mutex> g(m_lock);
      if (m_verified.count(entry)) return PKI_OK;
    }
    const DWORD r = verify();
    if (r == PKI_OK) {
      std::lock_guard<std::mutex> g(m_lock);
      // The set is emptied as a whole when full: the insertion that finds 256 entries clears them
      // and leaves only its own. Certificates dropped this way are simply verified again.
      if (m_verified.size() >= kEntries) m_verified.clear();
      m_verified.insert(entry);
    }
    return r;
  }

 private:
  // An entry contains the whole signed part, so this number also bounds the memory held.
  static constexpr size_t kEntries = 256;
  std::mutex m_lock;
  std::set<std::string> m_verified;
};

// Freed with the library when it is unloaded.
VerifiedSignatures& TheVerifiedSignatures() {
  // A local static is built on first use, and the language makes that happen once even when
  // several threads arrive together.
  static VerifiedSignatures s_verified;
  return s_verified;
}

}  // namespace

// The parameters are read first because the curve and S-box must be part of the entry. If an
// argument is missing or they cannot be read, the set is passed by and VerifyNationalOver reports
// the error itself. The curve is zeroed beforehand since its raw bytes are compared, and stray
// padding would make equal curves look different.
DWORD Certificate::VerifyNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return DECODED_GUARD({
    const Bytes tbs = m_value.EncodeTbs();
    PKIDSTU4145Curve curve;
    memset(&curve, 0, sizeof curve);
    BYTE sbox[64];
    if (!key || !parameters || parameters->GetParameters(&curve, nullptr, sbox) != PKI_OK)
      return VerifyNationalOver(tbs, m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature, key,
                                length, parameters);
    std::string extra(reinterpret_cast<const char*>(&curve), sizeof curve);
    extra.append(reinterpret_cast<const char*>(sbox), sizeof sbox);
    return TheVerifiedSignatures().Check(
        VerifiedSignatures::Entry('N', tbs, m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature, key,
                                  length, extra.data(), extra.size()),
        [&] {
          return VerifyNationalOver(tbs, m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature, key,
                                    length, parameters);
        });
  });
}

// RSA results are not kept in the set of verified signatures; each call hashes the rebuilt body
// and checks it again.
DWORD Certificate::VerifyRSA(const BYTE* key, DWORD length) {
  return DECODED_GUARD({
    return VerifyRSAOver(m_value.EncodeTbs(), m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature,
                         key, length);
  });
}

// `domain` must point to a full IntlECDSAParameters, as that many bytes of it are copied into the
// entry. Null or empty arguments go straight to VerifyECDSAOver, which rejects them before
// anything is read.
DWORD Certificate::VerifyECDSA(const BYTE* key, DWORD length, const BYTE* domain) {
  return DECODED_GUARD({
    const Bytes tbs = m_value.EncodeTbs();
    if (!key || !length || !domain)
      return VerifyECDSAOver(tbs, m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature, key, length,
                             domain);
    return TheVerifiedSignatures().Check(
        VerifiedSignatures::Entry('E', tbs, m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature, key,
                                  length, domain, sizeof(IntlECDSAParameters)),
        [&] {
          return VerifyECDSAOver(tbs, m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature, key,
                                 length, domain);
        });
  });
}

namespace {
// The object `parse` makes of the extension `oid` of a list; 11 without one.
template <class I, class P>
DWORD ExtensionObject(const std::vector<Extension>& extensions, const char* oid, I** out, P parse) {
  if (!out) return PKI_E_INVALID_ARG;
  *out = nullptr;
  // The first match is the only one, because ReadExtensions refuses a repeated OID.
  for (const auto& x : extensions)
    if (x.oid == oid) return parse(x.value, out);
  return PKI_E_ABSENT;
}
}  // namespace

template <class I, class P>
DWORD Certificate::FromExtension(const char* oid, I** out, P parse) {
  // On an object not yet decoded the guard returns before ExtensionObject runs, so in that case
  // the out pointer is not set to null.
  return DECODED_GUARD({ return ExtensionObject(m_value.extensions, oid, out, parse); });
}

DWORD Certificate::GetAuthorityInfoAccess(IPKIAccessList** list) {
  return FromExtension(oids::kAuthorityInfoAccess, list, ParseAccessList);
}
DWORD Certificate::GetSubjectInfoAccess(IPKIAccessList** list) {
  return FromExtension(oids::kSubjectInfoAccess, list, ParseAccessList);
}
DWORD Certificate::GetAuthorityKeyIdentifier(IPKIKeyIdentifier** id) {
  return FromExtension(oids::kAuthorityKeyIdentifier, id, ParseAuthorityKeyIdentifier);
}
DWORD Certificate::GetSubjectKeyIdentifier(IPKIKeyIdentifier** id) {
  return FromExtension(oids::kSubjectKeyIdentifier, id, ParseSubjectKeyIdentifier);
}
DWORD Certificate::GetBasicConstraints(IPKIBasicConstraints** c) {
  return FromExtension(oids::kBasicConstraints, c, ParseBasicConstraints);
}
DWORD Certificate::GetCertificatePolicies(IPKIOidList** list) {
  // A certificate policies entry is a SEQUENCE that starts with an OID, while an extended key
  // usage entry is the OID itself; the flag tells the shared parser which of the two to expect.
  return FromExtension(oids::kCertificatePolicies, list,
                       [](const Bytes& v, IPKIOidList** o) { return ParseOidList(v, true, o); });
}
DWORD Certificate::GetExtKeyUsage(IPKIOidList** list) {
  return FromExtension(oids::kExtKeyUsage, list,
                       [](const Bytes& v, IPKIOidList** o) { return ParseOidList(v, false, o); });
}
DWORD Certificate::GetCRLDistributionPoints(IPKIGeneralNames** list) {
  return FromExtension(oids::kCRLDistributionPoints, list, ParseDistributionPoints);
}
DWORD Certificate::GetFreshestCRL(IPKIGeneralNames** list) {
  // This extension has the same syntax as CRL distribution points, so one parser serves both.
  return FromExtension(oids::kFreshestCRL, list, ParseDistributionPoints);
}
DWORD Certificate::GetSubjectDirectoryAttributes(IPKIDirectoryAttributes** a) {
  return FromExtension(oids::kSubjectDirectoryAttributes, a, ParseDirectoryAttributes);
}
DWORD Certificate::GetKeyUsage(IPKIKeyUsage** usage) {
  return FromExtension(oids::kKeyUsage, usage, ParseKeyUsage);
}
DWORD Certificate::GetPrivateKeyUsagePeriod(IPKIPeriod** period) {
  return FromExtension(oids::kPrivateKeyUsagePeriod, period, ParsePrivateKeyUsagePeriod);
}
DWORD Certificate::GetQCStatements(IPKIQCStatements** s) {
  return FromExtension(oids::kQCStatements, s, ParseQCStatements);
}
DWORD Certificate::GetSubjectAltNames(IPKIGeneralNames** list) {
  return FromExtension(oids::kSubjectAltName, list, ParseGeneralNames);
}

// Companion links change under one lock for all certificates: linking reads
// the state of two of them, and a single lock cannot deadlock.
namespace {
// Guards m_companions and m_linkedBy of every certificate. m_linkedBy counts the slots in other
// certificates that point to this one.
std::mutex s_links;

// The index goes straight into m_companions, so it must agree with the slot constants the three
// getters use. A kind with no slot gives -1.
int SlotOfKind(DWORD kind) {
  switch (kind) {
    case PKI_KEY_NATIONAL:
      return 0;
    case PKI_KEY_RSA:
      return 1;
    case PKI_KEY_ECDSA:
      return 2;
    default:
      return -1;
  }
}
}  // namespace

Certificate::~Certificate() {
  DropCompanions();
  AttachIssuer(nullptr);
}

// Empties the slots and gives back the references SetLinkedCertificate took. It must not be called
// with s_links held, since a std::mutex cannot be locked twice by one thread.
void Certificate::DropCompanions() {
  Certificate* dropped[kSlots] = {};
  {
    std::lock_guard<std::mutex> lock(s_links);
    for (int i = 0; i < kSlots; ++i) {
      dropped[i] = m_companions[i];
      m_companions[i] = nullptr;
      if (dropped[i]) --dropped[i]->m_linkedBy;
    }
  }
  // Released outside the lock: a companion's own destructor takes it.
  for (Certificate* c : dropped)
    if (c) c->Release();
}

DWORD Certificate::Linked(int slot, bool addRef, IPKICertificate** linked) {
  if (!linked) return PKI_E_INVALID_ARG;
  std::lock_guard<std::mutex> lock(s_links);
  Certificate* c = m_companions[slot];
  *linked = c;
  if (!c) return PKI_E_ABSENT;
  // The reference is added while the lock is held; otherwise another thread could replace the link
  // and release the companion between the read and the AddRef.
  if (addRef) c->AddRef();
  return PKI_OK;
}

DWORD Certificate::GetKeyAgreementCertificate(IPKICertificate** linked) { return Linked(kAgreementSlot, true, linked); }
DWORD Certificate::GetRSACertificate(IPKICertificate** linked) { return Linked(kRSASlot, true, linked); }
// This getter adds no reference, unlike the two above. The pointer is borrowed, so the caller must
// not release it and may use it only while the link stays in place.
DWORD Certificate::GetECDSACertificate(IPKICertificate** linked) { return Linked(kECDSASlot, false, linked); }

// Fills, replaces or, with a null `linked`, clears one slot. If A links B, B's count becomes 1: B
// can then take no companion, and no one can link A because it has one. Setting the present
// companion again changes nothing. The old companion is released after the lock is dropped,
// because its destructor may need that lock.
DWORD Certificate::SetLinkedCertificate(DWORD kind, IPKICertificate* linked) {
  return DECODED_GUARD({
    int slot = SlotOfKind(kind);
    if (slot < 0) return PKI_E_INVALID_ARG;
    Certificate* c = nullptr;
    if (linked) {
      // The checks below read private members of the other object, so only this class will do;
      // another implementation of the interface is refused. Linking a certificate to itself would
      // make a reference cycle that never ends.
      c = dynamic_cast<Certificate*>(linked);
      if (!c || c == this) return PKI_E_INVALID_ARG;
      if (!c->m_decoded) return PKI_E_EMPTY;
      // A slot holds only a certificate with a key of that kind, so the getters need not check it
      // again.
      if (c->m_value.key.kind != kind) return PKI_E_NOT_SUPPORTED;
    }
    Certificate* old = nullptr;
    {
      std::lock_guard<std::mutex> lock(s_links);
      if (c && c != m_companions[slot]) {
        // One level: a companion links nothing, and a certificate that is
        // someone's companion takes none.
        if (m_linkedBy > 0) return PKI_E_NOT_SUPPORTED;
        for (Certificate* own : c->m_companions)
          if (own) return PKI_E_NOT_SUPPORTED;
      }
      if (c == m_companions[slot]) return PKI_OK;
      old = m_companions[slot];
      if (old) --old->m_linkedBy;
      if (c) {
        // The link owns a reference, so a companion cannot be destroyed while a slot points to it.
        // The count goes up under the same lock that DropCompanions takes to bring it down.
        c->AddRef();
        ++c->m_linkedBy;
      }
      m_companions[slot] = c;
    }
    if (old) old->Release();
    return PKI_OK;
  });
}

// ---- certification requests ----

namespace {

// Only this attribute and the extension request are read from a request; the rest are checked for
// their outer form and passed over.
constexpr const char* kSubjectTypeAttribute = "1.3.6.1.4.1.19398.1.1.9";
constexpr const char* kExtensionRequestAttribute = "1.2.840.113549.1.9.14";

// Holds its own copy of the OID text, so it stays valid after the request is decoded again or
// destroyed.
class SubjectType : public RefCounted<IPKISubjectType> {
 public:
  explicit SubjectType(std::string oid) : m_oid(std::move(oid)) {}
  DWORD GetValue(LPSTR oid, DWORD oidBytes) override {
    if (!oid) return PKI_E_INVALID_ARG;
    return CopyText(m_oid, oid, oidBytes);
  }

 private:
  std::string m_oid;
};

}  // namespace

// Reads a PKCS #10 request into a local value that replaces this one only on success. The signed
// part is kept as raw bytes, so verifying needs no re-encoding and attributes that are passed over
// still count in the signature.
bool RequestValue::Decode(const uint8_t* p, size_t n) {
  if (!der::ValidateSingle(p, n, der::Rules::DER)) return false;
  RequestValue v;
  Reader r(p, n), req, info;
  Element e;
  if (!r.EnterSequence(req) || !req.Expect(der::SequenceTag(), e)) return false;
  v.info = e.Raw();
  info = Reader(e.content, e.length);
  int64_t version = -1;
  // Version 0 is the only one PKCS #10 defines. Starting at -1 keeps an unread version from
  // passing for it.
  if (!info.ReadSmallInteger(version) || version != 0 || !v.subject.Decode(info)) return false;
  if (!info.Expect(der::SequenceTag(), e)) return false;
  if (!ParsePublicKeyInfo(e.Raw(), v.key)) return false;
  v.publicKeyInfo = e.Raw();
  Reader attributes;
  // The [0] field has to be present even with no attributes in it, and nothing may follow it.
  if (!info.Enter(der::Context(0, true), attributes) || !info.AtEnd()) return false;
  while (!attributes.AtEnd()) {
    Reader a, values;
    std::string type;
    // An attribute is an OID and a SET with at least one value; an empty SET refuses the request.
    if (!attributes.EnterSequence(a) || !a.ReadOid(type) || !a.Enter(der::SetTag(), values) || !a.AtEnd() ||
        values.AtEnd())
      return false;
    if (type == kSubjectTypeAttribute) {
      if (!values.ReadOid(v.subjectType) || !values.AtEnd()) return false;
    } else if (type == kExtensionRequestAttribute) {
      // A non-empty list shows that an extension request was already read, so a second one is
      // refused. This works because ReadExtensions never succeeds with an empty list.
      if (!v.extensions.empty() || !ReadExtensions(values, v.extensions) || !values.AtEnd()) return false;
    }
  }
  if (!req.Expect(der::SequenceTag(), e)) return false;
  v.signatureAlgorithm = e.Raw();
  Reader alg(e.content, e.length);
  int unused = 0;
  if (!alg.ReadOid(v.signatureOid) || !req.ReadBitString(v.signature, unused) || unused != 0 || !req.AtEnd())
    return false;
  // The whole input is kept so that Encode can return it unchanged; no method here alters a
  // request after decoding.
  v.encoding.assign(p, p + n);
  *this = std::move(v);
  return true;
}


DWORD CertificateRequest::Encode(PKIBlob* out) {
  return DECODED_GUARD({
    if (!out) return PKI_E_INVALID_ARG;
    return BlobFromBytes(m_value.encoding.data(), m_value.encoding.size(), out);
  });
}

DWORD CertificateRequest::Decode(const PKIBlob* in) {
  // The members can be passed directly, as DecodeInto writes to them only after the whole request
  // has parsed.
  return Guarded([&] { return DecodeInto(in, m_value, m_decoded); });
}

// The key comes from the caller and is not compared with the one inside the request. To check that
// the requester holds the private key, pass the request's own public key and parameters. Results
// are not kept, unlike those for certificates.
DWORD CertificateRequest::VerifyNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return DECODED_GUARD({
    return VerifyNationalOver(m_value.info, m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature, key,
                              length, parameters);
  });
}

DWORD CertificateRequest::VerifyRSA(const BYTE* key, DWORD length) {
  return DECODED_GUARD({
    return VerifyRSAOver(m_value.info, m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature, key,
                         length);
  });
}

DWORD CertificateRequest::GetSubjectName(LPWSTR text, DWORD* chars) {
  return DECODED_GUARD({ return CopyWide(m_value.subject.Text(), text, chars); });
}

DWORD CertificateRequest::GetSubjectNameObject(IPKIName** name) {
  return DECODED_GUARD({ return NameObject(m_value.subject, name); });
}

DWORD CertificateRequest::GetPublicKeyKind(DWORD* kind) {
  return DECODED_GUARD({ return KeyKindOf(m_value.key, kind); });
}

DWORD CertificateRequest::GetSignatureKind(DWORD* kind) {
  return DECODED_GUARD({ return SignatureKindOf(m_value.signatureOid, kind); });
}

DWORD CertificateRequest::GetRSAPublicKey(BYTE* key, DWORD* length) {
  return DECODED_GUARD({ return RSAKeyOf(m_value.key, key, length); });
}

DWORD CertificateRequest::GetNationalPublicKey(BYTE* key, DWORD* length, IPKIKeyParameters** parameters) {
  return DECODED_GUARD({ return NationalKeyOf(m_value.key, key, length, parameters); });
}

// The attribute is optional: a request without it yields PKI_E_ABSENT and a null pointer.
DWORD CertificateRequest::GetSubjectType(IPKISubjectType** type) {
  return DECODED_GUARD({
    if (!type) return PKI_E_INVALID_ARG;
    *type = nullptr;
    if (m_value.subjectType.empty()) return PKI_E_ABSENT;
    *type = new SubjectType(m_value.subjectType);
    return PKI_OK;
  });
}

template <class I, class P>
DWORD CertificateRequest::FromExtension(const char* oid, I** out, P parse) {
  // Uses the extensions found in the extension request attribute. A request that carried none
  // answers PKI_E_ABSENT for each of them.
  return DECODED_GUARD({ return ExtensionObject(m_value.extensions, oid, out, parse); });
}

DWORD CertificateRequest::GetRequestedValidity(IPKIPeriod** period) {
  return DECODED_GUARD({
    if (!period) return PKI_E_INVALID_ARG;
    *period = nullptr;
    return PKI_E_ABSENT;
  });
}
DWORD CertificateRequest::GetCRLDistributionPoints(IPKIGeneralNames** list) {
  return FromExtension(oids::kCRLDistributionPoints, list, ParseDistributionPoints);
}
DWORD CertificateRequest::GetFreshestCRL(IPKIGeneralNames** list) {
  return FromExtension(oids::kFreshestCRL, list, ParseDistributionPoints);
}
DWORD CertificateRequest::GetExtKeyUsage(IPKIOidList** list) {
  return FromExtension(oids::kExtKeyUsage, list,
                       [](const Bytes& v, IPKIOidList** o) { return ParseOidList(v, false, o); });
}
DWORD CertificateRequest::GetPrivateKeyUsagePeriod(IPKIPeriod** period) {
  return FromExtension(oids::kPrivateKeyUsagePeriod, period, ParsePrivateKeyUsagePeriod);
}
DWORD CertificateRequest::GetSubjectAltNames(IPKIGeneralNames** list) {
  return FromExtension(oids::kSubjectAltName, list, ParseGeneralNames);
}
DWORD CertificateRequest::GetSubjectDirectoryAttributes(IPKIDirectoryAttributes** a) {
  return FromExtension(oids::kSubjectDirectoryAttributes, a, ParseDirectoryAttributes);
}
DWORD CertificateRequest::GetSubjectKeyIdentifier(IPKIKeyIdentifier** id) {
  return FromExtension(oids::kSubjectKeyIdentifier, id, ParseSubjectKeyIdentifier);
}
DWORD CertificateRequest::GetQCStatements(IPKIQCStatements** s) {
  return FromExtension(oids::kQCStatements, s, ParseQCStatements);
}

DWORD CertificateRequest::GetECDSAPublicKey(BYTE* key, WORD* length, BYTE* domain) {
  return DECODED_GUARD({ return ECDSAKeyOf(m_value.key, key, length, domain); });
}

// Here `domain` is only passed on, and a null one is refused by VerifyECDSAOver with
// PKI_E_INVALID_ARG.
DWORD CertificateRequest::VerifyECDSA(const BYTE* key, DWORD length, const BYTE* domain) {
  return DECODED_GUARD({
    return VerifyECDSAOver(m_value.info, m_value.signatureAlgorithm, m_value.signatureOid, m_value.signature, key,
                           length, domain);
  });
}

}  // namespace asn
