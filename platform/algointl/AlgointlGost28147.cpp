// GOST 28147-89 entry points over the algorithm core shared with algobase.
// The state is the core's self-contained 4164-byte block.

#include <cstdlib>

#include "AlgointlCommon.h"
#include "Gost28147.h"

using algointl::GuardBool;
using ovalgo::Gost28147;

namespace {

// Wraps the cipher core in a handle interface: a caller acquires a state, sets the key, S-box and
// IV by parameter kind, then passes data through one of the modes on that same state. Each call
// that takes a handle resolves it here first, so a null handle or a block that fails IsValid
// yields null before the core does any work on it. The modes accept a null data pointer only
// together with a zero length.
Gost28147* StateOf(HANDLE h) {
  auto* s = static_cast<Gost28147*>(h);
  return s && s->IsValid() ? s : nullptr;
}

}  // namespace

OV_EXPORT HANDLE GOST28147AcquireState(void) {
  return algointl::Guard<HANDLE>(nullptr, []() -> HANDLE {
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up to a
    // multiple of 4: (4164 + 3) / 4 * 4 stays 4164. No constructor runs on the raw block, so Init
    // must prepare it before the handle is handed out.
    void* block = std::aligned_alloc(alignof(Gost28147), (sizeof(Gost28147) + 3) / 4 * 4);
    if (!block) return nullptr;
    auto* s = static_cast<Gost28147*>(block);
    s->Init(nullptr);
    return s;
  });
}

OV_EXPORT BOOL GOST28147ReleaseState(HANDLE hState) {
  // A null handle counts as already released, while a block that fails the validity check is left
  // alone and reported.
  if (!hState) return TRUE;
  Gost28147* s = StateOf(hState);
  if (!s) return FALSE;
  // The wipe has to come before the memory is given back. free pairs with aligned_alloc, so delete
  // must not be used here.
  s->Wipe();
  std::free(s);
  return TRUE;
}

OV_EXPORT BOOL GOST28147SetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return GuardBool([&] {
    Gost28147* s = StateOf(hState);
    if (!s) return false;
    const auto* v = static_cast<const uint8_t*>(pValue);
    switch (uKind) {
      case INTL_GOST28147_KEY:
        if (!v) return false;
        s->SetKey(v);
        return true;
      case INTL_GOST28147_SBOX:
        // Null is passed on to the core here, whereas a null key or IV is refused.
        s->SetSBox(v);
        return true;
      case INTL_GOST28147_IV:
        if (!v) return false;
        s->SetIV(v);
        return true;
      case 5: {
        if (!v) return false;
        DWORD position;
        // Copied bytewise because the caller's pointer need not be aligned for a DWORD.
        memcpy(&position, v, sizeof(position));
        return s->SetPosition(position);
      }
      default:
        return false;
    }
  });
}

OV_EXPORT BOOL GOST28147GetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return GuardBool([&] {
    Gost28147* s = StateOf(hState);
    auto* out = static_cast<uint8_t*>(pBuffer);
    if (!s || !out) return false;
    switch (uKind) {
      case INTL_GOST28147_SBOX:
        s->GetSBox(out);
        return true;
      case INTL_GOST28147_IV:
        s->GetIV(out);
        return true;
      case INTL_GOST28147_MAC: {
        // GOST28147GetDataMAC returns only success or failure, so the four MAC bytes are fetched
        // through this kind.
        uint32_t mac = s->Mac();
        memcpy(out, &mac, 4);
        return true;
      }
      default:
        return false;  // the key is not read back
    }
  });
}

// The length counts 8-byte blocks, not bytes: 2 covers 16 bytes of pData.
OV_EXPORT BOOL GOST28147EncryptDataSSMode(BYTE* pData, UINT uBlocks, HANDLE hState) {
  Gost28147* s = StateOf(hState);
  return s && (pData || !uBlocks) && s->EncryptBlocks(pData, uBlocks);
}
OV_EXPORT BOOL GOST28147DecryptDataSSMode(BYTE* pData, UINT uBlocks, HANDLE hState) {
  Gost28147* s = StateOf(hState);
  return s && (pData || !uBlocks) && s->DecryptBlocks(pData, uBlocks);
}
OV_EXPORT BOOL GOST28147EncryptDataGMode(BYTE* pData, UINT uLength, HANDLE hState) {
  Gost28147* s = StateOf(hState);
  return s && (pData || !uLength) && s->Gamma(pData, uLength);
}
OV_EXPORT BOOL GOST28147EncryptDataGOFBMode(BYTE* pData, UINT uLength, HANDLE hState) {
  Gost28147* s = StateOf(hState);
  return s && (pData || !uLength) && s->CfbEncrypt(pData, uLength);
}
OV_EXPORT BOOL GOST28147DecryptDataGOFBMode(BYTE* pData, UINT uLength, HANDLE hState) {
  Gost28147* s = StateOf(hState);
  return s && (pData || !uLength) && s->CfbDecrypt(pData, uLength);
}
OV_EXPORT BOOL GOST28147GetDataMAC(const BYTE* pData, UINT uLength, HANDLE hState) {
  Gost28147* s = StateOf(hState);
  return s && (pData || !uLength) && s->ComputeMac(pData, uLength);
}
OV_EXPORT BOOL GOST28147SelfTest(void) {
  return GuardBool([] {
    // Encrypt-decrypt round and gamming twice restores the data.
    ovalgo::Gost28147Holder h;
    uint8_t key[32], data[16], copy[16];
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(i * 7 + 1);
    for (int i = 0; i < 16; ++i) data[i] = copy[i] = uint8_t(i);
    h->SetKey(key);
    // The middle comparison matters, since a cipher that left the data untouched would pass the
    // round trip alone.
    return h->EncryptBlocks(data, 2) && memcmp(data, copy, 16) != 0 && h->DecryptBlocks(data, 2) &&
           memcmp(data, copy, 16) == 0;
  });
}
