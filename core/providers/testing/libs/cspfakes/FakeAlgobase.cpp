// Fake algobase: toy stand-ins of the national algorithms with the state
// model of the real library. Every "cipher" is a keyed XOR stream (so the
// same call decrypts), every hash and MAC a keyed FNV digest; signatures
// and public keys are simple functions of the key that verification can
// recompute. Good for testing the facade's logic, not the algorithms.

#include <stdlib.h>

#include "FakeRecorder.h"
#include "algobase/Dstu4145Api.h"
#include "algobase/Dstu4145PrngApi.h"
#include "algobase/Dstu7564Api.h"
#include "algobase/Dstu7624Api.h"
#include "algobase/Dstu8845Api.h"
#include "algobase/EcdhApi.h"
#include "algobase/Gost28147Api.h"
#include "algobase/Gost34311Api.h"
#include "algobase/PbkdfApi.h"

// FakeLog finds its controls under this prefix, as FakeBaseReset or FakeBaseSetFail, so it must
// match the one FakeCSPTest passes. The entry points below report to the recorder first; where
// they test its answer, true means a scripted failure, and they return before touching any state.
FAKE_RECORDER_EXPORTS(FakeBase)

namespace {

typedef std::vector<BYTE> Bytes;

// Fills n output bytes in groups of eight, hashing the whole input again for each group with a
// start value that depends on the group offset and the seed. For n = 12, the group at 0 gives 8
// bytes and the group at 8 gives 4. The length n is not mixed in, so a short digest is a prefix of
// a longer one with the same input and seed; callers use different seeds to keep algorithms apart.
void Digest(const Bytes& in, BYTE* out, size_t n, uint64_t seed) {
  for (size_t i = 0; i < n; i += 8) {
    uint64_t h = 1469598103934665603ULL ^ seed ^ (i * 0x9E3779B97F4A7C15ULL);
    for (BYTE b : in) h = (h ^ b) * 1099511628211ULL;
    h ^= h >> 29;
    for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<BYTE>(h >> (8 * k));
  }
}

// Joins the parts without lengths or separators, so moving a byte from the end of one part to the
// start of the next gives the same result. A null part is left out whole: a null S-box digests
// differently from 64 zero bytes.
Bytes Cat(std::initializer_list<std::pair<const void*, size_t>> parts) {
  Bytes r;
  for (auto& p : parts)
    if (p.first) r.insert(r.end(), static_cast<const BYTE*>(p.first), static_cast<const BYTE*>(p.first) + p.second);
  return r;
}

// ---- The generator ----
struct Prng {
  // Must not be zero, because the xorshift steps in Fill would then yield zeros for good. This
  // start value serves states that were acquired but not seeded.
  uint64_t x = 88172645463325252ULL;
  int nKinds = 0;
  int nLocks = 0;
};

// Takes one xorshift step per byte and keeps the low byte. The state moves on, so two calls of 16
// bytes give the same stream as one call of 32.
void Fill(Prng* p, BYTE* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    p->x ^= p->x << 13;
    p->x ^= p->x >> 7;
    p->x ^= p->x << 17;
    out[i] = static_cast<BYTE>(p->x);
  }
}

// Derives the state from the inputs alone, so equal inputs replay an equal sequence. Eight bytes
// of seed, eight of date and time, 32 of key and 64 of S-box are read, except for parts that are
// null.
void Seed(Prng* p, const BYTE* seed, const BYTE* dateTime, const BYTE* key, const BYTE* sbox) {
  BYTE h[8];
  Digest(Cat({{seed, 8}, {dateTime, 8}, {key, 32}, {sbox, 64}}), h, 8, 1);
  memcpy(&p->x, h, 8);
  // Keeps the state off zero, where the generator would be stuck.
  if (!p->x) p->x = 1;
}

// ---- GOST 28147: one self-contained block ----
const size_t kSBoxAt = 32, kMacAt = 4136, kPosAt = 4144, kHasKeyAt = 4152;
// The state is one flat allocation without pointers, so a byte copy of it is a complete copy. The
// key takes bytes 0 to 31 and the S-box 32 to 95; the MAC, position and key flag sit at the
// offsets above, which must stay inside GOST28147_STATE_BYTES and clear of the IV.
BYTE* Block(HANDLE h) { return static_cast<BYTE*>(h); }
// One stream byte from the key, IV, S-box and position; the data does not feed back. The last term
// is cut to a byte: position 2 with salt 7 gives 2 * 131 + 7 = 269, which contributes 13. Encrypt
// and decrypt must pass the same salt.
BYTE Gamma(const BYTE* s, uint64_t pos, BYTE salt) {
  return static_cast<BYTE>(s[pos % 32] ^ s[GOST28147_STATE_IV_OFFSET + pos % 8] ^ s[kSBoxAt + pos % 64] ^
                           (pos * 131 + salt));
}

// ---- GOST 34.311 and its HMAC ----
struct Hash3411 {
  BYTE sbox[64] = {};
  BYTE sv[32] = {};
  BYTE key[32] = {};
  BYTE out[32] = {};
  bool bFinal = false, bKey = false;
  Bytes data;
};

// ---- DSTU 4145 ----
struct D4 {
  UINT mode = 0;
  bool bParams = false;
  DSTU4145Parameters p = {};
  DSTU4145ParametersRecord r = {};
  Bytes dense, priv, pub, sig, hash, R, S;
  UINT words = 0;
  HANDLE gen = nullptr;
};

// Reads the field size in bits from the first four bytes of the dense block, in native byte order,
// and rounds up to bytes: 163 bits give (163 + 7) / 8 = 21.
size_t DensePublicLength(const D4* d) {
  uint32_t bits = 0;
  if (d->dense.size() >= 4) memcpy(&bits, d->dense.data(), 4);
  return (bits + 7) / 8;
}

// Repeats the private key over n bytes and mixes in the index, so a private byte 0x10 at index 1
// becomes 0x10 ^ 0x5A ^ 1 = 0x4B. The private key must not be empty, since its size is the
// divisor.
Bytes PublicOf(const Bytes& priv, size_t n) {
  Bytes pub(n);
  for (size_t i = 0; i < n; ++i) pub[i] = static_cast<BYTE>(priv[i % priv.size()] ^ 0x5A ^ i);
  if (n && n != 76) pub[n - 1] = priv.back();  // dense keys: the test chooses the last byte
  return pub;
}

// Built from the hash and the public key, which lets a verifier recompute it without the private
// key. Shorter inputs repeat, so a 32-byte hash is used twice; bytes past 64 have no effect.
// Neither input may be empty.
Bytes SignatureOf(const Bytes& hash, const Bytes& pub) {
  Bytes sig(64);
  for (size_t i = 0; i < 64; ++i) sig[i] = static_cast<BYTE>(hash[i % hash.size()] ^ pub[i % pub.size()]);
  return sig;
}

// ---- DSTU 7564 and its HMAC ----
struct H7564 {
  DWORD bits = 256;
  bool bSBox = false, bKey = false;
  Bytes key, data, out;
};

// ---- DSTU 7624 / DSTU 8845 ----
struct C7624 {
  DWORD blockBits = 128, keyBits = 128, macBits = 128;
  Bytes key, iv, mac, sbox;
  uint64_t pos = 0;
};

// Key and IV repeat over their own lengths, and an empty one contributes 0. The position term is
// cut to a byte, so position 2 adds 2 * 13 + 1 = 27.
BYTE Stream(const C7624* c, uint64_t pos) {
  BYTE k = c->key.empty() ? 0 : c->key[pos % c->key.size()];
  BYTE v = c->iv.empty() ? 0 : c->iv[pos % c->iv.size()];
  return static_cast<BYTE>(k ^ v ^ (pos * 13 + 1));
}

// Without bAdvance the stream starts at 0 and the state stays unchanged, so a second call on the
// same data undoes the first. With it, the position carries over between calls and has to be set
// back before decrypting. The attribute is needed because the callers drop out when
// FAKE_NO_OPTIONAL is defined.
[[maybe_unused]] void XorStream(C7624* c, BYTE* data, size_t n, bool bAdvance) {
  uint64_t pos = bAdvance ? c->pos : 0;
  for (size_t i = 0; i < n; ++i) data[i] ^= Stream(c, pos + i);
  if (bAdvance) c->pos += n;
}

// Covers key, IV and data, with the length taken from macBits. The old tag is not part of the
// input, so out may be the state's own mac. The seed separates the modes.
[[maybe_unused]] void MacOf(const C7624* c, const BYTE* data, size_t n, uint64_t seed, Bytes& out) {
  out.assign(c->macBits / 8, 0);
  Digest(Cat({{c->key.data(), c->key.size()}, {c->iv.data(), c->iv.size()}, {data, n}}), out.data(), out.size(), seed);
}

}  // namespace

