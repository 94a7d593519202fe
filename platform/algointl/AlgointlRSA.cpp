// RSA over OpenSSL: key pairs, PKCS#1 v1.5 and PSS signatures, PKCS#1 v1.5
// and OAEP encryption, on the records of IntlRecords.h.

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "AlgointlCommon.h"

using namespace algointl;

namespace {

// Keeps RSA keys and signatures as fixed-size records of word-counted fields, and builds an
// OpenSSL key from them afresh for each operation. A caller acquires a state, sets the parameters,
// supplies or generates keys, sets a hash and then signs or verifies, with results read back from
// the state. Encryption and decryption use the same stored keys but write straight to the caller's
// buffers. The parameters come early because they fix the modulus size and the length of the hash
// to copy.
constexpr int kFieldCount = 8;
// The order is the field order of the key records: the modulus and public exponent come first, so
// a public record is a prefix of the private one. Reordering would break every loop that uses the
// index as a field offset.
const char* const kParamNames[kFieldCount] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
    OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};

// One state gathers all inputs and results of an operation. Empty buffers mean "not set", which
// the operations test before using them.
struct RSAState : StateBase {
  static constexpr StateTag kTag = StateTag::RSA;
  explicit RSAState(UINT m) : StateBase(kTag), mode(m) {}
  UINT mode;
  bool hasParameters = false;
  IntlRSAParameters parameters{};
  SecureBytes privateKey;  // INTL_RSA_PRIVATE_KEY_SIZE when set
  std::vector<uint8_t> publicKey;
  std::vector<uint8_t> signature;
  std::vector<uint8_t> hash;
  HANDLE generator = nullptr;
  uint32_t scheme = INTL_RSA_SCHEME_PKCS1;
};

bool ValidParameters(const IntlRSAParameters& p) {
  // Whole bytes are required because signature buffers are sized as dwModulusBits / 8. A digest
  // size without a matching digest is refused here, so later DigestOfBits calls on stored
  // parameters find one.
  return p.dwModulusBits >= INTL_RSA_MIN_MODULUS_BITS && p.dwModulusBits <= INTL_RSA_MAX_MODULUS_BITS &&
         p.dwModulusBits % 8 == 0 && DigestOfBits(p.dwHashBits) != nullptr;
}

// A field -> BIGNUM; null when the field is malformed.
BN FieldNumber(const uint8_t* field) {
  uint32_t words = intl::ReadU32(field);
  // The word count comes from the caller's record, so it is bounded before any of the words are
  // read.
  if (words == 0 || words > INTL_RSA_FIELD_MAX_WORDS) return nullptr;
  return BNFromWords(field + 4, words);
}

bool NumberField(const BIGNUM* b, uint8_t* field) {
  uint32_t words = intl::WordCount(uint32_t(BN_num_bits(b)));
  // Zero still takes one word, because FieldNumber refuses a count of zero and the field could not
  // be read back.
  if (words == 0) words = 1;
  if (words > INTL_RSA_FIELD_MAX_WORDS) return false;
  // Clearing the whole field first leaves the unused tail as zeros, so records of the same key
  // compare equal bytewise.
  memset(field, 0, INTL_RSA_FIELD_SIZE);
  intl::WriteU32(field, words);
  return BNToWords(b, words, field + 4, INTL_RSA_FIELD_SIZE - 4);
}

// Builds a key from the first `fields` fields of a record (2: public key).
PKey KeyFromRecord(const uint8_t* record, int fields) {
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!bld) return nullptr;
  // The builder keeps pointers to these numbers until OSSL_PARAM_BLD_to_param runs, so they must
  // live outside the loop.
  BN numbers[kFieldCount];
  for (int i = 0; i < fields; ++i) {
    numbers[i] = FieldNumber(record + i * INTL_RSA_FIELD_SIZE);
    if (!numbers[i]) return nullptr;
    // From index 2 on the fields are secret, so they are flagged for OpenSSL's constant-time
    // arithmetic.
    if (i >= 2) BN_set_flags(numbers[i].get(), BN_FLG_CONSTTIME);
    if (!OSSL_PARAM_BLD_push_BN(bld.get(), kParamNames[i], numbers[i].get())) return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  if (!params) return nullptr;
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, fields > 2 ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return nullptr;
  return PKey(key);
}

// Compares the real bit length of the modulus, so a 2047-bit modulus does not pass for 2048.
bool ModulusMatches(const RSAState& s, EVP_PKEY* key) { return EVP_PKEY_get_bits(key) == int(s.parameters.dwModulusBits); }

