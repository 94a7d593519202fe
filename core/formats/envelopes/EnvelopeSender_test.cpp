// The sender's side of national key agreement with keys the provider made:
// which of the sender's keys agrees for which recipient, the separate
// key-agreement key on both sides, and the one-time sender key that stands
// in for a key that cannot take part.

#include <gtest/gtest.h>

#include <cstring>

#include "formats/envelopes/Envelope.h"
#include "formats/testing/SPKIFormatsNationalParty.h"

namespace {

using spkiparty::Party;
using spkiparty::PartyKeyPair;
using spkisigning::AsBlob;
using spkitest::Bytes;

class EnvelopeSender : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_signing = spkiparty::NewPartyKeyPair(m_env);
    m_agreement = spkiparty::NewPartyKeyPair(m_env);
    ASSERT_FALSE(m_signing.d.empty() || m_agreement.d.empty());
    ASSERT_NE(m_signing.pub, m_agreement.pub);
    m_content.resize(1200);
    for (size_t i = 0; i < m_content.size(); ++i) m_content[i] = (uint8_t)(i * 7 + 1);
  }
  SPKIFormats* F() { return m_env.Formats(); }

  // An envelope of data for the recipient made with the sender's key, read
  // back as the recipient gets it.
  PKIRef<IPKIEnvelopedData> Envelope(IPKIPrivateKey* sender, const Party& recipient) {
    Blob b = AsBlob(m_content);
    PKIRef<IPKIEnvelopedData> ed;
    if (!F()->EnvelopDataForRecipient(&b, FALSE, sender, recipient.cert.get(), ed.out())) return {};
    return spkiparty::EnvelopeReadBack(m_env, ed.get());
  }
  // The originator's public key the envelope carries for the recipient.
  Bytes Originator(IPKIEnvelopedData* ed, const Party& recipient) {
    DWORD kind = 0;
    BYTE key[spkienv::kNationalKeyRecordBytes] = {0};
    DWORD length = 0;
    EXPECT_TRUE(F()->GetEnvelopeOriginatorInfo(ed, recipient.cert.get(), &kind, nullptr, nullptr, nullptr, nullptr,
                                               key, &length, nullptr));
    EXPECT_EQ(kind, 3u);
    return Bytes(key, key + length / 8);  // the length is in bits
  }
  bool Develops(IPKIEnvelopedData* ed, const Party& own) {
    BOOL signedFlag = TRUE;
    Blob out = {0, nullptr};
    if (!F()->DevelopEnvelopedDataContent(ed, own.key.get(), own.cert.get(), nullptr, &signedFlag, &out)) return false;
    return m_env.Take(out) == m_content && !signedFlag;
  }

  spkisigning::SigningEnvironment m_env;
  PartyKeyPair m_signing, m_agreement;
  Bytes m_content;
};

// A key-agreement-only recipient is agreed with the sender's separate
// key-agreement key, a dual-use one with its signing key; either opens.
TEST_F(EnvelopeSender, KeyChosenByTheRecipientsUsage) {
  Party sender = spkiparty::NationalParty(m_env, 0x03, 0x31, "Sender", -1, &m_signing, &m_signing, &m_agreement);
  ASSERT_TRUE(sender.key);
  const struct {
    const char* what;
    unsigned usage;
    const PartyKeyPair* expected;
  } rows[] = {{"key agreement only", 0x10, &m_agreement}, {"dual use", 0x11, &m_signing}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Party recipient = spkiparty::NationalParty(m_env, row.usage, 0x41, "Recipient");
    PKIRef<IPKIEnvelopedData> ed = Envelope(sender.key.get(), recipient);
    ASSERT_TRUE(ed);
    EXPECT_EQ(Originator(ed.get(), recipient), row.expected->pub);
    EXPECT_TRUE(Develops(ed.get(), recipient));
  }
}

