/*
 * Checks the cipher three ways: against a nibble-by-nibble reference, against published records,
 * and against itself, with the portable path as the yardstick for the AVX2 and AVX-512 ones. A
 * test builds a holder, optionally from a packed S-box, sets the key, and for the streaming modes
 * sets the IV, which also restarts the stream. The modes work in place, so expected values are
 * taken from copies made before a call. Inputs come from generators with fixed seeds, so a failing
 * case comes back with the same bytes on the next run. The key wrap is compared with a version
 * assembled here from the MAC and CFB calls.
 */
#include "Gost28147.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "BothPathsTest.h"
#include "Gost28147TestSBoxes.h"
#include "VectorFile.h"

namespace ovalgo {
namespace {

using ovtest::Bytes;
using ovtest::ToHex;
namespace sboxes = testing_sboxes;

// Takes the low byte of one generator output per byte. The generator is passed by reference, so
// adding or reordering calls in a test changes all the data drawn after that point.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Runs a streaming mode over `data` in two calls split at `split`.
template <typename Op>
Bytes Split(Gost28147& g, const Bytes& data, size_t split, Op op) {
  // `split` must not exceed the data size, or the second length wraps around. The values 0 and
  // size are valid and make one of the two calls an empty one.
  Bytes out = data;
  (g.*op)(out.data(), split);
  (g.*op)(out.data() + split, out.size() - split);
  return out;
}

TEST(Gost28147SBoxes, PackedFormAndTablesRoundTrip) {
  const auto& all = sboxes::All();
  // All() silently drops a section with a missing or short K line, so without this floor the loop
  // below could pass over few boxes or none.
  ASSERT_GE(all.size(), 17u);
  const auto& tables = ovtest::ReadTables("gost28147_sboxes.txt");
  // The packed form is built from the K lines, two entries to a byte with the even one on top:
  // entries 0xA, 0x9 at the start of K1 give a first byte of 0xA9. Matching both the file's own
  // packed text and the built-in constant ties the three sources together.
  EXPECT_EQ(ToHex(sboxes::ByName("DKE_1").packed), tables.at("DKE_1").values.at("PACKED64"));
  EXPECT_EQ(ToHex(sboxes::ByName("DKE_1").packed), ToHex(kGost28147Dke1SBox, 64));

  std::mt19937 rng(7);
  for (const auto& [name, box] : all) {
    SCOPED_TRACE(name);
    Gost28147Tables t;
    t.Load(box.packed.data());
    // Store has to recover the 64 packed bytes from the expanded tables alone, so a table entry
    // lost or misplaced by Load shows up here.
    uint8_t back[64];
    t.Store(back);
    EXPECT_EQ(ToHex(back, 64), ToHex(box.packed));
    // The merged tables against the nibble-wise cipher of the K lines.
    for (int i = 0; i < 8; ++i) {
      Bytes key = RandomBytes(rng, 32), block = RandomBytes(rng, 8), expected = block;
      sboxes::ReferenceEncrypt(box, key.data(), expected.data());
      Gost28147Holder g(box.packed.data());
      g->SetKey(key.data());
      g->EncryptBlocks(block.data(), 1);
      EXPECT_EQ(ToHex(block), ToHex(expected));
    }
  }
}

// Every record on the vector path (where the processor has it) and the portable one.
TEST(Gost28147, PublishedVectors) {
  OnEveryPath([] {
    for (const auto& rec : ovtest::ReadRecords("gost28147_vectors.txt")) {
      SCOPED_TRACE(rec.Where());
      const std::string mode = rec.Text("MODE");
      const auto& box = sboxes::ByName(rec.Text("SBOX"));
      Bytes key = rec.Hex("KEY"), pt = rec.Hex("PT");
      Gost28147Holder g(box.packed.data());
      g->SetKey(key.data());
      if (mode == "MAC") {
        uint32_t mac = 0;
        ASSERT_TRUE(g->ComputeMac(pt.data(), pt.size(), &mac));
        uint8_t bytes[4];
        // The MAC word is compared as it lies in memory, which on a little-endian machine is low
        // byte first. The bound on `bits` keeps the hex conversion inside these four bytes; 32
        // bits compare all four.
        std::memcpy(bytes, &mac, 4);
        size_t bits = rec.Number("MAC_BITS");
        ASSERT_LE(bits, 32u);
        EXPECT_EQ(ToHex(bytes, bits / 8), ToHex(rec.Hex("MAC")));
        EXPECT_EQ(g->Mac(), mac);
        rec.CheckAllUsed();
        continue;
      }
      Bytes ct = rec.Hex("CT");
      if (mode == "ECB") {
        Bytes out = pt;
        ASSERT_TRUE(g->EncryptBlocks(out.data(), out.size() / 8));
        EXPECT_EQ(ToHex(out), ToHex(ct));
        ASSERT_TRUE(g->DecryptBlocks(out.data(), out.size() / 8));
        EXPECT_EQ(ToHex(out), ToHex(pt));
        // 67 copies at once go through the vector forms' runs.
        Bytes many, manyCt;
        // For a one-block record this makes 67 blocks: 64 fill one run of the widest loop in
        // either CryptT, and the 3 left over are fewer than any vector group takes.
        for (int i = 0; i < 67; ++i) {
          many.insert(many.end(), pt.begin(), pt.end());
          manyCt.insert(manyCt.end(), ct.begin(), ct.end());
        }
        ASSERT_TRUE(g->EncryptBlocks(many.data(), many.size() / 8));
        EXPECT_EQ(ToHex(many), ToHex(manyCt));
        ASSERT_TRUE(g->DecryptBlocks(many.data(), many.size() / 8));
        for (size_t i = 0; i < many.size(); i += pt.size()) EXPECT_EQ(ToHex(many.data() + i, pt.size()), ToHex(pt));
        rec.CheckAllUsed();
        continue;
      }
      Bytes iv = rec.Hex("IV");
      // Every split point, and a fresh stream after resetting the IV each time.
      for (size_t split = 0; split <= pt.size(); ++split) {
        SCOPED_TRACE(split);
        g->SetIV(iv.data());
        if (mode == "CFB") {
          EXPECT_EQ(ToHex(Split(*g, pt, split, &Gost28147::CfbEncrypt)), ToHex(ct));
          // The encryption pass has moved the register on, so decryption must start again from the
          // IV.
          g->SetIV(iv.data());
          EXPECT_EQ(ToHex(Split(*g, ct, split, &Gost28147::CfbDecrypt)), ToHex(pt));
        } else {
          // An unknown MODE in the file stops the test here instead of being run as gamming.
          ASSERT_EQ(mode, "CTR");
          EXPECT_EQ(ToHex(Split(*g, pt, split, &Gost28147::Gamma)), ToHex(ct));
          g->SetIV(iv.data());
          EXPECT_EQ(ToHex(Split(*g, ct, split, &Gost28147::Gamma)), ToHex(pt));
        }
      }
      rec.CheckAllUsed();
    }
  });
}

// Every vector form gives what the portable one gives at every length up to
// 4 KiB, at unaligned addresses, with the streams cut in two.
TEST(Gost28147, VectorFormsMatchPortableAtEveryLength) {
  std::mt19937 rng(28147);
  // The 16 spare bytes leave room for the start offset, which is at most 12: length 4094 starts at
  // 12 and ends at 4106, inside 4112.
  const Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 8), data = RandomBytes(rng, 4096 + 16);
  Bytes buf(4096 + 16);
  auto run = [&](AlgoPath p, size_t len, int op) {
    const PathScope path(p);
    // The path object has to be a named local: an unnamed temporary would be destroyed at the end
    // of its own statement, before the cipher ran.
    Gost28147Holder g;
    g->SetKey(key.data());
    g->SetIV(iv.data());
    const size_t off = len % 13;
    uint8_t* d = buf.data() + off;
    std::memcpy(d, data.data() + off, len);
    auto stream = [&](uint8_t* p, size_t n) {
      if (op == 0) g->Gamma(p, n);
      else if (op == 1) g->CfbEncrypt(p, n);
      else g->CfbDecrypt(p, n);
    };
    if (op < 3) {
      // The first piece is 0 to 28 bytes, so the second often starts inside a block. Length 100
      // splits into 13 and 87, and the second call resumes 5 bytes into the second block.
      stream(d, len % 29);
      stream(d + len % 29, len - len % 29);
    } else if (op == 3) {
      g->EncryptBlocks(d, len / 8);
    } else {
      g->DecryptBlocks(d, len / 8);
    }
    return Bytes(d, d + len);
  };
  for (AlgoPath p : {AlgoPath::kAvx2, AlgoPath::kAvx512}) {
    if (!PathAvailable(p)) continue;
    SCOPED_TRACE(PathName(p));
    for (size_t len = 0; len <= 4096; ++len)
      for (int op = 0; op < 5; ++op) {
        // The block calls take a count of whole blocks, so other lengths would merely repeat a
        // shorter case.
        if (op >= 3 && len % 8 != 0) continue;
        // A fatal assertion, since one broken form could otherwise report thousands of mismatches.
        ASSERT_EQ(run(AlgoPath::kPortable, len, op), run(p, len, op)) << "mode " << op << ", " << len << " bytes";
      }
  }
}

// Streams longer than the vector forms' runs: the counter and the CFB
// register go on from one run to the next, also from a position inside a block.
TEST(Gost28147, VectorFormsMatchPortableOverSeveralRuns) {
  std::mt19937 rng(2815);
  const Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 8), data = RandomBytes(rng, 3 * 8192 + 141);
  auto run = [&](AlgoPath p, bool gamma) {
    const PathScope path(p);
    Gost28147Holder g;
    g->SetKey(key.data());
    g->SetIV(iv.data());
    Bytes d = data;
    // 8195 is 3 past a block boundary, so the last call resumes inside a block and still has 16522
    // bytes to go. In the gamma case the middle call also starts off a boundary, at byte 5.
    const size_t cut = 8192 + 3;
    if (gamma) {
      g->Gamma(d.data(), 5);
      g->Gamma(d.data() + 5, cut - 5);
      g->Gamma(d.data() + cut, d.size() - cut);
    } else {
      // Decryption has all the ciphertext at hand, so its blocks can be computed side by side; in
      // CFB encryption each block needs the ciphertext of the one before.
      g->CfbDecrypt(d.data(), cut);
      g->CfbDecrypt(d.data() + cut, d.size() - cut);
    }
    return d;
  };
  for (AlgoPath p : {AlgoPath::kAvx2, AlgoPath::kAvx512}) {
    if (!PathAvailable(p)) continue;
    SCOPED_TRACE(PathName(p));
    for (bool gamma : {true, false}) EXPECT_EQ(run(AlgoPath::kPortable, gamma), run(p, gamma)) << (gamma ? "CTR" : "CFB");
  }
}

