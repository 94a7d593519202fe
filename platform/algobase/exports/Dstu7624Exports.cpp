// The DSTU 7624 entry points of algobase: a state holds the cipher, its
// parameters, the IV, the MAC and the streams of CTR, OFB and CFB.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../include/algobase/Dstu7624Api.h"
#include "CheckedHandle.h"
#include "Dstu7624.h"
#include "GostExports.h"
#include "SecureMemory.h"

namespace ovalgo {
namespace exports {
namespace {

// Runs block cipher modes, MACs and key wrapping on caller buffers, mostly in place, behind opaque
// handles. The exported functions turn the handle into a state and pass it to a shared runner or
// straight to the cipher library, after checking key, IV, lengths and pointers. CTR, OFB and CFB
// carry on from one call to the next until a key, IV, S-box or size change stops them. Sizes must
// be set before the key and IV, since a changed size discards what depended on it. The two
// shared-key functions at the end use no state and build their own cipher.
struct CipherState : CheckedHandle {
  static constexpr uint32_t kMagic = 0x37363234;  // "7624"
  CipherState() : CheckedHandle(kMagic) {}
  Dstu7624 cipher;
  std::vector<uint8_t> sbox;  // empty: the standard set
  DWORD blockBits = 128, keyBits = 128, macBits = 0;
  bool keyed = false, haveIv = false, haveMac = false;
  uint8_t iv[64] = {};
  uint8_t mac[64] = {};
  Dstu7624Ctr ctr;
  Dstu7624Ofb ofb;
  Dstu7624Cfb cfb;
  bool ctrOn = false, ofbOn = false, cfbOn = false;
  uint64_t ctrIndex = 0;  // where CTR starts when it is not running yet

