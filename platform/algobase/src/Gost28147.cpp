/*
 * Expands a packed S-box into round tables and drives block encryption, counter gamming, cipher
 * feedback, the MAC and the key wrap over them. Bulk data goes to the widest vector form the
 * processor offers, then to eight, four and single lanes, and each width gives the same bytes. The
 * two stream modes share m_register, m_used and m_stream, so starting one abandons the other; a
 * mode that finds another stream running restarts from the IV. A key must be set before any mode
 * is called. Wrapping and unwrapping are built from the MAC and two feedback passes with a byte
 * reversal between them.
 */
#include "Gost28147.h"

#include <cstring>

#include "CpuFeatures.h"
#include "Gost28147Rounds.h"
#include "Gost28147Wide.h"
#include "SecureMemory.h"

namespace ovalgo {

const uint8_t kGost28147Dke1SBox[64] = {
    0xA9, 0xD6, 0xEB, 0x45, 0xF1, 0x3C, 0x70, 0x82, 0x80, 0xC4, 0x96, 0x7B, 0x23, 0x1F, 0x5E, 0xAD,
    0xF6, 0x58, 0xEB, 0xA4, 0xC0, 0x37, 0x29, 0x1D, 0x38, 0xD9, 0x6B, 0xF0, 0x25, 0xCA, 0x4E, 0x17,
    0xF8, 0xE9, 0x72, 0x0D, 0xC6, 0x15, 0xB4, 0x3A, 0x28, 0x97, 0x5F, 0x0B, 0xC1, 0xDE, 0xA3, 0x64,
    0x38, 0xB5, 0x64, 0xEA, 0x2C, 0x17, 0x9F, 0xD0, 0x12, 0x3E, 0x6D, 0xB8, 0xFA, 0xC5, 0x79, 0x04,
};

const uint8_t kGost28147WrapIV[8] = {0x4A, 0xDD, 0xA2, 0x2C, 0x79, 0xE8, 0x21, 0x05};

namespace {

constexpr uint32_t kC1 = 0x01010104;  // added to N4 modulo 2^32 - 1
constexpr uint32_t kC2 = 0x01010101;  // added to N3 modulo 2^32

// The count must be 1 to 31, since a shift by 32 is undefined; the callers here pass 11.
inline uint32_t Rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint32_t Rotr(uint32_t x, int r) { return (x >> r) | (x << (32 - r)); }

// Adds with the carry brought back in at the bottom, as 2^32 is 1 modulo 2^32 - 1. A sum smaller
// than y means it wrapped: 0xFFFFFFFF + 0x01010104 wraps to 0x01010103, and the carry makes it
// 0x01010104. With a nonzero y the result is never 0; the zero residue appears as 0xFFFFFFFF.
inline uint32_t AddModM(uint32_t x, uint32_t y) {
  uint32_t s = x + y;
  return s + (s < y ? 1u : 0u);
}

// The counter pair after `k` steps from the encrypted IV (s0, s1).
inline void CounterAt(uint32_t s0, uint32_t s1, uint64_t k, uint32_t& n3, uint32_t& n4) {
  // Cutting k to 32 bits loses nothing, because the product is taken modulo 2^32 anyway.
  n3 = s0 + static_cast<uint32_t>(k) * kC2;
  // No step taken means the encrypted IV half is passed on unchanged; the formula below would turn
  // an s1 of 0 into 0xFFFFFFFF.
  if (k == 0) {
    n4 = s1;
    return;
  }
  constexpr uint64_t m = 0xFFFFFFFFull;
  // k is reduced first so that the product stays below 2^57 and cannot overflow 64 bits.
  uint64_t r = (s1 % m + (k % m) * kC1 % m) % m;
  // Residue 0 is written as 0xFFFFFFFF, the form AddModM produces, so a jump of k steps and k
  // single steps end in the same bits.
  n4 = r == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

// Encrypts `blocks` whole blocks in CFB from the gamma (g1, g2) = E(register)
// of the first one, leaving the last ciphertext block there. Each block waits
// for the 32 rounds over the one before, so the rounds are inlined here with
// both halves kept in registers: no call and no memory round trip between blocks.
void CfbEncryptChain(const Gost28147Tables& t, const uint32_t* k, uint32_t& g1, uint32_t& g2, uint8_t* data,
                     size_t blocks) {
  // The first block needs no rounds, as its gamma comes in ready. It is handled before the loop
  // without a check, so `blocks` must be at least 1.
  uint32_t c1 = g1 ^ gost28147::Load32(data), c2 = g2 ^ gost28147::Load32(data + 4);
  gost28147::Store32(data, c1);
  gost28147::Store32(data + 4, c2);
  for (size_t i = 1; i < blocks; ++i) {
    data += 8;
    uint32_t a = c1, b = c2;
    OV_GOST_UP8(t, a, b, k);
    OV_GOST_UP8(t, a, b, k);
    OV_GOST_UP8(t, a, b, k);
    OV_GOST_DOWN8(t, a, b, k);
    // The last round does not swap: the gamma is (b, a).
    c1 = b ^ gost28147::Load32(data);
    c2 = a ^ gost28147::Load32(data + 4);
    gost28147::Store32(data, c1);
    gost28147::Store32(data + 4, c2);
  }
  g1 = c1;
  g2 = c2;
}

}  // namespace

namespace {

// Unpacks the nibbles into eight boxes, then joins them in pairs, one pair per byte of the word.
// For j = 1 and b = 0x3A, box k[2] takes 0xA and k[3] takes 3; their outputs fill bits 8 to 15 and
// the rotation moves them to bits 19 to 26.
void ExpandTables(uint32_t (&T)[4][256], const uint8_t* packed) {
  uint8_t k[8][16];
  for (int r = 0; r < 8; ++r) {
    for (int j = 0; j < 8; ++j) {
      k[r][2 * j] = packed[8 * r + j] >> 4;
      k[r][2 * j + 1] = packed[8 * r + j] & 0x0f;
    }
  }
  for (int j = 0; j < 4; ++j) {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t v = static_cast<uint32_t>(k[2 * j][b & 15] | (k[2 * j + 1][b >> 4] << 4)) << (8 * j);
      T[j][b] = Rotl(v, 11);
    }
  }
  SecureWipe(k, sizeof k);
}

// DKE No. 1, the S-box of nearly every hash and key, expanded once: a hash
// state is made (and its S-box set) several times per signature.
const Gost28147Tables& Dke1Tables() {
  // A function-local static is initialised once even when several threads arrive together; later
  // calls just read it.
  static const Gost28147Tables s_tables = [] {
    Gost28147Tables t;
    ExpandTables(t.T, kGost28147Dke1SBox);
    return t;
  }();
  return s_tables;
}

}  // namespace

// Null leaves diff at 0, so it takes the same path as a caller who passes the default box byte for
// byte: a copy of the ready tables instead of a new expansion.
void Gost28147Tables::Load(const uint8_t* packed) {
  uint8_t diff = 0;
  if (packed != nullptr)
    for (int i = 0; i < 64; ++i) diff |= static_cast<uint8_t>(packed[i] ^ kGost28147Dke1SBox[i]);
  if (diff == 0) {
    std::memcpy(T, Dke1Tables().T, sizeof T);
    return;
  }
  ExpandTables(T, packed);
}

void Gost28147Tables::Store(uint8_t packed[64]) const {
  for (int j = 0; j < 4; ++j) {
    for (int x = 0; x < 16; ++x) {
      // Index x has a zero high nibble and x << 4 a zero low one, so each lookup isolates one box.
      // Undoing the rotation brings its four bits back to bit 8j or 8j + 4, where they are masked
      // out.
      uint8_t lo = (Rotr(T[j][x], 11) >> (8 * j)) & 15;
      uint8_t hi = (Rotr(T[j][x << 4], 11) >> (8 * j + 4)) & 15;
      // Box K(2j+1) is line 2j of the packed form, K(2j+2) line 2j+1.
      uint8_t* lineLo = packed + 8 * (2 * j);
      uint8_t* lineHi = packed + 8 * (2 * j + 1);
      // Even entries assign the whole byte and odd ones OR into it, so x must run upwards;
      // `packed` then needs no clearing beforehand.
      if (x % 2 == 0) {
        lineLo[x / 2] = static_cast<uint8_t>(lo << 4);
        lineHi[x / 2] = static_cast<uint8_t>(hi << 4);
      } else {
        lineLo[x / 2] |= lo;
        lineHi[x / 2] |= hi;
      }
    }
  }
}

void Gost28147Tables::Encrypt(const uint32_t k[8], uint32_t& n1, uint32_t& n2) const {
  gost28147::Encrypt1(*this, k, n1, n2);
}

void Gost28147Tables::Decrypt(const uint32_t k[8], uint32_t& n1, uint32_t& n2) const {
  gost28147::Decrypt1(*this, k, n1, n2);
}

void Gost28147Tables::EncryptBlock(const uint32_t k[8], uint8_t block[8]) const {
  uint32_t n1 = gost28147::Load32(block), n2 = gost28147::Load32(block + 4);
  gost28147::Encrypt1(*this, k, n1, n2);
  gost28147::Store32(block, n1);
  gost28147::Store32(block + 4, n2);
}

// Zeroing the whole object also clears the key flag, the IV and the running stream. m_used is 8,
// not 0, because 0 would mean eight unused gamma bytes in the register.
void Gost28147::Init(const uint8_t* packedSBox) {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  m_tables.Load(packedSBox);
  m_used = 8;
  m_tag = kTag;
}

bool Gost28147::IsValid() const { return m_tag == kTag && m_used <= 8 && m_stream <= kStreamCfb; }

void Gost28147::Wipe() { SecureWipe(static_cast<void*>(this), sizeof *this); }

// The key and IV stay, but the gamma in the register came from the old tables, so the stream is
// dropped.
void Gost28147::SetSBox(const uint8_t* packedSBox) {
  m_tables.Load(packedSBox);
  m_stream = kStreamNone;
}

void Gost28147::SetKey(const uint8_t key[32]) {
  for (int i = 0; i < 8; ++i) m_key[i] = gost28147::Load32(key + 4 * i);
  m_flags |= kHasKey;
  m_stream = kStreamNone;
}

void Gost28147::GetKey(uint8_t key[32]) const {
  for (int i = 0; i < 8; ++i) gost28147::Store32(key + 4 * i, m_key[i]);
}

void Gost28147::SetIV(const uint8_t iv[8]) {
  std::memcpy(m_iv, iv, 8);
  m_stream = kStreamNone;
}

// Returns the IV as it was set: streams advance in m_register and the block counter and leave m_iv
// alone.
void Gost28147::GetIV(uint8_t iv[8]) const { std::memcpy(iv, m_iv, 8); }

bool Gost28147::SetPosition(uint64_t position) {
  // Inside a block the rest of its gamma is needed at once, so the key is.
  if (position % 8 != 0 && !HasKey()) return false;
  m_stream = kStreamGamma;
  uint64_t blocks = position / 8;
  m_blockLo = static_cast<uint32_t>(blocks);
  m_blockHi = static_cast<uint32_t>(blocks >> 32);
  m_used = 8;
  SecureWipe(m_register, sizeof m_register);
  // Position 20 is two blocks and four bytes: the counter is set to 2, the third gamma block is
  // generated, which moves it to 3, and m_used becomes 4.
  if (position % 8 != 0) {
    NextGammaBlock();
    m_used = static_cast<uint8_t>(position % 8);
  }
  return true;
}

uint64_t Gost28147::Position() const {
  if (m_stream != kStreamGamma) return 0;
  uint64_t blocks = (static_cast<uint64_t>(m_blockHi) << 32) | m_blockLo;
  // The counter includes the block now in the register, so its unused bytes are taken off: 3
  // blocks with 4 bytes used give 24 - 4 = 20.
  return blocks * 8 - (8 - m_used);
}

void Gost28147::NextGammaBlock() {
  uint32_t s0 = gost28147::Load32(m_iv), s1 = gost28147::Load32(m_iv + 4);
  m_tables.Encrypt(m_key, s0, s1);
  // The counter is stepped before use, so the first gamma block comes from one step past the
  // encrypted IV, not from the encrypted IV itself.
  uint64_t k = ((static_cast<uint64_t>(m_blockHi) << 32) | m_blockLo) + 1;
  uint32_t n3, n4;
  CounterAt(s0, s1, k, n3, n4);
  m_tables.Encrypt(m_key, n3, n4);
  gost28147::Store32(m_register, n3);
  gost28147::Store32(m_register + 4, n4);
  m_blockLo = static_cast<uint32_t>(k);
  m_blockHi = static_cast<uint32_t>(k >> 32);
  m_used = 0;
}

namespace {

template <int L>
inline void LoadLanes(const uint8_t* data, uint32_t* a, uint32_t* b) {
  for (int j = 0; j < L; ++j) {
    a[j] = gost28147::Load32(data + 8 * j);
    b[j] = gost28147::Load32(data + 8 * j + 4);
  }
}

template <int L>
inline void StoreLanes(uint8_t* data, const uint32_t* a, const uint32_t* b) {
  for (int j = 0; j < L; ++j) {
    gost28147::Store32(data + 8 * j, a[j]);
    gost28147::Store32(data + 8 * j + 4, b[j]);
  }
}

// The next L counter blocks encrypted side by side and XORed into `data`.
template <int L>
inline void GammaLanes(const Gost28147Tables& t, const uint32_t* k, uint32_t& n3, uint32_t& n4, uint8_t* data) {
  uint32_t a[L], b[L];
  for (int j = 0; j < L; ++j) {
    n3 += kC2;
    n4 = AddModM(n4, kC1);
    a[j] = n3;
    b[j] = n4;
  }
  // The last branch encrypts just the first pair, so L has to be 8, 4 or 1.
  if constexpr (L == 8) gost28147::Crypt8<false>(t, k, a, b);
  else if constexpr (L == 4) gost28147::Encrypt4(t, k, a, b);
  else gost28147::Encrypt1(t, k, a[0], b[0]);
  for (int j = 0; j < L; ++j) {
    gost28147::Store32(data + 8 * j, gost28147::Load32(data + 8 * j) ^ a[j]);
    gost28147::Store32(data + 8 * j + 4, gost28147::Load32(data + 8 * j + 4) ^ b[j]);
  }
}

// The counter pairs of the next `n` blocks (a multiple of 8) into `buf`:
// eight chains a block apart, each stepping by 8 C2 and 8 C1, so that no
// block waits on the one before; (n3, n4) end at the last block's pair.
// The sum modulo 2^32 - 1 keeps one form of each residue, so one step of
// 8 C1 gives what eight steps of C1 give.
void FillCounters(uint32_t& n3, uint32_t& n4, uint8_t* buf, size_t n) {
  static_assert(8ull * kC1 < 0xFFFFFFFFull, "the step of eight is one addition");
  uint32_t a[8], b[8];
  for (int j = 0; j < 8; ++j) {
    n3 += kC2;
    n4 = AddModM(n4, kC1);
    a[j] = n3;
    b[j] = n4;
  }
  // Eight pairs are written before n is tested, so n must be at least 8. For n = 16, lane 0
  // supplies blocks 0 and 8 and lane 7 blocks 7 and 15, which is why lane 7 holds the final pair.
  for (size_t i = 0;;) {
    for (int j = 0; j < 8; ++j) {
      gost28147::Store32(buf + 8 * (i + j), a[j]);
      gost28147::Store32(buf + 8 * (i + j) + 4, b[j]);
    }
    i += 8;
    if (i >= n) break;
    for (int j = 0; j < 8; ++j) {
      a[j] += 8 * kC2;
      b[j] = AddModM(b[j], 8 * kC1);
    }
  }
  n3 = a[7];
  n4 = b[7];
  SecureWipe(a, sizeof(a));
  SecureWipe(b, sizeof(b));
}

// Eight blocks side by side, then four, then one by one.
// Blocks of the buffered modes' runs through the vector form: enough to
// spread its set-up.
constexpr size_t kWideBuffer = 64 * wide28147::kLanes;

// Whole runs of blocks a vector form takes at once (at most kWideBuffer); 0 without one.
size_t WideRun(size_t blocks) {
  if (blocks < wide28147::kLanes || !(HasAvx512Gfni() || HasAvx2())) return 0;
  // The cap keeps a run within the callers' stack buffers. FillCounters takes these runs too, so
  // kLanes has to be a multiple of 8.
  return blocks >= kWideBuffer ? kWideBuffer : blocks / wide28147::kLanes * wide28147::kLanes;
}

// The widest vector form the processor has; WideRun said there is one.
void WideCrypt(const Gost28147Tables& t, const uint32_t* k, const uint8_t* in, uint8_t* out, size_t blocks,
               bool decrypt) {
  if (HasAvx512Gfni())
    wide28147::Crypt(t, k, in, out, blocks, decrypt);
  else
    wide28147::CryptAvx2(t, k, in, out, blocks, decrypt);
}

template <bool kDecrypt>
void CryptBlocks(const Gost28147Tables& t, const uint32_t* k, uint8_t* data, size_t blocks) {
  // WideRun serves here as a yes or no. The run itself is not capped, since the blocks are
  // converted in place without a buffer.
  if (const size_t n = WideRun(blocks) != 0 ? blocks / wide28147::kLanes * wide28147::kLanes : 0) {
    WideCrypt(t, k, data, data, n, kDecrypt);
    data += 8 * n;
    blocks -= n;
  }
  uint32_t a[8], b[8];
  for (; blocks >= 8; blocks -= 8, data += 64) {
    LoadLanes<8>(data, a, b);
    gost28147::Crypt8<kDecrypt>(t, k, a, b);
    StoreLanes<8>(data, a, b);
  }
  // At most seven blocks are left, so one group of four is enough: 15 blocks without a vector form
  // go as 8, 4 and three singles.
  if (blocks >= 4) {
    LoadLanes<4>(data, a, b);
    if (kDecrypt) gost28147::Decrypt4(t, k, a, b);
    else gost28147::Encrypt4(t, k, a, b);
    StoreLanes<4>(data, a, b);
    blocks -= 4;
    data += 32;
  }
  for (; blocks > 0; --blocks, data += 8) {
    LoadLanes<1>(data, a, b);
    if (kDecrypt) gost28147::Decrypt1(t, k, a[0], b[0]);
    else gost28147::Encrypt1(t, k, a[0], b[0]);
    StoreLanes<1>(data, a, b);
  }
}

}  // namespace

bool Gost28147::EncryptBlocks(uint8_t* data, size_t blocks) const {
  if (!HasKey()) return false;
  CryptBlocks<false>(m_tables, m_key, data, blocks);
  return true;
}

bool Gost28147::DecryptBlocks(uint8_t* data, size_t blocks) const {
  if (!HasKey()) return false;
  CryptBlocks<true>(m_tables, m_key, data, blocks);
  return true;
}

bool Gost28147::Gamma(uint8_t* data, size_t size) {
  if (!HasKey()) return false;
  if (m_stream != kStreamGamma) SetPosition(0);
  // Uses up the gamma left from an earlier call first. If the data ends here, the block counter
  // already counts this block and needs no update.
  while (m_used < 8 && size > 0) {
    *data++ ^= m_register[m_used++];
    --size;
  }
  if (size == 0) return true;

  const Gost28147Tables& t = m_tables;
  const uint32_t* k = m_key;
  uint32_t s0 = gost28147::Load32(m_iv), s1 = gost28147::Load32(m_iv + 4);
  t.Encrypt(k, s0, s1);
  uint64_t done = (static_cast<uint64_t>(m_blockHi) << 32) | m_blockLo;
  uint32_t n3, n4;
  // Rebuilds the pair of the last block produced, not of the next one; each generator below steps
  // the counter before using it.
  CounterAt(s0, s1, done, n3, n4);

  size_t full = size / 8;
  if (WideRun(full)) {
    uint8_t buf[8 * kWideBuffer];
    for (size_t n; (n = WideRun(full)) != 0; full -= n, data += 8 * n) {
      FillCounters(n3, n4, buf, n);
      WideCrypt(t, k, buf, buf, n, false);
      for (size_t i = 0; i < 8 * n; i += 4)
        gost28147::Store32(data + i, gost28147::Load32(data + i) ^ gost28147::Load32(buf + i));
    }
    SecureWipe(buf, sizeof(buf));
  }
  for (; full >= 8; full -= 8, data += 64) GammaLanes<8>(t, k, n3, n4, data);
  if (full >= 4) {
    GammaLanes<4>(t, k, n3, n4, data);
    full -= 4;
    data += 32;
  }
  for (; full > 0; --full, data += 8) GammaLanes<1>(t, k, n3, n4, data);
  // `full` has been counted down by now, so the number of whole blocks is taken from `size`, still
  // unreduced.
  done += size / 8;
  size %= 8;
  // The tail's whole gamma block is kept so that the next call can go on inside it. From a fresh
  // stream, 21 bytes take two full blocks and 5 bytes of a third: the counter ends at 3 and m_used
  // at 5.
  if (size > 0) {
    n3 += kC2;
    n4 = AddModM(n4, kC1);
    t.Encrypt(k, n3, n4);
    gost28147::Store32(m_register, n3);
    gost28147::Store32(m_register + 4, n4);
    ++done;
    m_used = 0;
    while (m_used < size) {
      *data++ ^= m_register[m_used];
      ++m_used;
    }
  } else {
    m_used = 8;
  }
  m_blockLo = static_cast<uint32_t>(done);
  m_blockHi = static_cast<uint32_t>(done >> 32);
  return true;
}

// Puts the plain IV in the register and marks it used up, which makes the next call encrypt it
// into the first gamma.
void Gost28147::StartCfb() {
  m_stream = kStreamCfb;
  std::memcpy(m_register, m_iv, 8);
  m_used = 8;
}

bool Gost28147::CfbEncrypt(uint8_t* data, size_t size) {
  if (!HasKey()) return false;
  if (m_stream != kStreamCfb) StartCfb();
  const Gost28147Tables& t = m_tables;
  const uint32_t* k = m_key;
  while (size > 0) {
    // Bytes of the register below m_used are ciphertext already fed back, the others unused gamma.
    // At 8 it is a complete ciphertext block, and encrypting it gives the next gamma.
    if (m_used == 8) {
      t.EncryptBlock(k, m_register);
      m_used = 0;
    }
    // The block path is open only at a block boundary; a partly used register is finished byte by
    // byte first.
    if (m_used == 0 && size >= 8) {
      uint32_t g1 = gost28147::Load32(m_register), g2 = gost28147::Load32(m_register + 4);
      const size_t n = size / 8;
      CfbEncryptChain(t, k, g1, g2, data, n);
      data += n * 8;
      size -= n * 8;
      gost28147::Store32(m_register, g1);
      gost28147::Store32(m_register + 4, g2);
      m_used = 8;
      continue;
    }
    uint8_t c = *data ^ m_register[m_used];
    *data++ = c;
    m_register[m_used++] = c;
    --size;
  }
  return true;
}

bool Gost28147::CfbDecrypt(uint8_t* data, size_t size) {
  if (!HasKey()) return false;
  if (m_stream != kStreamCfb) StartCfb();
  const Gost28147Tables& t = m_tables;
  const uint32_t* k = m_key;
  while (size > 0) {
    if (m_used == 8) {
      t.EncryptBlock(k, m_register);
      m_used = 0;
    }
    if (m_used == 0 && size >= 8) {
      size_t n = size / 8;
      // Decryption is in place, so the ciphertext is saved before it is overwritten; it is the
      // input for the next block's gamma.
      uint32_t p1 = gost28147::Load32(data), p2 = gost28147::Load32(data + 4);
      gost28147::Store32(data, p1 ^ gost28147::Load32(m_register));
      gost28147::Store32(data + 4, p2 ^ gost28147::Load32(m_register + 4));
      data += 8;
      size_t i = 1;
      // The gammas of the following blocks are encryptions of known ciphertext.
      if (WideRun(n - i)) {
        uint8_t buf[8 * kWideBuffer];
        for (size_t m; (m = WideRun(n - i)) != 0; i += m, data += 8 * m) {
          // The cipher input is the ciphertext moved back one block: the saved previous block,
          // then the first m - 1 of this run. The last one is read into p1 and p2 before the XOR
          // below destroys it.
          gost28147::Store32(buf, p1);
          gost28147::Store32(buf + 4, p2);
          std::memcpy(buf + 8, data, 8 * (m - 1));
          p1 = gost28147::Load32(data + 8 * (m - 1));
          p2 = gost28147::Load32(data + 8 * (m - 1) + 4);
          WideCrypt(t, k, buf, buf, m, false);
          for (size_t j = 0; j < 8 * m; j += 4)
            gost28147::Store32(data + j, gost28147::Load32(data + j) ^ gost28147::Load32(buf + j));
        }
        SecureWipe(buf, sizeof(buf));
      }
      for (; i + 4 <= n; i += 4, data += 32) {
        uint32_t a[4], b[4], c1[4], c2[4];
        for (int j = 0; j < 4; ++j) {
          c1[j] = gost28147::Load32(data + 8 * j);
          c2[j] = gost28147::Load32(data + 8 * j + 4);
        }
        // Lane 0 continues from the saved block and lane j takes the ciphertext of block j - 1, so
        // the four gammas do not wait for each other.
        a[0] = p1;
        b[0] = p2;
        for (int j = 1; j < 4; ++j) {
          a[j] = c1[j - 1];
          b[j] = c2[j - 1];
        }
        gost28147::Encrypt4(t, k, a, b);
        for (int j = 0; j < 4; ++j) {
          gost28147::Store32(data + 8 * j, c1[j] ^ a[j]);
          gost28147::Store32(data + 8 * j + 4, c2[j] ^ b[j]);
        }
        p1 = c1[3];
        p2 = c2[3];
      }
      for (; i < n; ++i, data += 8) {
        uint32_t c1 = gost28147::Load32(data), c2 = gost28147::Load32(data + 4);
        t.Encrypt(k, p1, p2);
        gost28147::Store32(data, c1 ^ p1);
        gost28147::Store32(data + 4, c2 ^ p2);
        p1 = c1;
        p2 = c2;
      }
      // The last ciphertext block goes back unencrypted with m_used at 8, the same state the byte
      // path leaves at the end of a block.
      gost28147::Store32(m_register, p1);
      gost28147::Store32(m_register + 4, p2);
      m_used = 8;
      size -= n * 8;
      continue;
    }
    // The incoming byte is the ciphertext, so it is kept for the feedback before the plaintext
    // replaces it.
    uint8_t c = *data;
    *data++ = c ^ m_register[m_used];
    m_register[m_used++] = c;
    --size;
  }
  return true;
}

bool Gost28147::ComputeMac(const uint8_t* data, size_t size, uint32_t* mac) {
  if (!HasKey()) return false;
  size_t blocks = (size + 7) / 8;
  // Five bytes give one padded block and then one of zeros. An empty message gives two zero
  // blocks, and `data` is not read.
  if (blocks < 2) blocks = 2;
  uint32_t a = 0, b = 0;
  for (size_t i = 0; i < blocks; ++i) {
    uint8_t block[8] = {0};
    size_t offset = i * 8;
    if (offset + 8 <= size) {
      std::memcpy(block, data + offset, 8);
    } else if (offset < size) {
      std::memcpy(block, data + offset, size - offset);
    }
    a ^= gost28147::Load32(block);
    b ^= gost28147::Load32(block + 4);
    gost28147::Mac16(m_tables, m_key, a, b);
    SecureWipe(block, sizeof block);
  }
  // Only the first half of the final state is the MAC; b is dropped.
  m_mac = a;
  if (mac != nullptr) *mac = a;
  return true;
}

void Gost28147WrapKey(const uint8_t kek[32], const uint8_t* packedSBox, const uint8_t cek[32], const uint8_t iv[8],
                      uint8_t wrapped[44]) {
  Gost28147Holder g(packedSBox);
  g->SetKey(kek);
  // Layout: the IV in bytes 0 to 7, the content key in 8 to 39, the ICV in 40 to 43. The first
  // pass covers the last 36 bytes and leaves the IV readable, as unwrapping needs it to start its
  // second pass.
  uint8_t t[44];
  std::memcpy(t, iv, 8);
  std::memcpy(t + 8, cek, 32);
  uint32_t icv = 0;
  g->ComputeMac(cek, 32, &icv);
  gost28147::Store32(t + 40, icv);
  g->SetIV(iv);
  g->CfbEncrypt(t + 8, 36);
  // 22 swaps reverse all 44 bytes, byte 0 changing places with byte 43. Feedback carries changes
  // only forward, so the second pass over the reversed data runs from the other end.
  for (int i = 0; i < 22; ++i) {
    uint8_t x = t[i];
    t[i] = t[43 - i];
    t[43 - i] = x;
  }
  // Setting the IV also ends the first feedback stream; without it the second pass would continue
  // from the old register.
  g->SetIV(kGost28147WrapIV);
  g->CfbEncrypt(t, 44);
  std::memcpy(wrapped, t, 44);
  SecureWipe(t, sizeof t);
}

bool Gost28147UnwrapKey(const uint8_t kek[32], const uint8_t* packedSBox, const uint8_t wrapped[44], uint8_t cek[32]) {
  Gost28147Holder g(packedSBox);
  g->SetKey(kek);
  uint8_t t[44];
  std::memcpy(t, wrapped, 44);
  // Undoes the wrap in opposite order: the fixed-IV pass, the reversal, then the inner pass under
  // the IV recovered in the first 8 bytes.
  g->SetIV(kGost28147WrapIV);
  g->CfbDecrypt(t, 44);
  for (int i = 0; i < 22; ++i) {
    uint8_t x = t[i];
    t[i] = t[43 - i];
    t[43 - i] = x;
  }
  g->SetIV(t);
  g->CfbDecrypt(t + 8, 36);
  uint32_t icv = 0;
  g->ComputeMac(t + 8, 32, &icv);
  // Compared without an early exit: the ICV is a secret-dependent value.
  uint32_t diff = icv ^ gost28147::Load32(t + 40);
  bool ok = diff == 0;
  // The key leaves the local buffer only after the ICV matched, and the buffer is wiped on both
  // outcomes.
  if (ok) std::memcpy(cek, t + 8, 32);
  SecureWipe(t, sizeof t);
  return ok;
}

}  // namespace ovalgo
