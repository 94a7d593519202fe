// The DSTU 4145 entry points of algobase: a state holds the curve, keys,
// hash and signature; the computing functions read from it and write to it.
#include <cstring>
#include <memory>

#include "../../include/algobase/Dstu4145Api.h"
#include "Dstu4145State.h"
#include "GostExports.h"

using ovalgo::exports::Guard;
using ovalgo::exports::GuardHandle;

namespace ov {
namespace exports {

// The entry points here and those of the two-party protocol take a null result as a refused
// handle.
Dstu4145State* ToState(HANDLE h) { return CheckedHandleAs<Dstu4145State>(h); }

// The handle is captured by value and the generator is not owned, so it must stay open as long as
// the returned function is used. A failed draw is passed on to the caller.
Dstu4145::RandomFn GeneratorRandom(HANDLE generator) {
  return [generator](uint8_t* out, size_t len) { return ovalgo::exports::DrawFromPrng(generator, out, len); };
}

Dstu4145::RandomFn Dstu4145State::Random() const { return GeneratorRandom(generator); }

namespace {

// The upper 16 bits of a kind carry a byte length and the lower 16 name the field: (34 << 16) |
// field gives 34. Zero means that the field's default length applies.
size_t KindLength(UINT kind) { return kind >> 16; }

// Drops what depends on the curve. The hash and the generator do not, so they survive a change of
// curve and may be set before it.
void ResetKeys(Dstu4145State& s) {
  SecureWipe(s.d.w, sizeof(s.d.w));
  s.haveD = false;
  s.haveQ = false;
  s.signatureLength = 0;
  s.haveR = false;
  s.haveCommonS = false;
}

// A curve that could not be built leaves the state untouched; one that could takes the old keys
// and signature away.
bool SetCurve(Dstu4145State& s, std::shared_ptr<const Dstu4145Curve> c, bool dense) {
  if (!c) return false;
  s.curve = std::move(c);
  s.dense = dense;
  ResetKeys(s);
  return true;
}

// Elements of Trace/HalfTrace/SolveQuadEqual: ceil(m/32) little-endian words.
size_t ElementIoBytes(const Dstu4145Curve& c) { return 4 * ((c.M() + 31) / 32); }

// Takes the caller's form of an element, for m = 163 six words or 24 bytes. The range is checked
// before the conversion, so a value with bits beyond the field is refused, not reduced.
bool ReadElement(const Dstu4145Curve& c, const void* p, uint64_t* internal) {
  uint64_t ext[Gf2mField::kMaxWords] = {0};
  bn::FromBytes(ext, c.Words(), static_cast<const uint8_t*>(p), ElementIoBytes(c));
  if (!c.Field().InField(ext)) return false;
  c.ToInternal(internal, ext);
  return true;
}

// The inverse of ReadElement; the caller's buffer must hold the same whole number of 32-bit words.
void WriteElement(const Dstu4145Curve& c, const uint64_t* internal, void* p) {
  uint64_t ext[Gf2mField::kMaxWords];
  c.ToExternal(ext, internal);
  bn::ToBytes(static_cast<uint8_t*>(p), ElementIoBytes(c), ext, c.Words());
}

// The first switch handles what needs no curve, the second what can only be decoded with one. A
// caller therefore sets the curve before keys and signatures, while the hash and generator may
// come at any time.
bool SetValue(Dstu4145State& s, const void* value, UINT kind) {
  const UINT base = kind & 0xFFFF;
  const size_t len = KindLength(kind);
  const uint8_t* v = static_cast<const uint8_t*>(value);
  // The value is the generator's handle itself, not a pointer to it. It is taken before the null
  // check, so null removes the generator.
  if (base == DSTU4145_KIND_GENERATOR) {
    s.generator = const_cast<void*>(value);
    return true;
  }
  if (!value) return false;
  switch (base) {
    case DSTU4145_KIND_PARAMETERS:
      std::memcpy(&s.params, v, sizeof(s.params));
      s.haveParams = true;
      // The curve exists again only after the matching record arrives; in between, calls that need
      // a curve are refused.
      s.curve.reset();
      ResetKeys(s);
      return true;
    // The record completes the parameters set before it. These stay stored, so another record can
    // follow without them.
    case DSTU4145_KIND_RECORD: {
      if (!s.haveParams) return false;
      DSTU4145ParametersRecord r;
      std::memcpy(&r, v, sizeof(r));
      return SetCurve(s, Dstu4145Curve::FromRecords(s.params, r), false);
    }
    case DSTU4145_KIND_DENSE_PARAMETERS:
      // The dense form varies in size, so there is no default length and a kind without one is
      // refused.
      return len != 0 && SetCurve(s, Dstu4145Curve::FromDense(v, len), true);
    case DSTU4145_KIND_HASH_WORDS: {
      uint32_t w;
      std::memcpy(&w, v, 4);
      // The count is in 32-bit words, so 1 to 16 words allow hashes of 4 to 64 bytes. It affects
      // the next hash that is set, not one already stored.
      if (w == 0 || w > 16) return false;
      s.hashWords = w;
      return true;
    }
    case DSTU4145_KIND_HASH: {
      // A length in the kind wins, then the word count, then 32 bytes. With 12 words set and no
      // length, 48 bytes are read.
      const size_t n = len ? len : (s.hashWords ? 4 * s.hashWords : 32);
      if (n == 0 || n > sizeof(s.hash)) return false;
      // Clears the tail of a longer earlier hash.
      SecureWipe(s.hash, sizeof(s.hash));
      std::memcpy(s.hash, v, n);
      s.hashLength = n;
      return true;
    }
    default:
      break;
  }
  if (!s.curve) return false;
  const Dstu4145Curve& c = *s.curve;
  switch (base) {
    case DSTU4145_KIND_PRIVATE_KEY:
    case DSTU4145_KIND_DENSE_PRIVATE_KEY: {
      const size_t n = len ? len : c.ScalarBytes();
      // Decoded into a local first, so a refused key leaves the stored one in place. The public
      // key is not derived here; that takes DSTU4145GenerateParameters.
      Dstu4145::Scalar d;
      if (!Dstu4145::DecodePrivateKey(c, v, n, d.w)) return false;
      std::memcpy(s.d.w, d.w, sizeof(d.w));
      s.haveD = true;
      return true;
    }
    case DSTU4145_KIND_PUBLIC_KEY:
    case DSTU4145_KIND_DENSE_PUBLIC_KEY: {
      // The plain kind has a fixed width for all curves, the dense kind only the bytes of one
      // field element.
      const size_t n = len ? len : (base == DSTU4145_KIND_PUBLIC_KEY ? DSTU4145_PUBLIC_KEY_BYTES : c.ElementBytes());
      Dstu4145Curve::Point q;
      if (!Dstu4145::DecodePublicKey(c, v, n, q)) return false;
      s.q = q;
      s.haveQ = true;
      return true;
    }
    case DSTU4145_KIND_SIGNATURE:
    case DSTU4145_KIND_DENSE_SIGNATURE: {
      // Stored as given: a malformed value is an invalid signature, which
      // verification reports, not a refused argument.
      const size_t n = len ? len : 2 * c.ScalarBytes();
      // The two halves must be equal in size and each wide enough for N: with an N of 163 bits a
      // half needs 21 bytes, so anything under 42 is refused.
      if (n % 2 || n < 2 * static_cast<size_t>((c.NBits() + 7) / 8) || n > sizeof(s.signature)) return false;
      std::memcpy(s.signature, v, n);
      s.signatureLength = n;
      return true;
    }
    case DSTU4145_KIND_COUPLE_R:
      // Taken unchecked, as it may be a point or the common r. The two-party calls decode it when
      // they use it.
      std::memcpy(s.coupleR, v, sizeof(s.coupleR));
      s.haveR = true;
      return true;
    default:
      return false;
  }
}

// Nothing can be read before a curve is set, and the buffer's size is not passed, so the caller
// must provide room for the field's length.
bool GetValue(const Dstu4145State& s, void* buffer, UINT kind) {
  if (!buffer) return false;
  const UINT base = kind & 0xFFFF;
  const size_t len = KindLength(kind);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (!s.curve) return false;
  const Dstu4145Curve& c = *s.curve;
  switch (base) {
    case DSTU4145_KIND_VALUE: {
      const uint32_t v = static_cast<uint32_t>(c.NBits());
      std::memcpy(out, &v, 4);
      return true;
    }
    case DSTU4145_KIND_PARAMETERS:
    case DSTU4145_KIND_RECORD: {
      DSTU4145Parameters p;
      DSTU4145ParametersRecord r;
      // Rebuilt from the curve and not copied from s.params, so a state set up with dense
      // parameters can return them too.
      c.ToRecords(&p, &r);
      if (base == DSTU4145_KIND_PARAMETERS) std::memcpy(out, &p, sizeof(p));
      else std::memcpy(out, &r, sizeof(r));
      return true;
    }
    case DSTU4145_KIND_PRIVATE_KEY:
    case DSTU4145_KIND_DENSE_PRIVATE_KEY:
      if (!s.haveD) return false;
      bn::ToBytes(out, len ? len : c.ScalarBytes(), s.d.w, c.NWords());
      return true;
    case DSTU4145_KIND_PUBLIC_KEY:
    case DSTU4145_KIND_DENSE_PUBLIC_KEY:
      if (!s.haveQ) return false;
      Dstu4145::EncodePublicKey(c, s.q, out,
                                len ? len : (base == DSTU4145_KIND_PUBLIC_KEY ? DSTU4145_PUBLIC_KEY_BYTES : c.ElementBytes()));
      return true;
    case DSTU4145_KIND_SIGNATURE:
    case DSTU4145_KIND_DENSE_SIGNATURE:
      // A length in the kind must match the stored one exactly; without it the whole stored
      // signature is written.
      if (!s.signatureLength || (len && len != s.signatureLength)) return false;
      std::memcpy(out, s.signature, s.signatureLength);
      return true;
    // Gives the own point after DSTU4145CoupleMakeSignR and the number r after
    // DSTU4145CoupleMakeCommonSignR.
    case DSTU4145_KIND_COUPLE_R:
      if (!s.haveR) return false;
      std::memcpy(out, s.coupleR, sizeof(s.coupleR));
      return true;
    default:
      return false;
  }
}

// B.1 of the standard: the signature from the published random value, and
// its verification.
bool SelfTestSign() {
  auto c163 = Dstu4145Curve::FromBuiltin(0);
  if (!c163) return false;
  static const char* kPx = "72D867F93A93AC27DF9FF01AFFE74885C8C540420";
  static const char* kPy = "224A9C3947852B97C5599D5F4AB81122ADC3FD9B";
  static const char* kD = "183F60FDF7951FF47D67193F8D073790C1C9B5A3E";
  static const char* kE = "1025E40BD97DB012B7A1D79DE8E12932D247F61C6";
  static const char* kHash = "09C9C44277910C9AAEE486883A2EB95B7180166DDF73532EEB76EDAEF52247FF";
  static const char* kR = "274EA2C0CAA014A0D80A424F59ADE7A93068D08A7";
  static const char* kS = "2100D86957331832B8E8C230F5BD6A332B3615ACA";
  // Reads upper-case hex from the last digit on, 16 digits to a word: in "1F" the F lands at shift
  // 0 and the 1 at shift 4. There is no bound on the digits, so n words must hold them; the 41 of
  // kPx take three.
  auto hex = [](const char* h, uint64_t* w, int n) {
    for (int i = 0; i < n; ++i) w[i] = 0;
    const size_t len = std::strlen(h);
    for (size_t i = 0; i < len; ++i) {
      const char ch = h[len - 1 - i];
      const uint64_t v = ch <= '9' ? ch - '0' : ch - 'A' + 10;
      w[i / 16] |= v << (4 * (i % 16));
    }
  };
  Dstu4145Curve::Point p;
  p.infinity = false;
  hex(kPx, p.x, c163->Words());
  hex(kPy, p.y, c163->Words());
  if (!c163->OnCurve(p)) return false;
  uint64_t ext[Gf2mField::kMaxWords];
  c163->Compress(ext, p);
  size_t count;
  const auto* all = Dstu4145Curve::BuiltinCurves(&count);
  Dstu4145Curve::Description desc;
  desc.m = all[0].m;
  desc.k[0] = all[0].k1;
  desc.k[1] = all[0].k2;
  desc.k[2] = all[0].k3;
  desc.a = all[0].a;
  DSTU4145Parameters params;
  DSTU4145ParametersRecord record;
  // The published example uses its own base point, so the built-in curve's records are taken and
  // only that field is replaced.
  c163->ToRecords(&params, &record);
  for (int i = 0; i < c163->Words(); ++i) {
    // Each 64-bit word becomes two 32-bit words, low half first.
    record.BasePoint[2 * i] = static_cast<uint32_t>(ext[i]);
    record.BasePoint[2 * i + 1] = static_cast<uint32_t>(ext[i] >> 32);
  }
  auto c = Dstu4145Curve::FromRecords(params, record);
  if (!c) return false;
  Dstu4145::Scalar d, e, r, s, r2, s2;
  uint64_t hw[4];
  hex(kD, d.w, c->NWords());
  hex(kE, e.w, c->NWords());
  hex(kR, r.w, c->NWords());
  hex(kS, s.w, c->NWords());
  hex(kHash, hw, 4);
  uint8_t hash[32];
  bn::ToBytes(hash, 32, hw, 4);
  // With the published random value the signature is fixed, so r and s are compared exactly.
  if (!Dstu4145::SignWithNonce(*c, d.w, hash, 32, e.w, r2.w, s2.w)) return false;
  if (bn::Compare(r.w, r2.w, c->NWords()) || bn::Compare(s.w, s2.w, c->NWords())) return false;
  Dstu4145Curve::Point q;
  Dstu4145::PublicKey(*c, d.w, q);
  if (!Dstu4145::Verify(*c, q, hash, 32, r.w, s.w)) return false;
  // One changed hash bit must make the same signature fail, so a Verify that accepts everything
  // would not pass.
  hash[0] ^= 1;
  return !Dstu4145::Verify(*c, q, hash, 32, r.w, s.w);
}

}  // namespace
}  // namespace exports
}  // namespace ov

