// Recipients of national envelopes over the real providers: the global
// recipient index over groups with every identity kind, recipient records
// taken out of one envelope and put back, an opened envelope readied for
// new content, and whether two parameter objects name the same curve.

#include <gtest/gtest.h>

#include <cstring>

#include "Dstu4145CurveRecord.h"
#include "Dstu4145Curves.h"
#include "formats/envelopes/Envelope.h"
#include "formats/testing/SPKIFormatsNationalParty.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkisigning::AsBlob;
using namespace spkitest;
using spkicms::kIssuerChars;

// Every test gets an environment of its own, so serials and party names can be used again from
// test to test. The helpers work on encoded envelopes, so what is checked has been through
// encoding and decoding.
class EnvelopeRecipientObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the library
    // without asking whether it started.
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }
  IPKIFormatsLibrary* L() { return m_env.Library(); }

  // A key-agreement party whose key identifier bytes follow its serial.
  spkiparty::Party Party(uint64_t serial) { return spkiparty::NationalParty(m_env, 0x10, serial, "Party"); }

  PKIRef<IPKIEnvelopedData> Decoded(const Bytes& der) { return m_env.DecodedEnvelope(der); }
  Bytes Encoded(IPKIEnvelopedData* ed) { return m_env.EncodedEnvelope(ed); }
  // Develops the envelope for a party: the content, or empty when it fails.
  Bytes Develop(const Bytes& der, const spkiparty::Party& own) {
    // The envelope is decoded afresh for each call, so a content key unwrapped for one party
    // cannot help the next one.
    PKIRef<IPKIEnvelopedData> ed = Decoded(der);
    Blob out = {0, nullptr};
    BOOL isSigned = FALSE;
    // A failure returns empty bytes, which looks the same as empty content. Tests that expect
    // success therefore compare with content that is not empty.
    if (!ed || !F()->DevelopEnvelopedContent(ed.get(), own.key.get(), own.cert.get(), nullptr, 0, &isSigned, &out))
      return {};
    return m_env.Take(out);
  }
  // An envelope of `content` (signed data, stored as it is) for the parties.
  Bytes Envelope(const spkiparty::Party& sender, std::initializer_list<const spkiparty::Party*> to,
                 const Bytes& content) {
    PKIRef<IPKIEnvelopedData> ed;
    // The list must name at least one party: the first is dereferenced at once to create the
    // envelope, and the others are added to it.
    auto it = to.begin();
    EXPECT_TRUE(F()->CreateEnvelopedDataForRecipient(sender.key.get(), (*it)->cert.get(), ed.out()));
    // ASSERT macros return without a value and cannot be used in a function that returns Bytes, so
    // the failed case is left by hand.
    if (!ed) return {};
    for (++it; it != to.end(); ++it) EXPECT_TRUE(F()->AddKeyAgreementRecipientForCertificate(ed.get(), (*it)->cert.get()));
    // With empty content nothing is set or encrypted, which gives the envelope with recipients
    // only that OpenedEnvelopeTakesNewContent starts from.
    if (!content.empty()) {
      Bytes work = content;  // encrypted in place
      // Points into work, so work has to stay in place and unchanged in size until Encrypt has
      // returned.
      PKIBlob plain = {(DWORD)work.size(), work.data()};
      EXPECT_EQ(ed->SetContentType("1.2.840.113549.1.7.2"), 0u);
      EXPECT_EQ(ed->SetContent(&plain), 0u);
      EXPECT_EQ(ed->Encrypt(), 0u);
    }
    return Encoded(ed.get());
  }

  spkisigning::SigningEnvironment m_env;
};

Bytes Content(size_t n) {
  Bytes b(n);
  // The bytes run 5, 42, 79 and so on. Since 37 is odd, a value does not come back within 256
  // bytes, so shifted or swapped pieces show up in a comparison.
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 37 + 5);
  return b;
}

