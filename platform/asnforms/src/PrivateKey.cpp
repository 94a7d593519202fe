/*
 * Holds one private key object that can carry several kinds of key at once: a national signature
 * key, a national key-agreement key, an RSA key and an ECDSA key, each with its own identifier
 * slot, beside nested key entries and certificates. LoadPrivateKeyInfo parses PKCS #8 and picks a
 * loader by algorithm OID; the RSA and EC loaders finish in the same setters that callers use, so
 * both paths share one set of range checks. Key values are stored as SecretBytes, and temporary
 * copies are wiped. Getters pass bytes out through CopyOut and interfaces through HandOut, which
 * adds a reference for the caller.
 */
#include "PrivateKey.h"

#include <cstring>

#include "KeyInfo.h"
#include "ProviderBridge.h"
#include "algointl/IntlRecords.h"

namespace asn {

namespace {

using der::Bytes;
using der::Element;
using der::Reader;

// A byte output: (buffer, in capacity / out length).
DWORD CopyOut(const uint8_t* p, size_t n, BYTE* out, DWORD* length) {
  if (!length) return PKI_E_INVALID_ARG;
  // A null buffer is a size query and is answered like a short one: for a 32-byte key and a
  // capacity of 16, *length becomes 32 and nothing is copied. The query therefore ends in
  // PKI_E_BUFFER_TOO_SMALL, not in PKI_OK.
  if (!out || *length < n) {
    *length = (DWORD)n;
    return PKI_E_BUFFER_TOO_SMALL;
  }
  memcpy(out, p, n);
  *length = (DWORD)n;
  return PKI_OK;
}

// Puts p into the slot with a reference of its own. The new reference is taken before the old one
// is dropped, so storing the object the slot already holds cannot destroy it in between. A null p
// just empties the slot.
template <class T>
void Hold(Ref<T>& slot, T* p) {
  if (p) p->AddRef();
  slot.Reset();
  *slot.out() = p;
}

// The caller receives a reference it must release. *out is cleared before the slot is tested, so a
// PKI_E_ABSENT result leaves a null pointer there.
template <class T>
DWORD HandOut(const Ref<T>& slot, T** out) {
  if (!out) return PKI_E_INVALID_ARG;
  *out = nullptr;
  if (!slot) return PKI_E_ABSENT;
  slot->AddRef();
  *out = slot.get();
  return PKI_OK;
}

// One RSAPrivateKey number into algointl's field, with its own word count.
bool RsaField(const Element& e, uint8_t* field) {
  memset(field, 0, INTL_RSA_FIELD_SIZE);
  // DER integers are signed, so a set top bit in the first byte means a negative number, which no
  // RSA component can be.
  if (!e.length || (e.content[0] & 0x80)) return false;
  size_t start = 0;
  while (start + 1 < e.length && e.content[start] == 0) ++start;
  size_t bytes = e.length - start;
  // Leading zeros are dropped before the size is rounded up to 32-bit words. A 2048-bit modulus
  // arrives as 257 bytes with a zero sign byte: start is 1, bytes is 256 and words is 64. The
  // number zero keeps its single byte and counts as one word.
  uint32_t words = (uint32_t)((bytes + 3) / 4);
  if (words == 0 || words > INTL_RSA_FIELD_MAX_WORDS) return false;
  intl::WriteU32(field, words);
  return intl::WordsFromBigEndian(e.content + start, bytes, words, field + 4);
}

// Counts the significant bits of a big-endian number, 0 if it is empty or all zeros. For 00 1F FF
// the zero byte is skipped, two bytes give 16, and the three clear top bits of 1F bring it to 13.
// The shift loop ends because the byte it starts from is not zero.
size_t Bits(const uint8_t* p, size_t n) {
  while (n && !*p) ++p, --n;
  if (!n) return 0;
  size_t bits = n * 8;
  for (uint8_t b = *p; !(b & 0x80); b <<= 1) --bits;
  return bits;
}

}  // namespace

void SecretBytes::Assign(const uint8_t* p, size_t n) {
  // The old value is wiped before assign can free or overwrite its storage. For that reason p must
  // not point into this object's own bytes.
  Clear();
  m_bytes.assign(p, p + n);
}

void SecretBytes::Clear() {
  if (!m_bytes.empty()) ov::SecureWipe(m_bytes.data(), m_bytes.size());
  m_bytes.clear();
}

PrivateKey::National::~National() {
  // The list holds raw pointers with one reference each; slots skipped by AddToList are null.
  for (auto* p : list)
    if (p) p->Release();
}

// Index 0 replaces the parameters the key is used with, while 1 to 64 address the extra list at
// index - 1. Adding index 3 to an empty list grows it to three slots, leaves the first two null
// and fills the third.
DWORD PrivateKey::AddToList(National& k, IPKIKeyParameters* parameters, DWORD index) {
  if (!parameters) return PKI_E_INVALID_ARG;
  if (index == 0) {
    Hold(k.parameters, parameters);
    return PKI_OK;
  }
  if (index > 64) return PKI_E_INDEX;
  if (k.list.size() < index) k.list.resize(index, nullptr);
  // The reference is taken only after the resize, which may throw, and before the old occupant is
  // released, which may be the same object.
  parameters->AddRef();
  if (k.list[index - 1]) k.list[index - 1]->Release();
  k.list[index - 1] = parameters;
  return PKI_OK;
}

// Tells whether the key is known only by its parameters and identifier, with no value stored here.
// Pass null for pSigning when k is the signature key itself; for a key-agreement key pass the
// signature key, so that a shared identifier is not counted as a second key.
bool PrivateKey::IsDeviceHeld(const National& k, const National* pSigning) {
  if (!k.value.Empty() || !k.parameters || !k.id) return false;
  if (!pSigning || !pSigning->id) return true;
  // The key-agreement objects of a signature key that doubles as that key
  // carry the signature key's data: no key of their own.
  BYTE mine[32], theirs[32];
  // An identifier that cannot be read counts as different, so the key is then reported as
  // device-held.
  return k.id->GetValue(mine) != PKI_OK || pSigning->id->GetValue(theirs) != PKI_OK ||
         memcmp(mine, theirs, sizeof mine) != 0;
}

DWORD PrivateKey::GetParameters(IPKIKeyParameters** parameters) {
  return Guarded([&] { return HandOut(m_signing.parameters, parameters); });
}

DWORD PrivateKey::GetNationalKey(BYTE* key, DWORD* length, IPKIKeyParameters** parameters) {
  return Guarded([&]() -> DWORD {
    if (parameters) *parameters = nullptr;
    // With no plain value, the presence of dense parameters decides the answer: PKI_E_LONG_FORM
    // says a key exists in another form, PKI_E_ABSENT that there is none.
    if (m_signing.value.Empty()) return m_denseSigning.parameters ? PKI_E_LONG_FORM : PKI_E_ABSENT;
    DWORD r = CopyOut(m_signing.value.Data(), m_signing.value.Size(), key, length);
    if (r) return r;
    // The parameters are handed out only once the key bytes were copied, so a size query returns
    // no reference that the caller would have to release.
    if (parameters && m_signing.parameters) {
      m_signing.parameters->AddRef();
      *parameters = m_signing.parameters.get();
    }
    return PKI_OK;
  });
}

DWORD PrivateKey::AddParameters(IPKIKeyParameters* parameters, DWORD index) {
  return Guarded([&] { return AddToList(m_signing, parameters, index); });
}

DWORD PrivateKey::SetNationalKey(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    if (!key || !length || length > PKI_NATIONAL_KEY_MAX) return PKI_E_INVALID_ARG;
    if (parameters) {
      PKIDSTU4145Curve curve;
      DWORD r = parameters->GetParameters(&curve, nullptr, nullptr);
      if (r) return r;
      // Kept as given (d >= N is read mod N where it is used); d = 0 mod N
      // is no key.
      BYTE reduced[PKI_NATIONAL_KEY_MAX];
      // The reduction serves only as a test here, and its result is discarded. The buffer still
      // holds key material, so it is wiped before the outcome is looked at, covering the refusal
      // path too.
      const bool ok = ReduceNationalKey(curve, key, length, reduced, nullptr);
      ov::SecureWipe(reduced, sizeof reduced);
      if (!ok) return PKI_E_INVALID_ARG;
    }
    m_signing.value.Assign(key, length);
    // Without new parameters the ones set earlier stay in place beside the new value.
    if (parameters) Hold(m_signing.parameters, parameters);
    return PKI_OK;
  });
}