// A recipient whose certificate is of its separate key-agreement key opens
// with that key, not with its signing key.
TEST_F(EnvelopeSender, RecipientOpensWithItsSeparateAgreementKey) {
  Party sender = spkiparty::NationalParty(m_env, 0x13, 0x32, "Sender");
  Party recipient =
      spkiparty::NationalParty(m_env, 0x10, 0x42, "Recipient", -1, &m_agreement, &m_signing, &m_agreement);
  ASSERT_TRUE(sender.key && recipient.key);
  PKIRef<IPKIEnvelopedData> ed = Envelope(sender.key.get(), recipient);
  ASSERT_TRUE(ed);
  EXPECT_TRUE(Develops(ed.get(), recipient));
  // The same certificate with only the signing key in the key object fails.
  Party signingOnly =
      spkiparty::NationalParty(m_env, 0x10, 0x42, "Recipient", -1, &m_agreement, &m_signing, &m_signing);
  EXPECT_FALSE(Develops(ed.get(), signingOnly));
}

// A sender key that cannot take part (no key value: held where it cannot
// agree) gives a dynamic sender key only when allowed and asked for; the
// envelope is then agreed with a one-time key and opens for the recipient.
TEST_F(EnvelopeSender, DynamicSenderKeyWhenTheKeyCannotTakePart) {
  PKIRef<IPKIPrivateKey> held;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, held.outVoid()), 0u);
  Party recipient = spkiparty::NationalParty(m_env, 0x10, 0x43, "Recipient", -1, &m_agreement, &m_agreement,
                                             &m_agreement);
  const struct {
    const char* what;
    BOOL allowed;
    bool flagAsked;
    bool given;
  } rows[] = {{"not allowed", FALSE, true, false},
              {"allowed, flag not asked", TRUE, false, false},
              {"allowed and asked", TRUE, true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    BYTE record[76];
    memset(record, 0x5C, sizeof record);
    DWORD length = 9;
    BYTE sbox[64] = {0};
    BOOL dynamic = FALSE;
    PKIRef<IPKIKeyParameters> parameters;
    BOOL ok = F()->GetSenderKeyAgreementData(0, row.allowed, held.get(), recipient.cert.get(), record, &length,
                                             parameters.out(), sbox, row.flagAsked ? &dynamic : nullptr);
    ASSERT_EQ(ok, row.given ? TRUE : FALSE);
    if (!row.given) {
      EXPECT_FALSE(parameters);
      continue;
    }
    EXPECT_TRUE(dynamic);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(Bytes(record, record + 76), Bytes(76, 0)) << "no key value to hand out";
    EXPECT_TRUE(parameters);
    BYTE theirs[64] = {0};
    ASSERT_TRUE(F()->GetRecipientKeyAgreementData(0, recipient.cert.get(), nullptr, nullptr, nullptr, theirs));
    EXPECT_EQ(Bytes(sbox, sbox + 64), Bytes(theirs, theirs + 64));
  }
  // Enveloping takes the one-time key: the recipient opens it, and the
  // originator is neither of the keys the test made.
  PKIRef<IPKIEnvelopedData> ed = Envelope(held.get(), recipient);
  ASSERT_TRUE(ed);
  Bytes originator = Originator(ed.get(), recipient);
  EXPECT_FALSE(originator.empty());
  EXPECT_NE(originator, m_agreement.pub);
  EXPECT_NE(originator, m_signing.pub);
  EXPECT_TRUE(Develops(ed.get(), recipient));
  // Without key-agreement usage nothing is enveloped, dynamic or not.
  Party signer = spkiparty::NationalParty(m_env, 0x03, 0x44, "Signer");
  EXPECT_FALSE(Envelope(held.get(), signer));
  // Opening never takes a dynamic key: the own key must take part.
  BOOL signedFlag = FALSE;
  Blob out = {0, nullptr};
  EXPECT_FALSE(F()->DevelopEnvelopedDataContent(ed.get(), held.get(), recipient.cert.get(), nullptr, &signedFlag,
                                                &out));
  EXPECT_EQ(out.data, nullptr);
}

}  // namespace