  ~CipherState() {
    SecureWipe(iv, sizeof(iv));
    SecureWipe(mac, sizeof(mac));
  }
  size_t Bb() const { return blockBits / 8; }
  // With macBits at 0 the MAC is a full block, so 128-bit blocks give 16 bytes. The result isn't
  // limited to the block size here; MacSizeOk does that.
  size_t MacBytes() const { return (macBits ? macBits : blockBits) / 8; }
  // Makes the next CTR, OFB or CFB call start again from the stored IV. It also returns the CTR
  // start to 0, so a caller who wants another start must set it after the key and IV.
  void StopStreams() {
    ctrOn = ofbOn = cfbOn = false;
    ctrIndex = 0;
  }
  bool Ready() const { return keyed; }
  bool ReadyIv() const { return keyed && haveIv; }
};

CipherState* ToState(HANDLE h) { return CheckedHandleAs<CipherState>(h); }

// Turns a bit count into bytes and refuses a partial byte: 128 gives 16, while 12 fails and leaves
// the output unset.
bool BytesOf(DWORD bits, size_t& bytes) {
  if (bits % 8 != 0) return false;
  bytes = bits / 8;
  return true;
}

// Serves both directions, since CTR combines the data with the same keystream either way. The
// stream starts at the first call and keeps its position, so a long message may be passed in
// pieces.
bool CtrRun(CipherState* s, BYTE* data, DWORD bits) {
  size_t n;
  if (s == nullptr || !s->ReadyIv() || !BytesOf(bits, n) || (data == nullptr && n)) return false;
  if (!s->ctrOn) {
    s->ctr.Start(s->cipher, s->iv);
    // Applies an index that was set while no stream was running. Start has to come first, because
    // it sets up the stream that Seek moves.
    s->ctr.Seek(s->ctrIndex);
    s->ctrOn = true;
  }
  s->ctr.Process(s->cipher, data, n);
  return true;
}

bool OfbRun(CipherState* s, BYTE* data, DWORD bits) {
  size_t n;
  if (s == nullptr || !s->ReadyIv() || !BytesOf(bits, n) || (data == nullptr && n)) return false;
  // As with CTR, only the first call after a stop loads the IV; later calls continue the
  // keystream.
  if (!s->ofbOn) {
    s->ofb.Start(s->cipher, s->iv);
    s->ofbOn = true;
  }
  s->ofb.Process(s->cipher, data, n);
  return true;
}

bool CfbRun(CipherState* s, BYTE* data, DWORD bits, DWORD shiftBits, bool decrypt) {
  size_t n, seg;
  if (s == nullptr || !s->ReadyIv() || !BytesOf(bits, n) || !BytesOf(shiftBits, seg) || (data == nullptr && n))
    return false;
  if (!s->cfbOn) {
    // The flag is set only after Start accepts the segment size, so a refused size leaves the
    // stream stopped and the next call can try another.
    if (!s->cfb.Start(s->cipher, s->iv, seg)) return false;
    s->cfbOn = true;
  } else if (s->cfb.Segment() != seg) {
    // A running stream keeps its segment size. To change from 8-bit to 128-bit segments, the
    // caller must first stop the stream, for example by setting the IV again.
    return false;
  }
  return s->cfb.Process(s->cipher, data, n, decrypt);
}

// The setter accepts up to 512 MAC bits whatever the block, so the fit is tested at use: 256 bits
// with a 128-bit block means 32 bytes against 16, and is refused.
bool MacSizeOk(const CipherState* s) { return s->MacBytes() >= 1 && s->MacBytes() <= s->Bb(); }

// The member pointer chooses encryption or decryption. The length is in bytes, not bits, and must
// be whole blocks: with 16-byte blocks 48 passes and 40 is refused, as no padding is added.
bool EcbRun(CipherState* s, BYTE* data, DWORD bytes, void (Dstu7624::*blocks)(const uint8_t*, uint8_t*, size_t) const) {
  if (s == nullptr || !s->Ready() || bytes % s->Bb() != 0 || (data == nullptr && bytes)) return false;
  (s->cipher.*blocks)(data, data, bytes / s->Bb());
  return true;
}

using XtsFunction = bool (*)(const Dstu7624&, const uint8_t*, uint8_t*, size_t);

// Nothing is carried over between calls: each one starts from the stored IV, so a data unit has to
// be passed whole.
bool XtsRun(CipherState* s, BYTE* data, DWORD bits, XtsFunction xts) {
  size_t n;
  if (s == nullptr || !s->ReadyIv() || !BytesOf(bits, n) || data == nullptr) return false;
  return xts(s->cipher, s->iv, data, n);
}

// CMAC and GMAC share how a MAC is kept in the state and checked against it.
using MacFunction = void (*)(const Dstu7624&, const uint8_t*, size_t, uint8_t*, size_t);

bool MacRun(CipherState* s, const BYTE* data, DWORD bits, MacFunction mac) {
  size_t n;
  if (s == nullptr || !s->Ready() || !BytesOf(bits, n) || !MacSizeOk(s) || (data == nullptr && n)) return false;
  // The result overwrites any MAC already in the state, including one the caller set for checking.
  // The caller reads it through the MAC kind of the get function.
  mac(s->cipher, data, n, s->mac, s->MacBytes());
  s->haveMac = true;
  return true;
}

// Computes the MAC again into a local buffer and compares it with the stored one, which stays
// unchanged. The stored value comes from an earlier computation or from the caller through the set
// function.
bool MacCheck(CipherState* s, const BYTE* data, DWORD bits, MacFunction mac) {
  size_t n;
  if (s == nullptr || !s->Ready() || !s->haveMac || !BytesOf(bits, n) || !MacSizeOk(s) || (data == nullptr && n))
    return false;
  uint8_t computed[64];
  mac(s->cipher, data, n, computed, s->MacBytes());
  uint8_t d = 0;
  // Collects the differences of all bytes instead of stopping at the first, so the running time
  // doesn't show where a mismatch lies. A single pair such as A0 and A1 leaves 01 in d and fails
  // the check.
  for (size_t i = 0; i < s->MacBytes(); ++i) d |= computed[i] ^ s->mac[i];
  // The buffer holds the correct MAC for the caller's data even when the check fails, so it isn't
  // left on the stack.
  SecureWipe(computed, sizeof(computed));
  return d == 0;
}

// Examples of the standard: block 128 / key 128 encryption of 10..1F under
// 00..0F, and GCM with IV 10..1F, additional data 20..2F and data 30..4F.
bool SelfTest() {
  uint8_t key[16], block[32], iv[16], aad[16], tag[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<uint8_t>(i);
    iv[i] = static_cast<uint8_t>(0x10 + i);
    aad[i] = static_cast<uint8_t>(0x20 + i);
  }
  Dstu7624 c;
  if (!c.SetKey(128, 128, key)) return false;
  std::memcpy(block, iv, 16);
  c.EncryptBlocks(block, block, 1);
  if (!HexEquals(block, "81BF1C7D779BAC20E1C9EA39B4D2AD06")) return false;
  // Decrypting the result in place must bring back the plaintext, which still stands in iv.
  c.DecryptBlocks(block, block, 1);
  if (std::memcmp(block, iv, 16) != 0) return false;
  for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>(0x30 + i);
  Dstu7624GcmEncrypt(c, iv, block, 32, aad, 16, tag, 16);
  return HexEquals(block, "B91A7B8790BBCFCFE65D04E5538E98E216AC209DA33122FDA596E8928070BE51") &&
         HexEquals(tag, "C8310571CD60F9584B45C1B4ECE179AF");
}

// KW with a key-encryption key of `kekLength` and the given block.
bool KeyedForWrap(Dstu7624& c, const BYTE* kek, DWORD kekLength, DWORD blockBytes, const BYTE* sbox) {
  // The S-boxes go in before the key because the key schedule of this cipher uses them. Lengths
  // arrive in bytes: 16 and 32 become 128 and 256 bits.
  if (kek == nullptr || !c.SetSbox(sbox)) return false;
  return c.SetKey(blockBytes * 8, kekLength * 8, kek);
}

}  // namespace
}  // namespace exports
}  // namespace ovalgo