bool SetPadding(EVP_PKEY_CTX* ctx, const RSAState& s, bool sign) {
  const EVP_MD* md = DigestOfBits(s.parameters.dwHashBits);
  if (sign) {
    // Only the PSS scheme selects PSS; the other accepted values sign with PKCS#1 v1.5. The salt
    // is as long as the digest, so signing and verifying must both come through here to agree.
    if (s.scheme == INTL_RSA_SCHEME_PSS) {
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 && EVP_PKEY_CTX_set_signature_md(ctx, md) > 0 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) > 0 && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) > 0;
    }
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 && EVP_PKEY_CTX_set_signature_md(ctx, md) > 0;
  }
  return false;
}

bool SetEncryptionPadding(EVP_PKEY_CTX* ctx, const RSAState& s, bool oaep) {
  if (!oaep) return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
  const EVP_MD* md = DigestOfBits(s.parameters.dwHashBits);
  // One digest serves both the OAEP label hash and the mask generation, and the other side must
  // use the same pair.
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 && EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) > 0 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) > 0;
}

bool Generate(RSAState& s) {
  // Both the parameters and a generator handle must have been set beforehand.
  if (!s.hasParameters || !s.generator) return false;
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), int(s.parameters.dwModulusBits)) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
    return false;
  PKey key(raw);
  SecureBytes record(INTL_RSA_PRIVATE_KEY_SIZE);
  for (int i = 0; i < kFieldCount; ++i) {
    BIGNUM* b = nullptr;
    // With b null on entry, OpenSSL allocates the number and the caller owns it, hence the wrapper
    // on the next line.
    if (!EVP_PKEY_get_bn_param(key.get(), kParamNames[i], &b)) return false;
    BN owned(b);
    if (!NumberField(owned.get(), record.data() + i * INTL_RSA_FIELD_SIZE)) return false;
  }
  // The state changes only after all eight fields are exported, so a failure part-way leaves the
  // previous keys in place. The public key is the first INTL_RSA_PUBLIC_KEY_SIZE bytes of the same
  // record.
  s.privateKey.Assign(record.data(), record.size());
  s.publicKey.assign(record.data(), record.data() + INTL_RSA_PUBLIC_KEY_SIZE);
  return true;
}

bool CheckPrivate(const uint8_t* record, const RSAState& s) {
  PKey key = KeyFromRecord(record, kFieldCount);
  // The modulus size is compared only if parameters are already set, so setting them first makes
  // the check stricter.
  if (!key || (s.hasParameters && !ModulusMatches(s, key.get()))) return false;
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // Confirms that the private and public halves belong together, which building the key alone does
  // not show.
  return ctx && EVP_PKEY_pairwise_check(ctx.get()) > 0;
}

bool Sign(RSAState& s) {
  // The hash length is tested again because parameters may have changed since the hash was copied:
  // a 20-byte hash no longer fits once dwHashBits is 256.
  if (!s.hasParameters || s.privateKey.empty() || s.hash.size() != s.parameters.dwHashBits / 8) return false;
  PKey key = KeyFromRecord(s.privateKey.data(), kFieldCount);
  if (!key || !ModulusMatches(s, key.get())) return false;
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || !SetPadding(ctx.get(), s, true)) return false;
  std::vector<uint8_t> sig(s.parameters.dwModulusBits / 8);
  size_t len = sig.size();
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, s.hash.data(), s.hash.size()) <= 0) return false;
  // OpenSSL gives big-endian bytes, while the record holds a word-counted number, so the signature
  // passes through a BIGNUM. Leading zero bytes are lost on the way, and Verify puts them back.
  BN b(BN_bin2bn(sig.data(), int(len), nullptr));
  s.signature.assign(INTL_RSA_SIGNATURE_SIZE, 0);
  return b && NumberField(b.get(), s.signature.data());
}

bool Verify(RSAState& s) {
  if (!s.hasParameters || s.publicKey.size() != INTL_RSA_PUBLIC_KEY_SIZE || s.signature.empty() ||
      s.hash.size() != s.parameters.dwHashBits / 8)
    return false;
  PKey key = KeyFromRecord(s.publicKey.data(), 2);
  BN sigNumber = FieldNumber(s.signature.data());
  if (!key || !sigNumber || !ModulusMatches(s, key.get())) return false;
  std::vector<uint8_t> sig(s.parameters.dwModulusBits / 8);
  // EVP_PKEY_verify expects exactly the modulus length, so a 2048-bit key needs 256 bytes even
  // when the number is shorter. A signature number too large for that width is refused.
  if (!BNToPaddedBE(sigNumber.get(), sig.data(), sig.size())) return false;
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // A mismatch gives 0 and an error may give a negative value, so only exactly 1 counts as
  // verified.
  return ctx && EVP_PKEY_verify_init(ctx.get()) > 0 && SetPadding(ctx.get(), s, true) &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), s.hash.data(), s.hash.size()) == 1;
}

