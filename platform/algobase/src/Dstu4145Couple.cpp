/*
 * Computes one party's steps and the joining steps of a shared signature on top of the
 * single-signer routines. The points from MakeR feed CommonR, its r goes to each party's MakeS,
 * and CommonS adds the two answers. No state is kept, so the caller must hold e from MakeR to
 * MakeS.
 */
#include "Dstu4145Couple.h"

namespace ov {

bool Dstu4145Couple::CommonKey(const Dstu4145Curve& c, const Point& q1, const Point& q2, Point& q) {
  if (!c.OnCurve(q1) || !c.OnCurve(q2)) return false;
  c.Add(q, q1, q2);
  // Opposite keys add up to infinity, and a point with x = 0 has order 2; neither can serve as a
  // key.
  return !q.infinity && !c.Field().IsZero(q.x);
}

bool Dstu4145Couple::MakeR(const Dstu4145Curve& c, const Dstu4145::RandomFn& random, uint64_t* e, Point& r) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (!Dstu4145::RandomScalar(c, random, e)) return false;
    c.MulBase(r, e);
    if (!r.infinity && !c.Field().IsZero(r.x)) return true;
  }
  return false;
}

bool Dstu4145Couple::CommonR(const Dstu4145Curve& c, const Point& ownR, const Point& peerR, const uint8_t* hash,
                             size_t hashLen, uint64_t* r) {
  if (!c.OnCurve(ownR) || !c.OnCurve(peerR)) return false;
  Point f;
  c.Add(f, ownR, peerR);
  if (f.infinity || c.Field().IsZero(f.x)) return false;
  uint64_t h[Gf2mField::kMaxWords];
  Dstu4145::HashToField(c, hash, hashLen, h);
  Dstu4145::MakeR(c, f, h, r);
  return !bn::IsZero(r, c.NWords());
}

bool Dstu4145Couple::MakeS(const Dstu4145Curve& c, const uint64_t* e, const uint64_t* d, const uint64_t* r,
                           uint64_t* s) {
  const int nw = c.NWords();
  if (bn::IsZero(r, nw) || bn::Compare(r, c.N(), nw) >= 0) return false;
  uint64_t dr[Gf2mField::kMaxWords + 1];
  bn::ModMul(dr, d, r, c.Order());
  bn::ModAdd(s, e, dr, c.N(), nw);
  SecureWipe(dr, sizeof(dr));
  return true;
}

bool Dstu4145Couple::CommonS(const Dstu4145Curve& c, const uint64_t* s1, const uint64_t* s2, uint64_t* s) {
  const int nw = c.NWords();
  // ModAdd takes off N at most once, so both shares must be below N first.
  if (bn::Compare(s1, c.N(), nw) >= 0 || bn::Compare(s2, c.N(), nw) >= 0) return false;
  bn::ModAdd(s, s1, s2, c.N(), nw);
  return !bn::IsZero(s, nw);
}

}  // namespace ov