using ov::Dstu4145;
using ov::Dstu4145Curve;
using ov::exports::Dstu4145State;
using ov::exports::ToState;

OV_EXPORT BOOL DSTU4145SelfTest(void) {
  return Guard([] { return ov::exports::SelfTestSign(); });
}

OV_EXPORT HANDLE DSTU4145AcquireState(UINT mode, DWORD reserved) {
  // Modes 0 and 1 exist; anything else, or a nonzero reserved, gives a null handle.
  if (mode > 1 || reserved != 0) return nullptr;
  return ovalgo::exports::AcquireHandle<Dstu4145State>(mode);
}

OV_EXPORT BOOL DSTU4145ReleaseState(HANDLE state) {
  return ovalgo::exports::ReleaseHandle<Dstu4145State>(state, NullHandle::kRefused);
}

OV_EXPORT BOOL DSTU4145SetStateParameters(HANDLE state, const void* value, UINT kind) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    return s && ov::exports::SetValue(*s, value, kind);
  });
}

OV_EXPORT BOOL DSTU4145GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    return s && ov::exports::GetValue(*s, buffer, kind);
  });
}

// Both modes end by computing the public key from the stored private one. They differ in whether a
// new private key is drawn first or one must already be there.
OV_EXPORT BOOL DSTU4145GenerateParameters(HANDLE state, UINT mode) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve) return false;
    const Dstu4145Curve& c = *s->curve;
    if (mode == DSTU4145_GENERATE_KEY_PAIR) {
      Dstu4145::Scalar d;
      // Drawn into a local, so a failing generator leaves the old key in the state.
      if (!Dstu4145::RandomScalar(c, s->Random(), d.w)) return false;
      std::memcpy(s->d.w, d.w, sizeof(d.w));
      s->haveD = true;
    } else if (mode != DSTU4145_GENERATE_PUBLIC_KEY || !s->haveD) {
      return false;
    }
    Dstu4145::PublicKey(c, s->d.w, s->q);
    s->haveQ = true;
    return true;
  });
}