DWORD PrivateKey::GetKeyIdentifier(IPKIKeyIdentifier** id) {
  return Guarded([&] { return HandOut(m_signing.id, id); });
}

DWORD PrivateKey::SetKeyData(IPKIKeyIdentifier* data) {
  if (!data) return PKI_E_INVALID_ARG;
  return Guarded([&]() -> DWORD {
    Hold(m_signing.id, data);
    return PKI_OK;
  });
}

DWORD PrivateKey::GetKeyAgreementKey(BYTE* key, DWORD* length) {
  return Guarded([&]() -> DWORD {
    if (m_agreement.value.Empty()) return m_denseAgreement.parameters ? PKI_E_LONG_FORM : PKI_E_ABSENT;
    return CopyOut(m_agreement.value.Data(), m_agreement.value.Size(), key, length);
  });
}

DWORD PrivateKey::AddKeyAgreementParameters(IPKIKeyParameters* parameters, DWORD index) {
  return Guarded([&] { return AddToList(m_agreement, parameters, index); });
}

DWORD PrivateKey::SetKeyAgreementKey(const BYTE* key, DWORD length) {
  return Guarded([&]() -> DWORD {
    if (!key || !length || length > PKI_NATIONAL_KEY_MAX) return PKI_E_INVALID_ARG;
    m_agreement.value.Assign(key, length);
    return PKI_OK;
  });
}

