// The DSTU 7564, DSTU 7624, DSTU 8845 and PBKDF entry points, loaded from
// libalgobase.so by name and called the way the national facade calls them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../include/algobase/Dstu7564Api.h"
#include "../../include/algobase/Dstu7624Api.h"
#include "../../include/algobase/Dstu8845Api.h"
#include "../../include/algobase/PbkdfApi.h"
#include "VectorFile.h"

namespace {

using ovtest::Bytes;
using ovtest::ToHex;

// Checks the exported functions against record files of known answers, and checks that they refuse
// bad sizes, kinds, tags and handles. The library is opened once, on first use, and stays loaded;
// each test then looks up its functions by name. The usual path is to acquire a state, set sizes
// before the key, run the operation, compare hex strings and release the state. Buffers and states
// are often reused on purpose, so a later check can depend on what an earlier call, even a refused
// one, left behind.
void* DstuLib() {
  static void* s_lib = dlopen((ovtest::LibDir() + "/libalgobase.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  return s_lib;
}

// Looks up one export and casts it to the requested pointer type. A missing library or symbol is
// recorded as a failure, but the null pointer is still returned and the test goes on, so a caller
// that wants to stop must assert on the result itself.
template <typename F>
F Fn(const char* name) {
  void* p = DstuLib() ? dlsym(DstuLib(), name) : nullptr;
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<F>(p);
}
// Declares a local function pointer with the export's own name, so calls below read like direct
// ones. The type comes from pasting PFN_ before the name, so the API header must declare that
// type.
#define OV_GET(name) auto name = Fn<PFN_##name>(#name)

// Setters take a pointer, so this passes the address of its own parameter. That address is valid
// only during the call, and the value is a DWORD, so kinds that read 64 bits, such as offsets,
// must not go through here.
bool SetNumber(BOOL (*set)(HANDLE, const void*, UINT), HANDLE h, UINT kind, DWORD v) { return set(h, &v, kind); }

TEST(DstuExports, SelfTests) {
  const char* names[] = {"DSTU7564SelfTest", "DSTU7564HMACSelfTest", "DSTU7624SelfTest", "DSTU8845SelfTest",
                         "PBKDF2SelfTest", "PBKDFMACSelfTest", "PKCS5PBKDF2DSTU7564SelfTest",
                         "PKCS12PBKDFDSTU7564SelfTest"};
  for (const char* n : names) {
    auto f = Fn<BOOL (*)(void)>(n);
    // Stops the test here, since the next line would otherwise call through null.
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f()) << n;
  }
}

TEST(DstuExports, HashByStateKinds) {
  OV_GET(DSTU7564AcquireState);
  OV_GET(DSTU7564ReleaseState);
  OV_GET(DSTU7564SetStateParameters);
  OV_GET(DSTU7564GetStateParameters);
  OV_GET(DSTU7564HashData);
  OV_GET(DSTU7564FinalizeHash);
  for (const auto& rec : ovtest::ReadRecords("dstu7564_hash.txt")) {
    SCOPED_TRACE(rec.Where());
    const DWORD hashBits = rec.Number("HASH_BITS"), msgBits = rec.Number("MSG_BITS");
    const Bytes msg = rec.Hex("MSG"), md = rec.Hex("MD");
    HANDLE h = DSTU7564AcquireState();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(SetNumber(DSTU7564SetStateParameters, h, DSTU7564_KIND_HASH_BITS, hashBits));
    // Splits the message near its middle on a byte boundary, so the second pointer is exact and
    // leftover bits fall into the last update. With 20 bits, the first call takes 8 and the second
    // 12. Below 16 bits the first call gets length 0, which must succeed as well.
    const DWORD first = (msgBits / 16) * 8;
    EXPECT_TRUE(DSTU7564HashData(msg.data(), first, h));
    EXPECT_TRUE(DSTU7564HashData(msg.data() + first / 8, msgBits - first, h));
    EXPECT_TRUE(DSTU7564FinalizeHash(h));
    Bytes out(hashBits / 8);
    EXPECT_TRUE(DSTU7564GetStateParameters(h, out.data(), DSTU7564_KIND_HASH));
    EXPECT_EQ(ToHex(out), ToHex(md));
    EXPECT_TRUE(DSTU7564ReleaseState(h));
    rec.CheckAllUsed();
  }
  // A fresh state, so no digest from the records above can satisfy the getter.
  HANDLE h = DSTU7564AcquireState();
  EXPECT_FALSE(SetNumber(DSTU7564SetStateParameters, h, DSTU7564_KIND_HASH_BITS, 100));
  uint8_t out[64];
  EXPECT_FALSE(DSTU7564GetStateParameters(h, out, DSTU7564_KIND_HASH));  // nothing computed yet
  // An unknown kind must be refused whatever the value pointer refers to.
  EXPECT_FALSE(DSTU7564SetStateParameters(h, out, 99));
  DSTU7564ReleaseState(h);
  EXPECT_FALSE(DSTU7564HashData(out, 8, nullptr));
}

TEST(DstuExports, MacByStateKinds) {
  OV_GET(DSTU7564HMACAcquireState);
  OV_GET(DSTU7564HMACReleaseState);
  OV_GET(DSTU7564HMACSetStateParameters);
  OV_GET(DSTU7564HMACGetStateParameters);
  OV_GET(DSTU7564HMACUpdateData);
  OV_GET(DSTU7564HMACFinalizeDataMac);
  for (const auto& rec : ovtest::ReadRecords("dstu7564_kmac.txt")) {
    SCOPED_TRACE(rec.Where());
    const DWORD macBits = rec.Number("MAC_BITS");
    const Bytes key = rec.Hex("KEY"), msg = rec.Hex("MSG"), want = rec.Hex("MAC");
    HANDLE h = DSTU7564HMACAcquireState();
    // The MAC size goes in before the key because the key's length is judged when the key is set,
    // as the 5-byte case below shows.
    ASSERT_TRUE(SetNumber(DSTU7564HMACSetStateParameters, h, DSTU7564HMAC_KIND_MAC_BITS, macBits));
    ASSERT_TRUE(DSTU7564HMACSetStateParameters(h, key.data(), DSTU7564HMAC_KIND_KEY));
    EXPECT_TRUE(DSTU7564HMACUpdateData(msg.data(), msg.size() * 8, h));
    EXPECT_TRUE(DSTU7564HMACFinalizeDataMac(h));
    Bytes mac(macBits / 8);
    EXPECT_TRUE(DSTU7564HMACGetStateParameters(h, mac.data(), DSTU7564HMAC_KIND_MAC));
    EXPECT_EQ(ToHex(mac), ToHex(want));
    DSTU7564HMACReleaseState(h);
    rec.CheckAllUsed();
  }
  // The standard's MAC takes keys of the MAC length only.
  HANDLE h = DSTU7564HMACAcquireState();
  // Setting the length to 5 succeeds by itself; the refusal comes only when the key is loaded.
  ASSERT_TRUE(SetNumber(DSTU7564HMACSetStateParameters, h, DSTU7564HMAC_KIND_KEY_LENGTH, 5));
  const uint8_t key[5] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(DSTU7564HMACSetStateParameters(h, key, DSTU7564HMAC_KIND_KEY));
  // With the algorithm switched to 1, the same state takes the same 5-byte key, so the earlier
  // refusal must leave the state usable.
  ASSERT_TRUE(SetNumber(DSTU7564HMACSetStateParameters, h, DSTU7564HMAC_KIND_ALGORITHM, 1));
  EXPECT_TRUE(DSTU7564HMACSetStateParameters(h, key, DSTU7564HMAC_KIND_KEY));
  // The length is in bits: 40 covers the five bytes of key, used here as the message.
  EXPECT_TRUE(DSTU7564HMACUpdateData(key, 40, h));
  EXPECT_TRUE(DSTU7564HMACFinalizeDataMac(h));
  DSTU7564HMACReleaseState(h);
}

// Bundles the four state functions that the Kalyna tests share. They are looked up when the object
// is built, so each test creates its own.
struct Kalyna {
  PFN_DSTU7624AcquireState acquire = Fn<PFN_DSTU7624AcquireState>("DSTU7624AcquireState");
  PFN_DSTU7624ReleaseState release = Fn<PFN_DSTU7624ReleaseState>("DSTU7624ReleaseState");
  PFN_DSTU7624SetStateParameters set = Fn<PFN_DSTU7624SetStateParameters>("DSTU7624SetStateParameters");
  PFN_DSTU7624GetStateParameters get = Fn<PFN_DSTU7624GetStateParameters>("DSTU7624GetStateParameters");
  // The facade's acquire: sizes, key, then the IV when given.
  HANDLE Make(const ovtest::VectorRecord& rec, bool withIv) {
    HANDLE h = acquire();
    const Bytes key = rec.Hex("KEY");
    EXPECT_TRUE(SetNumber(set, h, DSTU7624_KIND_BLOCK_BITS, rec.Number("BLOCK_BITS")));
    EXPECT_TRUE(SetNumber(set, h, DSTU7624_KIND_KEY_BITS, rec.Number("KEY_BITS")));
    EXPECT_TRUE(set(h, key.data(), DSTU7624_KIND_KEY));
    if (withIv) {
      const Bytes iv = rec.Hex("IV");
      EXPECT_TRUE(set(h, iv.data(), DSTU7624_KIND_IV));
    }
    return h;
  }
};

TEST(DstuExports, KalynaEcbAndCtrAtOffset) {
  Kalyna k;
  OV_GET(DSTU7624EncryptDataECBMode);
  OV_GET(DSTU7624DecryptDataECBMode);
  OV_GET(DSTU7624EncryptDataCTRMode);
  for (const auto& rec : ovtest::ReadRecords("dstu7624_ecb.txt")) {
    HANDLE h = k.Make(rec, false);
    Bytes buf = rec.Hex("PT");
    const Bytes ct = rec.Hex("CT");
    EXPECT_TRUE(DSTU7624EncryptDataECBMode(buf.data(), buf.size(), h));
    EXPECT_EQ(ToHex(buf), ToHex(ct));
    EXPECT_TRUE(DSTU7624DecryptDataECBMode(buf.data(), buf.size(), h));
    // ECB counts its length in bytes and takes whole blocks only, so one byte less is refused. The
    // CTR calls below count in bits.
    EXPECT_FALSE(DSTU7624DecryptDataECBMode(buf.data(), buf.size() - 1, h));
    k.release(h);
    rec.CheckAllUsed();
  }
  for (const auto& rec : ovtest::ReadRecords("dstu7624_ctr.txt")) {
    HANDLE h = k.Make(rec, true);
    const Bytes pt = rec.Hex("PT"), ct = rec.Hex("CT");
    DWORD blockBits = 0;
    ASSERT_TRUE(k.get(h, &blockBits, DSTU7624_KIND_BLOCK_BITS));
    // Block size in bytes, used to cut the vectors at the first block boundary: 128 bits gives 16.
    const size_t bb = blockBits / 8;
    // The facade's "at offset": IV again, then the block index.
    const Bytes iv = rec.Hex("IV");
    // Blocks count from 0, so index 1 starts at byte bb, and the tail must match the ciphertext
    // from there on.
    const uint64_t index = 1;
    ASSERT_TRUE(k.set(h, iv.data(), DSTU7624_KIND_IV));
    ASSERT_TRUE(k.set(h, &index, DSTU7624_KIND_CTR_BLOCK));
    // A record of one block or less has nothing after the first block to compare.
    if (pt.size() > bb) {
      Bytes tail(pt.begin() + bb, pt.end());
      EXPECT_TRUE(DSTU7624EncryptDataCTRMode(tail.data(), tail.size() * 8, h));
      EXPECT_EQ(ToHex(tail), ToHex(Bytes(ct.begin() + bb, ct.end())));
    }
    EXPECT_FALSE(DSTU7624EncryptDataCTRMode(nullptr, 3, h));  // not whole bytes
    k.release(h);
    rec.CheckAllUsed();
  }
}

TEST(DstuExports, KalynaAuthenticatedModesRefuseWrongTags) {
  Kalyna k;
  OV_GET(DSTU7624EncryptDataGCMMode);
  OV_GET(DSTU7624DecryptDataGCMMode);
  OV_GET(DSTU7624GetDataGMAC);
  OV_GET(DSTU7624CheckDataGMAC);
  OV_GET(DSTU7624GetDataCMAC);
  OV_GET(DSTU7624CheckDataCMAC);
  for (const auto& rec : ovtest::ReadRecords("dstu7624_gcm.txt")) {
    SCOPED_TRACE(rec.Where());
    HANDLE h = k.Make(rec, true);
    const Bytes aad = rec.Hex("AAD"), pt = rec.Hex("PT"), ct = rec.Hex("CT"), mac = rec.Hex("MAC");
    ASSERT_TRUE(SetNumber(k.set, h, DSTU7624_KIND_MAC_BITS, rec.Number("MAC_BYTES") * 8));
    Bytes buf = pt, tag(mac.size());
    EXPECT_TRUE(DSTU7624EncryptDataGCMMode(buf.data(), buf.size() * 8, aad.data(), aad.size() * 8, h));
    EXPECT_TRUE(k.get(h, tag.data(), DSTU7624_KIND_MAC));
    EXPECT_EQ(ToHex(buf), ToHex(ct));
    EXPECT_EQ(ToHex(tag), ToHex(mac));
    Bytes bad = mac;
    // One flipped bit in the last byte is enough to make the tag wrong, and it shows that the
    // comparison reaches the end of the tag.
    bad.back() ^= 0x80;
    // Decryption takes the expected tag from the state, not as an argument, so it has to be loaded
    // first.
    ASSERT_TRUE(k.set(h, bad.data(), DSTU7624_KIND_MAC));
    // The refused call must leave the ciphertext in buf intact, because the next decryption reads
    // the same buffer and has to yield the plaintext. The IV is not set again either, so each GCM
    // call has to start from the IV given in Make.
    EXPECT_FALSE(DSTU7624DecryptDataGCMMode(buf.data(), buf.size() * 8, aad.data(), aad.size() * 8, h));
    ASSERT_TRUE(k.set(h, mac.data(), DSTU7624_KIND_MAC));
    EXPECT_TRUE(DSTU7624DecryptDataGCMMode(buf.data(), buf.size() * 8, aad.data(), aad.size() * 8, h));
    EXPECT_EQ(ToHex(buf), ToHex(pt));
    k.release(h);
    rec.CheckAllUsed();
  }
  // GMAC and CMAC share one signature, so a table of file, compute and check functions lets a
  // single loop cover both.
  struct MacFile {
    const char* file;
    PFN_DSTU7624DataMAC get, check;
  } files[] = {{"dstu7624_gmac.txt", DSTU7624GetDataGMAC, DSTU7624CheckDataGMAC},
               {"dstu7624_cmac.txt", DSTU7624GetDataCMAC, DSTU7624CheckDataCMAC}};
  for (const auto& f : files) {
    for (const auto& rec : ovtest::ReadRecords(f.file)) {
      SCOPED_TRACE(rec.Where());
      // The MAC records run without an IV.
      HANDLE h = k.Make(rec, false);
      const Bytes msg = rec.Hex("MSG"), mac = rec.Hex("MAC");
      ASSERT_TRUE(SetNumber(k.set, h, DSTU7624_KIND_MAC_BITS, rec.Number("MAC_BYTES") * 8));
      EXPECT_TRUE(f.get(msg.data(), msg.size() * 8, h));
      Bytes got(mac.size());
      EXPECT_TRUE(k.get(h, got.data(), DSTU7624_KIND_MAC));
      EXPECT_EQ(ToHex(got), ToHex(mac));
      // No tag has been loaded at this point: the check compares with the one the compute call
      // left in the state. Loading a changed tag below replaces it and must make the same check
      // fail.
      EXPECT_TRUE(f.check(msg.data(), msg.size() * 8, h));
      Bytes bad = got;
      bad[0] ^= 1;
      ASSERT_TRUE(k.set(h, bad.data(), DSTU7624_KIND_MAC));
      EXPECT_FALSE(f.check(msg.data(), msg.size() * 8, h));
      k.release(h);
      rec.CheckAllUsed();
    }
  }
}

TEST(DstuExports, KalynaKeyWrap) {
  Kalyna k;
  OV_GET(DSTU7624EncryptDataKWMode);
  OV_GET(DSTU7624DecryptDataKWMode);
  for (const auto& rec : ovtest::ReadRecords("dstu7624_kw.txt")) {
    SCOPED_TRACE(rec.Where());
    HANDLE h = k.Make(rec, false);
    const Bytes pt = rec.Hex("PT"), ct = rec.Hex("CT");
    Bytes buf = pt;
    // Wrapping works in place and its result is longer than the input, so the buffer is grown to
    // the ciphertext size first.
    buf.resize(ct.size());
    // Room one byte short of the result must be refused without touching the buffer, since the
    // next call wraps the same bytes.
    EXPECT_FALSE(DSTU7624EncryptDataKWMode(buf.data(), pt.size() * 8, (ct.size() - 1) * 8, h));
    EXPECT_TRUE(DSTU7624EncryptDataKWMode(buf.data(), pt.size() * 8, buf.size() * 8, h));
    EXPECT_EQ(ToHex(buf), ToHex(ct));
    // Receives the unwrapped length in bits, which must equal the original plaintext length and
    // not the size of the buffer.
    DWORD bits = 0;
    EXPECT_TRUE(DSTU7624DecryptDataKWMode(buf.data(), buf.size() * 8, 1, &bits, h));
    EXPECT_EQ(bits, pt.size() * 8);
    Bytes bad = ct;
    // Any changed byte has to be noticed when unwrapping; here it is one bit of the fourth byte.
    bad[3] ^= 4;
    EXPECT_FALSE(DSTU7624DecryptDataKWMode(bad.data(), bad.size() * 8, 1, &bits, h));
    k.release(h);
    rec.CheckAllUsed();
  }
  OV_GET(DSTU7624WrapSharedKey);
  OV_GET(DSTU7624UnwrapSharedKey);
  Bytes kek(32), cek(32);
  // Two different patterns, 0x00 to 0x1F and 0xA0 to 0xBF, so mixing up the two keys would show in
  // the comparison.
  for (int i = 0; i < 32; ++i) {
    kek[i] = static_cast<uint8_t>(i);
    cek[i] = static_cast<uint8_t>(0xA0 + i);
  }
  Bytes wrapped(64);
  // Starts as the room in the buffer and is passed on as the wrapped length. A 32-byte key is
  // expected to fill all 64 bytes.
  DWORD wlen = wrapped.size();
  ASSERT_TRUE(DSTU7624WrapSharedKey(kek.data(), 32, cek.data(), 32, wrapped.data(), nullptr, 32, nullptr, 32, &wlen));
  EXPECT_EQ(wlen, 64u);
  Bytes back(32);
  DWORD blen = back.size();
  ASSERT_TRUE(DSTU7624UnwrapSharedKey(kek.data(), 32, wrapped.data(), wlen, nullptr, back.data(), &blen));
  EXPECT_EQ(ToHex(back), ToHex(cek));
  wrapped[10] ^= 1;
  EXPECT_FALSE(DSTU7624UnwrapSharedKey(kek.data(), 32, wrapped.data(), wlen, nullptr, back.data(), &blen));
}

TEST(DstuExports, StrumokAtOffset) {
  OV_GET(DSTU8845AcquireState);
  OV_GET(DSTU8845ReleaseState);
  OV_GET(DSTU8845SetStateParameters);
  OV_GET(DSTU8845GetStateParameters);
  OV_GET(DSTU8845EncryptData);
  for (const auto& rec : ovtest::ReadRecords("dstu8845_keystream.txt")) {
    SCOPED_TRACE(rec.Where());
    if (!rec.Has("KEYSTREAM_BYTES_LE")) {
      rec.SkipAll();  // the keystream in words only: the algorithm's own tests read it
      continue;
    }
    // The test works from the byte forms below, so the word forms are marked as skipped ahead of
    // the CheckAllUsed call at the end.
    rec.Skip("KEY_WORDS");
    rec.Skip("IV_WORDS");
    rec.Skip("Z_WORDS");
    const Bytes key = rec.Hex("KEY_BYTES_LE"), iv = rec.Hex("IV_BYTES_LE"), ks = rec.Hex("KEYSTREAM_BYTES_LE");
    HANDLE h = DSTU8845AcquireState();
    // Must come before the key: the setter loads the key with whatever size the state holds at
    // that moment, 256 bits by default.
    ASSERT_TRUE(SetNumber(DSTU8845SetStateParameters, h, DSTU8845_KIND_KEY_BITS, rec.Number("KEY_BITS")));
    ASSERT_TRUE(DSTU8845SetStateParameters(h, key.data(), DSTU8845_KIND_KEY));
    ASSERT_TRUE(DSTU8845SetStateParameters(h, iv.data(), DSTU8845_KIND_IV));
    // The cipher combines its key stream with the data, so zero input gives the key stream itself.
    Bytes buf(ks.size(), 0);
    EXPECT_TRUE(DSTU8845EncryptData(buf.data(), buf.size(), h));
    EXPECT_EQ(ToHex(buf), ToHex(ks));
    // Offsets in bytes and in words.
    for (UINT kind : {UINT(DSTU8845_KIND_OFFSET), UINT(DSTU8845_KIND_OFFSET_WORDS)}) {
      // Both kinds name the same place, as a word is 8 bytes: word 3 is byte 24. The value must be
      // 64 bits wide, since the setter copies eight bytes.
      const uint64_t off = kind == DSTU8845_KIND_OFFSET ? 24 : 3;
      ASSERT_TRUE(DSTU8845SetStateParameters(h, iv.data(), DSTU8845_KIND_IV));
      ASSERT_TRUE(DSTU8845SetStateParameters(h, &off, kind));
      // Needs records with more than 24 bytes of key stream; with fewer, the unsigned subtraction
      // would wrap round to a huge size.
      Bytes part(ks.size() - 24, 0);
      EXPECT_TRUE(DSTU8845EncryptData(part.data(), part.size(), h));
      EXPECT_EQ(ToHex(part), ToHex(Bytes(ks.begin() + 24, ks.end())));
      uint64_t pos = 0;
      EXPECT_TRUE(DSTU8845GetStateParameters(h, &pos, DSTU8845_KIND_OFFSET));
      // The position is absolute, counting the 24 bytes skipped as well as those processed, so it
      // ends at the full length.
      EXPECT_EQ(pos, ks.size());
    }
    DSTU8845ReleaseState(h);
    rec.CheckAllUsed();
  }
}

TEST(DstuExports, DerivationsAgreeWithTheirDefinitionsAndRejectBadInput) {
  OV_GET(PBKDF2DeriveKey);
  OV_GET(PBKDFMACDeriveKey);
  OV_GET(PKCS5PBKDF2DSTU7564DeriveKey);
  OV_GET(PKCS12PBKDFDSTU7564DeriveKey);
  const uint8_t pw[6] = {'s', 'e', 'c', 'r', 'e', 't'}, salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Longer than the 32 bytes of one 256-bit digest, so PBKDF2 has to compute a second block and
  // cut it to 8 bytes.
  uint8_t a[40], b[40];
  // PBKDF MAC is PKCS #5 PBKDF2 with DSTU 7564-256.
  ASSERT_TRUE(PBKDFMACDeriveKey(pw, 6, salt, 8, 10, a, 40, nullptr));
  ASSERT_TRUE(PKCS5PBKDF2DSTU7564DeriveKey(pw, 6, salt, 8, 10, nullptr, 256, b, 40));
  EXPECT_EQ(ToHex(a, 40), ToHex(b, 40));
  // Same inputs, but this function's default differs from DSTU 7564-256, so its output must not
  // match b, which still holds the earlier result.
  ASSERT_TRUE(PBKDF2DeriveKey(pw, 6, salt, 8, 10, a, 40, nullptr));
  EXPECT_NE(ToHex(a, 40), ToHex(b, 40));
  // An iteration count of 0 is refused.
  EXPECT_FALSE(PBKDF2DeriveKey(pw, 6, salt, 8, 0, a, 40, nullptr));
  // Here 12 stands where the accepted call above passed 256, so an unsupported hash size is
  // refused.
  EXPECT_FALSE(PKCS5PBKDF2DSTU7564DeriveKey(pw, 6, salt, 8, 1, nullptr, 12, b, 40));
  EXPECT_TRUE(PKCS12PBKDFDSTU7564DeriveKey(pw, 6, salt, 8, 2, 1, 256, a, 32));
  // Differs from the accepted call only in passing 9 instead of 1, so that argument alone causes
  // the refusal.
  EXPECT_FALSE(PKCS12PBKDFDSTU7564DeriveKey(pw, 6, salt, 8, 2, 9, 256, a, 32));
}

TEST(DstuExports, KalynaStreamAndBlockModesThroughTheEntryPoints) {
  Kalyna k;
  OV_GET(DSTU7624EncryptDataOFBMode);
  OV_GET(DSTU7624DecryptDataOFBMode);
  OV_GET(DSTU7624EncryptDataCFBMode);
  OV_GET(DSTU7624DecryptDataCFBMode);
  OV_GET(DSTU7624EncryptDataCBCMode);
  OV_GET(DSTU7624DecryptDataCBCMode);
  OV_GET(DSTU7624EncryptDataXTSMode);
  OV_GET(DSTU7624DecryptDataXTSMode);
  OV_GET(DSTU7624EncryptDataCCMMode);
  OV_GET(DSTU7624DecryptDataCCMMode);
  // The file name selects the branch below, and the last else takes whatever is not matched, so
  // another mode needs its own branch before it.
  for (const char* file : {"dstu7624_ofb.txt", "dstu7624_cfb.txt", "dstu7624_cbc.txt", "dstu7624_xts.txt"}) {
    for (const auto& rec : ovtest::ReadRecords(file)) {
      SCOPED_TRACE(rec.Where());
      HANDLE h = k.Make(rec, true);
      const Bytes pt = rec.Hex("PT"), ct = rec.Hex("CT"), iv = rec.Hex("IV");
      const DWORD bits = pt.size() * 8;
      Bytes buf = pt;
      const std::string f = file;
      DWORD out = 0;
      if (f == "dstu7624_ofb.txt") {
        EXPECT_TRUE(DSTU7624EncryptDataOFBMode(buf.data(), bits, h));
        EXPECT_EQ(ToHex(buf), ToHex(ct));
        // Encrypting moved the chaining state on, so the IV is loaded again before decrypting. CFB
        // does the same, while CBC and XTS decrypt at once and so must start from the stored IV by
        // themselves.
        ASSERT_TRUE(k.set(h, iv.data(), DSTU7624_KIND_IV));
        EXPECT_TRUE(DSTU7624DecryptDataOFBMode(buf.data(), bits, h));
      } else if (f == "dstu7624_cfb.txt") {
        // The record gives the CFB segment in bytes and the call wants bits; both directions must
        // use the same value.
        const DWORD shift = rec.Number("CFB_S_BYTES") * 8;
        EXPECT_TRUE(DSTU7624EncryptDataCFBMode(buf.data(), bits, shift, h));
        EXPECT_EQ(ToHex(buf), ToHex(ct));
        ASSERT_TRUE(k.set(h, iv.data(), DSTU7624_KIND_IV));
        EXPECT_TRUE(DSTU7624DecryptDataCFBMode(buf.data(), bits, shift, h));
      } else if (f == "dstu7624_cbc.txt") {
        EXPECT_TRUE(DSTU7624EncryptDataCBCMode(buf.data(), bits, bits, h));
        EXPECT_EQ(ToHex(buf), ToHex(ct));
        EXPECT_TRUE(DSTU7624DecryptDataCBCMode(buf.data(), bits, 0, &out, h));
        // CBC decryption reports its output length separately, in bits, and here it must equal the
        // input length.
        EXPECT_EQ(out, bits);
      } else {
        EXPECT_TRUE(DSTU7624EncryptDataXTSMode(buf.data(), bits, h));
        EXPECT_EQ(ToHex(buf), ToHex(ct));
        EXPECT_TRUE(DSTU7624DecryptDataXTSMode(buf.data(), bits, h));
      }
      EXPECT_EQ(ToHex(buf), ToHex(pt));
      k.release(h);
      rec.CheckAllUsed();
    }
  }
  for (const auto& rec : ovtest::ReadRecords("dstu7624_ccm.txt")) {
    SCOPED_TRACE(rec.Where());
    HANDLE h = k.Make(rec, true);
    const Bytes aad = rec.Hex("AAD"), pt = rec.Hex("PT"), ct = rec.Hex("CT"), mac = rec.Hex("MAC");
    const UINT nb = rec.Number("NB_BYTES");
    ASSERT_TRUE(SetNumber(k.set, h, DSTU7624_KIND_MAC_BITS, rec.Number("MAC_BYTES") * 8));
    Bytes buf = pt;
    // CCM output is the encrypted text followed by the encrypted MAC, so the buffer needs room for
    // both.
    buf.resize(ct.size());
    // With one byte too little room the call must fail and leave the plaintext in place for the
    // next call. Lengths here are in bytes, unlike GCM's bits.
    EXPECT_FALSE(DSTU7624EncryptDataCCMMode(buf.data(), pt.size(), nb, aad.data(), aad.size(), ct.size() - 1, h));
    EXPECT_TRUE(DSTU7624EncryptDataCCMMode(buf.data(), pt.size(), nb, aad.data(), aad.size(), buf.size(), h));
    EXPECT_EQ(ToHex(buf), ToHex(ct));
    // The argument order changes between directions: nb comes before the associated data when
    // encrypting and after its pointer when decrypting.
    EXPECT_TRUE(DSTU7624DecryptDataCCMMode(buf.data(), buf.size(), aad.data(), nb, aad.size(), h));
    EXPECT_EQ(ToHex(Bytes(buf.begin(), buf.begin() + pt.size())), ToHex(pt));
    // After decryption the MAC stays in the buffer, in plain form, right behind the text.
    EXPECT_EQ(ToHex(Bytes(buf.begin() + pt.size(), buf.end())), ToHex(mac));
    Bytes bad = ct;
    // The middle byte may belong to the text or to the MAC, depending on the record; a change in
    // either must be refused.
    bad[bad.size() / 2] ^= 2;
    EXPECT_FALSE(DSTU7624DecryptDataCCMMode(bad.data(), bad.size(), aad.data(), nb, aad.size(), h));
    k.release(h);
    rec.CheckAllUsed();
  }
}

}  // namespace
