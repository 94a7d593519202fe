// The two-party DSTU 4145 signing entry points of algobase (protocol in
// Dstu4145Couple.h). Party values, R and S travel as 76-byte little-endian
// numbers or compressed points.
#include <cstring>

#include "../../include/algobase/Dstu4145Api.h"
#include "Dstu4145Couple.h"
#include "Dstu4145State.h"
#include "GostExports.h"

using ovalgo::exports::Guard;

namespace ov {
namespace exports {
namespace {

constexpr size_t kValue = DSTU4145_COUPLE_VALUE_BYTES;

// A null buffer fails here, so the entry points below leave partyValue, peerR, ownS and peerS out
// of their own null checks.
bool ReadScalar(const Dstu4145Curve& c, const BYTE* in, uint64_t* k) {
  return in && Dstu4145::DecodeScalarBelowN(c, in, kValue, k);
}

// Fills all 76 bytes whatever the size of the curve, so the caller's buffer needs that room on
// small curves too.
void WriteScalar(const Dstu4145Curve& c, const uint64_t* k, BYTE* out) { bn::ToBytes(out, kValue, k, c.NWords()); }

bool ReadPoint(const Dstu4145Curve& c, const BYTE* in, Dstu4145Curve::Point& p) {
  return in && Dstu4145::DecodePublicKey(c, in, kValue, p);
}

// The whole protocol with a counter-driven random source.
bool CoupleSelfTest() {
  auto c = Dstu4145Curve::FromBuiltin(6);
  if (!c) return false;
  uint8_t counter = 0;
  Dstu4145::RandomFn random = [&counter](uint8_t* out, size_t len) {
    // The stream starts 11, 84, 157, 230, 47 and goes on from draw to draw, because counter is
    // captured by reference. The self test therefore sees the same values on each run.
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(counter++ * 73 + 11);
    return true;
  };
  Dstu4145::Scalar d1, d2, e1, e2, r, s1, s2, s;
  Dstu4145Curve::Point q1, q2, q, r1, r2;
  if (!Dstu4145::RandomScalar(*c, random, d1.w) || !Dstu4145::RandomScalar(*c, random, d2.w)) return false;
  Dstu4145::PublicKey(*c, d1.w, q1);
  Dstu4145::PublicKey(*c, d2.w, q2);
  uint8_t hash[32];
  for (int i = 0; i < 32; ++i) hash[i] = static_cast<uint8_t>(i);
  // Both parties must sign with the same r, so CommonR comes before either MakeS. The chain stops
  // at the first step that fails.
  return Dstu4145Couple::CommonKey(*c, q1, q2, q) && Dstu4145Couple::MakeR(*c, random, e1.w, r1) &&
         Dstu4145Couple::MakeR(*c, random, e2.w, r2) && Dstu4145Couple::CommonR(*c, r2, r1, hash, 32, r.w) &&
         Dstu4145Couple::MakeS(*c, e1.w, d1.w, r.w, s1.w) && Dstu4145Couple::MakeS(*c, e2.w, d2.w, r.w, s2.w) &&
         Dstu4145Couple::CommonS(*c, s1.w, s2.w, s.w) && Dstu4145::Verify(*c, q, hash, 32, r.w, s.w);
}

}  // namespace
}  // namespace exports
}  // namespace ov

using ov::Dstu4145;
using ov::Dstu4145Couple;
using ov::Dstu4145Curve;
using ov::exports::Dstu4145State;
using ov::exports::ToState;

OV_EXPORT BOOL DSTU4145CoupleSelfTest(void) {
  return Guard([] { return ov::exports::CoupleSelfTest(); });
}

// The state must already hold the other party's public key. It is replaced by the common key, so a
// second call on the same state would combine firstPublicKey into the result once more.
OV_EXPORT BOOL DSTU4145CoupleMakeCommonKeyQ(HANDLE state, const BYTE* firstPublicKey) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve || !s->haveQ || !firstPublicKey) return false;
    Dstu4145Curve::Point q1, q;
    if (!Dstu4145::DecodePublicKey(*s->curve, firstPublicKey, DSTU4145_PUBLIC_KEY_BYTES, q1)) return false;
    if (!Dstu4145Couple::CommonKey(*s->curve, q1, s->q, q)) return false;
    // Assigned last, so a key that fails to decode leaves the stored one as it was.
    s->q = q;
    return true;
  });
}