DWORD PrivateKey::GetKeyAgreementParameters(IPKIKeyParameters** parameters) {
  return Guarded([&] { return HandOut(m_agreement.parameters, parameters); });
}

DWORD PrivateKey::SetKeyAgreementParameters(IPKIKeyParameters* parameters) {
  // Index 0 is the slot GetKeyAgreementParameters reads; a null pointer is refused by AddToList.
  return Guarded([&] { return AddToList(m_agreement, parameters, 0); });
}

DWORD PrivateKey::GetKeyAgreementKeyIdentifier(IPKIKeyIdentifier** id) {
  return Guarded([&] { return HandOut(m_agreement.id, id); });
}

DWORD PrivateKey::SetKeyAgreementKeyData(IPKIKeyIdentifier* data) {
  if (!data) return PKI_E_INVALID_ARG;
  return Guarded([&]() -> DWORD {
    Hold(m_agreement.id, data);
    return PKI_OK;
  });
}

DWORD PrivateKey::SetGeneratorSeed(IPKIGeneratorSeed* seed) {
  return Guarded([&]() -> DWORD {
    // Null is accepted here, unlike in the identifier setters, and removes the stored seed.
    Hold(m_seed, seed);
    return PKI_OK;
  });
}

DWORD PrivateKey::GetGeneratorSeed(IPKIGeneratorSeed** seed) {
  return Guarded([&] { return HandOut(m_seed, seed); });
}

DWORD PrivateKey::GetRSAKey(BYTE* key, DWORD* length, uint32_t record[2]) {
  return Guarded([&]() -> DWORD {
    if (!record) return PKI_E_INVALID_ARG;
    if (m_rsa.Empty()) return PKI_E_ABSENT;
    DWORD r = CopyOut(m_rsa.Data(), m_rsa.Size(), key, length);
    if (r) return r;
    // Filled only after the key was copied, so a size query leaves the caller's record untouched.
    record[0] = m_rsaRecord[0];
    record[1] = m_rsaRecord[1];
    return PKI_OK;
  });
}

