// The enveloping and developing exports in a started library over the shared
// signing fixtures: national users A, B and C of one authority on M257 and
// M431 (B develops what A enveloped, C is no recipient), RSA envelopes
// against `openssl cms -decrypt`, openssl's envelopes (key transport and
// password recipients) developed here, recipient records, and new data for
// the recipients of an envelope without content.

#include <gtest/gtest.h>

#include <codecvt>
#include <cstring>
#include <locale>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "cms/envelopes/EnvelopeRecipientRecords.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/signing/SigningExportFrame.h"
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
  for (int i = 0; i < 3000; ++i) b.push_back((uint8_t)(i * 31 + 7));
  return b;
}();

// The texts the operator would be shown, kept while UI mode is on.
std::vector<std::string>& Shown() {
  static std::vector<std::string> s_shown;
  return s_shown;
}
int RecordBox(LPCWSTR pszText, LPCWSTR, UINT, void*) {
  std::wstring_convert<std::codecvt_utf8<wchar_t>> utf8;
  Shown().push_back(utf8.to_bytes(pszText));
  return IDOK;
}

class Enveloping : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_fixtures = SigningFixtures::Get(&s_why); }
  void SetUp() override {
    ASSERT_NE(s_fixtures, nullptr) << s_why;
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + s_fixtures->StoreDir() + "/* " + s_fixtures->EnvelopingStoreDir() +
                          "/* store/"));
    ASSERT_TRUE(filestoretest::UseRealFileStore());
    Start();
  }
  void TearDown() override {
    WPSetMessageBoxHandler(nullptr, nullptr);
    filestoretest::StopLibrary();
  }
  void Start() {
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 1, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
  }
  static Bytes Cert(FixtureUser user) { return SigningFixtures::Read(s_fixtures->Certificate(user)); }
  static Bytes AgreementCert(FixtureUser user) {
    return SigningFixtures::Read(s_fixtures->AgreementCertificate(user));
  }
  // The PFX holds both national keys (the own container one only).
  static DWORD ReadKey(FixtureUser user) {
    OVResetPrivateKey();
    return OVReadPrivateKeyFile(s_fixtures->Container(user, FixtureContainer::PFX).c_str(),
                                SigningFixtures::Password(), nullptr);
  }
  static Bytes Take(BYTE* p, DWORD n) {
    Bytes b(p, p + n);
    OVFreeMemory(p);
    return b;
  }
  // The issuer text and hex serial of a certificate as the library gives them.
  static void IssuerAndSerial(const Bytes& der, std::string* pIssuer, std::string* pSerial) {
    OrvelCertificateInfoEx* pInfo = nullptr;
    ASSERT_EQ(OVParseCertificateEx(der.data(), (DWORD)der.size(), &pInfo), 0u);
    const char* issuer = pInfo->issuer;
    const char* serial = pInfo->serial;
    *pIssuer = issuer;
    *pSerial = serial;
    OVFreeCertificateInfoEx(pInfo);
  }
  // A multi-string list of one text.
  static std::string List(const std::string& text) { return text + std::string(2, '\0'); }

  static DWORD ToRecipients(const std::vector<Bytes>& certs, BOOL bSign, bool bDynamic, Bytes* pOut,
                            const Bytes& content = kContent) {
    std::vector<const BYTE*> pointers;
    std::vector<DWORD> lengths;
    for (const Bytes& c : certs) {
      pointers.push_back(c.data());
      lengths.push_back((DWORD)c.size());
    }
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = bDynamic ? OVEnvelopDataToRecipientsWithDynamicKey((DWORD)certs.size(), pointers.data(),
                                                                      lengths.data(), bSign, FALSE, content.data(),
                                                                      (DWORD)content.size(), nullptr, &p, &n)
                             : OVEnvelopDataToRecipients((DWORD)certs.size(), pointers.data(), lengths.data(), bSign,
                                                         content.data(), (DWORD)content.size(), nullptr, &p, &n);
    if (r == 0) *pOut = Take(p, n);
    return r;
  }
  static DWORD Develop(const Bytes& envelope, Bytes* pData, OrvelSenderInfo* pInfo = nullptr) {
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVDevelopData(nullptr, envelope.data(), (DWORD)envelope.size(), &p, &n, pInfo);
    if (r == 0) *pData = Take(p, n);
    return r;
  }
  bool OpenSSL(const std::string& command) { return m_dir.Run(command + " 2>/dev/null"); }

  static const SigningFixtures* s_fixtures;
  static std::string s_why;
  settingstest::TempSettingsFile m_settings{"enveloping"};
  ovtest::TempFolder m_dir{"enveloping_"};
};
const SigningFixtures* Enveloping::s_fixtures = nullptr;
std::string Enveloping::s_why;