// Makes one party's share of R. The point stays in the state, to be read as
// DSTU4145_KIND_COUPLE_R, while the secret number behind it goes to the caller alone, who must
// bring it back to DSTU4145CoupleMakeSignS.
OV_EXPORT BOOL DSTU4145CoupleMakeSignR(HANDLE state, BYTE* partyValue) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve || !partyValue) return false;
    const Dstu4145Curve& c = *s->curve;
    Dstu4145::Scalar e;
    Dstu4145Curve::Point r;
    if (!Dstu4145Couple::MakeR(c, s->Random(), e.w, r)) return false;
    Dstu4145::EncodePublicKey(c, r, s->coupleR, sizeof(s->coupleR));
    s->haveR = true;
    ov::exports::WriteScalar(c, e.w, partyValue);
    return true;
  });
}

// Needs the own R from DSTU4145CoupleMakeSignR and a hash in the state, and turns both points and
// the hash into the number r.
OV_EXPORT BOOL DSTU4145CoupleMakeCommonSignR(HANDLE state, const BYTE* partyValue, const BYTE* peerR, BYTE* commonR) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve || !s->haveR || !s->hashLength || !commonR) return false;
    const Dstu4145Curve& c = *s->curve;
    Dstu4145::Scalar e, r;
    Dstu4145Curve::Point own, peer;
    // The party value must be the one behind the own R.
    if (!ov::exports::ReadScalar(c, partyValue, e.w)) return false;
    if (!ov::exports::ReadPoint(c, s->coupleR, own) || !ov::exports::ReadPoint(c, peerR, peer)) return false;
    if (!Dstu4145Couple::CommonR(c, own, peer, s->hash, s->hashLength, r.w)) return false;
    ov::exports::WriteScalar(c, r.w, commonR);
    // From here coupleR holds the number r and no longer a point, so this call cannot be repeated
    // without a new own R.
    std::memcpy(s->coupleR, commonR, sizeof(s->coupleR));
    return true;
  });
}

// Here coupleR must hold the common r, left by DSTU4145CoupleMakeCommonSignR or set as
// DSTU4145_KIND_COUPLE_R. haveR does not tell r from a point, so the caller has to keep the order.
OV_EXPORT BOOL DSTU4145CoupleMakeSignS(HANDLE state, const BYTE* partyValue, BYTE* sOut) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve || !s->haveD || !s->haveR || !sOut) return false;
    const Dstu4145Curve& c = *s->curve;
    Dstu4145::Scalar e, r, si;
    if (!ov::exports::ReadScalar(c, partyValue, e.w) || !ov::exports::ReadScalar(c, s->coupleR, r.w)) return false;
    if (!Dstu4145Couple::MakeS(c, e.w, s->d.w, r.w, si.w)) return false;
    ov::exports::WriteScalar(c, si.w, sOut);
    return true;
  });
}

OV_EXPORT BOOL DSTU4145CoupleMakeCommonSignS(HANDLE state, const BYTE* ownS, const BYTE* peerS, BYTE* commonS) {
  return Guard([&] {
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve || !commonS) return false;
    const Dstu4145Curve& c = *s->curve;
    Dstu4145::Scalar s1, s2, sum;
    if (!ov::exports::ReadScalar(c, ownS, s1.w) || !ov::exports::ReadScalar(c, peerS, s2.w)) return false;
    if (!Dstu4145Couple::CommonS(c, s1.w, s2.w, sum.w)) return false;
    // Kept as words for DSTU4145CoupleMakeCommonSign, which takes s from the state and not from
    // its arguments.
    std::memcpy(s->commonS.w, sum.w, sizeof(sum.w));
    s->haveCommonS = true;
    ov::exports::WriteScalar(c, sum.w, commonS);
    return true;
  });
}

// The signature is left in the state, to be read as DSTU4145_KIND_SIGNATURE; work only gets wiped.
// Without a public key or a hash in the state the verification below is skipped.
OV_EXPORT BOOL DSTU4145CoupleMakeCommonSign(HANDLE state, const BYTE* partyValue, BYTE* work) {
  return Guard([&] {
    (void)partyValue;
    // Done before the checks, so the buffer is cleared even when the call is refused.
    if (work) ov::SecureWipe(work, DSTU4145_COUPLE_VALUE_BYTES);
    Dstu4145State* s = ToState(state);
    if (!s || !s->curve || !s->haveR || !s->haveCommonS) return false;
    const Dstu4145Curve& c = *s->curve;
    Dstu4145::Scalar r;
    if (!ov::exports::ReadScalar(c, s->coupleR, r.w)) return false;
    // A common key in the state lets the result be checked before it leaves.
    if (s->haveQ && s->hashLength && !Dstu4145::Verify(c, s->q, s->hash, s->hashLength, r.w, s->commonS.w))
      return false;
    Dstu4145::EncodeSignature(c, r.w, s->commonS.w, s->signature);
    s->signatureLength = 2 * c.ScalarBytes();
    return true;
  });
}