// Two recipient infos of two recipients each, each info with a sender key
// of its own (d = 2 and d = 3): index 3 is the second of the second.
TEST_F(EnvelopeRecipientObjects, GlobalIndexOverGroupsOfRecipients) {
  spkiparty::Party p[4] = {Party(0x61), Party(0x62), Party(0x63), Party(0x64)};
  // All four are checked before use because the loop below calls their certificates directly.
  for (const auto& x : p) ASSERT_TRUE(x.cert);
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(F()->CreateEncryptedContentOfData(ed.out()));
  BYTE standard[64];
  ASSERT_TRUE(m_env.NationalProvider()->Parameters()->GetStandardSBox(0, standard));
  ASSERT_TRUE(F()->SetContentEncryptionAlgorithm(ed.get(), PKI_CIPHER_GOST28147, standard));
  for (int i = 0; i < 4; ++i) {
    BYTE key[76];
    DWORD length = sizeof key;
    PKIRef<IPKIKeyParameters> parameters;
    PKIRef<IPKIName> issuer;
    BYTE serial[20];
    ASSERT_EQ(p[i].cert->GetNationalPublicKey(key, &length, parameters.out()), 0u);
    ASSERT_EQ(p[i].cert->GetIssuerNameObject(issuer.out()), 0u);
    ASSERT_EQ(p[i].cert->GetSerialNumber(serial), 0u);
    // The private value is as long as the public key and zero except for its first byte, so it is
    // a small number in little-endian order.
    Bytes sender(length, 0);
    // Integer division pairs the parties: i = 0 and 1 give 2, i = 2 and 3 give 3.
    sender[0] = (uint8_t)(2 + i / 2);  // little-endian d
    ASSERT_EQ(ed->AddKeyAgreementRecipient(sender.data(), length, key, length, issuer.get(), serial, parameters.get()),
              0u);
  }
  DWORD groups = 0, count = 0;
  ASSERT_EQ(ed->GetRecipientInfoCount(&groups), 0u);
  // Four calls but two infos: recipients added with the same sender key share one info. The index
  // checks below depend on this grouping.
  EXPECT_EQ(groups, 2u);
  ASSERT_TRUE(F()->GetRecipientsCount(ed.get(), &count));
  EXPECT_EQ(count, 4u);

  Bytes originators[4];
  for (DWORD i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    DWORD kind = 0, originatorKind = 0, bits = 0;
    char issuer[kIssuerChars];
    BYTE serial[20], want[20], originatorKey[76];
    // The null arguments are outputs that do not apply here, as recipients are named by issuer and
    // serial and the originator by a bare key.
    ASSERT_TRUE(F()->GetRecipientInfoByIndexEx(ed.get(), i, &kind, issuer, serial, nullptr, &originatorKind, nullptr,
                                                nullptr, nullptr, originatorKey, &bits));
    ASSERT_EQ(p[i].cert->GetSerialNumber(want), 0u);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(memcmp(serial, want, 20), 0);
    EXPECT_NE(std::string(issuer).find("Test CA"), std::string::npos);
    EXPECT_EQ(originatorKind, 3u);
    ASSERT_GT(bits, 0u);
    // Only the used part of the buffer is kept, bits / 8 bytes, as the rest of the array was never
    // set.
    originators[i].assign(originatorKey, originatorKey + bits / 8);
  }
  // Equal keys within a pair and different keys between the pairs show that the index crossed into
  // the second info at 2, and not merely that the serials came in order.
  EXPECT_EQ(originators[0], originators[1]);
  EXPECT_EQ(originators[2], originators[3]);
  EXPECT_NE(originators[1], originators[2]);
  // Four recipients have the indexes 0 to 3, so 4 is the first that must fail, here with no
  // outputs asked for.
  EXPECT_FALSE(F()->GetRecipientInfoByIndexEx(ed.get(), 4, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr));
}