using namespace ovalgo;
using namespace ovalgo::exports;

OV_EXPORT BOOL DSTU7624SelfTest(void) { return Guard([] { return SelfTest(); }); }

OV_EXPORT HANDLE DSTU7624AcquireState(void) { return AcquireHandle<CipherState>(); }

OV_EXPORT BOOL DSTU7624ReleaseState(HANDLE state) { return ReleaseHandle<CipherState>(state); }

OV_EXPORT BOOL DSTU7624SetStateParameters(HANDLE state, const void* value, UINT kind) {
  return Guard([&] {
    CipherState* s = ToState(state);
    if (s == nullptr || value == nullptr) return false;
    DWORD n = 0;
    const auto* bytes = static_cast<const uint8_t*>(value);
    switch (kind) {
      case DSTU7624_KIND_SBOX:
      case DSTU7624_KIND_SBOX_DATA:
        // A refused set returns before the stored copy or the streams are touched.
        if (!s->cipher.SetSbox(bytes)) return false;
        s->sbox.assign(bytes, bytes + kDstuSboxSetSize);
        s->StopStreams();
        return true;
      case DSTU7624_KIND_BLOCK_BITS:
        if (!ReadNumber(value, n) || (n != 128 && n != 256 && n != 512)) return false;
        // Setting the size already in use changes nothing. A new size drops the key, IV and MAC,
        // because the IV is one block long and the MAC is limited by the block.
        if (n != s->blockBits) {
          s->blockBits = n;
          s->cipher.Clear();
          s->keyed = s->haveIv = s->haveMac = false;
          s->StopStreams();
        }
        return true;
      case DSTU7624_KIND_KEY_BITS:
        if (!ReadNumber(value, n) || (n != 128 && n != 256 && n != 512)) return false;
        if (n != s->keyBits) {
          s->keyBits = n;
          s->cipher.Clear();
          // The IV survives a new key size, since its length depends on the block alone.
          s->keyed = false;
          s->StopStreams();
        }
        return true;
      case DSTU7624_KIND_KEY:
        if (!s->cipher.SetKey(s->blockBits, s->keyBits, bytes)) return false;
        s->keyed = true;
        s->StopStreams();
        return true;
      case DSTU7624_KIND_IV:
        // Reads exactly one block from the caller, 16 bytes at 128 bits, so the block size must be
        // set first. The 64-byte array fits the largest block.
        std::memcpy(s->iv, bytes, s->Bb());
        s->haveIv = true;
        s->StopStreams();
        return true;
      case DSTU7624_KIND_MAC_BITS:
        if (!ReadNumber(value, n) || n == 0 || n % 8 != 0 || n > 512) return false;
        s->macBits = n;
        // The stored MAC was made for the old length, so it can't be compared under the new one.
        // Set the MAC size before the MAC itself.
        s->haveMac = false;
        return true;
      case DSTU7624_KIND_MAC:
        // This is how a received MAC reaches the check functions and GCM decryption. The size test
        // also keeps the copy within the array.
        if (!MacSizeOk(s)) return false;
        std::memcpy(s->mac, bytes, s->MacBytes());
        s->haveMac = true;
        return true;
      case DSTU7624_KIND_CTR_BLOCK: {
        uint64_t index;
        std::memcpy(&index, value, sizeof(index));
        s->ctrIndex = index;
        // A running stream moves at once; otherwise CtrRun applies ctrIndex when it starts one.
        if (s->ctrOn) s->ctr.Seek(index);
        return true;
      }
      default:
        return false;
    }
  });
}

