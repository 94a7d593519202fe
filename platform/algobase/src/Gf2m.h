#pragma once
// Arithmetic in GF(2^m) in polynomial basis, f(x) a trinomial or pentanomial,
// elements as 64-bit words, least significant first. Multiplication uses the
// carry-less multiply instruction when the CPU has it, else a constant-time
// integer-multiply method; neither branches on or indexes by element values.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CpuFeatures.h"

namespace ov {

class Gf2mField {
 public:
  static constexpr int kMaxWords = 10;  // m up to 640
  using Element = uint64_t[kMaxWords];

  // f = x^m + x^k1 + x^k2 + x^k3 + 1 (k2 = k3 = 0 for a trinomial).
  // Valid() is false for degrees or exponents out of range.
  Gf2mField(int m, int k1, int k2, int k3);
  bool Valid() const { return m_valid; }

  int Degree() const { return m_m; }
  int Words() const { return m_words; }
  int Exponent(int i) const { return m_k[i]; }

  // r may be one of the operands. The point formulas call these between
  // every two word loops, so the choice of multiplier is inline.
  void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) const {
    const FixedMul fn = m_mulFast[Path()];
    if (fn)
      fn(r, a, b);
    else
      MulGeneral(r, a, b);
  }
  void Sqr(uint64_t* r, const uint64_t* a) const {
    const FixedSqr fn = m_sqrFast[Path()];
    if (fn)
      fn(r, a);
    else
      SqrGeneral(r, a);
  }
  // r = a^(2^n).
  void SqrN(uint64_t* r, const uint64_t* a, int n) const;
  // r = a^-1 (0 gives 0).
  void Inv(uint64_t* r, const uint64_t* a) const;
  void Sqrt(uint64_t* r, const uint64_t* a) const;
  int Trace(const uint64_t* a) const;
  // Sum of a^(4^i), i = 0..(m-1)/2: solves z^2 + z = a when Tr(a) = 0 (odd m).
  void HalfTrace(uint64_t* r, const uint64_t* a) const;
  // True when f is irreducible (m prime).
  bool IsIrreducible() const;

  // The word loops below are inline: the point formulas call them between
  // every two products.
  void Copy(uint64_t* r, const uint64_t* a) const {
    for (int i = 0; i < m_words; ++i) r[i] = a[i];
  }
  void Add(uint64_t* r, const uint64_t* a, const uint64_t* b) const {
    for (int i = 0; i < m_words; ++i) r[i] = a[i] ^ b[i];
  }
  void Zero(uint64_t* r) const {
    for (int i = 0; i < m_words; ++i) r[i] = 0;
  }
  void One(uint64_t* r) const {
    Zero(r);
    r[0] = 1;
  }
  bool IsZero(const uint64_t* a) const {
    uint64_t acc = 0;
    for (int i = 0; i < m_words; ++i) acc |= a[i];
    return acc == 0;
  }
  bool Equal(const uint64_t* a, const uint64_t* b) const;
  // r = a when mask is all ones; mask 0 leaves r.
  void Select(uint64_t* r, const uint64_t* a, uint64_t mask) const;
  void Swap(uint64_t* a, uint64_t* b, uint64_t mask) const;
  // Reduces a 2 * Words() product.
  void Reduce(uint64_t* r, uint64_t* t) const;
  bool InField(const uint64_t* a) const;

  // Chooses the multiplier: true = carry-less instruction (when present).
  static void UseCarrylessMultiply(bool use);
  static bool HasCarrylessMultiply();

 private:
  int m_m = 0;
  int m_words = 0;
  int m_k[3] = {0, 0, 0};
  bool m_valid = false;
  uint64_t m_traceMask[kMaxWords] = {0};
  // Reduction plan: exponents of f below m, and m - e as 64 a + b.
  int m_nexp = 0;
  int m_exps[4] = {0, 0, 0, 0};
  int m_redA[4] = {0, 0, 0, 0};
  int m_redB[4] = {0, 0, 0, 0};
  // Carry-less multiply and square with the reduction unrolled for f, for
  // the standard's polynomials; null: the general path.
  using FixedMul = void (*)(uint64_t*, const uint64_t*, const uint64_t*);
  using FixedSqr = void (*)(uint64_t*, const uint64_t*);
  // By Path(): none (portable), carry-less at 128 bits, VPCLMULQDQ with
  // AVX-512, VPCLMULQDQ with AVX2 (each the 128-bit form where the field has
  // no wider one).
  FixedMul m_mulFast[4] = {nullptr, nullptr, nullptr, nullptr};
  FixedSqr m_sqrFast[4] = {nullptr, nullptr, nullptr, nullptr};
  static std::atomic<bool> s_useClmul;
  static int Path() {
    if (!s_useClmul.load(std::memory_order_relaxed)) return 0;
    if (ovalgo::HasVpclmul512()) return 2;
    return ovalgo::HasVpclmul256() ? 3 : 1;
  }
  void MulGeneral(uint64_t* r, const uint64_t* a, const uint64_t* b) const;
  void SqrGeneral(uint64_t* r, const uint64_t* a) const;
  void InitTrace();
  void InitFixed();
};

}  // namespace ov