DWORD PrivateKey::SetRSAKey(const BYTE* key, const uint32_t record[2]) {
  return Guarded([&]() -> DWORD {
    if (!key || !record) return PKI_E_INVALID_ARG;
    // The buffer starts with the modulus field, whose first 32-bit word is its word count. This
    // check catches input that is not in that layout before the whole record is taken.
    uint32_t words = intl::ReadU32(key);
    if (words == 0 || words > INTL_RSA_FIELD_MAX_WORDS) return PKI_E_INVALID_ARG;
    if (record[0] < INTL_RSA_MIN_MODULUS_BITS || record[0] > INTL_RSA_MAX_MODULUS_BITS) return PKI_E_INVALID_ARG;
    // No length is passed in, so key must point to at least INTL_RSA_PRIVATE_KEY_SIZE readable
    // bytes.
    m_rsa.Assign(key, INTL_RSA_PRIVATE_KEY_SIZE);
    m_rsaRecord[0] = record[0];
    m_rsaRecord[1] = record[1];
    return PKI_OK;
  });
}

DWORD PrivateKey::GetRSAKeyIdentifier(IPKIKeyIdentifier** id) {
  return Guarded([&] { return HandOut(m_rsaId, id); });
}

DWORD PrivateKey::SetPublicKeyInfoData(IPKIKeyIdentifier* data) {
  if (!data) return PKI_E_INVALID_ARG;
  return Guarded([&]() -> DWORD {
    Hold(m_rsaId, data);
    return PKI_OK;
  });
}

DWORD PrivateKey::GetKeyFlags(DWORD* flags) {
  if (!flags) return PKI_E_INVALID_ARG;
  DWORD f = 0;
  // A national signature key counts in each of its three forms: plain value, dense, or
  // device-held. The key-agreement key has no influence on the flags, and several flags can be set
  // together.
  if (!m_signing.value.Empty() || m_denseSigning.parameters || IsDeviceHeld(m_signing, nullptr)) f |= PKI_KEY_NATIONAL;
  if (!m_rsa.Empty()) f |= PKI_KEY_RSA;
  if (!m_ecdsa.Empty()) f |= PKI_KEY_ECDSA;
  *flags = f;
  return PKI_OK;
}

DWORD PrivateKey::GetECDSAPublicKey(BYTE* key, DWORD* length) {
  return Guarded([&]() -> DWORD {
    if (m_ecdsaPublic.empty()) return PKI_E_ABSENT;
    return CopyOut(m_ecdsaPublic.data(), m_ecdsaPublic.size(), key, length);
  });
}

DWORD PrivateKey::GetECDSAKeyIdentifier(IPKIKeyIdentifier** id) {
  return Guarded([&] { return HandOut(m_ecdsaId, id); });
}

DWORD PrivateKey::SetECDSAKeyData(IPKIKeyIdentifier* data) {
  if (!data) return PKI_E_INVALID_ARG;
  return Guarded([&]() -> DWORD {
    Hold(m_ecdsaId, data);
    return PKI_OK;
  });
}

DWORD PrivateKey::GetECDSAKey(BYTE key[PKI_ECDSA_PRIVATE_KEY_MAX], DWORD* length, void* reserved1, void* reserved2, BYTE* domain) {
  return Guarded([&]() -> DWORD {
    if (reserved1 || reserved2 || !domain) return PKI_E_INVALID_ARG;
    if (m_ecdsa.Empty()) return PKI_E_ABSENT;
    // The value comes back at the full width of the curve's field, leading zeros included, because
    // SetECDSAKey stored it so.
    DWORD r = CopyOut(m_ecdsa.Data(), m_ecdsa.Size(), key, length);
    if (r) return r;
    memcpy(domain, m_domain, sizeof m_domain);
    return PKI_OK;
  });
}