struct Pair {
  FixtureUser a, b;
};

// A envelopes for B (signed and unsigned, its own key and a one-time one,
// by certificate and by issuer and serial); B develops the same bytes, the
// sender known from the signature, or B's own certificate for an unsigned
// one; C is not a recipient.
TEST_F(Enveloping, NationalRecipientDevelopsAndOthersAreRefused) {
  for (const Pair& pair : {Pair{FixtureUser::NationalM257, FixtureUser::NationalM257B},
                           Pair{FixtureUser::NationalM431, FixtureUser::NationalM431B}}) {
    SCOPED_TRACE(SigningFixtures::Name(pair.a));
    const Bytes b = AgreementCert(pair.b);
    std::string issuer, serial;
    IssuerAndSerial(b, &issuer, &serial);
    struct Made {
      BOOL bSigned;
      Bytes envelope;
    };
    std::vector<Made> made;
    ASSERT_EQ(ReadKey(pair.a), 0u);
    for (BOOL bSign : {FALSE, TRUE})
      for (bool bDynamic : {false, true}) {
        Bytes envelope;
        ASSERT_EQ(ToRecipients({b}, bSign, bDynamic, &envelope), 0u) << bSign << bDynamic;
        EXPECT_TRUE(OVIsEnvelopedData(envelope.data(), (DWORD)envelope.size()));
        made.push_back({bSign, envelope});
      }
    for (BOOL bSign : {FALSE, TRUE}) {
      const std::string issuers = List(issuer), serials = List(serial);
      BYTE* p = nullptr;
      DWORD n = 0;
      ASSERT_EQ(OVEnvelopDataEx(issuers.data(), serials.data(), bSign, kContent.data(), (DWORD)kContent.size(),
                                nullptr, &p, &n),
                0u);
      made.push_back({bSign, Take(p, n)});
    }
    // An unknown algorithm is refused once the sender checks have passed.
    const BYTE* pointer = b.data();
    DWORD length = (DWORD)b.size();
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVEnvelopDataToRecipientsWithSettingsEx(3, 1, &pointer, &length, FALSE, kContent.data(),
                                                      (DWORD)kContent.size(), FALSE, FALSE, FALSE, FALSE, nullptr,
                                                      &p, &n),
              2u);
    ASSERT_EQ(OVEnvelopDataToRecipientsWithSettingsEx(9, 1, &pointer, &length, FALSE, kContent.data(),
                                                      (DWORD)kContent.size(), FALSE, FALSE, FALSE, FALSE, nullptr,
                                                      &p, &n),
              0u);
    made.push_back({FALSE, Take(p, n)});

    ASSERT_EQ(ReadKey(pair.b), 0u);
    for (const Made& m : made) {
      Bytes data;
      OrvelSenderInfo info;
      memset(&info, 0x5A, sizeof info);
      ASSERT_EQ(Develop(m.envelope, &data, &info), 0u) << m.bSigned;
      EXPECT_EQ(data, kContent);
      // An unsigned envelope names no sender: the own certificate stands.
      ASSERT_EQ(info.isFilled, 1u);
      const char* cn = info.subjCN;
      EXPECT_EQ(std::string(cn ? cn : ""), SigningFixtures::CommonName(m.bSigned ? pair.a : pair.b));
      EXPECT_EQ(info.isTimeAvail, m.bSigned ? 1 : 0);
      OVFreeSenderInfo(&info);
    }
    if (pair.a == FixtureUser::NationalM257) {
      ASSERT_EQ(ReadKey(FixtureUser::NationalM257C), 0u);
      Bytes data;
      EXPECT_EQ(Develop(made.front().envelope, &data), 37u);
    }
  }
}