OV_EXPORT BOOL DSTU7624GetStateParameters(HANDLE state, void* buffer, UINT kind) {
  return Guard([&] {
    CipherState* s = ToState(state);
    if (s == nullptr || buffer == nullptr) return false;
    DWORD n = 0;
    switch (kind) {
      case DSTU7624_KIND_SBOX:
      case DSTU7624_KIND_SBOX_DATA:
        std::memcpy(buffer, s->sbox.empty() ? DstuTables::StandardSboxes() : s->sbox.data(), kDstuSboxSetSize);
        return true;
      case DSTU7624_KIND_BLOCK_BITS: n = s->blockBits; break;
      case DSTU7624_KIND_KEY_BITS: n = s->keyBits; break;
      // Reports the size in effect, so an unset MAC size reads as the block size and not as 0.
      case DSTU7624_KIND_MAC_BITS: n = static_cast<DWORD>(s->MacBytes() * 8); break;
      case DSTU7624_KIND_SBOX_SIZE: n = kDstuSboxSetSize; break;
      case DSTU7624_KIND_IV:
        if (!s->haveIv) return false;
        std::memcpy(buffer, s->iv, s->Bb());
        return true;
      case DSTU7624_KIND_MAC:
        if (!s->haveMac) return false;
        std::memcpy(buffer, s->mac, s->MacBytes());
        return true;
      case DSTU7624_KIND_CTR_BLOCK: {
        // While a stream runs, its own position counts, because ctrIndex isn't advanced as data is
        // processed.
        const uint64_t index = s->ctrOn ? s->ctr.Position() : s->ctrIndex;
        std::memcpy(buffer, &index, sizeof(index));
        return true;
      }
      default:
        return false;
    }
    // Only the numeric kinds get here; the others have already copied their own data and returned.
    std::memcpy(buffer, &n, sizeof(n));
    return true;
  });
}

OV_EXPORT BOOL DSTU7624EncryptDataECBMode(BYTE* data, DWORD bytes, HANDLE state) {
  return Guard([&] { return EcbRun(ToState(state), data, bytes, &Dstu7624::EncryptBlocks); });
}

OV_EXPORT BOOL DSTU7624DecryptDataECBMode(BYTE* data, DWORD bytes, HANDLE state) {
  return Guard([&] { return EcbRun(ToState(state), data, bytes, &Dstu7624::DecryptBlocks); });
}

OV_EXPORT BOOL DSTU7624EncryptDataCTRMode(BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] { return CtrRun(ToState(state), data, bits); });
}
// Shares one stream with encryption. To decrypt in the same state what was just encrypted, set the
// IV again first, or the keystream carries on after the encrypted data.
OV_EXPORT BOOL DSTU7624DecryptDataCTRMode(BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] { return CtrRun(ToState(state), data, bits); });
}
OV_EXPORT BOOL DSTU7624EncryptDataOFBMode(BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] { return OfbRun(ToState(state), data, bits); });
}
OV_EXPORT BOOL DSTU7624DecryptDataOFBMode(BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] { return OfbRun(ToState(state), data, bits); });
}
OV_EXPORT BOOL DSTU7624EncryptDataCFBMode(BYTE* data, DWORD bits, DWORD shiftBits, HANDLE state) {
  return Guard([&] { return CfbRun(ToState(state), data, bits, shiftBits, false); });
}
// Unlike CTR and OFB, the direction matters here: CFB feeds back ciphertext, which is the output
// when encrypting and the input when decrypting.
OV_EXPORT BOOL DSTU7624DecryptDataCFBMode(BYTE* data, DWORD bits, DWORD shiftBits, HANDLE state) {
  return Guard([&] { return CfbRun(ToState(state), data, bits, shiftBits, true); });
}

OV_EXPORT BOOL DSTU7624EncryptDataCBCMode(BYTE* data, DWORD bits, DWORD bufferBits, HANDLE state) {
  return Guard([&] {
    CipherState* s = ToState(state);
    size_t n, cap;
    if (s == nullptr || !s->ReadyIv() || !BytesOf(bits, n) || data == nullptr) return false;
    // The capacity is passed along because padding can make the result longer than the input. A
    // partial byte is rounded down, so 260 bits count as 32 bytes.
    cap = bufferBits / 8;
    return Dstu7624CbcEncrypt(s->cipher, s->iv, data, n, cap) != 0;
  });
}

