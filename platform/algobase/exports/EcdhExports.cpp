// The DSTU 4145 key-agreement entry points of algobase.
#include <cstring>
#include <vector>

#include "../../include/algobase/Dstu4145Api.h"
#include "../../include/algobase/EcdhApi.h"
#include "Dstu4145.h"
#include "Ecdh.h"
#include "GostExports.h"

using ovalgo::exports::Guard;

namespace ov {
namespace exports {
namespace {

// Derives a shared secret from an own private key and a peer public key on a DSTU 4145 curve, then
// hashes it into a 32-byte key. Agree finds the curve from a parameter and record pair, while the
// dense export decodes its curve itself; both rely on AgreeOn to decode the two keys and compute
// ZZ. The exports then mix ZZ with SharedInfo through GOST 34.311 or DSTU 7564-256. ZZ is held in
// WipedBytes, so it is erased on every way out, exceptions included.
struct WipedBytes {
  std::vector<uint8_t> v;
  // Erases the bytes the vector holds at that moment, so v must not be shrunk once the secret is
  // in it.
  ~WipedBytes() { SecureWipe(v.data(), v.size()); }
};

// ZZ for a curve, own key bytes and peer key bytes.
bool AgreeOn(const Dstu4145Curve& c, const uint8_t* priv, size_t privLen, const uint8_t* peer, size_t peerLen,
             bool cofactor, WipedBytes& zz) {
  // The exports pass both key pointers down unchecked, so this is where a null key is refused.
  if (!priv || !peer) return false;
  Dstu4145::Scalar d;
  Dstu4145Curve::Point q;
  if (!Dstu4145::DecodePrivateKey(c, priv, privLen, d.w)) return false;
  if (!Dstu4145::DecodePublicKey(c, peer, peerLen, q)) return false;
  return Ecdh::SharedSecret(c, d.w, q, cofactor, zz.v);
}

bool Agree(const DSTU4145Parameters* params, const DSTU4145ParametersRecord* record, const uint8_t* priv,
           const uint8_t* peer, bool cofactor, WipedBytes& zz, std::shared_ptr<const Dstu4145Curve>& curve) {
  // Both structures are dereferenced on the next line, so null has to be refused first.
  if (!params || !record) return false;
  curve = Dstu4145Curve::FromRecords(*params, *record);
  if (!curve) return false;
  // The caller states no lengths here: priv must supply as many bytes as the curve's scalar takes,
  // and peer must supply DSTU4145_PUBLIC_KEY_BYTES.
  return AgreeOn(*curve, priv, curve->ScalarBytes(), peer, DSTU4145_PUBLIC_KEY_BYTES, cofactor, zz);
}

// Common body of the two GOST 34.311 exports. Nothing is passed to out until the agreement has
// succeeded.
bool GostKey(const DSTU4145Parameters* params, const DSTU4145ParametersRecord* record, const uint8_t* priv,
             const uint8_t* peer, UINT cofactorMode, const uint8_t* ukm, size_t ukmLength, const uint8_t* sbox,
             const uint8_t* startVector, uint8_t* out) {
  // A null ukm is accepted only with length 0, and 1024 bytes is the longest ukm taken: 1025 is
  // refused. Modes 0 and 1 switch the cofactor off and on.
  if (!out || cofactorMode > 1 || (ukmLength && !ukm) || ukmLength > 1024) return false;
  WipedBytes zz;
  std::shared_ptr<const Dstu4145Curve> c;
  if (!Agree(params, record, priv, peer, cofactorMode == 1, zz, c)) return false;
  // The 256 stands where the DSTU 7564 exports pass keyBits, so the key length in bits becomes
  // part of the hashed data.
  Ecdh::DeriveKey(Ecdh::Hash::Gost34311, zz.v, Ecdh::SharedInfo(ukm, ukmLength, 256), sbox, startVector, out);
  return true;
}

// Checks the arguments of both DSTU 7564 exports before any curve work. The two lengths must agree
// on one size, 256 bits being 32 bytes, and a caller's hash table is refused rather than ignored,
// because DeriveKey is given none.
bool KdfArgs(UINT cofactorMode, const uint8_t* ukm, size_t ukmLength, const uint8_t* hashSBox, DWORD keyBits,
             const uint8_t* kek, DWORD kekLength) {
  return kek && cofactorMode <= 1 && !(ukmLength && !ukm) && ukmLength <= 1024 && !hashSBox && keyBits == 256 &&
         kekLength == 32;
}

// The shared point of the published key-agreement example (M257, cofactor 4).
bool SelfTestAgreement() {
  auto c = Dstu4145Curve::FromBuiltin(6);
  if (!c) return false;
  static const uint8_t kD1[] = {0x48, 0x54, 0xF9, 0xD1, 0xEE, 0xEA, 0xAB, 0x95, 0x16, 0x28, 0x81, 0x83, 0xF1, 0x64,
                                0x04, 0x4E, 0xC3, 0xCD, 0xBD, 0x00, 0x28, 0x88, 0x56, 0xDB, 0x40, 0xB4, 0xCD, 0xF0,
                                0x7D, 0xFC, 0x14, 0x09};
  static const uint8_t kD2[] = {0x12, 0x43, 0x56, 0x56, 0x78, 0x67, 0x89, 0x78, 0x06, 0x28, 0x81, 0x83, 0xF1, 0x64,
                                0x04, 0x4E, 0xC3, 0xCD, 0xBD, 0x00, 0x28, 0x88, 0x56, 0xDB, 0x40, 0xB4, 0xCD, 0xF0,
                                0x71, 0x23, 0x23, 0x08};
  // These 65 hex digits hold a 257-bit value. Whole bytes need 33 of them, or 66 digits, so the
  // computed text starts with a zero that is stripped before comparing.
  static const char* kZx = "137BB4F699297E9558ED3E8638C2FEA239B80B363AC1132EE3B1B2286045E1685";
  Dstu4145::Scalar d1, d2;
  if (!Dstu4145::DecodePrivateKey(*c, kD1, sizeof(kD1), d1.w) || !Dstu4145::DecodePrivateKey(*c, kD2, sizeof(kD2), d2.w))
    return false;
  Dstu4145Curve::Point q1, q2;
  Dstu4145::PublicKey(*c, d1.w, q1);
  Dstu4145::PublicKey(*c, d2.w, q2);
  WipedBytes z1, z2;
  // Each side combines its own private key with the other's public key, with the cofactor on.
  if (!Ecdh::SharedSecret(*c, d1.w, q2, true, z1.v) || !Ecdh::SharedSecret(*c, d2.w, q1, true, z2.v)) return false;
  // Equal results show that the two sides agree; the published value below also catches an error
  // that both sides share.
  if (z1.v != z2.v) return false;
  std::string hex;
  static const char* kDigits = "0123456789ABCDEF";
  for (uint8_t b : z1.v) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  // For an all-zero secret this is npos and substr throws, which Guard reports as FALSE.
  const size_t nz = hex.find_first_not_of('0');
  return hex.substr(nz) == kZx;
}

}  // namespace
}  // namespace exports
}  // namespace ov

