// The GOST 28147-89 entry points of algobase. A state is the 4164-byte block
// of ovalgo::Gost28147 itself, so callers may copy it and pass the copy.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../../include/algobase/Gost28147Api.h"
#include "Gost28147.h"
#include "GostExports.h"
#include "SecureMemory.h"

namespace ovalgo {
namespace exports {
namespace {

// Offers GOST 28147-89 encryption, MAC and key wrapping over a state that is one flat block of
// memory. A call on a state passes through Guard, which turns exceptions into FALSE, and OnState,
// which checks the block before running a cipher method on it. Key, table, IV and key-stream
// position live in the block, so a message can be processed in pieces, and a key has to be set
// before anything is computed. The two key-wrap exports need no state and take their keys
// directly.
static_assert(GOST28147_STATE_BYTES == Gost28147::kStateSize, "the block size is fixed");

// Runs `body` on the block at `state`. A block the caller placed at an
// address that is not 4-byte aligned is worked on in an aligned copy.
template <typename Body>
bool OnState(HANDLE state, Body&& body) {
  if (state == nullptr) return false;
  // Using a Gost28147 through a misaligned pointer is undefined behaviour, so the direct path is
  // taken only when the address fits the type.
  if (reinterpret_cast<uintptr_t>(state) % alignof(Gost28147) == 0) {
    auto* g = static_cast<Gost28147*>(state);
    // Validity comes first, so a block that was wiped or never initialised is refused before the
    // body touches it. The body then changes the caller's block directly.
    return g->IsValid() && body(*g);
  }
  Gost28147Holder copy;
  std::memcpy(static_cast<void*>(&*copy), state, sizeof(Gost28147));
  if (!copy->IsValid()) return false;
  bool ok = body(*copy);
  // Without this copy the new position or chaining value would be lost and the next piece would
  // repeat old key stream. After a failure the caller's block stays as it was.
  if (ok) std::memcpy(state, static_cast<const void*>(&*copy), sizeof(Gost28147));
  return ok;
}

// Published vectors of the GOST 34.311 test table: one ECB block (RFC 5831),
// and the gamming, CFB and MAC self-test values of the national libraries.
bool SelfTest() {
  static const uint8_t kKey1[32] = {0x54, 0x6D, 0x20, 0x33, 0x68, 0x65, 0x6C, 0x32, 0x69, 0x73, 0x65,
                                    0x20, 0x73, 0x73, 0x6E, 0x62, 0x20, 0x61, 0x67, 0x79, 0x69, 0x67,
                                    0x74, 0x74, 0x73, 0x65, 0x68, 0x65, 0x20, 0x2C, 0x3D, 0x73};
  static const uint8_t kEcb[8] = {0x1B, 0x0B, 0xBC, 0x32, 0xCE, 0xBC, 0xAB, 0x42};
  static const uint8_t kIv[8] = {3, 0, 0, 0, 3, 0, 0, 0};
  static const uint8_t kCfb[24] = {0xD1, 0xCE, 0x84, 0x1A, 0xA5, 0x0D, 0xE5, 0x23, 0xB0, 0xAB, 0x76, 0x64,
                                   0x6F, 0x0D, 0x1E, 0xE8, 0xAE, 0x02, 0xAA, 0x0C, 0x4E, 0x8E, 0xAF, 0xB3};
  static const uint8_t kCtr[24] = {0xDA, 0x21, 0x00, 0x5E, 0xFB, 0xEA, 0x34, 0xAA, 0x48, 0xD1, 0x7E, 0xBF,
                                   0x1C, 0x4F, 0x52, 0xA1, 0x8E, 0xCA, 0x42, 0xD3, 0xFF, 0x4B, 0x46, 0xF4};
  Gost28147Holder g(kGost34311TestSBox);
  g->SetKey(kKey1);
  // The block is encrypted in place, so the zero plaintext turns into the ciphertext compared with
  // kEcb.
  uint8_t block[8] = {0};
  g->EncryptBlocks(block, 1);
  if (std::memcmp(block, kEcb, 8) != 0) return false;

  uint8_t key2[32] = {0}, data[24];
  // Sets bytes 0, 4, 8 and so on up to 28 to the values 1 to 8, leaving the others zero.
  for (int i = 0; i < 8; ++i) key2[4 * i] = static_cast<uint8_t>(i + 1);
  g->SetKey(key2);
  for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(i + 1);
  g->SetIV(kIv);
  g->CfbEncrypt(data, 24);
  if (std::memcmp(data, kCfb, 24) != 0) return false;
  uint32_t mac = 0;
  // The MAC is taken over the expected ciphertext, not over the plaintext.
  g->ComputeMac(kCfb, 24, &mac);
  if (mac != 0x67964A7Eu) return false;
  // CFB overwrote data and used up the IV, so both are set again before gamming.
  for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(i + 1);
  g->SetIV(kIv);
  g->Gamma(data, 24);
  if (std::memcmp(data, kCtr, 24) != 0) return false;

  uint8_t cek[32], back[32], wrapped[44];
  for (int i = 0; i < 32; ++i) cek[i] = static_cast<uint8_t>(0xA5 ^ i);
  // Both directions get a null table and the same key, so this is a round trip and not a
  // comparison with a published value.
  Gost28147WrapKey(key2, nullptr, cek, kIv, wrapped);
  return Gost28147UnwrapKey(key2, nullptr, wrapped, back) && std::memcmp(back, cek, 32) == 0;
}

}  // namespace
}  // namespace exports
}  // namespace ovalgo