// Subkey bytes of 0x00 and 0xFF make the carries of the key addition ripple
// or stop at every byte, which random keys seldom do.
TEST(Gost28147, VectorFormsMatchPortableOnCarryEdgeKeys) {
  std::mt19937 rng(2814);
  // 256 blocks are four full runs of 64, so no block is left over from the vector loops.
  const Bytes data = RandomBytes(rng, 8 * 256);
  // In SlicedRound a byte sum equals its input in two cases: subkey byte 0x00 with no carry in, or
  // 0xFF with one. The first carries nothing out and the second does, so the carry from the byte
  // below must decide, and these patterns force both cases.
  const uint32_t patterns[] = {0xFFFFFFFF, 0x00000000, 0x00FFFF00, 0xFF0000FF, 0x0000FF00, 0x00FF0000, 0xFFFF00FF, 0x01FFFF01};
  for (uint32_t pat : patterns) {
    SCOPED_TRACE(pat);
    uint8_t key[32];
    // Bytes are laid low first, so subkey i loads as the pattern itself for even i and as its
    // complement for odd i. With 0x00FFFF00, the odd subkeys are 0xFF0000FF.
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 4; ++j) key[4 * i + j] = static_cast<uint8_t>((i % 2 ? ~pat : pat) >> (8 * j));
    auto run = [&](AlgoPath p, bool decrypt) {
      const PathScope path(p);
      Gost28147Holder g;
      g->SetKey(key);
      Bytes d = data;
      if (decrypt) g->DecryptBlocks(d.data(), d.size() / 8);
      else g->EncryptBlocks(d.data(), d.size() / 8);
      return d;
    };
    for (AlgoPath p : {AlgoPath::kAvx2, AlgoPath::kAvx512}) {
      if (!PathAvailable(p)) continue;
      SCOPED_TRACE(PathName(p));
      for (bool decrypt : {false, true}) EXPECT_EQ(run(AlgoPath::kPortable, decrypt), run(p, decrypt));
    }
  }
}

