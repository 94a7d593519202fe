// The round code is built for speed whatever the target's optimisation level.
#include "CompilerPragmas.h"
// Implements the modes of operation on top of a keyed cipher that the caller passes to every call.
// CTR, OFB and CFB are objects whose Start must run before Process and which carry their register
// or unused gamma from one call to the next; the other modes finish in one call. GCM and CCM
// encrypt through the CTR object, while GMAC and GCM share one tag function built on a hash state
// that picks portable, hardware or many-block multiplication when constructed. Working buffers
// hold the largest block, whatever the size in use.
OV_OPTIMIZE_ROUNDS()
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "CpuFeatures.h"
#include "Dstu7624.h"
#include "GhashWide.h"
#include "SecureCompare.h"
#include "SecureMemory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OV_HAVE_PCLMUL_BUILD 1
#endif

namespace ovalgo {
namespace {

// The 512-bit block in bytes, equal to kMaxBlockWords * 8.
constexpr size_t kMaxB = 64;

void LoadBlock(const uint8_t* p, uint64_t* w, size_t nb) {
  for (size_t i = 0; i < nb; ++i) w[i] = LoadLE64(p + 8 * i);
}
void StoreBlock(uint8_t* p, const uint64_t* w, size_t nb) {
  for (size_t i = 0; i < nb; ++i) StoreLE64(p + 8 * i, w[i]);
}
void XorBytes(uint8_t* d, const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] ^= s[i];
}
void EncryptBytes(const Dstu7624& c, uint8_t* b) { c.EncryptBlocks(b, b, 1); }

// ---- carry-less multiplication in GF(2^n)

void ClmulPortable(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
  // Four-bit windows of b over a table of a's multiples.
  uint64_t tl[16], th[16];
  // Entry i is the 67-bit product of a and the 4-bit polynomial i: odd entries add a to the one
  // before, even ones double entry i / 2, so 6 comes from 3. th holds the bits pushed out of the
  // low word.
  tl[0] = th[0] = 0;
  for (int i = 1; i < 16; ++i) {
    if (i & 1) {
      tl[i] = tl[i - 1] ^ a;
      th[i] = th[i - 1];
    } else {
      tl[i] = tl[i / 2] << 1;
      th[i] = (th[i / 2] << 1) | (tl[i / 2] >> 63);
    }
  }
  uint64_t rl = 0, rh = 0;
  // Goes from the top nibble down, moving the sum up four bits before adding the next multiple.
  // For b = 13 (hex) that gives (a * 1) << 4, then XOR a * 3.
  for (int s = 60; s >= 0; s -= 4) {
    rh = (rh << 4) | (rl >> 60);
    rl <<= 4;
    const unsigned k = (b >> s) & 15;
    rl ^= tl[k];
    rh ^= th[k];
  }
  lo = rl;
  hi = rh;
}

#ifdef OV_HAVE_PCLMUL_BUILD
inline void ClmulHw(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
  __m128i r = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                                   _mm_cvtsi64_si128(static_cast<long long>(b)), 0);
  lo = static_cast<uint64_t>(_mm_cvtsi128_si64(r));
  hi = static_cast<uint64_t>(_mm_extract_epi64(r, 1));
}
bool HardwareClmul() {
  // ClmulHw also uses _mm_extract_epi64, an SSE4.1 instruction, so both features are needed. The
  // processor is asked once.
  static const bool s_has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return s_has;
}
#else
// Lets the HW = true templates compile on other processors; HardwareClmul returns false there, so
// the hash does not choose them.
inline void ClmulHw(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) { ClmulPortable(a, b, lo, hi); }
bool HardwareClmul() { return false; }
#endif

// Read when a Ghash is constructed; a hash already running keeps its choice.
bool s_forcePortable = false;

// The polynomial without its top term x^n: 0x87 is x^7+x^2+x+1, 0x425 is x^10+x^5+x^2+1, 0x125 is
// x^8+x^5+x^2+1.
uint64_t FieldPoly(size_t nb) { return nb == 2 ? 0x87 : nb == 4 ? 0x425 : 0x125; }

// x := x * h in GF(2^(64 nb)).
template <bool HW>
void GfMulT(uint64_t* x, const uint64_t* h, size_t nb) {
  // The full product has twice the words of a factor. It is gathered apart from x, whose words are
  // read until the last partial product.
  uint64_t p[2 * Dstu7624::kMaxBlockWords] = {};
  for (size_t i = 0; i < nb; ++i)
    for (size_t j = 0; j < nb; ++j) {
      uint64_t lo, hi;
      if (HW)
        ClmulHw(x[i], h[j], lo, hi);
      else
        ClmulPortable(x[i], h[j], lo, hi);
      p[i + j] ^= lo;
      p[i + j + 1] ^= hi;
    }
  const uint64_t poly = FieldPoly(nb);
  // Since x^n equals the polynomial's low terms, word i folds into words i - nb and i - nb + 1.
  // The top word must go first: with nb = 2, word 3 spills into word 2, which is folded next.
  for (size_t i = 2 * nb - 1; i >= nb; --i) {
    uint64_t lo, hi;
    if (HW)
      ClmulHw(p[i], poly, lo, hi);
    else
      ClmulPortable(p[i], poly, lo, hi);
    p[i - nb] ^= lo;
    p[i - nb + 1] ^= hi;
  }
  std::memcpy(x, p, nb * 8);
}

