#pragma once
// DSTU 4145-2002 keys and signatures over a checked curve. Secret scalars go
// only through the constant-time ladder and constant-time reductions, and
// every temporary that held one is wiped.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Dstu4145Curve.h"

namespace ov {

class Dstu4145 {
 public:
  using Point = Dstu4145Curve::Point;
  // Fills `out` with `len` random bytes; false when the source fails.
  using RandomFn = std::function<bool(uint8_t* out, size_t len)>;
  // A scalar: Gf2mField::kMaxWords + 1 words, little-endian.
  struct Scalar {
    uint64_t w[Gf2mField::kMaxWords + 1] = {0};
    ~Scalar() { SecureWipe(w, sizeof(w)); }
  };

  // h: the low m bits of the little-endian hash number, 1 when zero, in the
  // internal basis.
  static void HashToField(const Dstu4145Curve& c, const uint8_t* hash, size_t len, uint64_t* h);
  // A uniform scalar in [1, N-1] (8 extra random bytes, reduced mod N).
  static bool RandomScalar(const Dstu4145Curve& c, const RandomFn& random, uint64_t* k);
  // Q = -dP.
  static void PublicKey(const Dstu4145Curve& c, const uint64_t* d, Point& q);
  // r from the point eP and the hash: h x(eP) as a number, cut to bits(N) - 1 bits.
  static void MakeR(const Dstu4145Curve& c, const Point& f, const uint64_t* h, uint64_t* r);
  // Signs with the given random e; false when e gives r = 0 or s = 0.
  static bool SignWithNonce(const Dstu4145Curve& c, const uint64_t* d, const uint8_t* hash, size_t hashLen,
                            const uint64_t* e, uint64_t* r, uint64_t* s);
  static bool Sign(const Dstu4145Curve& c, const uint64_t* d, const uint8_t* hash, size_t hashLen,
                   const RandomFn& random, uint64_t* r, uint64_t* s);
  static bool Verify(const Dstu4145Curve& c, const Point& q, const uint8_t* hash, size_t hashLen, const uint64_t* r,
                     const uint64_t* s);

  // r || s, each ScalarBytes() little-endian.
  static void EncodeSignature(const Dstu4145Curve& c, const uint64_t* r, const uint64_t* s, uint8_t* out);
  // Any even length whose halves hold bits(N) bits; fails on r, s outside
  // [1, N-1].
  static bool DecodeSignature(const Dstu4145Curve& c, const uint8_t* in, size_t len, uint64_t* r, uint64_t* s);
  // DecodeScalarBelowN reads a little-endian number in [1, N-1] (a party
  // value of the two-party protocol); false for any other value.
  static bool DecodeScalarBelowN(const Dstu4145Curve& c, const uint8_t* in, size_t len, uint64_t* k);
  // DecodePrivateKey reads a little-endian private key of ScalarBytes()
  // bytes (or any length for the dense form) and stores D mod N in `d`;
  // false when D mod N is 0. `d` is the caller's to wipe.
  static bool DecodePrivateKey(const Dstu4145Curve& c, const uint8_t* in, size_t len, uint64_t* d);
  // Compressed public key in `len` bytes (76 or ElementBytes()).
  static void EncodePublicKey(const Dstu4145Curve& c, const Point& q, uint8_t* out, size_t len);
  // DecodePublicKey decompresses a public key and returns whether it is one
  // (Dstu4145Curve::IsPublicKey: on the curve, not O, N Q = O).
  static bool DecodePublicKey(const Dstu4145Curve& c, const uint8_t* in, size_t len, Point& q);
};

}  // namespace ov
