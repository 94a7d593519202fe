// ECDSA and ECDH over OpenSSL on curves given by the 540-byte record.

#include "AlgointlECDSA.h"

#include <openssl/ecdsa.h>

using namespace algointl;

namespace algointl {

// Moves values in and out of an ECDSA state and makes keys, signs and verifies with what it holds.
// The curve comes first, because keys are read with its word count and a new curve drops them; the
// hash length comes before the hash. Sign and Verify share the signature buffer, so a fresh
// signature can be verified in the same state once a public key is there. The couple values are
// only stored and handed over as bytes. ECDHCalculateSharedSecret works without a state.
bool ECDSAState::SetValue(const void* value, UINT kind) {
  if (value == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(value);
  switch (kind) {
    case INTL_ECDSA_PARAMETERS: {
      // A refused record leaves the earlier curve and keys as they were, since only a curve that
      // was read in full is moved in.
      Curve c;
      if (!c.Read(bytes, mode == INTL_STATE_CHECK)) return false;
      curve = std::move(c);
      hasCurve = true;
      // Both keys belong to the old curve: the number was checked against its order and the point
      // lies in its group.
      privateKey.reset();
      publicKey.reset();
      return true;
    }
    case INTL_ECDSA_PRIVATE_KEY: {
      if (!hasCurve) return false;
      BN d = curve.Scalar(bytes);
      if (!curve.ValidScalar(d.get())) return false;
      // Marks the number as secret, so that OpenSSL picks constant-time routines where it has
      // them.
      BN_set_flags(d.get(), BN_FLG_CONSTTIME);
      privateKey = std::move(d);
      return true;
    }
    case INTL_ECDSA_PUBLIC_KEY: {
      if (!hasCurve) return false;
      Point q = curve.ReadPoint(bytes);
      if (!q) return false;
      // One more multiplication, done in check mode only, and only when the private key was set
      // before the public one.
      if (mode == INTL_STATE_CHECK && privateKey) {
        Point own = curve.Multiply(privateKey.get());
        if (!own || EC_POINT_cmp(curve.Group(), own.get(), q.get(), nullptr) != 0) return false;
      }
      publicKey = std::move(q);
      return true;
    }
    case INTL_ECDSA_GENERATOR:
      generator = GeneratorFrom(value);
      return generator != nullptr;
    case INTL_ECDSA_SIGNATURE:
      if (!hasCurve) return false;
      signature.assign(bytes, bytes + INTL_ECDSA_SIGNATURE_SIZE);
      return true;
    case INTL_ECDSA_HASH:
      // The length comes first: only that many bytes are the caller's.
      if (hashLength == 0) return false;
      hash.assign(bytes, bytes + hashLength);
      return true;
    case INTL_ECDSA_HASH_LENGTH: {
      // Bytes; the two-party signing context gives the size in bits, which
      // no real hash confuses with a byte count (bits are above 64).
      uint32_t n;
      memcpy(&n, value, 4);
      // For example 256 is taken as bits and becomes 32, while 32 is already a byte count and
      // stays. A large value that is not a multiple of 8 is left alone and refused by the next
      // test.
      if (n > INTL_ECDSA_MAX_HASH_SIZE && n % 8 == 0) n /= 8;
      if (n == 0 || n > INTL_ECDSA_MAX_HASH_SIZE) return false;
      hashLength = n;
      // Sign and Verify read hashLength bytes from the hash, so one stored under another length
      // has to go.
      hash.clear();
      return true;
    }
    case INTL_ECDSA_HASH_RULE: {
      uint32_t w;
      memcpy(&w, value, 4);
      // Nothing is stored: OpenSSL's ECDSA already uses the leftmost bits of a hash longer than
      // the order, so this rule is confirmed and others are refused.
      return w == INTL_ECDSA_HASH_LEFTMOST_BITS;
    }
    case INTL_ECDSA_COUPLE_VALUE:
      // Needs no curve and is not examined here; the caller must provide the full fixed size, as
      // for the two kinds below.
      coupleValue.Assign(bytes, kCoupleValueSize);
      return true;
    case INTL_ECDSA_COUPLE_STEP_INPUT:
      coupleStepInput.Assign(bytes, kCoupleKeyRecordSize);
      return true;
    case INTL_ECDSA_COUPLE_INPUT:
      coupleInput.Assign(bytes, kCoupleInputSize);
      return true;
    default:
      return false;
  }
}

bool ECDSAState::GetValue(void* buffer, UINT kind) const {
  // Every kind needs a curve, including the couple value, which can be set without one.
  if (buffer == nullptr || !hasCurve) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  switch (kind) {
    case INTL_ECDSA_PRIVATE_KEY:
      if (!privateKey) return false;
      // Clears the whole output, so bytes that the number does not reach are zero; the buffer must
      // have the full key size.
      memset(out, 0, INTL_ECDSA_PRIVATE_KEY_SIZE);
      return curve.PutScalar(privateKey.get(), out);
    case INTL_ECDSA_PUBLIC_KEY:
      return publicKey && curve.PutPoint(publicKey.get(), out);
    case INTL_ECDSA_SIGNATURE:
      if (signature.empty()) return false;
      memcpy(out, signature.data(), INTL_ECDSA_SIGNATURE_SIZE);
      return true;
    case INTL_ECDSA_COUPLE_VALUE:
      if (coupleValue.empty()) return false;
      memcpy(out, coupleValue.data(), kCoupleValueSize);
      return true;
    default:
      return false;
  }
}

}  // namespace algointl

namespace {

bool Generate(ECDSAState& s, UINT mode) {
  if (!s.hasCurve) return false;
  if (mode == INTL_ECDSA_GENERATE_PRIVATE_KEY) {
    if (!s.generator) return false;
    BN d = NewBN();
    // The draw covers 0 to n-1, and zero is not a valid private number.
    do {
      if (!BN_priv_rand_range(d.get(), s.curve.Order())) return false;
    } while (BN_is_zero(d.get()));
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    s.privateKey = std::move(d);
    // The old point does not match the new number. A caller who wants the public key must ask for
    // INTL_ECDSA_DERIVE_PUBLIC_KEY next.
    s.publicKey.reset();
    return true;
  }
  if (mode == INTL_ECDSA_DERIVE_PUBLIC_KEY) {
    if (!s.privateKey) return false;
    s.publicKey = s.curve.Multiply(s.privateKey.get());
    return s.publicKey != nullptr;
  }
  return false;
}

// The low-level key of OpenSSL's own ECDSA (EVP_PKEY_sign ends in the same
// call): it takes the shared group and the number as they are, where an
// EVP key would rebuild the group from its name and want the public point
// worked out, several times the cost of the signature itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct ECKeyFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }  // clears the private number
};
using ECKey = std::unique_ptr<EC_KEY, ECKeyFree>;
struct ECSigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using ECSig = std::unique_ptr<ECDSA_SIG, ECSigFree>;

// EC_KEY_set_group makes its own copy of the group, so the key does not depend on how long the
// curve lives.
ECKey KeyOn(const Curve& curve) {
  ECKey key(EC_KEY_new());
  if (!key || !EC_KEY_set_group(key.get(), curve.Group())) return nullptr;
  return key;
}

bool Sign(ECDSAState& s) {
  // The generator has to be set but is not used further: ECDSA_do_sign draws its nonce from
  // OpenSSL's own generator.
  if (!s.hasCurve || !s.privateKey || !s.generator || s.hashLength == 0 || s.hash.empty()) return false;
  ECKey key = KeyOn(s.curve);
  if (!key || !EC_KEY_set_private_key(key.get(), s.privateKey.get())) return false;
  ECSig sig(ECDSA_do_sign(s.hash.data(), int(s.hashLength), key.get()));
  if (!sig) return false;
  // These point into sig and are not owned here, so they must be written out while sig lives.
  const BIGNUM *r, *sv;
  ECDSA_SIG_get0(sig.get(), &r, &sv);
  s.signature.assign(INTL_ECDSA_SIGNATURE_SIZE, 0);
  return s.curve.PutScalar(r, s.signature.data()) && s.curve.PutScalar(sv, s.signature.data() + INTL_EC_FIELD_SIZE);
}

bool Verify(ECDSAState& s) {
  if (!s.hasCurve || !s.publicKey || s.signature.empty() || s.hashLength == 0 || s.hash.empty()) return false;
  BN r = s.curve.Scalar(s.signature.data());
  BN sv = s.curve.Scalar(s.signature.data() + INTL_EC_FIELD_SIZE);
  // Both halves must be in [1, n-1]; zero or a value from n upwards is refused before any curve
  // arithmetic.
  if (!s.curve.ValidScalar(r.get()) || !s.curve.ValidScalar(sv.get())) return false;
  ECSig sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes the numbers over only on success. Releasing them earlier would leak them
  // on failure, and not releasing them afterwards would free them twice.
  if (!sig || !ECDSA_SIG_set0(sig.get(), r.get(), sv.get())) return false;
  r.release();
  sv.release();
  ECKey key = KeyOn(s.curve);
  // ECDSA_do_verify gives 0 for a mismatch and -1 for an error, so the result is compared with 1;
  // as a plain condition an error would count as a valid signature.
  return key && EC_KEY_set_public_key(key.get(), s.publicKey.get()) &&
         ECDSA_do_verify(s.hash.data(), int(s.hashLength), sig.get(), key.get()) == 1;
}
#pragma GCC diagnostic pop

}  // namespace

