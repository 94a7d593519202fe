// EnvelopedData for RSA recipients through SPKIFormats against `openssl cms`:
// envelopes made here open in openssl, openssl's (DER, indefinite-length
// BER and PEM, AES-128,
// AES-256, DES-EDE3, by issuer and serial or by key identifier) develop
// here, and a wrong key or damaged padding is refused.

#include <memory>

#include "formats/envelopes/Envelope.h"
#include "formats/testing/SPKIFormatsPeerSuite.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

class EnvelopeRSA : public spkisigning::PeerSuite<EnvelopeRSA> {
 public:
  static bool Prepare(const spkisigning::OpenSSLFolder& dir) {
    spkisigning::WriteOpenSSLContent(dir, 1000, 7, 1);
    auto make = [&dir](const char* name, const char* usage) {
      return spkisigning::MakeOpenSSLRecipient(dir, name, std::string("/C=UA/CN=Recipient ") + name, usage);
    };
    return make("recip", "keyEncipherment") && make("other", "keyEncipherment") && make("data", "dataEncipherment");
  }

 protected:
  // Envelops `content` here for the certificate and returns the ContentInfo.
  Bytes Envelop(DWORD kind, const Bytes& content, const char* cert, DWORD recipientKind) {
    PKIRef<IPKIEnvelopedData> ed;
    Blob c = AsBlob(content);
    EXPECT_TRUE(F()->EnvelopDataRSA(kind, &c, FALSE, ed.out()));
    if (!ed) return {};
    auto crt = Cert(cert);
    EXPECT_TRUE(F()->AddRecipientForLinkedCertificate(ed.get(), crt.get(), recipientKind));
    Blob out = {0, nullptr};
    EXPECT_TRUE(F()->EncodeEnvelopedData(ed.get(), &out));
    return m_env.Take(out);
  }
  // Develops an encoded envelope with the key and certificate of `name`.
  bool Develop(const Bytes& encoded, const char* name, Bytes& content, BOOL* signedFlag = nullptr) {
    PKIRef<IPKIEnvelopedData> ed;
    Blob in = AsBlob(encoded);
    if (!F()->DecodeEnvelopedData(&in, ed.out())) return false;
    auto cert = Cert(name);
    auto key = Key(name);
    Blob out = {0, nullptr};
    BOOL s = 2;
    if (!F()->DevelopDataForOwnKey(ed.get(), key.get(), cert.get(), &s, &out)) return false;
    content = m_env.Take(out);
    if (signedFlag) *signedFlag = s;
    return true;
  }
};

struct Cipher {
  DWORD kind;
  const char* openssl;
};
const Cipher kCiphers[] = {{PKI_CIPHER_AES128, "-aes128"}, {PKI_CIPHER_AES256, "-aes256"}, {PKI_CIPHER_DES_EDE3, "-des3"}};

TEST_F(EnvelopeRSA, MadeHereOpensInOpenSSL) {
  for (const Cipher& c : kCiphers) {
    for (DWORD recipientKind : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.openssl) + (recipientKind == 1 ? " issuer and serial" : " key identifier"));
      Bytes env = Envelop(c.kind, m_content, "recip", recipientKind);
      s_dir->Write("here.der", env);
      s_dir->Run("rm -f here.out");
      EXPECT_TRUE(s_dir->Run("openssl cms -decrypt -inform DER -in here.der -recip recip.pem -inkey recip.key "
                             "-binary -out here.out"));
      EXPECT_EQ(s_dir->Read("here.out"), m_content);
      Bytes back;
      EXPECT_TRUE(Develop(env, "recip", back));
      EXPECT_EQ(back, m_content);
    }
  }
}

TEST_F(EnvelopeRSA, OpenSSLMadeDevelopsHere) {
  for (const Cipher& c : kCiphers) {
    for (const char* form : {"DER", "PEM", "keyid", "stream"}) {
      SCOPED_TRACE(std::string(c.openssl) + " " + form);
      std::string keyid = std::string(form) == "keyid" ? " -keyid" : std::string(form) == "stream" ? " -stream" : "";
      std::string outform = std::string(form) == "PEM" ? "PEM" : "DER";
      ASSERT_TRUE(s_dir->Run(std::string("openssl cms -encrypt -binary ") + c.openssl + keyid +
                             " -in content.bin -outform " + outform + " -out there.env recip.pem"));
      if (outform == "PEM")
        ASSERT_TRUE(s_dir->Run("openssl cms -cmsout -inform PEM -in there.env -outform DER -out there.der"));
      else
        ASSERT_TRUE(s_dir->Run("cp there.env there.der"));
      Bytes back;
      BOOL signedFlag = 2;
      EXPECT_TRUE(Develop(s_dir->Read("there.der"), "recip", back, &signedFlag));
      EXPECT_EQ(back, m_content);
      EXPECT_EQ(signedFlag, FALSE);
    }
  }
}