extern "C" {

// The self tests and the other entry points without a toy behaviour answer
// from FakeAlgobaseEntries.cpp.

// ---- DSTU 4145 ----
OV_EXPORT HANDLE DSTU4145AcquireState(UINT mode, DWORD reserved) {
  if (FakeLibraryRecorder().Call("DSTU4145AcquireState", mode, reserved)) return nullptr;
  D4* d = new D4();
  d->mode = mode;
  return d;
}

OV_EXPORT BOOL DSTU4145ReleaseState(HANDLE state) {
  // The recorder's answer is ignored, so a scripted failure cannot keep the state from being
  // freed.
  FakeLibraryRecorder().Call("DSTU4145ReleaseState", state);
  delete static_cast<D4*>(state);
  return TRUE;
}

OV_EXPORT BOOL DSTU4145SetStateParameters(HANDLE state, const void* value, UINT kind) {
  char name[64];
  // Logs under the name plus the kind's low 16 bits, so a test can count or fail one kind on its
  // own, such as DSTU4145SetStateParameters.5.
  snprintf(name, sizeof(name), "DSTU4145SetStateParameters.%u", kind & 0xFFFF);
  if (FakeLibraryRecorder().Call(name, state, value, kind)) return FALSE;
  // Logged again under the plain name for tests that count across kinds. The answer is dropped
  // here, so a failure has to be scripted under the suffixed name, and a call that fails there
  // does not reach this entry.
  FakeLibraryRecorder().Call("DSTU4145SetStateParameters", state, value, kind);
  D4* d = static_cast<D4*>(state);
  // The kind carries a code in its low half and a byte length in its high half: 0x00400005 means
  // code 5 with 64 bytes. A length of 0 selects the default where a case has one.
  UINT base = kind & 0xFFFF, len = kind >> 16;
  const BYTE* v = static_cast<const BYTE*>(value);
  switch (base) {
    case DSTU4145_KIND_PARAMETERS:
      memcpy(&d->p, value, sizeof(d->p));
      // Refused after the copy but before bParams is set, so a fresh state still counts as having
      // no parameters.
      if (d->p.M == 0 || d->p.M == 0xDEAD) return FALSE;
      d->bParams = true;
      return TRUE;
    case DSTU4145_KIND_RECORD: memcpy(&d->r, value, sizeof(d->r)); return TRUE;
    case DSTU4145_KIND_PRIVATE_KEY: d->priv.assign(v, v + 32); return TRUE;
    case DSTU4145_KIND_PUBLIC_KEY: d->pub.assign(v, v + 76); return TRUE;
    // The value is the generator handle itself, not a pointer to one.
    case DSTU4145_KIND_GENERATOR: d->gen = const_cast<void*>(value); return TRUE;
    case DSTU4145_KIND_SIGNATURE: d->sig.assign(v, v + (len ? len : 64)); return TRUE;
    case DSTU4145_KIND_HASH: {
      // An explicit length wins, then the word count, then 32 bytes: 16 words give 64 bytes. The
      // length is fixed at this copy, so the word count has to be set before the hash.
      size_t n = len ? len : d->words ? 4 * d->words : 32;
      d->hash.assign(v, v + n);
      return TRUE;
    }
    case DSTU4145_KIND_COUPLE_R: d->R.assign(v, v + 76); return TRUE;
    case DSTU4145_KIND_HASH_WORDS: memcpy(&d->words, value, 4); return d->words >= 1 && d->words <= 16;
    case DSTU4145_KIND_DENSE_PARAMETERS:
      // The minimum also guarantees the four bytes that DensePublicLength reads.
      if (len < 32) return FALSE;
      d->dense.assign(v, v + len);
      d->bParams = true;
      return TRUE;
    // The length comes from the kind alone, and a key of no bytes is refused because PublicOf
    // divides by its size.
    case DSTU4145_KIND_DENSE_PRIVATE_KEY: d->priv.assign(v, v + len); return len > 0;
    case DSTU4145_KIND_DENSE_PUBLIC_KEY: d->pub.assign(v, v + len); return TRUE;
    case DSTU4145_KIND_DENSE_SIGNATURE: d->sig.assign(v, v + len); return TRUE;
  }
  return FALSE;
}

OV_EXPORT BOOL DSTU4145GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  if (FakeLibraryRecorder().Call("DSTU4145GetStateParameters", state, buffer, kind)) return FALSE;
  D4* d = static_cast<D4*>(state);
  UINT base = kind & 0xFFFF, len = kind >> 16;
  // Copies a stored value out. Without a length in the kind the whole value is written, so the
  // buffer must hold it. A longer length pads with zeros and a shorter one truncates: a 21-byte
  // key asked for as 32 bytes ends in 11 zeros. A value that was not set makes the call fail.
  auto put = [&](const Bytes& b) {
    if (b.empty()) return FALSE;
    size_t n = len ? len : b.size();
    memset(buffer, 0, n);
    memcpy(buffer, b.data(), n < b.size() ? n : b.size());
    return TRUE;
  };
  switch (base) {
    // A constant, available once parameters were accepted; it equals B[0] of
    // csptest::SomeParameters and is not calculated from the parameters.
    case DSTU4145_KIND_VALUE: {
      if (!d->bParams) return FALSE;
      uint32_t u = 0x1234;
      memcpy(buffer, &u, 4);
      return TRUE;
    }
    case DSTU4145_KIND_PRIVATE_KEY:
    case DSTU4145_KIND_DENSE_PRIVATE_KEY: return put(d->priv);
    case DSTU4145_KIND_PUBLIC_KEY:
    case DSTU4145_KIND_DENSE_PUBLIC_KEY: return put(d->pub);
    case DSTU4145_KIND_SIGNATURE:
    case DSTU4145_KIND_DENSE_SIGNATURE: return put(d->sig);
    case DSTU4145_KIND_COUPLE_R: return put(d->R);
  }
  return FALSE;
}

OV_EXPORT BOOL DSTU4145GenerateParameters(HANDLE state, UINT mode) {
  if (FakeLibraryRecorder().Call("DSTU4145GenerateParameters", state, mode)) return FALSE;
  D4* d = static_cast<D4*>(state);
  // The dense block, if set, decides the public key length; otherwise it is the fixed 76 bytes.
  // Private keys generated here are 32 bytes in both formats.
  size_t nPub = d->dense.empty() ? 76 : DensePublicLength(d);
  if (mode == DSTU4145_GENERATE_KEY_PAIR) {
    // A key pair needs the generator, so KIND_GENERATOR must be set first. Drawing the key
    // advances that generator for its other users too.
    if (!d->gen) return FALSE;
    d->priv.assign(32, 0);
    Fill(static_cast<Prng*>(d->gen), d->priv.data(), 32);
    d->pub = PublicOf(d->priv, nPub);
    return TRUE;
  }
  // Recomputes the public key from a private key already in the state; no generator is needed for
  // this.
  if (mode == DSTU4145_GENERATE_PUBLIC_KEY && !d->priv.empty()) {
    d->pub = PublicOf(d->priv, nPub);
    return TRUE;
  }
  return FALSE;
}

OV_EXPORT BOOL DSTU4145SignHash(HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU4145SignHash", state)) return FALSE;
  D4* d = static_cast<D4*>(state);
  // A generator is demanded but not drawn from, so the same key and hash give the same signature
  // each time.
  if (d->priv.empty() || d->hash.empty() || !d->gen) return FALSE;
  // The public key is derived from the private one, not read from pub, so signing works on a state
  // that was given no public key. The length choice must match DSTU4145GenerateParameters, or the
  // signature would not verify against the key made there.
  d->sig = SignatureOf(d->hash, PublicOf(d->priv, d->dense.empty() ? 76 : DensePublicLength(d)));
  return TRUE;
}

OV_EXPORT BOOL DSTU4145VerifySignature(HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU4145VerifySignature", state)) return FALSE;
  D4* d = static_cast<D4*>(state);
  // Rules out the empty inputs SignatureOf cannot take and a signature too short for the 64-byte
  // comparison below; bytes beyond 64 are ignored.
  if (d->pub.empty() || d->hash.empty() || d->sig.size() < 64) return FALSE;
  Bytes expected = SignatureOf(d->hash, d->pub);
  return memcmp(expected.data(), d->sig.data(), 64) == 0;
}

#ifndef FAKE_MISSING_REQUIRED
// A build with FAKE_MISSING_REQUIRED leaves this export out, which gives tests a library lacking
// an entry point. It bypasses the recorder, so it neither appears in the log nor can be scripted
// to fail.
OV_EXPORT BOOL DSTU4145Trace(const void*, UINT* trace, HANDLE) {
  *trace = 0;
  return TRUE;
}
#endif

// ---- Generator ----
OV_EXPORT HANDLE DSTU4145PseudoRNGInitialize(const BYTE* seed, const BYTE* dateTime, const BYTE* key, const BYTE* sbox) {
  if (FakeLibraryRecorder().Call("DSTU4145PseudoRNGInitialize", seed, dateTime, key, sbox)) return nullptr;
  Prng* p = new Prng();
  // The stream depends on these four inputs alone, so a test can replay it by initialising a
  // second generator with them.
  Seed(p, seed, dateTime, key, sbox);
  return p;
}

