#include "Dstu4145Prng.h"

#include <cstring>

#include "Gost28147Rounds.h"
#include "SecureMemory.h"

namespace ovalgo {

Dstu4145Prng::Dstu4145Prng() {
  m_cipher.Init(nullptr);
  std::memset(m_seed, 0, sizeof m_seed);
  std::memset(m_dateTime, 0, sizeof m_dateTime);
  m_i[0] = m_i[1] = m_s[0] = m_s[1] = 0;
}

Dstu4145Prng::~Dstu4145Prng() { Wipe(); }

void Dstu4145Prng::Wipe() {
  m_cipher.Wipe();
  SecureWipe(m_seed, sizeof m_seed);
  SecureWipe(m_dateTime, sizeof m_dateTime);
  SecureWipe(m_i, sizeof m_i);
  SecureWipe(m_s, sizeof m_s);
  m_parts = 0;
  m_started = false;
}

void Dstu4145Prng::Seed(const uint8_t seed[8], const uint8_t dateTime[8], const uint8_t key[32],
                        const uint8_t* packedSBox) {
  SetSBox(packedSBox);
  SetKey(key);
  SetSeed(seed, 8);
  SetDateTime(dateTime);
}

void Dstu4145Prng::SetSBox(const uint8_t* packedSBox) {
  m_cipher.SetSBox(packedSBox);
  Restart();
}

void Dstu4145Prng::SetKey(const uint8_t key[32]) {
  m_cipher.SetKey(key);
  m_parts |= kKeyPart;
  Restart();
}

bool Dstu4145Prng::SetSeed(const uint8_t* seed, size_t size) {
  if (size == 0 || size % 8 != 0) return false;
  std::memset(m_seed, 0, sizeof m_seed);
  // Byte i lands in slot i % 8, so a 16-byte seed gives m_seed[0] = seed[0] ^ seed[8]. Clearing
  // first keeps an earlier seed out of the fold, and a refused size leaves the old seed and
  // position untouched.
  for (size_t i = 0; i < size; ++i) m_seed[i % 8] ^= seed[i];
  m_parts |= kSeedPart;
  Restart();
  return true;
}

void Dstu4145Prng::SetDateTime(const uint8_t dateTime[8]) {
  std::memcpy(m_dateTime, dateTime, 8);
  m_parts |= kDateTimePart;
  Restart();
}

void Dstu4145Prng::Start() {
  const Gost28147Tables& t = m_cipher.Tables();
  m_i[0] = gost28147::Load32(m_dateTime);
  m_i[1] = gost28147::Load32(m_dateTime + 4);
  // Done here and not in SetDateTime, because the key or S-box may still change after the
  // date-time is set.
  t.Encrypt(m_cipher.Subkeys(), m_i[0], m_i[1]);
  m_s[0] = gost28147::Load32(m_seed);
  m_s[1] = gost28147::Load32(m_seed + 4);
  m_started = true;
}

bool Dstu4145Prng::Generate(uint8_t* out, size_t size) {
  if (!IsSeeded()) return false;
  if (!m_started) Start();
  // Each encryption waits for the one before, so the draw is bound by the
  // latency of the round chain: both encryptions are inlined with I and s
  // held in registers, and a byte is stored once its eight bits are in.
  const Gost28147Tables& t = m_cipher.Tables();
  const uint32_t* k = m_cipher.Subkeys();
  const uint32_t i0 = m_i[0], i1 = m_i[1];
  uint32_t s0 = m_s[0], s1 = m_s[1];
  for (size_t n = 0; n < size; ++n) {
    uint32_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      uint32_t x0 = i0 ^ s0, x1 = i1 ^ s1;
      gost28147::Encrypt1(t, k, x0, x1);
      // The first bit is shifted seven more times and ends as bit 7.
      byte = (byte << 1) | (x0 & 1);
      s0 = x0 ^ i0;
      s1 = x1 ^ i1;
      gost28147::Encrypt1(t, k, s0, s1);
    }
    out[n] = static_cast<uint8_t>(byte);
  }
  // Saving s lets the next call continue the stream, so the split into calls does not alter it.
  m_s[0] = s0;
  m_s[1] = s1;
  return true;
}

}  // namespace ovalgo
