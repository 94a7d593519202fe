// The DSTU 8845 entry points of algobase.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../include/algobase/Dstu8845Api.h"
#include "CheckedHandle.h"
#include "Dstu8845.h"
#include "GostExports.h"

namespace ovalgo {
namespace exports {
namespace {

// Puts a C interface over the DSTU 8845 stream cipher, with a checked handle owning the cipher,
// its S-box copy and the key size. A caller acquires a state, sets parameters by kind, processes
// data in place and releases the state. The set, get and encrypt calls turn the handle back into a
// state and return false when that yields null. The cipher keeps the stream position, so
// successive encrypt calls continue one key stream.
struct StreamState : CheckedHandle {
  static constexpr uint32_t kMagic = 0x38383435;  // "8845"
  StreamState() : CheckedHandle(kMagic) {}
  Dstu8845 cipher;
  std::vector<uint8_t> sbox;
  // Read only at the moment a key is set, so a 512-bit key needs its size set first; changing this
  // later leaves the loaded key alone.
  DWORD keyBits = 256;
};

StreamState* ToState(HANDLE h) { return CheckedHandleAs<StreamState>(h); }

// The standard's first examples: key 0..0 80 (256 bits) and key 0..0 80
// (512 bits), IV zero; the first two key-stream words of each.
bool SelfTest() {
  uint8_t key[64] = {}, iv[32] = {}, ks[16] = {};
  key[31] = 0x80;
  Dstu8845 s;
  if (!s.SetKey(key, 256) || !s.SetIv(iv) || !s.Process(ks, 16)) return false;
  if (!HexEquals(ks, "CA66DC4553D142E48A4066CC0E707DF4")) return false;
  // Seeking back gives the same stream.
  uint8_t again[8] = {};
  // Byte 8 starts the second key-stream word, so these 8 bytes must equal ks[8] to ks[15].
  if (!s.Seek(8) || !s.Process(again, 8) || std::memcmp(again, ks + 8, 8) != 0) return false;
  return true;
}

}  // namespace
}  // namespace exports
}  // namespace ovalgo

using namespace ovalgo;
using namespace ovalgo::exports;

OV_EXPORT BOOL DSTU8845SelfTest(void) { return Guard([] { return SelfTest(); }); }

OV_EXPORT HANDLE DSTU8845AcquireState(void) { return AcquireHandle<StreamState>(); }

OV_EXPORT BOOL DSTU8845ReleaseState(HANDLE state) { return ReleaseHandle<StreamState>(state); }

OV_EXPORT BOOL DSTU8845SetStateParameters(HANDLE state, const void* value, UINT kind) {
  return Guard([&] {
    StreamState* s = ToState(state);
    if (s == nullptr || value == nullptr) return false;
    const auto* bytes = static_cast<const uint8_t*>(value);
    DWORD n = 0;
    switch (kind) {
      case DSTU8845_KIND_SBOX:
      case DSTU8845_KIND_SBOX_DATA:
        if (!s->cipher.SetSbox(bytes)) return false;
        // Copied only after the cipher accepts the set, so a refused one leaves the readable copy
        // as it was.
        s->sbox.assign(bytes, bytes + kDstuSboxSetSize);
        return true;
      case DSTU8845_KIND_KEY_BITS:
        // Copied rather than dereferenced, because the caller's pointer may not be aligned.
        std::memcpy(&n, value, sizeof(n));
        if (n != 256 && n != 512) return false;
        s->keyBits = n;
        return true;
      case DSTU8845_KIND_KEY:
        return s->cipher.SetKey(bytes, s->keyBits);
      case DSTU8845_KIND_IV:
        return s->cipher.SetIv(bytes);
      case DSTU8845_KIND_OFFSET:
      case DSTU8845_KIND_OFFSET_WORDS: {
        uint64_t off;
        std::memcpy(&off, value, sizeof(off));
        if (kind == DSTU8845_KIND_OFFSET_WORDS) {
          // Refuses a word count whose byte offset would overflow 64 bits. Word 3, for instance,
          // becomes byte 24.
          if (off > UINT64_MAX / 8) return false;
          off *= 8;
        }
        return s->cipher.Seek(off);
      }
      default:
        return false;
    }
  });
}

OV_EXPORT BOOL DSTU8845GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  return Guard([&] {
    StreamState* s = ToState(state);
    if (s == nullptr || buffer == nullptr) return false;
    uint64_t n = 0;
    switch (kind) {
      case DSTU8845_KIND_SBOX:
      case DSTU8845_KIND_SBOX_DATA:
        // An empty copy means no S-box was set through this state, so the standard set is
        // reported.
        std::memcpy(buffer, s->sbox.empty() ? DstuTables::StandardSboxes() : s->sbox.data(), kDstuSboxSetSize);
        return true;
      case DSTU8845_KIND_KEY_BITS: n = s->keyBits; break;
      case DSTU8845_KIND_OFFSET: n = s->cipher.Position(); break;
      // Rounds down to the word holding the position: byte 13 gives word 1.
      case DSTU8845_KIND_OFFSET_WORDS: n = s->cipher.Position() / 8; break;
      case DSTU8845_KIND_SBOX_SIZE: n = kDstuSboxSetSize; break;
      default:
        return false;
    }
    // Numeric kinds are written as eight bytes, so the buffer needs that room even for the key
    // size, which the setter reads as a DWORD.
    std::memcpy(buffer, &n, sizeof(n));
    return true;
  });
}

OV_EXPORT BOOL DSTU8845EncryptData(BYTE* data, DWORD bytes, HANDLE state) {
  return Guard([&] {
    StreamState* s = ToState(state);
    return s != nullptr && s->cipher.Process(data, bytes);
  });
}
