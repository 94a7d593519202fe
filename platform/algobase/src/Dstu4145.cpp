/*
 * Makes and checks signatures, and turns keys, scalars and signatures into bytes and back, over a
 * curve object passed to each call; nothing is kept between calls. Signing maps the hash into the
 * field, multiplies the base point by a fresh nonce, derives r from both and then computes s with
 * the private key. Verification rebuilds the same point from s, r and the public key and derives r
 * again by the same route. The decoders settle ranges first, because the arithmetic expects
 * scalars below N.
 */
#include "Dstu4145.h"

#include <cstring>

namespace ov {

void Dstu4145::HashToField(const Dstu4145Curve& c, const uint8_t* hash, size_t len, uint64_t* h) {
  uint64_t ext[Gf2mField::kMaxWords] = {0};
  const int W = c.Words();
  bn::FromBytes(ext, W, hash, len < static_cast<size_t>(8 * W) ? len : static_cast<size_t>(8 * W));
  // For m = 163, W is 3 and sh is 35, so the third word keeps 35 bits: 128 + 35 = 163.
  const int sh = c.M() & 63;
  if (sh) ext[W - 1] &= (uint64_t(1) << sh) - 1;
  // A zero here would make r zero for every nonce, and signing could not succeed.
  if (c.Field().IsZero(ext)) ext[0] = 1;
  c.ToInternal(h, ext);
}

bool Dstu4145::RandomScalar(const Dstu4145Curve& c, const RandomFn& random, uint64_t* k) {
  // For a 163-bit N this is 21 + 8 = 29 bytes, read as 4 words; the 64 surplus bits keep the bias
  // of the reduction near 2^-64.
  const size_t len = (c.NBits() + 7) / 8 + 8;
  uint8_t buf[8 * (Gf2mField::kMaxWords + 2)];
  uint64_t t[Gf2mField::kMaxWords + 2];
  bool ok = false;
  for (int attempt = 0; attempt < 16 && !ok; ++attempt) {
    if (!random || !random(buf, len)) break;
    const int tw = static_cast<int>((len + 7) / 8);
    bn::FromBytes(t, tw, buf, len);
    bn::ModReduce(k, t, tw, c.Order());
    ok = !bn::IsZero(k, c.NWords());
  }
  SecureWipe(buf, sizeof(buf));
  SecureWipe(t, sizeof(t));
  return ok;
}

void Dstu4145::PublicKey(const Dstu4145Curve& c, const uint64_t* d, Point& q) {
  Point t;
  c.MulBase(t, d);
  c.Negate(q, t);
}

// N has its top bit at position bits(N) - 1, so the cut result is below N without a reduction. For
// a 163-bit N, keep is 162 and the third word is masked to 34 bits.
void Dstu4145::MakeR(const Dstu4145Curve& c, const Point& f, const uint64_t* h, uint64_t* r) {
  uint64_t y[Gf2mField::kMaxWords], ext[Gf2mField::kMaxWords + 1] = {0};
  c.Field().Mul(y, h, f.x);
  c.ToExternal(ext, y);
  const int keep = c.NBits() - 1;
  for (int i = 0; i < c.NWords(); ++i) {
    const int lo = 64 * i;
    uint64_t v = i < c.Words() ? ext[i] : 0;
    if (lo >= keep) v = 0;
    else if (keep - lo < 64) v &= (uint64_t(1) << (keep - lo)) - 1;
    r[i] = v;
  }
}

bool Dstu4145::SignWithNonce(const Dstu4145Curve& c, const uint64_t* d, const uint8_t* hash, size_t hashLen,
                             const uint64_t* e, uint64_t* r, uint64_t* s) {
  const int nw = c.NWords();
  uint64_t h[Gf2mField::kMaxWords];
  HashToField(c, hash, hashLen, h);
  Point f;
  c.MulBase(f, e);
  bool ok = !f.infinity && !c.Field().IsZero(f.x);
  if (ok) {
    MakeR(c, f, h, r);
    ok = !bn::IsZero(r, nw);
  }
  if (ok) {
    uint64_t dr[Gf2mField::kMaxWords + 1];
    bn::ModMul(dr, d, r, c.Order());
    bn::ModAdd(s, e, dr, c.N(), nw);
    // r is public, so a leftover d r would give d away.
    SecureWipe(dr, sizeof(dr));
    ok = !bn::IsZero(s, nw);
  }
  SecureWipe(&f, sizeof(f));
  return ok;
}

// Each attempt needs a new e, because r and s follow from e, d and the hash alone and would fail
// again. A failing random source ends the loop at once.
bool Dstu4145::Sign(const Dstu4145Curve& c, const uint64_t* d, const uint8_t* hash, size_t hashLen,
                    const RandomFn& random, uint64_t* r, uint64_t* s) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    Scalar e;
    if (!RandomScalar(c, random, e.w)) return false;
    if (SignWithNonce(c, d, hash, hashLen, e.w, r, s)) return true;
  }
  return false;
}