using ov::exports::GostKey;

// The three self-test exports run this same check. It ends at ZZ, so it does not cover the key
// derivation.
OV_EXPORT BOOL ECDHSelfTest(void) {
  return Guard([] { return ov::exports::SelfTestAgreement(); });
}

OV_EXPORT BOOL ECDHUASelfTest(void) {
  return Guard([] { return ov::exports::SelfTestAgreement(); });
}

OV_EXPORT BOOL ECDHDSTUSelfTest(void) {
  return Guard([] { return ov::exports::SelfTestAgreement(); });
}

OV_EXPORT BOOL ECDHCalculateSharedKey(const DSTU4145Parameters* parameters, const DSTU4145ParametersRecord* record,
                                      const BYTE* privateKey, const BYTE* peerPublicKey, const BYTE* ukm,
                                      const BYTE* sbox, const BYTE* startVector, BYTE* sharedKey) {
  return Guard([&] {
    // This form has no length or mode parameter: a non-null ukm must point to 8 bytes, and the
    // cofactor is always used.
    return GostKey(parameters, record, privateKey, peerPublicKey, 1, ukm, ukm ? 8 : 0, sbox, startVector, sharedKey);
  });
}

OV_EXPORT BOOL ECDHUACalculateSharedKey(const DSTU4145Parameters* parameters, const DSTU4145ParametersRecord* record,
                                        const BYTE* privateKey, const BYTE* peerPublicKey, UINT cofactorMode,
                                        const BYTE* ukm, DWORD ukmLength, const BYTE* sbox, const BYTE* startVector,
                                        BYTE* sharedKey) {
  return Guard([&] {
    return GostKey(parameters, record, privateKey, peerPublicKey, cofactorMode, ukm, ukmLength, sbox, startVector,
                   sharedKey);
  });
}