// Every identity kind of recipients and originators goes to its own outputs.
TEST_F(EnvelopeRecipientObjects, EveryIdentityKindByIndex) {
  spkiparty::Party a = Party(0x61);
  ASSERT_TRUE(a.cert);
  Bytes issuer = Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8("Test CA"))});
  Bytes scheme = Seq({Oid("1.2.804.2.1.1.1.1.3.4"), Seq({Oid("1.2.804.2.1.1.1.1.1.1.5"), Tlv(0x05, {})})});
  // Filler of a plausible size: this test reads identities and never unwraps a key.
  Bytes wrapped = Octets(Bytes(44, 0x2C));
  // Originator and recipient share the issuer but have different serials, 0x77 and 0x61, so mixing
  // up the two sets of outputs would be noticed.
  Bytes byIssuer = Tlv(0xA1, Cat({Int(3), Tlv(0xA0, Seq({issuer, Int(0x77)})), scheme,
                                  Seq({Seq({Seq({issuer, Int(0x61)}), wrapped})})}));
  // The originator has a 20-byte key identifier and the recipient one of 32 bytes, with different
  // fill bytes to tell them apart.
  Bytes byKeyId = Tlv(0xA1, Cat({Int(3), Tlv(0xA0, Tlv(0x80, Bytes(20, 0x33))), scheme,
                                 Seq({Seq({Tlv(0xA0, Octets(Bytes(32, 0x44))), wrapped})})}));
  // A key-transport entry named by key identifier. It has no originator, which is the third case
  // below.
  Bytes transport = Seq({Int(2), Tlv(0x80, Bytes(32, 0x55)), Seq({Oid("1.2.840.113549.1.1.1"), Tlv(0x05, {})}),
                         Octets(Bytes(128, 0x11))});
  // Only the content type and the cipher are given and no encrypted content, which is enough to
  // decode the envelope and list its recipients.
  Bytes eci = Seq({Oid("1.2.840.113549.1.7.1"), Seq({Oid("2.16.840.1.101.3.4.1.2"), Octets(Bytes(16, 1))})});
  // The order in the set decides the indexes: 0 by issuer, 1 by key identifier, 2 key transport.
  Bytes bare = Seq({Int(2), Tlv(0x31, Cat({byIssuer, byKeyId, transport})), eci});
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_EQ(L()->CreateInstance(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()), 0u);
  PKIBlob in = {(DWORD)bare.size(), bare.data()};
  ASSERT_EQ(ed->Decode(&in), 0u);

  BYTE serialA[20];
  ASSERT_EQ(a.cert->GetSerialNumber(serialA), 0u);
  BYTE keyId20[32] = {0};
  // The expected value is 20 bytes of 0x33 followed by 12 zero bytes, so the comparison over 32
  // bytes also checks that a short identifier leaves the tail zero.
  memset(keyId20, 0x33, 20);
  // A null serial stands for a recipient named by key identifier, and an originatorKeyId of 0
  // means that there is none to compare.
  struct Case {
    DWORD kind, originatorKind;
    const BYTE* serial;
    BYTE keyId, originatorKeyId;
    bool originatorIssuer;
  } cases[] = {
      {1, 1, serialA, 0, 0, true},
      {2, 2, nullptr, 0x44, 0x33, false},
      {2, 0, nullptr, 0x55, 0, false},
  };
  for (DWORD i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    // The outputs start with values that no case expects, 9 for the kinds and "-" for the texts,
    // so an output that was skipped can be told from one that was written.
    DWORD kind = 9, originatorKind = 9;
    char text[kIssuerChars] = "-", originatorText[kIssuerChars] = "-";
    BYTE serial[20] = {0}, keyId[32] = {0}, originatorSerial[20] = {0}, originatorKeyId[32] = {0};
    ASSERT_TRUE(F()->GetRecipientInfoByIndexEx(ed.get(), i, &kind, text, serial, keyId, &originatorKind,
                                                originatorText, originatorSerial, originatorKeyId, nullptr, nullptr));
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(originatorKind, c.originatorKind);
    if (c.serial) {
      EXPECT_EQ(memcmp(serial, c.serial, 20), 0);
      EXPECT_NE(std::string(text).find("Test CA"), std::string::npos);
    } else {
      EXPECT_EQ(std::string(text), "-") << "no issuer text for a key identifier";
      EXPECT_EQ(keyId[0], c.keyId);
      // The first and the last byte are both looked at, which shows that the identifier fills the
      // 32 bytes.
      EXPECT_EQ(keyId[31], c.keyId);
    }
    if (c.originatorIssuer) {
      EXPECT_NE(std::string(originatorText).find("Test CA"), std::string::npos);
      // The serial is right-aligned in its 20 bytes, so the one-byte value 0x77 sits in the last
      // of them.
      EXPECT_EQ(originatorSerial[19], 0x77);
    } else {
      EXPECT_EQ(std::string(originatorText), "-");
    }
    if (c.originatorKeyId) {
      EXPECT_EQ(memcmp(originatorKeyId, keyId20, 32), 0);
    }
  }
}