// q must already have passed IsPublicKey; only the point at infinity is turned away here. With s =
// e + d r and Q = -dP, sP + rQ is eP again, so MakeR must give the same r.
bool Dstu4145::Verify(const Dstu4145Curve& c, const Point& q, const uint8_t* hash, size_t hashLen, const uint64_t* r,
                      const uint64_t* s) {
  const int nw = c.NWords();
  if (bn::IsZero(r, nw) || bn::IsZero(s, nw) || bn::Compare(r, c.N(), nw) >= 0 || bn::Compare(s, c.N(), nw) >= 0)
    return false;
  if (q.infinity) return false;
  Point f;
  c.MulAddPublic(f, s, q, r);
  if (f.infinity) return false;
  uint64_t h[Gf2mField::kMaxWords], r2[Gf2mField::kMaxWords + 1];
  HashToField(c, hash, hashLen, h);
  MakeR(c, f, h, r2);
  return bn::Compare(r2, r, nw) == 0;
}

void Dstu4145::EncodeSignature(const Dstu4145Curve& c, const uint64_t* r, const uint64_t* s, uint8_t* out) {
  const size_t L = c.ScalarBytes();
  bn::ToBytes(out, L, r, c.NWords());
  bn::ToBytes(out + L, L, s, c.NWords());
}

namespace {
bool DecodeScalar(const Dstu4145Curve& c, const uint8_t* in, size_t len, uint64_t* k) {
  // Leading (high) zero bytes beyond the word capacity are allowed.
  const size_t cap = 8 * static_cast<size_t>(c.NWords());
  for (size_t i = cap; i < len; ++i)
    if (in[i]) return false;
  bn::FromBytes(k, c.NWords(), in, len < cap ? len : cap);
  // Secret party values come this way: the range test must not stop early.
  uint64_t t[Gf2mField::kMaxWords + 1];
  // The borrow is 1 exactly when k < N.
  const uint64_t below = bn::Sub(t, k, c.N(), c.NWords());
  SecureWipe(t, sizeof(t));
  uint64_t any = 0;
  for (int i = 0; i < c.NWords(); ++i) any |= k[i];
  return (below & static_cast<uint64_t>(any != 0)) != 0;
}
}  // namespace

bool Dstu4145::DecodeSignature(const Dstu4145Curve& c, const uint8_t* in, size_t len, uint64_t* r, uint64_t* s) {
  // We write 2 * ScalarBytes(); halves of ceil(bits(N) / 8) bytes or more,
  // as other national software writes them, are read too.
  const size_t half = len / 2;
  // For a 163-bit N each half may have 21 to 32 bytes.
  if (len % 2 || half < (static_cast<size_t>(c.NBits()) + 7) / 8 || half > 8 * static_cast<size_t>(c.NWords()) + 8)
    return false;
  return DecodeScalar(c, in, half, r) && DecodeScalar(c, in + half, half, s);
}

bool Dstu4145::DecodeScalarBelowN(const Dstu4145Curve& c, const uint8_t* in, size_t len, uint64_t* k) {
  return DecodeScalar(c, in, len, k);
}

bool Dstu4145::DecodePrivateKey(const Dstu4145Curve& c, const uint8_t* in, size_t len, uint64_t* d) {
  // Keys made elsewhere may hold D >= N (432 bits on the 430-bit order of
  // M431): D mod N is the same key. Leading (high) zero bytes beyond the
  // words read are allowed.
  constexpr int kWords = Gf2mField::kMaxWords + 2;
  constexpr size_t kCap = 8 * kWords;
  for (size_t i = kCap; i < len; ++i)
    if (in[i]) return false;
  uint64_t t[kWords];
  bn::FromBytes(t, kWords, in, len < kCap ? len : kCap);
  bn::ModReduce(d, t, kWords, c.Order());
  SecureWipe(t, sizeof(t));
  return !bn::IsZero(d, c.NWords());
}

// len must be at least ElementBytes(), or the high bytes are cut off; a longer field is filled up
// with zeros.
void Dstu4145::EncodePublicKey(const Dstu4145Curve& c, const Point& q, uint8_t* out, size_t len) {
  uint64_t ext[Gf2mField::kMaxWords];
  c.Compress(ext, q);
  bn::ToBytes(out, len, ext, c.Words());
}

bool Dstu4145::DecodePublicKey(const Dstu4145Curve& c, const uint8_t* in, size_t len, Point& q) {
  const size_t eb = c.ElementBytes();
  for (size_t i = eb; i < len; ++i)
    if (in[i]) return false;
  uint64_t ext[Gf2mField::kMaxWords] = {0};
  // A shorter input is read as if its high bytes were zero.
  bn::FromBytes(ext, c.Words(), in, len < eb ? len : eb);
  return c.Decompress(q, ext) && c.IsPublicKey(q);
}

}  // namespace ov
