#pragma once
// Two-party DSTU 4145 signing with additive shares: d = d1 + d2 mod N, so the
// common public key is Q = Q1 + Q2 = -dP.
//   1. Each party draws its own e_i and shows R_i = e_i P.
//   2. The party holding the hash forms F = R_1 + R_2 and the common
//      r = h x(F) (cut to bits(N) - 1 bits), as ordinary signing would.
//   3. Each party answers s_i = e_i + d_i r mod N with its own share.
//   4. s = s_1 + s_2 mod N. Then sP + rQ = (e1 + e2)P + r dP - r dP = F, so
//      (r, s) passes the ordinary verification under Q.
// Neither d_i nor e_i ever leaves its party: only R_i and s_i are exchanged.
// An e_i must serve one signature only (two answers with one e_i and
// different r give d_i away), and each party should see the other's proof of
// possession of Q_i before the common key is used (else a rogue Q_2 chosen
// after Q_1 could cancel it).

#include <cstdint>

#include "Dstu4145.h"

namespace ov {

class Dstu4145Couple {
 public:
  using Point = Dstu4145Curve::Point;
  static bool CommonKey(const Dstu4145Curve& c, const Point& q1, const Point& q2, Point& q);
  static bool MakeR(const Dstu4145Curve& c, const Dstu4145::RandomFn& random, uint64_t* e, Point& r);
  static bool CommonR(const Dstu4145Curve& c, const Point& ownR, const Point& peerR, const uint8_t* hash,
                      size_t hashLen, uint64_t* r);
  static bool MakeS(const Dstu4145Curve& c, const uint64_t* e, const uint64_t* d, const uint64_t* r, uint64_t* s);
  static bool CommonS(const Dstu4145Curve& c, const uint64_t* s1, const uint64_t* s2, uint64_t* s);
};

}  // namespace ov