OV_EXPORT BOOL DSTU7624DecryptDataCBCMode(BYTE* data, DWORD bits, UINT padded, DWORD* resultBits, HANDLE state) {
  return Guard([&] {
    CipherState* s = ToState(state);
    size_t n;
    if (s == nullptr || !s->ReadyIv() || !BytesOf(bits, n) || data == nullptr) return false;
    const size_t len = Dstu7624CbcDecrypt(s->cipher, s->iv, data, n, padded != 0);
    // Failure is SIZE_MAX and not 0, so an empty plaintext can still be reported as a success. The
    // same convention holds for key unwrapping.
    if (len == SIZE_MAX) return false;
    if (resultBits) *resultBits = static_cast<DWORD>(len) * 8;
    return true;
  });
}

OV_EXPORT BOOL DSTU7624GetDataCMAC(const BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] { return MacRun(ToState(state), data, bits, Dstu7624Cmac); });
}

OV_EXPORT BOOL DSTU7624CheckDataCMAC(const BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] { return MacCheck(ToState(state), data, bits, Dstu7624Cmac); });
}

// Goes through the same runner as CMAC, so it needs a key but no IV and replaces the same stored
// MAC.
OV_EXPORT BOOL DSTU7624GetDataGMAC(const BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] { return MacRun(ToState(state), data, bits, Dstu7624Gmac); });
}

OV_EXPORT BOOL DSTU7624CheckDataGMAC(const BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] { return MacCheck(ToState(state), data, bits, Dstu7624Gmac); });
}

OV_EXPORT BOOL DSTU7624EncryptDataGCMMode(BYTE* data, DWORD bits, const BYTE* aad, DWORD aadBits, HANDLE state) {
  return Guard([&] {
    CipherState* s = ToState(state);
    size_t n, a;
    if (s == nullptr || !s->ReadyIv() || !BytesOf(bits, n) || !BytesOf(aadBits, a) || !MacSizeOk(s) ||
        (data == nullptr && n) || (aad == nullptr && a))
      return false;
    // The tag goes into the state and not behind the ciphertext, so the caller must fetch it
    // separately before another MAC operation replaces it.
    Dstu7624GcmEncrypt(s->cipher, s->iv, data, n, aad, a, s->mac, s->MacBytes());
    s->haveMac = true;
    return true;
  });
}

OV_EXPORT BOOL DSTU7624DecryptDataGCMMode(BYTE* data, DWORD bits, const BYTE* aad, DWORD aadBits, HANDLE state) {
  return Guard([&] {
    CipherState* s = ToState(state);
    size_t n, a;
    // The expected tag has to be in the state before decryption, either set by the caller or left
    // by an encryption in the same state.
    if (s == nullptr || !s->ReadyIv() || !s->haveMac || !BytesOf(bits, n) || !BytesOf(aadBits, a) ||
        !MacSizeOk(s) || (data == nullptr && n) || (aad == nullptr && a))
      return false;
    return Dstu7624GcmDecrypt(s->cipher, s->iv, data, n, aad, a, s->mac, s->MacBytes());
  });
}

OV_EXPORT BOOL DSTU7624EncryptDataCCMMode(BYTE* data, DWORD bytes, UINT nbBytes, const BYTE* aad, DWORD aadBytes,
                                          DWORD bufferBytes, HANDLE state) {
  return Guard([&] {
    CipherState* s = ToState(state);
    if (s == nullptr || !s->ReadyIv() || data == nullptr || (aad == nullptr && aadBytes)) return false;
    // The tag needs room behind the data: 32 bytes with a 16-byte MAC need a buffer of 48.
    // Comparing first keeps the subtraction from wrapping, and subtracting avoids an overflow that
    // adding the lengths could cause.
    if (bufferBytes < bytes || bufferBytes - bytes < s->MacBytes()) return false;
    return Dstu7624CcmEncrypt(s->cipher, s->iv, nbBytes, data, bytes, aad, aadBytes, s->MacBytes());
  });
}

// The order of aad and nbBytes differs from the encrypting function. The stored MAC isn't used
// here, so none has to be set beforehand.
OV_EXPORT BOOL DSTU7624DecryptDataCCMMode(BYTE* data, DWORD bytes, const BYTE* aad, UINT nbBytes, DWORD aadBytes,
                                          HANDLE state) {
  return Guard([&] {
    CipherState* s = ToState(state);
    if (s == nullptr || !s->ReadyIv() || data == nullptr || (aad == nullptr && aadBytes)) return false;
    return Dstu7624CcmDecrypt(s->cipher, s->iv, nbBytes, data, bytes, aad, aadBytes, s->MacBytes());
  });
}