// A damaged wrapped key is refused; so is a changed content of a signed
// envelope (the signature no longer checks).
TEST_F(Enveloping, DamagedEnvelopesAreRefused) {
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  Bytes envelope;
  ASSERT_EQ(ToRecipients({AgreementCert(FixtureUser::NationalM257B)}, TRUE, false, &envelope), 0u);
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257B), 0u);
  // The encrypted keys are 44 bytes each under an OCTET STRING header; B's
  // comes last before the encrypted content (longer than the data).
  size_t at = 0;
  for (size_t i = 0; i + kContent.size() < envelope.size(); ++i)
    if (envelope[i] == 0x04 && envelope[i + 1] == 44) at = i + 2;
  ASSERT_NE(at, 0u);
  struct Case {
    size_t where;
    DWORD code;
  } cases[] = {{at + 3, 33u}, {envelope.size() / 2, 35u}};
  for (const Case& c : cases) {
    Bytes damaged = envelope, data;
    damaged[c.where] ^= 0x40;
    EXPECT_EQ(Develop(damaged, &data), c.code) << c.where;
  }
}

// An own certificate without a key-agreement certificate cannot envelope:
// 50 and the key-agreement text.
TEST_F(Enveloping, SenderWithoutKeyAgreementIsRefusedWithItsText) {
  filestoretest::StopLibrary();
  ASSERT_TRUE(m_dir.Run("rm -f store/" + std::string(SigningFixtures::Name(FixtureUser::NationalM257)) + "-ka.cer"));
  Start();
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  OVSetUIMode(TRUE);
  WPSetMessageBoxHandler(RecordBox, nullptr);
  Shown().clear();
  Bytes envelope;
  EXPECT_EQ(ToRecipients({AgreementCert(FixtureUser::NationalM257B)}, FALSE, false, &envelope), 50u);
  OVSetUIMode(FALSE);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_NE(Shown()[0].find("протоколу розподілу ключів"), std::string::npos) << Shown()[0];
}

// RSA envelopes (content ciphers 4 to 7) open in openssl to the same bytes
// and develop here for the recipient.
TEST_F(Enveloping, RSAEnvelopesOpenInOpenSSL) {
  m_dir.Write("content.bin", kContent);
  const Bytes recipient = Cert(FixtureUser::RSAEncipherment);
  const BYTE* pointer = recipient.data();
  DWORD length = (DWORD)recipient.size();
  for (DWORD algorithm : {4u, 5u, 6u, 7u}) {
    SCOPED_TRACE(algorithm);
    ASSERT_EQ(ReadKey(FixtureUser::RSA), 0u);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVEnvelopDataToRecipientsRSA(algorithm, 1, &pointer, &length, FALSE, kContent.data(),
                                           (DWORD)kContent.size(), nullptr, &p, &n),
              0u);
    const Bytes envelope = Take(p, n);
    m_dir.Write("rsa.der", envelope);
    ASSERT_TRUE(OpenSSL("openssl cms -decrypt -binary -inform DER -in rsa.der -recip '" +
                        s_fixtures->CertificatePem(FixtureUser::RSAEncipherment) + "' -inkey '" +
                        s_fixtures->PrivateKeyPem(FixtureUser::RSAEncipherment) + "' -out back.bin"));
    EXPECT_EQ(m_dir.Read("back.bin"), kContent);
    ASSERT_EQ(ReadKey(FixtureUser::RSAEncipherment), 0u);
    Bytes data;
    ASSERT_EQ(Develop(envelope, &data), 0u);
    EXPECT_EQ(data, kContent);
  }
  // No recipients: refused before any envelope is made.
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVEnvelopDataToRecipientsRSA(7, 0, &pointer, &length, FALSE, kContent.data(), (DWORD)kContent.size(),
                                         nullptr, &p, &n),
            2u);
}

