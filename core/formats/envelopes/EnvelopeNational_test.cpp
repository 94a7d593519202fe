// National EnvelopedData through the adapter over the real providers and
// asnforms: DSTU 4145 key agreement with the national KDF and the GOST 28147
// key wrap, GOST 28147 content, on every curve of the vector file that has a
// cofactor; two recipients develop the same bytes, a third party is not a
// recipient, a linked key-agreement certificate is the one named, and
// openssl sees the profile's structure.
//
// The keys are d = n - 1 (public key P) and d = 1 (public key -P): valid keys
// without curve arithmetic here. Both give the same shared point, which is
// enough for agreement; who may open an envelope is decided by the entry
// that names the certificate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Dstu4145Curves.h"
#include "formats/envelopes/Envelope.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkisigning::AsBlob;
using spkitest::Bytes;
using namespace spkitest;

Bytes LittleEndian(Bytes be, size_t size) {
  std::reverse(be.begin(), be.end());
  be.resize(size, 0);
  return be;
}

class NationalEnvelope : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }

  struct Party {
    PKIRef<IPKICertificate> cert;
    PKIRef<IPKIPrivateKey> key;
  };
  // A certificate of one of the two keys with the key usage and serial, and
  // its private key (as signing and as key-agreement key).
  Party Make(const ovtest::Dstu4145CurveRecord& c, bool basePointKey, uint64_t serial, unsigned usage) {
    Party p;
    Bytes point = ovtest::BigEndianOf(c.pCompressed);
    point.insert(point.begin(), (c.m + 7) / 8 - point.size(), 0);
    if (!basePointKey) point.back() ^= 1;
    Bytes spki = Seq({Seq({Oid("1.2.804.2.1.1.1.1.3.1.1"), Seq({Oid(c.oid)})}),
                      Bits(Octets(LittleEndian(point, point.size())))});
    Bytes issuer = Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8("Test CA"))});
    Bytes subject = Name({Attribute("2.5.4.3", Utf8("Party " + std::to_string(serial)))});
    Bytes validity = Seq({Tlv(0x17, Str("240101000000Z")), Tlv(0x17, Str("341231235959Z"))});
    Bytes alg = Seq({Oid("1.2.804.2.1.1.1.1.3.1.1")});
    Bytes tbs = Seq({Tlv(0xA0, Int(2)), Int(serial), alg, issuer, validity, subject, spki,
                     Tlv(0xA3, Seq({KeyUsageExt(usage)}))});
    p.cert = PKIRef<IPKICertificate>(m_env.Certificate(Seq({tbs, alg, Bits(Octets(Bytes(64, 0x42)))})));
    EXPECT_TRUE(p.cert);
    if (!p.cert) return p;
    Bytes n = ovtest::BigEndianOf(c.n);
    Bytes d(n.size(), 0);
    if (basePointKey) {
      d = n;
      d.back() -= 1;
    } else {
      d.back() = 1;
    }
    Bytes dle = LittleEndian(d, 2 * ((c.NBits() + 15) / 16));
    BYTE pub[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof pub;
    PKIRef<IPKIKeyParameters> parameters;
    EXPECT_EQ(p.cert->GetNationalPublicKey(pub, &length, parameters.out()), 0u);
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, p.key.outVoid()), 0u);
    if (!p.key) return p;
    EXPECT_EQ(p.key->SetNationalKey(dle.data(), (DWORD)dle.size(), parameters.get()), 0u);
    EXPECT_EQ(p.key->SetKeyAgreementKey(dle.data(), (DWORD)dle.size()), 0u);
    return p;
  }
  // Adds a further recipient with the sender's key, as the envelope layer
  // does for each certificate after the first.
  void AddRecipient(IPKIEnvelopedData* ed, IPKIPrivateKey* sender, IPKICertificate* recipient) {
    BYTE mine[76], theirs[76];
    DWORD mineLength = 0, theirsLength = 0;
    PKIRef<IPKIKeyParameters> parameters;
    ASSERT_TRUE(F()->GetSenderKeyAgreementData(0, FALSE, sender, recipient, mine, &mineLength, parameters.out(),
                                               nullptr, nullptr));
    ASSERT_TRUE(F()->GetRecipientKeyAgreementData(0, recipient, theirs, &theirsLength, nullptr, nullptr));
    PKIRef<IPKIName> issuer;
    BYTE serial[20];
    ASSERT_EQ(recipient->GetIssuerNameObject(issuer.out()), 0u);
    ASSERT_EQ(recipient->GetSerialNumber(serial), 0u);
    ASSERT_EQ(ed->AddKeyAgreementRecipient(mine, mineLength, theirs, theirsLength, issuer.get(), serial,
                                           parameters.get()),
              0u);
  }
  bool Develop(const Bytes& encoded, const Party& own, const Party& sender, Bytes& content, BOOL* signedFlag) {
    PKIRef<IPKIEnvelopedData> ed;
    Blob in = AsBlob(encoded);
    if (!F()->DecodeEnvelopedData(&in, ed.out())) return false;
    Blob out = {0, nullptr};
    if (!F()->DevelopEnvelopedDataContent(ed.get(), own.key.get(), own.cert.get(), sender.cert.get(), signedFlag,
                                          &out))
      return false;
    content = m_env.Take(out);
    return true;
  }
  Bytes Encode(IPKIEnvelopedData* ed) {
    Blob out = {0, nullptr};
    EXPECT_TRUE(F()->EncodeEnvelopedData(ed, &out));
    return m_env.Take(out);
  }

  spkisigning::SigningEnvironment m_env;
};

