/*
 * Checks the generator against a plain byte-wise model built on the block cipher, using material
 * drawn from fixed random seeds so that each run repeats. Reference supplies the expected stream
 * for the first two tests, which cover split draws, reseeding, separately set parts and seed
 * folding. The last test only counts one bits in a longer output.
 */
#include "Dstu4145Prng.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>

#include "Gost28147TestSBoxes.h"
#include "VectorFile.h"

namespace ovalgo {
namespace {

using ovtest::Bytes;
using ovtest::ToHex;

struct Material {
  Bytes seed, dateTime, key;
};

// The same n gives the same material, since mt19937 output is fixed by the C++ standard; the fill
// order seed, date-time, key is part of that.
Material Make(uint32_t n) {
  std::mt19937 rng(n);
  Material m{Bytes(8), Bytes(8), Bytes(32)};
  for (auto* b : {&m.seed, &m.dateTime, &m.key})
    for (auto& x : *b) x = static_cast<uint8_t>(rng());
  return m;
}

void Xor8(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 8; ++i) out[i] = a[i] ^ b[i];
}

// The generator written out over byte blocks and the ECB primitive.
Bytes Reference(const Material& m, const uint8_t* sbox, size_t size) {
  Gost28147Holder g(sbox);
  g->SetKey(m.key.data());
  uint8_t i[8], s[8], x[8];
  std::copy(m.dateTime.begin(), m.dateTime.end(), i);
  std::copy(m.seed.begin(), m.seed.end(), s);
  g->EncryptBlocks(i, 1);
  Bytes out(size, 0);
  for (size_t bit = 0; bit < size * 8; ++bit) {
    Xor8(x, i, s);
    g->EncryptBlocks(x, 1);
    // Bit 10, for example, sets 0x20 in byte 1.
    if (x[0] & 1) out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    Xor8(s, x, i);
    g->EncryptBlocks(s, 1);
  }
  return out;
}

TEST(Dstu4145Prng, FollowsTheStandardGeneratorAcrossCalls) {
  for (const char* name : {"DKE_1", "GOST28147_TEST"}) {
    SCOPED_TRACE(name);
    const uint8_t* sbox = testing_sboxes::ByName(name).packed.data();
    Material m = Make(1);
    Bytes expected = Reference(m, sbox, 40);
    Dstu4145Prng prng;
    prng.Seed(m.seed.data(), m.dateTime.data(), m.key.data(), sbox);
    Bytes out(40);
    size_t off = 0;
    // The chunks add up to the 40 expected bytes, so an s lost or restarted between calls would
    // show up as a mismatch after the first byte.
    for (size_t chunk : {1u, 3u, 12u, 24u}) {
      ASSERT_TRUE(prng.Generate(out.data() + off, chunk));
      off += chunk;
    }
    EXPECT_EQ(ToHex(out), ToHex(expected));
    // Seeding again with the same material restarts the same sequence.
    prng.Seed(m.seed.data(), m.dateTime.data(), m.key.data(), sbox);
    Bytes again(40);
    prng.Generate(again.data(), again.size());
    EXPECT_EQ(again, expected);
  }
}

TEST(Dstu4145Prng, PartsOneByOneAndSeedFolding) {
  Material m = Make(2);
  Bytes wide(32);
  std::mt19937 rng(4);
  for (auto& b : wide) b = static_cast<uint8_t>(rng());
  Material folded = m;
  for (int i = 0; i < 8; ++i) folded.seed[i] = wide[i] ^ wide[8 + i] ^ wide[16 + i] ^ wide[24 + i];

  Dstu4145Prng prng;
  uint8_t byte;
  // A refused draw returns before writing, so byte may stay uninitialised.
  EXPECT_FALSE(prng.Generate(&byte, 1));
  prng.SetKey(m.key.data());
  EXPECT_FALSE(prng.Generate(&byte, 1));
  ASSERT_TRUE(prng.SetSeed(wide.data(), wide.size()));
  EXPECT_FALSE(prng.IsSeeded());
  prng.SetDateTime(m.dateTime.data());
  ASSERT_TRUE(prng.IsSeeded());
  Bytes out(16);
  ASSERT_TRUE(prng.Generate(out.data(), out.size()));
  // No S-box was set on prng, hence null here; the folded 8-byte seed must give the same stream as
  // the 32-byte one.
  EXPECT_EQ(ToHex(out), ToHex(Reference(folded, nullptr, 16)));
  EXPECT_FALSE(prng.SetSeed(wide.data(), 7));
}

TEST(Dstu4145Prng, OutputIsBalanced) {
  Material m = Make(3);
  Dstu4145Prng prng;
  prng.Seed(m.seed.data(), m.dateTime.data(), m.key.data(), nullptr);
  Bytes out(2500);
  prng.Generate(out.data(), out.size());
  size_t ones = 0;
  for (uint8_t b : out) ones += std::bitset<8>(b).count();
  // The FIPS 140-2 monobit bounds for 20,000 bits.
  EXPECT_GT(ones, 9725u);
  // 2500 bytes hold 20,000 bits, so about 10,000 ones are expected and the count may stray by less
  // than 275.
  EXPECT_LT(ones, 10275u);
}

}  // namespace
}  // namespace ovalgo