OV_EXPORT BOOL DSTU4145PseudoRNGDeinitialize(HANDLE prng) {
  FakeLibraryRecorder().Call("DSTU4145PseudoRNGDeinitialize", prng);
  delete static_cast<Prng*>(prng);
  return TRUE;
}

OV_EXPORT BOOL DSTU4145PseudoRNGGenerateSequence(BYTE* buffer, UINT size, HANDLE prng) {
  if (FakeLibraryRecorder().Call("DSTU4145PseudoRNGGenerateSequence", buffer, size, prng)) return FALSE;
  Fill(static_cast<Prng*>(prng), buffer, size);
  return TRUE;
}

// ---- Key agreement ----
OV_EXPORT BOOL ECDHCalculateSharedKey(const DSTU4145Parameters* parameters, const DSTU4145ParametersRecord* record,
                                      const BYTE* privateKey, const BYTE* peerPublicKey, const BYTE* ukm,
                                      const BYTE* sbox, const BYTE* startVector, BYTE* sharedKey) {
  if (FakeLibraryRecorder().Call("ECDHCalculateSharedKey", parameters, record, privateKey, peerPublicKey, ukm, sbox, startVector,
                   sharedKey))
    return FALSE;
  // Digests the private key and the peer's public key as they are, so two parties with swapped
  // roles do not arrive at the same value; equal results come from repeating the same inputs. The
  // domain parameters and record are logged but not mixed in. Null optional inputs are skipped by
  // Cat.
  Digest(Cat({{privateKey, 32}, {peerPublicKey, 76}, {ukm, 8}, {sbox, 64}, {startVector, 32}}), sharedKey, 32, 2);
  return TRUE;
}

OV_EXPORT BOOL ECDHUACalculateSharedKey(const DSTU4145Parameters* parameters, const DSTU4145ParametersRecord* record,
                                        const BYTE* privateKey, const BYTE* peerPublicKey, UINT cofactorMode,
                                        const BYTE* ukm, DWORD ukmLength, const BYTE* sbox, const BYTE* startVector,
                                        BYTE* sharedKey) {
  if (FakeLibraryRecorder().Call("ECDHUACalculateSharedKey", parameters, record, privateKey, peerPublicKey, cofactorMode, ukm,
                   ukmLength, sbox, startVector, sharedKey))
    return FALSE;
  // The cofactor mode goes into the seed, so modes 0 and 1 use seeds 3 and 4 and yield different
  // keys. The S-box and start vector are logged without affecting the result.
  Digest(Cat({{privateKey, 32}, {peerPublicKey, 76}, {ukm, ukmLength}}), sharedKey, 32, 3 + cofactorMode);
  return TRUE;
}

// ---- GOST 28147 ----
OV_EXPORT HANDLE GOST28147AcquireState(void) {
  if (FakeLibraryRecorder().Call("GOST28147AcquireState")) return nullptr;
  // Zeroed memory is the starting state: no key, position 0 and a zero S-box.
  return calloc(GOST28147_STATE_BYTES, 1);
}

OV_EXPORT BOOL GOST28147ReleaseState(HANDLE state) {
  FakeLibraryRecorder().Call("GOST28147ReleaseState", state);
  // Must stay paired with calloc in GOST28147AcquireState; the other state types use new and
  // delete.
  free(state);
  return TRUE;
}

OV_EXPORT BOOL GOST28147SetStateParameters(HANDLE state, const void* value, UINT kind) {
  if (FakeLibraryRecorder().Call("GOST28147SetStateParameters", state, value, kind)) return FALSE;
  BYTE* s = Block(state);
  switch (kind) {
    // The flag records that a key was set, whatever its bytes are; the cipher and MAC calls refuse
    // to run without it.
    case GOST28147_KIND_KEY: memcpy(s, value, 32); s[kHasKeyAt] = 1; break;
    case GOST28147_KIND_SBOX:
      // A null value selects a zero S-box instead of keeping the previous one.
      if (value) memcpy(s + kSBoxAt, value, 64); else memset(s + kSBoxAt, 0, 64);
      break;
    case GOST28147_KIND_IV: memcpy(s + GOST28147_STATE_IV_OFFSET, value, 8); break;
    // Returns directly, because falling out of the switch would clear the position just stored.
    case GOST28147_KIND_POSITION: memcpy(s + kPosAt, value, 8); return TRUE;
    default: return FALSE;
  }
  // A new key, S-box or IV restarts the stream. That is how a caller rewinds before decrypting
  // what it has encrypted.
  memset(s + kPosAt, 0, 8);
  return TRUE;
}

OV_EXPORT BOOL GOST28147GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  if (FakeLibraryRecorder().Call("GOST28147GetStateParameters", state, buffer, kind)) return FALSE;
  BYTE* s = Block(state);
  switch (kind) {
    case GOST28147_KIND_KEY: memcpy(buffer, s, 32); return TRUE;
    case GOST28147_KIND_SBOX: memcpy(buffer, s + kSBoxAt, 64); return TRUE;
    case GOST28147_KIND_IV: memcpy(buffer, s + GOST28147_STATE_IV_OFFSET, 8); return TRUE;
    case GOST28147_KIND_MAC: memcpy(buffer, s + kMacAt, 4); return TRUE;
    case GOST28147_KIND_POSITION: memcpy(buffer, s + kPosAt, 8); return TRUE;
  }
  return FALSE;
}

// Shared by both directions, since XOR with the same bytes undoes itself; name keeps them apart in
// the log. The pattern starts anew on each call and uses neither IV nor position.
static BOOL SSMode(const char* name, BYTE* data, UINT blocks, HANDLE state) {
  if (FakeLibraryRecorder().Call(name, data, blocks, state)) return FALSE;
  BYTE* s = Block(state);
  if (!s[kHasKeyAt]) return FALSE;
  // The count is in 8-byte blocks, so 3 blocks cover 24 bytes. The ull factor makes the product
  // 64-bit, so a large block count does not wrap.
  for (size_t i = 0; i < 8ull * blocks; ++i) data[i] ^= static_cast<BYTE>(s[i % 32] ^ s[kSBoxAt + i % 64] ^ (i % 8) * 29);
  return TRUE;
}
OV_EXPORT BOOL GOST28147EncryptDataSSMode(BYTE* data, UINT blocks, HANDLE state) {
  return SSMode("GOST28147EncryptDataSSMode", data, blocks, state);
}
OV_EXPORT BOOL GOST28147DecryptDataSSMode(BYTE* data, UINT blocks, HANDLE state) {
  return SSMode("GOST28147DecryptDataSSMode", data, blocks, state);
}

// Carries the position in the state, so 10 bytes followed by 6 give the same output as 16 at once.
// To decrypt, the caller first puts the position back, by setting the IV, the key or the position
// itself.
static BOOL GammaMode(const char* name, BYTE* data, UINT size, HANDLE state, BYTE salt) {
  if (FakeLibraryRecorder().Call(name, data, size, state)) return FALSE;
  BYTE* s = Block(state);
  if (!s[kHasKeyAt]) return FALSE;
  uint64_t pos;
  memcpy(&pos, s + kPosAt, 8);
  for (UINT i = 0; i < size; ++i) data[i] ^= Gamma(s, pos + i, salt);
  pos += size;
  memcpy(s + kPosAt, &pos, 8);
  return TRUE;
}
OV_EXPORT BOOL GOST28147EncryptDataGMode(BYTE* data, UINT size, HANDLE state) {
  return GammaMode("GOST28147EncryptDataGMode", data, size, state, 7);
}
OV_EXPORT BOOL GOST28147EncryptDataGOFBMode(BYTE* data, UINT size, HANDLE state) {
  return GammaMode("GOST28147EncryptDataGOFBMode", data, size, state, 11);
}
OV_EXPORT BOOL GOST28147DecryptDataGOFBMode(BYTE* data, UINT size, HANDLE state) {
  // Needs the salt of GOST28147EncryptDataGOFBMode, as a different one would not undo its stream.
  return GammaMode("GOST28147DecryptDataGOFBMode", data, size, state, 11);
}

OV_EXPORT BOOL GOST28147GetDataMAC(const BYTE* data, UINT size, HANDLE state) {
  if (FakeLibraryRecorder().Call("GOST28147GetDataMAC", data, size, state)) return FALSE;
  BYTE* s = Block(state);
  if (!s[kHasKeyAt]) return FALSE;
  // Writes a 4-byte MAC into the state, to be read with GOST28147_KIND_MAC. Each call digests its
  // own data alone and replaces the last MAC, so a message cannot be fed in pieces. The IV and
  // position are not covered.
  Digest(Cat({{s, 32}, {s + kSBoxAt, 64}, {data, size}}), s + kMacAt, 4, 4);
  return TRUE;
}