DWORD PrivateKey::SetECDSAKey(const BYTE* key, DWORD length, const BYTE* publicKey, DWORD publicLength,
                              const BYTE* domain) {
  return Guarded([&]() -> DWORD {
    if (!key || !length || !domain || (publicKey && !publicLength)) return PKI_E_INVALID_ARG;
    IntlECDSAParameters d;
    memcpy(&d, domain, sizeof d);
    uint32_t bits = intl::ECFieldBits(d);
    // Only the upper 16 bits of the tag are compared, so the lower half may vary among prime-field
    // curves.
    if ((d.dwFieldTag & ~0xFFFFu) != INTL_ECDSA_PRIME_FIELD_TAG || bits < 160 || bits > INTL_EC_MAX_FIELD_BITS)
      return PKI_E_INVALID_ARG;
    // d below the order: at most as many significant bytes as the field. A
    // zero d with its public key is a key that stays on its device.
    if ((Bits(key, length) == 0 && !publicKey) || Bits(key, length) > bits) return PKI_E_INVALID_ARG;
    // On a 256-bit field width is 32. The skip loop stops at the last byte, so an all-zero d still
    // leaves one byte to copy.
    size_t width = (bits + 7) / 8, skip = 0;
    while (skip + 1 < length && key[skip] == 0) ++skip;
    // Only the uncompressed point form is taken: the byte 04, then two coordinates of field width,
    // 65 bytes for a 256-bit field.
    if (publicKey && (publicLength != 1 + 2 * width || publicKey[0] != 0x04)) return PKI_E_INVALID_ARG;
    // Kept at the field's width: some callers hand the value on without its
    // length, and a d with a leading zero byte must not shift.
    std::vector<uint8_t> padded(width, 0);
    const size_t significant = length - skip;  // at most width: checked by its bits above
    // Right-aligns d: with a width of 32 and 31 significant bytes it lands at offset 1, behind one
    // zero byte.
    memcpy(padded.data() + width - significant, key + skip, significant);
    m_ecdsa.Assign(padded.data(), padded.size());
    ov::SecureWipe(padded.data(), padded.size());
    // With no public key this assigns an empty range, which drops the point of any earlier key
    // instead of leaving it beside the new d.
    m_ecdsaPublic.assign(publicKey, publicKey ? publicKey + publicLength : publicKey);
    memcpy(m_domain, domain, sizeof m_domain);
    return PKI_OK;
  });
}

DWORD PrivateKey::LoadRSA(const Bytes& der) {
  Reader r(der.data(), der.size()), seq;
  int64_t version = -1;
  // Version 0 is the two-prime form of RSAPrivateKey; nothing may follow the outer sequence.
  if (!r.EnterSequence(seq) || !r.AtEnd() || !seq.ReadSmallInteger(version) || version != 0) return PKI_E_BAD_ENCODING;
  // In the order of RSAPrivateKey: modulus, public exponent, private exponent, the two primes,
  // their two exponents and the coefficient. The record keeps that order, one field of
  // INTL_RSA_FIELD_SIZE bytes each.
  Element numbers[8];
  for (auto& n : numbers)
    if (!seq.ReadIntegerBytes(n)) return PKI_E_BAD_ENCODING;
  if (!seq.AtEnd()) return PKI_E_NOT_SUPPORTED;  // multi-prime keys
  size_t bits = Bits(numbers[0].content, numbers[0].length);
  if (bits < INTL_RSA_MIN_MODULUS_BITS || bits > INTL_RSA_MAX_MODULUS_BITS) return PKI_E_NOT_SUPPORTED;
  SecretBytes record;
  std::vector<uint8_t> buffer(INTL_RSA_PRIVATE_KEY_SIZE, 0);
  bool ok = true;
  for (int i = 0; i < 8 && ok; ++i) ok = RsaField(numbers[i], buffer.data() + i * INTL_RSA_FIELD_SIZE);
  if (ok) record.Assign(buffer.data(), buffer.size());
  // Wiped before ok is tested, since a failure at a later number leaves the earlier ones in the
  // buffer.
  ov::SecureWipe(buffer.data(), buffer.size());
  if (!ok) return PKI_E_BAD_ENCODING;
  // The second word depends on the modulus size: 1024 bits give {1024, 160}, 2048 bits give {2048,
  // 256}.
  uint32_t rec[2] = {(uint32_t)bits, bits >= 2048 ? 256u : 160u};
  return SetRSAKey(record.Data(), rec);
}

