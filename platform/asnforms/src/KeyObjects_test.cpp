// Key objects without providers: parameter objects and their encodings,
// private-key positions, key data objects, and the library operations that
// need no computation. Everything that computes is tested against the real
// providers in tests/interop.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <random>
#include <string>

#include "KeyInfo.h"
#include "ProviderBridge.h"
#include "TestKeys.h"
#include "Dstu4145CurveRecord.h"
#include "VectorFile.h"
#include "algointl/IntlRecords.h"

// The entry points, linked in.
extern "C" DWORD PKIInitialize(void);
extern "C" DWORD PKIGetInterface(IPKIFormatsLibrary** library);
extern "C" DWORD PKIFinalize(void);

namespace {

using ovtest::Bytes;

// Gives each test an initialised library and its interface. The interface is released before
// PKIFinalize, and the null check matters because gtest runs TearDown even when an assertion in
// SetUp has failed.
class KeyObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PKIInitialize(), 0u);
    ASSERT_EQ(PKIGetInterface(&m_lib), 0u);
  }
  void TearDown() override {
    if (m_lib) m_lib->Release();
    PKIFinalize();
  }
  IPKIFormatsLibrary* m_lib = nullptr;
};

using ovtest::CurveOf;

TEST_F(KeyObjects, ExplicitParametersEncodeAsThePublishedOnes) {
  int checked = 0;
  for (const auto& r : ovtest::Dstu4145Curves()) {
    if (r.onb) continue;
    PKIDSTU4145Curve c = CurveOf(r);
    // The published vectors hold a separate element for each byte order, so one curve is encoded
    // twice, with a fresh parameters object each time.
    for (bool le : {true, false}) {
      c.littleEndian = le;
      IPKIKeyParameters* p = nullptr;
      ASSERT_EQ(asntest::MakeNationalParameters(m_lib, c, nullptr, &p), 0u) << r.where;
      PKIBlob enc = {0, nullptr};
      ASSERT_EQ(p->GetParameters(nullptr, &enc, nullptr), 0u);
      // The parameters are SEQUENCE { ECBinary }: the inner element is the published DER.
      Bytes got(enc.data, enc.data + enc.length);
      const Bytes& want = le ? r.derLe : r.derBe;
      ASSERT_GT(got.size(), want.size());
      // Only the tail is compared, because the outer header precedes the inner element. The
      // ASSERT_GT above keeps the iterator subtraction inside the buffer, and the null S-box
      // passed to MakeNationalParameters means nothing follows the curve.
      EXPECT_EQ(Bytes(got.end() - want.size(), got.end()), want) << r.where;
      m_lib->FreeBlob(&enc);
      // Filled parameters are not filled again.
      EXPECT_NE(p->SetParameters(&c, nullptr), 0u);
      p->Release();
    }
    ++checked;
  }
  // The exact count stops the test from passing on an empty or shortened vector file, where the
  // loop would check little or nothing.
  EXPECT_EQ(checked, 10);
}

TEST_F(KeyObjects, NamedCurveAndOwnSBox) {
  PKIDSTU4145Curve c;
  ASSERT_TRUE(asn::NamedDstu4145Curve("1.2.804.2.1.1.1.1.3.1.1.2.6", c));
  c.littleEndian = TRUE;
  BYTE dke[64];
  // Gives 64 distinct bytes, from 1 up to 63 * 3 + 1 = 190, so a shifted or swapped byte in the
  // returned S-box shows up.
  for (int i = 0; i < 64; ++i) dke[i] = (BYTE)(i * 3 + 1);
  IPKIKeyParameters* p = nullptr;
  ASSERT_EQ(asntest::MakeNationalParameters(m_lib, c, dke, &p), 0u);
  DWORD flag = 0, length = 0;
  BYTE own[64], sbox[64];
  EXPECT_EQ(p->GetFlag(&flag), 0u);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(p->GetOwnSBox(own, &length), 0u);
  EXPECT_EQ(0, memcmp(own, dke, 64));
  // The same S-box must come back by both ways out: GetOwnSBox and the last argument of
  // GetParameters.
  ASSERT_EQ(p->GetParameters(nullptr, nullptr, sbox), 0u);
  EXPECT_EQ(0, memcmp(sbox, dke, 64));
  p->Release();
  // An empty object answers nothing.
  IPKIKeyParameters* empty = nullptr;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_KEY_AGREEMENT_PARAMETERS, PKI_IID_KEY_AGREEMENT_PARAMETERS, (void**)&empty),
            0u);
  EXPECT_EQ(empty->GetFlag(&flag), (DWORD)PKI_E_EMPTY);
  empty->Release();
}