TEST_F(NationalEnvelope, TwoRecipientsDevelopTheSameBytesOnEveryCurve) {
  Bytes content;
  for (int i = 0; i < 1500; ++i) content.push_back((uint8_t)(i * 13));
  size_t curves = 0;
  for (const ovtest::Dstu4145CurveRecord& c : ovtest::Dstu4145Curves()) {
    if (!c.cofactor) continue;  // key agreement runs in cofactor mode
    ++curves;
    SCOPED_TRACE(c.name);
    Party sender = Make(c, true, 0x51, 0x13);
    Party first = Make(c, false, 0x61, 0x10);
    Party second = Make(c, true, 0x62, 0x10);
    Party third = Make(c, false, 0x71, 0x10);
    PKIRef<IPKIEnvelopedData> ed;
    Blob b = AsBlob(content);
    ASSERT_TRUE(F()->EnvelopDataForRecipient(&b, FALSE, sender.key.get(), first.cert.get(), ed.out()));
    AddRecipient(ed.get(), sender.key.get(), second.cert.get());
    Bytes env = Encode(ed.get());
    DWORD count = 0;
    ASSERT_TRUE(F()->GetRecipientsCount(ed.get(), &count));
    EXPECT_EQ(count, 2u) << "one sender key, one recipient info of two";
    for (const Party* own : {&first, &second}) {
      Bytes back;
      BOOL signedFlag = 2;
      ASSERT_TRUE(Develop(env, *own, sender, back, &signedFlag));
      EXPECT_EQ(back, content);
      EXPECT_EQ(signedFlag, FALSE);
    }
    Bytes back;
    EXPECT_FALSE(Develop(env, third, sender, back, nullptr)) << "not a recipient";
  }
  EXPECT_EQ(curves, 10u);
}

TEST_F(NationalEnvelope, SignedContentAndTheKeyCheck) {
  const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed("M257_PB");
  ASSERT_NE(c, nullptr);
  Party sender = Make(*c, true, 0x51, 0x13);
  Party recipient = Make(*c, false, 0x61, 0x10);
  Bytes signedData = {0x30, 0x03, 0x02, 0x01, 0x01};
  Blob b = AsBlob(signedData);
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(F()->EnvelopDataForRecipient(&b, TRUE, sender.key.get(), recipient.cert.get(), ed.out()));
  Bytes env = Encode(ed.get());
  Bytes back;
  BOOL signedFlag = 2;
  ASSERT_TRUE(Develop(env, recipient, sender, back, &signedFlag));
  EXPECT_EQ(back, signedData) << "signed content is stored unchanged";
  EXPECT_EQ(signedFlag, TRUE);
  EXPECT_FALSE(F()->UnwrapEnvelopeKey(ed.get(), recipient.key.get(), recipient.cert.get(), sender.cert.get()))
      << "the key check answers false for signed content";

  PKIRef<IPKIEnvelopedData> plain;
  Bytes data = {1, 2, 3};
  Blob d = AsBlob(data);
  ASSERT_TRUE(F()->EnvelopDataForRecipient(&d, FALSE, sender.key.get(), recipient.cert.get(), plain.out()));
  EXPECT_TRUE(F()->UnwrapEnvelopeKey(plain.get(), recipient.key.get(), recipient.cert.get(), sender.cert.get()));
  // Without the sender certificate the originator key the envelope carries is used.
  Blob out = {0, nullptr};
  ASSERT_TRUE(F()->DevelopEnvelopedDataContent(plain.get(), recipient.key.get(), recipient.cert.get(), nullptr,
                                               nullptr, &out));
  EXPECT_EQ(m_env.Take(out), data);

  // A damaged wrapped key fails its check value: no content comes out.
  Bytes broken = Encode(plain.get());
  const Bytes header = {0x04, 0x2C};
  auto at = std::search(broken.begin(), broken.end(), header.begin(), header.end());
  ASSERT_NE(at, broken.end());
  at[10] ^= 0x01;
  EXPECT_FALSE(Develop(broken, recipient, sender, back, nullptr));
}