DWORD PrivateKey::LoadEC(const Bytes& parameters, const Bytes& der) {
  BYTE domain[540];
  // The curve is resolved before the key is parsed, so an unsupported curve is reported before d
  // has been copied anywhere.
  if (!EcDomainOfParameters(parameters, domain)) return PKI_E_NOT_SUPPORTED;
  Reader r(der.data(), der.size()), seq;
  int64_t version = 0;
  Bytes d;
  if (!r.EnterSequence(seq) || !r.AtEnd() || !seq.ReadSmallInteger(version) || version != 1 ||
      !seq.ReadOctetString(d))
    return PKI_E_BAD_ENCODING;
  Bytes point;
  Reader inner;
  // The optional [0] field repeats the curve. It must equal the algorithm's parameters byte for
  // byte, or the key would name two curves.
  if (seq.Enter(der::Context(0, true), inner)) {
    Element e;
    if (!inner.Read(e) || !inner.AtEnd() || e.Raw() != parameters) {
      ov::SecureWipe(d.data(), d.size());
      return PKI_E_BAD_ENCODING;
    }
  }
  // The optional [1] field holds the public point, a whole number of bytes. It matters for a zero
  // d, which SetECDSAKey accepts only together with a point.
  if (seq.Enter(der::Context(1, true), inner)) {
    int unused = 0;
    if (!inner.ReadBitString(point, unused) || unused != 0 || !inner.AtEnd()) {
      ov::SecureWipe(d.data(), d.size());
      return PKI_E_BAD_ENCODING;
    }
  }
  DWORD res = seq.AtEnd() ? SetECDSAKey(d.data(), (DWORD)d.size(), point.empty() ? nullptr : point.data(),
                                        (DWORD)point.size(), domain)
                          : (DWORD)PKI_E_BAD_ENCODING;
  ov::SecureWipe(d.data(), d.size());
  return res;
}

DWORD PrivateKey::LoadPrivateKeyInfo(const PKIBlob* info) {
  return Guarded([&]() -> DWORD {
    if (!info || !info->data) return PKI_E_INVALID_ARG;
    // The whole blob is checked as one DER value first, so the readers below walk input whose
    // structure is already known to be valid.
    if (!der::ValidateSingle(info->data, info->length, der::Rules::DER)) return PKI_E_BAD_ENCODING;
    Reader r(info->data, info->length), seq, alg;
    int64_t version = -1;
    std::string oid;
    Bytes key;
    if (!r.EnterSequence(seq) || !seq.ReadSmallInteger(version) || (version != 0 && version != 1) ||
        !seq.EnterSequence(alg) || !alg.ReadOid(oid))
      return PKI_E_BAD_ENCODING;
    Bytes parameters;
    if (!alg.AtEnd()) {
      Element p;
      if (!alg.Read(p) || !alg.AtEnd()) return PKI_E_BAD_ENCODING;
      // Kept with tag and length, because LoadEC compares these bytes with the raw element inside
      // the key. They stay empty if the algorithm has no parameters.
      parameters = p.Raw();
    }
    if (!seq.ReadOctetString(key)) return PKI_E_BAD_ENCODING;
    Bytes attributes;
    Element held;
    // The optional attributes are passed only to the national loader; the RSA and EC branches do
    // not look at them.
    if (seq.Expect(der::Context(0, true), held)) attributes.assign(held.content, held.content + held.length);
    DWORD res;
    if (oid == oids::kRsaEncryption) res = LoadRSA(key);
    else if (oid == oids::kEcPublicKey) res = LoadEC(parameters, key);
    else if (KeyKindOfAlgorithm(oid) == PKI_KEY_NATIONAL) res = LoadNational(oid, parameters, key, attributes);
    else res = PKI_E_NOT_SUPPORTED;
    // The loaders work from this copy of the inner key, so it is wiped whichever branch ran and
    // whatever it returned.
    ov::SecureWipe(key.data(), key.size());
    return res;
  });
}