TEST_F(KeyObjects, PrivateKeyPositions) {
  PKIDSTU4145Curve c;
  ASSERT_TRUE(asn::NamedDstu4145Curve("1.2.804.2.1.1.1.1.3.1.1.2.6", c));
  BYTE d[32];
  for (int i = 0; i < 32; ++i) d[i] = (BYTE)(i + 1);
  IPKIPrivateKey* key = nullptr;
  ASSERT_EQ(asntest::MakeNationalKey(m_lib, d, 32, c, nullptr, nullptr, 0, &key), 0u);
  BYTE out[PKI_NATIONAL_KEY_MAX];
  // Eight bytes cannot hold the 32-byte key. The call must then report the needed length and hand
  // out no parameters object, so a caller can retry with a larger buffer and has nothing to
  // release.
  DWORD length = 8;
  IPKIKeyParameters* p = nullptr;
  EXPECT_EQ(key->GetNationalKey(out, &length, &p), (DWORD)PKI_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(p, nullptr);
  length = sizeof out;
  ASSERT_EQ(key->GetNationalKey(out, &length, &p), 0u);
  EXPECT_EQ(0, memcmp(out, d, 32));
  ASSERT_NE(p, nullptr);
  p->Release();
  uint32_t record[2];
  length = sizeof out;
  // Only the national key was set, so the RSA and identifier positions must answer that they are
  // absent rather than return empty data.
  EXPECT_EQ(key->GetRSAKey(out, &length, record), (DWORD)PKI_E_ABSENT);
  IPKIKeyIdentifier* id = nullptr;
  EXPECT_EQ(key->GetKeyIdentifier(&id), (DWORD)PKI_E_ABSENT);

  // The second interface: flags, and an ECDSA key with its domain.
  IPKIPrivateKey2* key2 = nullptr;
  ASSERT_EQ(key->QueryInterface(PKI_IID_PRIVATE_KEY2, (void**)&key2), 0u);
  DWORD flags = 0;
  ASSERT_EQ(key2->GetKeyFlags(&flags), 0u);
  EXPECT_EQ(flags, (DWORD)PKI_KEY_NATIONAL);
  // A complete OBJECT IDENTIFIER element: tag 0x06, length 8, then the eight content bytes.
  // EcDomainOfParameters takes the encoded parameters, not dotted text.
  Bytes p256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  BYTE domain[540], back[540];
  ASSERT_TRUE(asn::EcDomainOfParameters(p256, domain));
  BYTE ecd[32];
  memset(ecd, 0x42, sizeof ecd);
  ASSERT_EQ(key2->SetECDSAKey(ecd, 32, nullptr, 0, domain), 0u);
  BYTE got[64];
  length = sizeof got;
  // The domain record cannot be left out, while the two arguments before it can: the next call
  // differs only in passing `back` and succeeds.
  EXPECT_EQ(key2->GetECDSAKey(got, &length, nullptr, nullptr, nullptr), (DWORD)PKI_E_INVALID_ARG);
  ASSERT_EQ(key2->GetECDSAKey(got, &length, nullptr, nullptr, back), 0u);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(0, memcmp(got, ecd, 32));
  EXPECT_EQ(0, memcmp(back, domain, 540));
  // P-521's value takes 66 bytes: it fits the interface's room.
  Bytes p521 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};
  BYTE domain521[540];
  ASSERT_TRUE(asn::EcDomainOfParameters(p521, domain521));
  BYTE d521[66];
  memset(d521, 0x37, sizeof d521);
  // 521 bits are 65 full bytes and one bit more, hence 66 bytes. Read most significant byte first,
  // a leading 0x01 keeps the value within 521 bits, which 0x37 would not.
  d521[0] = 0x01;
  // Sets a second ECDSA key on the same object: the new value and its length must replace the
  // 32-byte key stored before.
  ASSERT_EQ(key2->SetECDSAKey(d521, sizeof d521, nullptr, 0, domain521), 0u);
  BYTE got521[PKI_ECDSA_PRIVATE_KEY_MAX];
  length = sizeof got521;
  ASSERT_EQ(key2->GetECDSAKey(got521, &length, nullptr, nullptr, back), 0u);
  EXPECT_EQ(length, 66u);
  EXPECT_EQ(0, memcmp(got521, d521, 66));
  // The ECDSA key sits beside the national one instead of replacing it, so both flag bits are
  // expected together.
  ASSERT_EQ(key2->GetKeyFlags(&flags), 0u);
  EXPECT_EQ(flags, (DWORD)(PKI_KEY_NATIONAL | PKI_KEY_ECDSA));
  length = sizeof got;
  EXPECT_EQ(key2->GetECDSAPublicKey(got, &length), (DWORD)PKI_E_ABSENT);
  EXPECT_EQ(key2->GetECDSAKeyIdentifier(&id), (DWORD)PKI_E_ABSENT);
  IPKIKeyIdentifier* data = nullptr;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_KEY_DATA, PKI_IID_KEY_IDENTIFIER, (void**)&data), 0u);
  BYTE twenty[20] = {9};
  ASSERT_EQ(data->SetValue20(twenty), 0u);
  ASSERT_EQ(key2->SetECDSAKeyData(data), 0u);
  // The caller's reference is dropped before the identifier is read back, which proves that the
  // key does not depend on the caller keeping the object alive.
  data->Release();
  ASSERT_EQ(key2->GetECDSAKeyIdentifier(&id), 0u);
  BYTE value[32];
  ASSERT_EQ(id->GetValue(value), 0u);
  EXPECT_EQ(value[0], 9);
  id->Release();
  key2->Release();
  key->Release();
}

