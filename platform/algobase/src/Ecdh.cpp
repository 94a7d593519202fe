/*
 * Derives a 32-byte key-encryption key in three steps that the caller chains: SharedSecret
 * computes ZZ from the own scalar and the peer's point, SharedInfo encodes the context, and
 * DeriveKey hashes the two together. The steps share no state. The DER is built from the inside
 * out, because a length stands before its value and so the value must be complete first.
 */
#include "Ecdh.h"

#include "Dstu7564.h"
#include "Gost34311.h"

namespace ov {

bool Ecdh::SharedSecret(const Dstu4145Curve& c, const uint64_t* d, const Dstu4145Curve::Point& peer, bool cofactor,
                        std::vector<uint8_t>& zz) {
  // The cofactor multiple alone would take Q + T for Q on the curves with
  // cofactor 4; the peer's key must have order N in either mode.
  if (!c.IsPublicKey(peer)) return false;
  Dstu4145Curve::Point base, z;
  if (cofactor) {
    const uint64_t h[1] = {c.Cofactor()};
    // Cofactor and peer point are both public, so this product uses MulPublic; the one with d
    // below uses MulSecret.
    c.MulPublic(base, peer, h, 1);
  } else {
    base = peer;
  }
  if (base.infinity) return false;
  c.MulSecret(z, base, d);
  if (z.infinity) return false;
  uint64_t ext[Gf2mField::kMaxWords];
  c.ToExternal(ext, z.x);
  const size_t n = c.ElementBytes();
  zz.assign(n, 0);
  // Word 0 of ext is the lowest, so bytes are stored from the end: with n = 21, byte 0 goes to
  // zz[20] and byte 8, the low byte of ext[1], to zz[12]. Leading zeros stay, which keeps the hash
  // input at a fixed length.
  for (size_t i = 0; i < n; ++i) zz[n - 1 - i] = static_cast<uint8_t>(ext[i / 8] >> (8 * (i % 8)));
  SecureWipe(ext, sizeof(ext));
  SecureWipe(&z, sizeof(z));
  return true;
}

namespace {

// Lengths below 0x80 take one byte; longer ones take a count byte and then the length, high byte
// first: 300 gives 82 01 2C.
void PutLength(std::vector<uint8_t>& out, size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
    return;
  }
  uint8_t tmp[8];
  int n = 0;
  while (len) {
    tmp[n++] = static_cast<uint8_t>(len);
    len >>= 8;
  }
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n) out.push_back(tmp[--n]);
}

void PutTlv(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& value) {
  out.push_back(tag);
  PutLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

std::vector<uint8_t> Ecdh::SharedInfo(const uint8_t* ukm, size_t ukmLength, uint32_t keyBits) {
  // 1.2.804.2.1.1.1.1.1.1.5: the GOST 28147 key wrap of the national profile.
  static const uint8_t kWrapOid[] = {0x2A, 0x86, 0x24, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x05};
  std::vector<uint8_t> alg, body, t;
  PutTlv(alg, 0x06, std::vector<uint8_t>(kWrapOid, kWrapOid + sizeof(kWrapOid)));
  alg.push_back(0x05);
  alg.push_back(0x00);
  PutTlv(body, 0x30, alg);
  // A null or empty ukm drops the whole [0] field instead of encoding an empty string.
  if (ukm && ukmLength) {
    t.clear();
    PutTlv(t, 0x04, std::vector<uint8_t>(ukm, ukm + ukmLength));
    PutTlv(body, 0xA0, t);
  }
  t.clear();
  PutTlv(t, 0x04, {static_cast<uint8_t>(keyBits >> 24), static_cast<uint8_t>(keyBits >> 16),
                   static_cast<uint8_t>(keyBits >> 8), static_cast<uint8_t>(keyBits)});
  PutTlv(body, 0xA2, t);
  std::vector<uint8_t> out;
  PutTlv(out, 0x30, body);
  return out;
}

void Ecdh::DeriveKey(Hash hash, const std::vector<uint8_t>& zz, const std::vector<uint8_t>& sharedInfo,
                     const uint8_t* sbox, const uint8_t* startVector, uint8_t out[32]) {
  // One hash output fills all 32 bytes, so the counter stays at 1 and there is no loop.
  static const uint8_t kCounter[4] = {0, 0, 0, 1};
  if (hash == Hash::Gost34311) {
    ovalgo::Gost34311 h(sbox, startVector);
    h.Update(zz.data(), zz.size());
    h.Update(kCounter, 4);
    h.Update(sharedInfo.data(), sharedInfo.size());
    h.Final(out);
  } else {
    ovalgo::Dstu7564 h;
    h.Init(256);
    h.Update(zz.data(), zz.size());
    h.Update(kCounter, 4);
    h.Update(sharedInfo.data(), sharedInfo.size());
    h.Final(out);
  }
}

}  // namespace ov