// openssl's envelopes for the RSA recipient develop here; their recipients
// are reported; a changed encrypted key or a wrong padding is refused.
TEST_F(Enveloping, OpenSSLEnvelopesDevelopAndNameTheirRecipients) {
  m_dir.Write("content.bin", kContent);
  const std::string pem = s_fixtures->CertificatePem(FixtureUser::RSAEncipherment);
  const std::string other = s_fixtures->CertificatePem(FixtureUser::RSA);
  ASSERT_EQ(ReadKey(FixtureUser::RSAEncipherment), 0u);
  for (const char* cipher : {"-aes128", "-aes256", "-des3"}) {
    SCOPED_TRACE(cipher);
    ASSERT_TRUE(OpenSSL(std::string("openssl cms -encrypt -binary -outform DER ") + cipher +
                        " -in content.bin -out env.der '" + other + "' '" + pem + "'"));
    const Bytes envelope = m_dir.Read("env.der");
    Bytes data;
    OrvelSenderInfo info;
    memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(Develop(envelope, &data, &info), 0u);
    EXPECT_EQ(data, kContent);
    // Unsigned and with no sender given: the own certificate stands as it.
    ASSERT_EQ(info.isFilled, 1u);
    EXPECT_EQ(std::string(info.subjCN), SigningFixtures::CommonName(FixtureUser::RSAEncipherment));
    OVFreeSenderInfo(&info);

    DWORD count = 0;
    ASSERT_EQ(OVGetRecipientsCount(nullptr, envelope.data(), (DWORD)envelope.size(), &count), 0u);
    EXPECT_EQ(count, 2u);
    DWORD kind = 0;
    char *issuer = nullptr, *serial = nullptr, *keyId = nullptr;
    ASSERT_EQ(OVGetRecipientInfo(1, nullptr, envelope.data(), (DWORD)envelope.size(), &kind, &issuer, &serial,
                                 &keyId),
              0u);
    EXPECT_EQ(kind, 1u);
    EXPECT_NE(std::string(issuer).find("Fixture rsa CA"), std::string::npos) << issuer;
    ASSERT_TRUE(m_dir.Run("openssl x509 -in '" + pem + "' -noout -serial > serial.txt"));
    const Bytes line = m_dir.Read("serial.txt");
    std::string want(line.begin() + 7, line.end() - 1);  // "serial=...\n"
    EXPECT_EQ(want.size() % 2, 0u);
    EXPECT_NE(std::string(serial).find(want), std::string::npos) << serial << " " << want;
    EXPECT_EQ(keyId, nullptr);
    OVFreeMemory(issuer);
    OVFreeMemory(serial);
    EXPECT_EQ(OVGetRecipientInfo(2, nullptr, envelope.data(), (DWORD)envelope.size(), &kind, nullptr, nullptr,
                                 nullptr),
              33u);
  }
  // The last (triple-DES) envelope with a bit changed in the block before
  // the last: that flips the same bit of the last pad byte, and the padding
  // no longer checks. A changed last block would decrypt to noise, whose
  // padding passes now and then.
  Bytes damaged = m_dir.Read("env.der");
  damaged[damaged.size() - 9] ^= 0x01;
  Bytes data;
  EXPECT_EQ(Develop(damaged, &data), 33u);
}

