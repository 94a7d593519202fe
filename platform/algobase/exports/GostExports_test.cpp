// The GOST 28147, GOST 34.311 and DSTU 4145 generator entry points, loaded
// from libalgobase.so by name as the facade loads them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "../../include/algobase/Dstu4145PrngApi.h"
#include "../../include/algobase/Gost28147Api.h"
#include "../../include/algobase/Gost34311Api.h"
#include "AlgobaseLibrary.h"
#include "SBoxTables.h"
#include "VectorFile.h"

namespace {

using ovtest::Bytes;
using ovtest::ToHex;

using Api = AlgobaseApi;
// Drives the cipher, hash, HMAC and generator entry points through the function table of the
// loaded library and checks them against each other and against stored vectors. GostLib supplies
// that table, Random makes repeatable inputs from fixed seeds, and Context and HashByEntryPoints
// wrap the call sequences that several checks share. Much of the proof is by two routes to one
// result: whole against pieces, copied against original state, HMAC against its definition written
// out over the hash.
const Api& GostLib() { return AlgobaseLibrary(); }

// Keeps the low byte of each generator output. With the fixed seeds used below, a failing run can
// be repeated exactly.
Bytes Random(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A GOST 28147 context as the facade keeps it: its own copy of the block.
std::vector<uint8_t> Context(const Bytes& key, const Bytes& iv) {
  const Api& a = GostLib();
  HANDLE s = a.GOST28147AcquireState();
  EXPECT_NE(s, nullptr);
  // A null table asks for the built-in one.
  EXPECT_TRUE(a.GOST28147SetStateParameters(s, nullptr, GOST28147_KIND_SBOX));
  EXPECT_TRUE(a.GOST28147SetStateParameters(s, key.data(), GOST28147_KIND_KEY));
  EXPECT_TRUE(a.GOST28147SetStateParameters(s, iv.data(), GOST28147_KIND_IV));
  std::vector<uint8_t> block(GOST28147_STATE_BYTES + 1);
  // A plain byte copy is all it takes to duplicate a state. Releasing the original right after it
  // shows that the copy does not depend on the original memory.
  std::memcpy(block.data(), s, GOST28147_STATE_BYTES);
  EXPECT_TRUE(a.GOST28147ReleaseState(s));
  return block;
}

TEST(AlgobaseGostExports, SelfTests) {
  const Api& a = GostLib();
  // Stops the test if the symbol was not found, before a call through a null pointer.
  ASSERT_NE(a.GOST28147SelfTest, nullptr);
  EXPECT_TRUE(a.GOST28147SelfTest());
  EXPECT_TRUE(a.GOST34311SelfTest());
  EXPECT_TRUE(a.GOST34311HMACSelfTest());
  EXPECT_TRUE(a.DSTU4145PseudoRNGSelfTest());
}

TEST(AlgobaseGostExports, GammingContextCopiedAndPositioned) {
  const Api& a = GostLib();
  std::mt19937 rng(1);
  Bytes key = Random(rng, 32), iv = Random(rng, 8), data = Random(rng, 300);
  auto one = Context(key, iv);
  Bytes whole = data;
  // The result of this single call is the reference for the split and positioned runs below.
  ASSERT_TRUE(a.GOST28147EncryptDataGMode(whole.data(), static_cast<UINT>(whole.size()), one.data()));

  // The key and IV sit where other components read them.
  EXPECT_EQ(ToHex(one.data() + GOST28147_STATE_KEY_OFFSET, 32), ToHex(key));
  EXPECT_EQ(ToHex(one.data() + GOST28147_STATE_IV_OFFSET, 8), ToHex(iv));

  // Continue in pieces on an unaligned copy of a copy.
  auto ctx = Context(key, iv);
  Bytes pieces = data;
  // Five bytes end inside an 8-byte block, so the state must remember the three key-stream bytes
  // that are left.
  ASSERT_TRUE(a.GOST28147EncryptDataGMode(pieces.data(), 5, ctx.data()));
  std::vector<uint8_t> moved(GOST28147_STATE_BYTES + 3);
  // The offset of 1 puts the block at an odd address, which sends the library through its aligned
  // working copy.
  std::memcpy(moved.data() + 1, ctx.data(), GOST28147_STATE_BYTES);
  // Clearing the source shows that the moved block holds no pointer back into it.
  std::fill(ctx.begin(), ctx.end(), 0);
  ASSERT_TRUE(a.GOST28147EncryptDataGMode(pieces.data() + 5, 100, moved.data() + 1));
  // The pieces add up to the whole: 5 + 100 + 195 = 300 bytes.
  ASSERT_TRUE(a.GOST28147EncryptDataGMode(pieces.data() + 105, 195, moved.data() + 1));
  EXPECT_EQ(pieces, whole);

  // The End form: kind 5 sets the key-stream position of the next part.
  auto fresh = Context(key, iv);
  // Skips 88 bytes, which is 11 full blocks, and leaves 212 to encrypt.
  Bytes tail(data.begin() + 88, data.end());
  DWORD position = 88;
  ASSERT_TRUE(a.GOST28147SetStateParameters(fresh.data(), &position, GOST28147_KIND_POSITION));
  ASSERT_TRUE(a.GOST28147EncryptDataGMode(tail.data(), static_cast<UINT>(tail.size()), fresh.data()));
  EXPECT_EQ(ToHex(tail), ToHex(whole.data() + 88, whole.size() - 88));
  DWORD now = 0;
  ASSERT_TRUE(a.GOST28147GetStateParameters(fresh.data(), &now, GOST28147_KIND_POSITION));
  // The position advances with the data: 88 + 212 = 300.
  EXPECT_EQ(now, 300u);

  // A wiped block is no state.
  std::fill(fresh.begin(), fresh.end(), 0);
  EXPECT_FALSE(a.GOST28147EncryptDataGMode(tail.data(), 8, fresh.data()));
  EXPECT_FALSE(a.GOST28147EncryptDataGMode(tail.data(), 8, nullptr));
}

TEST(AlgobaseGostExports, ProtectionMacAndCfbThroughTheState) {
  const Api& a = GostLib();
  std::mt19937 rng(2);
  // Thirteen bytes make one full block and a part of 5, so the modes below have to deal with an
  // incomplete last block.
  Bytes key = Random(rng, 32), iv = Random(rng, 8), data = Random(rng, 13);
  HANDLE s = a.GOST28147AcquireState();
  ASSERT_NE(s, nullptr);
  uint8_t macBefore[4];
  // No key yet: every computation fails.
  EXPECT_FALSE(a.GOST28147GetDataMAC(data.data(), 13, s));
  ASSERT_TRUE(a.GOST28147SetStateParameters(s, key.data(), GOST28147_KIND_KEY));
  ASSERT_TRUE(a.GOST28147GetDataMAC(data.data(), 13, s));
  ASSERT_TRUE(a.GOST28147GetStateParameters(s, macBefore, GOST28147_KIND_MAC));
  Bytes padded = data;
  // Block mode takes whole blocks only, so the 13 bytes are filled up with zeros to 16, which is
  // two blocks.
  padded.resize(16, 0);
  ASSERT_TRUE(a.GOST28147EncryptDataSSMode(padded.data(), 2, s));
  ASSERT_TRUE(a.GOST28147DecryptDataSSMode(padded.data(), 2, s));
  EXPECT_EQ(ToHex(padded.data(), 13), ToHex(data));
  uint8_t macAfter[4];
  // The MAC again covers the first 13 bytes and not the padding. It must match the first one
  // although two block operations ran on the same state in between.
  ASSERT_TRUE(a.GOST28147GetDataMAC(padded.data(), 13, s));
  ASSERT_TRUE(a.GOST28147GetStateParameters(s, macAfter, GOST28147_KIND_MAC));
  EXPECT_EQ(ToHex(macAfter, 4), ToHex(macBefore, 4));

  ASSERT_TRUE(a.GOST28147SetStateParameters(s, iv.data(), GOST28147_KIND_IV));
  Bytes c = data;
  ASSERT_TRUE(a.GOST28147EncryptDataGOFBMode(c.data(), 13, s));
  // Encryption moved the chaining value on, so decryption has to start from the IV again.
  ASSERT_TRUE(a.GOST28147SetStateParameters(s, iv.data(), GOST28147_KIND_IV));
  // Decrypting 6 and then 7 bytes checks that feedback resumes in the middle of a block.
  ASSERT_TRUE(a.GOST28147DecryptDataGOFBMode(c.data(), 6, s));
  ASSERT_TRUE(a.GOST28147DecryptDataGOFBMode(c.data() + 6, 7, s));
  EXPECT_EQ(c, data);

  uint8_t sbox[64], out[32];
  ASSERT_TRUE(a.GOST28147GetStateParameters(s, sbox, GOST28147_KIND_SBOX));
  // No table was set on this state, so these are the first bytes of the default one.
  EXPECT_EQ(ToHex(sbox, 8), "A9D6EB45F13C7082");
  ASSERT_TRUE(a.GOST28147GetStateParameters(s, out, GOST28147_KIND_KEY));
  EXPECT_EQ(ToHex(out, 32), ToHex(key));
  // The MAC is a result and cannot be set; an unknown kind and a null key are refused as well.
  EXPECT_FALSE(a.GOST28147SetStateParameters(s, macBefore, GOST28147_KIND_MAC));
  EXPECT_FALSE(a.GOST28147SetStateParameters(s, key.data(), 99));
  EXPECT_FALSE(a.GOST28147SetStateParameters(s, nullptr, GOST28147_KIND_KEY));
  EXPECT_TRUE(a.GOST28147ReleaseState(s));
  EXPECT_TRUE(a.GOST28147ReleaseState(nullptr));
}

TEST(AlgobaseGostExports, KeyWrapWithGeneratorGivenIvAndSystemRandom) {
  const Api& a = GostLib();
  std::mt19937 rng(3);
  Bytes kek = Random(rng, 32), cek = Random(rng, 32), iv = Random(rng, 8);
  Bytes seed = Random(rng, 8), dt = Random(rng, 8), pkey = Random(rng, 32);
  HANDLE prng = a.DSTU4145PseudoRNGInitialize(seed.data(), dt.data(), pkey.data(), nullptr);
  ASSERT_NE(prng, nullptr);
  uint8_t w1[44], w2[44], w3[44], w4[44], back[32];
  // The four wraps differ in where the IV comes from: the generator, the operating system, and
  // twice the caller, once with a generator present and once without.
  ASSERT_TRUE(a.GOST28147WrapSharedKey(kek.data(), nullptr, cek.data(), nullptr, prng, w1));
  ASSERT_TRUE(a.GOST28147WrapSharedKey(kek.data(), nullptr, cek.data(), nullptr, nullptr, w2));
  ASSERT_TRUE(a.GOST28147WrapSharedKey(kek.data(), nullptr, cek.data(), iv.data(), prng, w3));
  ASSERT_TRUE(a.GOST28147WrapSharedKey(kek.data(), nullptr, cek.data(), iv.data(), nullptr, w4));
  // With a given IV the result is fixed, so the generator passed for w3 must have no effect.
  EXPECT_EQ(ToHex(w3, 44), ToHex(w4, 44));
  // Both IVs were drawn at random, so equal output would mean that a source repeats or is not
  // used.
  EXPECT_NE(ToHex(w1, 44), ToHex(w2, 44));
  for (const uint8_t* w : {w1, w2, w3}) {
    // Clears the previous result, so an unwrap that writes nothing cannot pass on leftovers.
    std::memset(back, 0, 32);
    ASSERT_TRUE(a.GOST28147UnwrapSharedKey(kek.data(), nullptr, w, back));
    EXPECT_EQ(ToHex(back, 32), ToHex(cek));
  }
  // Flipping one bit in the last of the 44 bytes must make unwrapping fail.
  w1[43] ^= 0x80;
  EXPECT_FALSE(a.GOST28147UnwrapSharedKey(kek.data(), nullptr, w1, back));
  EXPECT_FALSE(a.GOST28147UnwrapSharedKey(nullptr, nullptr, w2, back));
  ASSERT_TRUE(a.DSTU4145PseudoRNGDeinitialize(prng));
}

// The facade's hash sequence: kinds 1 and 2, HashData, FinalizeHash (0), kind 2.
std::string HashByEntryPoints(const Bytes& sbox, const Bytes& sv, const Bytes& msg) {
  const Api& a = GostLib();
  HANDLE h = a.GOST34311AcquireState();
  EXPECT_NE(h, nullptr);
  EXPECT_TRUE(a.GOST34311SetStateParameters(h, sbox.data(), GOST34311_KIND_SBOX));
  EXPECT_TRUE(a.GOST34311SetStateParameters(h, sv.data(), GOST34311_KIND_START_VECTOR));
  // The message goes in as two parts to exercise buffering: 77 bytes are split into 38 and 39. An
  // empty message becomes two calls of size 0, for which a null pointer is accepted.
  EXPECT_TRUE(a.GOST34311HashData(msg.data(), msg.size() / 2, h));
  EXPECT_TRUE(a.GOST34311HashData(msg.data() + msg.size() / 2, msg.size() - msg.size() / 2, h));
  // With no buffer given, the hash stays in the handle and is read through the getter.
  EXPECT_TRUE(a.GOST34311FinalizeHash(nullptr, h));
  uint8_t md[32];
  EXPECT_TRUE(a.GOST34311GetStateParameters(h, md, GOST34311_KIND_HASH));
  EXPECT_TRUE(a.GOST34311ReleaseState(h));
  return ToHex(md, 32);
}

using ovtest::SBoxOf;

TEST(AlgobaseGostExports, HashVectorsWithTheNationalEmptyMessage) {
  for (const auto& rec : ovtest::ReadRecords("gost34311_hash.txt")) {
    SCOPED_TRACE(rec.Where());
    std::string md = HashByEntryPoints(SBoxOf(rec.Text("SBOX")), rec.Hex("IV"), rec.Hex("MSG"));
    // Here rfind with position 0 tests for a prefix. A record that states another convention for
    // the empty message must give a different hash, and all others must match.
    if (rec.Has("EMPTY_MESSAGE_CONVENTION") && rec.Text("EMPTY_MESSAGE_CONVENTION").rfind("one all-zero", 0) != 0) {
      // The entry points hash the empty message as the national libraries do.
      EXPECT_NE(md, rec.Text("MD"));
    } else {
      EXPECT_EQ(md, rec.Text("MD"));
    }
    rec.CheckAllUsed();
  }
}

TEST(AlgobaseGostExports, HmacAsTheFacadeDrivesIt) {
  const Api& a = GostLib();
  std::mt19937 rng(4);
  Bytes sbox = SBoxOf("DKE_1"), sv(32, 0), key = Random(rng, 32), data = Random(rng, 70);
  HANDLE m = a.GOST34311HMACAcquireState();
  ASSERT_NE(m, nullptr);
  uint8_t mac[32], again[32];
  // Data is refused while no key has been set.
  EXPECT_FALSE(a.GOST34311HMACUpdateData(data.data(), 70, m));
  ASSERT_TRUE(a.GOST34311HMACSetStateParameters(m, sbox.data(), GOST34311HMAC_KIND_SBOX));
  ASSERT_TRUE(a.GOST34311HMACSetStateParameters(m, sv.data(), GOST34311HMAC_KIND_START_VECTOR));
  ASSERT_TRUE(a.GOST34311HMACSetStateParameters(m, key.data(), GOST34311HMAC_KIND_KEY));
  // A key is set but nothing is finalized, so there is no MAC to read.
  EXPECT_FALSE(a.GOST34311HMACGetStateParameters(m, mac, GOST34311HMAC_KIND_MAC));
  ASSERT_TRUE(a.GOST34311HMACUpdateData(data.data(), 70, m));
  ASSERT_TRUE(a.GOST34311HMACFinalizeDataMac(m));
  ASSERT_TRUE(a.GOST34311HMACGetStateParameters(m, mac, GOST34311HMAC_KIND_MAC));
  // Sends the same data again without setting the key, so an equal MAC shows that finalizing
  // returns the state to its keyed start.
  ASSERT_TRUE(a.GOST34311HMACUpdateData(data.data(), 70, m));
  ASSERT_TRUE(a.GOST34311HMACFinalizeDataMac(m));
  ASSERT_TRUE(a.GOST34311HMACGetStateParameters(m, again, GOST34311HMAC_KIND_MAC));
  EXPECT_EQ(ToHex(again, 32), ToHex(mac, 32));
  ASSERT_TRUE(a.GOST34311HMACReleaseState(m));

  // RFC 2104 over the hash entry points.
  Bytes ipad(32), opad(32);
  for (int i = 0; i < 32; ++i) {
    ipad[i] = key[i] ^ 0x36;
    opad[i] = key[i] ^ 0x5c;
  }
  // The inner message is 32 + 70 = 102 bytes and the outer one 32 + 32 = 64. Both pass through the
  // hash entry points, so this checks the HMAC code by a separate route.
  Bytes inner = ipad;
  inner.insert(inner.end(), data.begin(), data.end());
  Bytes outer = opad;
  Bytes innerHash = ovtest::FromHex(HashByEntryPoints(sbox, sv, inner));
  outer.insert(outer.end(), innerHash.begin(), innerHash.end());
  EXPECT_EQ(HashByEntryPoints(sbox, sv, outer), ToHex(mac, 32));
}

TEST(AlgobaseGostExports, GeneratorForms) {
  const Api& a = GostLib();
  std::mt19937 rng(5);
  Bytes wide = Random(rng, 32), dt = Random(rng, 8), key = Random(rng, 32), folded(8);
  // Folds the 32-byte seed into 8 bytes by XOR, so byte 0 is wide[0] ^ wide[8] ^ wide[16] ^
  // wide[24]. The classic form started with the result must produce the same sequence as mode 1
  // started with the whole seed.
  for (int i = 0; i < 8; ++i) folded[i] = wide[i] ^ wide[8 + i] ^ wide[16 + i] ^ wide[24 + i];

  HANDLE classic = a.DSTU4145PseudoRNGInitialize(folded.data(), dt.data(), key.data(), nullptr);
  ASSERT_NE(classic, nullptr);
  Bytes expected(64);
  ASSERT_TRUE(a.DSTU4145PseudoRNGGenerateSequence(expected.data(), 64, classic));

  // The state-based form as the facade seeds it: kinds 1 (mode 1), 3, 4, 5.
  HANDLE state = a.DSTU4145PseudoRNGAcquireState();
  ASSERT_NE(state, nullptr);
  uint8_t byte;
  // A generator that has not been seeded must refuse to produce output.
  EXPECT_FALSE(a.DSTU4145PseudoRNGGenerateSequence(&byte, 1, state));
  UINT mode = 1;
  // Holding the lock over the four settings keeps other threads from drawing while the generator
  // is only partly seeded.
  ASSERT_TRUE(a.DSTU4145PseudoRNGLockState(state));
  ASSERT_TRUE(a.DSTU4145PseudoRNGSetStateParameters(state, &mode, DSTU4145PRNG_KIND_MODE));
  ASSERT_TRUE(a.DSTU4145PseudoRNGSetStateParameters(state, key.data(), DSTU4145PRNG_KIND_KEY));
  ASSERT_TRUE(a.DSTU4145PseudoRNGSetStateParameters(state, wide.data(), DSTU4145PRNG_KIND_SEED));
  ASSERT_TRUE(a.DSTU4145PseudoRNGSetStateParameters(state, dt.data(), DSTU4145PRNG_KIND_DATE_TIME));
  ASSERT_TRUE(a.DSTU4145PseudoRNGUnlockState(state));
  Bytes out(64);
  ASSERT_TRUE(a.DSTU4145PseudoRNGGenerateSequence(out.data(), 64, state));
  EXPECT_EQ(ToHex(out), ToHex(expected));
  UINT badMode = 2;
  EXPECT_FALSE(a.DSTU4145PseudoRNGSetStateParameters(state, &badMode, DSTU4145PRNG_KIND_MODE));
  EXPECT_FALSE(a.DSTU4145PseudoRNGSetStateParameters(state, key.data(), 9));

  // Lock and Unlock nest on one thread; an Unlock without its Lock, or from
  // another thread, is refused.
  EXPECT_FALSE(a.DSTU4145PseudoRNGUnlockState(state));
  ASSERT_TRUE(a.DSTU4145PseudoRNGLockState(state));
  ASSERT_TRUE(a.DSTU4145PseudoRNGLockState(state));
  // The thread is joined at once, so the main thread still has both holds when the refusal is
  // checked.
  std::thread([&] { EXPECT_FALSE(a.DSTU4145PseudoRNGUnlockState(state)); }).join();
  // Drawing takes the same lock again, which works here because this thread already owns it.
  EXPECT_TRUE(a.DSTU4145PseudoRNGGenerateSequence(&byte, 1, state));
  EXPECT_TRUE(a.DSTU4145PseudoRNGUnlockState(state));
  EXPECT_TRUE(a.DSTU4145PseudoRNGUnlockState(state));
  // Two locks allow two unlocks, so the third is refused.
  EXPECT_FALSE(a.DSTU4145PseudoRNGUnlockState(state));

  // Re-seeding the classic form with the same material restarts it.
  ASSERT_TRUE(a.DSTU4145PseudoRNGReinitialize(folded.data(), dt.data(), key.data(), nullptr, classic));
  ASSERT_TRUE(a.DSTU4145PseudoRNGGenerateSequence(out.data(), 64, classic));
  EXPECT_EQ(ToHex(out), ToHex(expected));

  // One handle drawn from by several threads.
  std::vector<std::thread> threads;
  std::vector<Bytes> draws(4, Bytes(32));
  // The thread number is captured by value because the loop changes it. The buffers exist before
  // the threads start, and each thread writes to its own.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { EXPECT_TRUE(a.DSTU4145PseudoRNGGenerateSequence(draws[t].data(), 32, state)); });
  // All threads must have finished before the buffers are compared and the generator is released.
  for (auto& t : threads) t.join();
  // Compares the later draws with the first one; a match would mean that two threads were given
  // the same output.
  for (int t = 1; t < 4; ++t) EXPECT_NE(draws[t], draws[0]);

  ASSERT_TRUE(a.DSTU4145PseudoRNGDeinitialize(state));
  // A generator still locked by the caller is given back whole.
  ASSERT_TRUE(a.DSTU4145PseudoRNGLockState(classic));
  ASSERT_TRUE(a.DSTU4145PseudoRNGDeinitialize(classic));
  // A missing seed yields a null handle, and drawing from a null handle fails.
  EXPECT_EQ(a.DSTU4145PseudoRNGInitialize(nullptr, dt.data(), key.data(), nullptr), nullptr);
  EXPECT_FALSE(a.DSTU4145PseudoRNGGenerateSequence(&byte, 1, nullptr));
}

}  // namespace
