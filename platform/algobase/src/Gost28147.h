#pragma once
// GOST 28147-89: the block cipher over precombined 8-bit substitution tables,
// its simple-substitution (ECB), gamming (counter), gamming-with-feedback
// (CFB) modes and its MAC.
//
// Byte conventions of the national libraries: key bytes 4i..4i+3 are subkey
// k_i little-endian; a block's N1 is bytes 0..3 little-endian, N2 bytes 4..7.
// S-boxes come in the 64-byte packed form: K1..K8 concatenated, two entries per
// byte, K1 first, high nibble first; K1 substitutes the lowest four bits.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ovalgo {

// The Ukrainian default table DKE No. 1 in packed form.
extern const uint8_t kGost28147Dke1SBox[64];

// The substitution tables merged with the rotation by 11: T[j][b] is the
// substitution of byte j of the word by boxes K(2j+1), K(2j+2), rotated, so a
// round is four lookups.
struct Gost28147Tables {
  uint32_t T[4][256];

  // Expands a packed S-box; null gives DKE No. 1.
  void Load(const uint8_t* packedSBox);
  // Recovers the packed form from the tables.
  void Store(uint8_t packedSBox[64]) const;

  uint32_t F(uint32_t x) const {
    uint32_t lo = T[0][x & 0xff] ^ T[1][(x >> 8) & 0xff];
    uint32_t hi = T[2][(x >> 16) & 0xff] ^ T[3][x >> 24];
    return lo ^ hi;
  }
  // One block under the 8 subkeys `k`; (n1, n2) in and out in block order.
  void Encrypt(const uint32_t k[8], uint32_t& n1, uint32_t& n2) const;
  void Decrypt(const uint32_t k[8], uint32_t& n1, uint32_t& n2) const;
  // Eight bytes in place.
  void EncryptBlock(const uint32_t k[8], uint8_t block[8]) const;
};

// The cipher state: one self-contained block of 4164 bytes that holds no
// pointer, so a byte copy of it anywhere is a working state of its own. The
// key sits at bytes 0..31 and the IV at bytes 4128..4135 (other components
// read them there); the rest is ours. Streams continue across calls, also
// inside a block. Setting the key, the S-box or the IV restarts them.
class Gost28147 {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kBlockSize = 8;
  static constexpr size_t kSBoxSize = 64;
  static constexpr size_t kMacSize = 4;
  static constexpr size_t kStateSize = 4164;

  // Prepares a fresh state: the S-box `packedSBox` (null: DKE No. 1), no key,
  // a zero IV. There is no constructor so that the type stays a plain block;
  // call Init first and Wipe when done (or hold it in a Gost28147Holder).
  void Init(const uint8_t* packedSBox = nullptr);
  // True for a block that Init prepared and nothing has overwritten.
  bool IsValid() const;
  void Wipe();

  void SetSBox(const uint8_t* packedSBox);
  void GetSBox(uint8_t packedSBox[64]) const { m_tables.Store(packedSBox); }
  void SetKey(const uint8_t key[32]);
  void GetKey(uint8_t key[32]) const;
  bool HasKey() const { return (m_flags & kHasKey) != 0; }
  void SetIV(const uint8_t iv[8]);
  void GetIV(uint8_t iv[8]) const;

  // The byte position in the gamming key stream where the next Gamma call
  // goes on; setting it also makes gamming the running stream. A position
  // inside a block needs the key (false without one).
  bool SetPosition(uint64_t position);
  uint64_t Position() const;

  // The modes; each needs the key (false without one).
  bool EncryptBlocks(uint8_t* data, size_t blocks) const;
  bool DecryptBlocks(uint8_t* data, size_t blocks) const;
  bool Gamma(uint8_t* data, size_t size);
  bool CfbEncrypt(uint8_t* data, size_t size);
  bool CfbDecrypt(uint8_t* data, size_t size);
  // The MAC of `size` bytes, zero-padded to whole blocks and to at least two
  // blocks; kept for Mac() as well. The running streams are not disturbed.
  bool ComputeMac(const uint8_t* data, size_t size, uint32_t* mac = nullptr);
  // The last computed MAC: bytes 0..3 of the final MAC block, little-endian.
  uint32_t Mac() const { return m_mac; }

  const Gost28147Tables& Tables() const { return m_tables; }
  const uint32_t* Subkeys() const { return m_key; }

 private:
  enum : uint8_t { kHasKey = 1 };
  enum : uint8_t { kStreamNone = 0, kStreamGamma = 1, kStreamCfb = 2 };
  static constexpr uint32_t kTag = 0x38324731;  // "1G28"

  void StartCfb();
  void NextGammaBlock();

  uint32_t m_key[8];          // 0
  Gost28147Tables m_tables;   // 32
  uint8_t m_iv[8];            // 4128
  uint32_t m_blockLo;         // 4136: gamma blocks produced since the IV (64 bits)
  uint32_t m_blockHi;         // 4140
  uint8_t m_register[8];      // 4144: gamma block, or the CFB feedback being built
  uint32_t m_mac;             // 4152
  uint8_t m_used;             // 4156: bytes of m_register already used (8: none left)
  uint8_t m_stream;           // 4157: the running stream
  uint8_t m_flags;            // 4158
  [[maybe_unused]] uint8_t m_reserved;  // 4159
  uint32_t m_tag;             // 4160
};

static_assert(sizeof(Gost28147) == Gost28147::kStateSize, "the state is a 4164-byte block");
static_assert(std::is_trivially_copyable<Gost28147>::value, "the state is copied as bytes");
static_assert(alignof(Gost28147) == 4, "the state needs only 4-byte alignment");

// A state on the stack or in a member that wipes itself.
class Gost28147Holder {
 public:
  explicit Gost28147Holder(const uint8_t* packedSBox = nullptr) { m_state.Init(packedSBox); }
  ~Gost28147Holder() { m_state.Wipe(); }
  Gost28147Holder(const Gost28147Holder&) = delete;
  Gost28147Holder& operator=(const Gost28147Holder&) = delete;
  Gost28147* operator->() { return &m_state; }
  Gost28147& operator*() { return m_state; }

 private:
  Gost28147 m_state;
};

// The key wrap of the national CMS profile, for a 32-byte content key under a
// 32-byte key-encryption key: ICV = MAC(cek), T1 = CFB_iv(cek || ICV),
// T3 = reverse(iv || T1), wrapped = CFB_fixed(T3) with the fixed IV below.
extern const uint8_t kGost28147WrapIV[8];
constexpr size_t kGost28147WrappedKeySize = 44;
void Gost28147WrapKey(const uint8_t kek[32], const uint8_t* packedSBox, const uint8_t cek[32], const uint8_t iv[8],
                      uint8_t wrapped[44]);
// False when the ICV does not match; `cek` is then left untouched.
bool Gost28147UnwrapKey(const uint8_t kek[32], const uint8_t* packedSBox, const uint8_t wrapped[44], uint8_t cek[32]);

}  // namespace ovalgo
