/*
 * Implements a binary elliptic curve, from multi-word modular arithmetic up to point
 * multiplication, compression and parameter formats. A description in bytes goes through MakeRaw
 * and Init, which build and check the curve, and the result is shared as a constant object through
 * a cache; multiple tables and a list of checked keys are added to it on first use. Coordinates
 * inside are in a polynomial basis, and ToInternal and ToExternal convert at the border for
 * normal-basis curves. Secret scalars belong in MulBase or MulSecret, while MulPublic and
 * MulAddPublic take time that depends on their scalars.
 */
#include "Dstu4145Curve.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "../../include/algobase/Dstu4145Records.h"

namespace ov {

namespace bn {

// Scans from the top word, so the time depends on the value; it is used here on public numbers.
// The zero test also guards the count of leading zeros, which is undefined for 0. For the words
// {0, 5} the result is 64 + 64 - 61 = 67.
int BitLength(const uint64_t* a, int n) {
  for (int i = n - 1; i >= 0; --i)
    if (a[i]) return 64 * i + 64 - __builtin_clzll(a[i]);
  return 0;
}

int Compare(const uint64_t* a, const uint64_t* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

bool IsZero(const uint64_t* a, int n) {
  uint64_t acc = 0;
  for (int i = 0; i < n; ++i) acc |= a[i];
  return acc == 0;
}

uint64_t Add(uint64_t* r, const uint64_t* a, const uint64_t* b, int n) {
  unsigned __int128 c = 0;
  for (int i = 0; i < n; ++i) {
    c += static_cast<unsigned __int128>(a[i]) + b[i];
    r[i] = static_cast<uint64_t>(c);
    c >>= 64;
  }
  return static_cast<uint64_t>(c);
}

// Returns 1 exactly when a < b, which callers turn into masks. A negative step wraps in 128 bits
// and sets the whole upper half, so its lowest bit is the borrow: 3 - 5 in one word gives 2^64 - 2
// and borrow 1.
uint64_t Sub(uint64_t* r, const uint64_t* a, const uint64_t* b, int n) {
  uint64_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned __int128 d = static_cast<unsigned __int128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  return borrow;
}

// Schoolbook product of n by n words into 2n words; n may not exceed BigNum::kWords. It is built
// in t, so r may overlap a or b. The accumulator reaches at most (2^64 - 1)^2 + 2(2^64 - 1) =
// 2^128 - 1, which just fits.
void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b, int n) {
  uint64_t t[2 * BigNum::kWords] = {0};
  for (int i = 0; i < n; ++i) {
    unsigned __int128 c = 0;
    for (int j = 0; j < n; ++j) {
      c += static_cast<unsigned __int128>(a[i]) * b[j] + t[i + j];
      t[i + j] = static_cast<uint64_t>(c);
      c >>= 64;
    }
    t[i + n] = static_cast<uint64_t>(c);
  }
  for (int i = 0; i < 2 * n; ++i) r[i] = t[i];
  SecureWipe(t, sizeof(t));
}

// Needs a and b below N, so that one subtraction is enough. The extra word takes the carry of the
// sum. For N = 7, 5 + 6 = 11 gives no borrow, keep is all ones and the result is 4; 1 + 2 = 3
// borrows, keep is 0 and the sum stays.
void ModAdd(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* N, int nWords) {
  uint64_t s[BigNum::kWords + 1], d[BigNum::kWords + 1], n1[BigNum::kWords + 1] = {0};
  for (int i = 0; i < nWords; ++i) n1[i] = N[i];
  s[nWords] = Add(s, a, b, nWords);
  const uint64_t borrow = Sub(d, s, n1, nWords + 1);
  const uint64_t keep = borrow - 1;
  for (int i = 0; i < nWords; ++i) r[i] = s[i] ^ ((s[i] ^ d[i]) & keep);
  SecureWipe(s, sizeof(s));
  SecureWipe(d, sizeof(d));
}

// Prepares the constant floor(2^(128 k) / N) that BarrettReduce multiplies by. N must have a
// nonzero top word, or the quotient would outgrow mu.
void InitModulus(Modulus& m, const uint64_t* N, int nWords) {
  // mu by long division of 2^(128 k), bit by bit: N is public.
  constexpr int kW = Gf2mField::kMaxWords + 2;
  m = Modulus();
  m.k = nWords;
  for (int i = 0; i < nWords; ++i) m.n[i] = N[i];
  uint64_t rem[kW] = {0}, diff[kW];
  const int w = nWords + 1;
  for (int bit = 128 * nWords; bit >= 0; --bit) {
    for (int i = w - 1; i > 0; --i) rem[i] = (rem[i] << 1) | (rem[i - 1] >> 63);
    rem[0] = (rem[0] << 1) | (bit == 128 * nWords ? 1 : 0);
    if (!Sub(diff, rem, m.n, w)) {
      std::memcpy(rem, diff, sizeof(rem[0]) * w);
      m.mu[bit >> 6] |= uint64_t(1) << (bit & 63);  // the quotient fits k + 1 words
    }
  }
}

namespace {
// x (2k words, x < 2^(128 k)) mod N (HAC 14.42): the estimate q falls short
// of the quotient by at most 2, taken off by two masked subtractions.
void BarrettReduce(uint64_t* r, const uint64_t* x, const Modulus& m) {
  constexpr int kW = Gf2mField::kMaxWords + 2;
  const int k = m.k, w = k + 1;
  uint64_t q1[kW] = {0}, q2[2 * kW], qn[2 * kW], rr[kW], d[kW];
  // Drops the low k - 1 words of x; the product with mu then loses its low k + 1 words through q2
  // + w. Both cuts only lower the estimate, so the remainder below cannot be negative.
  for (int i = 0; i <= k; ++i) q1[i] = x[k - 1 + i];
  Mul(q2, q1, m.mu, w);
  Mul(qn, q2 + w, m.n, w);
  // The low k + 1 words are enough: the true difference is below 3N, which fits them, so the
  // borrow out of the top is ignored.
  Sub(rr, x, qn, w);
  for (int pass = 0; pass < 2; ++pass) {
    const uint64_t keep = Sub(d, rr, m.n, w) - 1;  // all ones when rr >= N
    for (int i = 0; i < w; ++i) rr[i] ^= (rr[i] ^ d[i]) & keep;
  }
  for (int i = 0; i < k; ++i) r[i] = rr[i];
  SecureWipe(q1, sizeof(q1));
  SecureWipe(q2, sizeof(q2));
  SecureWipe(qn, sizeof(qn));
  SecureWipe(rr, sizeof(rr));
  SecureWipe(d, sizeof(d));
}
}  // namespace

void ModReduce(uint64_t* r, const uint64_t* t, int tWords, const Modulus& m) {
  // k words at a time from the top: rem * 2^(64 k) + chunk < N 2^(64 k).
  constexpr int kW = Gf2mField::kMaxWords + 2;
  const int k = m.k;
  uint64_t x[2 * kW] = {0};
  const int chunks = (tWords + k - 1) / k;
  for (int c = chunks - 1; c >= 0; --c) {
    for (int i = 0; i < k; ++i) {
      // The last remainder moves to the upper half before the next k words overwrite the lower
      // half. With t of 4 words and k = 3, the first pass reduces word 3 alone and the second
      // reduces that remainder placed above words 2 to 0.
      x[k + i] = c == chunks - 1 ? 0 : x[i];
      const int at = c * k + i;
      x[i] = at < tWords ? t[at] : 0;
    }
    BarrettReduce(x, x, m);
  }
  for (int i = 0; i < k; ++i) r[i] = x[i];
  SecureWipe(x, sizeof(x));
}

void ModMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const Modulus& m) {
  uint64_t t[2 * BigNum::kWords];
  Mul(t, a, b, m.k);
  ModReduce(r, t, 2 * m.k, m);
  SecureWipe(t, sizeof(t));
}

// Little-endian: the bytes 01 02 give 0x0201. Missing bytes count as zero and bytes beyond 8 n are
// dropped without notice, so a caller that must refuse them tests them itself.
void FromBytes(uint64_t* r, int n, const uint8_t* bytes, size_t len) {
  for (int i = 0; i < n; ++i) r[i] = 0;
  for (size_t i = 0; i < len && i < static_cast<size_t>(8 * n); ++i) r[i / 8] |= uint64_t(bytes[i]) << (8 * (i % 8));
}

void ToBytes(uint8_t* bytes, size_t len, const uint64_t* a, int n) {
  for (size_t i = 0; i < len; ++i) bytes[i] = i < static_cast<size_t>(8 * n) ? uint8_t(a[i / 8] >> (8 * (i % 8))) : 0;
}

// Miller-Rabin test with twelve fixed bases, so the answer for a given N does not vary. N must be
// above 37: for N = 1 the halving loop would not end, and a prime equal to one of the bases would
// be reported composite. Init has demanded more than 160 bits by then.
bool IsProbablePrime(const uint64_t* N, int nWords) {
  if (!(N[0] & 1)) return false;
  uint64_t nm1[BigNum::kWords] = {0}, one[BigNum::kWords] = {0}, dd[BigNum::kWords];
  one[0] = 1;
  Sub(nm1, N, one, nWords);
  std::memcpy(dd, nm1, sizeof(dd));
  int s = 0;
  while (!(dd[0] & 1)) {
    for (int i = 0; i < nWords; ++i) dd[i] = (dd[i] >> 1) | (i + 1 < nWords ? dd[i + 1] << 63 : 0);
    ++s;
  }
  const int dBits = BitLength(dd, nWords);
  Modulus mod;
  InitModulus(mod, N, nWords);
  static const uint64_t kBases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  for (uint64_t base : kBases) {
    uint64_t x[BigNum::kWords] = {0}, a[BigNum::kWords] = {0};
    a[0] = base;
    x[0] = 1;
    for (int bit = dBits - 1; bit >= 0; --bit) {
      ModMul(x, x, x, mod);
      if ((dd[bit >> 6] >> (bit & 63)) & 1) ModMul(x, x, a, mod);
    }
    if (Compare(x, one, nWords) == 0 || Compare(x, nm1, nWords) == 0) continue;
    bool ok = false;
    // A prime must reach N - 1 by squaring before it reaches 1. For N = 13, N - 1 is 3 * 2^2; with
    // base 2, 2^3 = 8 and 8^2 = 64 = 12 mod 13, so the base passes.
    for (int i = 1; i < s && !ok; ++i) {
      ModMul(x, x, x, mod);
      if (Compare(x, nm1, nWords) == 0) ok = true;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace bn

namespace {

// Numbers are hexadecimal with the high digit first. Rows are addressed by index, so moving one
// changes what FromBuiltin returns. In the normal-basis rows the exponents are not read by
// FromBuiltin, and a cofactor of 0 makes Init work it out from m and N.
const Dstu4145Curve::Builtin kBuiltins[] = {
    {"M163_PB", "1.2.804.2.1.1.1.1.3.1.1.2.0", false, 163, 7, 6, 3, 1,
     "5FF6108462A2DC8210AB403925E638A19C1455D21",
     "400000000000000000002BEC12BE2262D39BCF14D",
     "2E2F85F5DD74CE983A5C4237229DAF8A3F35823BE",
     "3826F008A8C51D7B95284D9D03FF0E00CE2CD723A", 2},
    {"M167_PB", "1.2.804.2.1.1.1.1.3.1.1.2.1", false, 167, 6, 0, 0, 1,
     "6EE3CEEB230811759F20518A0930F1A4315A827DAC",
     "3FFFFFFFFFFFFFFFFFFFFFB12EBCC7D7F29FF7701F",
     "7A1F6653786A68192803910A3D30B2A2018B21CD54",
     "5F49EB26781C0EC6B8909156D98ED435E45FD59918", 2},
    {"M173_PB", "1.2.804.2.1.1.1.1.3.1.1.2.2", false, 173, 10, 2, 1, 0,
     "108576C80499DB2FC16EDDF6853BBB278F6B6FB437D9",
     "800000000000000000000189B4E67606E3825BB2831",
     "4D41A619BCC6EADF0448FA22FAD567A9181D37389CA",
     "10B51CC12849B234C75E6DD2028BF7FF5C1CE0D991A1", 4},
    {"M179_PB", "1.2.804.2.1.1.1.1.3.1.1.2.3", false, 179, 4, 2, 1, 1,
     "4A6E0856526436F2F88DD07A341E32D04184572BEB710",
     "3FFFFFFFFFFFFFFFFFFFFFFB981960435FE5AB64236EF",
     "6BA06FE51464B2BD26DC57F48819BA9954667022C7D03",
     "25FBC363582DCEC065080CA8287AAFF09788A66DC3A9E", 2},
    {"M191_PB", "1.2.804.2.1.1.1.1.3.1.1.2.4", false, 191, 9, 0, 0, 1,
     "7BC86E2102902EC4D5890E8B6B4981FF27E0482750FEFC03",
     "40000000000000000000000069A779CAC1DABC6788F7474F",
     "714114B762F2FF4A7912A6D2AC58B9B5C2FCFE76DAEB7129",
     "29C41E568B77C617EFE5902F11DB96FA9613CD8D03DB08DA", 2},
    {"M233_PB", "1.2.804.2.1.1.1.1.3.1.1.2.5", false, 233, 9, 4, 1, 1,
     "6973B15095675534C7CF7E64A21BD54EF5DD3B8A0326AA936ECE454D2C",
     "1000000000000000000000000000013E974E72F8A6922031D2603CFE0D7",
     "3FCDA526B6CDF83BA1118DF35B3C31761D3545F32728D003EEB25EFE96",
     "9CA8B57A934C54DEEDA9E54A7BBAD95E3B2E91C54D32BE0B9DF96D8D35", 2},
    {"M257_PB", "1.2.804.2.1.1.1.1.3.1.1.2.6", false, 257, 12, 0, 0, 0,
     "1CEF494720115657E18F938D7A7942394FF9425C1458C57861F9EEA6ADBE3BE10",
     "800000000000000000000000000000006759213AF182E987D3E17714907D470D",
     "2A29EF207D0E9B6C55CD260B306C7E007AC491CA1B10C62334A9E8DCD8D20FB7",
     "10686D41FF744D4449FCCF6D8EEA03102E6812C93A9D60B978B702CF156D814EF", 4},
    {"M307_PB", "1.2.804.2.1.1.1.1.3.1.1.2.7", false, 307, 8, 4, 2, 1,
     "393C7F7D53666B5054B5E6C6D3DE94F4296C0C599E2E2E241050DF18B6090BDC90186904968BB",
     "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC079C2F3825DA70D390FBBA588D4604022B7B7",
     "216EE8B189D291A0224984C1E92F1D16BF75CCD825A087A239B276D3167743C52C02D6E7232AA",
     "5D9306BACD22B7FAEB09D2E049C6E2866C5D1677762A8F2F2DC9A11C7F7BE8340AB2237C7F2A0", 2},
    {"M367_PB", "1.2.804.2.1.1.1.1.3.1.1.2.8", false, 367, 21, 0, 0, 1,
     "43FC8AD242B0B7A6F3D1627AD5654447556B47BF6AA4A64B0C2AFE42CADAB8F93D92394C79A79755437B56995136",
     "40000000000000000000000000000000000000000000009C300B75A3FA824F22428FD28CE8812245EF44049B2D49",
     "324A6EDDD512F08C49A99AE0D3F961197A76413E7BE81A400CA681E09639B5FE12E59A109F78BF4A373541B3B9A1",
     "1AB597A5B4477F59E39539007C7F977D1A567B92B043A49C6B61984C3FE3481AAF454CD41BA1F051626442B3C10", 2},
    {"M431_PB", "1.2.804.2.1.1.1.1.3.1.1.2.9", false, 431, 5, 3, 1, 1,
     "3CE10490F6A708FC26DFE8C3D27C4F94E690134D5BFF988D8D28AAEAEDE975936C66BAC536B18AE2DC312CA493117DAA469C640CAF3",
     "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBA3175458009A8C0A724F02F81AA8A1FCBAF80D90C7A95110504CF",
     "1A62BA79D98133A16BBAE7ED9A8E03C32E0824D57AEF72F88986874E5AAE49C27BED49A2A95058068426C2171E99FD3B43C5947C857D",
     "70B5E1E14031C1F70BBEFE96BDDE66F451754B4CA5F48DA241F331AA396B8D1839A855C1769B1EA14BA53308B5E2723724E090E02DB9", 2},
    {"M173_ONB", "1.2.804.2.1.1.1.1.3.1.2.2.0", true, 173, 10, 2, 1, 0,
     "43D7E139319F43BA00944915740E1E6651B06E278C7",
     "800000000000000000000189B4E67606E3825BB2831",
     "A3B8B8D704089B24318CAA51917CB6E424B4E6DEA56",
     "5A43D5EE1F400349CF35150C74F119A39145F0CB08", 0},
    {"M179_ONB", "1.2.804.2.1.1.1.1.3.1.2.2.1", true, 179, 4, 2, 1, 1,
     "19C9EBC4FD8308193D3A61762C547C82F2E6B2182CBCB",
     "3FFFFFFFFFFFFFFFFFFFFFFB981960435FE5AB64236EF",
     "11F4112265410477159E0D3E39BC4AC4ADE43B21B66B9",
     "2CA5F0B34C61A86216F13766591CB266E2819EE582B3C", 0},
    {"M191_ONB", "1.2.804.2.1.1.1.1.3.1.2.2.2", true, 191, 9, 0, 0, 1,
     "13871C9D29D6CEEA740FD57444F72FDBAE559C13A1E31EF8",
     "40000000000000000000000069A779CAC1DABC6788F7474F",
     "7159E0D3E39BC4AC4ADE43B21B66B94F2AF25ABEEB1D85D3",
     "57E45D546BE6201E9705E029535D009D31F51D81E18226BE", 0},
    {"M233_ONB", "1.2.804.2.1.1.1.1.3.1.2.2.3", true, 233, 9, 4, 1, 1,
     "80F920952A702C75B704A424C018EEA55AA44664F3A003E0962D4F9A8E",
     "1000000000000000000000000000013E974E72F8A6922031D2603CFE0D7",
     "A0823B8ACF069F1CDE256256F21D90DB35CA795792D5F758EC2E9992FB",
     "19DAE222AF326D33AFB7761953F624A23D3EB1CA7A1C300F0AA9953CA85", 0},
    {"M431_ONB", "1.2.804.2.1.1.1.1.3.1.2.2.4", true, 431, 5, 3, 1, 1,
     "53FB7AF7B4407000A6F226AD6BAD28378646BD83F1F940810A4C19536EE65E53F40F973F2F06C5E80EFE3B43651BD5FF8B06BA5F9299",
     "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBA3175458009A8C0A724F02F81AA8A1FCBAF80D90C7A95110504CF",
     "2020182CFCD7C724157B363D4ABFD4C16251773C595D4E5C88572FA9D5EBB58142326448C08D3EE3E17E40B835D3090DCFBA7C5ADEA6",
     "18E1B6EFB28EEF8A1F9C1859ED57C74CA747E4E1A60294C005D1920E80903A432929855828DD7F21714F837E119A044987F00110ADAD", 0},

};

bool HexToBytesLE(const char* hex, std::vector<uint8_t>& out) {
  const size_t n = std::strlen(hex);
  out.assign((n + 1) / 2, 0);
  for (size_t i = 0; i < n; ++i) {
    const char c = hex[n - 1 - i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else return false;
    out[i / 2] |= static_cast<uint8_t>(v << (4 * (i % 2)));
  }
  return true;
}

bool IsPrimeSmall(int n) {
  if (n < 2) return false;
  for (int i = 2; i * i <= n; ++i)
    if (n % i == 0) return false;
  return true;
}

// Polynomial basis used for the arithmetic of a normal-basis curve: the one
// the national curves' encodings carry for that degree, else the first
// irreducible trinomial or pentanomial.
void InternalPolynomial(int m, int k[3]) {
  struct P { int m, k1, k2, k3; };
  static const P kKnown[] = {{173, 10, 2, 1}, {179, 4, 2, 1}, {191, 9, 0, 0}, {233, 9, 4, 1}, {431, 5, 3, 1}};
  for (const P& p : kKnown) {
    if (p.m == m) {
      k[0] = p.k1; k[1] = p.k2; k[2] = p.k3;
      return;
    }
  }
  for (int k1 = 1; k1 < m - 64 && k1 < 64; ++k1) {
    Gf2mField f(m, k1, 0, 0);
    if (f.Valid() && f.IsIrreducible()) { k[0] = k1; k[1] = k[2] = 0; return; }
  }
  for (int k1 = 3; k1 < 64; ++k1)
    for (int k2 = 2; k2 < k1; ++k2)
      for (int k3 = 1; k3 < k2; ++k3) {
        Gf2mField f(m, k1, k2, k3);
        if (f.Valid() && f.IsIrreducible()) { k[0] = k1; k[1] = k2; k[2] = k3; return; }
      }
  k[0] = k[1] = k[2] = 0;
}

// Which conjugate of the normal element the conversions of the national
// software use (found from their published conversions; other degrees keep
// the first root found, which only changes the polynomial-basis images).
int NormalElementRotation(int m) {
  struct R { int m, rot; };
  static const R kKnown[] = {{173, 47}, {179, 106}, {431, 35}};
  for (const R& r : kKnown)
    if (r.m == m) return r.rot;
  return 0;
}

std::string CacheKey(const Dstu4145Curve::Description& d) {
  std::string key;
  auto put = [&](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
  put(&d.m, sizeof(d.m));
  put(d.k, sizeof(d.k));
  put(&d.a, sizeof(d.a));
  put(&d.cofactor, sizeof(d.cofactor));
  for (const auto* v : {&d.b, &d.n, &d.basePoint}) {
    // The length goes in front of each number, or b = {1, 2}, n = {3} and b = {1}, n = {2, 3}
    // would share a key.
    const size_t n = v->size();
    put(&n, sizeof(n));
    put(v->data(), n);
  }
  return key;
}

// Trailing zero bytes do not change a number.
std::vector<uint8_t> Trim(std::vector<uint8_t> v) {
  while (!v.empty() && v.back() == 0) v.pop_back();
  return v;
}

}  // namespace

const Dstu4145Curve::Builtin* Dstu4145Curve::BuiltinCurves(size_t* count) {
  *count = sizeof(kBuiltins) / sizeof(kBuiltins[0]);
  return kBuiltins;
}

// Returns null for an index past the table or a row that fails the checks. The lock covers the map
// but not the build, so two threads may build the same curve at once; the later store then
// replaces an equal one.
std::shared_ptr<const Dstu4145Curve> Dstu4145Curve::FromBuiltin(size_t index) {
  size_t count;
  const Builtin* all = BuiltinCurves(&count);
  if (index >= count) return nullptr;
  const Builtin& c = all[index];
  Description d;
  d.m = c.m;
  if (!c.onb) {
    d.k[0] = c.k1; d.k[1] = c.k2; d.k[2] = c.k3;
  }
  d.a = c.a;
  HexToBytesLE(c.b, d.b);
  HexToBytesLE(c.n, d.n);
  d.cofactor = static_cast<uint32_t>(c.cofactor);
  // The table keeps both coordinates; the description carries the compressed
  // point, as the records do. Build a throw-away curve without a base point
  // to compress it.
  std::vector<uint8_t> px, py;
  HexToBytesLE(c.px, px);
  HexToBytesLE(c.py, py);
  static std::mutex s_lock;
  static std::map<size_t, std::shared_ptr<const Dstu4145Curve>> s_builtins;
  {
    std::lock_guard<std::mutex> g(s_lock);
    auto it = s_builtins.find(index);
    if (it != s_builtins.end()) return it->second;
  }
  std::shared_ptr<Dstu4145Curve> tmp = MakeRaw(d);
  // A probe stops before the base point, yet has the field, basis and coefficients that
  // ToInternal, OnCurve and Compress need.
  if (!tmp || tmp->Init(d, true) != Error::None) return nullptr;
  Point p;
  p.infinity = false;
  uint64_t ext[Gf2mField::kMaxWords];
  bn::FromBytes(ext, tmp->Words(), px.data(), px.size());
  tmp->ToInternal(p.x, ext);
  bn::FromBytes(ext, tmp->Words(), py.data(), py.size());
  tmp->ToInternal(p.y, ext);
  if (!tmp->OnCurve(p)) return nullptr;
  tmp->Compress(ext, p);
  d.basePoint.resize(tmp->ElementBytes());
  bn::ToBytes(d.basePoint.data(), d.basePoint.size(), ext, tmp->Words());
  auto curve = Create(d);
  if (curve) {
    std::lock_guard<std::mutex> g(s_lock);
    s_builtins[index] = curve;
  }
  return curve;
}

// error is optional and is set on success as well. A curve enters the cache only after Init has
// passed, so a hit needs no further checks.
std::shared_ptr<const Dstu4145Curve> Dstu4145Curve::Create(const Description& in, Error* error) {
  Description d = in;
  // Padding is removed before the key is made, so the same curve given with longer byte strings
  // finds the same cache entry.
  d.b = Trim(d.b);
  d.n = Trim(d.n);
  d.basePoint = Trim(d.basePoint);
  static std::mutex s_lock;
  static std::map<std::string, std::shared_ptr<const Dstu4145Curve>> s_cache;
  const std::string key = CacheKey(d);
  {
    std::lock_guard<std::mutex> g(s_lock);
    auto it = s_cache.find(key);
    if (it != s_cache.end()) {
      if (error) *error = Error::None;
      return it->second;
    }
  }
  std::shared_ptr<Dstu4145Curve> c = MakeRaw(d);
  if (!c) {
    if (error) *error = Error::BadField;
    return nullptr;
  }
  const Error e = c->Init(d, false);
  if (error) *error = e;
  if (e != Error::None) return nullptr;
  std::lock_guard<std::mutex> g(s_lock);
  // Clearing the map only drops the cache's own references; curves already handed out live on with
  // their holders.
  if (s_cache.size() > 64) s_cache.clear();
  s_cache[key] = c;
  return c;
}

std::shared_ptr<Dstu4145Curve> Dstu4145Curve::MakeRaw(const Description& d) {
  int k[3] = {d.k[0], d.k[1], d.k[2]};
  // Three zero exponents stand for a normal-basis curve; its arithmetic still needs a polynomial,
  // which is picked below.
  const bool onb = !k[0] && !k[1] && !k[2];
  // A prime degree of 113 or more is odd, which the half trace in Decompress and the extension by
  // t^2 + t + 1 in InitOnb rely on. It is also no multiple of 64, so the top word of an element is
  // partly filled.
  if (d.m < 113 || d.m > 64 * Gf2mField::kMaxWords || !IsPrimeSmall(d.m)) return nullptr;
  if (onb) InternalPolynomial(d.m, k);
  std::shared_ptr<Dstu4145Curve> c(new Dstu4145Curve(d.m, k[0], k[1], k[2]));
  c->m_onb = onb;
  return c;
}

// The order of the steps matters: the basis tables come before the first ToInternal, the
// coefficients before Decompress, and N before the base point is multiplied by it. With probe set,
// the base point is neither read nor checked.
Dstu4145Curve::Error Dstu4145Curve::Init(const Description& d, bool probe) {
  m_desc = d;
  if (!m_field.Valid() || !m_field.IsIrreducible()) return Error::BadField;
  const int W = Words();
  if (m_onb && !InitOnb()) return Error::BadField;
  if (!m_onb) {
    m_externalOne[0] = 1;
  }
  if (d.a != 0 && d.a != 1) return Error::BadCurve;
  m_a = d.a;
  if (d.b.size() > ElementBytes()) return Error::BadCurve;
  uint64_t ext[Gf2mField::kMaxWords] = {0};
  bn::FromBytes(ext, W, d.b.data(), d.b.size());
  // With b = 0 the curve would be singular.
  if (!m_field.InField(ext) || m_field.IsZero(ext)) return Error::BadCurve;
  ToInternal(m_b, ext);
  m_field.Sqrt(m_sqrtB, m_b);

  // Order: prime, above 2^160 and 4 sqrt(2^m), cofactor within Hasse's bound.
  if (d.n.size() > 8 * (Gf2mField::kMaxWords + 1)) return Error::BadOrder;
  // Room for m + 1 bits, the most that N may have. Once its length is known the count shrinks to
  // the words N fills, since Barrett reduction needs a nonzero top word: for m = 257 and a 256-bit
  // N it goes from 5 to 4.
  m_nWords = (M() + 64) / 64;
  bn::FromBytes(m_n, m_nWords, d.n.data(), d.n.size());
  m_nBits = bn::BitLength(m_n, m_nWords);
  if (d.n.size() > static_cast<size_t>(8 * m_nWords) || m_nBits <= 160 || m_nBits < M() / 2 + 3 || m_nBits > M() + 1)
    return Error::BadOrder;
  m_nWords = (m_nBits + 63) / 64;
  bn::InitModulus(m_order, m_n, m_nWords);
  uint64_t c = d.cofactor;
  {
    // round(2^m / N) and the Hasse check |2^m + 1 - cN| <= 2^(m/2 + 1).
    uint64_t pow[BigNum::kWords] = {0}, cn[BigNum::kWords] = {0}, diff[BigNum::kWords];
    const int w = BigNum::kWords;
    pow[M() / 64] = uint64_t(1) << (M() % 64);
    // Without a stated cofactor, the smallest c with cN close enough to 2^m is taken. For m = 163
    // and N just above 2^162, shift is 0 and the candidates are 1 and 2: 2^163 - N still has 162
    // bits, while 2N may differ from 2^163 by a number of at most 83 bits, which is M() / 2 + 2.
    if (c == 0) {
      const int shift = M() - m_nBits;  // c is about 2^shift
      if (shift > 8) return Error::BadOrder;
      uint64_t best = 0;
      for (uint64_t cand = 1; cand <= (uint64_t(1) << (shift + 1)); ++cand) {
        uint64_t t[BigNum::kWords] = {0}, cw[BigNum::kWords] = {0};
        cw[0] = cand;
        uint64_t nn[BigNum::kWords] = {0};
        std::memcpy(nn, m_n, 8 * m_nWords);
        bn::Mul(t, nn, cw, w / 2);
        if (bn::Compare(t, pow, w) > 0) bn::Sub(diff, t, pow, w);
        else bn::Sub(diff, pow, t, w);
        if (bn::BitLength(diff, w) <= M() / 2 + 2) { best = cand; break; }
      }
      c = best;
    }
    if (c == 0 || c > 256) return Error::BadOrder;
    uint64_t cw[BigNum::kWords] = {0}, nn[BigNum::kWords] = {0};
    cw[0] = c;
    std::memcpy(nn, m_n, 8 * m_nWords);
    bn::Mul(cn, nn, cw, w / 2);
    uint64_t one[BigNum::kWords] = {0};
    one[0] = 1;
    bn::Add(pow, pow, one, w);
    if (bn::Compare(cn, pow, w) > 0) bn::Sub(diff, cn, pow, w);
    else bn::Sub(diff, pow, cn, w);
    uint64_t bound[BigNum::kWords] = {0};
    const int hb = M() / 2 + 2;  // 2 sqrt(2^m) < 2^((m+3)/2) for odd m
    bound[hb / 64] = uint64_t(1) << (hb % 64);
    if (bn::Compare(diff, bound, w) > 0) return Error::BadOrder;
    // y^2 + xy = x^3 + a x^2 + b has order 2 mod 4 for Tr(a) = 1 and 0 mod 4 otherwise.
    if ((c & 1) || (m_a == 1 && (c & 3) != 2) || (m_a == 0 && (c & 3) != 0)) return Error::BadOrder;
  }
  m_cofactor = static_cast<uint32_t>(c);
  if (!bn::IsProbablePrime(m_n, m_nWords)) return Error::BadOrder;

  if (probe) return Error::None;
  if (d.basePoint.size() > ElementBytes()) return Error::BadBasePoint;
  bn::FromBytes(ext, W, d.basePoint.data(), d.basePoint.size());
  if (!m_field.InField(ext) || !Decompress(m_base, ext) || m_field.IsZero(m_base.x)) return Error::BadBasePoint;
  Point t;
  // N is prime and the point is not O, so if N times it is O, its order is exactly N.
  MulPublic(t, m_base, m_n, m_nWords);
  if (!t.infinity) return Error::BadBasePoint;
  return Error::None;
}

// ---- normal basis -------------------------------------------------------

namespace {

// GF(2^2m) = GF(2^m)[t] / (t^2 + t + 1), valid for odd m.
struct Ext2 {
  const Gf2mField& f;
  void Mul(uint64_t* r0, uint64_t* r1, const uint64_t* a0, const uint64_t* a1, const uint64_t* b0,
           const uint64_t* b1) const {
    // Three products instead of four. The results are written only after the inputs have been
    // read, as InitOnb squares r0, r1 in place.
    Gf2mField::Element p00, p11, s, t;
    f.Mul(p00, a0, b0);
    f.Mul(p11, a1, b1);
    Gf2mField::Element sa, sb;
    f.Add(sa, a0, a1);
    f.Add(sb, b0, b1);
    f.Mul(s, sa, sb);  // p00 + p01 + p10 + p11
    // (a0 + a1 t)(b0 + b1 t) = p00 + p11 + (p01 + p10 + p11) t
    f.Add(t, s, p00);
    f.Add(r0, p00, p11);
    f.Copy(r1, t);
  }
};

}  // namespace

// Builds the tables between the external normal basis and the internal polynomial one. In
// GF(2^(2m)) it finds gamma of prime order p = 2m + 1; gamma + 1/gamma then lies in GF(2^m), and
// its repeated squares are the basis elements. This needs p to be prime and 2 to have order m or
// 2m modulo p; other degrees return false.
bool Dstu4145Curve::InitOnb() {
  const int m = M(), W = Words(), p = 2 * m + 1;
  if (!IsPrimeSmall(p)) return false;
  int ord = 1;
  for (int x = 2; x != 1; x = (x * 2) % p) ++ord;
  if (ord != m && ord != 2 * m) return false;
  // E = (2^(2m) - 1) / p, so that z^E has order dividing p.
  uint64_t e[BigNum::kWords] = {0};
  {
    const int bits = 2 * m;
    unsigned __int128 rem = 0;
    // 2^(2m) - 1 is a row of 2m ones in binary, so each step of the long division brings down a 1.
    // With small numbers, m = 5 and p = 11, the quotient is 1023 / 11 = 93.
    for (int bit = bits - 1; bit >= 0; --bit) {
      rem = (rem << 1) | 1;
      if (rem >= static_cast<unsigned __int128>(p)) {
        rem -= p;
        e[bit >> 6] |= uint64_t(1) << (bit & 63);
      }
    }
  }
  const int eBits = bn::BitLength(e, BigNum::kWords);
  Ext2 x2{m_field};
  Element g0, g1;
  bool found = false;
  for (uint64_t cst = 0; cst < 64 && !found; ++cst) {
    Element z0 = {0}, z1 = {0};
    // The caret is XOR: the candidates are t plus the field elements 2, 3, 0, 1 and so on. z^E is
    // either 1 or of order p, as p is prime, so the first result other than 1 serves as gamma.
    z0[0] = 2 ^ cst;
    z1[0] = 1;
    Element r0 = {0}, r1 = {0};
    r0[0] = 1;
    for (int bit = eBits - 1; bit >= 0; --bit) {
      x2.Mul(r0, r1, r0, r1, r0, r1);
      if ((e[bit >> 6] >> (bit & 63)) & 1) x2.Mul(r0, r1, r0, r1, z0, z1);
    }
    Element one = {0};
    one[0] = 1;
    if (!(m_field.Equal(r0, one) && m_field.IsZero(r1))) {
      m_field.Copy(g0, r0);
      m_field.Copy(g1, r1);
      found = true;
    }
  }
  if (!found) return false;
  // gamma^-1 = gamma^(p-1)
  Element i0 = {0}, i1 = {0};
  i0[0] = 1;
  for (int bit = 31 - __builtin_clz(p - 1); bit >= 0; --bit) {
    x2.Mul(i0, i1, i0, i1, i0, i1);
    if (((p - 1) >> bit) & 1) x2.Mul(i0, i1, i0, i1, g0, g1);
  }
  Element b0, b1;
  m_field.Add(b0, g0, i0);
  m_field.Add(b1, g1, i1);
  // gamma + 1/gamma is unchanged by the conjugation of the larger field, so its t part must
  // vanish.
  if (!m_field.IsZero(b1)) return false;
  m_field.SqrN(m_normal, b0, NormalElementRotation(m));
  // Columns: external bit (m-1-i) <-> beta^(2^i).
  std::vector<uint64_t> cols(static_cast<size_t>(m) * W);
  Element cur;
  m_field.Copy(cur, m_normal);
  for (int i = 0; i < m; ++i) {
    // External bit m - 1 stands for the normal element itself, and bit 0 for its last square
    // before the cycle closes.
    m_field.Copy(&cols[static_cast<size_t>(m - 1 - i) * W], cur);
    m_field.Sqr(cur, cur);
  }
  // Rows of the map ext -> int, and of its inverse by elimination.
  std::vector<uint64_t> a(static_cast<size_t>(m) * W, 0), inv(static_cast<size_t>(m) * W, 0);
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < m; ++i)
      if ((cols[static_cast<size_t>(i) * W + j / 64] >> (j % 64)) & 1) a[static_cast<size_t>(j) * W + i / 64] |= uint64_t(1) << (i % 64);
    inv[static_cast<size_t>(j) * W + j / 64] |= uint64_t(1) << (j % 64);
  }
  // Saved before the elimination below, which turns a into the identity.
  m_toInternal = a;
  // Gauss-Jordan elimination over GF(2): each swap and row addition is done to inv as well, so inv
  // is the inverse once a is the identity. A column without a pivot means that the squares are
  // linearly dependent and form no basis.
  for (int col = 0; col < m; ++col) {
    int piv = -1;
    for (int r = col; r < m; ++r)
      if ((a[static_cast<size_t>(r) * W + col / 64] >> (col % 64)) & 1) { piv = r; break; }
    if (piv < 0) return false;
    if (piv != col)
      for (int w = 0; w < W; ++w) {
        std::swap(a[static_cast<size_t>(piv) * W + w], a[static_cast<size_t>(col) * W + w]);
        std::swap(inv[static_cast<size_t>(piv) * W + w], inv[static_cast<size_t>(col) * W + w]);
      }
    for (int r = 0; r < m; ++r) {
      if (r != col && ((a[static_cast<size_t>(r) * W + col / 64] >> (col % 64)) & 1))
        for (int w = 0; w < W; ++w) {
          a[static_cast<size_t>(r) * W + w] ^= a[static_cast<size_t>(col) * W + w];
          inv[static_cast<size_t>(r) * W + w] ^= inv[static_cast<size_t>(col) * W + w];
        }
    }
  }
  m_toExternal = inv;
  Element one = {0};
  one[0] = 1;
  ToInternal(m_externalOne, one);
  return true;
}

// Each output bit is the parity of one matrix row ANDed with the input; the words are XORed
// together first, which keeps the parity. Rows and words are gone through in full whatever the
// value. The result is collected in out, so r may be ext.
void Dstu4145Curve::ToInternal(uint64_t* r, const uint64_t* ext) const {
  const int W = Words();
  if (!m_onb) {
    m_field.Copy(r, ext);
    return;
  }
  Element out = {0};
  for (int j = 0; j < M(); ++j) {
    uint64_t acc = 0;
    const uint64_t* row = &m_toInternal[static_cast<size_t>(j) * W];
    for (int w = 0; w < W; ++w) acc ^= row[w] & ext[w];
    out[j / 64] |= uint64_t(__builtin_parityll(acc)) << (j % 64);
  }
  m_field.Copy(r, out);
  SecureWipe(out, sizeof(out));
}

void Dstu4145Curve::ToExternal(uint64_t* r, const uint64_t* in) const {
  const int W = Words();
  if (!m_onb) {
    m_field.Copy(r, in);
    return;
  }
  Element out = {0};
  for (int j = 0; j < M(); ++j) {
    uint64_t acc = 0;
    const uint64_t* row = &m_toExternal[static_cast<size_t>(j) * W];
    for (int w = 0; w < W; ++w) acc ^= row[w] & in[w];
    out[j / 64] |= uint64_t(__builtin_parityll(acc)) << (j % 64);
  }
  m_field.Copy(r, out);
  SecureWipe(out, sizeof(out));
}

// ---- records -----------------------------------------------------------

std::shared_ptr<const Dstu4145Curve> Dstu4145Curve::FromRecords(const DSTU4145Parameters& p,
                                                                const DSTU4145ParametersRecord& r, Error* error) {
  Description d;
  d.m = static_cast<int>(p.M);
  if (d.m <= 0 || d.m > 32 * DSTU4145_MAX_WORDS) {
    if (error) *error = Error::BadFormat;
    return nullptr;
  }
  const int words = (d.m + 31) / 32;
  for (int i = 0; i < 3; ++i) d.k[i] = static_cast<int>(p.K[i]);
  d.a = static_cast<int>(p.A & 0x7FFFFFFFu);
  d.cofactor = p.Cofactor;
  auto take = [&](const uint32_t* src, std::vector<uint8_t>& out) {
    out.resize(4 * words);
    for (int i = 0; i < words; ++i)
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(src[i] >> (8 * j));
  };
  take(p.B, d.b);
  take(r.N, d.n);
  take(r.BasePoint, d.basePoint);
  // Caught here because Decompress does not refuse zeros on its own: where a = 1 they stand for a
  // point with external x = 1.
  if (std::all_of(d.basePoint.begin(), d.basePoint.end(), [](uint8_t v) { return v == 0; })) {
    if (error) *error = Error::BadBasePoint;
    return nullptr;
  }
  return Create(d, error);
}

void Dstu4145Curve::ToRecords(DSTU4145Parameters* p, DSTU4145ParametersRecord* r) const {
  std::memset(p, 0, sizeof(*p));
  std::memset(r, 0, sizeof(*r));
  p->A = static_cast<uint32_t>(m_a);
  p->M = static_cast<uint32_t>(M());
  // Zero exponents and a zero cofactor are what FromRecords takes as a normal-basis curve with its
  // cofactor left open, so the records lead back to the same curve.
  if (!m_onb)
    for (int i = 0; i < 3; ++i) p->K[i] = static_cast<uint32_t>(m_field.Exponent(i));
  p->Cofactor = m_onb ? 0 : m_cofactor;
  auto put = [](uint32_t* dst, const std::vector<uint8_t>& v) {
    for (size_t i = 0; i < v.size() && i < 4 * DSTU4145_MAX_WORDS; ++i) dst[i / 4] |= uint32_t(v[i]) << (8 * (i % 4));
  };
  put(p->B, m_desc.b);
  put(r->N, m_desc.n);
  put(r->BasePoint, m_desc.basePoint);
  r->Value = static_cast<uint32_t>(m_nBits);
}

namespace {
uint32_t Le32(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

// The header has 32 bytes, little-endian: m at 0, a at 4, the exponents at 8, the cofactor at 20
// and the byte length of N at 28; then come b, N and the base point. The word at 24, which ToDense
// fills with the bit length of N, is not read.
std::shared_ptr<const Dstu4145Curve> Dstu4145Curve::FromDense(const uint8_t* data, size_t len, Error* error) {
  if (!data || len < 32) {
    if (error) *error = Error::BadFormat;
    return nullptr;
  }
  Description d;
  const uint32_t m = Le32(data);
  const uint32_t nBytes = Le32(data + 28);
  if (m == 0 || m > 64 * Gf2mField::kMaxWords || nBytes == 0 || nBytes > 8 * (Gf2mField::kMaxWords + 1)) {
    if (error) *error = Error::BadFormat;
    return nullptr;
  }
  const size_t eb = (m + 7) / 8;
  // m and nBytes are bounded above, so the sum cannot overflow. For m = 163 and a 21-byte N, 32 +
  // 42 + 21 = 95 bytes are needed; bytes after them are ignored.
  if (len < 32 + 2 * eb + nBytes) {
    if (error) *error = Error::BadFormat;
    return nullptr;
  }
  d.m = static_cast<int>(m);
  d.a = static_cast<int>(Le32(data + 4));
  for (int i = 0; i < 3; ++i) d.k[i] = static_cast<int>(Le32(data + 8 + 4 * i));
  d.cofactor = Le32(data + 20);
  const uint8_t* p = data + 32;
  d.b.assign(p, p + eb);
  p += eb;
  d.n.assign(p, p + nBytes);
  p += nBytes;
  d.basePoint.assign(p, p + eb);
  return Create(d, error);
}

std::vector<uint8_t> Dstu4145Curve::ToDense() const {
  const size_t eb = ElementBytes();
  const size_t nb = (m_nBits + 7) / 8;
  std::vector<uint8_t> out(32 + 2 * eb + nb, 0);
  PutLe32(&out[0], static_cast<uint32_t>(M()));
  PutLe32(&out[4], static_cast<uint32_t>(m_a));
  if (!m_onb)
    for (int i = 0; i < 3; ++i) PutLe32(&out[8 + 4 * i], static_cast<uint32_t>(m_field.Exponent(i)));
  PutLe32(&out[20], m_onb ? 0 : m_cofactor);
  PutLe32(&out[24], static_cast<uint32_t>(m_nBits));
  PutLe32(&out[28], static_cast<uint32_t>(nb));
  // The stored numbers have lost their high zero bytes; the zero-filled buffer puts them back.
  std::copy(m_desc.b.begin(), m_desc.b.end(), out.begin() + 32);
  std::copy(m_desc.n.begin(), m_desc.n.end(), out.begin() + 32 + eb);
  std::copy(m_desc.basePoint.begin(), m_desc.basePoint.end(), out.begin() + 32 + eb + nb);
  return out;
}

// ---- points ------------------------------------------------------------

bool Dstu4145Curve::OnCurve(const Point& p) const {
  if (p.infinity) return false;
  if (!m_field.InField(p.x) || !m_field.InField(p.y)) return false;
  Element l, r, t;
  // y^2 + xy = x^3 + a x^2 + b  <=>  y (y + x) = x^2 (x + a) + b
  m_field.Add(t, p.y, p.x);
  m_field.Mul(l, p.y, t);
  m_field.Copy(t, p.x);
  // In the internal basis the field's 1 is bit 0, so adding a, which is 0 or 1, is one XOR.
  t[0] ^= static_cast<uint64_t>(m_a);
  Element x2;
  m_field.Sqr(x2, p.x);
  m_field.Mul(r, x2, t);
  m_field.Add(r, r, m_b);
  return m_field.Equal(l, r);
}

void Dstu4145Curve::Negate(Point& r, const Point& p) const {
  r = p;
  if (!p.infinity) m_field.Add(r.y, p.x, p.y);
}

void Dstu4145Curve::Double(Point& r, const Point& p) const {
  // A point with x = 0 is its own negative, so its double is infinity; the slope below would
  // divide by x.
  if (p.infinity || m_field.IsZero(p.x)) {
    r = Point();
    return;
  }
  Element lam, t, x3, y3;
  m_field.Inv(t, p.x);
  m_field.Mul(lam, p.y, t);
  // The slope is x + y / x; then x3 = slope^2 + slope + a and y3 = x^2 + (slope + 1) x3. r is
  // written last, so it may be p.
  m_field.Add(lam, lam, p.x);
  m_field.Sqr(x3, lam);
  m_field.Add(x3, x3, lam);
  x3[0] ^= static_cast<uint64_t>(m_a);
  m_field.Sqr(y3, p.x);
  lam[0] ^= 1;
  m_field.Mul(t, lam, x3);
  m_field.Add(y3, y3, t);
  r.infinity = false;
  m_field.Copy(r.x, x3);
  m_field.Copy(r.y, y3);
}

void Dstu4145Curve::Add(Point& r, const Point& p, const Point& q) const {
  if (p.infinity) { r = q; return; }
  if (q.infinity) { r = p; return; }
  Element dx, dy;
  m_field.Add(dx, p.x, q.x);
  m_field.Add(dy, p.y, q.y);
  // At most two points share an x, p and -p. Equal y means doubling, since the chord formula would
  // divide by zero; otherwise the sum is infinity.
  if (m_field.IsZero(dx)) {
    if (m_field.IsZero(dy)) Double(r, p);
    else r = Point();
    return;
  }
  // With the slope dy / dx, x3 = slope^2 + slope + dx + a and y3 = slope (x1 + x3) + x3 + y1.
  Element lam, t, x3, y3;
  m_field.Inv(t, dx);
  m_field.Mul(lam, dy, t);
  m_field.Sqr(x3, lam);
  m_field.Add(x3, x3, lam);
  m_field.Add(x3, x3, dx);
  x3[0] ^= static_cast<uint64_t>(m_a);
  m_field.Add(t, p.x, x3);
  m_field.Mul(y3, lam, t);
  m_field.Add(y3, y3, x3);
  m_field.Add(y3, y3, p.y);
  r.infinity = false;
  m_field.Copy(r.x, x3);
  m_field.Copy(r.y, y3);
}

namespace {

// Lopez-Dahab projective point: x = X/Z, y = Y/Z^2; Z = 0 is the identity.
struct LdPoint {
  Gf2mField::Element X, Y, Z;
};

}  // namespace

// Public-scalar arithmetic in Lopez-Dahab coordinates with mixed additions.
struct LdOps {
  const Dstu4145Curve& c;
  const Gf2mField& f;
  // Whole elements, a size known here: the copies stay inline.
  static void Put(LdPoint& r, const uint64_t* x, const uint64_t* y, const uint64_t* z) {
    std::memcpy(r.X, x, sizeof(r.X));
    std::memcpy(r.Y, y, sizeof(r.Y));
    std::memcpy(r.Z, z, sizeof(r.Z));
  }
  void Double(LdPoint& r, const LdPoint& p) const {
    // No special cases are needed: Z3 = X^2 Z^2 stays 0 for infinity and becomes 0 for the point
    // with x = 0. X3 is X^4 + b Z^4.
    Gf2mField::Element t1, t2, z3, t4, x3, y3;
    f.Sqr(t1, p.X);
    f.Sqr(t2, p.Z);
    f.Mul(z3, t1, t2);
    f.Sqr(t2, t2);
    f.Mul(t4, c.B(), t2);
    f.Sqr(x3, t1);
    f.Add(x3, x3, t4);
    // Y3 = bZ^4 Z3 + X3 (a Z3 + Y^2 + bZ^4)
    f.Sqr(t1, p.Y);
    f.Add(t1, t1, t4);
    if (c.A()) f.Add(t1, t1, z3);
    f.Mul(t1, t1, x3);
    f.Mul(y3, t4, z3);
    f.Add(y3, y3, t1);
    Put(r, x3, y3, z3);
  }
  // r = p + q, or p - q when `negate` (-q = (x, x + y)).
  void AddMixed(LdPoint& r, const LdPoint& p, const Dstu4145Curve::Point& q, bool negate = false) const {
    if (q.infinity) { r = p; return; }
    Gf2mField::Element qyn;
    const uint64_t* qy = q.y;
    if (negate) {
      f.Add(qyn, q.x, q.y);
      qy = qyn;
    }
    if (f.IsZero(p.Z)) {
      f.Copy(r.X, q.x);
      f.Copy(r.Y, qy);
      f.One(r.Z);
      return;
    }
    // A and B are the differences in y and x, scaled by Z^2 and Z. B = 0 means equal x: then A = 0
    // is the same point and needs doubling, and any other A gives infinity.
    Gf2mField::Element z2, A, B, C, D, E, F, G, t;
    f.Sqr(z2, p.Z);
    f.Mul(A, qy, z2);
    f.Add(A, A, p.Y);
    f.Mul(B, q.x, p.Z);
    f.Add(B, B, p.X);
    if (f.IsZero(B)) {
      if (f.IsZero(A)) {
        LdPoint qq;
        f.Copy(qq.X, q.x);
        f.Copy(qq.Y, qy);
        f.One(qq.Z);
        Double(r, qq);
      } else {
        f.Zero(r.X);
        f.One(r.Y);
        f.Zero(r.Z);
      }
      return;
    }
    // Sum for different x: Z3 = C^2, X3 = A^2 + D + E and Y3 = (E + Z3) F + G. The results stay in
    // locals until Put, since callers pass the same point as r and p.
    f.Mul(C, p.Z, B);
    f.Copy(t, C);
    if (c.A()) f.Add(t, t, z2);
    f.Sqr(D, B);
    f.Mul(D, D, t);
    Gf2mField::Element z3, x3, y3;
    f.Sqr(z3, C);
    f.Mul(E, A, C);
    f.Sqr(x3, A);
    f.Add(x3, x3, D);
    f.Add(x3, x3, E);
    f.Mul(F, q.x, z3);
    f.Add(F, F, x3);
    f.Add(t, q.x, qy);
    f.Sqr(G, z3);
    f.Mul(G, G, t);
    f.Add(t, E, z3);
    f.Mul(y3, t, F);
    f.Add(y3, y3, G);
    Put(r, x3, y3, z3);
  }
  void ToAffine(Dstu4145Curve::Point& r, const LdPoint& p) const {
    if (f.IsZero(p.Z)) {
      r = Dstu4145Curve::Point();
      return;
    }
    Gf2mField::Element zi, zi2;
    f.Inv(zi, p.Z);
    f.Mul(r.x, p.X, zi);
    f.Sqr(zi2, zi);
    f.Mul(r.y, p.Y, zi2);
    r.infinity = false;
  }
};

// Double-and-add from the top bit: for k = 5 the accumulator goes P, 2P, 4P + P. The additions
// follow the bits of k, so k must be public. k = 0 gives infinity, as the loop does not run.
void Dstu4145Curve::MulPublic(Point& r, const Point& p, const uint64_t* k, int kWords) const {
  LdOps ops{*this, m_field};
  LdPoint acc;
  m_field.Zero(acc.X);
  m_field.One(acc.Y);
  m_field.Zero(acc.Z);
  for (int bit = bn::BitLength(k, kWords) - 1; bit >= 0; --bit) {
    ops.Double(acc, acc);
    if ((k[bit >> 6] >> (bit & 63)) & 1) ops.AddMixed(acc, acc, p);
  }
  ops.ToAffine(r, acc);
}

namespace {
// Verification: width-7 digits for the base point (odd multiples up to 63,
// built once per curve) and width-4 digits for the key (its odd multiples
// up to 7, made per call); every doubling is shared.
constexpr int kVerifyBaseWidth = 7;
constexpr int kVerifyKeyWidth = 4;
constexpr int kMaxDigits = 64 * (Gf2mField::kMaxWords + 2) + 1;

// Width-w NAF of k (public): digits odd or zero, |d| < 2^(w-1), least
// significant first; returns their count. Runs of zero digits (at least
// w - 1 after each odd one) leave in one shift.
int Wnaf(int8_t* digits, const uint64_t* k, int kWords, int w) {
  uint64_t v[Gf2mField::kMaxWords + 3] = {0};
  for (int i = 0; i < kWords; ++i) v[i] = k[i];
  const int n = kWords + 1;
  const uint64_t full = uint64_t(1) << w, half = full >> 1;
  int top = n, count = 0;
  // For k = 13 and w = 4 the low bits are 13, not below 8, so the digit is -3 and v becomes 16.
  // After the shift v is 8, which gives three zeros, and then the digit 1: -3 + 16 = 13.
  for (;;) {
    while (top > 0 && v[top - 1] == 0) --top;
    if (top == 0) break;
    int shift = 1;
    if (v[0] & 1) {
      const uint64_t low = v[0] & (full - 1);
      if (low < half) {
        v[0] -= low;  // the low w bits are `low`: no borrow
        digits[count++] = static_cast<int8_t>(low);
      } else {
        // v + (2^w - low) clears the low w bits; the carry may run on.
        const uint64_t up = full - low;
        v[0] += up;
        bool carry = v[0] < up;
        for (int i = 1; carry && i < n; ++i) {
          carry = ++v[i] == 0;
          if (i >= top) top = i + 1;
        }
        digits[count++] = static_cast<int8_t>(-static_cast<int64_t>(up));
      }
    } else {
      // A zero word shifts by 63, not 64, because a shift by 64 is undefined and so is the count
      // of trailing zeros of 0.
      shift = v[0] ? __builtin_ctzll(v[0]) : 63;
      for (int i = 0; i < shift; ++i) digits[count++] = 0;
    }
    for (int i = 0; i < top; ++i) v[i] = (v[i] >> shift) | (i + 1 < top ? v[i + 1] << (64 - shift) : 0);
  }
  return count;
}
}  // namespace

// Entry j is (2j + 1)P in affine form, 32 entries from P to 63P, so digit d is found at |d| >> 1.
// m_base must be set by then, and MulAddPublic calls this through call_once, as curves are shared
// between threads.
void Dstu4145Curve::BuildVerifyTable() const {
  m_verifyTable.assign(size_t(1) << (kVerifyBaseWidth - 2), Point());
  Point twice;
  Double(twice, m_base);
  m_verifyTable[0] = m_base;
  for (size_t j = 1; j < m_verifyTable.size(); ++j) Add(m_verifyTable[j], m_verifyTable[j - 1], twice);
}

namespace {
// Q, 3Q, 5Q, 7Q for the key's digits: the multiples in projective form from
// Q alone (2Q, 3Q = 2Q + Q, 4Q, 5Q, 6Q = 2(3Q), 7Q), then one inversion for
// all three (Montgomery's trick) instead of one per affine addition.
void KeyMultiples(const LdOps& ops, const Dstu4145Curve::Point& q, Dstu4145Curve::Point* qs) {
  const Gf2mField& f = ops.f;
  qs[0] = q;
  LdPoint p[3], t, one;
  bool ok = !q.infinity;
  if (ok) {
    f.Copy(one.X, q.x);
    f.Copy(one.Y, q.y);
    f.One(one.Z);
    ops.Double(t, one);
    ops.AddMixed(p[0], t, q);
    ops.Double(t, t);
    ops.AddMixed(p[1], t, q);
    ops.Double(t, p[0]);
    ops.AddMixed(p[2], t, q);
    // One Z of 0 would make the shared product 0 and leave nothing to invert.
    for (const LdPoint& e : p) ok = ok && !f.IsZero(e.Z);
  }
  if (!ok) {
    // A point of small order: the plain affine chain copes with every case.
    Dstu4145Curve::Point q2;
    ops.c.Double(q2, q);
    for (int j = 1; j < 4; ++j) ops.c.Add(qs[j], qs[j - 1], q2);
    return;
  }
  Gf2mField::Element pre1, pre2, u, inv, inv2;
  // u is 1 / (Z0 Z1 Z2). Times Z0 Z1 it gives 1 / Z2; times Z2 it becomes 1 / (Z0 Z1), and so on
  // down until u itself is 1 / Z0.
  f.Mul(pre1, p[0].Z, p[1].Z);
  f.Mul(pre2, pre1, p[2].Z);
  f.Inv(u, pre2);
  const uint64_t* prefix[3] = {nullptr, p[0].Z, pre1};
  for (int j = 2; j >= 0; --j) {
    if (j > 0) {
      f.Mul(inv, u, prefix[j]);
      f.Mul(u, u, p[j].Z);
    } else {
      f.Copy(inv, u);
    }
    // x = X / Z, y = Y / Z^2
    Dstu4145Curve::Point& r = qs[j + 1];
    f.Mul(r.x, p[j].X, inv);
    f.Sqr(inv2, inv);
    f.Mul(r.y, p[j].Y, inv2);
    r.infinity = false;
  }
}
}  // namespace

// Gives r = sP + tQ for public s and t of m_nWords words. One pass goes over both digit strings
// from the top, and the shorter one adds nothing until its length is reached. Digit -5 of s takes
// table entry 2, which is 5P, and AddMixed negates it.
void Dstu4145Curve::MulAddPublic(Point& r, const uint64_t* s, const Point& q, const uint64_t* t) const {
  std::call_once(m_verifyTableOnce, [this] { BuildVerifyTable(); });
  int8_t ds[kMaxDigits], dt[kMaxDigits];
  const int ns = Wnaf(ds, s, m_nWords, kVerifyBaseWidth);
  const int nt = Wnaf(dt, t, m_nWords, kVerifyKeyWidth);
  Point qs[1 << (kVerifyKeyWidth - 2)];
  LdOps ops{*this, m_field};
  KeyMultiples(ops, q, qs);
  LdPoint acc;
  m_field.Zero(acc.X);
  m_field.One(acc.Y);
  m_field.Zero(acc.Z);
  auto add = [&](const Point& p, int d) { ops.AddMixed(acc, acc, p, d < 0); };
  for (int i = std::max(ns, nt) - 1; i >= 0; --i) {
    if (!m_field.IsZero(acc.Z)) ops.Double(acc, acc);
    if (i < ns && ds[i]) add(m_verifyTable[static_cast<size_t>(std::abs(ds[i]) >> 1)], ds[i]);
    if (i < nt && dt[i]) add(qs[std::abs(dt[i]) >> 1], dt[i]);
  }
  ops.ToAffine(r, acc);
}

// p must have x != 0. Between steps one pair holds nP and the other (n + 1)P, where n is the part
// of k read so far; the start is P and 2P for n = 1, which is why the top bit must be set and is
// not processed.
void Dstu4145Curve::MulLadder(Point& r, const Point& p, const uint64_t* k, int bits) const {
  // Montgomery ladder on x only (Lopez-Dahab); the bit chooses a swap, never
  // a branch. k has bit (bits - 1) set.
  const Gf2mField& f = m_field;
  Element x1, z1, x2, z2, t1, t2, t3;
  f.Copy(x1, p.x);
  f.One(z1);
  f.Sqr(z2, p.x);
  f.Sqr(x2, z2);
  f.Add(x2, x2, m_b);
  uint64_t prev = 0;
  for (int bit = bits - 2; bit >= 0; --bit) {
    const uint64_t kb = (k[bit >> 6] >> (bit & 63)) & 1;
    // The pairs change places only when the bit differs from the last one, so the swap that would
    // end one step and the one that would start the next merge into one. prev remembers a swap
    // still open, which is undone after the loop.
    const uint64_t mask = 0 - (kb ^ prev);
    prev = kb;
    f.Swap(x1, x2, mask);
    f.Swap(z1, z2, mask);
    // (x2, z2) = P1 + P2 with difference P; (x1, z1) = 2 P1
    f.Mul(t1, x1, z2);
    f.Mul(t2, x2, z1);
    // The sum has Z = (X1 Z2 + X2 Z1)^2 and X = x Z + X1 Z2 X2 Z1; the double has Z = X1^2 Z1^2
    // and X = X1^4 + b Z1^4.
    f.Add(t3, t1, t2);
    f.Sqr(z2, t3);
    f.Mul(t3, t1, t2);
    f.Mul(x2, p.x, z2);
    f.Add(x2, x2, t3);
    f.Sqr(t1, x1);
    f.Sqr(t2, z1);
    f.Mul(z1, t1, t2);
    f.Sqr(t1, t1);
    f.Sqr(t2, t2);
    f.Mul(t2, t2, m_b);
    f.Add(x1, t1, t2);
  }
  const uint64_t mask = 0 - prev;
  f.Swap(x1, x2, mask);
  f.Swap(z1, z2, mask);
  // y recovery: x1 = X1/Z1, x2 = X2/Z2,
  // y1 = (x1 + x)[(x1 + x)(x2 + x) + x^2 + y] / x + y.
  if (f.IsZero(z1)) {
    r = Point();
  } else if (f.IsZero(z2)) {
    // (k + 1)P is infinity, so kP = -P; the recovery below needs a nonzero Z2.
    Negate(r, p);
  } else {
    Element inv, ax1, ax2, xinv;
    // Inverts x Z1 Z2 once; each single inverse is that value times the two other factors.
    f.Mul(t1, z1, z2);
    f.Mul(t2, t1, p.x);
    f.Inv(inv, t2);
    f.Mul(t3, inv, z2);
    f.Mul(t3, t3, p.x);
    f.Mul(ax1, x1, t3);  // X1/Z1
    f.Mul(t3, inv, z1);
    f.Mul(t3, t3, p.x);
    f.Mul(ax2, x2, t3);  // X2/Z2
    f.Mul(xinv, inv, t1);  // 1/x
    Element u, v;
    f.Add(u, ax1, p.x);
    f.Add(v, ax2, p.x);
    f.Mul(v, u, v);
    f.Sqr(t1, p.x);
    f.Add(v, v, t1);
    f.Add(v, v, p.y);
    f.Mul(v, v, u);
    f.Mul(v, v, xinv);
    f.Add(v, v, p.y);
    r.infinity = false;
    f.Copy(r.x, ax1);
    f.Copy(r.y, v);
    SecureWipe(ax1, sizeof(ax1));
    SecureWipe(ax2, sizeof(ax2));
  }
  SecureWipe(x1, sizeof(x1));
  SecureWipe(x2, sizeof(x2));
  SecureWipe(z1, sizeof(z1));
  SecureWipe(z2, sizeof(z2));
  SecureWipe(t1, sizeof(t1));
  SecureWipe(t2, sizeof(t2));
  SecureWipe(t3, sizeof(t3));
}

// p must lie in the group of order N, since k is replaced by a number that differs by a multiple
// of N, and k must be below N. For N = 13 with 4 bits, k = 5 gives 18, which has bit 4 set; k = 1
// gives 14, which has not, so 27 is used. Both take a ladder of 5 bits.
void Dstu4145Curve::MulSecret(Point& r, const Point& p, const uint64_t* k) const {
  // k + N or k + 2N, whichever has bit nBits set, fixes the ladder length.
  const int w = m_nWords + 1;
  uint64_t n1[Gf2mField::kMaxWords + 2] = {0}, k1[Gf2mField::kMaxWords + 2] = {0}, k2[Gf2mField::kMaxWords + 2];
  for (int i = 0; i < m_nWords; ++i) {
    n1[i] = m_n[i];
    k1[i] = k[i];
  }
  bn::Add(k1, k1, n1, w);
  bn::Add(k2, k1, n1, w);
  // All ones when k + N lacks the bit. The extra word is needed because this bit can lie just past
  // the words of N.
  const uint64_t use2 = ((k1[m_nBits >> 6] >> (m_nBits & 63)) & 1) - 1;
  for (int i = 0; i < w; ++i) k1[i] ^= (k1[i] ^ k2[i]) & use2;
  if (p.infinity || m_field.IsZero(p.x)) {
    r = Point();
  } else {
    MulLadder(r, p, k1, m_nBits + 1);
  }
  SecureWipe(k1, sizeof(k1));
  SecureWipe(k2, sizeof(k2));
}

namespace {
constexpr int kBaseWindow = 5;
constexpr int kBaseEntries = 1 << (kBaseWindow - 1);
}  // namespace

// Row i holds the odd multiples 1 to 31 of 32^i P; negative digits reuse them. For a 163-bit N
// there are 33 + 1 = 34 rows, the last one for the 1 that the recoding in MulBase leaves at the
// top.
void Dstu4145Curve::BuildBaseTable() const {
  m_baseDigits = (m_nBits + kBaseWindow - 1) / kBaseWindow + 1;
  m_baseTable.assign(static_cast<size_t>(m_baseDigits) * kBaseEntries, Point());
  Point b = m_base, twice;
  for (int i = 0; i < m_baseDigits; ++i) {
    Point* row = &m_baseTable[static_cast<size_t>(i) * kBaseEntries];
    Double(twice, b);
    row[0] = b;
    for (int j = 1; j < kBaseEntries; ++j) Add(row[j], row[j - 1], twice);
    for (int j = 0; j < kBaseWindow; ++j) Double(b, b);
  }
}

void Dstu4145Curve::MulBase(Point& r, const uint64_t* k) const {
  // Regular signed odd digits d_i in [-(2^w - 1), 2^w - 1] of an odd k' (k
  // or N - k), one table row per digit: no doublings, every digit adds, and
  // the entry is found by scanning its whole row.
  std::call_once(m_baseTableOnce, [this] { BuildBaseTable(); });
  const Gf2mField& f = m_field;
  const int nw = m_nWords;
  uint64_t kk[Gf2mField::kMaxWords + 1], nk[Gf2mField::kMaxWords + 1];
  // N is odd, so N - k is odd when k is even; the result is negated at the end to make up for it.
  // k must be below N.
  bn::Sub(nk, m_n, k, nw);
  const uint64_t even = (k[0] & 1) - 1;  // all ones when k is even
  for (int i = 0; i < nw; ++i) kk[i] = k[i] ^ ((k[i] ^ nk[i]) & even);
  LdOps ops{*this, f};
  LdPoint acc;
  Point sel;
  for (int i = 0; i < m_baseDigits; ++i) {
    int64_t d;
    if (i + 1 < m_baseDigits) {
      // The low 6 bits less 32 give an odd digit from -31 to 31. What remains is (kk - d) / 32,
      // which equals the shifted number with bit 0 set. 45 gives the digit 13 and leaves 1; 7
      // gives -25 and leaves 1.
      const int64_t v = static_cast<int64_t>(kk[0] & ((uint64_t(1) << (kBaseWindow + 1)) - 1));
      d = v - (int64_t(1) << kBaseWindow);
      for (int j = 0; j < nw; ++j) kk[j] = (kk[j] >> kBaseWindow) | (j + 1 < nw ? kk[j + 1] << (64 - kBaseWindow) : 0);
      kk[0] |= 1;
    } else {
      d = static_cast<int64_t>(kk[0] & ((uint64_t(1) << kBaseWindow) - 1));
    }
    const uint64_t neg = static_cast<uint64_t>(d >> 63);  // all ones when d < 0
    const uint64_t absd = (static_cast<uint64_t>(d) ^ neg) - neg;
    // Digit 13 or -13 leads to entry 6, which is 13 times the row's point.
    const uint64_t idx = (absd - 1) >> 1;
    const Point* row = &m_baseTable[static_cast<size_t>(i) * kBaseEntries];
    f.Zero(sel.x);
    f.Zero(sel.y);
    for (uint64_t j = 0; j < kBaseEntries; ++j) {
      // All ones only for j = idx: there 0 - 1 wraps and has its top bit set, while small nonzero
      // differences do not.
      const uint64_t hit = 0 - (((j ^ idx) - 1) >> 63);
      f.Select(sel.x, row[j].x, hit);
      f.Select(sel.y, row[j].y, hit);
    }
    Gf2mField::Element ny;
    f.Add(ny, sel.x, sel.y);
    f.Select(sel.y, ny, neg);
    sel.infinity = false;
    // Starting from the first entry avoids an accumulator at infinity, which AddMixed would handle
    // in a separate branch.
    if (i == 0) {
      f.Copy(acc.X, sel.x);
      f.Copy(acc.Y, sel.y);
      f.One(acc.Z);
    } else {
      ops.AddMixed(acc, acc, sel);
    }
  }
  ops.ToAffine(r, acc);
  if (!r.infinity) {
    Gf2mField::Element ny;
    f.Add(ny, r.x, r.y);
    // For an even k the sum is (N - k)P = -kP, so y becomes x + y.
    f.Select(r.y, ny, even);
  }
  SecureWipe(kk, sizeof(kk));
  SecureWipe(nk, sizeof(nk));
  SecureWipe(&sel, sizeof(sel));
  SecureWipe(&acc, sizeof(acc));
}

// Stores x with external bit 0 replaced by Tr(y / x), which tells P from -P: their quotients
// differ by 1, whose trace is 1 for odd m. Decompress gets the lost bit back from the trace of x.
// Infinity and the point with x = 0 both become 0.
void Dstu4145Curve::Compress(uint64_t* ext, const Point& p) const {
  const int W = Words();
  if (p.infinity || m_field.IsZero(p.x)) {
    for (int i = 0; i < W; ++i) ext[i] = 0;
    return;
  }
  Element t;
  m_field.Inv(t, p.x);
  m_field.Mul(t, t, p.y);
  const int k = m_field.Trace(t);
  ToExternal(ext, p.x);
  ext[0] = (ext[0] & ~uint64_t(1)) | static_cast<uint64_t>(k);
}

bool Dstu4145Curve::Decompress(Point& p, const uint64_t* ext) const {
  const Gf2mField& f = m_field;
  if (!f.InField(ext)) return false;
  Element xe, x, w, t, z;
  f.Copy(xe, ext);
  const int k = static_cast<int>(xe[0] & 1);
  xe[0] &= ~uint64_t(1);
  ToInternal(x, xe);
  Element aElem = {0};
  aElem[0] = static_cast<uint64_t>(m_a);
  // Points of order N have Tr(x) = Tr(a). m_externalOne has trace 1, so if the cleared bit was a 1
  // the traces differ, and adding it restores x.
  if (f.Trace(x) != f.Trace(aElem)) f.Add(x, x, m_externalOne);
  if (f.IsZero(x)) {
    // Only where Tr(A) = 0: the point of order 2, written as 0. Where
    // Tr(A) = 1 the same forms stand for the points with x = 1 (external
    // bit 0 alone), which the trace rule already gave.
    if (k) return false;
    f.Zero(p.x);
    f.Copy(p.y, m_sqrtB);
    p.infinity = false;
    return true;
  }
  // w = x + a + b / x^2; z^2 + z = w; y = z x
  f.Sqr(t, x);
  f.Inv(t, t);
  f.Mul(w, t, m_b);
  f.Add(w, w, x);
  w[0] ^= static_cast<uint64_t>(m_a);
  // z^2 + z = w has a solution only when Tr(w) = 0; otherwise no point has this x.
  if (f.Trace(w) != 0) return false;
  // The two solutions are z and z + 1, and their traces differ, so k picks one.
  f.HalfTrace(z, w);
  if (f.Trace(z) != k) z[0] ^= 1;
  f.Mul(p.y, z, x);
  f.Copy(p.x, x);
  p.infinity = false;
  return OnCurve(p);
}

// Being on the curve is not enough: with a cofactor above 1 there are points outside the group of
// order N, so N q = O is tested as well. That takes a full multiplication, so keys that passed are
// remembered and a repeat is found by comparison.
bool Dstu4145Curve::IsPublicKey(const Point& q) const {
  if (q.infinity || !OnCurve(q) || m_field.IsZero(q.x)) return false;
  auto same = [this, &q](const Point& k) { return m_field.Equal(k.x, q.x) && m_field.Equal(k.y, q.y); };
  {
    std::lock_guard<std::mutex> g(m_knownLock);
    if (std::any_of(m_knownKeys.begin(), m_knownKeys.end(), same)) return true;
  }
  Point t;
  // Runs without the lock; two threads may check the same key and both store it, which only uses
  // up a slot.
  MulPublic(t, q, m_n, m_nWords);
  ++m_orderChecks;
  if (!t.infinity) return false;
  std::lock_guard<std::mutex> g(m_knownLock);
  if (m_knownKeys.size() < kKnownKeys) {
    m_knownKeys.push_back(q);
  } else {
    // The list is full, so the slot written longest ago is replaced, in turn.
    m_knownKeys[m_knownNext] = q;
    m_knownNext = (m_knownNext + 1) % kKnownKeys;
  }
  return true;
}

}  // namespace ov
