// Digesting, signing and verification of a signer. Every computation goes
// to the provider facades through the bridge; the signature covers the DER
// SET of the signed attributes (RFC 5652 5.4), with the signer's own digest
// algorithm, so the message digest and the signature always agree on it.

#include <algorithm>
#include <cstring>
#include <vector>

#include "CmsSignerInfo.h"
#include "KeyInfo.h"
#include "ProviderBridge.h"
#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"

namespace asn {

using cms::Bytes;

namespace {

// These numbers are also the `kind` values of the interface: the Ex methods take them, GetHashKind
// returns them, and what DigestInfoOf reports is compared with them. Renumbering here alone would
// break all three.
enum : uint32_t { kGOST = 1, kSHA = 2, kDSTU = 3 };

struct DigestName {
  uint32_t kind, bits;
  const char* oid;
};

// Used for writing only: SetDigest turns a kind and bit count into the identifier stored in the
// signer. Reading goes through cms::DigestInfoOf, which has to know each identifier listed here,
// or Digest would refuse a signer that SetDigest has just set up.
const DigestName s_digests[] = {
    {kGOST, 256, cms::kGost34311},
    {kDSTU, 256, "1.2.804.2.1.1.1.1.2.2.1"},
    {kDSTU, 384, "1.2.804.2.1.1.1.1.2.2.2"},
    {kDSTU, 512, "1.2.804.2.1.1.1.1.2.2.3"},
    {kSHA, 160, cms::kSha1},
    {kSHA, 224, "2.16.840.1.101.3.4.2.4"},
    {kSHA, 256, cms::kSha256},
    {kSHA, 384, "2.16.840.1.101.3.4.2.2"},
    {kSHA, 512, "2.16.840.1.101.3.4.2.3"},
};

// Null for a pair not in the table, which also makes this the range check of the SHA methods: 256
// is accepted, while 200 gives null and the caller returns PKI_E_INVALID_ARG.
const char* DigestOid(uint32_t kind, uint32_t bits) {
  for (const DigestName& d : s_digests)
    if (d.kind == kind && d.bits == bits) return d.oid;
  return nullptr;
}

// ecdsa-with-SHA1 and ecdsa-with-SHA224..512 (RFC 5758).
const char* ECDSASignatureOid(uint32_t bits) {
  switch (bits) {
    case 160: return "1.2.840.10045.4.1";
    case 224: return "1.2.840.10045.4.3.1";
    case 256: return "1.2.840.10045.4.3.2";
    case 384: return "1.2.840.10045.4.3.3";
    case 512: return "1.2.840.10045.4.3.4";
    default: return nullptr;
  }
}

// Hash lengths as the interfaces give them: kind 1 is always 32 bytes, kind
// 3 in bytes, kind 2 in bits (byte counts of the SHA family are taken too).
bool BitsOf(DWORD kind, DWORD length, uint32_t& bits) {
  // An example for each kind: (1, 0) gives 256 bits, (3, 48) gives 384, (2, 20) and (2, 160) both
  // give 160. On false `bits` may already hold a rejected value, so callers must not use it.
  switch (kind) {
    case kGOST:
      bits = 256;
      return length == 32 || length == 256 || length == 0;
    case kDSTU:
      bits = length * 8;
      return length == 32 || length == 48 || length == 64;
    case kSHA:
      // The byte and bit forms cannot be confused, since the largest byte count is 64 and the
      // smallest bit count 160. The lookup then rejects what fits neither, such as 100.
      bits = (length == 20 || length == 28 || length == 32 || length == 48 || length == 64) ? length * 8 : length;
      return DigestOid(kSHA, bits) != nullptr;
    default:
      return false;
  }
}

// The facades write straight into `out`, so it gets its final size first: 384 bits makes 48 bytes.
// SHA takes its length in bits, DSTU 7564 in bytes, and the S-box goes to GOST 34.311 alone.
DWORD HashData(uint32_t kind, uint32_t bits, const BYTE* sbox, const uint8_t* p, size_t n, Bytes& out) {
  out.assign(bits / 8, 0);
  switch (kind) {
    case kGOST: return bridge::GOST34311Hash(p, n, sbox, out.data());
    case kSHA: return bridge::SHAHash(bits, p, n, out.data());
    case kDSTU: return bridge::DSTU7564Hash(p, n, bits / 8, out.data());
    default: return PKI_E_NOT_SUPPORTED;
  }
}

// Null parameters are refused, so the calls that come through here need them even when the
// signer's digest is DSTU 7564 and the S-box goes unused. Callers pass an uninitialized array, so
// they must look at the result before they use `sbox`.
DWORD SBoxOf(IPKIKeyParameters* parameters, BYTE sbox[64], PKIDSTU4145Curve* curve = nullptr) {
  if (!parameters) return PKI_E_INVALID_ARG;
  return parameters->GetParameters(curve, nullptr, sbox);
}

bool ValidBlob(const PKIBlob* b) { return b && (b->data || !b->length); }

// The national signature value: r || s inside an OCTET STRING, as the
// national profile stores it in certificates and signed data.
Bytes WrapNational(const Bytes& rs) { return der::EncodeOctetString(rs); }

// Takes both forms. Only a value that is exactly one OCTET STRING is unwrapped; with trailing
// bytes or another tag it is returned whole as bare r || s, and ResizeHalves then judges its
// length.
Bytes UnwrapNational(const Bytes& value) {
  der::Reader r(value.data(), value.size());
  Bytes inner;
  if (r.ReadOctetString(inner) && r.AtEnd()) return inner;
  return value;
}

// r || s with halves of `half` bytes. Halves are little-endian; the
// big-endian family stores the reverse of the whole. The national standard
// lets the halves be longer than the order needs, so a value is taken at any
// even length whose extra bytes are zero.
bool ResizeHalves(bool littleEndian, const Bytes& in, size_t half, Bytes& out) {
  // Two examples with half = 1: little-endian 01 00 02 00 splits into 01 00 and 02 00 and gives 01
  // 02; the big-endian form of the same pair, 00 02 00 01, is reversed first and gives 02 01.
  if (in.empty() || in.size() % 2 || !half) return false;
  Bytes le = in;
  if (!littleEndian) std::reverse(le.begin(), le.end());
  size_t h = le.size() / 2;
  Bytes parts[2] = {Bytes(le.begin(), le.begin() + (ptrdiff_t)h), Bytes(le.begin() + (ptrdiff_t)h, le.end())};
  out.clear();
  for (Bytes& x : parts) {
    // In little-endian order the bytes past `half` are the high ones. Cutting a non-zero one would
    // change the number, so the value is refused.
    for (size_t i = half; i < x.size(); ++i)
      if (x[i]) return false;
    x.resize(half, 0);
    out.insert(out.end(), x.begin(), x.end());
  }
  if (!littleEndian) std::reverse(out.begin(), out.end());
  return true;
}

// The stored form: halves of ceil(N / 8) bytes for an order of N bits.
size_t StoredHalf(const PKIDSTU4145Curve& c) { return (NationalOrderBits(c) + 7) / 8; }
// The providers' form: halves of whole 16-bit words.
size_t ProviderHalf(const PKIDSTU4145Curve& c) { return NationalKeyBytes(c); }

}  // namespace

CmsSignerInfo::CmsSignerInfo() = default;
CmsSignerInfo::~CmsSignerInfo() = default;

// Forgets the digest and verification results but leaves m_value alone. A stream still running is
// dropped and has to be started again.
void CmsSignerInfo::ResetVerification() {
  m_stream.reset();
  m_streamOpen = false;
  m_haveComputed = false;
  m_computed.clear();
  m_attributesVerified = false;
}

// The parameters belonged to the previous identifier, so they go with it. A pair not in the table
// changes nothing.
bool CmsSignerInfo::SetDigest(uint32_t kind, uint32_t bits) {
  const char* oid = DigestOid(kind, bits);
  if (!oid) return false;
  m_value.digestOid = oid;
  m_value.digestParams.clear();
  return true;
}

DWORD CmsSignerInfo::Digest(uint32_t& kind, uint32_t& bits) const {
  if (m_value.digestOid.empty()) return PKI_E_EMPTY;
  return cms::DigestInfoOf(m_value.digestOid, kind, bits) ? PKI_OK : PKI_E_NOT_SUPPORTED;
}

// An empty attribute set is an error here and not an empty SET to hash: a signer without signed
// attributes is signed over the content digest, a case VerifyWith handles before it gets here.
DWORD CmsSignerInfo::HashOfSigned(uint32_t kind, uint32_t bits, const BYTE* sbox, Bytes& out) const {
  if (m_value.signedAttrs.empty()) return PKI_E_EMPTY;
  Bytes set = m_value.SignedAttributesDer();
  return HashData(kind, bits, sbox, set.data(), set.size(), out);
}

// Opens a stream, dropping one that is still running. The digest identifier is written only after
// the provider has accepted the start, so a failed start leaves the signer's algorithm as it was.
DWORD CmsSignerInfo::BeginStream(uint32_t kind, uint32_t bits, const BYTE* sbox) {
  m_stream.reset(new bridge::HashStream);
  m_streamOpen = false;
  m_haveComputed = false;
  DWORD r;
  switch (kind) {
    case kGOST:
      // Kept here: the stream may refer to the S-box while it runs.
      if (sbox) memcpy(m_sbox, sbox, 64);
      r = m_stream->BeginGOST34311(sbox ? m_sbox : nullptr);
      break;
    case kSHA: r = m_stream->BeginSHA(bits); break;
    case kDSTU: r = m_stream->BeginDSTU7564(bits / 8); break;
    default: r = PKI_E_NOT_SUPPORTED;
  }
  if (r) {
    m_stream.reset();
    return r;
  }
  if (!SetDigest(kind, bits)) return PKI_E_NOT_SUPPORTED;
  m_streamOpen = true;
  return PKI_OK;
}

// Hashes first and touches the signer afterwards, so bad content or a provider error leaves both
// the identifier and the message digest as they were.
DWORD CmsSignerInfo::DigestNow(uint32_t kind, uint32_t bits, const BYTE* sbox, const PKIBlob* content) {
  if (!ValidBlob(content)) return PKI_E_INVALID_ARG;
  Bytes d;
  DWORD r = HashData(kind, bits, sbox, content->data, content->length, d);
  if (r) return r;
  if (!SetDigest(kind, bits)) return PKI_E_NOT_SUPPORTED;
  return SetMessageDigest(d.data(), (DWORD)d.size());
}

DWORD CmsSignerInfo::TakeHash(uint32_t kind, uint32_t bits, const PKIBlob* hash) {
  if (!hash || !hash->data || hash->length != bits / 8) return PKI_E_INVALID_ARG;
  if (!SetDigest(kind, bits)) return PKI_E_NOT_SUPPORTED;
  return SetMessageDigest(hash->data, hash->length);
}

// The signing methods call this after the provider has succeeded, so a failed signing keeps the
// previous signature with its identifier. RSA passes a NULL element as parameters, ECDSA and the
// national algorithm pass none.
DWORD CmsSignerInfo::SetSignatureValue(const std::string& oid, const Bytes& params, const Bytes& value) {
  m_value.signatureOid = oid;
  m_value.signatureParams = params;
  m_value.signature = value;
  return PKI_OK;
}

// The algorithm comes from the signer, not from the caller, so content is hashed the way the
// signer declares. The RSA and ECDSA callers pass a null S-box.
DWORD CmsSignerInfo::ContentDigest(const PKIBlob* content, const BYTE* sbox, Bytes& out) const {
  if (!ValidBlob(content)) return PKI_E_INVALID_ARG;
  uint32_t kind = 0, bits = 0;
  DWORD r = Digest(kind, bits);
  if (r) return r;
  return HashData(kind, bits, sbox, content->data, content->length, out);
}

// Picks the hash that the signature covers and hands it to `check`. With signed attributes the
// content is tied in indirectly: its digest must equal the stated one, and the signature is then
// checked over the hash of the attributes. Leaving out either step would let altered content or
// altered attributes pass.
template <class Check>
DWORD CmsSignerInfo::VerifyWith(const Bytes* contentDigest, const BYTE* sbox, Check check) {
  uint32_t kind = 0, bits = 0;
  DWORD r = Digest(kind, bits);
  if (r) return r;
  if (m_value.signature.empty()) return PKI_E_EMPTY;
  if (m_value.signedAttrs.empty()) {
    // RFC 5652 5.4: without signed attributes the signature is over the
    // content digest itself.
    if (!contentDigest) return PKI_E_EMPTY;
    return check(*contentDigest, bits);
  }
  if (contentDigest) {
    Bytes stated(64, 0);
    DWORD n = (DWORD)stated.size();
    r = GetMessageDigest(stated.data(), &n);
    if (r == PKI_E_BUFFER_TOO_SMALL) return PKI_E_SIGNATURE;
    if (r) return r;
    // The vectors are compared together with their lengths, so the buffer is cut to what was read:
    // a 20-byte stated digest does not equal a 32-byte one.
    stated.resize(n);
    if (stated != *contentDigest) return PKI_E_SIGNATURE;
  }
  Bytes h;
  r = HashOfSigned(kind, bits, sbox, h);
  if (r) return r;
  return check(h, bits);
}

// ---- National keys (DSTU 4145 with GOST 34.311 or DSTU 7564) ----

DWORD CmsSignerInfo::StartDigest(IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    BYTE sbox[64];
    DWORD r = SBoxOf(parameters, sbox);
    if (r) return r;
    uint32_t kind = kGOST, bits = 256;
    // A DSTU 7564 signer keeps its own digest; the parameters give the S-box
    // of GOST 34.311 only.
    uint32_t k = 0, b = 0;
    if (!Digest(k, b) && k == kDSTU) kind = k, bits = b;
    return BeginStream(kind, bits, sbox);
  });
}