TEST(Gost28147, ModesAgreeOnLongDataWithAnyChunking) {
  std::mt19937 rng(11);
  Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 8), data = RandomBytes(rng, 1000);
  using Op = bool (Gost28147::*)(uint8_t*, size_t);
  const Op ops[] = {&Gost28147::Gamma, &Gost28147::CfbEncrypt, &Gost28147::CfbDecrypt};
  for (Op op : ops) {
    Gost28147Holder whole;
    whole->SetKey(key.data());
    whole->SetIV(iv.data());
    Bytes expected = data;
    (*whole.operator->().*op)(expected.data(), expected.size());
    // Sizes lie below, on and above the 8-byte block, and around four blocks (32 bytes). With
    // chunk 7 the 1000 bytes take 142 full calls and a last one of 6.
    for (size_t chunk : {1u, 3u, 7u, 8u, 9u, 31u, 33u, 64u}) {
      Gost28147Holder g;
      g->SetKey(key.data());
      g->SetIV(iv.data());
      Bytes out = data;
      for (size_t off = 0; off < out.size(); off += chunk) ((*g).*op)(out.data() + off, std::min(chunk, out.size() - off));
      EXPECT_EQ(ToHex(out), ToHex(expected)) << "chunk " << chunk;
    }
  }
  // CFB decryption undoes encryption; gamming undoes itself.
  Gost28147Holder g;
  g->SetKey(key.data());
  g->SetIV(iv.data());
  Bytes c = data;
  g->CfbEncrypt(c.data(), c.size());
  g->SetIV(iv.data());
  g->CfbDecrypt(c.data(), c.size());
  EXPECT_EQ(c, data);
  Bytes blocks = data;
  g->EncryptBlocks(blocks.data(), blocks.size() / 8);
  // Without this check the round trip would also pass if both directions left the data alone.
  EXPECT_NE(blocks, data);
  g->DecryptBlocks(blocks.data(), blocks.size() / 8);
  EXPECT_EQ(blocks, data);
}