using ovalgo::Gost28147;
using ovalgo::exports::Guard;
using ovalgo::exports::GuardHandle;
using ovalgo::exports::OnState;

OV_EXPORT BOOL GOST28147SelfTest(void) {
  return Guard([] { return ovalgo::exports::SelfTest(); });
}

OV_EXPORT HANDLE GOST28147AcquireState(void) {
  return GuardHandle([]() -> HANDLE {
    // The block comes from malloc because it is handled as raw memory; GOST28147ReleaseState
    // returns it with free.
    void* block = std::malloc(sizeof(Gost28147));
    if (block == nullptr) return nullptr;
    static_cast<Gost28147*>(block)->Init(nullptr);
    return block;
  });
}

// Accepts only a block from GOST28147AcquireState, since free is called on it. A copy the caller
// made is the caller's own to wipe and release. Null is a successful no-op.
OV_EXPORT BOOL GOST28147ReleaseState(HANDLE state) {
  return Guard([&] {
    if (state == nullptr) return true;
    // The block contains the key, so it is erased before the memory goes back to the heap.
    ov::SecureWipe(state, sizeof(Gost28147));
    std::free(state);
    return true;
  });
}

OV_EXPORT BOOL GOST28147SetStateParameters(HANDLE state, const void* value, UINT kind) {
  return Guard([&] {
    const auto* bytes = static_cast<const uint8_t*>(value);
    return OnState(state, [&](Gost28147& g) {
      switch (kind) {
        case GOST28147_KIND_KEY:
          if (bytes == nullptr) return false;
          g.SetKey(bytes);
          return true;
        case GOST28147_KIND_SBOX:
          // Null is passed on here, whereas the key, IV and position refuse it.
          g.SetSBox(bytes);
          return true;
        case GOST28147_KIND_IV:
          if (bytes == nullptr) return false;
          g.SetIV(bytes);
          return true;
        case GOST28147_KIND_POSITION: {
          if (bytes == nullptr) return false;
          uint64_t position;
          // Copying the bytes puts no alignment demand on the caller, but value must point to 8
          // readable bytes.
          std::memcpy(&position, bytes, sizeof position);
          return g.SetPosition(position);
        }
        // Any other kind is refused, among them the MAC, which can be read but not set.
        default:
          return false;
      }
    });
  });
}

// No buffer size is passed, so the caller must provide room for the kind asked for, such as 4
// bytes for the MAC and 8 for the position.
OV_EXPORT BOOL GOST28147GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  return Guard([&] {
    auto* out = static_cast<uint8_t*>(buffer);
    if (out == nullptr) return false;
    return OnState(state, [&](Gost28147& g) {
      switch (kind) {
        case GOST28147_KIND_KEY:
          if (!g.HasKey()) return false;
          g.GetKey(out);
          return true;
        case GOST28147_KIND_SBOX:
          g.GetSBox(out);
          return true;
        case GOST28147_KIND_IV:
          g.GetIV(out);
          return true;
        case GOST28147_KIND_MAC: {
          uint32_t mac = g.Mac();
          // Writes the low byte first: a MAC of 0x67964A7E comes out as 7E 4A 96 67.
          for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(mac >> (8 * i));
          return true;
        }
        case GOST28147_KIND_POSITION: {
          uint64_t position = g.Position();
          std::memcpy(out, &position, sizeof position);
          return true;
        }
        default:
          return false;
      }
    });
  });
}