TEST_F(EnvelopeRecipientObjects, RecordOfOneRecipientGoesBackIntoTheEnvelope) {
  spkiparty::Party sender = Party(0x51), a = Party(0x61), b = Party(0x62), c = Party(0x63);
  ASSERT_TRUE(sender.key && a.key && b.key && c.key);
  Bytes content = Content(777);
  Bytes der = Envelope(sender, {&a, &b}, content);
  // Shows that B can open the envelope before anything is changed; otherwise the later failure for
  // B would prove nothing.
  ASSERT_EQ(Develop(der, b), content);

  PKIRef<IPKIEnvelopedData> ed = Decoded(der);
  ASSERT_TRUE(ed);
  PKIRef<IPKIRecipientInfo> none;
  EXPECT_FALSE(F()->GetRecipientDataForCertificate(ed.get(), c.cert.get(), none.out())) << "not a recipient";
  // A null certificate asks for the sole recipient, so it must fail while the envelope has two.
  EXPECT_FALSE(F()->GetRecipientDataForCertificate(ed.get(), nullptr, none.out())) << "not the only recipient";
  EXPECT_FALSE(none);
  PKIRef<IPKIRecipientInfo> ofB;
  ASSERT_TRUE(F()->GetRecipientDataForCertificate(ed.get(), b.cert.get(), ofB.out()));
  Blob record = {0, nullptr};
  ASSERT_TRUE(F()->EncodeObject(ofB.get(), &record));
  // The record is kept as bytes taken before B is removed, so what goes back later does not depend
  // on the envelope it came from.
  Bytes recordB = m_env.Take(record);

  // Only a whole RecipientInfo is a record.
  Bytes longer = recordB;
  longer.push_back(0);
  Bytes tagged5 = recordB;
  // The outer tag of a key-agreement record is replaced by one that matches no kind used here,
  // while length and content stay valid.
  tagged5[0] = 0xA5;
  for (const Bytes& bad : {Bytes{}, Int(5), longer, tagged5}) {
    Blob in = AsBlob(bad);
    PKIRef<IPKIRecipientInfo> object;
    // The empty case is passed as a null pointer and the others as blobs. In each case the output
    // must remain null.
    EXPECT_FALSE(F()->CreateRecipientObject(bad.empty() ? nullptr : &in, object.out()));
    EXPECT_FALSE(object);
  }
  Blob in = AsBlob(recordB);
  PKIRef<IPKIRecipientInfo> back;
  ASSERT_TRUE(F()->CreateRecipientObject(&in, back.out()));
  // The output may be left out, which turns the call into a test of whether the bytes are a valid
  // record.
  EXPECT_TRUE(F()->CreateRecipientObject(&in, nullptr));
  ASSERT_TRUE(F()->EncodeObject(back.get(), &record));
  // Encoding the decoded record must give the same bytes, so nothing is lost or rearranged on the
  // way.
  EXPECT_EQ(m_env.Take(record), recordB);

  // B's entry removed: B no longer develops; its record appended: B does
  // again, and A all along.
  DWORD removed = 0;
  ASSERT_TRUE(F()->RemoveRecipient(ed.get(), b.cert.get(), &removed));
  EXPECT_EQ(removed, 1u);
  Bytes without = Encoded(ed.get());
  // An empty result means failure here, because the content is 777 bytes long.
  EXPECT_TRUE(Develop(without, b).empty());
  PKIRef<IPKIEnvelopedData> only = Decoded(without);
  PKIRef<IPKIRecipientInfo> ofA;
  // The same null certificate that failed with two recipients works now that only A is left.
  EXPECT_TRUE(F()->GetRecipientDataForCertificate(only.get(), nullptr, ofA.out())) << "the only recipient";
  EXPECT_FALSE(F()->SetEnvelopedDataValue(ed.get(), nullptr));
  // The old record is still good because removing B did not change the content key wrapped in it.
  ASSERT_TRUE(F()->SetEnvelopedDataValue(ed.get(), back.get()));
  Bytes again = Encoded(ed.get());
  EXPECT_EQ(Develop(again, b), content);
  EXPECT_EQ(Develop(again, a), content);
  // C was never a recipient, so the repaired envelope has not become readable for others.
  EXPECT_TRUE(Develop(again, c).empty());
  DWORD count = 0;
  // Counted on a freshly decoded envelope: A's entry and the one put back for B, with no
  // duplicate.
  ASSERT_TRUE(F()->GetRecipientsCount(Decoded(again).get(), &count));
  EXPECT_EQ(count, 2u);
}

TEST_F(EnvelopeRecipientObjects, OpenedEnvelopeTakesNewContent) {
  spkiparty::Party sender = Party(0x51), a = Party(0x61), b = Party(0x62);
  ASSERT_TRUE(sender.key && a.key && b.key);
  Bytes empty = Envelope(sender, {&a, &b}, {});
  PKIRef<IPKIEnvelopedData> ed = Decoded(empty);
  ASSERT_TRUE(ed);
  EXPECT_FALSE(F()->PrepareEnvelopedDataForAppend(ed.get())) << "no content key before opening";
  // Opening comes before preparing: it unwraps the content key through A's entry, and the call
  // above showed that preparing fails without it.
  ASSERT_TRUE(F()->OpenEnvelopedContentKey(ed.get(), a.key.get(), nullptr, a.cert.get(), nullptr));
  ASSERT_TRUE(F()->PrepareEnvelopedDataForAppend(ed.get()));
  // Encrypt works on the buffer in place, so work is used up while content stays for the
  // comparison.
  Bytes content = Content(300), work = content;
  PKIBlob plain = {(DWORD)work.size(), work.data()};
  ASSERT_EQ(ed->SetContentType("1.2.840.113549.1.7.2"), 0u);
  ASSERT_EQ(ed->SetContent(&plain), 0u);
  ASSERT_EQ(ed->Encrypt(), 0u);
  Bytes appended = Encoded(ed.get());
  // B's entry was made before there was any content. That B can read it shows that the new content
  // is encrypted under the key already wrapped for both.
  EXPECT_EQ(Develop(appended, b), content) << "the other recipient opens what the first one added";
  EXPECT_EQ(Develop(appended, a), content);
  EXPECT_FALSE(F()->PrepareEnvelopedDataForAppend(nullptr));
}

