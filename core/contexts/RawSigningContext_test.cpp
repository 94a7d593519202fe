// ov: own unit (file-local names shared with other files)
// Raw signatures and bare signature values of key contexts over the shared
// fixtures: RSA and ECDSA values that openssl verifies, national values the
// library's own check accepts, the raw record's layout and its check by the
// global raw verification, and a key opened on its device.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "TempFolder.h"
#include "cms/signing/RawSignatures.h"
#include "cms/testing/SigningTestSupport.h"
#include "contexts/OVContext.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "contexts/testing/FixtureContextTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"
#include "providers/testing/CSPTestSupport.h"

namespace {

using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

OVPrivateKeyContext& KeyOf(void* hKey) { return *static_cast<OVPrivateKeyContext*>(hKey); }

void SetWord(void* hContext, const char* pszName, uint32_t dwValue) {
  ASSERT_EQ(OVCtxSetParameter(hContext, pszName, &dwValue, sizeof dwValue), 0u);
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + 7 * i);
  return b;
}

// A DER INTEGER of a big-endian number.
Bytes DerInteger(const uint8_t* p, size_t n) {
  while (n > 1 && *p == 0) ++p, --n;
  Bytes v;
  if (*p & 0x80) v.push_back(0);
  v.insert(v.end(), p, p + n);
  Bytes out = {0x02, uint8_t(v.size())};
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

// r followed by s as the ECDSA-Sig-Value openssl reads.
Bytes DerFromRS(const Bytes& rs) {
  const size_t half = rs.size() / 2;
  Bytes body = DerInteger(rs.data(), half), s = DerInteger(rs.data() + half, half);
  body.insert(body.end(), s.begin(), s.end());
  Bytes out = {0x30, uint8_t(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A key device that signs with one national key, as a medium's own device
// would.
class OneKeyDevice : public csptest::RecordingDevice {
 public:
  explicit OneKeyDevice(const Bytes& key) { memcpy(m_key, key.data(), key.size() < sizeof m_key ? key.size() : sizeof m_key); }
  ~OneKeyDevice() { ov::SecureWipe(m_key, sizeof m_key); }
  BOOL SignHash(const void* p, DSTU4145ParametersRecord* r, const BYTE* h, BYTE* s) override {
    RecordingDevice::SignHash(p, r, h, s);
    if (h == nullptr || s == nullptr) return FALSE;
    auto* pCurve = static_cast<DSTU4145Parameters*>(const_cast<void*>(p));
    return ProviderFacades::National()->DSTU4145SignHash(h, pCurve, r, m_key, s) == CSP_OK;
  }

 private:
  BYTE m_key[DSTU4145_PUBLIC_KEY_SIZE] = {};
};

class RawSigningContextTest : public contexttest::FixtureContextTest {
 protected:
  static void SetUpTestSuite() {
    s_library = new keytest::FixtureLibrary();
    if (const SigningFixtures* pFixtures = SigningFixtures::Get(&s_why))
      s_folder = s_library->AddFileMedium(
          "m1", pFixtures->Container(FixtureUser::NationalM431, ovtest::FixtureContainer::PFX));
    s_started = s_library->Start(&s_why, true, true);
  }
  void* Read(FixtureUser user) {
    const Bytes data = SigningFixtures::Read(Fixtures().Container(user, ovtest::FixtureContainer::PFX));
    void* hKey = nullptr;
    EXPECT_EQ(OVCtxReadPrivateKeyBinary(h, data.data(), (DWORD)data.size(), SigningFixtures::Password(), &hKey,
                                        nullptr),
              0u);
    if (hKey != nullptr) m_keys.push_back(hKey);
    return hKey;
  }
  // What an export handed out on the key context, empty on failure; *pr the result.
  template <class Export>
  static Bytes Output(void* hKey, DWORD* pr, Export&& run) {
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    *pr = run(&p, &n);
    Bytes out;
    if (*pr == 0) out.assign(p, p + n);
    OVCtxFreeMemory(hKey, p);
    return out;
  }
  static Bytes Value(void* hKey, ULONGLONG qwCode, const Bytes& hash, DWORD* pr) {
    return Output(hKey, pr, [&](BYTE** pp, ULONGLONG* pn) {
      return OVCtxGetSignValue(hKey, qwCode, hash.data(), hash.size(), pp, pn);
    });
  }
  static Bytes RawHash(void* hKey, const Bytes& hash, DWORD* pr) {
    return Output(hKey, pr, [&](BYTE** pp, ULONGLONG* pn) {
      return OVCtxRawSignHash(hKey, hash.data(), hash.size(), pp, pn);
    });
  }
  // openssl's verdict on the signature of a hash with the user's public key.
  bool OpenSSLVerifies(FixtureUser user, const Bytes& hash, const Bytes& signature, const std::string& options) {
    const std::string key = std::string(SigningFixtures::Name(user)) + ".pub.pem";
    m_dir.Write("hash.bin", hash);
    m_dir.Write("sig.bin", signature);
    return m_dir.Run("test -s " + key + " || openssl x509 -in '" + Fixtures().CertificatePem(user) +
                     "' -pubkey -noout > " + key) &&
           m_dir.Run("openssl pkeyutl -verify -pubin -inkey " + key + " -in hash.bin -sigfile sig.bin " + options);
  }
  static IPKICertificate* Decoded(const Bytes& der) {
    Blob b = {(DWORD)der.size(), const_cast<BYTE*>(der.data())};
    IPKICertificate* p = nullptr;
    return ThePKIFormats()->DecodeCertificate(&b, &p) ? p : nullptr;
  }

  ovtest::TempFolder m_dir{"ovrawctx_"};
  static inline std::string s_folder;
};

// RSA PKCS #1 v1.5 under the digest the hash length names, as many bytes as
// the modulus: openssl accepts each and refuses a flipped hash.
TEST_F(RawSigningContextTest, RSASignatureValuesVerifyWithOpenSSL) {
  void* hRSA = Read(FixtureUser::RSA);
  ASSERT_NE(hRSA, nullptr);
  const struct {
    size_t length;
    const char* digest;
  } rows[] = {{20, "sha1"}, {28, "sha224"}, {32, "sha256"}, {48, "sha384"}, {64, "sha512"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.digest);
    Bytes hash = Pattern(row.length, 0x31);
    DWORD r = 99;
    const Bytes value = Value(hRSA, 2, hash, &r);
    ASSERT_EQ(r, 0u);
    EXPECT_EQ(value.size(), 256u) << "the modulus's bytes";
    const std::string options = std::string("-pkeyopt digest:") + row.digest;
    EXPECT_TRUE(OpenSSLVerifies(FixtureUser::RSA, hash, value, options));
    if (row.length == 32) {
      hash[0] ^= 1;
      EXPECT_FALSE(OpenSSLVerifies(FixtureUser::RSA, hash, value, options));
    }
  }
}

// ECDSA: DER by default, which openssl takes as it is; r and s of the
// order's length with EncodeECDSASignValue 0, which openssl takes re-encoded.
TEST_F(RawSigningContextTest, ECDSASignatureValuesVerifyWithOpenSSLInBothForms) {
  void* hECDSA = Read(FixtureUser::ECDSA);
  ASSERT_NE(hECDSA, nullptr);
  for (size_t length : {size_t(32), size_t(48)}) {
    SCOPED_TRACE(length);
    const Bytes hash = Pattern(length, 0x52);
    DWORD r = 99;
    const Bytes der = Value(hECDSA, 3, hash, &r);
    ASSERT_EQ(r, 0u);
    ASSERT_GT(der.size(), 8u);
    EXPECT_EQ(der[0], 0x30) << "an encoded structure";
    EXPECT_TRUE(OpenSSLVerifies(FixtureUser::ECDSA, hash, der, ""));

    SetWord(h, "EncodeECDSASignValue", 0);
    const Bytes rs = Value(hECDSA, 3, hash, &r);
    SetWord(h, "EncodeECDSASignValue", 1);
    ASSERT_EQ(r, 0u);
    EXPECT_EQ(rs.size(), 64u) << "twice the order's 32 bytes";
    EXPECT_TRUE(OpenSSLVerifies(FixtureUser::ECDSA, hash, DerFromRS(rs), ""));
  }
  Bytes other = Pattern(32, 0x52);
  other[0] ^= 0x80;
  DWORD r = 99;
  const Bytes der = Value(hECDSA, 3, Pattern(32, 0x52), &r);
  ASSERT_EQ(r, 0u);
  EXPECT_FALSE(OpenSSLVerifies(FixtureUser::ECDSA, other, der, ""));
}

// National values by code and hash length: what signs verifies with the
// library's national check of the certificate, the rest is refused.
TEST_F(RawSigningContextTest, NationalSignatureValuesFollowTheHashLengthTable) {
  const struct {
    FixtureUser user;
    size_t signatureLength;
  } keys[] = {{FixtureUser::NationalM257, 64}, {FixtureUser::NationalM431, 108}};
  for (const auto& key : keys) {
    void* hKey = Read(key.user);
    ASSERT_NE(hKey, nullptr);
    ov::RefHolder<IPKICertificate> certificate(Decoded(Certificate(key.user)));
    ASSERT_TRUE(certificate);
    const struct {
      ULONGLONG code;
      size_t length;
      DWORD result;
    } rows[] = {{1, 32, 0}, {1, 48, 2}, {1, 31, 2}, {4, 32, 0}, {4, 48, 0}, {4, 64, 0}, {4, 20, 2}, {5, 32, 2}, {0, 32, 2}};
    for (const auto& row : rows) {
      SCOPED_TRACE(testing::Message() << SigningFixtures::Name(key.user) << " code " << row.code << ", "
                                      << row.length << " bytes");
      Bytes hash = Pattern(row.length, 0x77);
      DWORD r = 99;
      const Bytes value = Value(hKey, row.code, hash, &r);
      ASSERT_EQ(r, row.result);
      if (r != 0) continue;
      ASSERT_EQ(value.size(), key.signatureLength);
      auto check = [&](const Bytes& hashed) {
        return row.code == 1 ? VerifyBareSignature(certificate.get(), hashed.data(), value.data(), (DWORD)value.size())
                             : VerifyBareSignatureEx(certificate.get(), (DWORD)hashed.size(), hashed.data(),
                                                     value.data(), (DWORD)value.size());
      };
      EXPECT_EQ(check(hash), 0u);
      hash[5] ^= 4;
      EXPECT_EQ(check(hash), DWORD(OV_ERROR_BAD_SIGNATURE));
    }
  }
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  const Bytes hash(32, 1);
  EXPECT_EQ(OVCtxGetSignValue(m_keys[0], 1, nullptr, 32, &p, &n), 2u);
  EXPECT_EQ(OVCtxGetSignValue(m_keys[0], 1, hash.data(), 32, nullptr, &n), 2u);
  EXPECT_EQ(OVCtxGetSignValue(h, 1, hash.data(), 32, &p, &n), 2u) << "a library context is no key context";
  void* hOther = nullptr;
  ASSERT_EQ(OVCtxCreate(&hOther), 0u);
  EXPECT_EQ(static_cast<OVContext*>(hOther)->GetSignValue(m_keys[0], 1, hash.data(), 32, &p, &n, 1), 2u)
      << "another context's key context";
  EXPECT_EQ(static_cast<OVContext*>(h)->GetSignValue(m_keys[0], 1, hash.data(), 32, &p, &n, 1), 0u);
  OVCtxFreeMemory(h, p);
  OVCtxFree(hOther);
}

// The raw record: the serial's last four bytes (as openssl reads the
// serial), the signing time as a FILETIME near now, then the signature.
TEST_F(RawSigningContextTest, TheRawRecordNamesTheSerialTailAndTheTimeBeforeTheSignature) {
  void* hKey = Read(FixtureUser::NationalM257);
  ASSERT_NE(hKey, nullptr);
  DWORD r = 99;
  EXPECT_EQ(RawHash(hKey, Pattern(20, 3), &r), Bytes());
  EXPECT_EQ(r, 33u);
  const Bytes hash = Pattern(32, 9);
  const Bytes raw = RawHash(hKey, hash, &r);
  ASSERT_EQ(r, 0u);
  ASSERT_EQ(raw.size(), 12u + 64u);

  ovtest::ShellResult serial = ovtest::RunShell("openssl x509 -inform DER -noout -serial -in '" +
                                                Fixtures().Certificate(FixtureUser::NationalM257) + "'");
  ASSERT_EQ(serial.status, 0);
  std::string hex = serial.output.substr(serial.output.find('=') + 1);
  while (!hex.empty() && !isxdigit((unsigned char)hex.back())) hex.pop_back();
  Bytes number;
  if (hex.size() % 2) hex = "0" + hex;
  for (size_t i = 0; i < hex.size(); i += 2) number.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
  ASSERT_LE(number.size(), 20u);
  number.insert(number.begin(), 20 - number.size(), 0);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 4), Bytes(number.begin() + 16, number.end()));

  uint64_t ft = 0;
  for (int i = 7; i >= 0; --i) ft = ft << 8 | raw[4 + i];
  const uint64_t now = (uint64_t(time(nullptr)) + 11644473600ull) * 10000000ull;
  EXPECT_LT(ft > now ? ft - now : now - ft, 600ull * 10000000ull) << "within ten minutes of now";

  ov::RefHolder<IPKICertificate> certificate(Decoded(Certificate(FixtureUser::NationalM257)));
  ASSERT_TRUE(certificate);
  EXPECT_EQ(VerifyBareSignature(certificate.get(), hash.data(), raw.data() + 12, DWORD(raw.size() - 12)), 0u);
}

// A raw signature of data verifies with the global raw verification of the
// certificate; the time it reports is not a time stamp's; data longer than
// the provider can hash is refused, not signed in part.
TEST_F(RawSigningContextTest, TheRawSignatureOfDataVerifiesWithTheGlobalRawCheck) {
  void* hKey = Read(FixtureUser::NationalM431);
  ASSERT_NE(hKey, nullptr);
  Bytes data = Pattern(1000, 0x11);
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  ASSERT_EQ(OVCtxRawSignData(hKey, data.data(), data.size(), &p, &n), 0u);
  const Bytes raw(p, p + n);
  OVCtxFreeMemory(h, p);
  EXPECT_EQ(raw.size(), 12u + 108u);
  const Bytes certificate = Certificate(FixtureUser::NationalM431);
  OrvelSignInfo info = {};
  ASSERT_EQ(OVRawVerifyDataEx(certificate.data(), (DWORD)certificate.size(), data.data(), (DWORD)data.size(),
                              nullptr, raw.data(), (DWORD)raw.size(), &info),
            0u);
  EXPECT_EQ(info.isTimeStamp, 0) << "the header's time is only claimed";
  OVFreeSignInfo(&info);
  data[999] ^= 1;
  EXPECT_EQ(OVRawVerifyDataEx(certificate.data(), (DWORD)certificate.size(), data.data(), (DWORD)data.size(),
                              nullptr, raw.data(), (DWORD)raw.size(), nullptr),
            DWORD(OV_ERROR_BAD_SIGNATURE));

  p = nullptr;
  EXPECT_EQ(OVCtxRawSignData(hKey, data.data(), (1ull << 32) + 16, &p, &n), DWORD(OV_ERROR_CRYPTO));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(OVCtxRawSignData(hKey, nullptr, 4, &p, &n), 2u);
  EXPECT_EQ(OVCtxRawSignData(hKey, data.data(), data.size(), nullptr, &n), 2u);
}

// On a curve whose order takes an odd number of bytes (M163: 163 bits, 21
// bytes) the provider writes r and s in whole 16-bit words, 22 bytes each:
// the value and the raw record keep all 44 (2 * 21 would cut s short).
TEST_F(RawSigningContextTest, AnOrderOfOddByteLengthKeepsTheProvidersWholeSignature) {
  cmstest::NationalPki pki;
  ASSERT_TRUE(pki.Make("M163_PB"));
  void* hKey = Read(FixtureUser::NationalM257);
  ASSERT_NE(hKey, nullptr);
  KeyOf(hKey).SetPrivateKey(pki.Signer().key.get());
  KeyOf(hKey).SetOwnCertificate(pki.Signer().cert.get());
  SetWord(h, "CheckPrivateKey", 0);
  IPKICertificate* pCertificate = pki.Signer().cert.get();
  // A fresh nonce each round: a cut s would verify only by chance.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const Bytes hash = Pattern(32, uint8_t(0x21 + round));
    DWORD r = 99;
    const Bytes value = Value(hKey, 1, hash, &r);
    ASSERT_EQ(r, 0u);
    ASSERT_EQ(value.size(), 44u);
    EXPECT_EQ(VerifyBareSignature(pCertificate, hash.data(), value.data(), (DWORD)value.size()), 0u);
    const Bytes raw = RawHash(hKey, hash, &r);
    ASSERT_EQ(r, 0u);
    ASSERT_EQ(raw.size(), 12u + 44u);
    EXPECT_EQ(VerifyBareSignature(pCertificate, hash.data(), raw.data() + 12, DWORD(raw.size() - 12)), 0u);
  }
  KeyOf(hKey).SetPrivateKey(nullptr);
  KeyOf(hKey).SetOwnCertificate(nullptr);
  pki.Clear();
}

// A key opened on its device signs only national code 1, through its
// national binding: here the medium's device is a stand-in holding the
// national M257 key, whose certificate the key context is given.
TEST_F(RawSigningContextTest, AKeyOpenedOnItsDeviceSignsCode1ThroughItsBindingAndRefusesTheRest) {
  ASSERT_FALSE(s_folder.empty());
  void* hNational = Read(FixtureUser::NationalM257);
  ASSERT_NE(hNational, nullptr);
  BYTE value[PKI_NATIONAL_KEY_MAX];
  DWORD dwValue = sizeof value;
  ov::RefHolder<IPKIKeyParameters> parameters;
  ASSERT_EQ(KeyOf(hNational).GetPrivateKeyForUsage(0)->GetNationalKey(value, &dwValue, parameters.out()), 0u);
  OneKeyDevice device(Bytes(value, value + dwValue));
  ov::SecureWipe(value, sizeof value);

  OrvelKeyMedia medium = {};
  ASSERT_TRUE(keytest::FindKeyMedium(s_folder, &medium));
  strcpy(medium.szPassword, SigningFixtures::Password());
  void* hOpened = nullptr;
  ASSERT_EQ(OVCtxOpenPrivateKey(h, &medium, &hOpened), 0u);
  m_keys.push_back(hOpened);
  ov::RefHolder<IPKICertificate> certificate(Decoded(Certificate(FixtureUser::NationalM257)));
  ASSERT_TRUE(certificate);
  KeyOf(hOpened).SetOwnCertificate(certificate.get());
  SetWord(h, "CheckPrivateKey", 0);

  const Bytes hash = Pattern(32, 0x66);
  DWORD r = 99;
  for (ULONGLONG code : {2ull, 3ull, 4ull}) {
    SCOPED_TRACE(code);
    Value(hOpened, code, hash, &r);
    EXPECT_EQ(r, DWORD(OV_ERROR_NOT_SUPPORTED));
  }
  AlgorithmParametersBinding* pBinding = KeyOf(hOpened).GetNationalBinding();
  ASSERT_NE(pBinding, nullptr);
  ASSERT_EQ(pBinding->SetKeyDevice(&device), 0u);
  const Bytes signature = Value(hOpened, 1, hash, &r);
  pBinding->SetKeyDevice(nullptr);
  ASSERT_EQ(r, 0u);
  EXPECT_EQ(device.Count(2), 1) << "the device signed";
  EXPECT_EQ(VerifyBareSignature(certificate.get(), hash.data(), signature.data(), (DWORD)signature.size()), 0u);
  Value(hOpened, 1, hash, &r);
  EXPECT_EQ(r, DWORD(OV_ERROR_CRYPTO)) << "without its device nothing signs";
}

}  // namespace