// Needs a curve, a private key and a hash, and draws its random value from the state's generator.
// The result replaces the stored signature only on success.
OV_EXPORT BOOL DSTU4145SignHash(HANDLE state) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve || !s->haveD || !s->hashLength) return false;
    const Dstu4145Curve& c = *s->curve;
    Dstu4145::Scalar r, sv;
    if (!Dstu4145::Sign(c, s->d.w, s->hash, s->hashLength, s->Random(), r.w, sv.w)) return false;
    Dstu4145::EncodeSignature(c, r.w, sv.w, s->signature);
    s->signatureLength = 2 * c.ScalarBytes();
    return true;
  });
}

OV_EXPORT BOOL DSTU4145VerifySignature(HANDLE state) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve || !s->haveQ || !s->hashLength || !s->signatureLength) return false;
    const Dstu4145Curve& c = *s->curve;
    Dstu4145::Scalar r, sv;
    // A malformed signature ends in FALSE just like a wrong one; the caller cannot tell them
    // apart.
    if (!Dstu4145::DecodeSignature(c, s->signature, s->signatureLength, r.w, sv.w)) return false;
    return Dstu4145::Verify(c, s->q, s->hash, s->hashLength, r.w, sv.w);
  });
}

OV_EXPORT BOOL DSTU4145Trace(const void* x, UINT* trace, HANDLE state) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve || !x || !trace) return false;
    uint64_t v[ov::Gf2mField::kMaxWords];
    if (!ov::exports::ReadElement(*s->curve, x, v)) return false;
    *trace = static_cast<UINT>(s->curve->Field().Trace(v));
    return true;
  });
}