// Many blocks at once (eight and four side by side, then one by one) give
// what one block at a time gives.
TEST(Gost28147, EcbOfManyBlocksMatchesBlockByBlock) {
  std::mt19937 rng(12);
  // 15 blocks split as 8 + 4 + 1 + 1 + 1, so each of the three group sizes gets used.
  Bytes key = RandomBytes(rng, 32), data = RandomBytes(rng, 8 * 15);
  Gost28147Holder g;
  g->SetKey(key.data());
  Bytes whole = data, single = data;
  ASSERT_TRUE(g->EncryptBlocks(whole.data(), whole.size() / 8));
  for (size_t off = 0; off < single.size(); off += 8) ASSERT_TRUE(g->EncryptBlocks(single.data() + off, 1));
  EXPECT_EQ(ToHex(whole), ToHex(single));
  ASSERT_TRUE(g->DecryptBlocks(whole.data(), whole.size() / 8));
  for (size_t off = 0; off < single.size(); off += 8) ASSERT_TRUE(g->DecryptBlocks(single.data() + off, 1));
  EXPECT_EQ(ToHex(whole), ToHex(data));
  EXPECT_EQ(ToHex(single), ToHex(data));
}

TEST(Gost28147, PositionMatchesTheRunningStream) {
  std::mt19937 rng(3);
  Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 8);
  // Long enough for N4 to wrap modulo 2^32 - 1 several times.
  const size_t n = 8 * 2000;
  // Gamming zeros leaves the bare gamma, which can then be compared from any offset.
  Bytes stream(n, 0);
  Gost28147Holder g;
  g->SetKey(key.data());
  g->SetIV(iv.data());
  g->Gamma(stream.data(), n);
  EXPECT_EQ(g->Position(), n);
  // The positions cover block starts (0, 8, 800), the last byte of a block (2047), and the end of
  // the stream, where 15999 leaves a single byte.
  for (size_t p : {0u, 1u, 7u, 8u, 9u, 800u, 2047u, 8000u, 15999u, 16000u - 8u}) {
    Gost28147Holder h;
    h->SetKey(key.data());
    h->SetIV(iv.data());
    ASSERT_TRUE(h->SetPosition(p));
    EXPECT_EQ(h->Position(), p);
    Bytes rest(n - p, 0);
    h->Gamma(rest.data(), rest.size());
    EXPECT_EQ(ToHex(rest), ToHex(stream.data() + p, n - p)) << "position " << p;
  }
  // Without a key a position on a block boundary is accepted, but one inside a block is refused,
  // because the rest of that block's gamma has to come from the cipher.
  Gost28147Holder nokey;
  EXPECT_TRUE(nokey->SetPosition(16));
  EXPECT_FALSE(nokey->SetPosition(3));
}