DWORD CmsSignerInfo::UpdateDigest(const PKIBlob* data) {
  return Guarded([&]() -> DWORD {
    if (!ValidBlob(data)) return PKI_E_INVALID_ARG;
    if (!m_streamOpen) return PKI_E_EMPTY;
    return m_stream->Update(data->data, data->length);
  });
}

DWORD CmsSignerInfo::FinishDigest(BOOL signing) {
  return Guarded([&]() -> DWORD {
    if (!m_streamOpen) return PKI_E_EMPTY;
    Bytes d(m_stream->Size(), 0);
    DWORD r = m_stream->Final(d.data());
    // Closed before the result is looked at: a finished or failed stream is not fed again, and
    // after an error the next step is a new start.
    m_streamOpen = false;
    m_stream.reset();
    if (r) return r;
    if (signing) return SetMessageDigest(d.data(), (DWORD)d.size());
    m_computed = std::move(d);
    m_haveComputed = true;
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::DigestContent(const PKIBlob* content, IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    BYTE sbox[64];
    DWORD r = SBoxOf(parameters, sbox);
    return r ? r : DigestNow(kGOST, 256, sbox, content);
  });
}

// The signed attributes, message digest included, must be complete before this call, because the
// hash is taken over the set as it stands now. Without a message digest the result is PKI_E_EMPTY.
DWORD CmsSignerInfo::SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    if (!key || !length) return PKI_E_INVALID_ARG;
    PKIDSTU4145Curve curve;
    BYTE sbox[64];
    DWORD r = SBoxOf(parameters, sbox, &curve);
    if (r) return r;
    uint32_t kind = kGOST, bits = 256;
    if (m_value.digestOid.empty())
      SetDigest(kind, bits);
    else if ((r = Digest(kind, bits)) != 0)
      return r;
    if (kind != kGOST && kind != kDSTU) return PKI_E_NOT_SUPPORTED;
    BOOL hasDigest = FALSE;
    HasProperty(PKI_PROPERTY_MESSAGE_DIGEST, &hasDigest);
    if (!hasDigest) return PKI_E_EMPTY;
    Bytes h, rs;
    r = HashOfSigned(kind, bits, sbox, h);
    if (!r) r = bridge::DSTU4145SignHash(curve, h.data(), (DWORD)h.size(), key, length, rs);
    if (r) return r;
    // The provider's halves are whole 16-bit words, the stored ones whole bytes. For an order of
    // 257 bits the stored half is (257 + 7) / 8 = 33 bytes, so a provider half of 34 loses one
    // zero byte.
    Bytes stored;
    // Signed in the order of the key's own identifier, which the signer then names.
    if (!ResizeHalves(curve.littleEndian != FALSE, rs, StoredHalf(curve), stored)) return PKI_E_FAIL;
    return SetSignatureValue(NationalAlgorithm(curve), Bytes(), WrapNational(stored));
  });
}