OV_EXPORT BOOL DSTU4145HalfTrace(const void* x, void* halfTrace, HANDLE state) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    // The half-trace is defined for odd m only, so fields of even degree are refused.
    if (!s || !s->curve || !x || !halfTrace || !(s->curve->M() & 1)) return false;
    uint64_t v[ov::Gf2mField::kMaxWords], h[ov::Gf2mField::kMaxWords];
    if (!ov::exports::ReadElement(*s->curve, x, v)) return false;
    s->curve->Field().HalfTrace(h, v);
    ov::exports::WriteElement(*s->curve, h, halfTrace);
    return true;
  });
}

// Solves z^2 + u z = w over the curve's field and returns one root.
OV_EXPORT BOOL DSTU4145SolveQuadEqual(const void* u, const void* w, void* z, HANDLE state) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve || !u || !w || !z) return false;
    const Dstu4145Curve& c = *s->curve;
    const ov::Gf2mField& f = c.Field();
    uint64_t uv[ov::Gf2mField::kMaxWords], wv[ov::Gf2mField::kMaxWords], t[ov::Gf2mField::kMaxWords],
        r[ov::Gf2mField::kMaxWords];
    if (!ov::exports::ReadElement(c, u, uv) || !ov::exports::ReadElement(c, w, wv)) return false;
    // With u = 0 each w has exactly one square root, so neither the trace test nor an odd m is
    // needed.
    if (f.IsZero(uv)) {
      f.Sqrt(r, wv);  // z^2 = w
    } else {
      // z = u t with t^2 + t = w / u^2
      if (!(c.M() & 1)) return false;
      f.Sqr(t, uv);
      f.Inv(t, t);
      f.Mul(t, t, wv);
      // t^2 + t = c has a solution only when the trace of c is 0; otherwise there is no z to
      // return.
      if (f.Trace(t) != 0) return false;
      f.HalfTrace(t, t);
      f.Mul(r, t, uv);
      uint64_t ext[ov::Gf2mField::kMaxWords];
      c.ToExternal(ext, r);
      // The roots are r and r + u. If the chosen one has its low bit set in the caller's form, the
      // other is returned: where u is odd, this gives the root whose low bit is 0.
      if (ext[0] & 1) f.Add(r, r, uv);
    }
    ov::exports::WriteElement(c, r, z);
    return true;
  });
}

OV_EXPORT BOOL DSTU4145IsDenseNumbersSupported(void) { return TRUE; }