// openssl's envelopes under algorithms this library does not take: not a
// damaged envelope (33) but 65534, reported with the algorithm's name.
TEST_F(Enveloping, OpenSSLEnvelopesOfAlgorithmsNotTakenNameThem) {
  m_dir.Write("content.bin", kContent);
  const std::string pem = s_fixtures->CertificatePem(FixtureUser::RSAEncipherment);
  ASSERT_EQ(ReadKey(FixtureUser::RSAEncipherment), 0u);
  struct Case {
    const char* options;
    const char* name;
  };
  const Case cases[] = {
      {"-aes256 -recip '%' -keyopt rsa_padding_mode:oaep", "RSAES-OAEP (1.2.840.113549.1.1.7)"},
      {"-aes-256-gcm -recip '%'", "AES-256-GCM (2.16.840.1.101.3.4.1.46)"},
      {"-aes-128-gcm -recip '%'", "AES-128-GCM (2.16.840.1.101.3.4.1.6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string options = c.options;
    options.replace(options.find('%'), 1, pem);
    ASSERT_TRUE(OpenSSL("openssl cms -encrypt -binary -outform DER " + options + " -in content.bin -out env.der"));
    const std::string named = std::string("Алгоритм ") + c.name + " не підтримується";
    OVSetUIMode(TRUE);
    WPSetMessageBoxHandler(RecordBox, nullptr);
    Shown().clear();
    Bytes data;
    EXPECT_EQ(Develop(m_dir.Read("env.der"), &data), 65534u);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_NE(Shown()[0].find(named), std::string::npos) << Shown()[0];
    Shown().clear();
    EXPECT_EQ(OVDevelopFile(m_dir.Path("env.der").c_str(), m_dir.Path("out.bin").c_str(), nullptr), 65534u);
    ASSERT_FALSE(Shown().empty());
    EXPECT_NE(Shown()[0].find(named), std::string::npos) << Shown()[0];
    OVSetUIMode(FALSE);
  }
}

// Password recipients both ways: openssl's develop here; a record of the
// recipient turned into a password record opens in openssl and here
// without any key.
TEST_F(Enveloping, PasswordRecipientsBothWays) {
  m_dir.Write("content.bin", kContent);
  ASSERT_TRUE(OpenSSL("openssl cms -encrypt -binary -outform DER -aes256 -pwri_password 'pass phrase 1' "
                      "-in content.bin -out pwri.der"));
  const Bytes theirs = m_dir.Read("pwri.der");
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVPasswordRecipientDevelopData(nullptr, theirs.data(), (DWORD)theirs.size(), nullptr, nullptr, 0,
                                           "pass phrase 1", &p, &n, nullptr),
            0u);
  EXPECT_EQ(Take(p, n), kContent);
  EXPECT_EQ(OVPasswordRecipientDevelopData(nullptr, theirs.data(), (DWORD)theirs.size(), nullptr, nullptr, 0,
                                           "pass phrase 2", &p, &n, nullptr),
            33u);

  // RSA (AES-256 content, for openssl) and national envelopes.
  const Bytes rsa = Cert(FixtureUser::RSAEncipherment), national = AgreementCert(FixtureUser::NationalM257B);
  ASSERT_EQ(ReadKey(FixtureUser::RSA), 0u);
  const BYTE* pointer = rsa.data();
  DWORD length = (DWORD)rsa.size();
  ASSERT_EQ(OVEnvelopDataToRecipientsRSA(7, 1, &pointer, &length, FALSE, kContent.data(), (DWORD)kContent.size(),
                                         nullptr, &p, &n),
            0u);
  const Bytes rsaEnvelope = Take(p, n);
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  Bytes nationalEnvelope;
  ASSERT_EQ(ToRecipients({national}, FALSE, false, &nationalEnvelope), 0u);

  struct Case {
    FixtureUser recipient;
    const Bytes* cert;
    const Bytes* envelope;
  } cases[] = {{FixtureUser::RSAEncipherment, &rsa, &rsaEnvelope},
               {FixtureUser::NationalM257B, &national, &nationalEnvelope}};
  for (const Case& c : cases) {
    SCOPED_TRACE(SigningFixtures::Name(c.recipient));
    ASSERT_EQ(OVGetRecipient(nullptr, c.envelope->data(), (DWORD)c.envelope->size(), c.cert->data(),
                             (DWORD)c.cert->size(), nullptr, &p, &n),
              0u);
    const Bytes record = Take(p, n);
    ASSERT_EQ(ReadKey(c.recipient), 0u);
    const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
    ASSERT_TRUE(held.Complete());
    IPKIPrivateKey* pKey = held.Key();
    IPKICertificate* pCertificate = held.Certificate();
    Blob in = {(DWORD)record.size(), const_cast<BYTE*>(record.data())}, out = {0, nullptr};
    ASSERT_EQ(MakePasswordRecipient(&in, nullptr, pKey, 0, pCertificate, "record pass", &out), 0u);
    const Bytes password(out.data, out.data + out.length);
    ThePKIFormats()->FreeBlob(&out);
    OVResetPrivateKey();
    ASSERT_EQ(OVPasswordRecipientDevelopData(nullptr, c.envelope->data(), (DWORD)c.envelope->size(), nullptr,
                                             password.data(), (DWORD)password.size(), "record pass", &p, &n, nullptr),
              0u);
    EXPECT_EQ(Take(p, n), kContent);
    if (c.recipient == FixtureUser::RSAEncipherment) {
      ASSERT_EQ(OVAppendRecipient(nullptr, c.envelope->data(), (DWORD)c.envelope->size(), nullptr, password.data(),
                                  (DWORD)password.size(), nullptr, &p, &n),
                0u);
      m_dir.Write("ours.der", Take(p, n));
      ASSERT_TRUE(OpenSSL("openssl cms -decrypt -binary -inform DER -in ours.der -pwri_password 'record pass' "
                          "-out back.bin"));
      EXPECT_EQ(m_dir.Read("back.bin"), kContent);
    }
  }
}