OV_EXPORT BOOL GOST28147WrapSharedKey(const BYTE* kek, const BYTE* sbox, const BYTE* cek, const BYTE* iv, HANDLE prng,
                                      BYTE* wrapped) {
  if (FakeLibraryRecorder().Call("GOST28147WrapSharedKey", kek, sbox, cek, iv, prng, wrapped)) return FALSE;
  // The wrapped form is 44 bytes: 32 bytes of masked key, then a 12-byte check over the plain key
  // and the wrapping key. The S-box, IV and generator are logged but leave the result unchanged.
  for (int i = 0; i < 32; ++i) wrapped[i] = cek[i] ^ kek[i];
  Digest(Cat({{cek, 32}, {kek, 32}}), wrapped + 32, 12, 5);
  return TRUE;
}

OV_EXPORT BOOL GOST28147UnwrapSharedKey(const BYTE* kek, const BYTE* sbox, const BYTE* wrapped, BYTE* cek) {
  if (FakeLibraryRecorder().Call("GOST28147UnwrapSharedKey", kek, sbox, wrapped, cek)) return FALSE;
  BYTE plain[32], check[12];
  for (int i = 0; i < 32; ++i) plain[i] = wrapped[i] ^ kek[i];
  Digest(Cat({{plain, 32}, {kek, 32}}), check, 12, 5);
  // Unmasked into a local buffer and checked first, so a wrong wrapping key or altered data leaves
  // the caller's cek untouched. The seed and part order must match the wrapping side.
  if (memcmp(check, wrapped + 32, 12) != 0) return FALSE;
  memcpy(cek, plain, 32);
  return TRUE;
}

// ---- GOST 34.311 ----
OV_EXPORT HANDLE GOST34311AcquireState(void) {
  if (FakeLibraryRecorder().Call("GOST34311AcquireState")) return nullptr;
  return new Hash3411();
}

OV_EXPORT BOOL GOST34311ReleaseState(HANDLE state) {
  FakeLibraryRecorder().Call("GOST34311ReleaseState", state);
  delete static_cast<Hash3411*>(state);
  return TRUE;
}

OV_EXPORT BOOL GOST34311SetStateParameters(HANDLE state, const void* value, UINT kind) {
  if (FakeLibraryRecorder().Call("GOST34311SetStateParameters", state, value, kind)) return FALSE;
  Hash3411* h = static_cast<Hash3411*>(state);
  if (kind == GOST34311_KIND_SBOX) {
    // As with the block cipher, null means a zero S-box.
    if (value) memcpy(h->sbox, value, 64); else memset(h->sbox, 0, 64);
  } else if (kind == GOST34311_KIND_START_VECTOR) {
    memcpy(h->sv, value, 32);
  } else {
    return FALSE;
  }
  // A new S-box or start vector begins a new message, dropping data already hashed. An unknown
  // kind has returned by now and leaves the message alone.
  h->data.clear();
  h->bFinal = false;
  return TRUE;
}

OV_EXPORT BOOL GOST34311GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  if (FakeLibraryRecorder().Call("GOST34311GetStateParameters", state, buffer, kind)) return FALSE;
  Hash3411* h = static_cast<Hash3411*>(state);
  if (kind != GOST34311_KIND_HASH) return FALSE;
  // Before finalisation the readable hash value is the start vector, not an error.
  memcpy(buffer, h->bFinal ? h->out : h->sv, 32);
  return TRUE;
}

OV_EXPORT BOOL GOST34311HashData(const BYTE* data, DWORD size, HANDLE state) {
  if (FakeLibraryRecorder().Call("GOST34311HashData", data, size, state)) return FALSE;
  Hash3411* h = static_cast<Hash3411*>(state);
  // Data arriving after finalisation starts a new message. The reset waits until here so that the
  // finished hash stays readable.
  if (h->bFinal) {
    h->data.clear();
    h->bFinal = false;
  }
  h->data.insert(h->data.end(), data, data + size);
  return TRUE;
}

OV_EXPORT BOOL GOST34311FinalizeHash(BYTE* hash, HANDLE state) {
  if (FakeLibraryRecorder().Call("GOST34311FinalizeHash", hash, state)) return FALSE;
  Hash3411* h = static_cast<Hash3411*>(state);
  // The collected data is kept, so finalising twice in a row gives the same hash.
  Digest(Cat({{h->sbox, 64}, {h->sv, 32}, {h->data.data(), h->data.size()}}), h->out, 32, 6);
  h->bFinal = true;
  // The output is optional; a caller that passes null reads the hash with GOST34311_KIND_HASH.
  if (hash) memcpy(hash, h->out, 32);
  return TRUE;
}

#ifndef FAKE_NO_OPTIONAL
// From here to the matching endif the entry points vanish when FAKE_NO_OPTIONAL is defined, which
// gives tests a library with the basic algorithms alone.
OV_EXPORT HANDLE GOST34311HMACAcquireState(void) {
  if (FakeLibraryRecorder().Call("GOST34311HMACAcquireState")) return nullptr;
  return new Hash3411();
}
OV_EXPORT BOOL GOST34311HMACReleaseState(HANDLE state) {
  FakeLibraryRecorder().Call("GOST34311HMACReleaseState", state);
  delete static_cast<Hash3411*>(state);
  return TRUE;
}
OV_EXPORT BOOL GOST34311HMACSetStateParameters(HANDLE state, const void* value, UINT kind) {
  if (FakeLibraryRecorder().Call("GOST34311HMACSetStateParameters", state, value, kind)) return FALSE;
  Hash3411* h = static_cast<Hash3411*>(state);
  switch (kind) {
    // Null is accepted and keeps the current S-box, which is zero in a fresh state;
    // GOST34311SetStateParameters clears it instead.
    case GOST34311HMAC_KIND_SBOX: if (value) memcpy(h->sbox, value, 64); return TRUE;
    case GOST34311HMAC_KIND_START_VECTOR: memcpy(h->sv, value, 32); return TRUE;
    // Setting the key is what starts a new message. Updates after a finalisation append to the old
    // data, so the key has to be set again between messages.
    case GOST34311HMAC_KIND_KEY: memcpy(h->key, value, 32); h->bKey = true; h->data.clear(); return TRUE;
  }
  return FALSE;
}
OV_EXPORT BOOL GOST34311HMACGetStateParameters(HANDLE state, void* buffer, UINT kind) {
  if (FakeLibraryRecorder().Call("GOST34311HMACGetStateParameters", state, buffer, kind)) return FALSE;
  Hash3411* h = static_cast<Hash3411*>(state);
  // There is no MAC to read until one was finalised, unlike the plain hash, which offers its start
  // vector.
  if (kind != GOST34311HMAC_KIND_MAC || !h->bFinal) return FALSE;
  memcpy(buffer, h->out, 32);
  return TRUE;
}
OV_EXPORT BOOL GOST34311HMACUpdateData(const BYTE* data, DWORD size, HANDLE state) {
  if (FakeLibraryRecorder().Call("GOST34311HMACUpdateData", data, size, state)) return FALSE;
  Hash3411* h = static_cast<Hash3411*>(state);
  if (!h->bKey) return FALSE;
  h->data.insert(h->data.end(), data, data + size);
  return TRUE;
}
OV_EXPORT BOOL GOST34311HMACFinalizeDataMac(HANDLE state) {
  if (FakeLibraryRecorder().Call("GOST34311HMACFinalizeDataMac", state)) return FALSE;
  Hash3411* h = static_cast<Hash3411*>(state);
  // Key, S-box and start vector are taken as they stand now, so a change made after the last
  // update still affects the MAC.
  Digest(Cat({{h->key, 32}, {h->sbox, 64}, {h->sv, 32}, {h->data.data(), h->data.size()}}), h->out, 32, 7);
  h->bFinal = true;
  return TRUE;
}