OV_EXPORT BOOL GOST28147EncryptDataSSMode(BYTE* data, UINT blocks, HANDLE state) {
  return Guard([&] {
    // Null data is allowed only with a count of zero. The count is in 8-byte blocks, while the
    // other modes count bytes.
    if (data == nullptr && blocks != 0) return false;
    return OnState(state, [&](Gost28147& g) { return g.EncryptBlocks(data, blocks); });
  });
}

OV_EXPORT BOOL GOST28147DecryptDataSSMode(BYTE* data, UINT blocks, HANDLE state) {
  return Guard([&] {
    if (data == nullptr && blocks != 0) return false;
    return OnState(state, [&](Gost28147& g) { return g.DecryptBlocks(data, blocks); });
  });
}

OV_EXPORT BOOL GOST28147EncryptDataGMode(BYTE* data, UINT size, HANDLE state) {
  return Guard([&] {
    if (data == nullptr && size != 0) return false;
    // Gamming XORs data with key stream, so the same call also decrypts, provided the state stands
    // at the same position.
    return OnState(state, [&](Gost28147& g) { return g.Gamma(data, size); });
  });
}

OV_EXPORT BOOL GOST28147EncryptDataGOFBMode(BYTE* data, UINT size, HANDLE state) {
  return Guard([&] {
    if (data == nullptr && size != 0) return false;
    // This runs cipher feedback, which chains on the ciphertext, so decryption needs its own
    // export.
    return OnState(state, [&](Gost28147& g) { return g.CfbEncrypt(data, size); });
  });
}

OV_EXPORT BOOL GOST28147DecryptDataGOFBMode(BYTE* data, UINT size, HANDLE state) {
  return Guard([&] {
    if (data == nullptr && size != 0) return false;
    return OnState(state, [&](Gost28147& g) { return g.CfbDecrypt(data, size); });
  });
}

OV_EXPORT BOOL GOST28147GetDataMAC(const BYTE* data, UINT size, HANDLE state) {
  return Guard([&] {
    if (data == nullptr && size != 0) return false;
    // The result stays in the state; the caller fetches it with GOST28147_KIND_MAC.
    return OnState(state, [&](Gost28147& g) { return g.ComputeMac(data, size); });
  });
}

OV_EXPORT BOOL GOST28147WrapSharedKey(const BYTE* kek, const BYTE* sbox, const BYTE* cek, const BYTE* iv, HANDLE prng,
                                      BYTE* wrapped) {
  return Guard([&] {
    if (kek == nullptr || cek == nullptr || wrapped == nullptr) return false;
    uint8_t drawn[8];
    const uint8_t* useIv = iv;
    if (useIv == nullptr) {
      // Without a caller's IV, eight random bytes are drawn, from the given generator if there is
      // one and otherwise from the operating system. A failed draw ends the call before anything
      // is wrapped.
      bool ok = prng != nullptr ? ovalgo::exports::DrawFromPrng(prng, drawn, sizeof drawn)
                                : ovalgo::exports::OsRandom(drawn, sizeof drawn);
      if (!ok) return false;
      useIv = drawn;
    }
    ovalgo::Gost28147WrapKey(kek, sbox, cek, useIv, wrapped);
    ov::SecureWipe(drawn, sizeof drawn);
    return true;
  });
}

OV_EXPORT BOOL GOST28147UnwrapSharedKey(const BYTE* kek, const BYTE* sbox, const BYTE* wrapped, BYTE* cek) {
  return Guard([&] {
    if (kek == nullptr || wrapped == nullptr || cek == nullptr) return false;
    // FALSE also reports a wrapped key that fails its check, so cek may be used only after TRUE.
    return ovalgo::Gost28147UnwrapKey(kek, sbox, wrapped, cek);
  });
}
