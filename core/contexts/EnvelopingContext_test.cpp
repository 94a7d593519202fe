// ov: own unit (file-local names shared with other files)
// Enveloping and developing on private-key contexts in a started library
// over the shared signing fixtures: national users A, B and C of one
// authority (A envelopes, B and C develop, each from a key context of its
// own, while the library's current key may be another), the global forms
// as peers in both directions, RSA envelopes against `openssl cms`, damaged
// envelopes and wrong recipients refused with nothing handed out, password
// records that openssl opens, and the sender and recipients of an envelope
// told on a library context.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/signing/SigningExportFrame.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

const Bytes kContent = [] {
  Bytes b;
  for (int i = 0; i < 3000; ++i) b.push_back((uint8_t)(i * 29 + 3));
  return b;
}();

class EnvelopingContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_fixtures = SigningFixtures::Get(&s_why); }
  void SetUp() override {
    ASSERT_NE(s_fixtures, nullptr) << s_why;
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + s_fixtures->StoreDir() + "/* " + s_fixtures->EnvelopingStoreDir() +
                          "/* store/"));
    ASSERT_TRUE(filestoretest::UseRealFileStore());
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 1, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_EQ(OVCtxCreate(&h), 0u);
  }
  void TearDown() override {
    for (void* k : m_keys) OVCtxFreePrivateKey(k);
    OVCtxFree(h);
    OVResetPrivateKey();
    filestoretest::StopLibrary();
  }

  static Bytes Cert(FixtureUser user) { return SigningFixtures::Read(s_fixtures->Certificate(user)); }
  static Bytes AgreementCert(FixtureUser user) {
    return SigningFixtures::Read(s_fixtures->AgreementCertificate(user));
  }
  // A key context of h for the user, freed after the test.
  void* Key(FixtureUser user) {
    void* hKey = nullptr;
    EXPECT_EQ(OVCtxReadPrivateKeyFile(h, s_fixtures->Container(user, FixtureContainer::PFX).c_str(),
                                      SigningFixtures::Password(), &hKey, nullptr),
              0u);
    if (hKey != nullptr) m_keys.push_back(hKey);
    return hKey;
  }
  static DWORD ReadGlobalKey(FixtureUser user) {
    OVResetPrivateKey();
    return OVReadPrivateKeyFile(s_fixtures->Container(user, FixtureContainer::PFX).c_str(),
                                SigningFixtures::Password(), nullptr);
  }
  Bytes TakeCtx(BYTE* p, ULONGLONG n) {
    Bytes b(p, p + n);
    OVCtxFreeMemory(h, p);
    return b;
  }
  static Bytes Take(BYTE* p, DWORD n) {
    Bytes b(p, p + n);
    OVFreeMemory(p);
    return b;
  }

  struct Recipients {
    std::vector<const BYTE*> pointers;
    std::vector<ULONGLONG> lengths;
    explicit Recipients(const std::vector<const Bytes*>& certs) {
      for (const Bytes* c : certs) {
        pointers.push_back(c->data());
        lengths.push_back(c->size());
      }
    }
  };
  DWORD Envelop(void* hKey, const std::vector<const Bytes*>& certs, DWORD bSign, bool bDynamic, Bytes* pOut,
                const Bytes& content = kContent) {
    Recipients r(certs);
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    const DWORD e =
        bDynamic ? OVCtxEnvelopDataWithDynamicKey(hKey, certs.size(), r.pointers.data(), r.lengths.data(), 1, bSign,
                                                  0, content.data(), content.size(), &p, &n)
                 : OVCtxEnvelopData(hKey, certs.size(), r.pointers.data(), r.lengths.data(), 1, bSign, 0,
                                    content.data(), content.size(), &p, &n);
    if (e == 0) *pOut = TakeCtx(p, n);
    return e;
  }
  // A develop on the key context: the output stays as it was on failure.
  DWORD Develop(void* hKey, const Bytes& envelope, Bytes* pData, OrvelSenderInfo* pInfo = nullptr) {
    BYTE* p = reinterpret_cast<BYTE*>(this);
    ULONGLONG n = 12345;
    const DWORD r = OVCtxDevelopData(hKey, nullptr, envelope.data(), envelope.size(), nullptr, 0, &p, &n, pInfo);
    if (r == 0) {
      *pData = TakeCtx(p, n);
    } else {
      EXPECT_EQ(p, reinterpret_cast<BYTE*>(this)) << "a failed develop hands nothing out";
      EXPECT_EQ(n, 12345u);
    }
    return r;
  }
  bool OpenSSL(const std::string& command) { return m_dir.Run(command + " 2>/dev/null"); }

  static const SigningFixtures* s_fixtures;
  static std::string s_why;
  settingstest::TempSettingsFile m_settings{"envelopingcontext"};
  ovtest::TempFolder m_dir{"envelopingcontext_"};
  void* h = nullptr;
  std::vector<void*> m_keys;
};
const SigningFixtures* EnvelopingContext::s_fixtures = nullptr;
std::string EnvelopingContext::s_why;