DWORD CmsSignerInfo::NationalVerify(const Bytes* contentDigest, const BYTE* publicKey, DWORD length,
                                    IPKIKeyParameters* parameters) {
  if (!publicKey || !length) return PKI_E_INVALID_ARG;
  PKIDSTU4145Curve curve;
  BYTE sbox[64];
  DWORD r = SBoxOf(parameters, sbox, &curve);
  if (r) return r;
  if (SignatureKindOfAlgorithm(m_value.signatureOid) != PKI_KEY_NATIONAL &&
      KeyKindOfAlgorithm(m_value.signatureOid) != PKI_KEY_NATIONAL)
    return PKI_E_SIGNATURE;
  // Only the national digests go with a national key.
  uint32_t kind = 0, bits = 0;
  if ((r = Digest(kind, bits)) != 0) return r;
  if (kind != kGOST && kind != kDSTU) return PKI_E_NOT_SUPPORTED;
  // The signer's algorithm names the signature's byte order, whatever
  // identifier the certificate gives its key.
  const bool littleEndian = NationalSignatureLittleEndian(m_value.signatureOid);
  Bytes rs;
  if (!ResizeHalves(littleEndian, UnwrapNational(m_value.signature), ProviderHalf(curve), rs)) return PKI_E_SIGNATURE;
  return VerifyWith(contentDigest, sbox, [&](const Bytes& h, uint32_t) -> DWORD {
    DWORD v = bridge::DSTU4145VerifyHash(curve, h.data(), (DWORD)h.size(), publicKey, length, rs.data(),
                                         (DWORD)rs.size(), littleEndian);
    // To the caller these two provider answers mean that the signature did not hold. Other codes
    // pass through, so a failure of a different sort stays visible.
    return v == PKI_E_PROVIDER || v == PKI_E_INVALID_ARG ? PKI_E_SIGNATURE : v;
  });
}