OV_EXPORT BOOL ECDHKDFDSTU7564CalculateSharedKey(const DSTU4145Parameters* parameters,
                                                 const DSTU4145ParametersRecord* record, const BYTE* privateKey,
                                                 const BYTE* peerPublicKey, UINT cofactorMode, const BYTE* ukm,
                                                 DWORD ukmLength, const BYTE* hashSBox, DWORD keyBits, BYTE* kek,
                                                 DWORD kekLength) {
  return Guard([&] {
    using namespace ov;
    // A refusal here or in the agreement leaves kek untouched.
    if (!exports::KdfArgs(cofactorMode, ukm, ukmLength, hashSBox, keyBits, kek, kekLength)) return false;
    exports::WipedBytes zz;
    std::shared_ptr<const Dstu4145Curve> c;
    if (!exports::Agree(parameters, record, privateKey, peerPublicKey, cofactorMode == 1, zz, c)) return false;
    // KdfArgs has already pinned keyBits to 256, so the cast cannot lose anything.
    Ecdh::DeriveKey(Ecdh::Hash::Dstu7564_256, zz.v, Ecdh::SharedInfo(ukm, ukmLength, static_cast<uint32_t>(keyBits)),
                    nullptr, nullptr, kek);
    return true;
  });
}

OV_EXPORT BOOL ECDHKDFDSTU7564CalculateDenseSharedKey(const BYTE* parameters, DWORD parametersLength,
                                                      const BYTE* privateKey, DWORD privateKeyLength,
                                                      const BYTE* peerPublicKey, DWORD peerPublicKeyLength,
                                                      const BYTE* ukm, DWORD ukmLength, const BYTE* hashSBox,
                                                      DWORD keyBits, BYTE* kek, DWORD kekLength) {
  return Guard([&] {
    using namespace ov;
    // No cofactor mode is offered here, so 1 is passed to satisfy the shared check, matching the
    // true given to AgreeOn below.
    if (!exports::KdfArgs(1, ukm, ukmLength, hashSBox, keyBits, kek, kekLength) || !parameters) return false;
    auto c = Dstu4145Curve::FromDense(parameters, parametersLength);
    if (!c) return false;
    exports::WipedBytes zz;
    // Unlike the record form, both key lengths come from the caller and are left to the decoders
    // to judge.
    if (!exports::AgreeOn(*c, privateKey, privateKeyLength, peerPublicKey, peerPublicKeyLength, true, zz)) return false;
    Ecdh::DeriveKey(Ecdh::Hash::Dstu7564_256, zz.v, Ecdh::SharedInfo(ukm, ukmLength, static_cast<uint32_t>(keyBits)),
                    nullptr, nullptr, kek);
    return true;
  });
}