// A's key context envelopes for B and C (signed or not, its own key or a
// one-time one); B's and C's key contexts each develop it, and so does the
// global develop with B as the current key; what the global form envelopes
// develops on B's key context. The signer is the sender; an unsigned
// envelope (a one-time key) names none, and the developer's own
// certificate stands as its sender.
TEST_F(EnvelopingContext, ContextAndGlobalFormsDevelopEachOthersEnvelopes) {
  const Bytes b = AgreementCert(FixtureUser::NationalM257B), c = AgreementCert(FixtureUser::NationalM257C);
  void* hA = Key(FixtureUser::NationalM257);
  void* hB = Key(FixtureUser::NationalM257B);
  void* hC = Key(FixtureUser::NationalM257C);
  ASSERT_TRUE(hA && hB && hC);
  struct Made {
    DWORD bSign;
    Bytes envelope;
  };
  std::vector<Made> made;
  for (DWORD bSign : {0u, 1u})
    for (bool bDynamic : {false, true}) {
      Bytes envelope;
      ASSERT_EQ(Envelop(hA, {&b, &c}, bSign, bDynamic, &envelope), 0u) << bSign << bDynamic;
      made.push_back({bSign, envelope});
    }
  // The global form, A the current key.
  ASSERT_EQ(ReadGlobalKey(FixtureUser::NationalM257), 0u);
  const BYTE* pointer = b.data();
  DWORD length = (DWORD)b.size();
  for (BOOL bSign : {FALSE, TRUE}) {
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVEnvelopDataToRecipients(1, &pointer, &length, bSign, kContent.data(), (DWORD)kContent.size(), nullptr,
                                        &p, &n),
              0u);
    made.push_back({DWORD(bSign), Take(p, n)});
  }

  // The current key is now B: the key contexts do not depend on it.
  ASSERT_EQ(ReadGlobalKey(FixtureUser::NationalM257B), 0u);
  for (size_t i = 0; i < made.size(); ++i) {
    const Made& m = made[i];
    SCOPED_TRACE(i);
    const bool bToC = i < 4;
    for (void* hKey : {hB, hC}) {
      if (hKey == hC && !bToC) continue;
      Bytes data;
      OrvelSenderInfo info;
      memset(&info, 0x5A, sizeof info);
      ASSERT_EQ(Develop(hKey, m.envelope, &data, &info), 0u);
      EXPECT_EQ(data, kContent);
      ASSERT_EQ(info.isFilled, 1u);
      EXPECT_EQ(std::string(info.subjCN), SigningFixtures::CommonName(
                                              m.bSign ? FixtureUser::NationalM257
                                                      : (hKey == hB ? FixtureUser::NationalM257B
                                                                    : FixtureUser::NationalM257C)));
      OVCtxFreeSenderInfo(h, &info);
    }
    BYTE* p = nullptr;
    DWORD n = 0;
    OrvelSenderInfo global;
    memset(&global, 0x5A, sizeof global);
    ASSERT_EQ(OVDevelopData(nullptr, m.envelope.data(), (DWORD)m.envelope.size(), &p, &n, &global), 0u);
    EXPECT_EQ(Take(p, n), kContent);
    ASSERT_EQ(global.isFilled, 1u);
    EXPECT_EQ(std::string(global.subjCN),
              SigningFixtures::CommonName(m.bSign ? FixtureUser::NationalM257 : FixtureUser::NationalM257B));
    OVFreeSenderInfo(&global);
  }
  // Only to B: C is no recipient.
  Bytes data;
  EXPECT_EQ(Develop(hC, made.back().envelope, &data), 37u);
}