// The S-box is read here for the content hash and again in NationalVerify for the hash of the
// attributes. Both come from the same parameters, so one GOST 34.311 table serves the whole check.
DWORD CmsSignerInfo::VerifyContent(const PKIBlob* content, const BYTE* publicKey, DWORD length,
                                   IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    BYTE sbox[64];
    DWORD r = SBoxOf(parameters, sbox);
    Bytes d;
    if (!r) r = ContentDigest(content, sbox, d);
    return r ? r : NationalVerify(&d, publicKey, length, parameters);
  });
}

DWORD CmsSignerInfo::VerifySignedAttributes(const BYTE* publicKey, DWORD length, IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    // Lowered first, so that an early return or a failed check cannot leave the success of an
    // earlier call standing.
    m_attributesVerified = false;
    if (m_value.signedAttrs.empty()) return PKI_E_EMPTY;
    DWORD r = NationalVerify(nullptr, publicKey, length, parameters);
    m_attributesVerified = r == PKI_OK;
    return r;
  });
}

// Last step of streamed verification, after FinishDigest(FALSE). It compares digests and says
// nothing of the signature, which VerifySignedAttributes has to establish.
DWORD CmsSignerInfo::CompareMessageDigest() {
  return Guarded([&]() -> DWORD {
    if (!m_haveComputed) return PKI_E_EMPTY;
    Bytes stated(64, 0);
    DWORD n = (DWORD)stated.size();
    DWORD r = GetMessageDigest(stated.data(), &n);
    if (r == PKI_E_BUFFER_TOO_SMALL) return PKI_E_SIGNATURE;
    if (r) return r;
    stated.resize(n);
    if (stated != m_computed) return PKI_E_SIGNATURE;
    return PKI_OK;
  });
}