// ---- Password-based derivation ----
OV_EXPORT BOOL PBKDF2DeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt, DWORD saltLength,
                               DWORD iterations, BYTE* key, DWORD keyLength, const BYTE* sbox) {
  if (FakeLibraryRecorder().Call("PBKDF2DeriveKey", password, passwordLength, salt, saltLength, iterations, key, keyLength, sbox))
    return FALSE;
  // The iteration count only alters the seed, so a large count costs no time but still changes the
  // key. The S-box is logged and not used.
  Digest(Cat({{password, passwordLength}, {salt, saltLength}}), key, keyLength, 8 + iterations);
  return TRUE;
}
OV_EXPORT BOOL PBKDFMACDeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt, DWORD saltLength,
                                 DWORD iterations, BYTE* key, DWORD keyLength, const BYTE* sbox) {
  if (FakeLibraryRecorder().Call("PBKDFMACDeriveKey", password, passwordLength, salt, saltLength, iterations, key, keyLength, sbox))
    return FALSE;
  // The seed base of 9 keeps this apart from PBKDF2DeriveKey at the same count: 1000 iterations
  // give seed 1009 here and 1008 there.
  Digest(Cat({{password, passwordLength}, {salt, saltLength}}), key, keyLength, 9 + iterations);
  return TRUE;
}
OV_EXPORT BOOL PKCS5PBKDF2DSTU7564DeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt,
                                            DWORD saltLength, DWORD iterations, const BYTE* sbox, DWORD hashBits,
                                            BYTE* key, DWORD keyLength) {
  // Records the arguments and reports success without writing the key, so a test can check what
  // was passed but not a derived value.
  return !FakeLibraryRecorder().Call("PKCS5PBKDF2DSTU7564DeriveKey", password, passwordLength, salt, saltLength, iterations, sbox,
                       hashBits, key, keyLength);
}
OV_EXPORT BOOL PKCS12PBKDFDSTU7564DeriveKey(const BYTE* password, DWORD passwordLength, const BYTE* salt,
                                            DWORD saltLength, DWORD iterations, DWORD id, DWORD hashBits, BYTE* key,
                                            DWORD keyLength) {
  return !FakeLibraryRecorder().Call("PKCS12PBKDFDSTU7564DeriveKey", password, passwordLength, salt, saltLength, iterations, id,
                       hashBits, key, keyLength);
}

// ---- Generator, optional forms ----
OV_EXPORT BOOL DSTU4145PseudoRNGReinitialize(const BYTE* seed, const BYTE* dateTime, const BYTE* key, const BYTE* sbox,
                                             HANDLE prng) {
  if (FakeLibraryRecorder().Call("DSTU4145PseudoRNGReinitialize", seed, dateTime, key, sbox, prng)) return FALSE;
  // Reseeds in place: the handle stays valid and then yields the stream that
  // DSTU4145PseudoRNGInitialize would give for the same inputs. The lock and kind counters are
  // kept.
  Seed(static_cast<Prng*>(prng), seed, dateTime, key, sbox);
  return TRUE;
}
OV_EXPORT HANDLE DSTU4145PseudoRNGAcquireState(void) {
  if (FakeLibraryRecorder().Call("DSTU4145PseudoRNGAcquireState")) return nullptr;
  // Not seeded, so generators acquired this way all produce the same sequence until reinitialised.
  return new Prng();
}
OV_EXPORT BOOL DSTU4145PseudoRNGLockState(HANDLE prng) {
  FakeLibraryRecorder().Call("DSTU4145PseudoRNGLockState", prng);
  // A plain counter that blocks nobody; paired lock and unlock calls bring it back to 0.
  ++static_cast<Prng*>(prng)->nLocks;
  return TRUE;
}
OV_EXPORT BOOL DSTU4145PseudoRNGUnlockState(HANDLE prng) {
  FakeLibraryRecorder().Call("DSTU4145PseudoRNGUnlockState", prng);
  --static_cast<Prng*>(prng)->nLocks;
  return TRUE;
}
OV_EXPORT BOOL DSTU4145PseudoRNGSetStateParameters(HANDLE prng, const void* value, UINT kind) {
  char name[64];
  // Named per kind as in DSTU4145SetStateParameters, so failures are scripted under the suffixed
  // name. Here the whole kind is used, with no length in its high half.
  snprintf(name, sizeof(name), "DSTU4145PseudoRNGSetStateParameters.%u", kind);
  if (FakeLibraryRecorder().Call(name, prng, value, kind)) return FALSE;
  FakeLibraryRecorder().Call("DSTU4145PseudoRNGSetStateParameters", prng, value, kind);
  // The value is not stored and does not reseed the generator; the state just counts accepted
  // settings.
  ++static_cast<Prng*>(prng)->nKinds;
  return TRUE;
}

// ---- Two-party signing ----
OV_EXPORT BOOL DSTU4145CoupleMakeCommonKeyQ(HANDLE state, const BYTE* firstPublicKey) {
  if (FakeLibraryRecorder().Call("DSTU4145CoupleMakeCommonKeyQ", state, firstPublicKey)) return FALSE;
  D4* d = static_cast<D4*>(state);
  // Combines the peer's key into the stored public key in place, so pub must already hold 76
  // bytes. XOR gives both parties the same common key whichever one is their own, and a second
  // call with the same key would take it out again.
  for (int i = 0; i < 76; ++i) d->pub[i] ^= firstPublicKey[i];
  return TRUE;
}
OV_EXPORT BOOL DSTU4145CoupleMakeSignR(HANDLE state, BYTE* partyValue) {
  if (FakeLibraryRecorder().Call("DSTU4145CoupleMakeSignR", state, partyValue)) return FALSE;
  D4* d = static_cast<D4*>(state);
  if (!d->gen) return FALSE;
  // The party's secret value is drawn into the caller's buffer, and the state keeps only R, its
  // digest. The caller must hold on to the value, because DSTU4145CoupleMakeSignS needs it again.
  Fill(static_cast<Prng*>(d->gen), partyValue, 76);
  d->R.assign(76, 0);
  Digest(Cat({{partyValue, 76}}), d->R.data(), 76, 10);
  return TRUE;
}
OV_EXPORT BOOL DSTU4145CoupleMakeCommonSignR(HANDLE state, const BYTE* partyValue, const BYTE* peerR, BYTE* commonR) {
  if (FakeLibraryRecorder().Call("DSTU4145CoupleMakeCommonSignR", state, partyValue, peerR, commonR)) return FALSE;
  D4* d = static_cast<D4*>(state);
  // Needs the own R from DSTU4145CoupleMakeSignR. Both parties reach the same common R, as XOR
  // does not depend on order.
  for (int i = 0; i < 76; ++i) commonR[i] = d->R[i] ^ peerR[i];
  // The common R replaces the own one, and the later steps work with it, so this must come before
  // DSTU4145CoupleMakeSignS.
  d->R.assign(commonR, commonR + 76);
  return TRUE;
}
OV_EXPORT BOOL DSTU4145CoupleMakeSignS(HANDLE state, const BYTE* partyValue, BYTE* s) {
  if (FakeLibraryRecorder().Call("DSTU4145CoupleMakeSignS", state, partyValue, s)) return FALSE;
  D4* d = static_cast<D4*>(state);
  // The private key and R must be present; the loop also counts on a private key of 32 bytes.
  if (d->priv.empty() || d->R.empty()) return FALSE;
  for (int i = 0; i < 76; ++i) s[i] = partyValue[i] ^ d->priv[i % 32] ^ d->R[i];
  return TRUE;
}
OV_EXPORT BOOL DSTU4145CoupleMakeCommonSignS(HANDLE state, const BYTE* ownS, const BYTE* peerS, BYTE* commonS) {
  if (FakeLibraryRecorder().Call("DSTU4145CoupleMakeCommonSignS", state, ownS, peerS, commonS)) return FALSE;
  D4* d = static_cast<D4*>(state);
  // The common R is in both shares and cancels out here, leaving the two secret values and the two
  // private keys combined.
  for (int i = 0; i < 76; ++i) commonS[i] = ownS[i] ^ peerS[i];
  d->S.assign(commonS, commonS + 76);
  return TRUE;
}
OV_EXPORT BOOL DSTU4145CoupleMakeCommonSign(HANDLE state, const BYTE* partyValue, BYTE* work) {
  if (FakeLibraryRecorder().Call("DSTU4145CoupleMakeCommonSign", state, partyValue, work)) return FALSE;
  D4* d = static_cast<D4*>(state);
  // Last step of the exchange, so both common values must exist.
  if (d->S.empty() || d->R.empty()) return FALSE;
  d->sig.assign(64, 0);
  // Takes the first 64 of the 76 bytes. The hash and the common public key play no part, so this
  // is not the value that DSTU4145VerifySignature recomputes.
  for (int i = 0; i < 64; ++i) d->sig[i] = d->S[i] ^ d->R[i];
  return TRUE;
}