TEST_F(EnvelopeRecipientObjects, ExtendedValueOfAnEnvelope) {
  spkiparty::Party a = Party(0x61);
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(F()->CreateEncryptedContentOfData(ed.out()));
  // Starts at 99 so that the expected 0 must have been written by the call.
  ULONGLONG value = 99;
  EXPECT_TRUE(F()->GetExtendedObjectValue(ed.get(), &value));
  EXPECT_EQ(value, 0u);
  // Without an output the call still tells whether the object has such a value.
  EXPECT_TRUE(F()->GetExtendedObjectValue(ed.get(), nullptr));
  EXPECT_FALSE(F()->GetExtendedObjectValue(a.cert.get(), &value)) << "a certificate has no such value";
  EXPECT_FALSE(F()->GetExtendedObjectValue(nullptr, &value));
}

// Parameter objects of each national curve of the vector file against the
// party's curve and against themselves; a curve the provider refuses never
// compares equal, not even with itself.
TEST_F(EnvelopeRecipientObjects, KeyParametersCompareByCurve) {
  // A lambda that returns a value cannot use ASSERT, so a failed creation is reported and a null
  // reference comes back, which the loop tests.
  auto parametersOf = [&](const PKIDSTU4145Curve& curve) {
    PKIRef<IPKIKeyParameters> p;
    EXPECT_EQ(L()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_KEY_PARAMETERS, p.outVoid()), 0u);
    if (p) {
      // Setting must succeed even for the broken curve at the end, so its refusal is seen in the
      // comparison and not here.
      EXPECT_EQ(p->SetParameters(&curve, nullptr), 0u);
    }
    return p;
  };
  spkiparty::Party a = Party(0x61);
  ASSERT_TRUE(a.cert);
  BYTE key[76];
  DWORD length = sizeof key;
  PKIRef<IPKIKeyParameters> party;
  ASSERT_EQ(a.cert->GetNationalPublicKey(key, &length, party.out()), 0u);
  const ovtest::Dstu4145CurveRecord* partyCurve = spkiparty::PartyCurve();
  ASSERT_TRUE(partyCurve);
  int compared = 0;
  for (const ovtest::Dstu4145CurveRecord& rec : ovtest::Dstu4145Curves()) {
    if (rec.onb) continue;  // the curve record below is the polynomial-basis one
    SCOPED_TRACE(rec.name);
    PKIDSTU4145Curve curve = ovtest::CurveOf(rec);
    // Two separate objects are made from one curve, so equality has to come from their contents
    // and not from the pointer.
    PKIRef<IPKIKeyParameters> one = parametersOf(curve), two = parametersOf(curve);
    ASSERT_TRUE(one && two);
    EXPECT_TRUE(F()->CompareKeyParameters(one.get(), two.get()));
    // The expected result follows the curve name: TRUE for the party's own curve and FALSE for the
    // others.
    EXPECT_EQ(F()->CompareKeyParameters(one.get(), party.get()), rec.name == partyCurve->name ? TRUE : FALSE);
    ++compared;
  }
  // More than one curve must have been compared, or the loop could pass without having met a curve
  // that differs from the party's.
  EXPECT_GT(compared, 1);
  PKIDSTU4145Curve broken = ovtest::CurveOf(*partyCurve);
  broken.n[71] ^= 2;  // an order the curve does not have
  // Both objects carry the same changed order and so agree in every byte. A FALSE can then only
  // come from the curve being refused.
  PKIRef<IPKIKeyParameters> bad = parametersOf(broken), bad2 = parametersOf(broken);
  EXPECT_FALSE(F()->CompareKeyParameters(bad.get(), bad2.get()));
  EXPECT_FALSE(F()->CompareKeyParameters(party.get(), nullptr));
}

}  // namespace