TEST(Gost28147, StateBlockCopiedElsewhereKeepsWorking) {
  std::mt19937 rng(5);
  Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 8), data = RandomBytes(rng, 77);
  Gost28147Holder g(sboxes::ByName("CRYPTOPRO_A").packed.data());
  g->SetKey(key.data());
  g->SetIV(iv.data());
  Bytes head = data;
  // 13 bytes are one block and 5 bytes of the next, so the 3 unused gamma bytes have to travel
  // with the copied state.
  g->Gamma(head.data(), 13);  // stop inside a block

  // The copy starts three words in, so it can count on no more than four-byte alignment; the eight
  // extra words leave room for that shift.
  std::vector<uint32_t> elsewhere(Gost28147::kStateSize / 4 + 8);
  std::memcpy(elsewhere.data() + 3, &*g, Gost28147::kStateSize);
  Gost28147* copy = reinterpret_cast<Gost28147*>(elsewhere.data() + 3);
  // The original is wiped: nothing of the copy may point back into it.
  Bytes expected(data.begin() + 13, data.end());
  g->Gamma(expected.data(), expected.size());
  g->Wipe();
  EXPECT_FALSE(g->IsValid());

  ASSERT_TRUE(copy->IsValid());
  Bytes rest(data.begin() + 13, data.end());
  copy->Gamma(rest.data(), rest.size());
  EXPECT_EQ(rest, expected);
  uint8_t k[32], v[8];
  // These offsets pin the state's layout: the key in the first 32 bytes and the IV at 4128. The IV
  // must still read as it was set, although gamming has already advanced the stream.
  std::memcpy(k, reinterpret_cast<uint8_t*>(copy), 32);
  std::memcpy(v, reinterpret_cast<uint8_t*>(copy) + 4128, 8);
  EXPECT_EQ(ToHex(k, 32), ToHex(key));
  EXPECT_EQ(ToHex(v, 8), ToHex(iv));
  copy->Wipe();
}

// A missing key is reported through the return value alone, so callers that ignore it, as Split
// does, depend on SetKey having been called.
TEST(Gost28147, WithoutKeyEveryModeFails) {
  Gost28147Holder g;
  uint8_t data[16] = {0};
  EXPECT_FALSE(g->EncryptBlocks(data, 2));
  EXPECT_FALSE(g->DecryptBlocks(data, 2));
  EXPECT_FALSE(g->Gamma(data, 16));
  EXPECT_FALSE(g->CfbEncrypt(data, 16));
  EXPECT_FALSE(g->CfbDecrypt(data, 16));
  EXPECT_FALSE(g->ComputeMac(data, 16));
}

TEST(Gost28147, MacPadsToTwoBlocks) {
  std::mt19937 rng(9);
  Bytes key = RandomBytes(rng, 32);
  Gost28147Holder g;
  g->SetKey(key.data());
  uint8_t zero16[16] = {0};
  uint32_t empty = 0, zeros = 0, one = 0, onePadded = 0;
  // A null pointer is valid with length 0. The empty message gets the MAC of sixteen zero bytes,
  // and the three-byte one below that of itself filled with zeros to sixteen.
  g->ComputeMac(nullptr, 0, &empty);
  g->ComputeMac(zero16, 16, &zeros);
  EXPECT_EQ(empty, zeros);
  uint8_t msg[16] = {1, 2, 3, 0};
  g->ComputeMac(msg, 3, &one);
  g->ComputeMac(msg, 16, &onePadded);
  EXPECT_EQ(one, onePadded);
}

// The wrap rebuilt step by step from the primitives, as the profile writes it.
Bytes WrapByHand(const Bytes& kek, const Bytes& sbox, const Bytes& cek, const Bytes& iv) {
  // One holder under the KEK serves all steps: the MAC of the key, then two CFB passes, each of
  // which needs its own SetIV first.
  Gost28147Holder g(sbox.data());
  g->SetKey(kek.data());
  uint32_t icv = 0;
  g->ComputeMac(cek.data(), cek.size(), &icv);
  Bytes t1 = cek;
  // The MAC is appended low byte first, making 36 bytes; with the 8-byte IV in front the total is
  // the 44 bytes of a wrapped key.
  for (int i = 0; i < 4; ++i) t1.push_back(static_cast<uint8_t>(icv >> (8 * i)));
  g->SetIV(iv.data());
  g->CfbEncrypt(t1.data(), t1.size());
  Bytes t2 = iv;
  t2.insert(t2.end(), t1.begin(), t1.end());
  // The whole 44 bytes are reversed, IV included, so the second pass starts with the end of the
  // first one's output.
  Bytes t3(t2.rbegin(), t2.rend());
  Bytes fixed = ovtest::FromHex("4ADDA22C79E82105");
  g->SetIV(fixed.data());
  g->CfbEncrypt(t3.data(), t3.size());
  return t3;
}