OV_EXPORT BOOL DSTU7624EncryptDataXTSMode(BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] { return XtsRun(ToState(state), data, bits, Dstu7624XtsEncrypt); });
}

OV_EXPORT BOOL DSTU7624DecryptDataXTSMode(BYTE* data, DWORD bits, HANDLE state) {
  return Guard([&] { return XtsRun(ToState(state), data, bits, Dstu7624XtsDecrypt); });
}

OV_EXPORT BOOL DSTU7624EncryptDataKWMode(BYTE* data, DWORD bits, DWORD bufferBits, HANDLE state) {
  return Guard([&] {
    CipherState* s = ToState(state);
    size_t n;
    // Wrapping needs only a key, so Ready is tested and no IV is asked for.
    if (s == nullptr || !s->Ready() || !BytesOf(bits, n) || data == nullptr) return false;
    return Dstu7624KwWrap(s->cipher, data, n, bufferBits / 8) != 0;
  });
}

OV_EXPORT BOOL DSTU7624DecryptDataKWMode(BYTE* data, DWORD bits, UINT /*unpadded*/, DWORD* resultBits, HANDLE state) {
  return Guard([&] {
    CipherState* s = ToState(state);
    size_t n;
    if (s == nullptr || !s->Ready() || !BytesOf(bits, n) || data == nullptr) return false;
    const size_t len = Dstu7624KwUnwrap(s->cipher, data, n);
    if (len == SIZE_MAX) return false;
    if (resultBits) *resultBits = static_cast<DWORD>(len) * 8;
    return true;
  });
}

OV_EXPORT BOOL DSTU7624WrapSharedKey(const BYTE* kek, DWORD kekLength, const BYTE* key, DWORD keyLength,
                                     BYTE* wrapped, const BYTE* sbox, DWORD blockBytes, HANDLE /*generator*/,
                                     DWORD /*reserved*/, DWORD* wrappedLength) {
  return Guard([&] {
    if (key == nullptr || keyLength == 0 || wrapped == nullptr || wrappedLength == nullptr) return false;
    // A block of 0 selects the KEK length, at most 32 bytes: a 16-byte KEK gives 16, and both 32
    // and 64 give 32. DSTU7624UnwrapSharedKey takes no block size and applies this same rule, so
    // it expects keys wrapped with that block.
    if (blockBytes == 0) blockBytes = kekLength < 32 ? kekLength : 32;
    Dstu7624 c;
    if (!KeyedForWrap(c, kek, kekLength, blockBytes, sbox)) return false;
    const size_t total = Dstu7624KwWrappedLength(keyLength, blockBytes);
    // On entry wrappedLength holds the room in the caller's buffer; on success it is replaced by
    // the length written. A buffer that is too small fails without changing it.
    if (*wrappedLength < total) return false;
    // Wrapping works in place and lengthens the data, so the key is copied into a buffer of the
    // final size. The output is written only once the wrap has succeeded.
    SecureBytes buf(total);
    std::memcpy(buf.data(), key, keyLength);
    if (Dstu7624KwWrap(c, buf.data(), keyLength, total) != total) return false;
    std::memcpy(wrapped, buf.data(), total);
    *wrappedLength = static_cast<DWORD>(total);
    return true;
  });
}

OV_EXPORT BOOL DSTU7624UnwrapSharedKey(const BYTE* kek, DWORD kekLength, const BYTE* wrapped, DWORD wrappedLength,
                                       const BYTE* sbox, BYTE* key, DWORD* keyLength) {
  return Guard([&] {
    if (wrapped == nullptr || key == nullptr || keyLength == nullptr) return false;
    Dstu7624 c;
    if (!KeyedForWrap(c, kek, kekLength, kekLength < 32 ? kekLength : 32, sbox)) return false;
    // Unwrapping also works in place, so a copy keeps the caller's input unchanged.
    SecureBytes buf(wrapped, wrappedLength);
    const size_t len = Dstu7624KwUnwrap(c, buf.data(), buf.size());
    // The length is tested against the caller's room before anything is copied, so a failed unwrap
    // or a short buffer leaves key and keyLength untouched.
    if (len == SIZE_MAX || len > *keyLength) return false;
    std::memcpy(key, buf.data(), len);
    *keyLength = static_cast<DWORD>(len);
    return true;
  });
}
