#pragma once
// The pseudo-random generator of DSTU 4145-2002 over GOST 28147-89 (an ANSI
// X9.17-style generator yielding one bit per step): with key K, date-time D
// and seed s, I = E_K(D); each step computes x = E_K(I ^ s), s = E_K(x ^ I)
// and yields bit 0 of x's N1. Bits fill each output byte from its most
// significant bit. E_K is GOST 28147 simple substitution.
//
// Not thread-safe by itself; the entry points serialise calls on a handle.

#include <cstddef>
#include <cstdint>

#include "Gost28147.h"

namespace ovalgo {

class Dstu4145Prng {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kSeedSize = 8;
  static constexpr size_t kDateTimeSize = 8;

  // Unseeded, with DKE No. 1.
  Dstu4145Prng();
  ~Dstu4145Prng();
  Dstu4145Prng(const Dstu4145Prng&) = delete;
  Dstu4145Prng& operator=(const Dstu4145Prng&) = delete;

  // The whole seed at once; `packedSBox` null: DKE No. 1.
  void Seed(const uint8_t seed[8], const uint8_t dateTime[8], const uint8_t key[32], const uint8_t* packedSBox);

  // The parts one by one; each restarts the generator from I = E_K(D).
  void SetSBox(const uint8_t* packedSBox);
  void SetKey(const uint8_t key[32]);
  // An 8-byte seed as it stands; a longer one (a multiple of 8 bytes) is
  // folded into the 64-bit seed by XOR of its 8-byte words.
  bool SetSeed(const uint8_t* seed, size_t size);
  void SetDateTime(const uint8_t dateTime[8]);

  // True once key, seed and date-time have all been given.
  bool IsSeeded() const { return (m_parts & kAllParts) == kAllParts; }
  // False while not seeded.
  bool Generate(uint8_t* out, size_t size);

 private:
  enum : uint8_t { kKeyPart = 1, kSeedPart = 2, kDateTimePart = 4, kAllParts = 7 };

  void Restart() { m_started = false; }
  void Start();
  void Wipe();

  Gost28147 m_cipher;
  uint8_t m_seed[8];
  uint8_t m_dateTime[8];
  uint32_t m_i[2];
  uint32_t m_s[2];
  uint8_t m_parts = 0;
  bool m_started = false;
};

}  // namespace ovalgo