TEST_F(KeyObjects, BadInputGivesCodes) {
  IPKIPrivateKey* key = nullptr;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&key), 0u);
  // Each row fails for its own reason. The second uses the indefinite length 0x80, which BER
  // allows and DER forbids. The third is well formed, its 13 content bytes being 3 + 6 + 4, so
  // only the algorithm can be refused. The last announces 13 bytes but has two.
  struct Row {
    const char* name;
    Bytes der;
  } rows[] = {
      {"empty sequence", {0x30, 0x00}},
      {"not DER", {0x30, 0x80, 0x00, 0x00}},
      {"unknown algorithm", {0x30, 0x0D, 0x02, 0x01, 0x00, 0x30, 0x04, 0x06, 0x02, 0x2A, 0x03, 0x04, 0x02, 0x00, 0x00}},
      {"truncated", {0x30, 0x0D, 0x02, 0x01}},
  };
  for (const auto& row : rows) {
    PKIBlob b = {row.der.size(), const_cast<BYTE*>(row.der.data())};
    EXPECT_NE(key->LoadPrivateKeyInfo(&b), 0u) << row.name;
  }
  uint32_t bits[2] = {512, 160};
  BYTE record[INTL_RSA_PRIVATE_KEY_SIZE] = {1};
  EXPECT_EQ(key->SetRSAKey(record, bits), (DWORD)PKI_E_INVALID_ARG);  // below the provider's smallest modulus
  // One byte past the limit, the first length that has to be refused.
  EXPECT_EQ(key->SetNationalKey(record, PKI_NATIONAL_KEY_MAX + 1, nullptr), (DWORD)PKI_E_INVALID_ARG);
  key->Release();
}

TEST_F(KeyObjects, KeyDataObject) {
  IPKIKeyIdentifier* data = nullptr;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_KEY_DATA, PKI_IID_KEY_IDENTIFIER, (void**)&data), 0u);
  BYTE id[32];
  EXPECT_EQ(data->GetValue(id), (DWORD)PKI_E_EMPTY);
  BYTE twenty[20];
  for (int i = 0; i < 20; ++i) twenty[i] = (BYTE)(0xA0 + i);
  ASSERT_EQ(data->SetValue20(twenty), 0u);
  ASSERT_EQ(data->GetValue(id), 0u);
  EXPECT_EQ(0, memcmp(id, twenty, 20));
  // A 20-byte value fills the front of the 32-byte identifier, and the other 12 bytes must read as
  // zero.
  EXPECT_EQ(Bytes(id + 20, id + 32), Bytes(12, 0));
  // A valid OCTET STRING of two bytes, so the refusal comes from the 32-byte length rule and not
  // from the DER check.
  Bytes wrong = {0x04, 0x02, 0x01, 0x02};
  PKIBlob b = {wrong.size(), wrong.data()};
  EXPECT_EQ(data->Decode(&b), (DWORD)PKI_E_BAD_ENCODING);
  data->Release();
}