#ifdef OV_HAVE_PCLMUL_BUILD
// The 128-bit field, all in registers.
inline __m128i GfMul128Hw(__m128i a, __m128i b) {
  __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
  __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
  // The two cross products straddle the middle, so their low half goes to the top of `lo` and
  // their high half to the bottom of `hi`.
  __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  const __m128i poly = _mm_cvtsi64_si128(0x87);
  // Fold the high 128 bits: hi * x^128 = hi * 0x87.
  __m128i t = _mm_clmulepi64_si128(hi, poly, 0x01);  // hi.high * p: lands on bits 64..
  __m128i u = _mm_clmulepi64_si128(hi, poly, 0x00);  // hi.low * p
  lo = _mm_xor_si128(lo, u);
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
  __m128i over = _mm_srli_si128(t, 8);  // bits beyond 128, fewer than 8
  // The overhang has at most 7 bits, so its product with 0x87 stays within 14 bits and needs no
  // further folding.
  lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(over, poly, 0x00));
  return lo;
}
#endif

// Hash state of GMAC/GCM.
class Ghash {
 public:
  Ghash(const Dstu7624& c) : m_nb(c.BlockWords()) {
    std::memset(m_h, 0, sizeof(m_h));
    std::memset(m_x, 0, sizeof(m_x));
    // H is the encryption of the zero block, so m_h must be cleared first.
    c.EncryptWords(m_h, m_h);
    m_hw = HardwareClmul() && !s_forcePortable && !PortableForced();
    // The many-block form exists for the 128-bit field alone. It implies m_hw, which lets Absorb
    // use the hardware multiply for the powers.
    m_wide = m_hw && m_nb == 2 && HasVpclmul512();
  }
  ~Ghash() {
    SecureWipe(m_h, sizeof(m_h));
    SecureWipe(m_x, sizeof(m_x));
    SecureWipe(m_pow, sizeof(m_pow));
  }
  // A short tail is zero padded and closes its part, so the additional data and the ciphertext
  // must each arrive in one call. With n = 0 the pointer is not touched and may be null.
  void Absorb(const uint8_t* d, size_t n) {
    const size_t bb = m_nb * 8;
    const size_t run = ghash::kChunkBlocks * bb;
    if (m_wide && n >= run) {
      // The powers are computed on the first long input, so short messages don't pay for them.
      if (!m_powers) {
        // H^1 .. H^16 for the many-block form.
        std::memcpy(m_pow, m_h, 16);
        for (size_t k = 1; k < ghash::kChunkBlocks; ++k) {
          // Slot k starts as a copy of slot k - 1 and is multiplied by H, giving H^(k+1).
          std::memcpy(m_pow + 2 * k, m_pow + 2 * (k - 1), 16);
          GfMulT<true>(m_pow + 2 * k, m_h, 2);
        }
        m_powers = true;
      }
      ghash::Absorb128(m_x, m_pow, d, n / run);
      // The pointer must move before n is reduced. With 16-block runs of 256 bytes, 600 bytes
      // leave 88: five blocks and a padded tail of 8.
      d += n / run * run;
      n %= run;
    }
    for (; n >= bb; n -= bb, d += bb) Block(d);
    if (n) {
      uint8_t last[kMaxB] = {};
      std::memcpy(last, d, n);
      Block(last);
    }
  }
  void Lengths(uint64_t aBits, uint64_t cBits) {
    // Must follow the last Absorb: the lengths are XORed in without another multiplication, and
    // the cipher call in GcmTag finishes the tag.
    m_x[0] ^= aBits;
    m_x[m_nb / 2] ^= cBits;
  }
  const uint64_t* Value() const { return m_x; }

 private:
  void Block(const uint8_t* d) {
    for (size_t i = 0; i < m_nb; ++i) m_x[i] ^= LoadLE64(d + 8 * i);
#ifdef OV_HAVE_PCLMUL_BUILD
    if (m_hw && m_nb == 2) {
      __m128i x = _mm_set_epi64x(static_cast<long long>(m_x[1]), static_cast<long long>(m_x[0]));
      __m128i h = _mm_set_epi64x(static_cast<long long>(m_h[1]), static_cast<long long>(m_h[0]));
      x = GfMul128Hw(x, h);
      m_x[0] = static_cast<uint64_t>(_mm_cvtsi128_si64(x));
      m_x[1] = static_cast<uint64_t>(_mm_extract_epi64(x, 1));
      return;
    }
#endif
    if (m_hw)
      GfMulT<true>(m_x, m_h, m_nb);
    else
      GfMulT<false>(m_x, m_h, m_nb);
  }
  size_t m_nb;
  bool m_hw, m_wide, m_powers = false;
  uint64_t m_h[Dstu7624::kMaxBlockWords];
  uint64_t m_pow[2 * ghash::kChunkBlocks];
  uint64_t m_x[Dstu7624::kMaxBlockWords];
};