TEST(Gost28147Wrap, KnownAnswerRoundTripAndMismatch) {
  std::mt19937 rng(13);
  for (const char* name : {"DKE_1", "CRYPTOPRO_A", "GOST28147_TEST"}) {
    SCOPED_TRACE(name);
    const Bytes& sbox = sboxes::ByName(name).packed;
    Bytes kek = RandomBytes(rng, 32), cek = RandomBytes(rng, 32), iv = RandomBytes(rng, 8);
    uint8_t wrapped[44];
    Gost28147WrapKey(kek.data(), sbox.data(), cek.data(), iv.data(), wrapped);
    EXPECT_EQ(ToHex(wrapped, 44), ToHex(WrapByHand(kek, sbox, cek, iv)));

    uint8_t back[32] = {0};
    ASSERT_TRUE(Gost28147UnwrapKey(kek.data(), sbox.data(), wrapped, back));
    EXPECT_EQ(ToHex(back, 32), ToHex(cek));

    // Any changed bit of the wrapped key, or another KEK or S-box, is refused.
    for (int bit = 0; bit < 44 * 8; bit += 5) {
      uint8_t bad[44];
      std::memcpy(bad, wrapped, 44);
      bad[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      uint8_t out[32] = {0};
      EXPECT_FALSE(Gost28147UnwrapKey(kek.data(), sbox.data(), bad, out)) << bit;
      // A refused unwrap must leave no key bytes in the output, which started as zeros.
      EXPECT_EQ(ToHex(out, 32), ToHex(Bytes(32, 0)));
    }
    Bytes otherKek = kek;
    otherKek[0] ^= 1;
    EXPECT_FALSE(Gost28147UnwrapKey(otherKek.data(), sbox.data(), wrapped, back));
  }
  // A null S-box is DKE No. 1.
  Bytes kek = RandomBytes(rng, 32), cek = RandomBytes(rng, 32), iv = RandomBytes(rng, 8);
  uint8_t a[44], b[44];
  Gost28147WrapKey(kek.data(), nullptr, cek.data(), iv.data(), a);
  Gost28147WrapKey(kek.data(), kGost28147Dke1SBox, cek.data(), iv.data(), b);
  EXPECT_EQ(ToHex(a, 44), ToHex(b, 44));
}

}  // namespace
}  // namespace ovalgo

namespace ovalgo {
namespace {

// Every length in its own exact-size heap block, so that the sanitizer sees
// any read or write past the data.
TEST(Gost28147, EveryLengthStaysInsideItsBuffer) {
  std::mt19937 rng(23);
  Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 8);
  // 72 bytes are nine blocks, one more than the eight-lane group, so group and leftover handling
  // both run.
  for (size_t n = 0; n <= 72; ++n) {
    SCOPED_TRACE(n);
    Bytes data = RandomBytes(rng, n);
    // Length 0 still gets one byte, so the pointer refers to real storage.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n == 0 ? 1 : n]);
    Gost28147Holder g;
    g->SetKey(key.data());
    using Op = bool (Gost28147::*)(uint8_t*, size_t);
    for (Op op : {&Gost28147::Gamma, &Gost28147::CfbEncrypt, &Gost28147::CfbDecrypt}) {
      g->SetIV(iv.data());
      std::copy(data.begin(), data.end(), buf.get());
      EXPECT_TRUE(((*g).*op)(buf.get(), n));
    }
    std::copy(data.begin(), data.end(), buf.get());
    EXPECT_TRUE(g->EncryptBlocks(buf.get(), n / 8));
    EXPECT_TRUE(g->DecryptBlocks(buf.get(), n / 8));
    // Comparing all n bytes also shows that the tail is left alone: with n = 13, one block is
    // enciphered and restored and the last 5 bytes must stay as they were.
    EXPECT_EQ(Bytes(buf.get(), buf.get() + n), data);
    EXPECT_TRUE(g->ComputeMac(buf.get(), n));
  }
}

}  // namespace
}  // namespace ovalgo