TEST_F(KeyObjects, WithoutProvidersNothingIsComputed) {
  // Other tests of this program hand providers over; take them away here.
  CSP* csp = asn::bridge::NationalProvider();
  CSPI* cspi = asn::bridge::InternationalProvider();
  m_lib->SetCSP(nullptr);
  m_lib->SetCSPI(nullptr);
  // The destructor hands the providers back when the test body ends, which is before TearDown
  // releases m_lib, so tests that run later in the same process still find them.
  struct Restore {
    IPKIFormatsLibrary* lib;
    CSP* csp;
    CSPI* cspi;
    ~Restore() {
      lib->SetCSP(csp);
      lib->SetCSPI(cspi);
    }
  } restore{m_lib, csp, cspi};
  BYTE hash[64];
  BYTE key[33] = {1};
  PKIKeyDataRecord record = {};
  EXPECT_EQ(m_lib->MakeKeyData(key, sizeof key, nullptr, &record), (DWORD)PKI_E_NO_PROVIDER);
  EXPECT_EQ(record.encoded.data, nullptr);
  EXPECT_EQ(m_lib->HashNameGOST(L"CN=A", hash), (DWORD)PKI_E_NO_PROVIDER);
  EXPECT_EQ(m_lib->HashNameSHA(L"CN=A", 256, hash), (DWORD)PKI_E_NO_PROVIDER);
  asn::bridge::HashStream s;
  EXPECT_EQ(s.BeginSHA(256), (DWORD)PKI_E_NO_PROVIDER);
  // The failed BeginSHA leaves the stream unstarted, so Update reports an empty state and not the
  // missing provider again.
  EXPECT_EQ(s.Update(key, 1), (DWORD)PKI_E_EMPTY);
}

TEST_F(KeyObjects, TaxNumbersAndNamesFromAttributes) {
  // Modes 1 and 2 both take ten digits, while mode 3 refuses the same number. The other accepted
  // form is two letters and exactly six digits: surrounding spaces go, letters become capitals,
  // and Latin look-alikes turn Cyrillic, so " ka123456" gives U+041A U+0410 and the digits. Q has
  // no such counterpart and is refused.
  struct Row {
    const wchar_t* in;
    DWORD mode;
    const wchar_t* out;  // null: refused
  } rows[] = {
      {L"1234567890", 2, L"1234567890"}, {L" 1234567890 ", 2, L"1234567890"}, {L"123456789", 2, nullptr},
      {L"12345678901", 2, nullptr},      {L"12345X7890", 2, nullptr},         {L"1234567890", 1, L"1234567890"},
      {L"1234567890", 3, nullptr},       {L" ka123456", 1, L"\u041A\u0410123456"},
      {L"\u043a\u0456123456", 2, L"\u041A\u0406123456"}, {L"\u041A\u0410123456", 2, L"\u041A\u0410123456"},
      {L"KQ123456", 2, nullptr},         {L"KA12345", 2, nullptr},            {L"KA1234567", 2, nullptr},
  };
  for (const auto& row : rows) {
    WCHAR out[32];
    // The call receives the capacity through a pointer and may overwrite it, so it is set again
    // for each row.
    DWORD chars = 32;
    DWORD r = m_lib->ConvertTaxNumber(row.in, row.mode, out, &chars);
    if (row.out) {
      ASSERT_EQ(r, 0u) << row.in;
      EXPECT_EQ(std::wstring(out), row.out);
    } else {
      EXPECT_NE(r, 0u) << row.in;
    }
  }
  LPCSTR oids[] = {"2.5.4.6", "2.5.4.3"};
  LPCWSTR values[] = {L"UA", L"Тест"};
  IPKIName* name = nullptr;
  ASSERT_EQ(m_lib->MakeName(2, oids, values, &name), 0u);
  WCHAR text[64];
  DWORD chars = 64;
  ASSERT_EQ(name->GetText(text, &chars), 0u);
  EXPECT_EQ(std::wstring(text), L"C=UA, CN=Тест");
  name->Release();
  // One empty value makes the whole name fail, even though the pair before it is valid.
  LPCWSTR emptyValue[] = {L"UA", L""};
  EXPECT_NE(m_lib->MakeName(2, oids, emptyValue, &name), 0u);
}