bool SetValue(RSAState& s, const void* value, UINT kind) {
  if (value == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(value);
  switch (kind) {
    case INTL_RSA_PARAMETERS: {
      IntlRSAParameters p;
      // Copied to a local first, so refused parameters leave the current ones unchanged.
      memcpy(&p, value, sizeof(p));
      if (!ValidParameters(p)) return false;
      s.parameters = p;
      s.hasParameters = true;
      return true;
    }
    case INTL_RSA_PRIVATE_KEY:
      // A check state tests the whole pair, while other states test only that the first two fields
      // are well formed. A bad private part then shows up when the key is used.
      if (s.mode == INTL_STATE_CHECK && !CheckPrivate(bytes, s)) return false;
      if (!FieldNumber(bytes) || !FieldNumber(bytes + INTL_RSA_FIELD_SIZE)) return false;
      s.privateKey.Assign(bytes, INTL_RSA_PRIVATE_KEY_SIZE);
      return true;
    case INTL_RSA_PUBLIC_KEY: {
      PKey key = KeyFromRecord(bytes, 2);
      if (!key || (s.hasParameters && !ModulusMatches(s, key.get()))) return false;
      // In a check state the public key must be the private key's own.
      if (s.mode == INTL_STATE_CHECK && !s.privateKey.empty() &&
          !Equal(s.privateKey.data(), bytes, INTL_RSA_PUBLIC_KEY_SIZE))
        return false;
      s.publicKey.assign(bytes, bytes + INTL_RSA_PUBLIC_KEY_SIZE);
      return true;
    }
    case INTL_RSA_GENERATOR:
      s.generator = GeneratorFrom(value);
      return s.generator != nullptr;
    case INTL_RSA_SIGNATURE:
      if (!FieldNumber(bytes)) return false;
      s.signature.assign(bytes, bytes + INTL_RSA_SIGNATURE_SIZE);
      return true;
    case INTL_RSA_HASH:
      // The parameters say how many bytes to read from the caller, so without them the hash cannot
      // be copied: 256 bits read 32 bytes.
      if (!s.hasParameters) return false;
      s.hash.assign(bytes, bytes + s.parameters.dwHashBits / 8);
      return true;
    case INTL_RSA_SCHEME: {
      uint32_t w;
      memcpy(&w, value, 4);
      if (w != INTL_RSA_SCHEME_PKCS1 && w != INTL_RSA_SCHEME_PSS && w != INTL_RSA_SCHEME_OAEP) return false;
      s.scheme = w;
      return true;
    }
    default:
      return false;
  }
}

bool GetValue(const RSAState& s, void* buffer, UINT kind) {
  // The buffer's size is not passed in, so the caller must provide the full record size for the
  // kind asked for. Kinds not listed, such as the hash and the generator, cannot be read back.
  if (buffer == nullptr) return false;
  switch (kind) {
    case INTL_RSA_PARAMETERS:
      if (!s.hasParameters) return false;
      memcpy(buffer, &s.parameters, sizeof(s.parameters));
      return true;
    case INTL_RSA_PRIVATE_KEY:
      if (s.privateKey.empty()) return false;
      memcpy(buffer, s.privateKey.data(), INTL_RSA_PRIVATE_KEY_SIZE);
      return true;
    case INTL_RSA_PUBLIC_KEY:
      if (s.publicKey.empty()) return false;
      memcpy(buffer, s.publicKey.data(), INTL_RSA_PUBLIC_KEY_SIZE);
      return true;
    case INTL_RSA_SIGNATURE:
      if (s.signature.empty()) return false;
      memcpy(buffer, s.signature.data(), INTL_RSA_SIGNATURE_SIZE);
      return true;
    default:
      return false;
  }
}

}  // namespace

OV_EXPORT HANDLE RSAAcquireState(UINT uMode) { return AcquireStateOf<RSAState>(uMode); }

OV_EXPORT BOOL RSAReleaseState(HANDLE hState) { return ReleaseStateOf<RSAState>(hState); }