// openssl reads the national envelopes' key-agreement recipients; records
// of a certificate that is not a recipient are refused.
TEST_F(Enveloping, RecipientRecordsAndOpenSSLsView) {
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  const Bytes b = AgreementCert(FixtureUser::NationalM257B), c = AgreementCert(FixtureUser::NationalM257C);
  Bytes envelope;
  ASSERT_EQ(ToRecipients({b}, FALSE, false, &envelope), 0u);
  m_dir.Write("national.der", envelope);
  ASSERT_TRUE(m_dir.Run("openssl cms -cmsout -print -inform DER -in national.der > print.txt 2>&1"));
  const Bytes printed = m_dir.Read("print.txt");
  EXPECT_NE(std::string(printed.begin(), printed.end()).find("d.kari"), std::string::npos);

  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVGetRecipient(nullptr, envelope.data(), (DWORD)envelope.size(), c.data(), (DWORD)c.size(), nullptr, &p,
                           &n),
            37u);
  EXPECT_EQ(OVRemoveRecipient(nullptr, envelope.data(), (DWORD)envelope.size(), c.data(), (DWORD)c.size(), nullptr,
                              &p, &n),
            37u);
  ASSERT_EQ(OVRemoveRecipient(nullptr, envelope.data(), (DWORD)envelope.size(), b.data(), (DWORD)b.size(), nullptr,
                              &p, &n),
            0u);
  const Bytes without = Take(p, n);
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257B), 0u);
  Bytes data;
  EXPECT_EQ(Develop(without, &data), 37u);
  EXPECT_EQ(Develop(envelope, &data), 0u);
}