TEST(EcDomain, HashBitsFollowTheParameterTable) {
  struct Row {
    // Sizes between two curves go up, not down: 200 gets 224 and not the 160 of size 192, and 320
    // gets 256 as 384 does. 600 lies beyond the last curve and keeps its 512.
    DWORD bits, hash;
  } rows[] = {{160, 160}, {192, 160}, {200, 224}, {256, 256}, {320, 256}, {384, 256}, {512, 384}, {521, 512}, {600, 512}};
  for (const auto& r : rows) EXPECT_EQ(asn::EcHashBitsOfFieldSize(r.bits), r.hash) << r.bits;
}

// d mod N against OpenSSL's BN_mod on every built-in order, for keys of
// every length up to the limit: random ones, all ones, and N, N + 1 and 2N
// where they fit. A zero remainder is refused with `out` wiped.
TEST(NationalKeyReduction, MatchesOpenSSLForEveryOrderAndLength) {
  const char* names[] = {"1.2.804.2.1.1.1.1.3.1.1.2.0", "1.2.804.2.1.1.1.1.3.1.1.2.6", "1.2.804.2.1.1.1.1.3.1.1.2.9"};
  // The fixed seed yields the same keys on each run, so a failure can be repeated.
  std::mt19937 gen(7);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *n = BN_new(), *d = BN_new(), *want = BN_new();
  for (const char* oid : names) {
    PKIDSTU4145Curve curve;
    ASSERT_TRUE(asn::NamedDstu4145Curve(oid, curve)) << oid;
    // The order is stored most significant byte first, while the keys below are little-endian,
    // hence the different OpenSSL conversions.
    ASSERT_TRUE(BN_bin2bn(curve.n, sizeof curve.n, n));
    // L is always even and can exceed the order's own byte count: 162 bits fit in 21 bytes, but 2
    // * ceil(162 / 16) gives 22.
    const DWORD L = asn::NationalKeyBytes(curve);
    std::vector<Bytes> keys;
    for (DWORD len = 1; len <= PKI_NATIONAL_KEY_MAX; ++len) {
      Bytes k(len);
      for (auto& b : k) b = (BYTE)gen();
      keys.push_back(k);
      keys.push_back(Bytes(len, 0xFF));
    }
    for (int multiple : {1, 2}) {
      BIGNUM* m = BN_dup(n);
      BN_mul_word(m, multiple);
      for (int plus : {0, 1}) {
        // `m` carries over between the passes: adding 0 and then 1 gives N and N + 1, then 2N and
        // 2N + 1, with remainders 0, 1, 0, 1.
        BN_add_word(m, plus);
        // The extra byte becomes a zero at the most significant end, so these keys are also longer
        // than their value needs.
        Bytes k(BN_num_bytes(m) + 1);
        BN_bn2lebinpad(m, k.data(), (int)k.size());
        keys.push_back(k);
      }
      BN_free(m);
    }
    for (const Bytes& k : keys) {
      ASSERT_TRUE(BN_lebin2bn(k.data(), (int)k.size(), d));
      ASSERT_TRUE(BN_mod(want, d, n, ctx));
      BYTE out[PKI_NATIONAL_KEY_MAX];
      DWORD outLength = 0;
      const bool ok = asn::ReduceNationalKey(curve, k.data(), (DWORD)k.size(), out, &outLength);
      // OpenSSL's remainder decides which outcome is expected, not the way the key was made, since
      // a short random key can be zero too.
      if (BN_is_zero(want)) {
        EXPECT_FALSE(ok) << oid << " " << k.size();
        // The whole buffer must be wiped, not just its first L bytes.
        EXPECT_EQ(Bytes(out, out + sizeof out), Bytes(sizeof out, 0));
        continue;
      }
      ASSERT_TRUE(ok) << oid << " " << k.size();
      ASSERT_EQ(outLength, L);
      Bytes expected(L);
      // Pads with zeros at the high end up to L, because even a one-byte key must come back in the
      // full length.
      BN_bn2lebinpad(want, expected.data(), (int)L);
      EXPECT_EQ(Bytes(out, out + L), expected) << oid << " " << k.size();
    }
  }
  BN_free(want);
  BN_free(d);
  BN_free(n);
  BN_CTX_free(ctx);
}

}  // namespace