DWORD PrivateKey::GetEntryCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_entries.size();
  return PKI_OK;
}

// Each output pointer may be null if the caller does not need it. A returned key carries a
// reference that the caller must release.
DWORD PrivateKey::GetEntry(DWORD index, IPKIPrivateKey** key, DWORD* kind, DWORD* hasId, BYTE id[32]) {
  return Guarded([&]() -> DWORD {
    if (key) *key = nullptr;
    if (index >= m_entries.size()) return PKI_E_INDEX;
    const Entry& e = m_entries[index];
    if (key) {
      e.key->AddRef();
      *key = e.key.get();
    }
    if (kind) *kind = e.kind;
    if (hasId) *hasId = e.hasId ? 1 : 0;
    if (id) memcpy(id, e.id, 32);
    return PKI_OK;
  });
}

DWORD PrivateKey::AddEntry(IPKIPrivateKey* key, const BYTE* id) {
  return Guarded([&]() -> DWORD {
    // An entry holds a reference to its key, so an object listed in itself would keep itself alive
    // for good.
    if (!key || key == static_cast<IPKIPrivateKey*>(this)) return PKI_E_INVALID_ARG;
    Ref<IPKIPrivateKey2> key2;
    DWORD flags = 0;
    if (key->QueryInterface(PKI_IID_PRIVATE_KEY2, key2.outVoid()) != PKI_OK || key2->GetKeyFlags(&flags) != PKI_OK)
      return PKI_E_INVALID_ARG;
    Entry e;
    // National wins over the other kinds; otherwise the RSA and ECDSA bits are kept, possibly
    // both. A key with none of the three flags is refused, such as an object of this class that
    // holds only a key-agreement key.
    e.kind = (flags & PKI_KEY_NATIONAL) ? PKI_KEY_NATIONAL : (flags & (PKI_KEY_RSA | PKI_KEY_ECDSA));
    if (e.kind == 0) return PKI_E_INVALID_ARG;
    if (id) {
      e.hasId = true;
      // The identifier has no length parameter, so id must point to 32 bytes.
      memcpy(e.id, id, 32);
    }
    Hold(e.key, key);
    m_entries.push_back(std::move(e));
    return PKI_OK;
  });
}

DWORD PrivateKey::SetEntryIdentifier(DWORD index, const BYTE id[32]) {
  if (!id) return PKI_E_INVALID_ARG;
  if (index >= m_entries.size()) return PKI_E_INDEX;
  // Replaces an identifier given to AddEntry, or adds one to an entry that was stored without.
  m_entries[index].hasId = true;
  memcpy(m_entries[index].id, id, 32);
  return PKI_OK;
}

DWORD PrivateKey::GetCertificateCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_certificates.size();
  return PKI_OK;
}

DWORD PrivateKey::GetCertificate(DWORD index, PKIBlob* encoded) {
  return Guarded([&]() -> DWORD {
    if (!encoded) return PKI_E_INVALID_ARG;
    if (index >= m_certificates.size()) return PKI_E_INDEX;
    return BlobFromBytes(m_certificates[index].data(), m_certificates[index].size(), encoded);
  });
}

DWORD PrivateKey::AddCertificate(const PKIBlob* encoded) {
  return Guarded([&]() -> DWORD {
    if (!encoded || !encoded->data || !encoded->length) return PKI_E_INVALID_ARG;
    // Checks only that the bytes are one well-formed DER value, not that they form a certificate.
    // Certificates are kept in the order added, duplicates included, and GetCertificate counts
    // them from 0.
    if (!der::ValidateSingle(encoded->data, encoded->length, der::Rules::DER)) return PKI_E_BAD_ENCODING;
    m_certificates.emplace_back(encoded->data, encoded->data + encoded->length);
    return PKI_OK;
  });
}

}  // namespace asn