// The caller's hash stands in for the content digest: it is compared with the stated one when
// there are signed attributes, and given to the signature check directly when there are none.
DWORD CmsSignerInfo::VerifyHash(const PKIBlob* hash, const BYTE* publicKey, DWORD length,
                                IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    if (!hash || !hash->data || !hash->length) return PKI_E_INVALID_ARG;
    Bytes d(hash->data, hash->data + hash->length);
    return NationalVerify(&d, publicKey, length, parameters);
  });
}

DWORD CmsSignerInfo::HashSignedAttributesGOST(IPKIKeyParameters* parameters, BYTE hash[32]) {
  return Guarded([&]() -> DWORD {
    if (!hash) return PKI_E_INVALID_ARG;
    BYTE sbox[64];
    DWORD r = SBoxOf(parameters, sbox);
    Bytes h;
    if (!r) r = HashOfSigned(kGOST, 256, sbox, h);
    if (r) return r;
    if (m_value.digestOid.empty()) SetDigest(kGOST, 256);
    memcpy(hash, h.data(), 32);
    return PKI_OK;
  });
}

// ---- RSA (PKCS #1 v1.5) ----

DWORD CmsSignerInfo::StartDigestRSA(const uint32_t record[2]) {
  return Guarded([&]() -> DWORD {
    if (!record || !DigestOid(kSHA, record[1])) return PKI_E_INVALID_ARG;
    return BeginStream(kSHA, record[1], nullptr);
  });
}

DWORD CmsSignerInfo::DigestContentRSA(const uint32_t record[2], const PKIBlob* content) {
  return Guarded([&]() -> DWORD {
    if (!record || !DigestOid(kSHA, record[1])) return PKI_E_INVALID_ARG;
    return DigestNow(kSHA, record[1], nullptr, content);
  });
}

DWORD CmsSignerInfo::SetDigestRSA(const uint32_t record[2], const PKIBlob* hash) {
  return Guarded([&]() -> DWORD {
    if (!record || !DigestOid(kSHA, record[1])) return PKI_E_INVALID_ARG;
    return TakeHash(kSHA, record[1], hash);
  });
}

DWORD CmsSignerInfo::SignRSA(const BYTE* key, DWORD length, const uint32_t record[2]) {
  return Guarded([&]() -> DWORD {
    if (!key || !length || !record) return PKI_E_INVALID_ARG;
    // The record's hash length is only a default. If the signer already names SHA-256, a record of
    // {2048, 160} still signs with SHA-256, since Digest overwrites `bits`.
    uint32_t kind = kSHA, bits = record[1];
    if (m_value.digestOid.empty()) {
      if (!SetDigest(kSHA, bits)) return PKI_E_INVALID_ARG;
    } else if (DWORD r = Digest(kind, bits)) {
      return r;
    }
    if (kind != kSHA) return PKI_E_NOT_SUPPORTED;
    BOOL hasDigest = FALSE;
    HasProperty(PKI_PROPERTY_MESSAGE_DIGEST, &hasDigest);
    if (!hasDigest) return PKI_E_EMPTY;
    Bytes h, sig;
    DWORD r = HashOfSigned(kSHA, bits, nullptr, h);
    if (!r) r = bridge::RSASignHash(bits, h.data(), key, record[0], sig);
    if (r) return r;
    return SetSignatureValue(cms::kRsaEncryption, der::EncodeNull(), sig);
  });
}

DWORD CmsSignerInfo::RSAVerify(const Bytes* contentDigest, const BYTE* publicKey, DWORD length) {
  if (!publicKey || !length) return PKI_E_INVALID_ARG;
  // SignRSA stores plain rsaEncryption, which names a key algorithm, so the key lookup is needed
  // beside the signature lookup and either one is enough. The hash is taken from digestOid in both
  // cases.
  if (KeyKindOfAlgorithm(m_value.signatureOid) != PKI_KEY_RSA &&
      SignatureKindOfAlgorithm(m_value.signatureOid) != PKI_KEY_RSA)
    return PKI_E_SIGNATURE;
  return VerifyWith(contentDigest, nullptr, [&](const Bytes& h, uint32_t bits) -> DWORD {
    DWORD v = bridge::RSAVerifyHash(bits, h.data(), publicKey, length, m_value.signature.data(),
                                    m_value.signature.size());
    return v == PKI_E_PROVIDER ? PKI_E_SIGNATURE : v;
  });
}

