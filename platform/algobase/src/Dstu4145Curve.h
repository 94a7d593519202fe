#pragma once
// DSTU 4145-2002 curves y^2 + xy = x^3 + A x^2 + B over GF(2^m): domain
// parameters with their checks, the built-in curve table, point arithmetic
// and the numbers modulo the base-point order N.
//
// Arithmetic runs in a polynomial basis. A curve given in an optimal normal
// basis (type II) is mapped into the polynomial basis of the same degree by
// the isomorphism that sends the normal element to a root of its minimal
// polynomial; elements cross the boundary through ToInternal/ToExternal.
// "External" elements are the numbers the standard and the records print
// (for a normal basis: coefficient of the first basis element on top).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Gf2m.h"
#include "SecureWipe.h"

struct DSTU4145Parameters;
struct DSTU4145ParametersRecord;

namespace ov {

// Non-negative integers of up to kWords 64-bit words, least significant first.
struct BigNum {
  static constexpr int kWords = 2 * Gf2mField::kMaxWords + 2;
  uint64_t w[kWords] = {0};
};

namespace bn {
int BitLength(const uint64_t* a, int n);
// -1, 0, 1; not constant time.
int Compare(const uint64_t* a, const uint64_t* b, int n);
bool IsZero(const uint64_t* a, int n);
uint64_t Add(uint64_t* r, const uint64_t* a, const uint64_t* b, int n);
uint64_t Sub(uint64_t* r, const uint64_t* a, const uint64_t* b, int n);
// r (2n words) = a * b.
void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b, int n);
// r = (a + b) mod N for a, b < N, constant time.
void ModAdd(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* N, int nWords);
// Little-endian bytes <-> words.
// A fixed modulus N of k words (top word non-zero) with its Barrett
// constant mu = floor(2^(128 k) / N), worked out once.
struct Modulus {
  uint64_t n[Gf2mField::kMaxWords + 2] = {0};
  uint64_t mu[Gf2mField::kMaxWords + 2] = {0};
  int k = 0;
};
void InitModulus(Modulus& m, const uint64_t* N, int nWords);
// r (k words) = t (tWords) mod N, constant time in t.
void ModReduce(uint64_t* r, const uint64_t* t, int tWords, const Modulus& m);
// r = a * b mod N for a, b of k words, constant time.
void ModMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const Modulus& m);
void FromBytes(uint64_t* r, int n, const uint8_t* bytes, size_t len);
void ToBytes(uint8_t* bytes, size_t len, const uint64_t* a, int n);
bool IsProbablePrime(const uint64_t* N, int nWords);
}  // namespace bn

class Dstu4145Curve {
 public:
  using Element = Gf2mField::Element;
  struct Point {
    Element x = {0};
    Element y = {0};
    bool infinity = true;
  };

  struct Description {
    int m = 0;
    int k[3] = {0, 0, 0};  // all zero: optimal normal basis
    int a = 0;
    std::vector<uint8_t> b;       // little-endian external element
    std::vector<uint8_t> n;       // little-endian
    uint32_t cofactor = 0;        // 0: derived from m and N
    std::vector<uint8_t> basePoint;  // compressed, little-endian
  };

  enum class Error { None, BadFormat, BadField, BadCurve, BadOrder, BadBasePoint };

  // Builds and checks a curve. Results are cached per description, so a
  // curve seen before costs a lookup.
  static std::shared_ptr<const Dstu4145Curve> Create(const Description& d, Error* error = nullptr);
  static std::shared_ptr<const Dstu4145Curve> FromRecords(const DSTU4145Parameters& p,
                                                          const DSTU4145ParametersRecord& r, Error* error = nullptr);
  static std::shared_ptr<const Dstu4145Curve> FromDense(const uint8_t* data, size_t len, Error* error = nullptr);

  // Built-in curves: index 0..9 polynomial, 10..14 normal basis.
  struct Builtin {
    const char* name;
    const char* oid;
    bool onb;
    int m, k1, k2, k3, a;
    const char *b, *n, *px, *py;
    int cofactor;
  };
  static const Builtin* BuiltinCurves(size_t* count);
  static std::shared_ptr<const Dstu4145Curve> FromBuiltin(size_t index);
  void ToRecords(DSTU4145Parameters* p, DSTU4145ParametersRecord* r) const;
  std::vector<uint8_t> ToDense() const;