// `ct` must already be ciphertext, and the additional data is hashed before it. A short tag is the
// start of the block, so tagBytes may be at most the block size.
void GcmTag(const Dstu7624& c, const uint8_t* aad, size_t aadBytes, const uint8_t* ct, size_t bytes, uint8_t* tag,
            size_t tagBytes) {
  Ghash g(c);
  g.Absorb(aad, aadBytes);
  g.Absorb(ct, bytes);
  g.Lengths(static_cast<uint64_t>(aadBytes) * 8, static_cast<uint64_t>(bytes) * 8);
  uint64_t t[Dstu7624::kMaxBlockWords];
  c.EncryptWords(g.Value(), t);
  uint8_t b[kMaxB];
  StoreBlock(b, t, c.BlockWords());
  std::memcpy(tag, b, tagBytes);
  SecureWipe(t, sizeof(t));
  SecureWipe(b, sizeof(b));
}

// Multiplication by a in the block's field (the XTS tweak step).
void MulAlpha(uint64_t* t, size_t nb) {
  // The top bit is saved before the shift loses it. The words go from high to low so that t[i - 1]
  // still has its old top bit: for nb = 2, {0, 1 << 63} becomes {0x87, 0}.
  const uint64_t carry = t[nb - 1] >> 63;
  for (size_t i = nb - 1; i > 0; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
  t[0] = (t[0] << 1) ^ (carry ? FieldPoly(nb) : 0);
}

// Code of the tag size in the first block's flag byte; -1 marks a size CCM does not accept.
int CcmMacCode(size_t tagBytes) {
  switch (tagBytes) {
    case 8: return 2;
    case 16: return 3;
    case 32: return 4;
    case 48: return 5;
    case 64: return 6;
    default: return -1;
  }
}

// The CCM tag over the plain data.
bool CcmTag(const Dstu7624& c, const uint8_t* nonce, size_t nb, const uint8_t* data, size_t bytes,
            const uint8_t* aad, size_t aadBytes, size_t tagBytes, uint8_t* tag) {
  // Here `nb` is the byte length of the length field, not the number of block words as elsewhere.
  const size_t bb = c.BlockBytes();
  const int code = CcmMacCode(tagBytes);
  if (code < 0 || tagBytes > bb || nb < 1 || nb > bb / 2) return false;
  // Both lengths must fit the field: one byte allows up to 255. Testing nb < 8 first avoids a
  // shift by 64 bits, which is undefined.
  if (nb < 8 && (static_cast<uint64_t>(bytes) >> (8 * nb)) != 0) return false;
  if (nb < 8 && (static_cast<uint64_t>(aadBytes) >> (8 * nb)) != 0) return false;
  uint8_t m[kMaxB] = {}, buf[kMaxB] = {};
  // First block: nonce, message length, flags. With a 16-byte block and nb = 4 the nonce gives 11
  // bytes, the length fills bytes 11..14 and byte 15 holds the flags.
  std::memcpy(m, nonce, bb - nb - 1);
  for (size_t i = 0; i < nb && i < 8; ++i) m[bb - nb - 1 + i] = static_cast<uint8_t>(static_cast<uint64_t>(bytes) >> (8 * i));
  // With additional data, a 16-byte tag and nb = 4 this is 80 | 30 | 03 = B3.
  m[bb - 1] = static_cast<uint8_t>((aadBytes ? 0x80 : 0) | (code << 4) | (nb - 1));
  EncryptBytes(c, m);
  auto absorbPadded = [&](const uint8_t* d, size_t n) {
    for (; n >= bb; n -= bb, d += bb) {
      XorBytes(m, d, bb);
      EncryptBytes(c, m);
    }
    // Bytes past the 80 would be XORed with zero, so they are left alone. Whole or empty input
    // gets no padding.
    if (n) {
      XorBytes(m, d, n);
      m[n] ^= 0x80;
      EncryptBytes(c, m);
    }
  };
  if (aadBytes) {
    for (size_t i = 0; i < nb && i < 8; ++i) buf[i] = static_cast<uint8_t>(static_cast<uint64_t>(aadBytes) >> (8 * i));
    // Short additional data shares the block with its length: for a 16-byte block and nb = 4, up
    // to 12 bytes. From 13 on the length has a block to itself and the data follows in blocks of
    // its own.
    if (aadBytes <= bb - nb) {
      XorBytes(buf + nb, aad, aadBytes);
      XorBytes(m, buf, bb);
      EncryptBytes(c, m);
    } else {
      XorBytes(m, buf, bb);
      EncryptBytes(c, m);
      absorbPadded(aad, aadBytes);
    }
  }
  absorbPadded(data, bytes);
  std::memcpy(tag, m, tagBytes);
  SecureWipe(m, sizeof(m));
  SecureWipe(buf, sizeof(buf));
  return true;
}

// One step of the KW permutation and its inverse over the half-blocks of d.
void KwForward(const Dstu7624& c, uint8_t* d, size_t n, size_t h) {
  // A = d[0..h), R_1..R_(n-1) follow. Rotating the R list is done by an
  // index instead of moving memory.
  uint8_t blk[kMaxB];
  // Six turns of the ring: n = 4 gives 18 steps. n must be at least 2, as head is reduced modulo n
  // - 1.
  const size_t steps = 6 * (n - 1);
  uint8_t* r = d + h;  // ring of n-1 half-blocks
  size_t head = 0;
  for (size_t j = 0; j < steps; ++j) {
    std::memcpy(blk, d, h);
    std::memcpy(blk + h, r + head * h, h);
    EncryptBytes(c, blk);
    const uint32_t t = static_cast<uint32_t>(j + 1);
    // The step number, counted from 1, goes little-endian into the first four bytes of the right
    // half, which then becomes the new A.
    for (int i = 0; i < 4; ++i) blk[h + i] ^= static_cast<uint8_t>(t >> (8 * i));
    std::memcpy(d, blk + h, h);
    std::memcpy(r + head * h, blk, h);  // the old head slot becomes the tail
    head = (head + 1) % (n - 1);
  }
  // Put the ring back in order (head first).
  if (head != 0) {
    SecureBytes tmp(r, (n - 1) * h);
    for (size_t i = 0; i < n - 1; ++i) std::memcpy(r + i * h, tmp.data() + ((head + i) % (n - 1)) * h, h);
  }
  SecureWipe(blk, sizeof(blk));
}

void KwInverse(const Dstu7624& c, uint8_t* d, size_t n, size_t h) {
  uint8_t blk[kMaxB];
  const size_t steps = 6 * (n - 1);
  uint8_t* r = d + h;
  size_t head = 0;  // index of the first half-block of the ring
  for (size_t j = steps; j-- > 0;) {
    // The slot just before head was the last one KwForward wrote. Adding n - 2 instead of
    // subtracting 1 keeps the index from going below zero: n = 4 and head = 0 give 2.
    const size_t tail = (head + n - 2) % (n - 1);
    std::memcpy(blk, r + tail * h, h);
    std::memcpy(blk + h, d, h);
    const uint32_t t = static_cast<uint32_t>(j + 1);
    // The number has to be removed before decrypting, because it was XORed in after the
    // encryption.
    for (int i = 0; i < 4; ++i) blk[h + i] ^= static_cast<uint8_t>(t >> (8 * i));
    c.DecryptBlocks(blk, blk, 1);
    std::memcpy(d, blk, h);
    std::memcpy(r + tail * h, blk + h, h);  // becomes the new head
    head = tail;
  }
  if (head != 0) {
    SecureBytes tmp(r, (n - 1) * h);
    for (size_t i = 0; i < n - 1; ++i) std::memcpy(r + i * h, tmp.data() + ((head + i) % (n - 1)) * h, h);
  }
  SecureWipe(blk, sizeof(blk));
}

}  // namespace