DWORD CmsSignerInfo::VerifyContentRSA(const PKIBlob* content, const BYTE* publicKey, DWORD length) {
  return Guarded([&]() -> DWORD {
    Bytes d;
    DWORD r = ContentDigest(content, nullptr, d);
    return r ? r : RSAVerify(&d, publicKey, length);
  });
}

DWORD CmsSignerInfo::VerifySignedAttributesRSA(const BYTE* publicKey, DWORD length) {
  return Guarded([&]() -> DWORD {
    m_attributesVerified = false;
    if (m_value.signedAttrs.empty()) return PKI_E_EMPTY;
    DWORD r = RSAVerify(nullptr, publicKey, length);
    m_attributesVerified = r == PKI_OK;
    return r;
  });
}

DWORD CmsSignerInfo::VerifyHashRSA(const uint32_t record[2], const PKIBlob* hash, const BYTE* publicKey,
                                   DWORD length) {
  return Guarded([&]() -> DWORD {
    if (!hash || !hash->data || !hash->length) return PKI_E_INVALID_ARG;
    if (record && record[1] && record[1] != hash->length * 8) return PKI_E_INVALID_ARG;
    Bytes d(hash->data, hash->data + hash->length);
    return RSAVerify(&d, publicKey, length);
  });
}

// Describes the signer in the form the RSA methods take: a 256-byte signature with SHA-256 gives
// {2048, 256}. Before signing, record[0] is 0 because the signature is empty.
DWORD CmsSignerInfo::GetRSADigestRecord(uint32_t record[2]) {
  return Guarded([&]() -> DWORD {
    if (!record) return PKI_E_INVALID_ARG;
    uint32_t kind = 0, bits = 0;
    DWORD r = Digest(kind, bits);
    if (r) return r;
    if (kind != kSHA) return PKI_E_NOT_SUPPORTED;
    // The signature is as long as the modulus.
    record[0] = (uint32_t)m_value.signature.size() * 8;
    record[1] = bits;
    return PKI_OK;
  });
}

// Streamed verification may do its two parts in either order, since BeginStream leaves
// m_attributesVerified alone. This answers PKI_OK once both have happened and until the stream is
// finished.
DWORD CmsSignerInfo::GetPreparedState() {
  return m_attributesVerified && m_streamOpen ? PKI_OK : PKI_E_EMPTY;
}

// ---- ECDSA ----

DWORD CmsSignerInfo::StartDigestSHA(DWORD bits) {
  return Guarded([&]() -> DWORD {
    if (!DigestOid(kSHA, bits)) return PKI_E_INVALID_ARG;
    return BeginStream(kSHA, bits, nullptr);
  });
}

DWORD CmsSignerInfo::DigestContentSHA(DWORD bits, const PKIBlob* content) {
  return Guarded([&]() -> DWORD {
    if (!DigestOid(kSHA, bits)) return PKI_E_INVALID_ARG;
    return DigestNow(kSHA, bits, nullptr, content);
  });
}

DWORD CmsSignerInfo::SetDigestSHA(DWORD bits, const PKIBlob* hash) {
  return Guarded([&]() -> DWORD {
    if (!DigestOid(kSHA, bits)) return PKI_E_INVALID_ARG;
    return TakeHash(kSHA, bits, hash);
  });
}

DWORD CmsSignerInfo::SignECDSA(const BYTE* key, DWORD length, const BYTE* domain) {
  return Guarded([&]() -> DWORD {
    if (!key || !length || !domain) return PKI_E_INVALID_ARG;
    uint32_t kind = kSHA, bits = 0;
    if (m_value.digestOid.empty()) {
      // The domain record arrives as plain bytes, so it is copied into a typed local to avoid
      // reading through a misaligned pointer. Its hash length counts only for a signer without a
      // digest algorithm.
      IntlECDSAParameters d;
      memcpy(&d, domain, sizeof d);
      bits = d.dwHashBits;
      if (!SetDigest(kSHA, bits)) return PKI_E_INVALID_ARG;
    } else if (DWORD r = Digest(kind, bits)) {
      return r;
    }
    // The identifier names the hash too, so it is derived from the same `bits` as digestOid: 384
    // gives ecdsa-with-SHA384. Taking it from the domain record could make the two disagree.
    const char* oid = ECDSASignatureOid(bits);
    if (kind != kSHA || !oid) return PKI_E_NOT_SUPPORTED;
    BOOL hasDigest = FALSE;
    HasProperty(PKI_PROPERTY_MESSAGE_DIGEST, &hasDigest);
    if (!hasDigest) return PKI_E_EMPTY;
    Bytes h, sig;
    DWORD r = HashOfSigned(kSHA, bits, nullptr, h);
    if (!r) r = bridge::ECDSASignHash(h.data(), (DWORD)h.size(), key, length, domain, sig);
    if (r) return r;
    return SetSignatureValue(oid, Bytes(), sig);
  });
}