  const Gf2mField& Field() const { return m_field; }
  int M() const { return m_field.Degree(); }
  int Words() const { return m_field.Words(); }
  bool Onb() const { return m_onb; }
  int A() const { return m_a; }
  const uint64_t* B() const { return m_b; }
  const uint64_t* N() const { return m_n; }
  // N with its reduction constant.
  const bn::Modulus& Order() const { return m_order; }
  int NBits() const { return m_nBits; }
  int NWords() const { return m_nWords; }
  uint32_t Cofactor() const { return m_cofactor; }
  const Point& Base() const { return m_base; }
  // L: bytes of a private key and of each signature half.
  size_t ScalarBytes() const { return 2 * ((m_nBits + 15) / 16); }
  size_t ElementBytes() const { return (M() + 7) / 8; }

  void ToInternal(uint64_t* r, const uint64_t* external) const;
  void ToExternal(uint64_t* r, const uint64_t* internal) const;

  bool OnCurve(const Point& p) const;
  void Negate(Point& r, const Point& p) const;
  // Affine arithmetic on public points (variable time).
  void Add(Point& r, const Point& p, const Point& q) const;
  void Double(Point& r, const Point& p) const;
  // k * p for a secret k < N: fixed-length Montgomery ladder, constant time
  // in k. p must have order N.
  void MulSecret(Point& r, const Point& p, const uint64_t* k) const;
  // k * base point, constant time in k.
  void MulBase(Point& r, const uint64_t* k) const;
  // s * base + t * q for public s, t (variable time).
  void MulAddPublic(Point& r, const uint64_t* s, const Point& q, const uint64_t* t) const;
  // Any public k of nWords words, variable time (order checks, cofactors).
  void MulPublic(Point& r, const Point& p, const uint64_t* k, int kWords) const;

  // Compressed form: external x with bit 0 replaced by Tr(y/x) (0 for x = 0).
  // Decompression restores bit 0 from Tr(x) = Tr(A), which every point of
  // 2E (and so every point of order N) satisfies; those points, the edge
  // x = 1 and, where Tr(A) = 0, the point of order 2 included, decompress to
  // themselves.
  void Compress(uint64_t* ext, const Point& p) const;
  bool Decompress(Point& p, const uint64_t* ext) const;

  // IsPublicKey returns whether q can be a public key: a point of the curve
  // other than O with N q = O (so not the point of order 2 nor Q + T on the
  // cofactor 4 curves). Points that passed are remembered, so a key checked
  // once costs a lookup when it comes again with the next signature.
  bool IsPublicKey(const Point& q) const;
  // OrderChecks returns how many N q products IsPublicKey has computed.
  uint64_t OrderChecks() const { return m_orderChecks.load(); }

  // The isomorphism's image of the normal element (normal-basis curves).
  const uint64_t* NormalElement() const { return m_normal; }

 private:
  Dstu4145Curve(int m, int k1, int k2, int k3) : m_field(m, k1, k2, k3) {}
  static std::shared_ptr<Dstu4145Curve> MakeRaw(const Description& d);
  // probe: no base point yet (the built-in table compresses its own).
  Error Init(const Description& d, bool probe);
  bool InitOnb();
  void MulLadder(Point& r, const Point& p, const uint64_t* k, int bits) const;

  Gf2mField m_field;
  bool m_onb = false;
  int m_a = 0;
  Element m_b = {0};
  Element m_sqrtB = {0};
  uint64_t m_n[Gf2mField::kMaxWords + 1] = {0};
  bn::Modulus m_order;
  int m_nBits = 0;
  int m_nWords = 0;
  uint32_t m_cofactor = 0;
  Point m_base;
  Element m_normal = {0};
  Element m_externalOne = {0};  // internal image of the external bit 0
  std::vector<uint64_t> m_toInternal;  // m columns (internal images of external bit i)
  std::vector<uint64_t> m_toExternal;  // m columns (external images of internal bit i)
  // Fixed-base table: entry [i][j] = (2j + 1) 2^(5i) P, built on first use.
  void BuildBaseTable() const;
  mutable std::once_flag m_baseTableOnce;
  mutable std::vector<Point> m_baseTable;
  mutable int m_baseDigits = 0;
  // Odd multiples P, 3P, ..., 63P for verification, built on first use.
  void BuildVerifyTable() const;
  mutable std::once_flag m_verifyTableOnce;
  mutable std::vector<Point> m_verifyTable;
  // Recently accepted public keys, replaced oldest first.
  static constexpr size_t kKnownKeys = 64;
  mutable std::mutex m_knownLock;
  mutable std::vector<Point> m_knownKeys;
  mutable size_t m_knownNext = 0;
  mutable std::atomic<uint64_t> m_orderChecks{0};
  Description m_desc;
};

}  // namespace ov