bool Dstu7624UsePortableClmul(bool portable) {
  // Taken before the change, so a test can put the earlier setting back.
  const bool was = HardwareClmul() && !s_forcePortable;
  s_forcePortable = portable;
  return was;
}

// ---- CTR

Dstu7624Ctr::~Dstu7624Ctr() {
  SecureWipe(m_base, sizeof(m_base));
  SecureWipe(m_ks, sizeof(m_ks));
}

void Dstu7624Ctr::Start(const Dstu7624& c, const uint8_t* iv) {
  m_bb = c.BlockBytes();
  LoadBlock(iv, m_base, c.BlockWords());
  c.EncryptWords(m_base, m_base);
  // Needs m_bb, so it comes after the block size is set.
  Seek(0);
}

void Dstu7624Ctr::Seek(uint64_t index) {
  m_index = index;
  // Marks m_ks as used up, so gamma left over from the old position is not applied.
  m_used = m_bb;
}

namespace {
// counter = base + 1 + index over the whole block.
inline void CounterBlock(const uint64_t* base, uint64_t index, size_t nb, uint64_t* out) {
  uint64_t add = index + 1, carry = (index == UINT64_MAX) ? 1 : 0;
  for (size_t i = 0; i < nb; ++i) {
    // A sum smaller than its operand has wrapped. Both additions cannot wrap for one word, so OR
    // joins the carries: base[0] all ones and index 0 give word 0 = 0 and add 1 to word 1.
    const uint64_t s = base[i] + add;
    const uint64_t c1 = s < base[i];
    const uint64_t s2 = s + carry;
    const uint64_t c2 = s2 < s;
    out[i] = s2;
    carry = c1 | c2;
    add = 0;
  }
}
}  // namespace