OV_EXPORT BOOL RSASetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return WithState<RSAState>(hState, [&](RSAState& s) { return SetValue(s, pValue, uKind); });
}

OV_EXPORT BOOL RSAGetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return WithState<RSAState>(hState, [&](RSAState& s) { return GetValue(s, pBuffer, uKind); });
}

OV_EXPORT BOOL RSAGenerateParameters(HANDLE hState, UINT uMode) {
  // The mode is tested before Generate runs, so an unknown mode leaves existing keys alone.
  return WithState<RSAState>(hState, [&](RSAState& s) { return uMode == INTL_RSA_GENERATE_KEY_PAIR && Generate(s); });
}

OV_EXPORT BOOL RSASignHash(HANDLE hState) { return WithState<RSAState>(hState, Sign); }

OV_EXPORT BOOL RSAVerifySignature(HANDLE hState) { return WithState<RSAState>(hState, Verify); }

OV_EXPORT BOOL RSAEncryptData(HANDLE hState, const BYTE* pData, UINT uLength, BYTE* pOutput, UINT* pOutputLength) {
  return GuardBool([&] {
    RSAState* s = StateOf<RSAState>(hState);
    if (!s || !s->hasParameters || s->publicKey.empty() || !pData || !pOutput) return false;
    PKey key = KeyFromRecord(s->publicKey.data(), 2);
    if (!key) return false;
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // EVP_PKEY_encrypt takes len as the room in pOutput, so the caller's buffer must hold a full
    // modulus: 256 bytes for a 2048-bit key.
    size_t len = size_t(EVP_PKEY_get_size(key.get()));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        !SetEncryptionPadding(ctx.get(), *s, s->scheme == INTL_RSA_SCHEME_OAEP) ||
        EVP_PKEY_encrypt(ctx.get(), pOutput, &len, pData, uLength) <= 0)
      return false;
    if (pOutputLength) *pOutputLength = UINT(len);
    return true;
  });
}

OV_EXPORT BOOL RSADecryptData(HANDLE hState, const BYTE* pData, UINT uLength, BYTE* pWork, UINT* pResultLength,
                              UINT uMode) {
  return GuardBool([&] {
    RSAState* s = StateOf<RSAState>(hState);
    if (!s || !s->hasParameters || s->privateKey.empty() || !pData || !pWork || !pResultLength) return false;
    if (uMode != INTL_RSA_DECRYPT_PKCS1 && uMode != INTL_RSA_DECRYPT_OAEP) return false;
    PKey key = KeyFromRecord(s->privateKey.data(), kFieldCount);
    // An RSA ciphertext is as long as the modulus, so other lengths are refused before decryption.
    if (!key || uLength != UINT(EVP_PKEY_get_size(key.get()))) return false;
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    SecureBytes out(uLength);
    size_t len = out.size();
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        !SetEncryptionPadding(ctx.get(), *s, uMode == INTL_RSA_DECRYPT_OAEP) ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &len, pData, uLength) <= 0)
      return false;
    // Decryption goes through a modulus-sized buffer because OpenSSL may want that much room;
    // pWork receives only the len bytes of the message, and nothing on failure.
    memcpy(pWork, out.data(), len);
    *pResultLength = UINT(len);
    return true;
  });
}

OV_EXPORT BOOL RSASelfTest(void) {
  return GuardBool([] {
    // A sign-verify round on a fresh 1024-bit key.
    HANDLE h = RSAAcquireState(INTL_STATE_COMPUTE);
    if (!h) return false;
    IntlRSAParameters p{1024, 256};
    HANDLE gen = h;  // any non-null generator will do for the round
    uint8_t hash[32] = {1, 2, 3};
    // The order follows the state's rules: the parameters come first, since key generation and the
    // hash copy both depend on them.
    bool ok = RSASetStateParameters(h, &p, INTL_RSA_PARAMETERS) && RSASetStateParameters(h, &gen, INTL_RSA_GENERATOR) &&
              RSAGenerateParameters(h, INTL_RSA_GENERATE_KEY_PAIR) && RSASetStateParameters(h, hash, INTL_RSA_HASH) &&
              RSASignHash(h) && RSAVerifySignature(h);
    // One flipped bit must make the old signature fail, which catches a verifier that accepts
    // everything.
    hash[0] ^= 1;
    ok = ok && RSASetStateParameters(h, hash, INTL_RSA_HASH) && !RSAVerifySignature(h);
    // Released on both outcomes, as ok gathers the results without an early return.
    RSAReleaseState(h);
    return ok;
  });
}