DWORD CmsSignerInfo::ECDSAVerify(const Bytes* contentDigest, const BYTE* publicKey, DWORD length,
                                 const BYTE* domain) {
  if (!publicKey || !length || !domain) return PKI_E_INVALID_ARG;
  if (SignatureKindOfAlgorithm(m_value.signatureOid) != PKI_KEY_ECDSA &&
      KeyKindOfAlgorithm(m_value.signatureOid) != PKI_KEY_ECDSA)
    return PKI_E_SIGNATURE;
  return VerifyWith(contentDigest, nullptr, [&](const Bytes& h, uint32_t) -> DWORD {
    DWORD v = bridge::ECDSAVerifyHash(h.data(), (DWORD)h.size(), publicKey, length, domain,
                                      m_value.signature.data(), m_value.signature.size());
    return v == PKI_E_PROVIDER ? PKI_E_SIGNATURE : v;
  });
}

DWORD CmsSignerInfo::VerifyContentECDSA(const PKIBlob* content, const BYTE* publicKey, DWORD length,
                                        const BYTE* domain) {
  return Guarded([&]() -> DWORD {
    Bytes d;
    DWORD r = ContentDigest(content, nullptr, d);
    return r ? r : ECDSAVerify(&d, publicKey, length, domain);
  });
}

DWORD CmsSignerInfo::VerifySignedAttributesECDSA(const BYTE* publicKey, DWORD length, const BYTE* domain) {
  return Guarded([&]() -> DWORD {
    m_attributesVerified = false;
    if (m_value.signedAttrs.empty()) return PKI_E_EMPTY;
    DWORD r = ECDSAVerify(nullptr, publicKey, length, domain);
    m_attributesVerified = r == PKI_OK;
    return r;
  });
}

DWORD CmsSignerInfo::VerifyHashECDSA(DWORD bits, const PKIBlob* hash, const BYTE* publicKey, DWORD length,
                                     const BYTE* domain) {
  return Guarded([&]() -> DWORD {
    if (!hash || !hash->data || !hash->length) return PKI_E_INVALID_ARG;
    if (bits && bits != hash->length * 8) return PKI_E_INVALID_ARG;
    Bytes d(hash->data, hash->data + hash->length);
    return ECDSAVerify(&d, publicKey, length, domain);
  });
}

// ---- Signing with key objects ----

DWORD CmsSignerInfo::SignRSAWithKey(IPKIPrivateKey* key, DWORD) {
  return Guarded([&]() -> DWORD {
    if (!key) return PKI_E_INVALID_ARG;
    ov::SecureBytes value(4800);
    DWORD length = value.size();
    // Filled by the key. If the hash length stays zero, a 1024-bit key falls back to 160 (SHA-1)
    // and a 2048-bit one to 256.
    uint32_t record[2] = {0, 0};
    DWORD r = key->GetRSAKey(value.data(), &length, record);
    if (r) return r;
    // The signer's digest wins; the key's record only fills in a missing one.
    if (!record[1]) record[1] = record[0] < 2048 ? 160 : 256;
    return SignRSA(value.data(), length, record);
  });
}

DWORD CmsSignerInfo::SignECDSAWithKey(IPKIPrivateKey* key, DWORD bits) {
  return Guarded([&]() -> DWORD {
    if (!key) return PKI_E_INVALID_ARG;
    Ref<IPKIPrivateKey2> key2;
    DWORD r = key->QueryInterface(PKI_IID_PRIVATE_KEY2, key2.outVoid());
    if (r) return r;
    ov::SecureBytes value(PKI_ECDSA_PRIVATE_KEY_MAX);
    DWORD length = value.size();
    std::vector<BYTE> domain(sizeof(IntlECDSAParameters), 0);
    r = key2->GetECDSAKey(value.data(), &length, nullptr, nullptr, domain.data());
    if (r) return r;
    // The hash has three sources in order: the signer's own digest, then `bits`, then, with `bits`
    // zero, the hash length in the domain record that SignECDSA reads.
    if (m_value.digestOid.empty() && bits && !SetDigest(kSHA, bits)) return PKI_E_INVALID_ARG;
    return SignECDSA(value.data(), length, domain.data());
  });
}

// `hash` must have room for bits / 8 bytes, 48 for SHA-384; the room cannot be checked here. The
// signer's own digest algorithm is neither consulted nor set.
DWORD CmsSignerInfo::HashSignedAttributesSHA(DWORD bits, BYTE* hash) {
  return Guarded([&]() -> DWORD {
    if (!hash || !DigestOid(kSHA, bits)) return PKI_E_INVALID_ARG;
    Bytes h;
    DWORD r = HashOfSigned(kSHA, bits, nullptr, h);
    if (r) return r;
    memcpy(hash, h.data(), h.size());
    return PKI_OK;
  });
}

// ---- The Ex signer (hash kind and length given) ----