// New data for the recipients of an envelope without content, in memory and
// through files; an envelope that carries content takes none.
TEST_F(Enveloping, AppendingDataToAnEnvelopeWithoutContent) {
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  Bytes envelope;
  ASSERT_EQ(ToRecipients({AgreementCert(FixtureUser::NationalM257B)}, FALSE, false, &envelope), 0u);
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257B), 0u);
  const Bytes more = {'m', 'o', 'r', 'e', 0, 1, 2};
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVEnvelopAppendData(more.data(), (DWORD)more.size(), nullptr, envelope.data(), (DWORD)envelope.size(),
                                nullptr, &p, &n),
            2u);
  // The envelope's header: opened, readied for content, encoded without it.
  const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
  ASSERT_TRUE(held.Complete());
  IPKIPrivateKey* pKey = held.Key();
  IPKICertificate* pCertificate = held.Certificate();
  Blob in = {(DWORD)envelope.size(), const_cast<BYTE*>(envelope.data())}, header = {0, nullptr};
  IPKIEnvelopedData* pOpened = nullptr;
  ASSERT_EQ(OpenEnvelopedData(&in, pKey, pCertificate, nullptr, &pOpened, nullptr, nullptr, 0), 0u);
  ASSERT_TRUE(ThePKIFormats()->PrepareEnvelopedDataForAppend(pOpened));
  ASSERT_EQ(FinishEnvelopedData(pOpened, &header), 0u);
  pOpened->Release();
  const Bytes empty(header.data, header.data + header.length);
  ThePKIFormats()->FreeBlob(&header);
  ASSERT_EQ(OVEnvelopAppendData(more.data(), (DWORD)more.size(), nullptr, empty.data(), (DWORD)empty.size(), nullptr,
                                &p, &n),
            0u);
  const Bytes appended = Take(p, n);
  Bytes data;
  ASSERT_EQ(Develop(appended, &data), 0u);
  EXPECT_EQ(data, more);
  // The file form: the same through files, never over one of its inputs.
  m_dir.Write("more.bin", more);
  m_dir.Write("empty.p7e", empty);
  ASSERT_EQ(OVEnvelopAppendFile(m_dir.Path("more.bin").c_str(), m_dir.Path("empty.p7e").c_str(),
                                m_dir.Path("more.p7e").c_str()),
            0u);
  ASSERT_EQ(Develop(m_dir.Read("more.p7e"), &data), 0u);
  EXPECT_EQ(data, more);
  EXPECT_EQ(OVEnvelopAppendFile(m_dir.Path("more.bin").c_str(), m_dir.Path("empty.p7e").c_str(),
                                m_dir.Path("empty.p7e").c_str()),
            2u);
  EXPECT_EQ(m_dir.Read("empty.p7e"), empty);
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257C), 0u);
  EXPECT_EQ(OVEnvelopAppendData(more.data(), (DWORD)more.size(), nullptr, empty.data(), (DWORD)empty.size(), nullptr,
                                &p, &n),
            37u);
}