// ---- DSTU 7564 ----
OV_EXPORT HANDLE DSTU7564AcquireState(void) {
  if (FakeLibraryRecorder().Call("DSTU7564AcquireState")) return nullptr;
  return new H7564();
}
OV_EXPORT BOOL DSTU7564ReleaseState(HANDLE state) {
  FakeLibraryRecorder().Call("DSTU7564ReleaseState", state);
  delete static_cast<H7564*>(state);
  return TRUE;
}
OV_EXPORT BOOL DSTU7564SetStateParameters(HANDLE state, const void* value, UINT kind) {
  if (FakeLibraryRecorder().Call("DSTU7564SetStateParameters", state, value, kind)) return FALSE;
  H7564* h = static_cast<H7564*>(state);
  // Only the fact that an S-box was set is kept; its contents do not influence the hash.
  if (kind == DSTU7564_KIND_SBOX) { h->bSBox = true; return TRUE; }
  if (kind == DSTU7564_KIND_HASH_BITS) {
    memcpy(&h->bits, value, sizeof(DWORD));
    // Accepts whole bytes from 8 to 512 bits, since the output is allocated as bits / 8.
    return h->bits >= 8 && h->bits <= 512 && h->bits % 8 == 0;
  }
  return FALSE;
}
OV_EXPORT BOOL DSTU7564GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  if (FakeLibraryRecorder().Call("DSTU7564GetStateParameters", state, buffer, kind)) return FALSE;
  H7564* h = static_cast<H7564*>(state);
  if (kind != DSTU7564_KIND_HASH || h->out.empty()) return FALSE;
  // Writes the size fixed at finalisation, so the buffer must fit that hash even if the bit count
  // was changed since.
  memcpy(buffer, h->out.data(), h->out.size());
  return TRUE;
}
OV_EXPORT BOOL DSTU7564HashData(const BYTE* data, DWORD bits, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7564HashData", data, bits, state)) return FALSE;
  H7564* h = static_cast<H7564*>(state);
  // The size is given in bits and rounded down to whole bytes: 20 bits add 2 bytes.
  h->data.insert(h->data.end(), data, data + bits / 8);
  return TRUE;
}
OV_EXPORT BOOL DSTU7564FinalizeHash(HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7564FinalizeHash", state)) return FALSE;
  H7564* h = static_cast<H7564*>(state);
  h->out.assign(h->bits / 8, 0);
  // The bit count is in the seed because a short digest would otherwise be a prefix of a longer
  // one. A 256-bit hash uses seed 267, or 1267 once an S-box was set.
  Digest(h->data, h->out.data(), h->out.size(), 11 + h->bits + (h->bSBox ? 1000 : 0));
  // The next update starts a new message, while the finished hash stays readable in out.
  h->data.clear();
  return TRUE;
}
OV_EXPORT HANDLE DSTU7564HMACAcquireState(void) {
  if (FakeLibraryRecorder().Call("DSTU7564HMACAcquireState")) return nullptr;
  return new H7564();
}
OV_EXPORT BOOL DSTU7564HMACReleaseState(HANDLE state) {
  FakeLibraryRecorder().Call("DSTU7564HMACReleaseState", state);
  delete static_cast<H7564*>(state);
  return TRUE;
}
OV_EXPORT BOOL DSTU7564HMACSetStateParameters(HANDLE state, const void* value, UINT kind) {
  if (FakeLibraryRecorder().Call("DSTU7564HMACSetStateParameters", state, value, kind)) return FALSE;
  H7564* h = static_cast<H7564*>(state);
  if (kind == DSTU7564HMAC_KIND_SBOX) { h->bSBox = true; return TRUE; }
  if (kind == DSTU7564HMAC_KIND_MAC_BITS) { memcpy(&h->bits, value, sizeof(DWORD)); return TRUE; }
  if (kind == DSTU7564HMAC_KIND_KEY) {
    const BYTE* v = static_cast<const BYTE*>(value);
    // The key length comes from the current bit count, so MAC_BITS must be set before the key:
    // with 512 bits, 64 bytes are read from value.
    h->key.assign(v, v + h->bits / 8);
    h->bKey = true;
    return TRUE;
  }
  return FALSE;
}
OV_EXPORT BOOL DSTU7564HMACGetStateParameters(HANDLE state, void* buffer, UINT kind) {
  if (FakeLibraryRecorder().Call("DSTU7564HMACGetStateParameters", state, buffer, kind)) return FALSE;
  H7564* h = static_cast<H7564*>(state);
  if (kind != DSTU7564HMAC_KIND_MAC || h->out.empty()) return FALSE;
  memcpy(buffer, h->out.data(), h->out.size());
  return TRUE;
}
OV_EXPORT BOOL DSTU7564HMACUpdateData(const BYTE* data, DWORD bits, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7564HMACUpdateData", data, bits, state)) return FALSE;
  H7564* h = static_cast<H7564*>(state);
  // Data is refused until a key was set.
  if (!h->bKey) return FALSE;
  h->data.insert(h->data.end(), data, data + bits / 8);
  return TRUE;
}
OV_EXPORT BOOL DSTU7564HMACFinalizeDataMac(HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7564HMACFinalizeDataMac", state)) return FALSE;
  H7564* h = static_cast<H7564*>(state);
  h->out.assign(h->bits / 8, 0);
  Bytes in = h->key;
  in.insert(in.end(), h->data.begin(), h->data.end());
  // The key is simply placed before the message. It survives finalisation, so the next message can
  // follow without setting it again, unlike GOST34311HMAC.
  Digest(in, h->out.data(), h->out.size(), 12);
  h->data.clear();
  return TRUE;
}