// A signer without a digest algorithm yet is a plain national one: its
// signing takes GOST 34.311.
DWORD CmsSignerInfo::DigestOrNational(uint32_t& kind, uint32_t& bits) const {
  // The defaults are set first because Digest is skipped for an empty identifier. An identifier
  // that is set but unknown is still an error and does not fall back to GOST 34.311.
  kind = kGOST, bits = 256;
  return m_value.digestOid.empty() ? PKI_OK : Digest(kind, bits);
}

DWORD CmsSignerInfo::GetHashKind(DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  uint32_t k = 0, bits = 0;
  DWORD r = DigestOrNational(k, bits);
  if (r) return r;
  *kind = k;
  return PKI_OK;
}

// The units match what BitsOf reads, so kind and length can be passed back to the Ex methods:
// SHA-256 gives 256, GOST 34.311 gives 32, DSTU 7564 with 384 bits gives 48.
DWORD CmsSignerInfo::GetHashLength(DWORD* length) {
  if (!length) return PKI_E_INVALID_ARG;
  uint32_t k = 0, bits = 0;
  DWORD r = DigestOrNational(k, bits);
  if (r) return r;
  *length = k == kSHA ? bits : bits / 8;
  return PKI_OK;
}

DWORD CmsSignerInfo::StartDigestEx(DWORD kind, DWORD length) {
  return Guarded([&]() -> DWORD {
    uint32_t bits = 0;
    if (!BitsOf(kind, length, bits)) return PKI_E_INVALID_ARG;
    // GOST 34.311 here takes the standard S-box; 72 takes the key's.
    return BeginStream(kind, bits, nullptr);
  });
}

DWORD CmsSignerInfo::DigestContentEx(DWORD kind, DWORD length, const PKIBlob* content) {
  return Guarded([&]() -> DWORD {
    uint32_t bits = 0;
    if (!BitsOf(kind, length, bits)) return PKI_E_INVALID_ARG;
    return DigestNow(kind, bits, nullptr, content);
  });
}

DWORD CmsSignerInfo::SetDigestEx(DWORD kind, DWORD length, const PKIBlob* hash) {
  return Guarded([&]() -> DWORD {
    uint32_t bits = 0;
    if (!BitsOf(kind, length, bits)) return PKI_E_INVALID_ARG;
    return TakeHash(kind, bits, hash);
  });
}

// A signer that already names a digest must name the one asked for, because its message digest
// goes with that algorithm. SHA kinds are refused at once: the key read here is a national one,
// and SignNational would not take them.
DWORD CmsSignerInfo::SignEx(IPKIPrivateKey* key, DWORD kind, DWORD length) {
  return Guarded([&]() -> DWORD {
    uint32_t bits = 0;
    if (!key || (kind != kGOST && kind != kDSTU) || !BitsOf(kind, length, bits)) return PKI_E_INVALID_ARG;
    uint32_t k = 0, b = 0;
    if (m_value.digestOid.empty())
      SetDigest(kind, bits);
    else if (Digest(k, b) || k != kind || b != bits)
      return PKI_E_INVALID_ARG;
    ov::SecureBytes value(2 * PKI_NATIONAL_KEY_MAX);
    DWORD n = value.size();
    Ref<IPKIKeyParameters> parameters;
    DWORD r = key->GetNationalKey(value.data(), &n, parameters.out());
    if (r) return r;
    return SignNational(value.data(), n, parameters.get());
  });
}

// No kind or length is needed, since ContentDigest takes both from the signer.
DWORD CmsSignerInfo::VerifyContentEx(const PKIBlob* content, const BYTE* publicKey, DWORD length,
                                     IPKIKeyParameters* parameters) {
  return VerifyContent(content, publicKey, length, parameters);
}

DWORD CmsSignerInfo::VerifyHashEx(DWORD kind, DWORD hashLength, const PKIBlob* hash, const BYTE* publicKey,
                                  DWORD length, IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    uint32_t bits = 0, k = 0, b = 0;
    if (!BitsOf(kind, hashLength, bits)) return PKI_E_INVALID_ARG;
    DWORD r = Digest(k, b);
    if (r) return r;
    // Compared by algorithm and not only by size: GOST 34.311 and DSTU 7564 with 256 bits both
    // give 32 bytes, so the length alone would not tell them apart.
    if (k != kind || b != bits) return PKI_E_SIGNATURE;
    return VerifyHash(hash, publicKey, length, parameters);
  });
}

// The attributes are hashed with the standard S-box here, whereas SignNational uses the one from
// the key parameters. For GOST 34.311 the two hashes agree only when both tables are the same.
DWORD CmsSignerInfo::HashSignedAttributesEx(DWORD kind, DWORD length, BYTE* hash) {
  return Guarded([&]() -> DWORD {
    uint32_t bits = 0;
    if (!hash || !BitsOf(kind, length, bits)) return PKI_E_INVALID_ARG;
    Bytes h;
    DWORD r = HashOfSigned(kind, bits, nullptr, h);
    if (r) return r;
    memcpy(hash, h.data(), h.size());
    return PKI_OK;
  });
}

}  // namespace asn