void Dstu7624Ctr::Process(const Dstu7624& c, uint8_t* data, size_t bytes) {
  const size_t nb = c.BlockWords();
  uint8_t ks[kMaxB];
  // Uses up the gamma block a previous call left partly consumed, so splitting a message across
  // calls does not change the result.
  while (bytes && m_used < m_bb) {
    StoreBlock(ks, m_ks, nb);
    *data++ ^= ks[m_used++];
    --bytes;
  }
  // Several runs at a time spread the vector form's set-up.
  const size_t wide = c.PreferredBlocks() > 4 ? 16384 / m_bb : 0;
  // `wide` is zero without the vector form; otherwise it covers 16384 bytes, that is 1024 blocks
  // of 16 bytes or 256 of 64.
  if (wide && bytes >= wide * m_bb) {
    // Counter blocks of whole runs go through the vector form at once. While
    // no carry leaves the low word only that word changes, so the others are
    // written once.
    SecureBytes ctr(wide * m_bb), ks(wide * m_bb);
    // True while the upper words in `ctr` are those of the base.
    bool filled = false;
    for (; bytes >= wide * m_bb; bytes -= wide * m_bb, data += wide * m_bb) {
      const uint64_t first = m_base[0] + m_index + 1;
      // The three tests rule out a wrap of the index, of the first counter and of the last counter
      // in the run.
      if (m_index < UINT64_MAX - wide && first >= m_base[0] && first + (wide - 1) >= first) {
        for (size_t k = 0; !filled && k < wide; ++k)
          for (size_t i = 1; i < nb; ++i) StoreLE64(ctr.data() + k * m_bb + 8 * i, m_base[i]);
        filled = true;
        for (size_t k = 0; k < wide; ++k) StoreLE64(ctr.data() + k * m_bb, first + k);
        m_index += wide;
      } else {
        for (size_t k = 0; k < wide; ++k) {
          uint64_t blk[Dstu7624::kMaxBlockWords];
          CounterBlock(m_base, m_index++, nb, blk);
          for (size_t i = 0; i < nb; ++i) StoreLE64(ctr.data() + k * m_bb + 8 * i, blk[i]);
        }
        // The carry path may have changed the upper words, so the next fast run has to write them
        // again.
        filled = false;
      }
      // The gamma gets its own buffer; encrypting in place would destroy the upper words kept for
      // the next run.
      c.EncryptBlocks(ctr.data(), ks.data(), wide);
      for (size_t i = 0; i < wide * nb; ++i)
        StoreLE64(data + 8 * i, LoadLE64(data + 8 * i) ^ LoadLE64(ks.data() + 8 * i));
    }
  }
  uint64_t w[4 * Dstu7624::kMaxBlockWords];
  for (; bytes >= 4 * m_bb; bytes -= 4 * m_bb, data += 4 * m_bb) {
    const uint64_t first = m_base[0] + m_index + 1;
    // With base[0] = UINT64_MAX - 2 and index 0, `first` is UINT64_MAX - 1 and first + 3 wraps to
    // 1, so the carry path is taken.
    if (m_index < UINT64_MAX - 4 && first >= m_base[0] && first + 3 >= first) {
      // No carry out of the low word in these four: only it changes.
      for (size_t k = 0; k < 4; ++k) {
        w[k * nb] = first + k;
        for (size_t i = 1; i < nb; ++i) w[k * nb + i] = m_base[i];
      }
      m_index += 4;
    } else {
      for (size_t k = 0; k < 4; ++k) CounterBlock(m_base, m_index++, nb, w + k * nb);
    }
    c.Encrypt4Words(w, w);
    for (size_t i = 0; i < 4 * nb; ++i) StoreLE64(data + 8 * i, LoadLE64(data + 8 * i) ^ w[i]);
  }
  for (; bytes >= m_bb; bytes -= m_bb, data += m_bb) {
    CounterBlock(m_base, m_index++, nb, w);
    c.EncryptWords(w, w);
    for (size_t i = 0; i < nb; ++i) StoreLE64(data + 8 * i, LoadLE64(data + 8 * i) ^ w[i]);
  }
  if (bytes) {
    // The last gamma block is kept in m_ks for the next call. With 16-byte blocks, 20 bytes end
    // with m_used = 4, and the next call goes on at gamma byte 4.
    CounterBlock(m_base, m_index++, nb, m_ks);
    c.EncryptWords(m_ks, m_ks);
    StoreBlock(ks, m_ks, nb);
    for (m_used = 0; m_used < bytes; ++m_used) data[m_used] ^= ks[m_used];
  }
  SecureWipe(ks, sizeof(ks));
  SecureWipe(w, sizeof(w));
}

// ---- OFB

Dstu7624Ofb::~Dstu7624Ofb() { SecureWipe(m_reg, sizeof(m_reg)); }

void Dstu7624Ofb::Start(const Dstu7624& c, const uint8_t* iv) {
  m_bb = c.BlockBytes();
  LoadBlock(iv, m_reg, c.BlockWords());
  // The register holds the IV, which must never serve as gamma, so it counts as used up and the
  // first byte forces an encryption.
  m_used = m_bb;
}

void Dstu7624Ofb::Process(const Dstu7624& c, uint8_t* data, size_t bytes) {
  const size_t nb = c.BlockWords();
  uint8_t ks[kMaxB];
  // The register doubles as the last gamma block, so the unused rest of an earlier call is
  // recovered from it.
  StoreBlock(ks, m_reg, nb);
  while (bytes && m_used < m_bb) {
    *data++ ^= ks[m_used++];
    --bytes;
  }
  for (; bytes >= m_bb; bytes -= m_bb, data += m_bb) {
    c.EncryptWords(m_reg, m_reg);
    for (size_t i = 0; i < nb; ++i) StoreLE64(data + 8 * i, LoadLE64(data + 8 * i) ^ m_reg[i]);
  }
  if (bytes) {
    c.EncryptWords(m_reg, m_reg);
    StoreBlock(ks, m_reg, nb);
    for (m_used = 0; m_used < bytes; ++m_used) data[m_used] ^= ks[m_used];
  }
  SecureWipe(ks, sizeof(ks));
}

// ---- CFB