// The builder's own refusals: recipient types outside 1..4, an envelope or
// develop option (the formats library takes none); a one-time sender key
// needs neither key nor certificate.
TEST_F(Enveloping, BuilderAndDevelopRefuseWhatTheyCannotDo) {
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
  ASSERT_TRUE(held.Complete());
  IPKIPrivateKey* pKey = held.Key();
  IPKICertificate* pCertificate = held.Certificate();
  DWORD dwAlgorithm = 0;
  ASSERT_TRUE(GetEnvelopKeyAgreementAlgorithm(pCertificate, &dwAlgorithm));
  EXPECT_EQ(dwAlgorithm, 2u);
  const Bytes der = AgreementCert(FixtureUser::NationalM257B);
  Blob encoded = {(DWORD)der.size(), const_cast<BYTE*>(der.data())};
  ov::RefHolder<IPKICertificate> b;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&encoded, b.out()));
  Blob content = {(DWORD)kContent.size(), const_cast<BYTE*>(kContent.data())};

  EnvelopeOptions options = {};
  options.pKey = pKey;
  options.pCertificate = pCertificate;
  options.dwAlgorithm = dwAlgorithm;
  options.qwHashKind = 1;
  options.dwEnvelopeOption = 1;
  IPKIEnvelopedData* pEnvelope = reinterpret_cast<IPKIEnvelopedData*>(1);
  EXPECT_EQ(MakeEnvelopedData(&content, options, &pEnvelope), 33u);
  EXPECT_EQ(pEnvelope, nullptr);
  options.dwEnvelopeOption = 0;
  ASSERT_EQ(MakeEnvelopedData(&content, options, &pEnvelope), 0u);
  ov::RefHolder<IPKIEnvelopedData> envelope(pEnvelope);
  for (DWORD dwType : {0u, 5u}) EXPECT_EQ(AddEnvelopeRecipientOfType(envelope.get(), b.get(), dwType), 2u);
  ASSERT_EQ(AddEnvelopeRecipientOfType(envelope.get(), b.get(), 4), 0u);
  Blob out = {0, nullptr};
  ASSERT_EQ(FinishEnvelopedData(envelope.get(), &out), 0u);
  const Bytes made(out.data, out.data + out.length);
  ThePKIFormats()->FreeBlob(&out);

  // The sender opens its own envelope; a develop option is refused.
  Blob in = {(DWORD)made.size(), const_cast<BYTE*>(made.data())}, back = {0, nullptr};
  DevelopOutputs outputs = {&back, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(DevelopDataWithKey(&in, pKey, pCertificate, outputs, nullptr, nullptr, 1), 33u);
  ASSERT_EQ(DevelopDataWithKey(&in, pKey, pCertificate, outputs, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(Bytes(back.data, back.data + back.length), kContent);
  ThePKIFormats()->FreeBlob(&back);

  options = {};
  options.bDynamicKey = TRUE;
  options.qwHashKind = 1;
  options.dwAlgorithm = 2;
  ASSERT_EQ(MakeEnvelopedData(&content, options, &pEnvelope), 0u);
  envelope = ov::RefHolder<IPKIEnvelopedData>(pEnvelope);
  DWORD dwCount = 9;
  ASSERT_EQ(pEnvelope->GetRecipientInfoCount(&dwCount), 0u);
  EXPECT_EQ(dwCount, 0u) << "no sender among the recipients";
  EXPECT_EQ(pEnvelope->GetCertificateCount(&dwCount), 0u);
  EXPECT_EQ(dwCount, 0u);
}

// The file forms: an empty file goes through; an output that is the input
// is refused and the input left as it was.
TEST_F(Enveloping, FileFormsEnvelopAndDevelopThroughFilesOfTheirOwn) {
  const Bytes b = AgreementCert(FixtureUser::NationalM257B);
  const BYTE* pointer = b.data();
  DWORD length = (DWORD)b.size();
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  for (const Bytes& content : {kContent, Bytes()}) {
    m_dir.Write("in.bin", content);
    ASSERT_EQ(OVEnvelopFileToRecipients(1, &pointer, &length, TRUE, m_dir.Path("in.bin").c_str(),
                                        m_dir.Path("in.p7e").c_str()),
              0u);
    EXPECT_TRUE(OVIsEnvelopedFile(m_dir.Path("in.p7e").c_str()));
    EXPECT_FALSE(OVIsEnvelopedFile(m_dir.Path("in.bin").c_str()));
    EXPECT_EQ(OVEnvelopFileToRecipients(1, &pointer, &length, TRUE, m_dir.Path("in.bin").c_str(),
                                        m_dir.Path("in.bin").c_str()),
              2u);
    EXPECT_EQ(m_dir.Read("in.bin"), content);
  }
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257B), 0u);
  OrvelSenderInfo info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(OVDevelopFile(m_dir.Path("in.p7e").c_str(), m_dir.Path("out.bin").c_str(), &info), 0u);
  EXPECT_EQ(m_dir.Read("out.bin"), Bytes());
  EXPECT_EQ(info.isFilled, 1u);
  OVFreeSenderInfo(&info);
  EXPECT_EQ(OVDevelopFile(m_dir.Path("in.p7e").c_str(), m_dir.Path("in.p7e").c_str(), nullptr), 2u);
  EXPECT_TRUE(OVIsEnvelopedFile(m_dir.Path("in.p7e").c_str()));
}

}  // namespace