TEST_F(NationalEnvelope, OneTimeSenderKeyForAFurtherRecipient) {
  const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed("M431_PB");
  ASSERT_NE(c, nullptr);
  Party sender = Make(*c, true, 0x51, 0x13);
  Party first = Make(*c, false, 0x61, 0x10);
  Party second = Make(*c, true, 0x62, 0x10);
  Bytes data(300, 0x6B);
  Blob d = AsBlob(data);
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(F()->EnvelopDataForRecipient(&d, FALSE, sender.key.get(), first.cert.get(), ed.out()));
  ASSERT_TRUE(F()->AddKeyAgreementRecipientForCertificate(ed.get(), second.cert.get()));
  DWORD groups = 0;
  ASSERT_EQ(ed->GetRecipientInfoCount(&groups), 0u);
  EXPECT_EQ(groups, 2u) << "the one-time key has a recipient info of its own";
  // Its originator is a key that is neither party's.
  BYTE key[76], senderKey[76];
  DWORD bits = 0, kind = 0, senderLength = sizeof senderKey;
  ASSERT_TRUE(F()->GetEnvelopeOriginator(ed.get(), second.cert.get(), &kind, nullptr, nullptr, nullptr, key, &bits,
                                         nullptr));
  EXPECT_EQ(kind, 3u);
  ASSERT_EQ(sender.cert->GetNationalPublicKey(senderKey, &senderLength, nullptr), 0u);
  EXPECT_NE(memcmp(key, senderKey, senderLength), 0);
  Bytes env = Encode(ed.get());
  for (const Party* own : {&first, &second}) {
    PKIRef<IPKIEnvelopedData> back;
    Blob in = AsBlob(env);
    ASSERT_TRUE(F()->DecodeEnvelopedData(&in, back.out()));
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->DevelopEnvelopedDataContent(back.get(), own->key.get(), own->cert.get(), nullptr, nullptr, &out));
    EXPECT_EQ(m_env.Take(out), data);
  }
  // The sender certificate's key is not the one-time key: naming it as the
  // sender of the second entry fails the key's check value.
  Bytes back;
  EXPECT_FALSE(Develop(env, second, sender, back, nullptr));
}

TEST_F(NationalEnvelope, LinkedKeyAgreementCertificateIsTheOneNamed) {
  const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed("M257_PB");
  ASSERT_NE(c, nullptr);
  Party sender = Make(*c, true, 0x51, 0x13);
  Party signing = Make(*c, false, 0x61, 0x03);
  Party agreement = Make(*c, false, 0x99, 0x10);
  ASSERT_EQ(signing.cert->SetLinkedCertificate(PKI_KEY_NATIONAL, agreement.cert.get()), 0u);
  Bytes data = {9, 8, 7};
  Blob d = AsBlob(data);
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(F()->EnvelopDataForRecipient(&d, FALSE, sender.key.get(), signing.cert.get(), ed.out()));
  PKIRef<IPKIKeyAgreeRecipientInfo> info;
  ASSERT_EQ(ed->GetKeyAgreeRecipientInfo(0, info.out()), 0u);
  BYTE serial[20];
  ASSERT_EQ(info->GetEncryptedKeyIdentity(0, nullptr, nullptr, nullptr, serial, nullptr), 0u);
  EXPECT_EQ(serial[19], 0x99);
  Bytes back;
  ASSERT_TRUE(Develop(Encode(ed.get()), signing, sender, back, nullptr));
  EXPECT_EQ(back, data);
  // Without key-agreement usage and without a linked certificate nothing is built.
  Party bare = Make(*c, false, 0x62, 0x03);
  PKIRef<IPKIEnvelopedData> none;
  EXPECT_FALSE(F()->EnvelopDataForRecipient(&d, FALSE, sender.key.get(), bare.cert.get(), none.out()));
}