Dstu7624Cfb::~Dstu7624Cfb() { SecureWipe(m_reg, sizeof(m_reg)); }

bool Dstu7624Cfb::Start(const Dstu7624& c, const uint8_t* iv, size_t segmentBytes) {
  m_bb = c.BlockBytes();
  // An invalid segment leaves m_s and the register unset, so Process must not follow a false
  // result.
  if (segmentBytes == 0 || segmentBytes > m_bb) return false;
  m_s = segmentBytes;
  std::memcpy(m_reg, iv, m_bb);
  m_ended = false;
  return true;
}

bool Dstu7624Cfb::Process(const Dstu7624& c, uint8_t* data, size_t bytes, bool decrypt) {
  // Empty input succeeds even after the message has ended; more data then fails.
  if (bytes == 0) return true;
  if (m_ended) return false;
  uint8_t g[kMaxB];
  while (bytes) {
    const size_t len = bytes < m_s ? bytes : m_s;
    std::memcpy(g, m_reg, m_bb);
    EncryptBytes(c, g);
    const uint8_t* gamma = g + m_bb - len;
    // The register takes all of G first, and the loop then overwrites its last m_s bytes.
    std::memcpy(m_reg, g, m_bb);
    for (size_t i = 0; i < len; ++i) {
      // The input byte is saved because data[i] is overwritten. The register takes ciphertext in
      // both directions: the input when decrypting, the output when encrypting.
      const uint8_t in = data[i];
      data[i] = in ^ gamma[i];
      m_reg[m_bb - m_s + i] = decrypt ? in : data[i];
    }
    data += len;
    bytes -= len;
    if (len < m_s) m_ended = true;
  }
  SecureWipe(g, sizeof(g));
  return true;
}

// ---- CBC

size_t Dstu7624CbcEncrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes, size_t capacity) {
  const size_t bb = c.BlockBytes();
  // Rounds up to a block: with 16-byte blocks 20 gives 32 and 16 stays 16. Empty input gives 0 and
  // is refused before the buffer is touched.
  const size_t padded = (bytes + bb - 1) / bb * bb;
  if (capacity < padded || padded == 0) return 0;
  if (padded != bytes) {
    data[bytes] = 0x80;
    std::memset(data + bytes + 1, 0, padded - bytes - 1);
  }
  const size_t nb = c.BlockWords();
  uint64_t r[Dstu7624::kMaxBlockWords];
  LoadBlock(iv, r, nb);
  for (size_t off = 0; off < padded; off += bb) {
    for (size_t i = 0; i < nb; ++i) r[i] ^= LoadLE64(data + off + 8 * i);
    c.EncryptWords(r, r);
    StoreBlock(data + off, r, nb);
  }
  SecureWipe(r, sizeof(r));
  return padded;
}

size_t Dstu7624CbcDecrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes, bool padded) {
  const size_t bb = c.BlockBytes();
  if (bytes == 0 || bytes % bb != 0) return SIZE_MAX;
  // The blocks decrypt independently: a run at a time through the many-block
  // form, then the XOR with the ciphertext kept from before.
  uint8_t prev[kMaxB], ct[64 * kMaxB];
  std::memcpy(prev, iv, bb);
  const size_t run = 64;
  for (size_t off = 0; off < bytes; off += run * bb) {
    const size_t n = std::min(run, (bytes - off) / bb);
    uint8_t* d = data + off;
    // Decryption overwrites the ciphertext in place, but each following block still needs it for
    // its XOR.
    std::memcpy(ct, d, n * bb);
    c.DecryptBlocks(d, d, n);
    // The first block of a run chains to the IV or to the last ciphertext block of the run before;
    // the others chain within the run.
    XorBytes(d, prev, bb);
    XorBytes(d + bb, ct, (n - 1) * bb);
    std::memcpy(prev, ct + (n - 1) * bb, bb);
  }
  size_t len = bytes;
  if (padded) {
    size_t i = bytes;
    while (i > bytes - bb && data[i - 1] == 0) --i;
    // The search stays in the last block, which must hold an 80 followed by zeros alone. A tail of
    // 41 80 00 00 loses three bytes. On failure the buffer already holds the decrypted data.
    if (i == bytes - bb || data[i - 1] != 0x80) return SIZE_MAX;
    len = i - 1;
  }
  return len;
}

// ---- CMAC

void Dstu7624Cmac(const Dstu7624& c, const uint8_t* data, size_t bytes, uint8_t* mac, size_t macBytes) {
  const size_t bb = c.BlockBytes(), nb = c.BlockWords();
  const size_t full = bytes / bb;
  const bool partial = bytes % bb != 0 || bytes == 0;
  // The subkey tells a padded last block from a whole one: E(0) for a whole
  // block, E(1) (the number one, first byte 01) for a padded one.
  uint64_t k1[Dstu7624::kMaxBlockWords] = {}, s[Dstu7624::kMaxBlockWords] = {};
  k1[0] = partial ? 1 : 0;
  c.EncryptWords(k1, k1);
  // Blocks before the last one. With 16-byte blocks, 32 bytes chain one and leave 16; 20 bytes
  // chain one and leave 4. Empty input counts as partial, so full - 1 cannot wrap.
  const size_t chained = partial ? full : full - 1;
  for (size_t b = 0; b < chained; ++b) {
    for (size_t i = 0; i < nb; ++i) s[i] ^= LoadLE64(data + b * bb + 8 * i);
    c.EncryptWords(s, s);
  }
  uint8_t last[kMaxB] = {};
  const size_t rest = bytes - chained * bb;
  // `rest` is zero for the empty message alone, where `data` may be null.
  if (rest != 0) std::memcpy(last, data + chained * bb, rest);
  if (rest < bb) last[rest] = 0x80;
  for (size_t i = 0; i < nb; ++i) s[i] ^= LoadLE64(last + 8 * i) ^ k1[i];
  c.EncryptWords(s, s);
  StoreBlock(last, s, nb);
  std::memcpy(mac, last, macBytes);
  SecureWipe(last, sizeof(last));
  SecureWipe(k1, sizeof(k1));
  SecureWipe(s, sizeof(s));
}