TEST_F(EnvelopeRSA, WrongKeyAndDamagedContentAreRefused) {
  Bytes content(32, 0x5C);  // two whole blocks: the padding is a block of 16 times 0x10
  Bytes env = Envelop(PKI_CIPHER_AES256, content, "recip", 1);
  Bytes back;
  ASSERT_TRUE(Develop(env, "recip", back));
  ASSERT_EQ(back, content);

  // The other key on the recipient's certificate: the key does not unwrap.
  {
    PKIRef<IPKIEnvelopedData> ed;
    Blob in = AsBlob(env);
    ASSERT_TRUE(F()->DecodeEnvelopedData(&in, ed.out()));
    auto cert = Cert("recip");
    auto key = Key("other");
    Blob out = {0, nullptr};
    EXPECT_FALSE(F()->DevelopDataForOwnKey(ed.get(), key.get(), cert.get(), nullptr, &out));
    EXPECT_EQ(out.data, nullptr);
    EXPECT_FALSE(F()->UnwrapEnvelopeKeyRSA(ed.get(), key.get(), cert.get()));
  }
  EXPECT_FALSE(Develop(env, "other", back)) << "not a recipient";

  // Flipping bits of the block before the last changes the padding the same
  // way: a pad byte above the block, a zero pad, a wrong pad byte before the
  // last. Each is refused, although the last byte alone would pass the third.
  PKIRef<IPKIEnvelopedData> ed;
  Blob in = AsBlob(env);
  ASSERT_TRUE(F()->DecodeEnvelopedData(&in, ed.out()));
  PKIBlob enc = {0, nullptr};
  ASSERT_EQ(ed->GetEncryptedContent(&enc), 0u);
  Bytes cipher(enc.data, enc.data + enc.length);
  m_env.Library()->FreeBlob(&enc);
  ASSERT_EQ(cipher.size(), 48u);
  // A changed last block decrypts to noise, whose padding is valid now and
  // then (a last byte of 1, say): it may develop, but never to the content.
  struct Damage {
    size_t offset;
    uint8_t flip;
    bool bMayDevelop;
  };
  for (Damage d : {Damage{cipher.size() - 17, 0x01, false}, Damage{cipher.size() - 17, 0x10, false},
                   Damage{cipher.size() - 18, 0x01, false}, Damage{cipher.size() - 1, 0x80, true}}) {
    SCOPED_TRACE(d.offset);
    Bytes bad = cipher;
    bad[d.offset] ^= d.flip;
    PKIBlob b = {(DWORD)bad.size(), bad.data()};
    ASSERT_EQ(ed->StoreEncryptedContent(&b), 0u);
    Blob re = {0, nullptr};
    ASSERT_TRUE(F()->EncodeEnvelopedData(ed.get(), &re));
    back.clear();
    const bool bDeveloped = Develop(m_env.Take(re), "recip", back);
    if (d.bMayDevelop)
      EXPECT_TRUE(!bDeveloped || back != content);
    else
      EXPECT_FALSE(bDeveloped);
  }
}

TEST_F(EnvelopeRSA, RecipientsByKindAndUsage) {
  PKIRef<IPKIEnvelopedData> ed;
  Blob c = AsBlob(m_content);
  ASSERT_TRUE(F()->EnvelopDataRSA(PKI_CIPHER_AES128, &c, TRUE, ed.out()));
  auto recip = Cert("recip");
  auto data = Cert("data");
  ASSERT_TRUE(F()->AddRecipientForLinkedCertificate(ed.get(), recip.get(), 1));
  EXPECT_TRUE(F()->AddRecipientForLinkedCertificate(ed.get(), data.get(), 3)) << "data encipherment is enough";
  EXPECT_FALSE(F()->AddRecipientForLinkedCertificate(ed.get(), recip.get(), 5));

  DWORD kind = 0;
  char issuer[2048] = {0};
  BYTE serial[20], keyId[32], want[20], wantId[32];
  ASSERT_TRUE(F()->GetKeyTransportRecipientInfo(ed.get(), 0, &kind, issuer, serial, keyId));
  EXPECT_EQ(kind, 1u);
  ASSERT_EQ(recip->GetSerialNumber(want), 0u);
  EXPECT_EQ(memcmp(serial, want, 20), 0);
  EXPECT_NE(std::string(issuer).find("Recipient recip"), std::string::npos);
  ASSERT_TRUE(F()->GetKeyTransportRecipientInfo(ed.get(), 1, &kind, nullptr, nullptr, keyId));
  EXPECT_EQ(kind, 2u);
  ASSERT_TRUE(spkienv::SubjectKeyId(data.get(), wantId));
  EXPECT_EQ(memcmp(keyId, wantId, 32), 0);
  EXPECT_FALSE(F()->GetKeyTransportRecipientInfo(ed.get(), 2, &kind, nullptr, nullptr, nullptr));

  // Signed content develops with the flag set, and the key check accepts it.
  Blob out = {0, nullptr};
  ASSERT_TRUE(F()->EncodeEnvelopedData(ed.get(), &out));
  Bytes env = m_env.Take(out);
  Bytes back;
  BOOL signedFlag = 2;
  ASSERT_TRUE(Develop(env, "recip", back, &signedFlag));
  EXPECT_EQ(back, m_content);
  EXPECT_EQ(signedFlag, TRUE);
  auto key = Key("recip");
  EXPECT_TRUE(F()->UnwrapEnvelopeKeyRSA(ed.get(), key.get(), recip.get()));

  // 16 bytes under a 16-byte block become 32; under DES-EDE3, 24.
  for (DWORD k : {(DWORD)PKI_CIPHER_AES256, (DWORD)PKI_CIPHER_DES_EDE3}) {
    PKIRef<IPKIEnvelopedData> e;
    Bytes sixteen(16, 1);
    Blob s = AsBlob(sixteen);
    ASSERT_TRUE(F()->EnvelopDataRSA(k, &s, FALSE, e.out()));
    PKIBlob enc = {0, nullptr};
    ASSERT_EQ(e->GetEncryptedContent(&enc), 0u);
    EXPECT_EQ(enc.length, k == PKI_CIPHER_DES_EDE3 ? 24u : 32u);
    m_env.Library()->FreeBlob(&enc);
  }
}

}  // namespace