// The refusals of a develop, each handing nothing out: a changed byte of
// the encrypted key, of a signed content, of the last padded block; a key
// context that is no recipient; an envelope text that is no Base64.
TEST_F(EnvelopingContext, DamagedEnvelopesAndWrongRecipientsAreRefused) {
  const Bytes b = AgreementCert(FixtureUser::NationalM257B);
  void* hA = Key(FixtureUser::NationalM257);
  void* hB = Key(FixtureUser::NationalM257B);
  void* hC = Key(FixtureUser::NationalM257C);
  void* hRSA = Key(FixtureUser::RSA);
  void* hRecipient = Key(FixtureUser::RSAEncipherment);
  ASSERT_TRUE(hA && hB && hC && hRSA && hRecipient);
  Bytes signedEnvelope;
  ASSERT_EQ(Envelop(hA, {&b}, 1, false, &signedEnvelope), 0u);
  // B's encrypted key: 44 bytes under an OCTET STRING header before the
  // encrypted content.
  size_t at = 0;
  for (size_t i = 0; i + kContent.size() < signedEnvelope.size(); ++i)
    if (signedEnvelope[i] == 0x04 && signedEnvelope[i + 1] == 44) at = i + 2;
  ASSERT_NE(at, 0u);
  // An RSA envelope under triple DES: a bit changed in the block before the
  // last flips the same bit of the last pad byte.
  const Bytes rsa = Cert(FixtureUser::RSAEncipherment);
  const BYTE* pointer = rsa.data();
  const ULONGLONG length = rsa.size();
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  ASSERT_EQ(OVCtxEnvelopDataRSA(hRSA, 1, &pointer, &length, 4, 0, 0, kContent.data(), kContent.size(), &p, &n), 0u);
  const Bytes rsaEnvelope = TakeCtx(p, n);

  struct Case {
    const char* what;
    void* hKey;
    const Bytes* envelope;
    size_t where;  // the byte changed, or none
    DWORD code;
  } cases[] = {
      {"encrypted key", hB, &signedEnvelope, at + 3, 33u},
      {"signed content", hB, &signedEnvelope, signedEnvelope.size() / 2, 35u},
      {"padding", hRecipient, &rsaEnvelope, rsaEnvelope.size() - 9, 33u},
      {"not a recipient", hC, &signedEnvelope, SIZE_MAX, 37u},
      {"RSA key for a national envelope", hRecipient, &signedEnvelope, SIZE_MAX, 37u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = *c.envelope, data;
    if (c.where != SIZE_MAX) damaged[c.where] ^= 0x01;
    EXPECT_EQ(Develop(c.hKey, damaged, &data), c.code);
    // The file form writes nothing, and leaves an earlier output as it was.
    m_dir.Write("damaged.p7e", damaged);
    m_dir.Write("out.bin", {'o', 'l', 'd'});
    EXPECT_EQ(OVCtxDevelopFile(c.hKey, m_dir.Path("damaged.p7e").c_str(), nullptr, 0, m_dir.Path("out.bin").c_str(),
                               nullptr),
              c.code);
    EXPECT_EQ(m_dir.Read("out.bin"), Bytes({'o', 'l', 'd'}));
    EXPECT_TRUE(m_dir.Run("test $(ls | wc -l) -eq 3")) << "nothing left beside the output";
  }
  // The undamaged ones develop, as data and as files.
  Bytes data;
  EXPECT_EQ(Develop(hRecipient, rsaEnvelope, &data), 0u);
  EXPECT_EQ(data, kContent);
  m_dir.Write("good.p7e", signedEnvelope);
  OrvelSenderInfo info = {};
  ASSERT_EQ(OVCtxDevelopFile(hB, m_dir.Path("good.p7e").c_str(), nullptr, 0, m_dir.Path("out.bin").c_str(), &info),
            0u);
  EXPECT_EQ(m_dir.Read("out.bin"), kContent);
  EXPECT_EQ(info.isFilled, 1u);
  OVCtxFreeSenderInfo(h, &info);
  // A Base64 text takes the place of the bytes; one that does not decode is 33.
  p = nullptr;
  EXPECT_EQ(OVCtxDevelopData(hB, "not base64 !", signedEnvelope.data(), signedEnvelope.size(), nullptr, 0, &p, &n,
                             nullptr),
            33u);
  EXPECT_EQ(p, nullptr);
}

// "UseTessgatePrivateKey": a national key context holding a second (RSA)
// key read from its medium signs its RSA envelopes and RSA signature values
// with that key when the parameter is on; off, its own national key stands,
// which makes neither.
TEST_F(EnvelopingContext, TheSecondKeySignsTheRSAFormsWhenTheParameterAsks) {
  void* hA = Key(FixtureUser::NationalM257);
  void* hRSA = Key(FixtureUser::RSA);
  void* hRecipient = Key(FixtureUser::RSAEncipherment);
  ASSERT_TRUE(hA && hRSA && hRecipient);
  const Bytes rsa = Cert(FixtureUser::RSAEncipherment);
  const BYTE* pointer = rsa.data();
  const ULONGLONG length = rsa.size();
  auto envelop = [&](void* hKey, Bytes* pOut) {
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    const DWORD r = OVCtxEnvelopDataRSA(hKey, 1, &pointer, &length, 7, 1, 1, kContent.data(), kContent.size(), &p, &n);
    if (r == 0) *pOut = TakeCtx(p, n);
    EXPECT_EQ(r == 0, p != nullptr);
    return r;
  };
  auto signer = [&](const Bytes& envelope) {
    OrvelSenderInfo info = {};
    Bytes data;
    EXPECT_EQ(Develop(hRecipient, envelope, &data, &info), 0u);
    EXPECT_EQ(data, kContent);
    const std::string serial = info.isFilled && info.serial ? info.serial : "";
    OVCtxFreeSenderInfo(h, &info);
    return serial;
  };
  Bytes own;
  ASSERT_EQ(envelop(hRSA, &own), 0u);
  const std::string rsaSerial = signer(own);
  ASSERT_FALSE(rsaSerial.empty());

  OVPrivateKeyContext& second = *static_cast<OVPrivateKeyContext*>(hRSA);
  IPKIPrivateKey* pKey = second.GetPrivateKeyForUsage(0);
  IPKICertificate* pCertificate = second.GetCertificateForUsage(0);
  ASSERT_TRUE(pKey && pCertificate);
  pKey->AddRef();
  pCertificate->AddRef();
  static_cast<OVPrivateKeyContext*>(hA)->SetSecondKey(pKey, pCertificate);
  const Bytes hash(32, 0x5C);
  for (uint32_t use : {0u, 1u}) {
    SCOPED_TRACE(use);
    ASSERT_EQ(OVCtxSetParameter(h, "UseTessgatePrivateKey", &use, sizeof use), 0u);
    Bytes envelope;
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    const DWORD rValue = OVCtxGetSignValue(hA, 2, hash.data(), hash.size(), &p, &n);
    const Bytes value = rValue == 0 ? TakeCtx(p, n) : Bytes();
    if (use == 0) {
      EXPECT_NE(envelop(hA, &envelope), 0u);
      EXPECT_NE(rValue, 0u);
      continue;
    }
    ASSERT_EQ(envelop(hA, &envelope), 0u);
    EXPECT_EQ(signer(envelope), rsaSerial);
    ASSERT_EQ(rValue, 0u);
    // PKCS #1 v1.5 is deterministic: the RSA user's own value.
    p = nullptr;
    ASSERT_EQ(OVCtxGetSignValue(hRSA, 2, hash.data(), hash.size(), &p, &n), 0u);
    EXPECT_EQ(value, TakeCtx(p, n));
  }
}

// RSA envelopes of a key context open in openssl; openssl's AES-256
// envelope to the RSA recipient develops on its key context.
TEST_F(EnvelopingContext, RSAEnvelopesAgainstOpenSSL) {
  void* hRSA = Key(FixtureUser::RSA);
  void* hRecipient = Key(FixtureUser::RSAEncipherment);
  ASSERT_TRUE(hRSA && hRecipient);
  const std::string pem = s_fixtures->CertificatePem(FixtureUser::RSAEncipherment);
  const std::string key = s_fixtures->PrivateKeyPem(FixtureUser::RSAEncipherment);
  const Bytes rsa = Cert(FixtureUser::RSAEncipherment);
  const BYTE* pointer = rsa.data();
  const ULONGLONG length = rsa.size();
  for (DWORD algorithm : {4u, 7u}) {
    SCOPED_TRACE(algorithm);
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    ASSERT_EQ(
        OVCtxEnvelopDataRSA(hRSA, 1, &pointer, &length, algorithm, 0, 0, kContent.data(), kContent.size(), &p, &n),
        0u);
    m_dir.Write("ours.der", TakeCtx(p, n));
    ASSERT_TRUE(OpenSSL("openssl cms -decrypt -binary -inform DER -in ours.der -recip '" + pem + "' -inkey '" + key +
                        "' -out back.bin"));
    EXPECT_EQ(m_dir.Read("back.bin"), kContent);
  }
  m_dir.Write("content.bin", kContent);
  ASSERT_TRUE(OpenSSL("openssl cms -encrypt -binary -outform DER -aes256 -in content.bin -out theirs.der '" + pem +
                      "'"));
  Bytes data;
  ASSERT_EQ(Develop(hRecipient, m_dir.Read("theirs.der"), &data), 0u);
  EXPECT_EQ(data, kContent);
}

// A password record made on the recipient's key context for an envelope
// (ours, and openssl's) joins it and opens in openssl by the password, and
// here without any key; a national envelope's record opens here (openssl
// takes no GOST 28147 content).
TEST_F(EnvelopingContext, PasswordRecordsOpenInOpenSSLAndHere) {
  void* hRSA = Key(FixtureUser::RSA);
  void* hRecipient = Key(FixtureUser::RSAEncipherment);
  void* hA = Key(FixtureUser::NationalM257);
  void* hB = Key(FixtureUser::NationalM257B);
  ASSERT_TRUE(hRSA && hRecipient && hA && hB);
  const std::string pem = s_fixtures->CertificatePem(FixtureUser::RSAEncipherment);
  const Bytes rsa = Cert(FixtureUser::RSAEncipherment), b = AgreementCert(FixtureUser::NationalM257B);
  const BYTE* pointer = rsa.data();
  const ULONGLONG length = rsa.size();
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  ASSERT_EQ(OVCtxEnvelopDataRSA(hRSA, 1, &pointer, &length, 7, 0, 0, kContent.data(), kContent.size(), &p, &n), 0u);
  const Bytes ours = TakeCtx(p, n);
  m_dir.Write("content.bin", kContent);
  ASSERT_TRUE(OpenSSL("openssl cms -encrypt -binary -outform DER -aes256 -in content.bin -out theirs.der '" + pem +
                      "'"));
  const Bytes theirs = m_dir.Read("theirs.der");
  Bytes national;
  ASSERT_EQ(Envelop(hA, {&b}, 0, false, &national), 0u);

  struct Case {
    const char* what;
    void* hKey;
    const Bytes* envelope;
    bool bOpenSSL;
  } cases[] = {{"ours", hRecipient, &ours, true}, {"openssl's", hRecipient, &theirs, true},
               {"national", hB, &national, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(OVCtxMakePasswordRecipient(c.hKey, c.envelope->data(), c.envelope->size(), nullptr, 0, "record pass",
                                         &p, &n),
              0u);
    const Bytes record = TakeCtx(p, n);
    BYTE* pData = nullptr;
    DWORD dwData = 0;
    ASSERT_EQ(OVPasswordRecipientDevelopData(nullptr, c.envelope->data(), (DWORD)c.envelope->size(), nullptr,
                                             record.data(), (DWORD)record.size(), "record pass", &pData, &dwData,
                                             nullptr),
              0u);
    EXPECT_EQ(Take(pData, dwData), kContent);
    EXPECT_EQ(OVPasswordRecipientDevelopData(nullptr, c.envelope->data(), (DWORD)c.envelope->size(), nullptr,
                                             record.data(), (DWORD)record.size(), "other pass", &pData, &dwData,
                                             nullptr),
              33u);
    if (!c.bOpenSSL) continue;
    DWORD dwJoined = 0;
    ASSERT_EQ(OVAppendRecipient(nullptr, c.envelope->data(), (DWORD)c.envelope->size(), nullptr, record.data(),
                                (DWORD)record.size(), nullptr, &pData, &dwJoined),
              0u);
    m_dir.Write("joined.der", Take(pData, dwJoined));
    m_dir.Run("rm -f back.bin");
    ASSERT_TRUE(OpenSSL("openssl cms -decrypt -binary -inform DER -in joined.der -pwri_password 'record pass' "
                        "-out back.bin"));
    EXPECT_EQ(m_dir.Read("back.bin"), kContent);
  }
  // A key context that is no recipient makes no record.
  EXPECT_EQ(OVCtxMakePasswordRecipient(hB, ours.data(), ours.size(), nullptr, 0, "record pass", &p, &n), 37u);
}

// The refusals of the envelope forms, each before anything is made: no
// recipients (before the handle is looked at), an unknown handle, an
// unknown content cipher, a recipient that does not decode (reported as
// 33, returned as 2), an unknown recipient type. Cipher 9 envelopes.
TEST_F(EnvelopingContext, EnvelopeFormsRefuseWhatTheyCannotDo) {
  void* hA = Key(FixtureUser::NationalM257);
  void* hB = Key(FixtureUser::NationalM257B);
  ASSERT_TRUE(hA && hB);
  const Bytes b = AgreementCert(FixtureUser::NationalM257B);
  const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  void* hUnknown = reinterpret_cast<void*>(&m_dir);
  struct Case {
    const char* what;
    void* hKey;
    DWORD dwAlgorithm;
    const Bytes* cert;  // null: no recipients
    ULONGLONG qwType;
    DWORD code;
  } cases[] = {
      {"no recipients", hUnknown, 0, nullptr, 1, 2u},  {"unknown handle", hUnknown, 0, &b, 1, 2u},
      {"cipher 5", hA, 5, &b, 1, 2u},                  {"undecodable recipient", hA, 0, &junk, 1, 2u},
      {"recipient type 7", hA, 0, &b, 7, 2u},          {"type beyond 32 bits", hA, 0, &b, 0x100000001ULL, 2u},
      {"cipher 9", hA, 9, &b, 4, 0u},                  {"cipher 2", hA, 2, &b, 2, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BYTE* pointer = c.cert != nullptr ? c.cert->data() : nullptr;
    const ULONGLONG length = c.cert != nullptr ? c.cert->size() : 0;
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    ASSERT_EQ(OVCtxEnvelopDataWithSettingsEx(c.hKey, c.dwAlgorithm, c.cert != nullptr ? 1 : 0, &pointer, &length,
                                             c.qwType, 0, 0, 0, 1, 0, 0, kContent.data(), kContent.size(), &p, &n),
              c.code);
    if (c.code != 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    const Bytes envelope = TakeCtx(p, n);
    Bytes data;
    ASSERT_EQ(Develop(hB, envelope, &data), 0u);
    EXPECT_EQ(data, kContent);
  }
}

// The sender and the recipients of an envelope told on a library context,
// from data and from files alike.
TEST_F(EnvelopingContext, SenderAndRecipientsOfAnEnvelope) {
  void* hA = Key(FixtureUser::NationalM257);
  ASSERT_TRUE(hA);
  const Bytes b = AgreementCert(FixtureUser::NationalM257B), c = AgreementCert(FixtureUser::NationalM257C);
  Bytes envelope, dynamic;
  ASSERT_EQ(Envelop(hA, {&b, &c}, 0, false, &envelope), 0u);
  ASSERT_EQ(Envelop(hA, {&b}, 0, true, &dynamic), 0u);
  m_dir.Write("env.p7e", envelope);
  m_dir.Write("dynamic.p7e", dynamic);
  const std::string file = m_dir.Path("env.p7e"), dynamicFile = m_dir.Path("dynamic.p7e");

  for (bool bFile : {false, true}) {
    SCOPED_TRACE(bFile ? "file" : "data");
    auto sender = [&](const Bytes& env, const std::string& path, DWORD* pbDynamic, OrvelCertificateInfoEx** ppInfo,
                      BYTE** ppCert, ULONGLONG* pqwCert) {
      return bFile ? OVCtxGetFileSenderInfo(h, path.c_str(), b.data(), b.size(), pbDynamic, ppInfo, ppCert, pqwCert)
                   : OVCtxGetSenderInfo(h, env.data(), env.size(), b.data(), b.size(), pbDynamic, ppInfo, ppCert,
                                        pqwCert);
    };
    // The library's national envelopes carry the sender's key as an
    // originator public key, which reads as a one-time key: the flag
    // alone, the other outputs empty; no flag output is 2 (33 from files).
    for (const std::string* path : {&file, &dynamicFile}) {
      const Bytes& env = path == &file ? envelope : dynamic;
      DWORD bDynamic = 7;
      OrvelCertificateInfoEx* pInfo = reinterpret_cast<OrvelCertificateInfoEx*>(this);
      BYTE* pCert = reinterpret_cast<BYTE*>(this);
      ULONGLONG qwCert = 9;
      ASSERT_EQ(sender(env, *path, &bDynamic, &pInfo, &pCert, &qwCert), 0u);
      EXPECT_EQ(bDynamic, 1u);
      EXPECT_EQ(pInfo, nullptr);
      EXPECT_EQ(pCert, nullptr);
      EXPECT_EQ(qwCert, 0u);
      EXPECT_EQ(sender(env, *path, nullptr, &pInfo, &pCert, &qwCert), bFile ? 33u : 2u);
    }
    // A recipient certificate that does not decode.
    const Bytes junk = {0x30, 0x00};
    EXPECT_EQ(bFile ? OVCtxGetFileSenderInfo(h, file.c_str(), junk.data(), junk.size(), nullptr, nullptr, nullptr,
                                             nullptr)
                    : OVCtxGetSenderInfo(h, envelope.data(), envelope.size(), junk.data(), junk.size(), nullptr,
                                         nullptr, nullptr, nullptr),
              33u);

    ULONGLONG qwCount = 0;
    ASSERT_EQ(bFile ? OVCtxGetFileRecipientsCount(h, file.c_str(), &qwCount)
                    : OVCtxGetRecipientsCount(h, envelope.data(), envelope.size(), &qwCount),
              0u);
    // The sender is a recipient of its own envelope too.
    EXPECT_EQ(qwCount, 3u);
    auto info = [&](ULONGLONG i, DWORD* pKind, char** ppIssuer, char** ppSerial, char** ppKeyId) {
      return bFile ? OVCtxGetFileRecipientInfo(h, i, file.c_str(), pKind, ppIssuer, ppSerial, ppKeyId)
                   : OVCtxGetRecipientInfo(h, i, envelope.data(), envelope.size(), pKind, ppIssuer, ppSerial,
                                           ppKeyId);
    };
    for (ULONGLONG i = 0; i < 3; ++i) {
      DWORD dwKind = 0;
      char *issuer = nullptr, *serial = nullptr, *keyId = nullptr;
      ASSERT_EQ(info(i, &dwKind, &issuer, &serial, &keyId), 0u);
      if (dwKind == 1) {
        ASSERT_TRUE(issuer && serial);
        EXPECT_EQ(keyId, nullptr);
      } else {
        ASSERT_EQ(dwKind, 2u);
        ASSERT_NE(keyId, nullptr);
        EXPECT_EQ(strlen(keyId), 96u);
        EXPECT_EQ(keyId[95], ' ');
        EXPECT_TRUE(issuer == nullptr && serial == nullptr);
      }
      for (char* text : {issuer, serial, keyId}) OVCtxFreeMemory(h, text);
    }
    DWORD dwKind = 0;
    EXPECT_EQ(info(3, &dwKind, nullptr, nullptr, nullptr), 33u);
    EXPECT_EQ(info(0, nullptr, nullptr, nullptr, nullptr), 2u);
  }
  // An unknown library context handle.
  ULONGLONG qwCount = 0;
  EXPECT_EQ(OVCtxGetRecipientsCount(&m_dir, envelope.data(), envelope.size(), &qwCount), 2u);
}

// Files both ways with the global forms; a record for another certificate
// made on a recipient's key context lets that certificate's key context
// develop; new data for the recipients of an envelope without content.
TEST_F(EnvelopingContext, FilesOtherRecipientsAndAppendedData) {
  void* hA = Key(FixtureUser::NationalM257);
  void* hB = Key(FixtureUser::NationalM257B);
  void* hC = Key(FixtureUser::NationalM257C);
  ASSERT_TRUE(hA && hB && hC);
  const Bytes b = AgreementCert(FixtureUser::NationalM257B), c = AgreementCert(FixtureUser::NationalM257C);
  m_dir.Write("content.bin", kContent);
  Recipients toB({&b});
  ASSERT_EQ(OVCtxEnvelopFile(hA, 1, toB.pointers.data(), toB.lengths.data(), 1, 1, 0,
                             m_dir.Path("content.bin").c_str(), m_dir.Path("env.p7e").c_str()),
            0u);
  // The input itself is never the output.
  EXPECT_EQ(OVCtxEnvelopFile(hA, 1, toB.pointers.data(), toB.lengths.data(), 1, 1, 0,
                             m_dir.Path("content.bin").c_str(), m_dir.Path("content.bin").c_str()),
            2u);
  EXPECT_EQ(m_dir.Read("content.bin"), kContent);
  EXPECT_EQ(OVCtxDevelopFile(hB, m_dir.Path("env.p7e").c_str(), nullptr, 0, m_dir.Path("env.p7e").c_str(), nullptr),
            2u);
  ASSERT_EQ(ReadGlobalKey(FixtureUser::NationalM257B), 0u);
  ASSERT_EQ(OVDevelopFile(m_dir.Path("env.p7e").c_str(), m_dir.Path("global.bin").c_str(), nullptr), 0u);
  EXPECT_EQ(m_dir.Read("global.bin"), kContent);
  ASSERT_EQ(ReadGlobalKey(FixtureUser::NationalM257), 0u);
  const BYTE* pointer = b.data();
  DWORD length = (DWORD)b.size();
  ASSERT_EQ(OVEnvelopFileToRecipients(1, &pointer, &length, TRUE, m_dir.Path("content.bin").c_str(),
                                      m_dir.Path("global.p7e").c_str()),
            0u);
  OrvelSenderInfo info = {};
  ASSERT_EQ(OVCtxDevelopFile(hB, m_dir.Path("global.p7e").c_str(), nullptr, 0, m_dir.Path("back.bin").c_str(), &info),
            0u);
  EXPECT_EQ(m_dir.Read("back.bin"), kContent);
  EXPECT_EQ(info.isFilled, 1u);
  OVCtxFreeSenderInfo(h, &info);

  // C's record from B's key context joins the envelope.
  const Bytes envelope = m_dir.Read("env.p7e");
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  ASSERT_EQ(OVCtxMakeOtherRecipient(hB, envelope.data(), envelope.size(), c.data(), c.size(), &p, &n), 0u);
  const Bytes record = TakeCtx(p, n);
  Bytes data;
  EXPECT_EQ(Develop(hC, envelope, &data), 37u);
  BYTE* pJoined = nullptr;
  DWORD dwJoined = 0;
  ASSERT_EQ(OVAppendRecipient(nullptr, envelope.data(), (DWORD)envelope.size(), nullptr, record.data(),
                              (DWORD)record.size(), nullptr, &pJoined, &dwJoined),
            0u);
  ASSERT_EQ(Develop(hC, Take(pJoined, dwJoined), &data), 0u);
  EXPECT_EQ(data, kContent);

  // An envelope for B and C without content: its header, made with B's key.
  Bytes unsignedEnvelope;
  ASSERT_EQ(Envelop(hA, {&b, &c}, 0, false, &unsignedEnvelope), 0u);
  const Bytes more = {'m', 'o', 'r', 'e', 0, 1, 2};
  EXPECT_EQ(OVCtxEnvelopAppendData(hB, more.data(), more.size(), nullptr, 0, unsignedEnvelope.data(),
                                   unsignedEnvelope.size(), &p, &n),
            2u)
      << "an envelope with content takes none";
  ASSERT_EQ(ReadGlobalKey(FixtureUser::NationalM257B), 0u);
  const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
  ASSERT_TRUE(held.Complete());
  Blob in = {(DWORD)unsignedEnvelope.size(), const_cast<BYTE*>(unsignedEnvelope.data())}, header = {0, nullptr};
  IPKIEnvelopedData* pOpened = nullptr;
  ASSERT_EQ(OpenEnvelopedData(&in, held.Key(), held.Certificate(), nullptr, &pOpened, nullptr, nullptr, 0), 0u);
  ASSERT_TRUE(ThePKIFormats()->PrepareEnvelopedDataForAppend(pOpened));
  ASSERT_EQ(FinishEnvelopedData(pOpened, &header), 0u);
  pOpened->Release();
  const Bytes empty(header.data, header.data + header.length);
  ThePKIFormats()->FreeBlob(&header);
  ASSERT_EQ(OVCtxEnvelopAppendData(hB, more.data(), more.size(), nullptr, 0, empty.data(), empty.size(), &p, &n), 0u);
  ASSERT_EQ(Develop(hC, TakeCtx(p, n), &data), 0u);
  EXPECT_EQ(data, more);
  m_dir.Write("more.bin", more);
  m_dir.Write("empty.p7e", empty);
  ASSERT_EQ(OVCtxEnvelopAppendFile(hC, m_dir.Path("more.bin").c_str(), nullptr, 0, m_dir.Path("empty.p7e").c_str(),
                                   m_dir.Path("appended.p7e").c_str()),
            0u);
  ASSERT_EQ(Develop(hB, m_dir.Read("appended.p7e"), &data), 0u);
  EXPECT_EQ(data, more);
  void* hRSA = Key(FixtureUser::RSA);
  ASSERT_NE(hRSA, nullptr);
  EXPECT_EQ(OVCtxEnvelopAppendData(hRSA, more.data(), more.size(), nullptr, 0, empty.data(), empty.size(), &p, &n),
            37u);
}

}  // namespace

namespace {

// The recipient check takes the two options and the skip flag leaves it
// out: without its authority's CRL the RSA recipient's check fails with the
// check's code; told not to look at CRLs, or not checked at all, it gets as
// far as the adder, which gives a national envelope no RSA recipient. No
// network is asked for (option 1).
TEST_F(EnvelopingContext, RecipientCheckTakesItsOptionsOrIsLeftOut) {
  OVCtxFree(h);
  h = nullptr;
  filestoretest::StopLibrary();
  ASSERT_TRUE(m_dir.Run("rm store/CA-rsa-Full.crl"));
  ASSERT_EQ(OVInitialize(), 0u);
  ASSERT_EQ(OVCtxCreate(&h), 0u);
  void* hA = Key(FixtureUser::NationalM257);
  ASSERT_TRUE(hA);
  const Bytes rsa = Cert(FixtureUser::RSAEncipherment);
  const BYTE* pointer = rsa.data();
  const ULONGLONG length = rsa.size();
  auto envelop = [&](DWORD dwNoCRLCheck, DWORD bSkip) {
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    const DWORD r = OVCtxEnvelopDataWithSettings(hA, 1, &pointer, &length, 1, 1, dwNoCRLCheck, bSkip, 0, 0, 0,
                                                 kContent.data(), kContent.size(), &p, &n);
    EXPECT_EQ(p, nullptr);
    return r;
  };
  const DWORD dwChecked = envelop(0, 0), dwUnchecked = envelop(0, 1);
  EXPECT_NE(dwChecked, 0u);
  EXPECT_NE(dwUnchecked, 0u);
  EXPECT_NE(dwChecked, dwUnchecked) << "the check's own code " << dwChecked;
  EXPECT_EQ(envelop(1, 0), dwUnchecked);
}

}  // namespace