// ---- GMAC / GCM

void Dstu7624Gmac(const Dstu7624& c, const uint8_t* data, size_t bytes, uint8_t* mac, size_t macBytes) {
  // The message takes the place of the additional data, with an empty ciphertext, so its bit
  // length lands in word 0.
  GcmTag(c, data, bytes, nullptr, 0, mac, macBytes);
}

void Dstu7624GcmEncrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes, const uint8_t* aad,
                        size_t aadBytes, uint8_t* tag, size_t tagBytes) {
  Dstu7624Ctr ctr;
  ctr.Start(c, iv);
  ctr.Process(c, data, bytes);
  // Must come after Process, since the hash covers the ciphertext.
  GcmTag(c, aad, aadBytes, data, bytes, tag, tagBytes);
}

bool Dstu7624GcmDecrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes, const uint8_t* aad,
                        size_t aadBytes, const uint8_t* tag, size_t tagBytes) {
  uint8_t want[kMaxB];
  GcmTag(c, aad, aadBytes, data, bytes, want, tagBytes);
  const bool ok = ov::SecureEqual(want, tag, tagBytes);
  SecureWipe(want, sizeof(want));
  if (!ok) return false;
  Dstu7624Ctr ctr;
  ctr.Start(c, iv);
  // CTR only XORs gamma, so the same call decrypts.
  ctr.Process(c, data, bytes);
  return true;
}

// ---- CCM

bool Dstu7624CcmEncrypt(const Dstu7624& c, const uint8_t* nonce, size_t nb, uint8_t* data, size_t bytes,
                        const uint8_t* aad, size_t aadBytes, size_t tagBytes) {
  uint8_t tag[kMaxB];
  // The tag covers the plain data and so is computed before encryption. When the sizes are
  // refused, `data` is unchanged.
  if (!CcmTag(c, nonce, nb, data, bytes, aad, aadBytes, tagBytes, tag)) return false;
  std::memcpy(data + bytes, tag, tagBytes);
  SecureWipe(tag, sizeof(tag));
  Dstu7624Ctr ctr;
  // CTR reads a whole block from `nonce`, although CcmTag uses just its first bytes, so the caller
  // must supply a full block.
  ctr.Start(c, nonce);
  // The appended tag is encrypted in the same gamma stream, right after the data.
  ctr.Process(c, data, bytes + tagBytes);
  return true;
}

bool Dstu7624CcmDecrypt(const Dstu7624& c, const uint8_t* nonce, size_t nb, uint8_t* data, size_t bytes,
                        const uint8_t* aad, size_t aadBytes, size_t tagBytes) {
  // `bytes` includes the tag; this check keeps the subtraction below from wrapping.
  if (bytes < tagBytes || CcmMacCode(tagBytes) < 0) return false;
  SecureBytes copy(data, bytes);
  Dstu7624Ctr ctr;
  ctr.Start(c, nonce);
  ctr.Process(c, copy.data(), bytes);
  uint8_t tag[kMaxB];
  const size_t len = bytes - tagBytes;
  // If CcmTag refuses the sizes, the comparison is skipped and the unset tag is not read.
  bool ok = CcmTag(c, nonce, nb, copy.data(), len, aad, aadBytes, tagBytes, tag) &&
            ov::SecureEqual(tag, copy.data() + len, tagBytes);
  SecureWipe(tag, sizeof(tag));
  if (ok) std::memcpy(data, copy.data(), bytes);
  return ok;
}

// ---- XTS