// ---- DSTU 7624 ----
OV_EXPORT HANDLE DSTU7624AcquireState(void) {
  if (FakeLibraryRecorder().Call("DSTU7624AcquireState")) return nullptr;
  C7624* c = new C7624();
  // Allocated up front so that DSTU7624_KIND_SBOX_DATA can copy 1024 bytes out before an S-box was
  // set.
  c->sbox.assign(1024, 0);
  return c;
}
OV_EXPORT BOOL DSTU7624ReleaseState(HANDLE state) {
  FakeLibraryRecorder().Call("DSTU7624ReleaseState", state);
  delete static_cast<C7624*>(state);
  return TRUE;
}
OV_EXPORT BOOL DSTU7624SetStateParameters(HANDLE state, const void* value, UINT kind) {
  if (FakeLibraryRecorder().Call("DSTU7624SetStateParameters", state, value, kind)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  const BYTE* v = static_cast<const BYTE*>(value);
  DWORD n = 0;
  switch (kind) {
    case DSTU7624_KIND_SBOX:
    case DSTU7624_KIND_SBOX_DATA: c->sbox.assign(v, v + 1024); return TRUE;
    case DSTU7624_KIND_BLOCK_BITS: memcpy(&c->blockBits, value, 8); return c->blockBits == 128 || c->blockBits == 256 || c->blockBits == 512;
    case DSTU7624_KIND_KEY_BITS: memcpy(&c->keyBits, value, 8); return TRUE;
    // Reads keyBits / 8 bytes, so the key size has to be set before the key. The stream position
    // restarts.
    case DSTU7624_KIND_KEY: c->key.assign(v, v + c->keyBits / 8); c->pos = 0; return TRUE;
    // The IV is one block long, so the block size must be set first: 256 bits mean 32 bytes are
    // read.
    case DSTU7624_KIND_IV: c->iv.assign(v, v + c->blockBits / 8); c->pos = 0; return TRUE;
    // A tag may not be longer than a block, so with larger blocks the block size goes first here
    // too.
    case DSTU7624_KIND_MAC_BITS: memcpy(&c->macBits, value, 8); return c->macBits > 0 && c->macBits <= c->blockBits;
    // Stores the expected tag that the check calls and GCM decryption compare against; its length
    // follows macBits.
    case DSTU7624_KIND_MAC: c->mac.assign(v, v + c->macBits / 8); return TRUE;
    // Converts a block number into a byte position: block 3 with 128-bit blocks is position 48.
    // Setting the key or IV resets the position, so this comes after them.
    case DSTU7624_KIND_CTR_BLOCK: memcpy(&n, value, 8); c->pos = n * (c->blockBits / 8); return TRUE;
  }
  return FALSE;
}
OV_EXPORT BOOL DSTU7624GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  if (FakeLibraryRecorder().Call("DSTU7624GetStateParameters", state, buffer, kind)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  DWORD n;
  switch (kind) {
    case DSTU7624_KIND_BLOCK_BITS: memcpy(buffer, &c->blockBits, 8); return TRUE;
    case DSTU7624_KIND_KEY_BITS: memcpy(buffer, &c->keyBits, 8); return TRUE;
    // Fails until a tag was computed or set, and otherwise writes the tag's full stored length.
    case DSTU7624_KIND_MAC: if (c->mac.empty()) return FALSE; memcpy(buffer, c->mac.data(), c->mac.size()); return TRUE;
    case DSTU7624_KIND_SBOX_SIZE: n = 1024; memcpy(buffer, &n, 8); return TRUE;
    case DSTU7624_KIND_SBOX_DATA: memcpy(buffer, c->sbox.data(), 1024); return TRUE;
  }
  return FALSE;
}

// Defines one entry point for a stream mode and logs it under its exported name. The size n is in
// bits for the advancing modes and in bytes for the others. A key is required.
#define FAKE_7624_STREAM(name, advance)                                      \
  OV_EXPORT BOOL name(BYTE* data, DWORD n, HANDLE state) {                   \
    if (FakeLibraryRecorder().Call(#name, data, n, state)) return FALSE;                   \
    C7624* c = static_cast<C7624*>(state);                                   \
    if (c->key.empty()) return FALSE;                                        \
    XorStream(c, data, advance ? n / 8 : n, advance);                        \
    return TRUE;                                                             \
  }
// ECB restarts the stream on each call, so decryption needs no reset. The modes below carry the
// position, so the IV or key must be set again before decrypting.
FAKE_7624_STREAM(DSTU7624EncryptDataECBMode, false)
FAKE_7624_STREAM(DSTU7624DecryptDataECBMode, false)
FAKE_7624_STREAM(DSTU7624EncryptDataCTRMode, true)
FAKE_7624_STREAM(DSTU7624DecryptDataCTRMode, true)
FAKE_7624_STREAM(DSTU7624EncryptDataOFBMode, true)
FAKE_7624_STREAM(DSTU7624DecryptDataOFBMode, true)
FAKE_7624_STREAM(DSTU7624EncryptDataXTSMode, true)
FAKE_7624_STREAM(DSTU7624DecryptDataXTSMode, true)

OV_EXPORT BOOL DSTU7624EncryptDataCFBMode(BYTE* data, DWORD bits, DWORD shiftBits, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7624EncryptDataCFBMode", data, bits, shiftBits, state)) return FALSE;
  // The size is in bits, and shiftBits is logged only. The position advances, so decryption has to
  // start from the position where encryption started.
  XorStream(static_cast<C7624*>(state), data, bits / 8, true);
  return TRUE;
}
OV_EXPORT BOOL DSTU7624DecryptDataCFBMode(BYTE* data, DWORD bits, DWORD shiftBits, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7624DecryptDataCFBMode", data, bits, shiftBits, state)) return FALSE;
  XorStream(static_cast<C7624*>(state), data, bits / 8, true);
  return TRUE;
}
OV_EXPORT BOOL DSTU7624EncryptDataCBCMode(BYTE* data, DWORD bits, DWORD bufferBits, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7624EncryptDataCBCMode", data, bits, bufferBits, state)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  // Rounds the length up to whole blocks: with 16-byte blocks, 20 bytes become 32 while 16 stay
  // 16.
  DWORD n = bits / 8, b = c->blockBits / 8, padded = (n + b - 1) / b * b;
  // The caller's buffer must have room for the padded length, as the padding is written behind the
  // data in place.
  if (padded * 8 > bufferBits || c->key.empty() || c->iv.empty()) return FALSE;
  // Padding is one 0x80 byte and then zeros, so 20 bytes get 0x80 at index 20 and 11 zeros. Data
  // that already fills its blocks gets none, so the caller must remember whether to ask for
  // unpadding.
  if (padded != n) {
    data[n] = 0x80;
    memset(data + n + 1, 0, padded - n - 1);
  }
  XorStream(c, data, padded, false);
  return TRUE;
}
OV_EXPORT BOOL DSTU7624DecryptDataCBCMode(BYTE* data, DWORD bits, UINT padded, DWORD* resultBits, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7624DecryptDataCBCMode", data, bits, padded, resultBits, state)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  DWORD n = bits / 8, b = c->blockBits / 8;
  if (n % b || c->key.empty() || c->iv.empty()) return FALSE;
  XorStream(c, data, n, false);
  if (padded) {
    while (n && data[n - 1] == 0) --n;
    // After the trailing zeros the 0x80 mark must follow, or the call fails. The data has been
    // decrypted in place by then, and resultBits is left unset.
    if (!n || data[n - 1] != 0x80) return FALSE;
    --n;
  }
  *resultBits = n * 8;
  return TRUE;
}
// Computes or checks a tag over the whole data in one call. The seed tells CMAC (13) from GMAC
// (14), so a Get and its Check must pass the same one.
static BOOL MacMode(const char* name, const BYTE* data, DWORD bits, HANDLE state, bool bCheck, uint64_t seed) {
  if (FakeLibraryRecorder().Call(name, data, bits, state)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  if (c->key.empty()) return FALSE;
  Bytes mac;
  MacOf(c, data, bits / 8, seed, mac);
  // Compares with the tag from DSTU7624_KIND_MAC or an earlier Get and leaves it in place. Lengths
  // must agree too, so a tag set under another macBits does not match.
  if (bCheck) return c->mac == mac;
  c->mac = mac;
  return TRUE;
}
OV_EXPORT BOOL DSTU7624GetDataCMAC(const BYTE* data, DWORD bits, HANDLE state) {
  return MacMode("DSTU7624GetDataCMAC", data, bits, state, false, 13);
}
OV_EXPORT BOOL DSTU7624CheckDataCMAC(const BYTE* data, DWORD bits, HANDLE state) {
  return MacMode("DSTU7624CheckDataCMAC", data, bits, state, true, 13);
}
OV_EXPORT BOOL DSTU7624GetDataGMAC(const BYTE* data, DWORD bits, HANDLE state) {
  return MacMode("DSTU7624GetDataGMAC", data, bits, state, false, 14);
}
OV_EXPORT BOOL DSTU7624CheckDataGMAC(const BYTE* data, DWORD bits, HANDLE state) {
  return MacMode("DSTU7624CheckDataGMAC", data, bits, state, true, 14);
}
OV_EXPORT BOOL DSTU7624EncryptDataGCMMode(BYTE* data, DWORD bits, const BYTE* aad, DWORD aadBits, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7624EncryptDataGCMMode", data, bits, aad, aadBits, state)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  XorStream(c, data, bits / 8, false);
  // The tag covers the associated data and the ciphertext, so encryption has to come first. The
  // caller reads it with DSTU7624_KIND_MAC.
  Bytes in = Cat({{aad, aadBits / 8}, {data, bits / 8}});
  MacOf(c, in.data(), in.size(), 15, c->mac);
  return TRUE;
}
OV_EXPORT BOOL DSTU7624DecryptDataGCMMode(BYTE* data, DWORD bits, const BYTE* aad, DWORD aadBits, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7624DecryptDataGCMMode", data, bits, aad, aadBits, state)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  Bytes in = Cat({{aad, aadBits / 8}, {data, bits / 8}}), mac;
  MacOf(c, in.data(), in.size(), 15, mac);
  // The tag is checked over the ciphertext before decrypting, so on a mismatch the data stays as
  // it was. The expected tag must have been set beforehand.
  if (mac != c->mac) return FALSE;
  XorStream(c, data, bits / 8, false);
  return TRUE;
}
OV_EXPORT BOOL DSTU7624EncryptDataCCMMode(BYTE* data, DWORD bytes, UINT nbBytes, const BYTE* aad, DWORD aadBytes,
                                          DWORD bufferBytes, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7624EncryptDataCCMMode", data, bytes, nbBytes, aad, aadBytes, bufferBytes, state)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  // Sizes are in bytes here, and the tag is appended to the data: 20 bytes with a 128-bit tag need
  // a 36-byte buffer.
  if (bytes + c->macBits / 8 > bufferBytes) return FALSE;
  Bytes mac;
  // Computed over the plaintext, so it must precede the XOR. The associated data is logged but not
  // covered by this tag.
  MacOf(c, data, bytes, 16, mac);
  XorStream(c, data, bytes, false);
  memcpy(data + bytes, mac.data(), mac.size());
  return TRUE;
}
OV_EXPORT BOOL DSTU7624DecryptDataCCMMode(BYTE* data, DWORD bytes, const BYTE* aad, UINT nbBytes, DWORD aadBytes,
                                          HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7624DecryptDataCCMMode", data, bytes, aad, nbBytes, aadBytes, state)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  DWORD t = c->macBits / 8;
  // The size includes the tag, and this check keeps the subtractions below from wrapping.
  if (bytes < t) return FALSE;
  // Decrypts a copy, because the tag covers the plaintext and the caller's data should change only
  // if it matches. Of 36 bytes with a 16-byte tag, 20 are plaintext.
  Bytes plain(data, data + bytes - t), mac;
  XorStream(c, plain.data(), plain.size(), false);
  MacOf(c, plain.data(), plain.size(), 16, mac);
  if (memcmp(mac.data(), data + bytes - t, t) != 0) return FALSE;
  memcpy(data, plain.data(), plain.size());
  return TRUE;
}
OV_EXPORT BOOL DSTU7624EncryptDataKWMode(BYTE* data, DWORD bits, DWORD bufferBits, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7624EncryptDataKWMode", data, bits, bufferBits, state)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  DWORD n = bits / 8;
  // Room for the 8-byte check value is needed: a 256-bit key takes a buffer of 320 bits.
  if ((n + 8) * 8 > bufferBits) return FALSE;
  Bytes mac(8);
  // Taken over the plain data together with the key, then appended unmasked behind the masked
  // data.
  Digest(Cat({{data, n}, {c->key.data(), c->key.size()}}), mac.data(), 8, 17);
  XorStream(c, data, n, false);
  memcpy(data + n, mac.data(), 8);
  return TRUE;
}
OV_EXPORT BOOL DSTU7624DecryptDataKWMode(BYTE* data, DWORD bits, UINT unpadded, DWORD* resultBits, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU7624DecryptDataKWMode", data, bits, unpadded, resultBits, state)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  DWORD n = bits / 8;
  if (n < 8) return FALSE;
  // Decrypts in place, since the check covers the plain data; on a mismatch the buffer has already
  // been changed, unlike in CCM mode.
  XorStream(c, data, n - 8, false);
  Bytes mac(8);
  Digest(Cat({{data, n - 8}, {c->key.data(), c->key.size()}}), mac.data(), 8, 17);
  if (memcmp(mac.data(), data + n - 8, 8) != 0) return FALSE;
  *resultBits = (n - 8) * 8;
  return TRUE;
}
OV_EXPORT BOOL DSTU7624WrapSharedKey(const BYTE* kek, DWORD kekLength, const BYTE* key, DWORD keyLength, BYTE* wrapped,
                                     const BYTE* sbox, DWORD blockBytes, HANDLE generator, DWORD reserved,
                                     DWORD* wrappedLength) {
  if (FakeLibraryRecorder().Call("DSTU7624WrapSharedKey", kek, kekLength, key, keyLength, wrapped, sbox, blockBytes, generator,
                   reserved, wrappedLength))
    return FALSE;
  // wrappedLength holds the buffer size on entry and the bytes written on success: a 32-byte key
  // needs and returns 40.
  if (*wrappedLength < keyLength + 8) return FALSE;
  // A wrapping key shorter than the key is repeated, and kekLength must not be 0 because it is the
  // divisor.
  for (DWORD i = 0; i < keyLength; ++i) wrapped[i] = key[i] ^ kek[i % kekLength];
  Digest(Cat({{key, keyLength}, {kek, kekLength}}), wrapped + keyLength, 8, 18);
  *wrappedLength = keyLength + 8;
  return TRUE;
}
OV_EXPORT BOOL DSTU7624UnwrapSharedKey(const BYTE* kek, DWORD kekLength, const BYTE* wrapped, DWORD wrappedLength,
                                       const BYTE* sbox, BYTE* key, DWORD* keyLength) {
  if (FakeLibraryRecorder().Call("DSTU7624UnwrapSharedKey", kek, kekLength, wrapped, wrappedLength, sbox, key, keyLength))
    return FALSE;
  // The test against 8 comes first because the unsigned subtraction after it would wrap for
  // shorter input. keyLength holds the buffer size on entry and must fit the unwrapped key.
  if (wrappedLength < 8 || *keyLength < wrappedLength - 8) return FALSE;
  DWORD n = wrappedLength - 8;
  Bytes plain(n), check(8);
  for (DWORD i = 0; i < n; ++i) plain[i] = wrapped[i] ^ kek[i % kekLength];
  Digest(Cat({{plain.data(), n}, {kek, kekLength}}), check.data(), 8, 18);
  // As in GOST28147UnwrapSharedKey, the key is written only after the check value matches.
  if (memcmp(check.data(), wrapped + n, 8) != 0) return FALSE;
  memcpy(key, plain.data(), n);
  *keyLength = n;
  return TRUE;
}
OV_EXPORT BOOL ECDHKDFDSTU7564CalculateSharedKey(const DSTU4145Parameters* parameters,
                                                 const DSTU4145ParametersRecord* record, const BYTE* privateKey,
                                                 const BYTE* peerPublicKey, UINT cofactorMode, const BYTE* ukm,
                                                 DWORD ukmLength, const BYTE* hashSBox, DWORD keyBits, BYTE* kek,
                                                 DWORD kekLength) {
  if (FakeLibraryRecorder().Call("ECDHKDFDSTU7564CalculateSharedKey", parameters, record, privateKey, peerPublicKey, cofactorMode,
                   ukm, ukmLength, hashSBox, keyBits, kek, kekLength))
    return FALSE;
  // Fills as many bytes as the caller asks for; a shorter key is a prefix of a longer one from the
  // same inputs. The cofactor mode, S-box and keyBits are logged but do not change the result.
  Digest(Cat({{privateKey, 32}, {peerPublicKey, 76}, {ukm, ukmLength}}), kek, kekLength, 19);
  return TRUE;
}
OV_EXPORT BOOL ECDHKDFDSTU7564CalculateDenseSharedKey(const BYTE* parameters, DWORD parametersLength,
                                                      const BYTE* privateKey, DWORD privateKeyLength,
                                                      const BYTE* peerPublicKey, DWORD peerPublicKeyLength,
                                                      const BYTE* ukm, DWORD ukmLength, const BYTE* hashSBox,
                                                      DWORD keyBits, BYTE* kek, DWORD kekLength) {
  if (FakeLibraryRecorder().Call("ECDHKDFDSTU7564CalculateDenseSharedKey", parameters, parametersLength, privateKey,
                   privateKeyLength, peerPublicKey, peerPublicKeyLength, ukm, ukmLength, hashSBox, keyBits, kek,
                   kekLength))
    return FALSE;
  // The dense form takes its key lengths from the caller instead of the fixed 32 and 76. Its own
  // seed gives a different key than the fixed form even for the same key bytes.
  Digest(Cat({{privateKey, privateKeyLength}, {peerPublicKey, peerPublicKeyLength}, {ukm, ukmLength}}), kek,
         kekLength, 20);
  return TRUE;
}

// ---- DSTU 8845 ----
OV_EXPORT HANDLE DSTU8845AcquireState(void) {
  if (FakeLibraryRecorder().Call("DSTU8845AcquireState")) return nullptr;
  C7624* c = new C7624();
  // Shares the DSTU 7624 state but defaults to a 256-bit key in place of 128.
  c->keyBits = 256;
  c->sbox.assign(1024, 0);
  return c;
}
OV_EXPORT BOOL DSTU8845ReleaseState(HANDLE state) {
  FakeLibraryRecorder().Call("DSTU8845ReleaseState", state);
  delete static_cast<C7624*>(state);
  return TRUE;
}
OV_EXPORT BOOL DSTU8845SetStateParameters(HANDLE state, const void* value, UINT kind) {
  if (FakeLibraryRecorder().Call("DSTU8845SetStateParameters", state, value, kind)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  const BYTE* v = static_cast<const BYTE*>(value);
  DWORD n = 0;
  switch (kind) {
    case DSTU8845_KIND_SBOX:
    case DSTU8845_KIND_SBOX_DATA: c->sbox.assign(v, v + 1024); return TRUE;
    // The size decides how many bytes DSTU8845_KIND_KEY reads, so it has to be set before the key.
    case DSTU8845_KIND_KEY_BITS: memcpy(&c->keyBits, value, 8); return c->keyBits == 256 || c->keyBits == 512;
    case DSTU8845_KIND_KEY: c->key.assign(v, v + c->keyBits / 8); return TRUE;
    // The IV has a fixed 32 bytes and restarts the stream. Setting the key does not, in contrast
    // to DSTU 7624, so a rewind needs the IV or an offset.
    case DSTU8845_KIND_IV: c->iv.assign(v, v + 32); c->pos = 0; return TRUE;
    case DSTU8845_KIND_OFFSET: memcpy(&n, value, 8); c->pos = n; return TRUE;
    // Counts 8-byte words where DSTU8845_KIND_OFFSET counts bytes: word 3 is position 24. Either
    // offset must follow the IV, which resets it.
    case DSTU8845_KIND_OFFSET_WORDS: memcpy(&n, value, 8); c->pos = 8 * n; return TRUE;
  }
  return FALSE;
}
OV_EXPORT BOOL DSTU8845GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  if (FakeLibraryRecorder().Call("DSTU8845GetStateParameters", state, buffer, kind)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  DWORD n = 1024;
  if (kind == DSTU8845_KIND_SBOX_SIZE) { memcpy(buffer, &n, 8); return TRUE; }
  if (kind == DSTU8845_KIND_SBOX_DATA) { memcpy(buffer, c->sbox.data(), 1024); return TRUE; }
  // Reports the current byte position, which moves with the data: after 10 bytes from the start it
  // reads 10.
  if (kind == DSTU8845_KIND_OFFSET) { n = c->pos; memcpy(buffer, &n, 8); return TRUE; }
  return FALSE;
}
OV_EXPORT BOOL DSTU8845EncryptData(BYTE* data, DWORD bytes, HANDLE state) {
  if (FakeLibraryRecorder().Call("DSTU8845EncryptData", data, bytes, state)) return FALSE;
  C7624* c = static_cast<C7624*>(state);
  if (c->key.empty() || c->iv.empty()) return FALSE;
  // Advances the position, so the same call decrypts once the offset or IV has been set back.
  XorStream(c, data, bytes, true);
  return TRUE;
}
#endif  // FAKE_NO_OPTIONAL

// Outside the optional block, so builds with FAKE_NO_OPTIONAL export it too. It just leaves a log
// entry, which lets a test see that it was called.
OV_EXPORT void CSPFinalize(void) { FakeLibraryRecorder().Call("CSPFinalize"); }

}  // extern "C"