TEST_F(NationalEnvelope, OpenSSLSeesTheProfile) {
  const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed("M257_PB");
  ASSERT_NE(c, nullptr);
  Party sender = Make(*c, true, 0x51, 0x13);
  Party recipient = Make(*c, false, 0x61, 0x10);
  Bytes data(100, 0x33);
  Blob d = AsBlob(data);
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(F()->EnvelopDataForRecipient(&d, FALSE, sender.key.get(), recipient.cert.get(), ed.out()));
  ovtest::TempFolder dir("ovenv_");
  dir.Write("env.der", Encode(ed.get()));
  std::string text = ovtest::Shell("openssl asn1parse -inform DER -in '" + dir.Path("env.der") + "'");
  // openssl names the OIDs it knows: envelopedData, the DSTU 4145 key of the
  // originator, the GOST 28147 key wrap, data and GOST 28147 in CFB mode.
  for (const char* want : {":pkcs7-envelopedData", ":DSTU 4145-2002 little endian", ":1.2.804.2.1.1.1.1.3.4",
                           ":DSTU Gost 28147-2009 key wrap", ":pkcs7-data", ":DSTU Gost 28147-2009 CFB mode"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // The UKM (64 bytes) and the wrapped key (44 bytes) as OCTET STRINGs.
  EXPECT_NE(text.find("l=  64 prim: OCTET STRING"), std::string::npos) << text;
  EXPECT_NE(text.find("l=  44 prim: OCTET STRING"), std::string::npos) << text;
}

}  // namespace

namespace {

// Two senders, two recipients each: two recipient infos of two.
class EnvelopeRecipients : public NationalEnvelope {
 protected:
  void SetUp() override {
    NationalEnvelope::SetUp();
    m_curve = ovtest::Dstu4145CurveNamed("M257_PB");
    ASSERT_NE(m_curve, nullptr);
    // The two keys have different public keys: one group each.
    m_senders[0] = Make(*m_curve, true, 0x51, 0x13);
    m_senders[1] = Make(*m_curve, false, 0x52, 0x13);
    for (int i = 0; i < 4; ++i) m_recipients[i] = Make(*m_curve, i % 2 == 0, 0x61 + i, 0x10);
    Blob b = AsBlob(m_content);
    ASSERT_TRUE(F()->EnvelopDataForRecipient(&b, FALSE, m_senders[0].key.get(), m_recipients[0].cert.get(),
                                             m_ed.out()));
    AddRecipient(m_ed.get(), m_senders[0].key.get(), m_recipients[1].cert.get());
    AddRecipient(m_ed.get(), m_senders[1].key.get(), m_recipients[2].cert.get());
    AddRecipient(m_ed.get(), m_senders[1].key.get(), m_recipients[3].cert.get());
  }
  const ovtest::Dstu4145CurveRecord* m_curve = nullptr;
  Party m_senders[2];
  Party m_recipients[4];
  Bytes m_content = Bytes(40, 0x21);
  PKIRef<IPKIEnvelopedData> m_ed;
};

TEST_F(EnvelopeRecipients, IndexCountsAcrossTheGroups) {
  DWORD groups = 0, count = 0;
  ASSERT_EQ(m_ed->GetRecipientInfoCount(&groups), 0u);
  EXPECT_EQ(groups, 2u);
  ASSERT_TRUE(F()->GetRecipientsCount(m_ed.get(), &count));
  EXPECT_EQ(count, 4u);
  for (DWORD i = 0; i < 4; ++i) {
    char issuer[2048] = {0};
    BYTE serial[20], want[20];
    ASSERT_TRUE(F()->GetRecipientInfoByIndex(m_ed.get(), i, issuer, serial, nullptr, nullptr)) << i;
    ASSERT_EQ(m_recipients[i].cert->GetSerialNumber(want), 0u);
    EXPECT_EQ(memcmp(serial, want, 20), 0) << "index " << i;
    EXPECT_STREQ(issuer, "C=UA, CN=Test CA");
  }
  EXPECT_FALSE(F()->GetRecipientInfoByIndex(m_ed.get(), 4, nullptr, nullptr, nullptr, nullptr));
  // The originators are public keys: an originator asked by issuer fails.
  char originator[2048];
  EXPECT_FALSE(F()->GetRecipientInfoByIndex(m_ed.get(), 3, nullptr, nullptr, originator, nullptr));
  EXPECT_FALSE(F()->GetEnvelopeOriginatorForCertificate(m_ed.get(), m_recipients[3].cert.get(), originator, nullptr));

  // The sender of an entry: the public key of the sender's certificate.
  DWORD kind = 0, bits = 0;
  BYTE key[76], want[76];
  DWORD wantLength = sizeof want;
  PKIRef<IPKIKeyParameters> parameters;
  ASSERT_TRUE(F()->GetEnvelopeOriginator(m_ed.get(), m_recipients[2].cert.get(), &kind, nullptr, nullptr, nullptr,
                                         key, &bits, parameters.out()));
  EXPECT_EQ(kind, 3u);
  EXPECT_TRUE(parameters);
  ASSERT_EQ(m_senders[1].cert->GetNationalPublicKey(want, &wantLength, nullptr), 0u);
  EXPECT_EQ(bits, wantLength * 8);
  EXPECT_EQ(memcmp(key, want, wantLength), 0);
  EXPECT_FALSE(F()->GetEnvelopeOriginatorInfo(m_ed.get(), m_senders[0].cert.get(), &kind, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr))
      << "not a recipient";

  // Every recipient develops, after a trip through the encoding.
  Bytes env = Encode(m_ed.get());
  for (int i = 0; i < 4; ++i) {
    Bytes back;
    ASSERT_TRUE(Develop(env, m_recipients[i], m_senders[i / 2], back, nullptr)) << i;
    EXPECT_EQ(back, m_content);
  }
}

TEST_F(EnvelopeRecipients, RemovingARecipientNamedTwice) {
  // The first recipient named a second time, in the second group.
  AddRecipient(m_ed.get(), m_senders[1].key.get(), m_recipients[0].cert.get());
  DWORD count = 0, removed = 9;
  ASSERT_TRUE(F()->GetRecipientsCount(m_ed.get(), &count));
  ASSERT_EQ(count, 5u);
  ASSERT_TRUE(F()->RemoveRecipient(m_ed.get(), m_recipients[0].cert.get(), &removed));
  EXPECT_EQ(removed, 2u);
  ASSERT_TRUE(F()->GetRecipientsCount(m_ed.get(), &count));
  EXPECT_EQ(count, 3u);
  Bytes back;
  EXPECT_FALSE(Develop(Encode(m_ed.get()), m_recipients[0], m_senders[0], back, nullptr));
  EXPECT_TRUE(Develop(Encode(m_ed.get()), m_recipients[1], m_senders[0], back, nullptr));
  // The last recipient of a group takes the group with it.
  ASSERT_TRUE(F()->RemoveRecipient(m_ed.get(), m_recipients[1].cert.get(), &removed));
  EXPECT_EQ(removed, 1u);
  DWORD groups = 0;
  ASSERT_EQ(m_ed->GetRecipientInfoCount(&groups), 0u);
  EXPECT_EQ(groups, 1u);
  ASSERT_TRUE(F()->RemoveRecipient(m_ed.get(), m_senders[0].cert.get(), &removed));
  EXPECT_EQ(removed, 0u);
}

TEST_F(EnvelopeRecipients, CarriedCertificatesAreFoundByWhatIsGiven) {
  ASSERT_EQ(m_ed->AddCertificate(m_senders[0].cert.get()), 0u);
  ASSERT_EQ(m_ed->AddCertificate(m_senders[1].cert.get()), 0u);
  PKIRef<IPKIEnvelopedData> back;
  Bytes env = Encode(m_ed.get());
  Blob in = AsBlob(env);
  ASSERT_TRUE(F()->DecodeEnvelopedData(&in, back.out()));
  PKIRef<IPKICertificate> found;
  BYTE serial[20], want[20];
  ASSERT_TRUE(F()->FindEnvelopeCertificate(back.get(), nullptr, nullptr, nullptr, found.out()));
  ASSERT_EQ(found->GetSerialNumber(serial), 0u);
  ASSERT_EQ(m_senders[0].cert->GetSerialNumber(want), 0u);
  EXPECT_EQ(memcmp(serial, want, 20), 0) << "no criteria: the first";
  ASSERT_EQ(m_senders[1].cert->GetSerialNumber(want), 0u);
  ASSERT_TRUE(F()->FindEnvelopeCertificate(back.get(), "C=UA, CN=Test CA", want, nullptr, found.out()));
  ASSERT_EQ(found->GetSerialNumber(serial), 0u);
  EXPECT_EQ(memcmp(serial, want, 20), 0);
  EXPECT_FALSE(F()->FindEnvelopeCertificate(back.get(), "C=UA, CN=Other CA", want, nullptr, nullptr));
  // The envelope still develops with the certificates in it.
  Bytes content;
  EXPECT_TRUE(Develop(env, m_recipients[2], m_senders[1], content, nullptr));
}

}  // namespace