namespace {
bool Xts(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes, bool decrypt) {
  const size_t bb = c.BlockBytes(), nb = c.BlockWords();
  if (bytes < bb) return false;
  uint64_t t[Dstu7624::kMaxBlockWords] = {}, w[Dstu7624::kMaxBlockWords];
  LoadBlock(iv, t, nb);
  c.EncryptWords(t, t);
  // The first block already uses a * E(IV), so the tweak is multiplied once before any block.
  MulAlpha(t, nb);
  auto one = [&](uint8_t* blk, const uint64_t* tw) {
    for (size_t i = 0; i < nb; ++i) w[i] = LoadLE64(blk + 8 * i) ^ tw[i];
    if (decrypt)
      c.DecryptWords(w, w);
    else
      c.EncryptWords(w, w);
    for (size_t i = 0; i < nb; ++i) StoreLE64(blk + 8 * i, w[i] ^ tw[i]);
  };
  const size_t rem = bytes % bb;
  // With a partial tail the last full block is held back: for 40 bytes and 16-byte blocks one
  // block goes normally, and the remaining 24 bytes are handled below.
  const size_t whole = bytes / bb - (rem ? 1 : 0);
  for (size_t b = 0; b < whole; ++b) {
    one(data + b * bb, t);
    MulAlpha(t, nb);
  }
  if (rem) {
    // Ciphertext stealing over the last full block and the partial one.
    uint8_t* last = data + whole * bb;
    uint64_t tNext[Dstu7624::kMaxBlockWords];
    std::memcpy(tNext, t, sizeof(tNext));
    MulAlpha(tNext, nb);
    uint8_t cc[kMaxB];
    std::memcpy(cc, last, bb);
    // The stored full block was made with the later tweak, so decryption takes the two tweaks in
    // reverse order.
    one(cc, decrypt ? tNext : t);
    uint8_t pp[kMaxB];
    std::memcpy(pp, last + bb, rem);
    // The short piece is filled up with the end of `cc`, so those bytes travel inside the full
    // block and need not be stored separately.
    std::memcpy(pp + rem, cc + rem, bb - rem);
    one(pp, decrypt ? t : tNext);
    std::memcpy(last + bb, cc, rem);
    std::memcpy(last, pp, bb);
    SecureWipe(cc, sizeof(cc));
    SecureWipe(pp, sizeof(pp));
    SecureWipe(tNext, sizeof(tNext));
  }
  SecureWipe(t, sizeof(t));
  SecureWipe(w, sizeof(w));
  return true;
}
}  // namespace

bool Dstu7624XtsEncrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes) {
  return Xts(c, iv, data, bytes, false);
}
bool Dstu7624XtsDecrypt(const Dstu7624& c, const uint8_t* iv, uint8_t* data, size_t bytes) {
  return Xts(c, iv, data, bytes, true);
}

// ---- KW

size_t Dstu7624KwWrappedLength(size_t bytes, size_t bb) {
  if (bytes % bb == 0) return bytes + bb;
  // For 16-byte blocks, 20 bytes plus 8 of length and the 80 make 29, rounded to 32, and the zero
  // block makes 48. With 24 bytes the sum is 33 and the result 64.
  return (bytes + bb / 2 + 1 + bb - 1) / bb * bb + bb;
}

size_t Dstu7624KwWrap(const Dstu7624& c, uint8_t* data, size_t bytes, size_t capacity) {
  const size_t bb = c.BlockBytes(), h = bb / 2;
  const size_t total = Dstu7624KwWrappedLength(bytes, bb);
  if (bytes == 0 || capacity < total) return 0;
  // Clears the padding, the check block and any length bytes beyond the eight written below.
  std::memset(data + bytes, 0, total - bytes);
  if (bytes % bb != 0) {
    const uint64_t bits = static_cast<uint64_t>(bytes) * 8;
    for (size_t i = 0; i < 8; ++i) data[bytes + i] = static_cast<uint8_t>(bits >> (8 * i));
    data[bytes + h] = 0x80;
  }
  KwForward(c, data, total / h, h);
  return total;
}

size_t Dstu7624KwUnwrap(const Dstu7624& c, uint8_t* data, size_t bytes) {
  const size_t bb = c.BlockBytes(), h = bb / 2;
  // The shortest wrapped form is one data block and the zero block.
  if (bytes < 2 * bb || bytes % bb != 0) return SIZE_MAX;
  KwInverse(c, data, bytes / h, h);
  uint8_t z = 0;
  // ORs the whole check block together; one nonzero bit makes the unwrap fail.
  for (size_t i = bytes - bb; i < bytes; ++i) z |= data[i];
  size_t len = bytes - bb;
  bool ok = z == 0;
  if (ok) {
    // A padded form ends in L || 80 00..; anything else is the data itself.
    size_t i = len;
    while (i > 0 && data[i - 1] == 0) --i;
    // i > h leaves room for a length field before the 80 and keeps i - 1 - h from wrapping.
    if (i > h && data[i - 1] == 0x80) {
      uint64_t bits = 0;
      bool lenOk = true;
      for (size_t k = 0; k < h; ++k) {
        const uint8_t v = data[i - 1 - h + k];
        // Length bytes past the eighth must be zero, as KwWrap writes them so.
        if (k < 8)
          bits |= static_cast<uint64_t>(v) << (8 * k);
        else if (v)
          lenOk = false;
      }
      const size_t plain = i - 1 - h;
      // Data that merely ends like padding is kept whole unless the length agrees in every
      // respect. For 48 wrapped bytes, i = 29 gives plain = 20, which needs bits = 160.
      if (lenOk && bits == static_cast<uint64_t>(plain) * 8 && plain % bb != 0 &&
          Dstu7624KwWrappedLength(plain, bb) == bytes)
        len = plain;
    }
  }
  if (!ok) {
    SecureWipe(data, bytes);
    return SIZE_MAX;
  }
  // Clears what follows the plain data: the check block and, in the padded form, the length and
  // padding.
  SecureWipe(data + len, bytes - len);
  return len;
}

}  // namespace ovalgo