OV_EXPORT HANDLE ECDSAAcquireState(UINT uMode) { return AcquireStateOf<ECDSAState>(uMode); }

OV_EXPORT BOOL ECDSAReleaseState(HANDLE hState) { return ReleaseStateOf<ECDSAState>(hState); }

OV_EXPORT BOOL ECDSASetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return WithState<ECDSAState>(hState, [&](ECDSAState& s) { return s.SetValue(pValue, uKind); });
}

OV_EXPORT BOOL ECDSAGetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return WithState<ECDSAState>(hState, [&](ECDSAState& s) { return s.GetValue(pBuffer, uKind); });
}

OV_EXPORT BOOL ECDSAGenerateParameters(HANDLE hState, UINT uMode) {
  return WithState<ECDSAState>(hState, [&](ECDSAState& s) { return Generate(s, uMode); });
}

OV_EXPORT BOOL ECDSASignHash(HANDLE hState) { return WithState<ECDSAState>(hState, Sign); }

OV_EXPORT BOOL ECDSAVerifySignature(HANDLE hState) { return WithState<ECDSAState>(hState, Verify); }

OV_EXPORT BOOL ECDHCalculateSharedSecret(const BYTE* pParameters, const BYTE* pPointPart, const BYTE* pPrivateKey,
                                         const BYTE* pPublicKey, BYTE* pSecret) {
  return GuardBool([&] {
    if (!pParameters || !pPrivateKey || !pPublicKey || !pSecret) return false;
    // The second pointer is optional and adds no data. If given, it must point into the same
    // record at the fixed offset, since only pParameters is read.
    if (pPointPart && pPointPart != pParameters + INTL_ECDSA_POINT_PART_OFFSET) return false;
    Curve curve;
    if (!curve.Read(pParameters, false)) return false;
    BN d = curve.Scalar(pPrivateKey);
    if (!curve.ValidScalar(d.get())) return false;
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    // Null for a point off the curve. Multiplying such a point would work in another group, whose
    // order may be small.
    Point peer = curve.ReadPoint(pPublicKey);
    if (!peer) return false;
    // Null also when the product is the point at infinity, which has no x to return.
    Point shared = curve.Multiply(peer.get(), d.get());
    if (!shared) return false;
    BN x = NewBN();
    if (!EC_POINT_get_affine_coordinates(curve.Group(), shared.get(), x.get(), nullptr, nullptr)) return false;
    // The secret is the x coordinate alone, big-endian and padded to the field's length, so
    // leading zeros stay. On a 521-bit field that is 66 bytes.
    return BNToPaddedBE(x.get(), pSecret, curve.FieldBytes());
  });
}

OV_EXPORT BOOL ECDSATestOnStandartParameters(void) { return ECDSASelfTest(); }
